/*
 * Keeps one row per key in the SQLite table online, which the constructor creates when it is
 * missing, along with the two statements that save reuses. load reads every row back ordered by
 * sign-on order. save applies deletions and then inserts or replaces rows, all in one transaction
 * that is rolled back when anything inside throws.
 */
#include "OnlineTable.h"

#include "SqliteDb.h"

#include <sqlite3.h>

namespace {
void bindText(sqlite3_stmt *statement, int index, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which matters because bytes is destroyed when
    // this function returns, before the statement runs.
    sqlite3_bind_text(statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

QString columnText(sqlite3_stmt *statement, int column)
{
    // The byte count is passed, so a value holding a NUL byte is not cut short.
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}
} // namespace

OnlineTable::OnlineTable(SqliteDb &db) : db_(db)
{
    db_.exec("CREATE TABLE IF NOT EXISTS online ("
             " key TEXT PRIMARY KEY,"
             " nick TEXT NOT NULL,"
             " address INTEGER NOT NULL,"
             " reached_at INTEGER NOT NULL,"
             " shared_files INTEGER NOT NULL,"
             " shared_mb INTEGER NOT NULL,"
             " ftp_port INTEGER NOT NULL,"
             " connection_type INTEGER NOT NULL,"
             " last_seen_ms INTEGER NOT NULL,"
             " sign_on_order INTEGER NOT NULL,"
             " new_nick INTEGER NOT NULL)");
    // With key as the primary key, a row for a stored key replaces the old one instead of adding a
    // second.
    upsert_ = db_.prepare("INSERT OR REPLACE INTO online VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    remove_ = db_.prepare("DELETE FROM online WHERE key = ?1");
}

QList<OnlineTable::Row> OnlineTable::load()
{
    sqlite3_stmt *select = db_.prepare("SELECT key, nick, address, reached_at, shared_files, shared_mb,"
                                       " ftp_port, connection_type, last_seen_ms, sign_on_order, new_nick"
                                       " FROM online ORDER BY sign_on_order");
    QList<Row> rows;
    int step;
    while ((step = sqlite3_step(select)) == SQLITE_ROW) {
        Row row;
        row.key = columnText(select, 0);
        row.nick = columnText(select, 1);
        // Unsigned 32-bit values are stored as 64-bit integers to keep their full range; these
        // casts bring them back.
        row.address = quint32(sqlite3_column_int64(select, 2));
        row.reachedAt = quint32(sqlite3_column_int64(select, 3));
        row.sharedFiles = quint16(sqlite3_column_int(select, 4));
        row.sharedMb = quint16(sqlite3_column_int(select, 5));
        row.ftpPort = quint16(sqlite3_column_int(select, 6));
        row.connectionType = quint8(sqlite3_column_int(select, 7));
        row.lastSeenEpochMs = sqlite3_column_int64(select, 8);
        row.order = quint64(sqlite3_column_int64(select, 9));
        row.newNick = sqlite3_column_int(select, 10) != 0;
        rows.append(row);
    }
    sqlite3_finalize(select);
    // Any result but SQLITE_DONE means stepping stopped on an error. The statement is already
    // finalized before fail is called.
    if (step != SQLITE_DONE)
        db_.fail();
    return rows;
}

void OnlineTable::save(const QList<Row> &rows, const QStringList &removedKeys)
{
    if (rows.isEmpty() && removedKeys.isEmpty())
        return;
    db_.exec("BEGIN");
    try {
        // Deletions run first, so a key that is both removed and present in rows ends up stored.
        for (const QString &key : removedKeys) {
            bindText(remove_, 1, key);
            db_.run(remove_);
        }
        for (const Row &row : rows) {
            bindText(upsert_, 1, row.key);
            bindText(upsert_, 2, row.nick);
            sqlite3_bind_int64(upsert_, 3, row.address);
            sqlite3_bind_int64(upsert_, 4, row.reachedAt);
            sqlite3_bind_int(upsert_, 5, row.sharedFiles);
            sqlite3_bind_int(upsert_, 6, row.sharedMb);
            sqlite3_bind_int(upsert_, 7, row.ftpPort);
            sqlite3_bind_int(upsert_, 8, row.connectionType);
            sqlite3_bind_int64(upsert_, 9, row.lastSeenEpochMs);
            sqlite3_bind_int64(upsert_, 10, qint64(row.order));
            sqlite3_bind_int(upsert_, 11, row.newNick ? 1 : 0);
            db_.run(upsert_);
        }
        db_.exec("COMMIT");
    } catch (...) {
        // The rollback's result is ignored, and the exception that stopped the transaction is
        // rethrown.
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}
