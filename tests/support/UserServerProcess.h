#pragma once

#include <QHash>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// The real user server from the build tree, for one test: on a port the system chooses, with a
// database of its own (a SQLite file, or a new database on the test program's PostgreSQL
// server), and ended with the test (also when the test itself is killed).
class UserServerProcess
{
public:
    enum class Store { Sqlite, Postgres };

    // The stores as the global data of a test program (call it from initTestCase_data): each
    // test function then runs once against each. fetchStoreRow (called from init) makes the
    // row's store the one start() takes.
    static void addStoreRows();
    static void fetchStoreRow();
    static Store currentStore();

    ~UserServerProcess();

    // The store of the next start() instead of the test row's.
    void useStore(Store store);
    // Runs on the same PostgreSQL database as `other` (started before): one network.
    void shareDatabase(const UserServerProcess &other);
    // Starts it on `bind` with the `extra` options; true once it listens.
    bool start(const QString &bind, const QStringList &extra = {});
    // Ends it the way a service manager does and starts it again on the same address, port
    // and database; true once it listens again. `whileStopped` runs between the two.
    bool restart(const std::function<void()> &whileStopped = {});
    // Ends it with SIGTERM; true when it exited normally.
    bool stop();
    // Ends it with SIGTERM and returns the counters it writes at exit, by name ("sign-ons",
    // "keep-alives rate-limited", ...); empty when it did not write them.
    QHash<QString, qint64> stopAndCount();
    quint16 port() const { return port_; }
    QProcess &process() { return process_; }
    Store store() const { return store_; }
    // The --db value: the SQLite file or the PostgreSQL connection string.
    QString database() const { return database_; }
    // Runs `sql` on its database (sqlite3 or psql); true when it worked.
    bool runSql(const QString &sql);

    // The path of the program in the build tree.
    static QString program();

private:
    bool launch(const QStringList &arguments);

    QTemporaryDir dir_;
    Store store_ = Store::Sqlite;
    bool storeChosen_ = false;
    QString database_;
    QString postgresDatabase_;
    QProcess process_;
    QString bind_;
    QStringList extra_;
    quint16 port_ = 0;
};

// Addresses of the test's own: 127.(100 + network).N.host, where 127.0.5.N is the test's
// CADENZO_TEST_BIND, so that test programs running side by side never share an address, and
// a test can place peers in /24 networks of their own.
QHostAddress testAddress(int host, int network = 0);
