#include "peer/OnlineUsersModel.h"

#include "core/ErrorLog.h"
#include "peer/OnlineUsers.h"

OnlineUsersModel::OnlineUsersModel(const TOnlineUsers &users, QObject *parent)
    : QAbstractTableModel(parent), users_(users),
      captions_{QStringLiteral("Nick Name"), QStringLiteral("Connection Type"),
                QStringLiteral("Shared Files"), QStringLiteral("Shared Mb"),
                QStringLiteral("Ping [msec]")}
{
}

QList<int> OnlineUsersModel::captionIds() { return {37, 41, 130, 131, 129}; }

void OnlineUsersModel::setCaptions(const std::function<QString(int)> &translate)
{
    const QList<int> ids = captionIds();
    for (int column = 0; column < ColumnCount; ++column) {
        QString text = translate(ids.at(column)).trimmed();
        if (text.endsWith(QLatin1Char(':')))
            text.chop(1);
        captions_[column] = text.trimmed();
    }
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

FtpSitePtr OnlineUsersModel::siteAt(int row) const
{
    return row >= 0 && row < rows_.size() ? rows_.at(row).site : nullptr;
}

int OnlineUsersModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int OnlineUsersModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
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
        case PingColumn: return row.pingMs != 0 ? QString::number(row.pingMs) : QString();
        }
    }
    return {};
}

QVariant OnlineUsersModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0
        && section < ColumnCount)
        return captions_.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void OnlineUsersModel::UpdateOnlineUsers()
{
    guarded("UpdateOnlineUsers", [&] {
        QList<Row> rows = users_.withLock([](const QList<FtpSitePtr> &sites) {
            QList<Row> snapshot;
            snapshot.reserve(sites.size());
            for (const FtpSitePtr &site : sites)
                snapshot.append({site, site->Nick, site->ConnectionType, site->SharedFiles,
                                 site->SharedMb, site->PingMs});
            return snapshot;
        });
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    });
    Q_EMIT redrawn();
}
