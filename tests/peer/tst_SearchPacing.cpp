// The asking side of a peer search: the request's bytes, and the pacing of the requests over
// the users on line (100 at once, then 100 every 10 s), driven pass by pass instead of waiting.

#include "TestSupport.h"

#include "peer/ClientsReport.h"
#include "peer/Datagrams.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

namespace {

QHostAddress testAddress() { return QHostAddress(qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.5.254"))); }

// `count` users at the test's own address, named u0, u1, ... with connection type `type`.
QList<FtpSitePtr> users(int count, int type = 7, const QString &prefix = QStringLiteral("u"))
{
    QList<FtpSitePtr> list;
    for (int i = 0; i < count; ++i)
        list << std::make_shared<TFtpSite>(prefix + QString::number(i), testAddress().toString(), 1, 1, type);
    return list;
}

struct Fixture
{
    Fixture()
    {
        QVERIFY(peer.bind(testAddress(), 0));
        sender = std::make_unique<TClientsReport>(testAddress(), peer.localPort());
        sender->setOwnNick([] { return QStringLiteral("me"); });
        sender->setResultsFull([this] { return full; });
    }
    // Runs one pass as the timer would, returning how many requests it sent.
    int pass()
    {
        const qint64 before = sender->sentRequests();
        sender->sendSearchPass();
        return int(sender->sentRequests() - before);
    }

    QUdpSocket peer; // every user's listener
    std::unique_ptr<TClientsReport> sender;
    bool full = false;
};

} // namespace

class tst_SearchPacing : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void requestBytes_data();
    void requestBytes();
    void hundredAtATimeEveryTenSeconds();
    void ownNickAndSlowUsersAreSkipped_data();
    void ownNickAndSlowUsersAreSkipped();
    void searchEndsWhenResultsAreFull();
    void stopSendsNoMore();
};

void tst_SearchPacing::requestBytes_data()
{
    QTest::addColumn<int>("kHz");
    QTest::addColumn<int>("kbps");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("44100 Hz, 256 kb/s, Love") << 44 << 256 << QByteArray("Love") << QByteArray("\x03\x00\x09\x2c\xff" "Love", 9);
    QTest::newRow("no floors") << 0 << 0 << QByteArray("a") << QByteArray("\x03\x00\x06\x00\x00" "a", 6);
    QTest::newRow("128 kb/s travels as 127") << 22 << 128 << QByteArray() << QByteArray("\x03\x00\x05\x16\x7f", 5);
}

void tst_SearchPacing::requestBytes()
{
    QFETCH(int, kHz);
    QFETCH(int, kbps);
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, bytes);
    Fixture f;
    f.sender->SearchClients(users(1), query, kHz, kbps, 0);
    QCOMPARE(f.pass(), 1);
    QVERIFY(f.peer.hasPendingDatagrams() || f.peer.waitForReadyRead(10000));
    QCOMPARE(f.peer.receiveDatagram().data(), bytes);
}

void tst_SearchPacing::hundredAtATimeEveryTenSeconds()
{
    Fixture f;
    QSignalSpy sent(f.sender.get(), &TClientsReport::requestSent);
    f.sender->SearchClients(users(250), "x", 0, 0, 0);
    QCOMPARE(f.sender->searchTimer().interval(), 1);
    QVERIFY(f.sender->isSearching());
    QCOMPARE(f.pass(), 100);
    QCOMPARE(f.sender->searchTimer().interval(), 10000);
    QVERIFY(f.sender->isSearching());
    QCOMPARE(f.pass(), 100);
    QCOMPARE(f.pass(), 50);
    // Everybody asked once; the timer keeps going until the results are full or Stop.
    QCOMPARE(f.pass(), 0);
    QVERIFY(f.sender->isSearching());
    QCOMPARE(sent.count(), 250);
    // The first pass comes from the timer itself, 1 ms after the start.
    f.sender->SearchClients(users(3), "x", 0, 0, 0);
    QTRY_COMPARE(sent.count(), 253);
}

void tst_SearchPacing::ownNickAndSlowUsersAreSkipped_data()
{
    QTest::addColumn<int>("speedFloor");
    QTest::addColumn<int>("asked");
    // Users of each type 0-9, twice, plus the own entry: 21 in all.
    QTest::newRow("no floor: all but me") << 0 << 20;
    QTest::newRow("DSL and faster") << 7 << 6;
    QTest::newRow("T3 only") << 9 << 2;
    QTest::newRow("14.4k leaves out Don't Know") << 1 << 18;
}

void tst_SearchPacing::ownNickAndSlowUsersAreSkipped()
{
    QFETCH(int, speedFloor);
    QFETCH(int, asked);
    Fixture f;
    QList<FtpSitePtr> list;
    for (int type = 0; type <= 9; ++type)
        list << users(2, type, QStringLiteral("t%1-").arg(type));
    list << std::make_shared<TFtpSite>(QStringLiteral("me"), testAddress().toString(), 1, 1, 9);
    f.sender->SearchClients(list, "x", 0, 0, speedFloor);
    QCOMPARE(f.pass(), asked);
    QCOMPARE(f.sender->pendingCount(), 0);
}

void tst_SearchPacing::searchEndsWhenResultsAreFull()
{
    Fixture f;
    f.sender->SearchClients(users(150), "x", 0, 0, 0);
    QCOMPARE(f.pass(), 100);
    f.full = true;
    QCOMPARE(f.pass(), 0);
    QVERIFY(!f.sender->isSearching());
}

void tst_SearchPacing::stopSendsNoMore()
{
    Fixture f;
    f.sender->SearchClients(users(150), "x", 0, 0, 0);
    QCOMPARE(f.pass(), 100);
    f.sender->stopSearch();
    QVERIFY(!f.sender->isSearching());
    QCOMPARE(f.sender->pendingCount(), 50); // not sent, and dropped at the next search
}

QTEST_GUILESS_MAIN(tst_SearchPacing)
#include "tst_SearchPacing.moc"
