#pragma once

#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>

class FavoriteMarks;
class OnlineUsersModel;

// The favourite users who are on line (FavoritesListView): the rows of the on-line user list
// whose nick is marked, with the same columns, texts and ping times as that list. Which nicks
// count is read from the settings by UpdateFavorites() (entering the tab, after a removal).
class FavoritesListModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    FavoritesListModel(OnlineUsersModel &users, const FavoriteMarks &marks, QObject *parent = nullptr);

    // Rebuilds the list: every on-line user (table order) whose favourite mark is true.
    void UpdateFavorites();
    QString nickAt(int row) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    OnlineUsersModel &users_;
    const FavoriteMarks &marks_;
    QSet<QString> favorites_;
};
