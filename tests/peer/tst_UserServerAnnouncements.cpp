// The real user server gathers new, changed and gone users for a window and announces them in
// as few datagrams as the window needs, while every sign-on is still answered at once with the
// whole list. The server runs with a long window here, so that the steps of one table row land
// in one window; clients are hand-made sockets on the test's own addresses.

#include "BarePeer.h"
#include "TestSupport.h"
#include "UserServerProcess.h"

#include <QTest>

using namespace Datagrams;

namespace {
constexpr int WindowMs = 1500;
const QString Observer = QStringLiteral("obs");

QStringList numbered(const QString &prefix, int count)
{
    QStringList nicks;
    for (int i = 0; i < count; ++i)
        nicks.append(prefix + QString::number(i));
    return nicks;
}

QString listOf(const QStringList &nicks) { return QStringLiteral("6:") + nicks.join(QLatin1Char(' ')); }
QString goneOf(const QStringList &nicks) { return QStringLiteral("1:") + nicks.join(QLatin1Char(' ')); }
} // namespace

class tst_UserServerAnnouncements : public QObject
{
    Q_OBJECT

    std::unique_ptr<UserServerProcess> server_;
    std::unique_ptr<BarePeers> peers_;
    QStringList nicks_; // each nick signs on from a peer of its own

    BarePeer &peerOf(const QString &nick)
    {
        if (!nicks_.contains(nick))
            nicks_.append(nick);
        return peers_->at(10 + int(nicks_.indexOf(nick)));
    }

    // Steps: "+nick" signs on, "-nick" signs off, "=nick:songs" signs on again with a new count.
    void run(const QStringList &steps)
    {
        for (const QString &step : steps) {
            const QString nick = step.mid(1).section(QLatin1Char(':'), 0, 0);
            BarePeer &peer = peerOf(nick);
            if (step.startsWith(QLatin1Char('-')))
                peer.signOff(nick);
            else
                peer.signOn(nick, QStringLiteral("pw"),
                            step.contains(QLatin1Char(':')) ? quint16(step.section(QLatin1Char(':'), 1).toUInt()) : 1);
        }
    }

private Q_SLOTS:
    void initTestCase_data() { UserServerProcess::addStoreRows(); }
    void init()
    {
        UserServerProcess::fetchStoreRow();
        nicks_.clear();
        server_ = std::make_unique<UserServerProcess>();
        QVERIFY(server_->start(testAddress(1).toString(), {QStringLiteral("--announce-ms"), QString::number(WindowMs)}));
        peers_ = std::make_unique<BarePeers>(testAddress(1), server_->port());
    }

    void cleanup()
    {
        peers_.reset();
        server_.reset();
    }

    void windowReachesAnEarlierClient_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("window");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("songsOfLastRecord");

        QStringList ten;
        for (const QString &nick : numbered(QStringLiteral("u"), 10))
            ten.append(QLatin1Char('+') + nick);
        QTest::newRow("ten sign-ons: one datagram, in sign-on order")
            << QStringList() << ten << QStringList{listOf(numbered(QStringLiteral("u"), 10))} << -1;

        QStringList hundred;
        for (const QString &nick : numbered(QStringLiteral("u"), 100))
            hundred.append(QLatin1Char('+') + nick);
        const QStringList hundredNicks = numbered(QStringLiteral("u"), 100);
        // After a window of its own, so that the hundred start a window.
        QTest::newRow("a hundred sign-ons: two datagrams")
            << QStringList{QStringLiteral("w")} << hundred << QStringList{listOf(hundredNicks.mid(0, 73)), listOf(hundredNicks.mid(73))} << -1;

        QTest::newRow("a sign-off and a sign-on")
            << QStringList{QStringLiteral("x")} << QStringList{QStringLiteral("-x"), QStringLiteral("+y")}
            << QStringList{goneOf({QStringLiteral("x")}), listOf({QStringLiteral("y")})} << -1;

        QTest::newRow("a change of the song count")
            << QStringList{QStringLiteral("x"), QStringLiteral("y")} << QStringList{QStringLiteral("=x:7")}
            << QStringList{listOf({QStringLiteral("x")})} << 7;

        QTest::newRow("records in the order of their last change")
            << QStringList{QStringLiteral("x")}
            << QStringList{QStringLiteral("+a"), QStringLiteral("=x:5"), QStringLiteral("+b")}
            << QStringList{listOf({QStringLiteral("a"), QStringLiteral("x"), QStringLiteral("b")})} << 1;

        QTest::newRow("on and off inside the window: only gone")
            << QStringList() << QStringList{QStringLiteral("+a"), QStringLiteral("-a")}
            << QStringList{goneOf({QStringLiteral("a")})} << -1;
    }

    void windowReachesAnEarlierClient()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, window);
        QFETCH(QStringList, expected);
        QFETCH(int, songsOfLastRecord);

        BarePeer &observer = peerOf(Observer);
        QVERIFY(observer.bound());
        observer.signOn(Observer);
        QCOMPARE(observer.next(), listOf({Observer}));
        if (!before.isEmpty()) {
            for (const QString &nick : std::as_const(before))
                run({QLatin1Char('+') + nick});
            QCOMPARE(observer.next(), listOf(before)); // the window they signed on in
        }

        run(window);
        QStringList heard;
        for (qsizetype i = 0; i < expected.size(); ++i)
            heard.append(observer.next(WindowMs * 10));
        QCOMPARE(heard, expected);
        // A window goes out in one step: anything more would be here already.
        QVERIFY(!observer.hasPending());
        if (songsOfLastRecord >= 0) {
            const QString last = expected.last().section(QLatin1Char(' '), -1).section(QLatin1Char(':'), -1);
            peerOf(QStringLiteral("probe")).signOn(QStringLiteral("probe"));
            const QList<UserRecord> list = peerOf(QStringLiteral("probe")).nextList();
            const auto record = std::find_if(list.cbegin(), list.cend(),
                                             [&last](const UserRecord &r) { return r.nick == last; });
            QVERIFY(record != list.cend());
            QCOMPARE(int(record->sharedFiles), songsOfLastRecord);
        }
    }

    // A sign-on inside a window is answered at once with everybody, also those of the window;
    // the window's announcements then bring it only what came after its own list.
    void newcomerDuringAWindow()
    {
        BarePeer &observer = peerOf(Observer);
        observer.signOn(Observer);
        QCOMPARE(observer.next(), listOf({Observer}));
        run({QStringLiteral("+y")});
        QCOMPARE(observer.next(), listOf({QStringLiteral("y")}));
        QCOMPARE(peerOf(QStringLiteral("y")).next(), listOf({Observer, QStringLiteral("y")}));

        // One window: y leaves, x comes, n comes, z comes.
        run({QStringLiteral("-y"), QStringLiteral("+x"), QStringLiteral("+n")});
        QCOMPARE(peerOf(QStringLiteral("x")).next(), listOf({Observer, QStringLiteral("x")}));
        QCOMPARE(peerOf(QStringLiteral("n")).next(), listOf({Observer, QStringLiteral("x"), QStringLiteral("n")}));
        run({QStringLiteral("+z")});
        QCOMPARE(peerOf(QStringLiteral("z")).next(),
                 listOf({Observer, QStringLiteral("x"), QStringLiteral("n"), QStringLiteral("z")}));

        QCOMPARE(observer.next(WindowMs * 10), goneOf({QStringLiteral("y")}));
        QCOMPARE(observer.next(), listOf({QStringLiteral("x"), QStringLiteral("n"), QStringLiteral("z")}));
        // Nobody hears its own record again, nor what its list held already.
        QCOMPARE(peerOf(QStringLiteral("x")).next(), listOf({QStringLiteral("n"), QStringLiteral("z")}));
        QCOMPARE(peerOf(QStringLiteral("n")).next(), listOf({QStringLiteral("z")}));
        QVERIFY(!peerOf(QStringLiteral("z")).hasPending());
        QVERIFY(!peerOf(QStringLiteral("y")).hasPending());
    }
};

QTEST_GUILESS_MAIN(tst_UserServerAnnouncements)
#include "tst_UserServerAnnouncements.moc"
