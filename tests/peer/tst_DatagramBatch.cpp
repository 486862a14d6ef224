#include "DatagramBatch.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include <cerrno>

// The user server's batched sending: every datagram arrives whole and in order, across the
// calls a long batch needs, from the chosen source address; one the kernel refuses is reported
// and the rest still go out.
class TestDatagramBatch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void everyDatagramInOrder_data();
    void everyDatagramInOrder();
    void refusedDatagramIsReportedOthersGo();

private:
    QList<QNetworkDatagram> receive(int count);

    QHostAddress own_;
    QUdpSocket receiver_;
    QUdpSocket sender_;
    QList<QPair<quint32, int>> failures_;
};

void TestDatagramBatch::init()
{
    own_ = QHostAddress(qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.5.254")));
    receiver_.close();
    sender_.close();
    failures_.clear();
    QVERIFY(receiver_.bind(own_, 0));
    receiver_.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1 << 20);
    QVERIFY(sender_.bind(QHostAddress::AnyIPv4, 0));
}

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
        DatagramBatch batch([this](quint32 to, int error) { failures_.append({to, error}); });
        batch.setDescriptor(int(sender_.socketDescriptor()));
        for (int i = 0; i < count; ++i) {
            batch.add(own_.toIPv4Address(), receiver_.localPort(), chooseSource ? own_.toIPv4Address() : 0,
                      "datagram " + QByteArray::number(i) + QByteArray(i % 700, 'x'));
        }
        QCOMPARE(batch.queued(), qsizetype(count % DatagramBatch::MaxDatagrams));
        batch.flush();
        QCOMPARE(batch.queued(), 0);
    }
    const QList<QNetworkDatagram> received = receive(count);
    QCOMPARE(received.size(), count);
    for (int i = 0; i < count; ++i) {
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
    QCOMPARE(failures_, (QList<QPair<quint32, int>>{{own_.toIPv4Address(), EMSGSIZE}}));
}

QTEST_GUILESS_MAIN(TestDatagramBatch)
#include "tst_DatagramBatch.moc"
