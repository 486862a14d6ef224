#pragma once

#include <QString>

class SqliteDb;
struct sqlite3_stmt;

// The registered nick names with their salted password hashes. A nick is registered by its
// first sign-on; later sign-ons must bring the same password. Nicks are compared ignoring
// letter case, as the clients' user lists match them.
//
// Anybody may register a nick, also from forged addresses, so the table is capped: once it holds
// `maxRegistered` nicks, new nicks cannot register (registered nicks still sign on).
class UserStore
{
public:
    static constexpr qint64 DefaultMaxRegistered = 1000000;

    // Creates the table when it is missing; throws Failure when it cannot.
    explicit UserStore(SqliteDb &db, qint64 maxRegistered = DefaultMaxRegistered);

    enum class Check { Unknown, Accepted, WrongPassword };
    // Looks the nick up without registering it.
    Check check(const QString &nick, const QString &password);
    // Registers an unknown nick with its password (one commit); false when the table is full.
    bool registerNick(const QString &nick, const QString &password);
    bool full() const { return registered_ >= maxRegistered_; }

    qint64 registeredCount() const { return registered_; }

private:
    SqliteDb &db_;
    sqlite3_stmt *find_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
    qint64 maxRegistered_;
    qint64 registered_ = 0;
};
