#pragma once

#include "ServerStore.h"

#include <QThread>
#include <QTimer>

class PgWorker;

// The store shared by the servers of one network: a PostgreSQL database through libpq. Every
// statement runs on a thread of its own, so the event loop never waits for the database; the
// answers come back in the order the questions went.
//
// The others' changes are read from a table of changes by sequence number, polled once a
// window, rather than sent with LISTEN/NOTIFY: a server that lost the database, or restarted,
// must learn what it missed, which notifications (lost while nobody listens, at most 8000 bytes
// each) cannot give and a table can; each entry names a user whose current row is read with
// it, so a burst of changes costs one short query per window.
//
// Without the database the server goes on from memory: sign-ons are not answered (they cannot
// be checked), the loss is logged once, a new connection is tried every second, and once it
// works the server is handed every user on line to catch up.
class PgStore : public ServerStore
{
    Q_OBJECT

public:
    // Connects and makes or migrates the schema; throws Failure when it cannot.
    PgStore(const QString &connection, qint64 maxRegistered, int pollMs);
    ~PgStore() override;

    void check(const QString &nick, const QString &password, std::function<void(Check)> done) override;
    void registerNick(const QString &nick, const QString &password, std::function<void(Registration)> done) override;
    bool full() const override { return registered_ >= maxRegistered_; }
    bool answersAtOnce() const override { return false; }
    bool available() const override { return available_; }
    void setInstance(const QString &name) override { instance_ = name; }
    QString instance() const override { return instance_; }
    QList<OnlineRow> load() override;
    void begin() override;
    void save(const QList<OnlineRow> &rows, const QStringList &removedKeys) override;
    void sweepOthers(qint64 epochMs) override;

private:
    // Runs `work` on the database thread; `then` gets its result back on this one.
    template<typename Work, typename Then>
    void run(Work work, Then then);
    void lost(const QString &why);
    void poll();
    void reconnect();

    QThread thread_;
    PgWorker *worker_ = nullptr;
    QString instance_;
    qint64 maxRegistered_;
    qint64 registered_ = 0;
    bool available_ = true;
    bool polling_ = false;
    bool reconnecting_ = false;
    int sweeps_ = 0;
    QTimer poll_;
    QTimer retry_;
};
