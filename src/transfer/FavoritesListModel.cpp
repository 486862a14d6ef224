/*
 * Filters the on-line user model down to favourite nicks. UpdateFavorites reads the mark of each
 * current row into a set, and filterAcceptsRow consults only that set, so marks changed later show
 * only after the next UpdateFavorites.
 */
#include "transfer/FavoritesListModel.h"

#include "core/ErrorLog.h"
#include "peer/OnlineUsersModel.h"
#include "transfer/FavoriteMarks.h"

FavoritesListModel::FavoritesListModel(OnlineUsersModel &users, const FavoriteMarks &marks, QObject *parent)
    : QSortFilterProxyModel(parent), users_(users), marks_(marks)
{
    setSourceModel(&users_);
}

void FavoritesListModel::UpdateFavorites()
{
    guarded("UpdateFavorites", [&] {
        QSet<QString> favorites;
        for (int row = 0; row < users_.rowCount(); ++row) {
            const QString nick = users_.index(row, OnlineUsersModel::NickColumn).data().toString();
            if (marks_.isFavorite(nick))
                favorites.insert(nick);
        }
        // Replaced whole before invalidateFilter, so the filter runs against the new set only. A
        // favourite who comes on line afterwards stays hidden until the next call.
        favorites_ = std::move(favorites);
        invalidateFilter();
    });
}

QString FavoritesListModel::nickAt(int row) const { return index(row, OnlineUsersModel::NickColumn).data().toString(); }

bool FavoritesListModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    return favorites_.contains(users_.index(sourceRow, OnlineUsersModel::NickColumn, sourceParent).data().toString());
}
