#pragma once

#include "core/Translate.h"

#include <QWidget>

class CaptionTable;
class Prompter;
class QMenu;
class QLabel;
class QPushButton;
class QSpinBox;
class SortedListModel;
class QTreeView;
class DownloadListModel;
class DownloadQueue;

// The "Download Progress" tab: every peer download of this run with its progress, "&Abort
// Selected" (and the list's "&Abort") for one that has not arrived yet, "&Retry" for a failed one
// (button and menu), "&Play" and the double click, which play the file, "Open Folder" for the
// folder it is in, "Clear Finished", and how many downloads run at once.
class DownloadsTab : public QWidget
{
    Q_OBJECT
public:
    DownloadsTab(DownloadQueue &downloads, Prompter &prompter, QWidget *parent = nullptr);
    // Entering the tab forgets the sort column.
    void markUnsorted();

    void attach(CaptionTable &captions);

    void Button_AbortClick();
    void Button_PlayClick();
    void retrySelected();
    void openSelectedFolder();
    void clearFinished();

    QTreeView *listView() const { return downListView; }
    // The rows the list shows, one per download record.
    DownloadListModel *model() const { return model_; }
    QPushButton *abortButton() const { return Button_Abort; }
    QPushButton *playButton() const { return Button_Play; }
    QPushButton *retryButton() const { return Button_Retry; }
    QPushButton *openFolderButton() const { return openFolder_; }
    QPushButton *clearFinishedButton() const { return clearFinished_; }
    QSpinBox *limitEdit() const { return limitEdit_; }

private:
    // The File caption of the selected row; empty when none is selected.
    QString selectedFile() const;
    // Retry is offered only for a selected row that failed, Abort not for one that arrived,
    // Open Folder for any selected row.
    void updateButtons();
    // The status column grows (never shrinks) to show the longest of `failures` whole.
    void fitStatusColumn(const QStringList &failures);

    DownloadQueue &downloads_;
    Prompter &prompter_;
    Translate translate_; // for the messages; English until attached
    DownloadListModel *model_;
    QTreeView *downListView;
    SortedListModel *sorted_;
    QPushButton *Button_Abort;
    QPushButton *Button_Play;
    QPushButton *Button_Retry;
    QPushButton *openFolder_;
    QPushButton *clearFinished_;
    QAction *abortAction_;
    QMenu *menu_;
    QAction *retryAction_;
    QLabel *limitLabel_;
    QSpinBox *limitEdit_;
};
