/*
 * Tests TServerReport, which sends login, keep-alive and log-off requests over UDP from a given
 * bind address to a user server, and LoginWatchdog, a timer that reports a failed login once. A
 * plain QUdpSocket bound to a loopback address plays the server, and next() takes each request
 * from it in arrival order. TServerReport reads the nick for keep-alive and log-off from a
 * callable, so a test changes that nick by assigning to the captured variable. TestHome gathers
 * error log lines, which the failure cases compare by operation name.
 */
#include "TestSupport.h"
#include "peer/Datagrams.h"
#include "peer/LoginWatchdog.h"
#include "peer/ServerReport.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

using namespace Datagrams;

// Addresses of this test: a stand-in user server 127.0.1.30, the client 127.0.1.31.
namespace {
const QHostAddress ServerAddress(QStringLiteral("127.0.1.30"));
const QHostAddress ClientAddress(QStringLiteral("127.0.1.31"));

// Returns an empty datagram after ten seconds without one, so a missing request fails the
// comparison that follows instead of hanging the test.
QNetworkDatagram next(QUdpSocket &socket)
{
    // Runs the event loop while waiting, so that the session's timer can fire.
    if (!QTest::qWaitFor([&] { return socket.hasPendingDatagrams(); }, 10000))
        return {};
    return socket.receiveDatagram();
}
} // namespace

class tst_ServerReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestsReachTheServerFromTheBindAddress()
    {
        TestHome home;
        QUdpSocket server;
        // Port 0 lets the system choose a free port; the report is then aimed at localPort().
        QVERIFY(server.bind(ServerAddress, 0));
        QString nick;
        // The nick callable captures `nick` by reference, so the assignment further down changes
        // what later requests carry. The third argument is 60000 here and 20 in the keep-alive
        // test, where requests repeat, so no periodic request shows up in this test.
        TServerReport report({ServerAddress.toString(), server.localPort()}, ClientAddress, 60000,
                             [&] { return nick; });
        QSignalSpy resolved(&report, &TServerReport::serverResolved);

        // Nothing goes out without a nick; the next request proves it by arriving first.
        report.Login(QString(), QStringLiteral("pw"), 1, 1, 10000, 1);
        // The callable still returns an empty nick at this point, so this keep-alive sends nothing
        // either.
        report.sendKeepAlive();
        report.Login(QStringLiteral("Abcdefgh"), QStringLiteral("pw"), 70000, 3, 14999, -1);
        QNetworkDatagram login = next(server);
        QCOMPARE(login.senderAddress(), ClientAddress);
        // Comparing spaced hex text instead of raw bytes makes a failure message show which byte
        // differs.
        QCOMPARE(login.data().toHex(' '),
                 QByteArray::fromHex("02 4162636465666768 7077000000000000 1170 0003 3a97 ff")
                     .toHex(' '));
        // The server name is resolved once the first request actually goes out, and
        // serverAddress() then reports the result.
        QCOMPARE(resolved.count(), 1);
        QCOMPARE(resolved.first().first().value<QHostAddress>(), ServerAddress);
        QCOMPARE(report.serverAddress(), ServerAddress);

        nick = QStringLiteral("Bob");
        report.sendKeepAlive();
        // The keep-alive carries the callable's current nick, "Bob", not the "Abcdefgh" given to
        // Login.
        QCOMPARE(next(server).data(), encodeKeepAliveRequest(QStringLiteral("Bob")));
        report.LogOff();
        QCOMPARE(next(server).data(), encodeLogOffRequest(QStringLiteral("Bob")));
        QVERIFY(home.errorLogLines().isEmpty());
    }

    void keepAliveRepeatsWithTheCurrentNick()
    {
        TestHome home;
        QUdpSocket server;
        QVERIFY(server.bind(ServerAddress, 0));
        QString nick = QStringLiteral("Ann");
        TServerReport report({ServerAddress.toString(), server.localPort()}, ClientAddress, 20,
                             [&] { return nick; });
        // Nothing repeats before KeepAlive() is called.
        QVERIFY(!report.keepAliveRunning());
        report.Login(nick, QStringLiteral("pw"), 1, 1, 10000, 1);
        QCOMPARE(next(server).data().at(0), char(RequestKind::Login));
        report.KeepAlive();
        report.KeepAlive();
        QVERIFY(report.keepAliveRunning());
        QCOMPARE(next(server).data(), encodeKeepAliveRequest(QStringLiteral("Ann")));
        nick = QStringLiteral("Cid");
        // A tick may have gone out with the old nick before the change.
        QByteArray data;
        do {
            data = next(server).data();
        } while (data == encodeKeepAliveRequest(QStringLiteral("Ann")));
        QCOMPARE(data, encodeKeepAliveRequest(QStringLiteral("Cid")));
    }

    void unresolvableServerIsLogged()
    {
        TestHome home;
        TServerReport report({QStringLiteral("no-such-host.invalid"), 80}, ClientAddress, 60000,
                             [] { return QStringLiteral("Ann"); });
        report.Login(QStringLiteral("Ann"), QString(), 0, 0, 10000, 0);
        // The reserved .invalid top-level domain never resolves, so the login is the first request
        // that fails, and it is logged under its operation.
        QCOMPARE(home.errorLogLines(), QStringList{QStringLiteral("Error in function:\tUdpSend/Login")});
    }

    // Each request that cannot go out is logged under its own operation, and the session
    // carries on with the next.
    void sendFailuresAreLogged_data()
    {
        QTest::addColumn<QString>("bind");
        QTest::addColumn<int>("serverPort");
        QTest::newRow("bind address not on this machine") << "192.0.2.1" << 9;
        QTest::newRow("no port to send to") << ClientAddress.toString() << 0;
    }
    void sendFailuresAreLogged()
    {
        QFETCH(QString, bind);
        QFETCH(int, serverPort);
        TestHome home;
        TServerReport report({ServerAddress.toString(), quint16(serverPort)}, QHostAddress(bind), 60000,
                             [] { return QStringLiteral("Ann"); });
        report.Login(QStringLiteral("Ann"), QStringLiteral("pw"), 1, 1, 10000, 1);
        report.sendKeepAlive();
        report.LogOff();
        // One line per operation, in call order, shows that each failed send is logged and does
        // not stop the next call.
        QCOMPARE(home.errorLogLines(), QStringList({QStringLiteral("Error in function:\tUdpSend/Login"),
                                                    QStringLiteral("Error in function:\tUdpSend/KeepAliveTimer"),
                                                    QStringLiteral("Error in function:\tUdpSend/LogOff")}));
    }

    void watchdogReportsOnce()
    {
        TestHome home;
        LoginWatchdog watchdog(20);
        QSignalSpy failed(&watchdog, &LoginWatchdog::loginFailed);
        watchdog.start();
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(),
                 QStringLiteral("Login failed! Please try another User Name"));
        // After reporting, the watchdog is no longer active, so it does not report again.
        QVERIFY(!watchdog.isActive());
        QCOMPARE(LoginWatchdog().interval(), 30000);
    }

    void watchdogStoppedByTheUserList()
    {
        LoginWatchdog stopped(20);
        // The witness runs twice as long, so its firing proves that the stopped watchdog's time
        // has passed without a report.
        LoginWatchdog witness(40);
        QSignalSpy stoppedFailed(&stopped, &LoginWatchdog::loginFailed);
        QSignalSpy witnessFailed(&witness, &LoginWatchdog::loginFailed);
        stopped.start();
        witness.start();
        stopped.stop();
        // The later watchdog fires after the earlier one would have.
        QVERIFY(witnessFailed.wait(10000));
        QCOMPARE(stoppedFailed.count(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_ServerReport)
#include "tst_ServerReport.moc"
