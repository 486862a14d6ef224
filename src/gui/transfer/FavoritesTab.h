#pragma once

#include <QWidget>

class CaptionTable;
class ColumnLayout;
class LibraryDownloads;
class LibraryFilesForm;
class Prompter;
class QPushButton;
class QSplitter;
class QTreeView;
class RemoteLibraries;
class SortedListModel;

// The "Favorite Online Users" tab (TabSheet6): the favourite users who are on line on the left,
// a splitter, the chosen favourite's files on the right; "Remove User(s)" (and the list's
// "&Remove User") and "Download Selected File(s)" below.
class FavoritesTab : public QWidget
{
    Q_OBJECT
public:
    FavoritesTab(RemoteLibraries &libraries, LibraryDownloads &downloads, Prompter &prompter, QWidget *parent = nullptr);

    // Captions through the language; column widths "Fav", "FaF" and the panel width "FavPanel".
    void attach(CaptionTable &captions, ColumnLayout &columns);

    // Entering the tab: the favourites list is rebuilt, both lists forget their sort column.
    void TabSheet6Enter();
    void RemoveUser_ButtonClick();

    QTreeView *favoritesView() const { return FavoritesListView; }
    LibraryFilesForm *files() const { return files_; }
    QPushButton *removeButton() const { return RemoveUser_Button; }
    QPushButton *downloadSelectedButton() const { return DownloadSelected_Button; }

private:
    QStringList selectedNicks() const;
    // The nick of the chosen row (the current one when several are selected), else empty.
    QString chosenNick() const;

    RemoteLibraries &libraries_;
    Prompter &prompter_;
    QTreeView *FavoritesListView;
    SortedListModel *sorted_;
    LibraryFilesForm *files_;
    QSplitter *splitter_;
    QPushButton *RemoveUser_Button;
    QPushButton *DownloadSelected_Button;
};
