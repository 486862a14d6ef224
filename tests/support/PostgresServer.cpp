/*
 * Builds a PostgreSQL cluster in the object's temporary folder and controls it only through the
 * installed command-line programs, each launched by run(), which stores the reason for any failure
 * in error_. start() creates the cluster once (guarded by initialised_), appends socket-only
 * settings to postgresql.conf, then runs pg_ctl start. stop() runs pg_ctl stop and keeps the data
 * for a later start(). psql() and createDatabase() reach the server through the string built by
 * connection(). shared() keeps one instance per program, started on first use.
 */
#include "PostgresServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <pwd.h>
#include <unistd.h>

namespace {
constexpr int Port = 5432; // only names the socket file inside the server's own folder
const QString User = QStringLiteral("cadenzo");

// The newest installed server's programs.
QString serverBin()
{
    // Folder names are version numbers, so they are sorted numerically and newest first; this puts
    // "16" before "9", where a plain string sort would reverse them.
    QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &version : versions) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
        // A version folder without initdb, such as one with only client programs, is passed over
        // in favour of the next older one.
        if (QFile::exists(bin + QStringLiteral("/initdb")))
            return bin;
    }
    return {};
}

bool asRoot() { return ::geteuid() == 0; }
} // namespace

PostgresServer::~PostgresServer()
{
    if (running_)
        stop();
}

// Under root, with unprivileged set, the program is started through setpriv as nobody/nogroup,
// because the server programs refuse to run as root.
bool PostgresServer::run(const QString &program, const QStringList &arguments, bool unprivileged, QByteArray *out)
{
    QProcess process;
    if (unprivileged && asRoot())
        process.start(QStringLiteral("/usr/bin/setpriv"),
                      QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                  QStringLiteral("--clear-groups"), QStringLiteral("--"), bin_ + QLatin1Char('/') + program}
                          + arguments);
    else
        process.start(bin_ + QLatin1Char('/') + program, arguments);
    // A program that does not start, or does not end within 60 seconds, is killed and reaped, so
    // no stray process outlives the call.
    if (!process.waitForStarted() || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        error_ = program + QStringLiteral(": did not run to its end");
        return false;
    }
    // Standard output is stored before the exit status is checked, so a failing command still
    // hands back what it printed.
    if (out)
        *out = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error_ = program + QStringLiteral(": ") + QString::fromUtf8(process.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}

bool PostgresServer::start()
{
    if (running_)
        return true;
    // Cluster setup runs only until it has succeeded once; after that, start() only launches the
    // server.
    if (!initialised_) {
        bin_ = serverBin();
        if (bin_.isEmpty() || !dir_.isValid()) {
            error_ = QStringLiteral("no PostgreSQL server installed (package postgresql)");
            return false;
        }
        if (!QDir(dir_.path()).mkpath(QStringLiteral("socket")))
            return false;
        // Both the folder and the socket folder are handed to nobody so that initdb and the
        // server, running as nobody, can write there; initdb creates the data folder itself.
        if (asRoot()) {
            const passwd *nobody = ::getpwnam("nobody");
            if (!nobody)
                return false;
            for (const QString &path : {dir_.path(), socketDir()}) {
                if (::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
                    error_ = QStringLiteral("cannot hand %1 to nobody").arg(path);
                    return false;
                }
            }
        }
        // Trust authentication and a fixed user let psql connect without a password; --no-sync
        // skips disk flushes.
        if (!run(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), dataDir(), QStringLiteral("-U"), User, QStringLiteral("--auth=trust"),
                  QStringLiteral("--no-locale"), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-sync")},
                 true))
            return false;
        // A socket in our folder and no network port; no waiting for the disk, the data is
        // thrown away anyway.
        QFile config(dataDir() + QStringLiteral("/postgresql.conf"));
        if (!config.open(QIODevice::Append))
            return false;
        config.write(QStringLiteral("listen_addresses = ''\nunix_socket_directories = '%1'\nport = %2\n"
                                    "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
                                    "max_connections = 200\n")
                         .arg(socketDir())
                         .arg(Port)
                         .toUtf8());
        config.close();
        initialised_ = true;
    }
    // With -w, pg_ctl returns only once the server accepts connections, or fails after 60 seconds.
    if (!run(QStringLiteral("pg_ctl"),
             {QStringLiteral("start"), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-D"),
              dataDir(), QStringLiteral("-l"), dir_.filePath(QStringLiteral("server.log"))},
             true))
        return false;
    running_ = true;
    return true;
}

bool PostgresServer::stop()
{
    if (!running_)
        return true;
    // running_ is cleared before pg_ctl runs, so a stop that fails is not tried again by the
    // destructor.
    running_ = false;
    return run(QStringLiteral("pg_ctl"),
               {QStringLiteral("stop"), QStringLiteral("-w"), QStringLiteral("-m"), QStringLiteral("fast"),
                QStringLiteral("-D"), dataDir()},
               true);
}

qint64 PostgresServer::postmasterPid() const
{
    QFile lock(dataDir() + QStringLiteral("/postmaster.pid"));
    // The first line of postmaster.pid is the process id; a missing file or an unparsable line
    // gives 0.
    return lock.open(QIODevice::ReadOnly) ? lock.readLine().trimmed().toLongLong() : 0;
}

QString PostgresServer::connection(const QString &database) const
{
    // An absolute path as host makes libpq connect through the Unix socket in that folder.
    return QStringLiteral("host=%1 port=%2 user=%3 dbname=%4").arg(socketDir()).arg(Port).arg(User, database);
}

bool PostgresServer::psql(const QString &database, const QString &sql, QByteArray *out)
{
    // psql runs as the calling user, since trust authentication admits any local connection. -A
    // with -t gives "|"-separated rows without headers, and ON_ERROR_STOP=1 makes a failing
    // statement end with a nonzero exit.
    return run(QStringLiteral("psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"), connection(database),
                QStringLiteral("-c"), sql},
               false, out);
}

QString PostgresServer::createDatabase()
{
    // The counter makes the names db1, db2, and so on unique on this server; it advances even when
    // creation fails.
    const QString name = QStringLiteral("db%1").arg(++databases_);
    return psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(name)) ? name : QString();
}

PostgresServer *PostgresServer::shared()
{
    static PostgresServer *server = nullptr;
    static bool tried = false;
    // tried limits this to one attempt per program; after a failure, every later call returns null
    // without retrying.
    if (!tried) {
        tried = true;
        server = new PostgresServer;
        if (!server->start()) {
            qWarning("cannot start PostgreSQL: %s", qPrintable(server->error()));
            delete server;
            server = nullptr;
        } else {
            // The post routine deletes the server when the application object ends, and the
            // destructor stops it.
            qAddPostRoutine([] { delete server; });
        }
    }
    return server;
}
