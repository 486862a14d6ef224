#pragma once

#include "transfer/LibraryFiles.h"

#include <QObject>
#include <QString>

class FetchedLibraries;
class TFavorite;

// One file list of a user list (the Online Users tab's, the favourites tab's): choosing a user
// shows that user's fetched library, or starts fetching it; a fetch that ends while its user is
// still chosen fills the list. The library stays in view when its user goes off line, marked
// as off line (its songs are then left pending when downloaded) until the user is back.
class LibraryBrowser : public QObject
{
    Q_OBJECT
public:
    // `tag` is the error-log tag of choosing a user ("UsersOnlineListViewClick"), `fillTag` that
    // of filling the file list ("UpdateUsersOnlineFilesListView").
    LibraryBrowser(FetchedLibraries &libraries, const char *tag, const char *fillTag, QObject *parent = nullptr);

    LibraryFilesModel &files() { return files_; }
    QString chosenNick() const { return chosen_; }
    // The nick of the library shown while its user is off line, else empty.
    QString offLineNick() const;

    // The user list's selection changed to `nick` (empty: none). A user whose library exists
    // (fetching, filled or failed) is shown and never fetched again by choosing; otherwise
    // the fetch starts and the file list empties.
    void chooseUser(const QString &nick);
    // Forgets the chosen user and empties the list (the user was removed).
    void clear();

Q_SIGNALS:
    // The file list was refilled or emptied: its sort column is forgotten.
    void refilled();
    // The user of the library shown went off line or came back (offLineNick() tells).
    void ownerOnLineChanged();

private:
    void fetchEnded(TFavorite *library);
    void show(const TFavorite &library);
    void checkOwner();

    FetchedLibraries &libraries_;
    const char *tag_;
    const char *fillTag_;
    LibraryFilesModel files_;
    QString chosen_;
};
