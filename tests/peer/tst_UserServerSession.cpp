#include "PeerClient.h"
#include "TestSupport.h"
#include "UserServerProcess.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

using namespace Datagrams;

// The real user server and clients each with its own session, listener and table, as the
// program wires them, on the test's own addresses; another address plays a bare peer.
namespace {
constexpr int TimeoutSeconds = 4;
// The clients keep alive every 250 ms, far more often than the server takes from a program.
const QStringList ServerOptions{QStringLiteral("--timeout"), QString::number(TimeoutSeconds),
                                QStringLiteral("--keepalives-per-minute"), QStringLiteral("6000")};

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class tst_UserServerSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data() { UserServerProcess::addStoreRows(); }
    void init() { UserServerProcess::fetchStoreRow(); }

    void peerNetworkOnLoopback()
    {
        TestHome home;
        UserServerProcess userServer;
        QVERIFY(userServer.start(testAddress(1).toString(), ServerOptions));
        const quint16 port = userServer.port();
        const auto search = [](const QString &nick) {
            return [nick](const QByteArray &query, int, int) {
                QList<QByteArray> lines{nick.toUtf8() + "\t12345\tbt38w961\t7r2m58x6"};
                for (int i = 0; i < 40; ++i) {
                    const QByteArray line = "Music\\" + QByteArray(i % 2 ? "Love" : "Rain") + " song "
                        + QByteArray::number(i) + ".mp3\t3000000\t128\t44100\tStereo";
                    if (line.toLower().contains(query.toLower()))
                        lines.append(line);
                }
                return lines;
            };
        };
        std::vector<std::unique_ptr<Client>> clients;
        const QStringList nicks{QStringLiteral("alice"), QStringLiteral("Bob"), QStringLiteral("cid")};
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<Client>(nicks.at(i), testAddress(i + 2), testAddress(1), port,
                                                       search(nicks.at(i))));
            Client &c = *clients.back();
            QVERIFY(c.listener.Create(c.address, PeerPort));
            QSignalSpy listed(&c.listener, &TUdpListenSocket::userListReceived);
            c.session.Login(c.nick, QStringLiteral("pw") + c.nick, 40 + i, 3, 10000 + i, 6);
            c.session.KeepAlive();
            QVERIFY(listed.wait(10000));
        }

        // Everybody lists everybody, with the address the server saw.
        for (const auto &c : clients)
            QTRY_COMPARE(c->nicks(), sorted(nicks));
        const FtpSitePtr bobSeenByAlice = clients[0]->users.find(QStringLiteral("bob"), OnlineUsers::NickMatch::IgnoreCase);
        QCOMPARE(bobSeenByAlice->Address, testAddress(3).toString());
        QCOMPARE(bobSeenByAlice->FtpPort, QStringLiteral("10001"));
        QCOMPARE(bobSeenByAlice->SharedFiles, 41);
        QCOMPARE(bobSeenByAlice->ConnectionType, 6);

        // cid signs off: the others drop it.
        clients[2]->session.LogOff();
        for (int i = 0; i < 2; ++i)
            QTRY_COMPARE(clients[i]->nicks(), sorted({nicks.at(0), nicks.at(1)}));

        // A bare peer tries alice's nick with a wrong password, then signs on as dan. The server
        // handles requests in order, so the first answer to arrive belongs to dan.
        QUdpSocket peer;
        QVERIFY(peer.bind(testAddress(5), PeerPort));
        const QHostAddress server = testAddress(1);
        peer.writeDatagram(encodeLoginRequest({QStringLiteral("alice"), QStringLiteral("wrong"), 1, 1, 10009, 1}), server, port);
        peer.writeDatagram(encodeLoginRequest({QStringLiteral("dan"), QStringLiteral("pw"), 1, 1, 10009, 1}), server, port);
        QTRY_VERIFY(peer.hasPendingDatagrams());
        const QNetworkDatagram answer = peer.receiveDatagram();
        QCOMPARE(answer.senderAddress(), server);
        const auto list = decodeUserList(*decodeFrame(answer.data()));
        QVERIFY(list);
        QCOMPARE(list->last().nick, QStringLiteral("dan"));
        QCOMPARE(list->size(), 3);
        QTRY_VERIFY(clients[0]->users.find(QStringLiteral("dan"), OnlineUsers::NickMatch::Exact));
        QCOMPARE(clients[0]->users.find(QStringLiteral("alice"), OnlineUsers::NickMatch::Exact)->Address,
                 testAddress(2).toString());

        // A search request to Bob is answered with his matching lines.
        peer.writeDatagram(encodeSearchRequest(0, 0, "LOVE"), clients[1]->address, PeerPort);
        QList<QByteArray> lines;
        while (lines.size() < 20) {
            QTRY_VERIFY(peer.hasPendingDatagrams());
            const QNetworkDatagram datagram = peer.receiveDatagram();
            const auto frame = decodeFrame(datagram.data());
            if (!frame || frame->kind != quint8(Kind::SearchAnswer))
                continue; // the server's news about dan
            QCOMPARE(datagram.senderAddress(), clients[1]->address);
            const auto searchAnswer = decodeSearchAnswer(*frame);
            QCOMPARE(searchAnswer->identity, QByteArray("Bob\t12345\tbt38w961\t7r2m58x6"));
            lines += searchAnswer->lines;
        }
        QCOMPARE(lines, search(QStringLiteral("Bob"))("love", 0, 0).mid(1));

        // dan sends no keep-alives: after the timeout the server says so and the others drop
        // him, while alice and Bob, who keep alive, stay.
        for (int i = 0; i < 2; ++i)
            QTRY_COMPARE_WITH_TIMEOUT(clients[i]->nicks(), sorted({nicks.at(0), nicks.at(1)}),
                                      TimeoutSeconds * 5000);
        QVERIFY(home.errorLogLines().isEmpty());
    }

    // Programs on line never sign on again by themselves: a server restart within the time-out
    // must carry on with them, or a newcomer would see nobody and they would never see it.
    void restartWithinTheTimeOutCarriesOn()
    {
        TestHome home;
        UserServerProcess server;
        const QHostAddress serverAddress = testAddress(10);
        QVERIFY(server.start(serverAddress.toString(), ServerOptions));
        std::vector<std::unique_ptr<Client>> clients;
        const auto signOn = [&](const QString &nick, int host) {
            return signOnClient(clients, nick, testAddress(host), serverAddress, server.port());
        };
        QVERIFY(signOn(QStringLiteral("alice"), 11));
        QVERIFY(signOn(QStringLiteral("bob"), 12));
        // eve signs on by hand and sends no keep-alives.
        QUdpSocket eve;
        QVERIFY(signOnSilently(eve, QStringLiteral("eve"), testAddress(13), serverAddress, server.port()));
        QTRY_COMPARE(clients[0]->nicks(), (QStringList{"alice", "bob", "eve"}));

        QVERIFY(server.restart());
        QVERIFY(signOn(QStringLiteral("cid"), 14));
        QTRY_COMPARE(clients[2]->nicks(), (QStringList{"alice", "bob", "cid", "eve"}));
        QTRY_COMPARE(clients[0]->nicks(), (QStringList{"alice", "bob", "cid", "eve"}));
        // Keep-alives go on counting: eve, silent, times out; alice and bob, who signed on
        // before her, stay.
        for (int i = 0; i < 3; ++i)
            QTRY_COMPARE_WITH_TIMEOUT(clients[i]->nicks(), (QStringList{"alice", "bob", "cid"}), TimeoutSeconds * 5000);
        QVERIFY(home.errorLogLines().isEmpty());
    }

    // A restart keeps everybody's last keep-alive: a user silent for most of a time-out before
    // it goes at its own deadline, long before one who signed on just before the restart, and
    // one who keeps sending stays.
    void restoredUsersKeepTheirLastKeepAlive()
    {
        constexpr int timeoutSeconds = 12;
        constexpr int silentBeforeMs = 9000;
        TestHome home;
        UserServerProcess server;
        const QHostAddress serverAddress = testAddress(20);
        QVERIFY(server.start(serverAddress.toString(), {QStringLiteral("--timeout"), QString::number(timeoutSeconds),
                                                        QStringLiteral("--keepalives-per-minute"), QStringLiteral("6000")}));
        std::vector<std::unique_ptr<Client>> clients;
        QVERIFY(signOnClient(clients, QStringLiteral("alice"), testAddress(21), serverAddress, server.port()));
        Client &alice = *clients.front();
        QUdpSocket eve;
        QUdpSocket zed;
        QVERIFY(signOnSilently(eve, QStringLiteral("eve"), testAddress(22), serverAddress, server.port()));
        QVERIFY(signOnSilently(zed, QStringLiteral("zed"), testAddress(23), serverAddress, server.port()));
        QTRY_COMPARE(alice.nicks(), (QStringList{"alice", "eve", "zed"}));

        // eve's last word lies most of a time-out before the restart, as the store keeps it.
        bool backdated = false;
        QVERIFY(server.restart([&] {
            backdated = server.runSql(QStringLiteral("UPDATE online SET last_seen_ms = last_seen_ms - %1 WHERE key = 'eve';")
                                          .arg(silentBeforeMs));
        }));
        QVERIFY(backdated);

        QTRY_VERIFY_WITH_TIMEOUT(!alice.nicks().contains(QStringLiteral("eve")), timeoutSeconds * 3000);
        // Gone at her own deadline: zed, restored with her, is still on line when she goes.
        QVERIFY(signOnClient(clients, QStringLiteral("pat"), testAddress(24), serverAddress, server.port()));
        QCOMPARE(clients.back()->nicks(), (QStringList{"alice", "pat", "zed"}));
        // zed goes at his; alice, who keeps sending, stays.
        QTRY_COMPARE_WITH_TIMEOUT(alice.nicks(), (QStringList{"alice", "pat"}), timeoutSeconds * 3000);
        QTRY_COMPARE(clients.back()->nicks(), (QStringList{"alice", "pat"}));
        QVERIFY(home.errorLogLines().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_UserServerSession)
#include "tst_UserServerSession.moc"
