/*
 * Adapts the synchronous nick and on-line tables to the store interface, calling each `done`
 * before returning.
 */
#include "SqliteStore.h"

SqliteStore::SqliteStore(const QString &path, qint64 maxRegistered)
    : db_(path), nicks_(db_, maxRegistered), online_(db_)
{
}

void SqliteStore::check(const QString &nick, const QString &password, std::function<void(Check)> done)
{
    // Never answers Unavailable.
    switch (nicks_.check(nick, password)) {
    case UserStore::Check::Unknown:
        return done(Check::Unknown);
    case UserStore::Check::Accepted:
        return done(Check::Accepted);
    case UserStore::Check::WrongPassword:
        return done(Check::WrongPassword);
    }
}

void SqliteStore::registerNick(const QString &nick, const QString &password, std::function<void(Registration)> done)
{
    // One server only, so a refusal can only mean Full, never Taken.
    done(nicks_.registerNick(nick, password) ? Registration::Registered : Registration::Full);
}
