#pragma once

#include "peer/FtpSite.h"
#include "ui/CaptionedTableModel.h"

class OnlineUsers;

// The rows of the "Online Users" list, one per table entry in table order. Display texts are
// formatted; SortRole holds the raw value so that numbers sort as numbers.
class OnlineUsersModel : public CaptionedTableModel
{
    Q_OBJECT

public:
    enum Column { NickColumn, ConnectionTypeColumn, SharedFilesColumn, SharedMbColumn, PingColumn, ColumnCount };

    explicit OnlineUsersModel(const OnlineUsers &users, QObject *parent = nullptr);

    // The record shown in `row` (nullptr outside the list).
    FtpSitePtr siteAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The ping time of `site` was measured: its rows show it.
    void UpdatePingTimeInListViews(const FtpSitePtr &site);

public Q_SLOTS:
    // Redraws the list from the table, then emits redrawn(). Call it after every change of
    // the table (the listener's onlineUsersChanged()).
    void UpdateOnlineUsers();

Q_SIGNALS:
    // After every redraw: the place where pending downloads for users now on line start.
    void redrawn();

private:
    // A row is a snapshot of the record's fields, taken under the table's lock.
    struct Row
    {
        FtpSitePtr site;
        QString nick;
        int connectionType = 0;
        int sharedFiles = 0;
        int sharedMb = 0;
        int pingMs = 0;
    };

    const OnlineUsers &users_;
    QList<Row> rows_;
};
