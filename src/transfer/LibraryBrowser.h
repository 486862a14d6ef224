#pragma once

#include "transfer/LibraryFiles.h"

#include <QObject>
#include <QString>

class FetchedLibraries;
class TFavorite;

// One file list of a user list (the Online Users tab's, the favourites tab's): choosing a user
// shows that user's fetched library, or starts fetching it; a fetch that ends while its user is
// still chosen fills the list.
class LibraryBrowser : public QObject
{
    Q_OBJECT
public:
    // `tag` is the error-log tag of choosing a user ("UsersOnlineListViewClick"), `fillTag` that
    // of filling the file list ("UpdateUsersOnlineFilesListView").
    LibraryBrowser(FetchedLibraries &libraries, const char *tag, const char *fillTag, QObject *parent = nullptr);

    LibraryFilesModel &files() { return files_; }
    QString chosenNick() const { return chosen_; }

    // The user list's selection changed to `nick` (empty: none). A user whose library exists
    // (fetching, filled or failed) is shown and never fetched again by choosing; otherwise
    // the fetch starts and the file list empties.
    void chooseUser(const QString &nick);
    // Forgets the chosen user and empties the list (the user was removed).
    void clear();

Q_SIGNALS:
    // The file list was refilled or emptied: its sort column is forgotten.
    void refilled();

private:
    void fetchEnded(TFavorite *library);
    void show(const TFavorite &library);

    FetchedLibraries &libraries_;
    const char *tag_;
    const char *fillTag_;
    LibraryFilesModel files_;
    QString chosen_;
};
