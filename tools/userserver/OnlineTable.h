#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class SqliteDb;
struct sqlite3_stmt;

// The users on line, kept in the server's database beside the registered nicks, so that a
// restart within the time-out carries on with everybody who was on line: their programs keep
// sending keep-alives and never sign on again by themselves.
class OnlineTable
{
public:
    struct Row
    {
        QString key; // lower-case nick
        QString nick;
        quint32 address = 0;
        quint32 reachedAt = 0;
        quint16 sharedFiles = 0;
        quint16 sharedMb = 0;
        quint16 ftpPort = 0;
        quint8 connectionType = 0;
        qint64 lastSeenEpochMs = 0; // wall clock: it must survive the process
        quint64 order = 0;
        bool newNick = false;
    };

    // Creates the table when it is missing; throws Failure when it cannot.
    explicit OnlineTable(SqliteDb &db);

    // Every stored row, in sign-on order.
    QList<Row> load();
    // Writes `rows` and deletes `removedKeys` in one transaction.
    void save(const QList<Row> &rows, const QStringList &removedKeys);

private:
    SqliteDb &db_;
    sqlite3_stmt *upsert_ = nullptr;
    sqlite3_stmt *remove_ = nullptr;
};
