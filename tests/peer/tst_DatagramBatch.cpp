/*
 * Checks the batched sender by having it send through the raw descriptor of a socket bound to any
 * IPv4 address, to a receiver bound on one test address, and then reading back what arrived. init
 * gives each test function and data row fresh sockets and an empty failure list. Each batch
 * reports refused datagrams to a lambda that appends them to failures_, so a test passes only when
 * nothing was refused or when the refusals are exactly the expected ones. receive() collects
 * arrivals in order, so any loss or reordering shows up as a failed comparison.
 */
#include "DatagramBatch.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include <cerrno>

#include <sys/socket.h>

// The user server's batched sending: every datagram arrives whole and in order, across the
// calls a long batch needs, from the chosen source address; one the kernel refuses is reported
// and the rest still go out. Runs to one address go as segmented messages and arrive as the
// same datagrams; where the kernel refuses segmenting they go one by one.
class TestDatagramBatch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void everyDatagramInOrder_data();
    void everyDatagramInOrder();
    void refusedDatagramIsReportedOthersGo();
    void runArrivesAsItsDatagrams_data();
    void runArrivesAsItsDatagrams();
    void runWhereSegmentingIsRefused();

private:
    QList<QNetworkDatagram> receive(int count);

    QHostAddress own_;
    QUdpSocket receiver_;
    QUdpSocket sender_;
    QList<QPair<quint32, int>> failures_;
};

// QtTest calls this before every test function and every data row, so the sockets are closed
// first; binding an already bound socket would fail.
void TestDatagramBatch::init()
{
    // The receiving address can be set through an environment variable and falls back to a
    // loopback address otherwise.
    own_ = QHostAddress(qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.5.254")));
    receiver_.close();
    sender_.close();
    failures_.clear();
    QVERIFY(receiver_.bind(own_, 0));
    // A 1 MiB receive buffer lets several whole batches wait in the kernel until receive() reads
    // them, instead of being dropped while the test is still sending.
    receiver_.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1 << 20);
    // The sender is not tied to one address, so a batch can name a per-datagram source such as
    // own_, and the receiver sees that source.
    QVERIFY(sender_.bind(QHostAddress::AnyIPv4, 0));
}

// Drains whatever is pending and waits up to 5 s for more until `count` have come; on a timeout it
// returns the shorter list, so the size comparison that follows is what fails.
QList<QNetworkDatagram> TestDatagramBatch::receive(int count)
{
    QList<QNetworkDatagram> received;
    while (received.size() < count) {
        while (receiver_.hasPendingDatagrams())
            received.append(receiver_.receiveDatagram());
        if (received.size() < count && !receiver_.waitForReadyRead(5000))
            break;
    }
    return received;
}

void TestDatagramBatch::everyDatagramInOrder_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("chooseSource");
    QTest::newRow("one") << 1 << false;
    QTest::newRow("a whole batch") << DatagramBatch::MaxDatagrams << false;
    QTest::newRow("several batches and a rest") << 3 * DatagramBatch::MaxDatagrams + 5 << false;
    QTest::newRow("from the chosen address") << 2 * DatagramBatch::MaxDatagrams + 1 << true;
}

void TestDatagramBatch::everyDatagramInOrder()
{
    QFETCH(int, count);
    QFETCH(bool, chooseSource);
    {
        // The batch lives only in this block, so flush must have handed every datagram to the
        // kernel before receiving starts.
        DatagramBatch batch([this](quint32 to, int error) { failures_.append({to, error}); });
        batch.setDescriptor(int(sender_.socketDescriptor()));
        for (int i = 0; i < count; ++i) {
            // A source of 0 names no particular address; only the chooseSource row checks the
            // sender address that arrives.
            batch.add(own_.toIPv4Address(), receiver_.localPort(), chooseSource ? own_.toIPv4Address() : 0,
                      "datagram " + QByteArray::number(i) + QByteArray(i % 700, 'x'));
        }
        // The batch sends on its own each time MaxDatagrams are queued and keeps only the rest;
        // for example, 3 * MaxDatagrams + 5 leaves 5 queued, a whole batch leaves 0, and a single
        // datagram leaves 1.
        QCOMPARE(batch.queued(), qsizetype(count % DatagramBatch::MaxDatagrams));
        batch.flush();
        QCOMPARE(batch.queued(), 0);
    }
    const QList<QNetworkDatagram> received = receive(count);
    QCOMPARE(received.size(), count);
    for (int i = 0; i < count; ++i) {
        // Padding of i % 700 bytes makes lengths and contents differ, so a swapped or cut datagram
        // cannot compare equal.
        QCOMPARE(received[i].data(), "datagram " + QByteArray::number(i) + QByteArray(i % 700, 'x'));
        if (chooseSource)
            QCOMPARE(received[i].senderAddress(), own_);
    }
    QVERIFY(failures_.isEmpty());
}

void TestDatagramBatch::refusedDatagramIsReportedOthersGo()
{
    DatagramBatch batch([this](quint32 to, int error) { failures_.append({to, error}); });
    batch.setDescriptor(int(sender_.socketDescriptor()));
    batch.add(own_.toIPv4Address(), receiver_.localPort(), 0, "first");
    // Larger than any datagram can be.
    batch.add(own_.toIPv4Address(), receiver_.localPort(), 0, QByteArray(70000, 'x'));
    batch.add(own_.toIPv4Address(), receiver_.localPort(), 0, "third");
    batch.flush();
    const QList<QNetworkDatagram> received = receive(2);
    QCOMPARE(received.size(), 2);
    QCOMPARE(received[0].data(), QByteArray("first"));
    QCOMPARE(received[1].data(), QByteArray("third"));
    // A failure carries the destination as a host-order IPv4 number together with the errno value.
    QCOMPARE(failures_, (QList<QPair<quint32, int>>{{own_.toIPv4Address(), EMSGSIZE}}));
}

void TestDatagramBatch::runArrivesAsItsDatagrams_data()
{
    // Sizes of the run's datagrams, and how many messages they take when segmented.
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<int>("messages");
    QTest::newRow("one datagram") << QList<int>{1390} << 1;
    // Equal-sized segments with a shorter last one fit in one segmented message.
    QTest::newRow("a whole list with a short last datagram") << (QList<int>(40, 1390) << 500) << 1;
    QTest::newRow("more than one message holds")
        << QList<int>(2 * (DatagramBatch::MaxSegmentedBytes / 1390) + 3, 1390) << 3;
    // The segment limit splits this run into MaxSegments and 1, which is 2 messages, even though
    // the bytes would fit in one.
    QTest::newRow("more segments than one message may have") << QList<int>(DatagramBatch::MaxSegments + 1, 100) << 2;
    // A shorter segment may only come last, so the split is {1390, 1390, 700} and then {1390,
    // 1390}.
    QTest::newRow("a short datagram in the middle ends a message") << QList<int>{1390, 1390, 700, 1390, 1390} << 2;
    // A segment longer than the ones before it cannot join them, so the split is {700, 700} and
    // then {1390, 1390}.
    QTest::newRow("a longer datagram starts a new message") << QList<int>{700, 700, 1390, 1390} << 2;
}

void TestDatagramBatch::runArrivesAsItsDatagrams()
{
    QFETCH(QList<int>, sizes);
    QFETCH(int, messages);
    QList<QByteArray> run;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        QByteArray datagram = "datagram " + QByteArray::number(i) + ' ';
        // Pads each datagram after its numbered prefix to exactly sizes[i] bytes, so the segment
        // boundaries in the row are the ones that get sent.
        datagram.append(QByteArray(sizes[i] - datagram.size(), char('a' + i % 26)));
        run.append(datagram);
    }
    // The same run is sent once segmented and once datagram by datagram, and the receiver must see
    // identical datagrams both times.
    for (const bool segmenting : {true, false}) {
        DatagramBatch batch([this](quint32 to, int error) { failures_.append({to, error}); });
        batch.setSegmenting(segmenting);
        batch.setDescriptor(int(sender_.socketDescriptor()));
        batch.add(own_.toIPv4Address(), receiver_.localPort(), 0, "before");
        batch.addRun(own_.toIPv4Address(), receiver_.localPort(), own_.toIPv4Address(), run);
        batch.add(own_.toIPv4Address(), receiver_.localPort(), 0, "after");
        if (segmenting)
            QCOMPARE(batch.queued(), qsizetype(messages + 2));
        batch.flush();
        const QList<QNetworkDatagram> received = receive(int(run.size()) + 2);
        QCOMPARE(received.size(), run.size() + 2);
        QCOMPARE(received.first().data(), QByteArray("before"));
        for (qsizetype i = 0; i < run.size(); ++i) {
            QCOMPARE(received[i + 1].data(), run[i]);
            QCOMPARE(received[i + 1].senderAddress(), own_);
        }
        QCOMPARE(received.last().data(), QByteArray("after"));
        QVERIFY(failures_.isEmpty());
        // A kernel that accepts segmenting leaves the setting as it was.
        QCOMPARE(batch.segmenting(), segmenting);
    }
}

void TestDatagramBatch::runWhereSegmentingIsRefused()
{
    // The kernel does not segment for a socket that sends without UDP checksums.
    const int off = 1;
    // SO_NO_CHECK turns off UDP checksums on the sending socket, the condition under which the
    // kernel refuses segmentation.
    QVERIFY(::setsockopt(int(sender_.socketDescriptor()), SOL_SOCKET, SO_NO_CHECK, &off, sizeof off) == 0);
    const QList<QByteArray> run = {QByteArray(1000, 'a'), QByteArray(1000, 'b'), QByteArray(1000, 'c'), "d"};
    DatagramBatch batch([this](quint32 to, int error) { failures_.append({to, error}); });
    batch.setDescriptor(int(sender_.socketDescriptor()));
    batch.addRun(own_.toIPv4Address(), receiver_.localPort(), own_.toIPv4Address(), run);
    batch.flush();
    // After the refusal the batch turns segmenting off for good, yet the first run is still
    // delivered, as the received check below confirms.
    QVERIFY(!batch.segmenting());
    // Later runs go one by one from the start.
    batch.addRun(own_.toIPv4Address(), receiver_.localPort(), 0, run);
    // With segmenting off, each datagram of the run is queued as its own entry.
    QCOMPARE(batch.queued(), run.size());
    batch.flush();
    const QList<QNetworkDatagram> received = receive(int(2 * run.size()));
    QCOMPARE(received.size(), 2 * run.size());
    for (qsizetype i = 0; i < received.size(); ++i)
        QCOMPARE(received[i].data(), run[i % run.size()]);
    // Only the first run asked for own_ as its source; the second passed 0, so only the first
    // arrival's sender is checked.
    QCOMPARE(received.first().senderAddress(), own_);
    QVERIFY(failures_.isEmpty());
}

QTEST_GUILESS_MAIN(TestDatagramBatch)
#include "tst_DatagramBatch.moc"
