// User messages: what goes out for a message to a user by nick, and which arriving messages
// open a window, under which nick, and how many.

#include "TestSupport.h"

#include "peer/ClientsReport.h"
#include "peer/Datagrams.h"
#include "peer/OnlineUsers.h"
#include "peer/UserMessages.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

namespace {

// Uses the same variable and default as the other peer tests, so parallel runs use separate
// loopback addresses.
QHostAddress testAddress() { return QHostAddress(qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.5.254"))); }
const QHostAddress Elsewhere(QStringLiteral("127.0.1.77"));

struct Fixture
{
    Fixture()
    {
        // `peer` listens as Ann, and the sender is aimed at its port, so messages to Ann arrive
        // there.
        QVERIFY(peer.bind(testAddress(), 0));
        sender = std::make_unique<TClientsReport>(testAddress(), peer.localPort());
        state.profile = UserProfile{QStringLiteral("me"), QStringLiteral("pw"), 7, QStringLiteral("/music/")};
        // Ann is listed at the test's own address, so datagrams from that address are taken as
        // hers.
        users.upsert({QStringLiteral("Ann"), testAddress().toString(), 1, 1, 7, 12000}, OnlineUsers::NickMatch::Exact);
        messages = std::make_unique<UserMessages>(users, *sender, state);
        // The flood limits read time from nowMs, so only the test moves their clock.
        messages->setClock([this] { return nowMs; });
    }
    QByteArray received()
    {
        // Returns empty data after ten seconds without a datagram.
        if (!peer.hasPendingDatagrams() && !peer.waitForReadyRead(10000))
            return {};
        return peer.receiveDatagram().data();
    }

    QUdpSocket peer; // Ann's listener
    std::unique_ptr<TClientsReport> sender;
    RunState state;
    OnlineUsers users;
    std::unique_ptr<UserMessages> messages;
    qint64 nowMs = 1000;
};

} // namespace

class tst_UserMessages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sendingByNick_data();
    void sendingByNick();
    void tooLongIsRefusedWhole();
    void incomingNamesTheUserOnLine_data();
    void incomingNamesTheUserOnLine();
    void floodOpensFewWindows();
};

void tst_UserMessages::sendingByNick_data()
{
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("completeProfile");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QByteArray>("datagram");
    QTest::newRow("to Ann") << "Ann" << "hi|there\nbye" << true << int(UserMessages::Sent::Yes)
                            << QByteArray("\x05\x00\x12me|hi|there\nbye", 18);
    QTest::newRow("empty text") << "Ann" << "" << true << int(UserMessages::Sent::Yes) << QByteArray("\x05\x00\x06me|", 6);
    // Sending looks up the nick exactly, so "ann" does not find Ann.
    QTest::newRow("other letter case") << "ann" << "hi" << true << int(UserMessages::Sent::UserOffline) << QByteArray();
    QTest::newRow("gone off line") << "Bob" << "hi" << true << int(UserMessages::Sent::UserOffline) << QByteArray();
    QTest::newRow("own profile incomplete") << "Ann" << "hi" << false << int(UserMessages::Sent::ProfileIncomplete)
                                            << QByteArray();
}

void tst_UserMessages::sendingByNick()
{
    QFETCH(QString, nick);
    QFETCH(QString, text);
    QFETCH(bool, completeProfile);
    QFETCH(int, outcome);
    QFETCH(QByteArray, datagram);
    Fixture f;
    if (!completeProfile)
        f.state.profile.sharedFolder.clear();
    QCOMPARE(int(f.messages->SendMessageToOtherUser(nick, text)), outcome);
    if (datagram.isEmpty()) {
        // Waits 200 ms to show that no datagram went out.
        QVERIFY(!f.peer.waitForReadyRead(200) && !f.peer.hasPendingDatagrams());
        return;
    }
    QCOMPARE(f.received(), datagram);
}

void tst_UserMessages::tooLongIsRefusedWhole()
{
    Fixture f;
    // "me|" and 9018 bytes fill a datagram exactly; one byte more does not fit.
    const QString fits(9018, QLatin1Char('x'));
    QVERIFY(f.messages->fits(fits));
    QVERIFY(!f.messages->fits(fits + QLatin1Char('x')));
    QCOMPARE(f.messages->SendMessageToOtherUser(QStringLiteral("Ann"), fits + QLatin1Char('x')), UserMessages::Sent::TooLong);
    QCOMPARE(f.messages->SendMessageToOtherUser(QStringLiteral("Ann"), fits), UserMessages::Sent::Yes);
    QCOMPARE(f.received().size(), 9024);
    QVERIFY(!f.peer.hasPendingDatagrams());
}

void tst_UserMessages::incomingNamesTheUserOnLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QHostAddress>("source");
    QTest::addColumn<QString>("nick"); // empty: no window
    QTest::addColumn<QString>("message");
    QTest::newRow("from Ann") << QByteArray("Ann|hello|again") << testAddress() << "Ann" << "hello|again";
    // The window is named after the table entry for the source address, not the claimed nick, and
    // only the text after the first bar is kept.
    QTest::newRow("claims another nick") << QByteArray("Bob|pay me") << testAddress() << "Ann" << "pay me";
    QTest::newRow("no bar") << QByteArray("just text") << testAddress() << "Ann" << "just text";
    // A source with no entry in the table opens no window and is counted as a refused stranger.
    QTest::newRow("from nobody on line") << QByteArray("Ann|hello") << Elsewhere << "" << "";
}

void tst_UserMessages::incomingNamesTheUserOnLine()
{
    QFETCH(QByteArray, text);
    QFETCH(QHostAddress, source);
    QFETCH(QString, nick);
    QFETCH(QString, message);
    Fixture f;
    QSignalSpy arrived(f.messages.get(), &UserMessages::messageArrived);
    f.messages->takeIncoming(text, source);
    if (nick.isEmpty()) {
        QCOMPARE(arrived.count(), 0);
        QCOMPARE(f.messages->refusedStrangers(), 1);
        return;
    }
    QCOMPARE(arrived.count(), 1);
    QCOMPARE(arrived.first().at(0).toString(), nick);
    QCOMPARE(arrived.first().at(1).toString(), message);
}

void tst_UserMessages::floodOpensFewWindows()
{
    Fixture f;
    f.users.upsert({QStringLiteral("Bob"), Elsewhere.toString(), 1, 1, 7, 12000}, OnlineUsers::NickMatch::Exact);
    QSignalSpy arrived(f.messages.get(), &UserMessages::messageArrived);
    for (int i = 0; i < 10; ++i)
        f.messages->takeIncoming("Ann|spam", testAddress());
    // At most three windows of one sender at once.
    QCOMPARE(arrived.count(), UserMessages::MaxOpenPerSender);
    f.messages->takeIncoming("Bob|hi", Elsewhere);
    f.messages->takeIncoming("Bob|hi", Elsewhere);
    // Five new windows at once in all, then two a second.
    QCOMPARE(arrived.count(), 5);
    f.messages->takeIncoming("Bob|hi", Elsewhere);
    // Bob's third message finds the overall allowance spent.
    QCOMPARE(arrived.count(), 5);
    f.nowMs += 500;
    f.messages->takeIncoming("Bob|hi", Elsewhere);
    // Half a second at two a second makes room for exactly one more.
    QCOMPARE(arrived.count(), 6);
    // A closed window makes room for the sender's next one.
    f.nowMs += 10000;
    f.messages->takeIncoming("Ann|more", testAddress());
    // Time alone does not help Ann, who still has three windows open, so this is the ninth
    // refusal.
    QCOMPARE(arrived.count(), 6);
    f.messages->windowClosed(QStringLiteral("Ann"));
    f.messages->takeIncoming("Ann|more", testAddress());
    QCOMPARE(arrived.count(), 7);
    QCOMPARE(f.messages->refusedFlood(), 9);
}

QTEST_GUILESS_MAIN(tst_UserMessages)
#include "tst_UserMessages.moc"
