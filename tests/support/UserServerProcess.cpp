/*
 * Runs the user server from the build tree as a child process for one test, on a SQLite file in
 * its own temporary folder or on a fresh database of the shared PostgreSQL server. The store of a
 * test row comes from a file-level variable that fetchStoreRow sets and start() reads unless
 * useStore chose one. start() keeps the address and options so that restart() can launch again on
 * the same port and database. launch() learns the port from the server's first line on stdout;
 * stop() and stopAndCount() end it with SIGTERM, and the latter reads the counters line it writes.
 */
#include "UserServerProcess.h"

#include "PostgresServer.h"
#include "TestSupport.h"

#include <QTest>

#include <csignal>
#include <sys/prctl.h>

UserServerProcess::~UserServerProcess()
{
    // Only a running server is asked to end; it gets 10 s before it is killed.
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(10000))
            process_.kill();
    }
}

QString UserServerProcess::program()
{
    return buildDir() + QStringLiteral("/tools/userserver/cadenzo-userserver");
}

void UserServerProcess::addStoreRows()
{
    QTest::addColumn<int>("store");
    QTest::newRow("SQLite") << int(Store::Sqlite);
    QTest::newRow("PostgreSQL") << int(Store::Postgres);
}

namespace {
// Shared by every instance: fetchStoreRow sets it for each test row and start() reads it; SQLite
// when a program adds no store rows.
UserServerProcess::Store rowStore = UserServerProcess::Store::Sqlite;
}

void UserServerProcess::fetchStoreRow()
{
    QFETCH_GLOBAL(int, store);
    rowStore = Store(store);
}

UserServerProcess::Store UserServerProcess::currentStore()
{
    return rowStore;
}

void UserServerProcess::useStore(Store store)
{
    store_ = store;
    storeChosen_ = true;
}

void UserServerProcess::shareDatabase(const UserServerProcess &other)
{
    // A non-empty database_ makes the next start() skip making a database of its own, so both
    // servers work on one.
    store_ = Store::Postgres;
    postgresDatabase_ = other.postgresDatabase_;
    database_ = other.database_;
}

bool UserServerProcess::start(const QString &bind, const QStringList &extra)
{
    bind_ = bind;
    extra_ = extra;
    // The database is made only on the first start; later starts and shared databases reuse
    // database_.
    if (database_.isEmpty()) {
        if (!storeChosen_)
            store_ = currentStore();
        if (store_ == Store::Sqlite) {
            database_ = dir_.filePath(QStringLiteral("users.db"));
        } else {
            PostgresServer *postgres = PostgresServer::shared();
            // With no shared PostgreSQL server, or when no database could be made, the name is
            // empty and start() fails without launching.
            postgresDatabase_ = postgres ? postgres->createDatabase() : QString();
            if (postgresDatabase_.isEmpty())
                return false;
            database_ = postgres->connection(postgresDatabase_);
        }
    }
    // Port 0 lets the system choose; launch() reads the port it got.
    return launch(QStringList{QStringLiteral("--bind"), bind, QStringLiteral("--port"), QStringLiteral("0"),
                              QStringLiteral("--db"), database_}
                  + extra);
}

bool UserServerProcess::runSql(const QString &sql)
{
    if (store_ == Store::Sqlite)
        return runProgram(QStringLiteral("/usr/bin/sqlite3"), {database_, sql}) == 0;
    PostgresServer *postgres = PostgresServer::shared();
    return postgres && postgres->psql(postgresDatabase_, sql);
}

bool UserServerProcess::restart(const std::function<void()> &whileStopped)
{
    if (!stop())
        return false;
    if (whileStopped)
        whileStopped();
    // The port from the first launch is passed back, so clients reach the server where they did
    // before.
    return launch(QStringList{QStringLiteral("--bind"), bind_, QStringLiteral("--port"), QString::number(port_),
                              QStringLiteral("--db"), database_}
                  + extra_);
}

bool UserServerProcess::stop()
{
    process_.terminate();
    // True only for an exit within 20 s that is normal and has code 0; a server killed by a signal
    // gives false.
    return process_.waitForFinished(20000) && process_.exitStatus() == QProcess::NormalExit
        && process_.exitCode() == 0;
}

QHash<QString, qint64> UserServerProcess::stopAndCount()
{
    QHash<QString, qint64> counters;
    if (!stop())
        return counters;
    // "cadenzo-userserver counters: sign-ons 3, wrong passwords 0, ..."
    for (const QString &line : QString::fromUtf8(process_.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        static const QString marker = QStringLiteral("cadenzo-userserver counters: ");
        if (!line.startsWith(marker))
            continue;
        for (const QString &item : line.mid(marker.size()).split(QStringLiteral(", "))) {
            // The name is everything before an item's last blank, the value after it: "keep-alives
            // rate-limited 2" gives "keep-alives rate-limited" with 2.
            const qsizetype space = item.lastIndexOf(QLatin1Char(' '));
            counters.insert(item.left(space), item.mid(space + 1).toLongLong());
        }
    }
    return counters;
}

bool UserServerProcess::launch(const QStringList &arguments)
{
    // Only stderr is forwarded; stdout stays readable here for the ready line and, at exit, the
    // counters.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child asks the kernel for SIGKILL when its parent dies, so a killed test leaves no
    // server behind.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start(program(), arguments);
    if (!process_.waitForStarted())
        return false;
    // It says "cadenzo-userserver listening on ADDRESS port N" once it listens.
    if (!QTest::qWaitFor([this] { return process_.canReadLine() || process_.state() != QProcess::Running; }, 20000))
        return false;
    const QString ready = QString::fromUtf8(process_.readLine()).trimmed();
    // The port is the line's last blank-separated word; a line without "listening" or with no
    // number there gives 0, which is failure.
    port_ = ready.contains(QLatin1String("listening")) ? quint16(ready.section(QLatin1Char(' '), -1).toUInt()) : 0;
    return port_ != 0;
}

QHostAddress testAddress(int host, int network)
{
    const QHostAddress own(qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.5.254")));
    const quint32 n = own.toIPv4Address() & 0xFF;
    return QHostAddress((127u << 24) | (quint32(100 + network) << 16) | (n << 8) | quint32(host & 0xFF));
}
