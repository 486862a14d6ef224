#pragma once

#include "ServerStore.h"

class SqliteDb;
struct sqlite3_stmt;

// The users on line, kept in the server's database beside the registered nicks, so that a
// restart within the time-out carries on with everybody who was on line: their programs keep
// sending keep-alives and never sign on again by themselves.
class OnlineTable
{
public:
    using Row = OnlineRow;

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
