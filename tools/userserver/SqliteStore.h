#pragma once

#include "OnlineTable.h"
#include "ServerStore.h"
#include "SqliteDb.h"
#include "UserStore.h"

// The embedded store of a single server: one SQLite file, every answer at once.
class SqliteStore : public ServerStore
{
    Q_OBJECT

public:
    // Opens or creates the file; throws Failure when it cannot.
    SqliteStore(const QString &path, qint64 maxRegistered);

    void check(const QString &nick, const QString &password, std::function<void(Check)> done) override;
    void registerNick(const QString &nick, const QString &password, std::function<void(Registration)> done) override;
    bool full() const override { return nicks_.full(); }
    QList<OnlineRow> load() override { return online_.load(); }
    void save(const QList<OnlineRow> &rows, const QStringList &removedKeys) override { online_.save(rows, removedKeys); }

private:
    SqliteDb db_;
    UserStore nicks_;
    OnlineTable online_;
};
