#pragma once

#include "transfer/LibraryDownloads.h"
#include "ui/ListSorting.h"

#include <QStringList>
#include <QWidget>

class CaptionTable;
class ColumnLayout;
class LibraryBrowser;
class QLabel;
class QMenu;
class QTreeView;
class SortedListModel;

// The file list of a chosen user's library (UsersOnlineFilesListView on "Online Users",
// FavoritesFilesListView on "Favorite Online Users"): sorted by header clicks, several rows
// selectable, a double click downloads the row's song through the save dialog, the menu's
// "&Download" does what the tab's "Download Selected File(s)" does. While the library's user is
// off line its rows are greyed and a line above them says so; a download from them waits for
// the user.
class LibraryFilesForm : public QWidget
{
    Q_OBJECT
public:
    struct Setup
    {
        QString objectName; // the list's name
        SortedList list;
        LibraryDownloads::Match match;
        const char *doubleClickTag;
        const char *downloadSelectedTag;
    };

    LibraryFilesForm(LibraryBrowser &browser, LibraryDownloads &downloads, Setup setup, QWidget *parent = nullptr);

    // Captions through the language; column widths under `prefix` ("Uof", "FaF").
    void attach(CaptionTable &captions, ColumnLayout &columns, const QString &prefix);

    QTreeView *view() const { return view_; }
    // The line saying that the library's user is off line (hidden while on line).
    QLabel *offLineNotice() const { return offLine_; }
    SortedListModel *sorted() const { return sorted_; }
    void markUnsorted();

    // A double click on the list: the song of the selected row.
    void downloadDoubleClicked();
    // "Download Selected File(s)" and the menu's "&Download".
    void downloadSelected();
    // The File texts of the selected rows, from the top.
    QStringList selectedFiles() const;

private:
    QString currentFile() const;
    void showOwnerState();

    LibraryBrowser &browser_;
    LibraryDownloads &downloads_;
    Setup setup_;
    QTreeView *view_;
    SortedListModel *sorted_;
    QMenu *menu_;
    QLabel *offLine_;
    QString offLineText_; // "%1" for the nick
};
