// The data connection of our FTP client goes to the host of the control connection, whatever
// address the server's PASV reply names: a server (or anything in between) that names a third
// host must not turn a download into a connection to that host.

#include "ScriptedFtpServer.h"
#include "TestSupport.h"
#include "UserServerProcess.h"

#include "engines/ftp/FtpClient.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {
QHostAddress controlAddress()
{
    return QHostAddress(qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.0.1")));
}

QByteArray patternBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + i / 509) & 0xff);
    return bytes;
}
} // namespace

class TestFtpPassiveAddress : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void dataConnectionGoesToTheControlHost();
};

void TestFtpPassiveAddress::dataConnectionGoesToTheControlHost()
{
    ScriptedFtpServer server;
    server.payload = patternBytes(300000);
    // Another loopback address of this test's own, where a listener on the data port notes
    // whoever connects.
    server.passiveAddress = testAddress(5);
    QVERIFY(server.passiveAddress != controlAddress());
    QVERIFY(server.start(controlAddress()));
    QTcpServer named;
    QVERIFY2(named.listen(server.passiveAddress, server.dataPort()), qPrintable(named.errorString()));
    int contacted = 0;
    connect(&named, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = named.nextPendingConnection()) {
            ++contacted;
            socket->abort();
        }
    });

    FtpClient client;
    client.setHost(controlAddress().toString());
    client.setPort(server.port());
    client.setLocalAddress(controlAddress());
    client.setUserName(QStringLiteral("bt38w961"));
    client.setPassword(QStringLiteral("7r2m58x6"));
    client.setRemoteFile(QStringLiteral("x.mp3"));
    QSignalSpy done(&client, &FtpClient::requestDone);
    QBuffer target;
    QVERIFY(target.open(QIODevice::WriteOnly));
    QVERIFY(client.receive(&target));
    QTRY_VERIFY_WITH_TIMEOUT(done.size() == 1 || contacted > 0, 60000);

    QCOMPARE(contacted, 0);
    QCOMPARE(done.first().first().value<FtpClient::Failure>(), FtpClient::Failure::None);
    QVERIFY(target.data() == server.payload);
    QVERIFY(server.commands.contains("PASV"));
}

QTEST_GUILESS_MAIN(TestFtpPassiveAddress)
#include "tst_FtpPassiveAddress.moc"
