// cadenzo-userserver: the central user server of the Cadenzo peer network.

#include "OnlineTable.h"
#include "SqliteDb.h"
#include "UserServer.h"
#include "UserStore.h"
#include "core/TerminationSignals.h"
#include "peer/NetworkAddresses.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <memory>

namespace {
int fail(const QString &message)
{
    QTextStream(stderr) << "cadenzo-userserver: " << message << '\n';
    return 2;
}
} // namespace

int main(int argc, char *argv[])
{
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
    const QCommandLineOption db(QStringLiteral("db"), QStringLiteral("SQLite file of registered nick names and of the users on line."),
                                QStringLiteral("file"), QStringLiteral("cadenzo-userserver.db"));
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
    parser.addOptions({port, bind, db, timeout, clientPort, signOns, maxUsers, maxRegistered, keepAlives,
                       announceMs, listBudget, networkBudget});
    parser.process(app);

    UserServer::Options options;
    bool ok = false;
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
    const double keepAlivesPerMinute = parser.value(keepAlives).toDouble(&ok);
    if (!ok || keepAlivesPerMinute <= 0)
        return fail(QStringLiteral("bad --keepalives-per-minute"));
    options.keepAlivesPerSecond = keepAlivesPerMinute / 60.0;
    options.announceMs = parser.value(announceMs).toInt(&ok);
    if (!ok || options.announceMs < 0 || options.announceMs > 60000)
        return fail(QStringLiteral("bad --announce-ms"));
    options.newAddressListBytesPerSecond = parser.value(listBudget).toLongLong(&ok);
    if (!ok || options.newAddressListBytesPerSecond < 0)
        return fail(QStringLiteral("bad --list-budget"));
    options.networkListBytesPerSecond = parser.value(networkBudget).toLongLong(&ok);
    if (!ok || options.networkListBytesPerSecond < 0)
        return fail(QStringLiteral("bad --network-list-budget"));
    const auto bindAddress = parseBindAddress(parser.value(bind));
    if (!bindAddress)
        return fail(QStringLiteral("bad --bind"));
    options.bind = *bindAddress;

    std::unique_ptr<SqliteDb> database;
    std::unique_ptr<UserStore> store;
    std::unique_ptr<OnlineTable> online;
    try {
        database = std::make_unique<SqliteDb>(parser.value(db));
        store = std::make_unique<UserStore>(*database, maxRegisteredValue);
        online = std::make_unique<OnlineTable>(*database);
    } catch (const std::exception &e) {
        return fail(QString::fromUtf8(e.what()));
    }
    UserServer server(options, *store, online.get());
    QString error;
    if (!server.start(&error))
        return fail(QStringLiteral("cannot listen on %1 port %2: %3")
                        .arg(options.bind.toString()).arg(options.port).arg(error));
    // A service manager's stop ends the event loop, so the users on line are stored first.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &app, &QCoreApplication::quit);
    // Tests and scripts wait for this line before they sign on.
    QTextStream(stdout) << "cadenzo-userserver listening on " << options.bind.toString() << " port "
                        << server.port() << Qt::endl;
    const int status = app.exec();
    // What was refused or dropped, for the operator (and the tests).
    const UserServer::Counters &c = server.counters();
    QTextStream(stdout) << "cadenzo-userserver counters: sign-ons " << c.signOns << ", wrong passwords "
                        << c.refusedPasswords << ", sign-ons rate-limited " << c.rateLimited
                        << ", keep-alives rate-limited " << c.keepAlivesLimited << ", refused when full " << c.full
                        << ", made room " << c.evicted << ", replaced at the same address " << c.replaced
                        << ", lists over budget " << c.overBudget << ", malformed " << c.malformed
                        << ", timed out " << c.timedOut << Qt::endl;
    return status;
}
