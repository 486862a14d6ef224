/*
 * Presents the on-line table to views through a snapshot of rows. UpdateOnlineUsers copies each
 * record's fields under the table's lock and then resets the model. UpdatePingTimeInListViews
 * patches only the ping cells of rows whose nick matches. data() reads only that snapshot, so a
 * record written by a ping worker does not change a row until one of these two calls copies it.
 */
#include "peer/OnlineUsersModel.h"

#include "core/ErrorLog.h"
#include "peer/OnlineUsers.h"

OnlineUsersModel::OnlineUsersModel(const OnlineUsers &users, QObject *parent)
    : CaptionedTableModel({37, 41, 130, 131, 129},
                          {QStringLiteral("Nick Name"), QStringLiteral("Connection Type"), QStringLiteral("Shared Files"),
                           QStringLiteral("Shared Mb"), QStringLiteral("Ping [msec]")},
                          parent),
      users_(users)
{
}

FtpSitePtr OnlineUsersModel::siteAt(int row) const
{
    // A row outside 0 to size-1 gives nullptr instead of indexing past the list.
    return row >= 0 && row < rows_.size() ? rows_.at(row).site : nullptr;
}

int OnlineUsersModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant OnlineUsersModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const Row &row = rows_.at(index.row());
    const int column = index.column();
    if (role == Qt::TextAlignmentRole)
        return column >= SharedFilesColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    if (role == SortRole) {
        switch (column) {
        case NickColumn: return row.nick;
        case ConnectionTypeColumn: return row.connectionType;
        case SharedFilesColumn: return row.sharedFiles;
        case SharedMbColumn: return row.sharedMb;
        case PingColumn: return row.pingMs;
        }
    }
    if (role == Qt::DisplayRole) {
        switch (column) {
        case NickColumn: return row.nick;
        case ConnectionTypeColumn: return connectionTypeName(row.connectionType);
        case SharedFilesColumn: return QString::number(row.sharedFiles);
        case SharedMbColumn: return QString::number(row.sharedMb);
        // A ping of 0 means not measured, so the cell stays empty instead of showing 0.
        case PingColumn: return row.pingMs != 0 ? QString::number(row.pingMs) : QString();
        }
    }
    return {};
}

void OnlineUsersModel::UpdateOnlineUsers()
{
    guarded("UpdateOnlineUsers", [&] {
        // The copy is taken under the table's lock because ping workers write PingMs from their
        // own threads. The model reset below happens only after that lock is released.
        QList<Row> rows = users_.withLock([](const QList<FtpSitePtr> &sites) {
            QList<Row> snapshot;
            snapshot.reserve(sites.size());
            for (const FtpSitePtr &site : sites)
                snapshot.append({site, site->Nick, site->ConnectionType, site->SharedFiles,
                                 site->SharedMb, site->PingMs});
            return snapshot;
        });
        // Resetting around the swap tells every view that all rows, and their count, may have
        // changed.
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    });
    Q_EMIT redrawn();
}

void OnlineUsersModel::UpdatePingTimeInListViews(const FtpSitePtr &site)
{
    guarded("UpdatePingTimeInListViews", [&] {
        // Rows are matched by the nick read under the lock, not by pointer, so every row showing
        // that nick takes the new time.
        const auto [nick, pingMs] = users_.withLock([&](const QList<FtpSitePtr> &) { return std::pair{site->Nick, site->PingMs}; });
        for (int row = 0; row < rows_.size(); ++row) {
            if (rows_.at(row).nick != nick)
                continue;
            rows_[row].pingMs = pingMs;
            // Only the ping cell is signalled, so views repaint that one cell instead of the whole
            // list.
            Q_EMIT dataChanged(index(row, PingColumn), index(row, PingColumn));
        }
    });
}
