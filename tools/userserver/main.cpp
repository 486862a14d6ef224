// cadenzo-userserver: the central user server of the Cadenzo peer network.

#include "PgConnection.h"
#include "PgStore.h"
#include "SqliteStore.h"
#include "UserServer.h"
#include "core/TerminationSignals.h"
#include "peer/NetworkAddresses.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <memory>

namespace {
// Writes the message to stderr after the program name and returns 2, which main passes on as the
// exit status for bad arguments or a failed start.
int fail(const QString &message)
{
    QTextStream(stderr) << "cadenzo-userserver: " << message << '\n';
    return 2;
}

// `--db`: a PostgreSQL connection string (a postgresql:// or postgres:// address, or libpq's
// key=value words; "postgresql:" alone takes everything from the PG* environment variables)
// shared by the servers of one network, else the path of a SQLite file for a server alone.
std::optional<QString> postgresConnection(const QString &db)
{
    // A present but empty string, not nullopt, so the caller still picks PostgreSQL with an empty
    // connection string.
    if (db == QLatin1String("postgresql:") || db == QLatin1String("postgres:"))
        return QString();
    if (db.startsWith(QLatin1String("postgresql://")) || db.startsWith(QLatin1String("postgres://")))
        return db;
    // Lower-case letters or underscores, then '=', at the start. "host=db1 dbname=users" matches
    // and goes to PostgreSQL; "./users.db" does not and is taken as a SQLite path.
    static const QRegularExpression keyValue(QStringLiteral("^\\s*[a-z_]+\\s*="));
    if (keyValue.match(db).hasMatch())
        return db;
    return std::nullopt;
}
} // namespace

int main(int argc, char *argv[])
{
    // The application object must exist before the parser reads its arguments and before the
    // server's socket and timers are made.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("cadenzo-userserver"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CADENZO_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("User server of the Cadenzo peer network (UDP)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("UDP port to listen on (default 80)."),
                                  QStringLiteral("port"), QStringLiteral("80"));
    const QCommandLineOption bind(QStringLiteral("bind"), QStringLiteral("IPv4 address to listen on (default all)."),
                                  QStringLiteral("address"));
    const QCommandLineOption db(QStringLiteral("db"),
                                QStringLiteral("Registered nick names and users on line: a SQLite file, or a PostgreSQL connection string "
                                               "(postgresql://..., key=value words, or postgresql: for the PG* environment variables) "
                                               "shared by the servers of one network."),
                                QStringLiteral("file|connection"), QStringLiteral("cadenzo-userserver.db"));
    const QCommandLineOption instance(QStringLiteral("instance"),
                                      QStringLiteral("This server's name among those sharing one PostgreSQL database "
                                                     "(default: host name, address and port)."),
                                      QStringLiteral("name"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Seconds without keep-alive before a user is dropped (default 180)."),
                                     QStringLiteral("seconds"), QStringLiteral("180"));
    const QCommandLineOption clientPort(QStringLiteral("client-port"),
                                        QStringLiteral("UDP port of the clients' listeners (default 3593)."),
                                        QStringLiteral("port"), QStringLiteral("3593"));
    const QCommandLineOption signOns(QStringLiteral("signons-per-minute"),
                                     QStringLiteral("Sign-ons allowed per source address and minute, after a burst of 10 (default 30)."),
                                     QStringLiteral("count"), QStringLiteral("30"));
    const QCommandLineOption maxUsers(QStringLiteral("max-users"),
                                      QStringLiteral("Users on line at once; new nick names beyond it get no answer (default 20000)."),
                                      QStringLiteral("count"), QStringLiteral("20000"));
    const QCommandLineOption maxRegistered(QStringLiteral("max-registered"),
                                           QStringLiteral("Registered nick names kept in the database; new ones beyond it get no answer (default 1000000)."),
                                           QStringLiteral("count"), QString::number(UserStore::DefaultMaxRegistered));
    const QCommandLineOption keepAlives(QStringLiteral("keepalives-per-minute"),
                                        QStringLiteral("Keep-alives taken per source address and minute, after a burst of 5 (default 6)."),
                                        QStringLiteral("count"), QStringLiteral("6"));
    const QCommandLineOption announceMs(QStringLiteral("announce-ms"),
                                        QStringLiteral("Milliseconds new, changed and gone users are gathered before they are announced (default 100)."),
                                        QStringLiteral("ms"), QStringLiteral("100"));
    const QCommandLineOption listBudget(QStringLiteral("list-budget"),
                                        QStringLiteral("Bytes per second of user lists for addresses with nobody on line, all together; 0: no limit (default 4000000)."),
                                        QStringLiteral("bytes"), QStringLiteral("4000000"));
    const QCommandLineOption networkBudget(QStringLiteral("network-list-budget"),
                                           QStringLiteral("Bytes per second of user lists for one /24 network; 0: no limit (default 262144)."),
                                           QStringLiteral("bytes"), QStringLiteral("262144"));
    // Every option must be added before process(), which handles --help and --version itself and
    // ends the program on an unknown option.
    parser.addOptions({port, bind, db, timeout, clientPort, signOns, maxUsers, maxRegistered, keepAlives,
                       announceMs, listBudget, networkBudget, instance});
    parser.process(app);

    UserServer::Options options;
    bool ok = false;
    // toUInt fails on non-numbers and negatives; a port of 0 passes this check, while the client
    // port below must be non-zero.
    const uint portValue = parser.value(port).toUInt(&ok);
    if (!ok || portValue > 65535)
        return fail(QStringLiteral("bad --port"));
    options.port = quint16(portValue);
    const uint clientPortValue = parser.value(clientPort).toUInt(&ok);
    if (!ok || clientPortValue == 0 || clientPortValue > 65535)
        return fail(QStringLiteral("bad --client-port"));
    options.clientPort = quint16(clientPortValue);
    options.timeoutSeconds = parser.value(timeout).toInt(&ok);
    if (!ok || options.timeoutSeconds < 1)
        return fail(QStringLiteral("bad --timeout"));
    // The flag is per minute and Options wants per second: the default 30 gives 0.5. The burst is
    // not a flag and keeps Options' value.
    const double perMinute = parser.value(signOns).toDouble(&ok);
    if (!ok || perMinute <= 0)
        return fail(QStringLiteral("bad --signons-per-minute"));
    options.signOnsPerSecond = perMinute / 60.0;
    options.maxUsers = parser.value(maxUsers).toInt(&ok);
    if (!ok || options.maxUsers < 1)
        return fail(QStringLiteral("bad --max-users"));
    const qint64 maxRegisteredValue = parser.value(maxRegistered).toLongLong(&ok);
    if (!ok || maxRegisteredValue < 1)
        return fail(QStringLiteral("bad --max-registered"));
    // The default 6 per minute gives 0.1 per second.
    const double keepAlivesPerMinute = parser.value(keepAlives).toDouble(&ok);
    if (!ok || keepAlivesPerMinute <= 0)
        return fail(QStringLiteral("bad --keepalives-per-minute"));
    options.keepAlivesPerSecond = keepAlivesPerMinute / 60.0;
    // 0 is accepted, and so is anything up to one minute.
    options.announceMs = parser.value(announceMs).toInt(&ok);
    if (!ok || options.announceMs < 0 || options.announceMs > 60000)
        return fail(QStringLiteral("bad --announce-ms"));
    // Both budgets accept 0, which Options reads as no limit; only negatives are refused.
    options.newAddressListBytesPerSecond = parser.value(listBudget).toLongLong(&ok);
    if (!ok || options.newAddressListBytesPerSecond < 0)
        return fail(QStringLiteral("bad --list-budget"));
    options.networkListBytesPerSecond = parser.value(networkBudget).toLongLong(&ok);
    if (!ok || options.networkListBytesPerSecond < 0)
        return fail(QStringLiteral("bad --network-list-budget"));
    // An empty optional means the text was not a usable bind address.
    const auto bindAddress = parseBindAddress(parser.value(bind));
    if (!bindAddress)
        return fail(QStringLiteral("bad --bind"));
    options.bind = *bindAddress;
    // An empty name passes through as is, so the server picks its own default.
    options.instance = parser.value(instance);

    std::unique_ptr<ServerStore> store;
    // Either store's constructor throws when the database cannot be opened or prepared; the
    // message goes to stderr and the exit status is 2.
    try {
        // The announce window goes to PgStore clamped to 20..1000 ms: --announce-ms 0 gives 20,
        // 5000 gives 1000 and the default 100 stays 100.
        if (const auto connection = postgresConnection(parser.value(db)))
            store = std::make_unique<PgStore>(*connection, maxRegisteredValue, std::clamp(options.announceMs, 20, 1000));
        else
            store = std::make_unique<SqliteStore>(parser.value(db), maxRegisteredValue);
    } catch (const std::exception &e) {
        return fail(QString::fromUtf8(e.what()));
    }
    // The server keeps a reference to the store. Because the store is declared first, it is
    // destroyed after the server.
    UserServer server(options, *store);
    QString error;
    // start() binds the socket and takes over the users the database holds; its error text follows
    // the address and port in the message.
    if (!server.start(&error))
        return fail(QStringLiteral("cannot listen on %1 port %2: %3")
                        .arg(options.bind.toString()).arg(options.port).arg(error));
    // A service manager's stop ends the event loop, so the users on line are stored first.
    TerminationSignals termination;
    // Quitting ends exec() normally, so the destructors run afterwards instead of the process
    // being killed mid-loop.
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &app, &QCoreApplication::quit);
    // Tests and scripts wait for this line before they sign on.
    QTextStream(stdout) << "cadenzo-userserver listening on " << options.bind.toString() << " port "
                        << server.port() << Qt::endl;
    // Returns when quit() is called, and its status becomes the exit status.
    const int status = app.exec();
    // What was refused or dropped, for the operator (and the tests).
    const UserServer::Counters &c = server.counters();
    // Read after the loop ends, while the server still exists, so the counts cover the whole run.
    QTextStream(stdout) << "cadenzo-userserver counters: sign-ons " << c.signOns << ", wrong passwords "
                        << c.refusedPasswords << ", sign-ons rate-limited " << c.rateLimited
                        << ", keep-alives rate-limited " << c.keepAlivesLimited << ", refused when full " << c.full
                        << ", made room " << c.evicted << ", replaced at the same address " << c.replaced
                        << ", lists over budget " << c.overBudget << ", malformed " << c.malformed
                        << ", timed out " << c.timedOut << ", not checked " << c.unchecked
                        << ", database statements " << PgConnection::statements() << Qt::endl;
    return status;
}
