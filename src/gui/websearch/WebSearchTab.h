#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class CaptionTable;
class Prompter;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class SortedListModel;
class QTreeView;
class WebDownload;
class WebSearch;

// The "Web Search" tab: the query box with its history, "&Search" and "&Abort" in one place,
// the status, the number of songs found, the progress bar, and the checked songs.
class WebSearchTab : public QWidget
{
    Q_OBJECT

public:
    WebSearchTab(WebSearch &search, Prompter &prompter, QWidget *parent = nullptr);
    // Captions and the status text in the chosen language.
    void attach(CaptionTable &captions);

    void SearchButtonClick();
    void AbortButtonClick();
    void CopyPathToClipboard1Click();
    // Downloads the found song `name` into `folder`, or where the save dialog says when
    // `folder` is empty.
    void HTTPDownload(const QString &name, const QString &folder);
    void SaveAllSelectedClick();
    void SearchListviewDblClick();

    QComboBox *queryBox() const { return comboWebSearch; }
    QPushButton *searchButton() const { return SearchButton; }
    QPushButton *abortButton() const { return AbortButton; }
    QLabel *statusLabel() const { return SearchStatus; }
    QLabel *foundLabel() const { return SearchFound; }
    QTreeView *resultView() const { return SearchListview; }
    QPushButton *saveSelectedButton() const { return SaveAllSelected; }
    int progressWidth() const;

private:
    // Return or Enter in the query box: the search, as the Search button starts it.
    void searchTypedQuery();
    void showRunning(bool running);
    void showHistory(const QStringList &history);
    void showProgress(int ticks);
    void showDownload(WebDownload *download);

    WebSearch &search_;
    Prompter &prompter_;
    CaptionTable *captions_ = nullptr;
    // The open download windows by their place in the cascade; a closed one frees its place.
    QList<QPointer<QWidget>> downloadWindows_;
    QComboBox *comboWebSearch;
    QPushButton *SearchButton;
    QPushButton *AbortButton;
    QLabel *SearchStatus;
    QLabel *SearchFound;
    QFrame *StatusBevel;
    QWidget *Progressbar;
    QTreeView *SearchListview;
    SortedListModel *sorted_;
    QMenu *resultMenu_;
    QPushButton *SaveAllSelected;
};
