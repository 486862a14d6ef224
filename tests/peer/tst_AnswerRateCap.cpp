#include "TestSupport.h"
#include "peer/ClientsReport.h"
#include "peer/Datagrams.h"
#include "peer/RateLimiter.h"

#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

// Addresses of this test: the answering client 127.0.1.40, two askers 127.0.1.41 and .42.
namespace {
const QHostAddress Answerer(QStringLiteral("127.0.1.40"));

QList<QByteArray> answerLines(int count)
{
    QList<QByteArray> lines{QByteArray("Ann\t12345\tbt38w961\t7r2m58x6").leftJustified(30, 'x')};
    for (int i = 0; i < count; ++i)
        lines.append(QByteArray(60, char('a' + i % 26)));
    return lines;
}

// Receives exactly `count` datagrams (and checks they are answer datagrams).
bool receive(QUdpSocket &socket, int count)
{
    for (int i = 0; i < count; ++i) {
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(10000))
            return false;
        const QByteArray data = socket.receiveDatagram().data();
        if (!Datagrams::decodeSearchAnswer(*Datagrams::decodeFrame(data)))
            return false;
    }
    return true;
}
} // namespace

class tst_AnswerRateCap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tokenBucket()
    {
        PerAddressRateLimiter limit(1000, 2000, 2);
        QVERIFY(limit.allow(QStringLiteral("a"), 1500, 0));
        QVERIFY(!limit.allow(QStringLiteral("a"), 600, 0));      // 500 left
        QVERIFY(limit.allow(QStringLiteral("b"), 2000, 0));      // its own burst
        QVERIFY(limit.allow(QStringLiteral("a"), 600, 100));     // +100 after 0.1 s
        QVERIFY(!limit.allow(QStringLiteral("a"), 1, 100));
        QVERIFY(limit.allow(QStringLiteral("a"), 2000, 60000));  // refilled, capped at the burst
        QVERIFY(!limit.allow(QStringLiteral("a"), 1, 60000));
        // Two busy addresses fill the table: a third is refused until one is idle again.
        QVERIFY(limit.allow(QStringLiteral("b"), 1, 60000));
        QVERIFY(!limit.allow(QStringLiteral("c"), 1, 60000));
        QCOMPARE(limit.refused(), 4);
        QVERIFY(limit.allow(QStringLiteral("c"), 1, 200000));
        QCOMPARE(limit.tracked(), 1);
    }

    // A flood from ever new addresses while the table is full of busy ones: each is refused,
    // and the table is walked for idle buckets once a second, not once per datagram.
    void floodOfNewAddressesWalksTheTableOncePerSecond()
    {
        PerAddressRateLimiter limit(1, 10, 100);
        for (int i = 0; i < 100; ++i)
            QVERIFY(limit.allow(QStringLiteral("busy %1").arg(i), 10, 0));
        for (int i = 0; i < 5000; ++i)
            QVERIFY(!limit.allow(QStringLiteral("forged %1").arg(i), 1, i / 10));
        QCOMPARE(limit.refused(), 5000);
        QCOMPARE(limit.tracked(), 100);
        QCOMPARE(limit.sweeps(), 1);
        // Once the busy buckets have refilled, the next walk makes room again.
        QVERIFY(limit.allow(QStringLiteral("newcomer"), 1, 20000));
        QCOMPARE(limit.tracked(), 1);
        QCOMPARE(limit.sweeps(), 2);
    }

    void answersAreCappedPerAsker()
    {
        TestHome home;
        QUdpSocket first, second;
        QVERIFY(first.bind(QHostAddress(QStringLiteral("127.0.1.41")), 0));
        QVERIFY(second.bind(QHostAddress(QStringLiteral("127.0.1.42")), first.localPort()));
        TClientsReport report(Answerer, first.localPort());
        qint64 now = 0;
        report.setClock([&] { return now; });
        report.setAnswerRateLimit(1024, 2048);

        // 60 lines of 60 bytes: eight datagrams of 461 bytes and one of 278. The burst of
        // 2048 bytes lets four through.
        const QList<QByteArray> lines = answerLines(60);
        QCOMPARE(Datagrams::packSearchAnswer(lines).size(), 9);
        report.AnswerClientSearch(first.localAddress(), lines);
        QCOMPARE(report.sentAnswerDatagrams(), 4);
        QCOMPARE(report.droppedAnswerDatagrams(), 5);
        QVERIFY(receive(first, 4));

        // Another asker has its own allowance.
        report.AnswerClientSearch(second.localAddress(), lines);
        QCOMPARE(report.sentAnswerDatagrams(), 8);
        QVERIFY(receive(second, 4));

        // One second later the first asker has 204 + 1024 bytes: two big datagrams and the
        // small last one.
        now = 1000;
        report.AnswerClientSearch(first.localAddress(), lines);
        QCOMPARE(report.sentAnswerDatagrams(), 11);
        QCOMPARE(report.droppedAnswerDatagrams(), 5 + 5 + 6);
        QVERIFY(receive(first, 3));
        QVERIFY(!first.hasPendingDatagrams());
        QVERIFY(home.errorLogLines().isEmpty());
    }

    // An answer that cannot go out is logged; nothing counts as sent.
    void answerFailuresAreLogged_data()
    {
        QTest::addColumn<QString>("bind");
        QTest::addColumn<int>("peerPort");
        QTest::newRow("bind address not on this machine") << "192.0.2.1" << 9;
        QTest::newRow("no port to send to") << Answerer.toString() << 0;
    }
    void answerFailuresAreLogged()
    {
        QFETCH(QString, bind);
        QFETCH(int, peerPort);
        TestHome home;
        TClientsReport report{QHostAddress(bind), quint16(peerPort)};
        report.AnswerClientSearch(QHostAddress(QStringLiteral("127.0.1.41")), answerLines(3));
        QCOMPARE(report.sentAnswerDatagrams(), 0);
        QCOMPARE(home.errorLogLines(), QStringList{QStringLiteral("Error in function:\tUdpSend/AnswerClientSearch")});
    }

    // Many askers together get no more than the total allowance: forged sources by the
    // hundred must not multiply it.
    void answersAreCappedInAll()
    {
        TestHome home;
        QUdpSocket first, second;
        QVERIFY(first.bind(QHostAddress(QStringLiteral("127.0.1.41")), 0));
        QVERIFY(second.bind(QHostAddress(QStringLiteral("127.0.1.42")), first.localPort()));
        TClientsReport report(Answerer, first.localPort());
        qint64 now = 0;
        report.setClock([&] { return now; });
        report.setAnswerRateLimit(1024, 2048);
        report.setTotalAnswerRateLimit(1024, 3000);
        QCOMPARE(report.answerBudget(first.localAddress()), 2048.0);

        const QList<QByteArray> lines = answerLines(60);
        report.AnswerClientSearch(first.localAddress(), lines); // four datagrams of 461 bytes
        QCOMPARE(report.sentAnswerDatagrams(), 4);
        QVERIFY(receive(first, 4));
        // The second asker has its own 2048 bytes, but only 3000 - 1844 are left in all.
        QCOMPARE(report.answerBudget(second.localAddress()), 3000.0 - 4 * 461);
        report.AnswerClientSearch(second.localAddress(), lines);
        QCOMPARE(report.sentAnswerDatagrams(), 6);
        QVERIFY(receive(second, 2));
        QCOMPARE(report.droppedAnswerDatagrams(), 5 + 7);
        QVERIFY(!second.hasPendingDatagrams());
        now = 1000;
        QCOMPARE(report.answerBudget(second.localAddress()), 3000.0 - 6 * 461 + 1024);
    }
};

QTEST_GUILESS_MAIN(tst_AnswerRateCap)
#include "tst_AnswerRateCap.moc"
