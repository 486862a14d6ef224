#include "UserStore.h"

#include "core/ErrorLog.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <sqlite3.h>

namespace {
QByteArray passwordHash(const QByteArray &salt, const QString &password)
{
    return QCryptographicHash::hash(salt + password.toUtf8(), QCryptographicHash::Sha256);
}

// Compares without stopping at the first difference, so timing tells nothing about the hash.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}
} // namespace

UserStore::UserStore(const QString &path, qint64 maxRegistered) : maxRegistered_(maxRegistered)
{
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        const QString error = QString::fromUtf8(sqlite3_errmsg(db_));
        sqlite3_close(db_);
        db_ = nullptr;
        throw Failure(QStringLiteral("cannot open %1: %2").arg(path, error));
    }
    // One commit per new nick: the write-ahead log keeps that cheap and crash-safe.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec("CREATE TABLE IF NOT EXISTS users ("
         " nick TEXT PRIMARY KEY,"   // lower-case
         " salt BLOB NOT NULL,"
         " hash BLOB NOT NULL,"
         " registered INTEGER NOT NULL DEFAULT (strftime('%s','now')))");
    find_ = prepare("SELECT salt, hash FROM users WHERE nick = ?1");
    insert_ = prepare("INSERT INTO users (nick, salt, hash) VALUES (?1, ?2, ?3)");
    sqlite3_stmt *count = prepare("SELECT COUNT(*) FROM users");
    if (sqlite3_step(count) == SQLITE_ROW)
        registered_ = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
}

UserStore::~UserStore()
{
    sqlite3_finalize(find_);
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
}

void UserStore::exec(const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const QString text = QString::fromUtf8(error ? error : "unknown error");
        sqlite3_free(error);
        throw Failure(QStringLiteral("SQLite: %1").arg(text));
    }
}

sqlite3_stmt *UserStore::prepare(const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
        throw Failure(QStringLiteral("SQLite: %1").arg(QString::fromUtf8(sqlite3_errmsg(db_))));
    return statement;
}

UserStore::SignOn UserStore::signOn(const QString &nick, const QString &password)
{
    const QByteArray key = nick.toLower().toUtf8();
    sqlite3_reset(find_);
    sqlite3_bind_text(find_, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
    const int step = sqlite3_step(find_);
    if (step == SQLITE_ROW) {
        const QByteArray salt(static_cast<const char *>(sqlite3_column_blob(find_, 0)),
                              sqlite3_column_bytes(find_, 0));
        const QByteArray hash(static_cast<const char *>(sqlite3_column_blob(find_, 1)),
                              sqlite3_column_bytes(find_, 1));
        sqlite3_reset(find_);
        return sameBytes(hash, passwordHash(salt, password)) ? SignOn::Accepted
                                                             : SignOn::WrongPassword;
    }
    sqlite3_reset(find_);
    if (step != SQLITE_DONE)
        throw Failure(QStringLiteral("SQLite: %1").arg(QString::fromUtf8(sqlite3_errmsg(db_))));
    if (registered_ >= maxRegistered_)
        return SignOn::Full;

    QByteArray salt(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), 4);
    const QByteArray hash = passwordHash(salt, password);
    sqlite3_reset(insert_);
    sqlite3_bind_text(insert_, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert_, 2, salt.constData(), int(salt.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert_, 3, hash.constData(), int(hash.size()), SQLITE_TRANSIENT);
    const int inserted = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    if (inserted != SQLITE_DONE)
        throw Failure(QStringLiteral("SQLite: %1").arg(QString::fromUtf8(sqlite3_errmsg(db_))));
    ++registered_;
    return SignOn::Registered;
}
