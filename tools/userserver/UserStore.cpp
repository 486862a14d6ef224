/*
 * Keeps registered nicks in a SQLite table of lower-case nick, salt and hash. The constructor
 * creates the table, prepares the lookup and insert statements once for reuse, and counts the
 * rows. registerNick adds to that count, so full() can refuse without a query. check hands the
 * stored salt and hash to PasswordHash for comparison, and registerNick makes a fresh salt for
 * each nick.
 */
#include "UserStore.h"

#include "PasswordHash.h"
#include "SqliteDb.h"
#include "core/ErrorLog.h"

#include <sqlite3.h>

namespace {
QByteArray columnBytes(sqlite3_stmt *statement, int column)
{
    // Copies the blob, because the pointer SQLite returns stays valid only until the statement is
    // stepped again or reset.
    return QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, column)),
                      sqlite3_column_bytes(statement, column));
}
} // namespace

UserStore::UserStore(SqliteDb &db, qint64 maxRegistered) : db_(db), maxRegistered_(maxRegistered)
{
    db_.exec("CREATE TABLE IF NOT EXISTS users ("
             " nick TEXT PRIMARY KEY,"   // lower-case
             " salt BLOB NOT NULL,"
             " hash BLOB NOT NULL,"
             " registered INTEGER NOT NULL DEFAULT (strftime('%s','now')))");
    find_ = db_.prepare("SELECT salt, hash FROM users WHERE nick = ?1");
    insert_ = db_.prepare("INSERT INTO users (nick, salt, hash) VALUES (?1, ?2, ?3)");
    sqlite3_stmt *count = db_.prepare("SELECT COUNT(*) FROM users");
    // When the count query yields no row, registered_ stays 0.
    if (sqlite3_step(count) == SQLITE_ROW)
        registered_ = sqlite3_column_int64(count, 0);
    sqlite3_reset(count);
}

UserStore::Check UserStore::check(const QString &nick, const QString &password)
{
    // Lower-casing the key makes "Bob" and "bob" one row and one password.
    const QByteArray key = nick.toLower().toUtf8();
    sqlite3_bind_text(find_, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
    const int step = sqlite3_step(find_);
    if (step == SQLITE_ROW) {
        const QByteArray salt = columnBytes(find_, 0);
        const QByteArray hash = columnBytes(find_, 1);
        sqlite3_reset(find_);
        return PasswordHash::matches(salt, hash, password) ? Check::Accepted : Check::WrongPassword;
    }
    sqlite3_reset(find_);
    // Only a real error reaches db_.fail(); SQLITE_DONE just means no such nick.
    if (step != SQLITE_DONE)
        db_.fail();
    return Check::Unknown;
}

bool UserStore::registerNick(const QString &nick, const QString &password)
{
    if (full())
        return false;
    const QByteArray key = nick.toLower().toUtf8();
    const QByteArray salt = PasswordHash::newSalt();
    const QByteArray hash = PasswordHash::hash(salt, password);
    sqlite3_bind_text(insert_, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert_, 2, salt.constData(), int(salt.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert_, 3, hash.constData(), int(hash.size()), SQLITE_TRANSIENT);
    db_.run(insert_);
    // The in-memory count grows only here and is never re-read from the table.
    ++registered_;
    return true;
}
