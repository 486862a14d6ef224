#pragma once

#include <QString>

struct sqlite3;
struct sqlite3_stmt;

// One SQLite connection for the user server's tables. Every fault throws Failure with SQLite's
// own words, so the caller decides whether to carry on.
class SqliteDb
{
public:
    // Opens or creates the file in write-ahead-log mode.
    explicit SqliteDb(const QString &path);
    ~SqliteDb();
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    void exec(const char *sql);
    // A statement finalized with the connection.
    sqlite3_stmt *prepare(const char *sql);
    // Runs a statement that returns no rows (bound by the caller) and resets it.
    void run(sqlite3_stmt *statement);
    [[noreturn]] void fail() const;

    sqlite3 *handle() const { return db_; }

private:
    sqlite3 *db_ = nullptr;
};
