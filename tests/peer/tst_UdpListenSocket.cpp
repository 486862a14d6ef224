#include "TestSupport.h"
#include "peer/ClientsReport.h"
#include "peer/Datagrams.h"
#include "peer/OnlineUsers.h"
#include "peer/UdpListenSocket.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

using namespace Datagrams;

// Addresses of this test: the user server 127.0.1.10, a stranger 127.0.1.11, the listener
// 127.0.1.12, an asking peer 127.0.1.13.
namespace {
const QHostAddress Server(QStringLiteral("127.0.1.10"));
const QHostAddress Stranger(QStringLiteral("127.0.1.11"));
const QHostAddress ListenerAddress(QStringLiteral("127.0.1.12"));
const QHostAddress Asker(QStringLiteral("127.0.1.13"));

QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

UserRecord record(const QString &nick, const char *address, int files, int type = 7)
{
    return {nick, *ipv4FromText(QString::fromLatin1(address)), 3, quint16(files), 12000, type};
}
} // namespace

class tst_UdpListenSocket : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        TestHome home;
        TOnlineUsers users;
        TUdpListenSocket listener{users, nullptr, nullptr};
        Fixture() { listener.setUserServerAddress(Server); }
        QStringList nicks() const
        {
            QStringList out;
            for (const FtpSitePtr &site : users.entries())
                out.append(site->Nick);
            return out;
        }
    };

private Q_SLOTS:
    void userListChangesOnlyFromTheUserServer_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::newRow("user list") << encodeUserList({record(QStringLiteral("Eve"), "10.0.0.9", 1)});
        QTest::newRow("user online") << encodeUserOnline({QStringLiteral("Eve"), 1, 1, 10001, 3});
        QTest::newRow("user gone") << encodeUserGone({QStringLiteral("Bob")});
    }
    void userListChangesOnlyFromTheUserServer()
    {
        QFETCH(QByteArray, datagram);
        Fixture f;
        f.users.upsert({QStringLiteral("Bob"), QStringLiteral("127.0.1.20"), 1, 1, 1, 10000},
                       TOnlineUsers::NickMatch::Exact);
        QSignalSpy changed(&f.listener, &TUdpListenSocket::onlineUsersChanged);
        QSignalSpy listed(&f.listener, &TUdpListenSocket::userListReceived);
        f.listener.handleDatagram(datagram, Stranger);
        QCOMPARE(f.nicks(), QStringList{QStringLiteral("Bob")});
        QCOMPARE(f.listener.counters().notFromServer, 1);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(listed.count(), 0);

        // Before the session knows its server, nobody may change the table.
        TOnlineUsers users;
        TUdpListenSocket unbound(users, nullptr, nullptr);
        unbound.handleDatagram(datagram, Server);
        QCOMPARE(users.count(), 0);
    }

    void nickMatching()
    {
        Fixture f;
        f.listener.handleDatagram(encodeUserList({record(QStringLiteral("Bob"), "127.0.1.20", 5),
                                                  record(QStringLiteral("Ann"), "127.0.1.21", 6)}),
                                  Server);
        QCOMPARE(f.nicks(), QStringList({QStringLiteral("Bob"), QStringLiteral("Ann")}));
        const FtpSitePtr bob = f.users.find(QStringLiteral("Bob"), TOnlineUsers::NickMatch::Exact);

        // A user list matches ignoring letter case: "bob" updates Bob.
        f.listener.handleDatagram(encodeUserList({record(QStringLiteral("bob"), "127.0.1.22", 9, 2)}), Server);
        QCOMPARE(f.nicks(), QStringList({QStringLiteral("Bob"), QStringLiteral("Ann")}));
        QCOMPARE(bob->Address, QStringLiteral("127.0.1.22"));
        QCOMPARE(bob->SharedFiles, 9);
        QCOMPARE(bob->ConnectionType, 2);
        QCOMPARE(bob->FtpPort, QStringLiteral("12000"));

        // User gone and user online match exactly: "bob" neither removes nor updates Bob.
        f.listener.handleDatagram(encodeUserGone({QStringLiteral("bob")}), Server);
        QCOMPARE(f.nicks(), QStringList({QStringLiteral("Bob"), QStringLiteral("Ann")}));
        f.listener.handleDatagram(encodeUserOnline({QStringLiteral("ann"), 1, 1, 10001, 3}), Server);
        QCOMPARE(f.nicks(), QStringList({QStringLiteral("Bob"), QStringLiteral("Ann"), QStringLiteral("ann")}));

        f.listener.handleDatagram(encodeUserGone({QStringLiteral("Bob"), QStringLiteral("Nobody")}), Server);
        QCOMPARE(f.nicks(), QStringList({QStringLiteral("Ann"), QStringLiteral("ann")}));
        // The removed record stays valid for whoever still holds it.
        QCOMPARE(bob->Nick, QStringLiteral("Bob"));
    }

    void userOnlineKeepsPingAndLogin()
    {
        Fixture f;
        f.listener.handleDatagram(encodeUserList({record(QStringLiteral("Ann"), "127.0.1.21", 6)}), Server);
        const FtpSitePtr ann = f.users.find(QStringLiteral("Ann"), TOnlineUsers::NickMatch::Exact);
        f.users.setPingMs(QStringLiteral("127.0.1.21"), 42);
        ann->FtpUser = QStringLiteral("bt38w961");
        ann->PingPending = false;
        f.listener.handleDatagram(encodeUserOnline({QStringLiteral("Ann"), 70, 8, 14999, 9}), Server);
        QCOMPARE(f.users.count(), 1);
        QCOMPARE(ann->Address, Server.toString()); // the datagram's source address
        QCOMPARE(ann->SharedFiles, 70);
        QCOMPARE(ann->SharedMb, 8);
        QCOMPARE(ann->FtpPort, QStringLiteral("14999"));
        QCOMPARE(ann->ConnectionType, 9);
        QCOMPARE(ann->PingMs, 42);
        QCOMPARE(ann->PingPending, false);
        QCOMPARE(ann->FtpUser, QStringLiteral("bt38w961"));
    }

    void lengthRules_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::newRow("user online of 19 bytes") << hex("02 0013 416e6e0000000000 000a 0102 2ee0 06 00");
        QTest::newRow("length field 20, 18 bytes") << hex("02 0014 416e6e0000000000 000a 0102 2ee0 06");
        QTest::newRow("user list not a multiple of 19") << hex("06 0004 00");
        QTest::newRow("user gone not a multiple of 8") << hex("01 0004 00");
        QTest::newRow("unknown kind") << hex("09 0003");
        QTest::newRow("search request without floors") << hex("03 0004 00");
    }
    void lengthRules()
    {
        QFETCH(QByteArray, datagram);
        Fixture f;
        QSignalSpy changed(&f.listener, &TUdpListenSocket::onlineUsersChanged);
        f.listener.handleDatagram(datagram, Server);
        QCOMPARE(f.users.count(), 0);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(f.listener.counters().malformed, 1);
        QCOMPARE(f.home.errorLogLines(), QStringList());
    }

    void emptyUserListStopsTheWatchdog()
    {
        Fixture f;
        f.users.upsert({QStringLiteral("Bob"), QStringLiteral("127.0.1.20"), 1, 1, 1, 10000},
                       TOnlineUsers::NickMatch::Exact);
        QSignalSpy changed(&f.listener, &TUdpListenSocket::onlineUsersChanged);
        QSignalSpy listed(&f.listener, &TUdpListenSocket::userListReceived);
        f.listener.handleDatagram(hex("06 0003"), Server);
        QCOMPARE(listed.count(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(f.nicks(), QStringList{QStringLiteral("Bob")});
    }

    void answersAndMessagesGoOnWithTheirSource()
    {
        Fixture f;
        QSignalSpy changed(&f.listener, &TUdpListenSocket::onlineUsersChanged);
        QSignalSpy messages(&f.listener, &TUdpListenSocket::userMessageReceived);
        QSignalSpy answers(&f.listener, &TUdpListenSocket::searchAnswerReceived);
        f.listener.handleDatagram(encodeUserMessage(QStringLiteral("Ann"), QStringLiteral("hi|there")), Stranger);
        f.listener.handleDatagram(packSearchAnswer({"Ann\t1\tu\tp", "a.mp3"}).first(), Stranger);
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.first().at(0).toByteArray(), QByteArray("Ann|hi|there"));
        QCOMPARE(messages.first().at(1).value<QHostAddress>(), Stranger);
        QCOMPARE(answers.count(), 1);
        QCOMPARE(answers.first().at(0).toByteArray(), QByteArray("Ann\t1\tu\tp\ra.mp3\r"));
        QCOMPARE(answers.first().at(1).value<QHostAddress>(), Stranger);
        QCOMPARE(f.listener.counters().malformed, 0);
        QCOMPARE(changed.count(), 0);
    }

    void badConnectionTypeKeepsEarlierRecords()
    {
        Fixture f;
        QSignalSpy changed(&f.listener, &TUdpListenSocket::onlineUsersChanged);
        QByteArray list = encodeUserList({record(QStringLiteral("Ann"), "127.0.1.21", 6),
                                          record(QStringLiteral("Bob"), "127.0.1.22", 6),
                                          record(QStringLiteral("Cid"), "127.0.1.23", 6)});
        list[3 + 19 + 18] = 'x'; // Bob's type is no digit
        f.listener.handleDatagram(list, Server);
        QCOMPARE(f.nicks(), QStringList{QStringLiteral("Ann")});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(f.home.errorLogLines(),
                 QStringList{QStringLiteral("Error in function:\tUdpListen/WSocketError")});
    }

    void searchIsAnsweredOverTheNetwork()
    {
        TestHome home;
        QUdpSocket asker;
        QVERIFY(asker.bind(Asker, 0));
        TOnlineUsers users;
        // The answer goes to the asker's port, so that this test needs no second port 3593.
        TClientsReport answerer(ListenerAddress, asker.localPort());
        QList<std::tuple<QByteArray, int, int>> calls;
        const QByteArray identity = "Ann\t12345\tbt38w961\t7r2m58x6";
        const auto search = [&](const QByteArray &query, int minFrequency, int minBitrate) {
            calls.append({query, minFrequency, minBitrate});
            if (query == "nothing")
                return QList<QByteArray>{identity};
            QList<QByteArray> lines{identity};
            for (int i = 0; i < 20; ++i)
                lines.append("Rock\\Love " + QByteArray::number(i) + ".mp3\t4000000\t128\t44100\tStereo");
            return lines;
        };
        TUdpListenSocket listener(users, search, &answerer);
        QVERIFY(listener.Create(ListenerAddress, PeerPort));
        QVERIFY(listener.isListening());

        // No match: no answer, proven by the answer to the next request coming first.
        asker.writeDatagram(encodeSearchRequest(0, 0, "nothing"), ListenerAddress, PeerPort);
        asker.writeDatagram(encodeSearchRequest(44, 128, QStringLiteral("L\u00f6ve").toUtf8()),
                            ListenerAddress, PeerPort);
        QList<QByteArray> received;
        while (received.size() < 20) {
            QTRY_VERIFY(asker.hasPendingDatagrams());
            const QNetworkDatagram datagram = asker.receiveDatagram();
            QCOMPARE(datagram.senderAddress(), ListenerAddress);
            QVERIFY(datagram.data().size() <= MaxAnswerSize);
            const auto answer = decodeSearchAnswer(*decodeFrame(datagram.data()));
            QVERIFY(answer);
            QCOMPARE(answer->identity, identity);
            received += answer->lines;
        }
        QCOMPARE(received, search("x", 0, 0).mid(1));
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls.at(0), std::make_tuple(QByteArray("nothing"), 0, 0));
        QCOMPARE(calls.at(1), std::make_tuple(QStringLiteral("L\u00f6ve").toUtf8(), 44000, 127));
        QVERIFY(home.errorLogLines().isEmpty());
    }

    void secondListenerOnTheSamePortIsLogged()
    {
        TestHome home;
        TOnlineUsers users;
        TUdpListenSocket first(users, nullptr, nullptr);
        TUdpListenSocket second(users, nullptr, nullptr);
        QVERIFY(first.Create(QHostAddress(QStringLiteral("127.0.1.14")), PeerPort));
        QVERIFY(!second.Create(QHostAddress(QStringLiteral("127.0.1.14")), PeerPort));
        QCOMPARE(home.errorLogLines(), QStringList{QStringLiteral("Error in function:\tUdpListen/Create")});
    }
};

QTEST_GUILESS_MAIN(tst_UdpListenSocket)
#include "tst_UdpListenSocket.moc"
