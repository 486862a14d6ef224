/*
 * Builds the favourite marks, the fetched libraries, the favourites list model and two library
 * browsers, and applies favourite additions and removals to them. Each action runs inside guarded
 * under its own tag, and a change is followed by a rebuild of the favourites list.
 */
#include "transfer/RemoteLibraries.h"

#include "core/ErrorLog.h"
#include "peer/OnlineUsers.h"

// Members are built in declaration order: favorites_ needs marks_, and both browsers need
// fetched_, so those members must stay declared first.
RemoteLibraries::RemoteLibraries(Parts parts, QObject *parent)
    : QObject(parent),
      users_(parts.users),
      marks_(parts.settings),
      fetched_(parts.users, std::move(parts.fetch)),
      favorites_(parts.usersModel, marks_),
      onlineUserFiles_(fetched_, "UsersOnlineListViewClick", "UpdateUsersOnlineFilesListView"),
      favoriteFiles_(fetched_, "FavoritesListViewClick", "UpdateFavoritesFilesListView")
{
}

void RemoteLibraries::AddUserToFavorites(const QString &nick)
{
    guarded("AddUserToFavorites", [&] {
        marks_.add(nick);
        fetched_.GetFavoritesList(nick);
    });
    // A favourite added while the list is in view appears at once.
    favorites_.UpdateFavorites();
}

void RemoteLibraries::addUsersToFavorites(const QStringList &nicks, const char *tag)
{
    guarded(tag, [&] {
        for (const QString &nick : nicks) {
            // The first on-line user of that name, as the table spells it.
            if (const FtpSitePtr site = users_.find(nick, OnlineUsers::NickMatch::Exact))
                AddUserToFavorites(users_.withLock([&](const QList<FtpSitePtr> &) { return site->Nick; }));
        }
    });
}

void RemoteLibraries::RemoveUsers(const QStringList &nicks)
{
    // All marks are removed before a single rebuild. The favourites file list is emptied, since
    // its library may belong to a removed user.
    guarded("RemoveUser_ButtonClick", [&] {
        for (const QString &nick : nicks)
            marks_.remove(nick);
        favorites_.UpdateFavorites();
        favoriteFiles_.clear();
    });
}

void RemoteLibraries::rebuildFavorites()
{
    guarded("TabSheet6Enter", [&] { favorites_.UpdateFavorites(); });
}
