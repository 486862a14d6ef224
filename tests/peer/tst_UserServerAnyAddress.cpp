// The user server listening on every address answers from the address a client signed on to:
// clients take user lists only from there, so an answer from another local address (the one
// the route would pick) would be ignored and the sign-on would fail.

#include "TestSupport.h"
#include "peer/Datagrams.h"

#include <QNetworkDatagram>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

using namespace Datagrams;

class tst_UserServerAnyAddress : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void answersFromTheAddressSignedOnTo();
};

void tst_UserServerAnyAddress::answersFromTheAddressSignedOnTo()
{
    const QHostAddress signedOnTo(QStringLiteral("127.0.1.80"));
    QUdpSocket client;
    QVERIFY(client.bind(QHostAddress(QStringLiteral("127.0.1.81")), 0));

    QTemporaryDir dir;
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(buildDir() + QStringLiteral("/tools/userserver/cadenzo-userserver"),
                 {QStringLiteral("--bind"), QStringLiteral("0.0.0.0"), QStringLiteral("--port"), QStringLiteral("0"),
                  QStringLiteral("--client-port"), QString::number(client.localPort()), QStringLiteral("--db"),
                  dir.filePath(QStringLiteral("users.db"))});
    QVERIFY2(server.waitForStarted(), qPrintable(server.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine(), 20000);
    const quint16 port = quint16(QString::fromUtf8(server.readLine()).section(QLatin1Char(' '), -1).trimmed().toUInt());
    QVERIFY(port != 0);

    QSignalSpy arrived(&client, &QUdpSocket::readyRead);
    client.writeDatagram(encodeLoginRequest({QStringLiteral("ann"), QStringLiteral("pw"), 1, 1, 10000, 1}), signedOnTo, port);
    QVERIFY(arrived.wait(10000));
    const QNetworkDatagram answer = client.receiveDatagram();
    QCOMPARE(QHostAddress(answer.senderAddress().toIPv4Address()), signedOnTo);
    const auto frame = decodeFrame(answer.data());
    QVERIFY(frame && frame->kind == 6);

    server.terminate();
    QVERIFY(server.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(tst_UserServerAnyAddress)
#include "tst_UserServerAnyAddress.moc"
