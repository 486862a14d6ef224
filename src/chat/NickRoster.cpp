#include "chat/NickRoster.h"

#include <QSet>

#include <algorithm>

int NickRoster::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(nicks_.size()); }

QVariant NickRoster::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= nicks_.size() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return nicks_.at(index.row());
}

void NickRoster::addNick(const QString &nick)
{
    const int row = int(std::lower_bound(nicks_.cbegin(), nicks_.cend(), nick) - nicks_.cbegin());
    beginInsertRows({}, row, row);
    nicks_.insert(row, nick);
    endInsertRows();
}

void NickRoster::addListedNicks(const QStringList &names)
{
    // A big channel sends thousands of names: look each up in a set, not in the list.
    QSet<QString> listed(nicks_.cbegin(), nicks_.cend());
    QStringList added;
    for (const QString &name : names) {
        if (!listed.contains(name)) {
            listed.insert(name);
            added << name;
        }
    }
    if (added.isEmpty())
        return;
    // One reset for the whole reply: a view does not place thousands of rows one by one.
    beginResetModel();
    nicks_ += added;
    std::sort(nicks_.begin(), nicks_.end());
    endResetModel();
}

bool NickRoster::removeNick(const QString &nick)
{
    for (int row = 0; row < nicks_.size(); ++row) {
        if (nicks_.at(row).compare(nick, Qt::CaseInsensitive) != 0)
            continue;
        beginRemoveRows({}, row, row);
        nicks_.removeAt(row);
        endRemoveRows();
        return true;
    }
    return false;
}

void NickRoster::clear()
{
    if (nicks_.isEmpty())
        return;
    beginResetModel();
    nicks_.clear();
    endResetModel();
}
