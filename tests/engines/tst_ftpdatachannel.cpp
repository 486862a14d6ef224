// The data channel on a real loopback connection: a source read to its end is "sent", one whose
// read fails half way is a source error, so the session never reports a cut-off file as whole.

#include "engines/ftp/FtpDataChannel.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {
// A device that gives `good` bytes and then fails, as a file on a failing disk does.
class FailingDevice : public QIODevice
{
public:
    // The device opens itself read-only, so reads go straight to readData without any further
    // setup.
    explicit FailingDevice(qint64 good) : good_(good) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    // atEnd never reports true, so a reader learns how the data ends only from what read returns.
    bool atEnd() const override { return false; }

protected:
    // Hands out 'x' bytes until good_ have been given, spread over as many calls as needed. Every
    // call after that returns -1 with the error string set.
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (given_ >= good_) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        const qint64 n = std::min(maxSize, good_ - given_);
        std::fill(data, data + n, 'x');
        given_ += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 good_;
    qint64 given_ = 0;
};
} // namespace

// Makes the enum usable as a test data column and as a QVariant that can be read back from the
// spy.
Q_DECLARE_METATYPE(FtpDataChannel::Outcome)

class TestFtpDataChannel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sourceReadToItsEnd_data();
    void sourceReadToItsEnd();
};

void TestFtpDataChannel::sourceReadToItsEnd_data()
{
    QTest::addColumn<bool>("failing");
    QTest::addColumn<FtpDataChannel::Outcome>("outcome");
    QTest::addColumn<QString>("error");
    QTest::newRow("whole file") << false << FtpDataChannel::Outcome::Sent << QString();
    QTest::newRow("read fails half way") << true << FtpDataChannel::Outcome::SourceError
                                         << QStringLiteral("Input/output error");
}

void TestFtpDataChannel::sourceReadToItsEnd()
{
    QFETCH(bool, failing);
    QFETCH(FtpDataChannel::Outcome, outcome);
    QFETCH(QString, error);
    qRegisterMetaType<FtpDataChannel::Outcome>();

    FtpDataChannel channel;
    QString listenError;
    const QHostAddress local(QHostAddress::LocalHost);
    // A returned port of 0 means the listen failed, and listenError then says why.
    const quint16 port = channel.listenPassive(local, local, PortRange{}, 30000, &listenError);
    QVERIFY2(port != 0, qPrintable(listenError));
    QTcpSocket client;
    client.connectToHost(local, port);
    QVERIFY(client.waitForConnected(5000));

    // Three full chunks plus 17 bytes, so the last chunk is a short one. The failing device gives
    // all of these bytes too, but then reports an error instead of an end, so only the way the
    // read ends separates the two rows.
    const qint64 size = 3 * FtpDataChannel::ChunkSize + 17;
    std::unique_ptr<QIODevice> source;
    if (failing) {
        source = std::make_unique<FailingDevice>(size);
    } else {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(QByteArray(size, 'x'));
        buffer->open(QIODevice::ReadOnly);
        source = std::move(buffer);
    }
    // The spy is attached before send, so an early emission cannot be missed.
    QSignalSpy finished(&channel, &FtpDataChannel::finished);
    QByteArray received;
    connect(&client, &QTcpSocket::readyRead, &client, [&] { received += client.readAll(); });
    channel.send(std::move(source));
    // wait can return false when the signal arrived before waiting began, hence the extra check on
    // the spy's count.
    QVERIFY(finished.wait(10000) || finished.size() == 1);
    QCOMPARE(finished.at(0).at(0).value<FtpDataChannel::Outcome>(), outcome);
    QCOMPARE(channel.sourceError(), error);
    QVERIFY(!channel.isBusy());
    if (!failing) {
        // The first check waits until the client has everything or has been closed. The second
        // then requires that all size bytes really arrived.
        QTRY_VERIFY(client.state() == QAbstractSocket::UnconnectedState || received.size() == size);
        QTRY_COMPARE(received.size(), size);
    }
}

QTEST_GUILESS_MAIN(TestFtpDataChannel)
#include "tst_ftpdatachannel.moc"
