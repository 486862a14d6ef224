/*
 * Wraps one SQLite connection: the constructor opens the file in write-ahead-log mode, `exec` runs
 * plain SQL, `prepare` and `run` handle bound statements, and every fault becomes a Failure
 * carrying SQLite's message. The destructor finalizes any statements left open before it closes
 * the connection.
 */
#include "SqliteDb.h"

#include "core/ErrorLog.h"

#include <sqlite3.h>

SqliteDb::SqliteDb(const QString &path)
{
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        // A handle is set even when the open fails, unless memory ran out, and it must be closed
        // all the same.
        const QString error = QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : "out of memory");
        sqlite3_close(db_);
        db_ = nullptr;
        throw Failure(QStringLiteral("cannot open %1: %2").arg(path, error));
    }
    try {
        // Commits stay cheap and crash-safe with the write-ahead log.
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
    } catch (const Failure &e) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw Failure(QStringLiteral("cannot open %1: %2").arg(path, QString::fromUtf8(e.what())));
    }
}

SqliteDb::~SqliteDb()
{
    // sqlite3_close_v2 finalizes nothing itself, so the statements go first.
    for (sqlite3_stmt *statement = sqlite3_next_stmt(db_, nullptr); statement;
         statement = sqlite3_next_stmt(db_, nullptr))
        sqlite3_finalize(statement);
    sqlite3_close(db_);
}

void SqliteDb::exec(const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // When no message was allocated, the connection's last message is used.
        const QString text = QString::fromUtf8(error ? error : sqlite3_errmsg(db_));
        sqlite3_free(error);
        throw Failure(QStringLiteral("SQLite: %1").arg(text));
    }
}

sqlite3_stmt *SqliteDb::prepare(const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
        fail();
    return statement;
}

void SqliteDb::run(sqlite3_stmt *statement)
{
    const int result = sqlite3_step(statement);
    // The reset comes before the check, so a failed statement is ready for its next binding.
    sqlite3_reset(statement);
    if (result != SQLITE_DONE && result != SQLITE_ROW)
        fail();
}

void SqliteDb::fail() const
{
    throw Failure(QStringLiteral("SQLite: %1").arg(QString::fromUtf8(sqlite3_errmsg(db_))));
}
