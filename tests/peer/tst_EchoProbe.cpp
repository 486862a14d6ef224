#include "TestSupport.h"
#include "core/ErrorLog.h"
#include "peer/EchoProbe.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <optional>

using std::chrono::microseconds;

namespace {
QHostAddress testAddress()
{
    return QHostAddress(qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.0.1")));
}

// The probe's answer, or a skip reason when this process may not open the method's socket.
struct Outcome
{
    std::optional<microseconds> roundTrip;
    QString unavailable;
};

Outcome probe(EchoProbe::Method method, const QHostAddress &address, quint16 port, int timeoutMs)
{
    try {
        return {EchoProbe(method, timeoutMs).roundTrip(address, port), {}};
    } catch (const Failure &failure) {
        return {std::nullopt, QString::fromStdString(failure.what())};
    }
}
} // namespace

class tst_EchoProbe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qInfo("Round trips on this machine: %s",
              qPrintable(EchoProbe::methodName(EchoProbe::availableMethod())));
    }

    // A loopback host answers every method: the kernel answers the echo and completes the
    // connect to a listening port.
    void replyFromLoopback_data()
    {
        QTest::addColumn<int>("method"); // -1: the one this machine allows
        QTest::newRow("the machine's method") << -1;
        QTest::newRow("ICMP datagram socket") << int(EchoProbe::Method::IcmpDatagram);
        QTest::newRow("raw ICMP socket") << int(EchoProbe::Method::IcmpRaw);
        QTest::newRow("TCP connect") << int(EchoProbe::Method::TcpConnect);
    }
    void replyFromLoopback()
    {
        QFETCH(int, method);
        QTcpServer fileServer;
        QVERIFY(fileServer.listen(testAddress()));
        const EchoProbe::Method used =
            method < 0 ? EchoProbe::availableMethod() : EchoProbe::Method(method);
        const Outcome outcome = probe(used, testAddress(), fileServer.serverPort(),
                                      EchoProbe::DefaultTimeoutMs);
        if (!outcome.unavailable.isEmpty())
            QSKIP(qPrintable(outcome.unavailable));
        QVERIFY(outcome.roundTrip.has_value());
        qInfo("%s: %lld us", qPrintable(EchoProbe::methodName(used)),
              static_cast<long long>(outcome.roundTrip->count()));
        QVERIFY(*outcome.roundTrip >= microseconds(0));
        QVERIFY(*outcome.roundTrip < std::chrono::milliseconds(EchoProbe::DefaultTimeoutMs));
    }

    void noReply_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("connect to a closed port") << QStringLiteral("closed port");
        QTest::newRow("connect that is never answered") << QStringLiteral("full backlog");
        QTest::newRow("no file-server port") << QStringLiteral("port 0");
        QTest::newRow("echo to a host that does not answer") << QStringLiteral("silent host");
        QTest::newRow("not an IPv4 address") << QStringLiteral("IPv6");
    }
    void noReply()
    {
        QFETCH(QString, target);
        constexpr int ShortTimeoutMs = 300;
        EchoProbe::Method method = EchoProbe::Method::TcpConnect;
        QHostAddress address = testAddress();
        quint16 port = 0;

        QTcpServer server;
        QTcpSocket waiting;
        if (target == QLatin1String("closed port")) {
            QVERIFY(server.listen(address));
            port = server.serverPort();
            server.close();
        } else if (target == QLatin1String("full backlog")) {
            // A listener that accepts nothing, its one-connection queue taken: the kernel
            // drops further connection requests, so the probe's connect is never answered.
            server.setListenBacklogSize(0);
            QVERIFY(server.listen(address));
            port = server.serverPort();
            waiting.connectToHost(address, port);
            QVERIFY(waiting.waitForConnected(5000));
        } else if (target == QLatin1String("silent host")) {
            // A documentation address (RFC 5737), assigned to nobody. Only an ICMP echo is
            // tried: a network may well complete TCP connects on any host's behalf.
            method = EchoProbe::availableMethod();
            if (method == EchoProbe::Method::TcpConnect)
                QSKIP("no ICMP socket on this machine");
            address = QHostAddress(QStringLiteral("203.0.113.1"));
        } else if (target == QLatin1String("IPv6")) {
            address = QHostAddress(QStringLiteral("::1"));
            port = 1;
        }
        const Outcome outcome = probe(method, address, port, ShortTimeoutMs);
        QCOMPARE(outcome.unavailable, QString());
        QVERIFY(!outcome.roundTrip.has_value());
    }
};

QTEST_GUILESS_MAIN(tst_EchoProbe)
#include "tst_EchoProbe.moc"
