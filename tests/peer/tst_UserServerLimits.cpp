#include "TestSupport.h"
#include "UserServerProcess.h"
#include "peer/Datagrams.h"

#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

#include <memory>

using namespace Datagrams;

// The real user server on 127.0.1.70, run with room for two users on line and three registered
// nicks; bare peers on 127.0.1.71-74 sign on with hand-made requests.
namespace {
const QHostAddress Server(QStringLiteral("127.0.1.70"));

QStringList nicksOf(const QByteArray &datagram)
{
    const auto frame = decodeFrame(datagram);
    const auto list = frame ? decodeUserList(*frame) : std::nullopt;
    QStringList nicks;
    if (list) {
        for (const UserRecord &record : *list)
            nicks.append(record.nick);
    }
    return nicks;
}
} // namespace

class tst_UserServerLimits : public QObject
{
    Q_OBJECT

    UserServerProcess server_;
    quint16 port_ = 0;
    std::unique_ptr<QUdpSocket> peers_[4];

    QUdpSocket &peer(int i) { return *peers_[i]; }

    void signOn(int i, const QString &nick)
    {
        peer(i).writeDatagram(encodeLoginRequest({nick, QStringLiteral("pw"), 1, 1, 10000, 1}), Server, port_);
    }

    // The next datagram at peer `i`, once it arrives.
    QByteArray next(int i)
    {
        if (!peer(i).hasPendingDatagrams() && !peer(i).waitForReadyRead(10000))
            return {};
        return peer(i).receiveDatagram().data();
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (int i = 0; i < 4; ++i) {
            peers_[i] = std::make_unique<QUdpSocket>();
            QVERIFY(peers_[i]->bind(QHostAddress(QStringLiteral("127.0.1.%1").arg(71 + i)), PeerPort));
        }
        QVERIFY(server_.start(Server.toString(), {QStringLiteral("--max-users"), QStringLiteral("2"),
                                                   QStringLiteral("--max-registered"), QStringLiteral("3")}));
        port_ = server_.port();
    }

    // The server answers requests in the order they come, so once a later answer is in, an
    // earlier request that went unanswered will stay so.
    void floodsOfNewNicksAreBounded()
    {
        signOn(0, QStringLiteral("ann"));
        QCOMPARE(nicksOf(next(0)), QStringList{QStringLiteral("ann")});
        signOn(1, QStringLiteral("bob"));
        QCOMPARE(nicksOf(next(1)), (QStringList{QStringLiteral("ann"), QStringLiteral("bob")}));
        QCOMPARE(nicksOf(next(0)), QStringList{QStringLiteral("bob")}); // the announcement

        // Two users on line: a third nick gets no answer, and nobody hears of it; a user who is
        // on line already may sign on again.
        signOn(2, QStringLiteral("cid"));
        signOn(0, QStringLiteral("ann"));
        QCOMPARE(nicksOf(next(0)), (QStringList{QStringLiteral("ann"), QStringLiteral("bob")}));
        QVERIFY(!peer(2).hasPendingDatagrams());
        QVERIFY(!peer(1).hasPendingDatagrams());

        // bob leaves: cid now signs on and is the third registered nick, which the refused
        // attempt before did not use up.
        peer(1).writeDatagram(encodeLogOffRequest(QStringLiteral("bob")), Server, port_);
        QCOMPARE(decodeUserGone(*decodeFrame(next(0))), QStringList{QStringLiteral("bob")});
        signOn(2, QStringLiteral("cid"));
        QCOMPARE(nicksOf(next(2)), (QStringList{QStringLiteral("ann"), QStringLiteral("cid")}));
        QCOMPARE(nicksOf(next(0)), QStringList{QStringLiteral("cid")});

        // cid leaves; dan would be a fourth registered nick and gets no answer, while bob, who
        // is registered, signs on again.
        peer(2).writeDatagram(encodeLogOffRequest(QStringLiteral("cid")), Server, port_);
        QCOMPARE(decodeUserGone(*decodeFrame(next(0))), QStringList{QStringLiteral("cid")});
        signOn(3, QStringLiteral("dan"));
        signOn(1, QStringLiteral("bob"));
        QCOMPARE(nicksOf(next(1)), (QStringList{QStringLiteral("ann"), QStringLiteral("bob")}));
        QVERIFY(!peer(3).hasPendingDatagrams());
        QCOMPARE(nicksOf(next(0)), QStringList{QStringLiteral("bob")});
        QVERIFY(!peer(0).hasPendingDatagrams());
    }

};

QTEST_GUILESS_MAIN(tst_UserServerLimits)
#include "tst_UserServerLimits.moc"
