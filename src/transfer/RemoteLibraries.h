#pragma once

#include "transfer/FavoriteMarks.h"
#include "transfer/Favorites.h"
#include "transfer/FavoritesListModel.h"
#include "transfer/LibraryBrowser.h"

#include <QObject>
#include <QStringList>

class IniSettings;
class OnlineUsersModel;
class OnlineUsers;

// Browsing other users' libraries and keeping favourite users: the fetched libraries, the
// favourite marks, the favourites list, and the file lists of the Online Users tab and of the
// favourites tab.
class RemoteLibraries : public QObject
{
    Q_OBJECT
public:
    struct Parts
    {
        IniSettings &settings;
        const OnlineUsers &users;
        OnlineUsersModel &usersModel;
        TFavorite::Fetch fetch;
    };

    explicit RemoteLibraries(Parts parts, QObject *parent = nullptr);

    FetchedLibraries &fetched() { return fetched_; }
    const FavoriteMarks &marks() const { return marks_; }
    FavoritesListModel &favorites() { return favorites_; }
    LibraryBrowser &onlineUserFiles() { return onlineUserFiles_; }
    LibraryBrowser &favoriteFiles() { return favoriteFiles_; }

    // Marks `nick` as a favourite and fetches the library again (every time).
    void AddUserToFavorites(const QString &nick);
    // "Add User(s) To Favorites" for the nicks of the selected rows of the on-line user list, or
    // the result list's "&Add To Favorites" (`tag` names which).
    void addUsersToFavorites(const QStringList &nicks, const char *tag);
    // "Remove User(s)": writes false for every given favourite, rebuilds the favourites list and
    // empties its file list.
    void RemoveUsers(const QStringList &nicks);
    // Entering the favourites tab: the list is rebuilt.
    void rebuildFavorites();

private:
    const OnlineUsers &users_;
    FavoriteMarks marks_;
    FetchedLibraries fetched_;
    FavoritesListModel favorites_;
    LibraryBrowser onlineUserFiles_;
    LibraryBrowser favoriteFiles_;
};
