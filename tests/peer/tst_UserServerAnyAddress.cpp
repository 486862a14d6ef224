// The user server listening on every address answers from the address a client signed on to:
// clients take user lists only from there, so an answer from another local address (the one
// the route would pick) would be ignored and the sign-on would fail.

#include "TestSupport.h"
#include "UserServerProcess.h"
#include "peer/Datagrams.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

using namespace Datagrams;

class tst_UserServerAnyAddress : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase_data() { UserServerProcess::addStoreRows(); }
    void init() { UserServerProcess::fetchStoreRow(); }
    void answersFromTheAddressSignedOnTo();
};

void tst_UserServerAnyAddress::answersFromTheAddressSignedOnTo()
{
    const QHostAddress signedOnTo = testAddress(80);
    QUdpSocket client;
    QVERIFY(client.bind(testAddress(81), 0));

    UserServerProcess server;
    QVERIFY(server.start(QStringLiteral("0.0.0.0"), {QStringLiteral("--client-port"), QString::number(client.localPort())}));
    const quint16 port = server.port();

    QSignalSpy arrived(&client, &QUdpSocket::readyRead);
    client.writeDatagram(encodeLoginRequest({QStringLiteral("ann"), QStringLiteral("pw"), 1, 1, 10000, 1}), signedOnTo, port);
    QVERIFY(arrived.wait(10000));
    const QNetworkDatagram answer = client.receiveDatagram();
    QCOMPARE(QHostAddress(answer.senderAddress().toIPv4Address()), signedOnTo);
    const auto frame = decodeFrame(answer.data());
    QVERIFY(frame && frame->kind == 6);
}

QTEST_GUILESS_MAIN(tst_UserServerAnyAddress)
#include "tst_UserServerAnyAddress.moc"
