#pragma once

#include <QString>

struct sqlite3;
struct sqlite3_stmt;

// The registered nick names with their salted password hashes, in an SQLite file. A nick is
// registered by its first sign-on; later sign-ons must bring the same password. Nicks are
// compared ignoring letter case, as the clients' user lists match them.
//
// The hash is SHA-256 over a random 16-byte salt and the password. That is no slow key
// derivation; it keeps the 8-byte passwords of this network out of plain sight in the file.
//
// Anybody may register a nick, also from forged addresses, so the file is capped: once it holds
// `maxRegistered` nicks, sign-ons with new nicks are refused (registered nicks still sign on).
class UserStore
{
public:
    static constexpr qint64 DefaultMaxRegistered = 1000000;

    // Opens or creates the store; throws Failure when it cannot.
    explicit UserStore(const QString &path, qint64 maxRegistered = DefaultMaxRegistered);
    ~UserStore();
    UserStore(const UserStore &) = delete;
    UserStore &operator=(const UserStore &) = delete;

    enum class SignOn { Registered, Accepted, WrongPassword, Full };
    SignOn signOn(const QString &nick, const QString &password);

    qint64 registeredCount() const { return registered_; }

private:
    void exec(const char *sql);
    sqlite3_stmt *prepare(const char *sql);

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *find_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
    qint64 maxRegistered_;
    qint64 registered_ = 0;
};
