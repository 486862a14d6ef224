#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A PostgreSQL server of the caller's own, from the packaged programs (initdb, pg_ctl), in a
// temporary folder: it listens on a Unix socket in that folder only and trusts every local
// connection. PostgreSQL refuses to run as root, so under root (as in CI) its programs run as
// the user "nobody", who then owns the folder. Stopped with its owner; a server whose owner was
// killed ends by itself once its folder is gone (PostgreSQL checks its lock file there).
// Qt Core only, so benchmarks use it too.
class PostgresServer
{
public:
    ~PostgresServer();

    // Makes the cluster at the first call, then starts the server; true once it takes
    // connections. After stop() it starts again on the same data.
    bool start();
    // Ends it quickly (clients are cut off); its data stays.
    bool stop();
    bool running() const { return running_; }
    // A new empty database, by name; empty when it could not be made.
    QString createDatabase();
    // The libpq connection string of `database` on this server.
    QString connection(const QString &database) const;
    // Runs `sql` with psql on `database`; true when it worked. Rows go to *out, one a line,
    // columns separated by "|".
    bool psql(const QString &database, const QString &sql, QByteArray *out = nullptr);
    // The server's main process while it runs (0 when unknown).
    qint64 postmasterPid() const;
    // What went wrong last.
    QString error() const { return error_; }

    // The one server of a test program: started at first use, stopped when the program's
    // application object ends. Null when it cannot start (the reason went to qWarning).
    static PostgresServer *shared();

private:
    bool run(const QString &program, const QStringList &arguments, bool unprivileged, QByteArray *out = nullptr);
    QString socketDir() const { return dir_.filePath(QStringLiteral("socket")); }
    QString dataDir() const { return dir_.filePath(QStringLiteral("data")); }

    QTemporaryDir dir_;
    QString bin_;
    bool initialised_ = false;
    bool running_ = false;
    int databases_ = 0;
    QString error_;
};
