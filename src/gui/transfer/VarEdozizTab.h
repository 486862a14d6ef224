#pragma once

#include "core/RunState.h"

#include <QWidget>

class CaptionTable;
class ColumnLayout;
class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class SortedListModel;
class QTreeView;
class PeerSearch;
class TSearchResult;

// The "Var Edoziz" tab: the query and its choices, "&Search" and "S&top", and the results of
// the search as they arrive. The choices it shows are the program's (RunState), saved at Exit.
class Prompter;

class VarEdozizTab : public QWidget
{
    Q_OBJECT
public:
    VarEdozizTab(PeerSearch &search, SearchChoices &choices, Prompter &prompter, QWidget *parent = nullptr);

    // Captions in the chosen language, and the result list's widths kept between runs ("Res").
    void attach(CaptionTable &captions, ColumnLayout &columns);
    // Shows stored choices (start-up).
    void applyChoices(const SearchChoices &choices);

    void Button_SearchClick();
    void Button_StopClick();
    // A double click on a result: the first record with that row's file name is downloaded.
    void ResultListViewDblClick(const QModelIndex &index);
    // Entering the tab forgets the sort column.
    void markUnsorted();

    QLineEdit *searchEdit() const { return editSearch; }
    QTreeView *resultView() const { return ResultListView; }
    QPushButton *searchButton() const { return Button_Search; }
    QPushButton *stopButton() const { return Button_Stop; }

Q_SIGNALS:
    // A search while the own profile is incomplete: the profile dialog instead.
    void profileDialogRequested();
    // The results to download, one per chosen row ("&Download" and the button: the selected
    // rows; the double click: its row); downloads come with the transfers.
    void downloadRequested(const QList<TSearchResult> &results);
    // "&Add To Favorites" for the selected row's user.
    void addToFavoritesRequested(const QString &nick);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SearchChoices choicesShown() const;
    void showRunning(bool running);
    QList<const TSearchResult *> selectedResults() const;

    PeerSearch &search_;
    SearchChoices &choices_;
    Prompter &prompter_;
    QLineEdit *editSearch;
    QPushButton *Button_Search;
    QPushButton *Button_Stop;
    QComboBox *MaxResultsCombo;
    QComboBox *MinBitrateCombo;
    QComboBox *MinFreqCombo;
    QComboBox *MinSpeedCombo;
    QTreeView *ResultListView;
    SortedListModel *sorted_;
    QPushButton *Button_Download;
    QMenu *resultMenu_;
};
