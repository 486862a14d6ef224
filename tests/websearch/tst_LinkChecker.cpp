/*
 * Tests the link checker against small local HTTP fixtures: which links become songs, how many
 * checks run at once, time-outs and aborts, and its quality classes and frequency text.
 * initTestCase makes one short real MP3, and each test pads it or tags it so that a case differs
 * only in what it measures. check() drives a fresh checker per call and gathers the names of the
 * songs it finds. Each test uses its own settings file, so options written by one test do not
 * reach another.
 */
#include "FixtureHttpServer.h"
#include "WebFixtures.h"

#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "websearch/LinkChecker.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

class tst_LinkChecker : public QObject
{
    Q_OBJECT

    TestHome home_;
    // Half a second of tone, kept under 29000 bytes so that padding it up to the size floor always
    // adds at least a thousand bytes.
    QByteArray song_;

    // Checks every link and returns the names of the songs found.
    QStringList check(const QList<QPair<QString, QString>> &links, IniSettings &settings, int *mostRunning = nullptr)
    {
        QNetworkAccessManager network;
        LinkChecker checker(network, settings);
        QSignalSpy done(&checker, &LinkChecker::allDone);
        QStringList found;
        connect(&checker, &LinkChecker::songFound, this, [&found](const WebSong &song) { found << song.name; });
        for (const auto &[link, name] : links)
            checker.CheckLink(link, name);
        // Read right after queuing, before the event loop has run, so it shows how many checks
        // started at once.
        if (mostRunning)
            *mostRunning = checker.runningCount();
        // Only waits while checks remain, since the spy's wait listens for a new allDone. QVERIFY
        // returns from its enclosing function, which cannot be done bare in this method that
        // returns a list, hence the lambda.
        if (!checker.idle())
            [&] { QVERIFY(done.wait(60000)); }();
        return found;
    }

private slots:
    void initTestCase()
    {
        setErrorLogFile(home_.file(QStringLiteral("ErrorLog.txt")));
        song_ = WebFixtures::mp3(home_.path(), 44100, {"-b", "128"}, 0.5);
        QVERIFY(!song_.isEmpty() && song_.size() < 29000);
    }

    // Meeting the defaults of 44.1 kHz stereo at 128 kbps gives class 0, an unknown bit rate or
    // frequency gives 1, and falling short on any of them gives 2.
    void quality_data()
    {
        QTest::addColumn<int>("bitRate");
        QTest::addColumn<int>("frequency");
        QTest::addColumn<bool>("stereo");
        QTest::addColumn<int>("quality");
        QTest::newRow("meets the defaults") << 128 << 44100 << true << 0;
        QTest::newRow("22 kHz") << 128 << 22050 << true << 2;
        QTest::newRow("mono") << 128 << 44100 << false << 2;
        QTest::newRow("no bit rate") << 0 << 44100 << true << 1;
        QTest::newRow("no frequency") << 128 << 0 << true << 1;
        QTest::newRow("low bit rate") << 112 << 48000 << true << 2;
    }
    void quality()
    {
        QFETCH(int, bitRate);
        QFETCH(int, frequency);
        QFETCH(bool, stereo);
        WebSong song;
        song.bitRate = bitRate;
        song.frequency = frequency;
        song.stereo = stereo;
        QTEST(QualityMinimums().classOf(song), "quality");
    }

    void frequencyShown_data()
    {
        QTest::addColumn<int>("hz");
        QTest::addColumn<QString>("text");
        QTest::newRow("44100") << 44100 << "44";
        QTest::newRow("22050") << 22050 << "22";
        // Kilohertz are rounded half to even: 22.5 goes down to 22 and 23.5 up to 24.
        QTest::newRow("half down to even") << 22500 << "22";
        QTest::newRow("half up to even") << 23500 << "24";
        QTest::newRow("none") << 0 << "N/A";
    }
    void frequencyShown()
    {
        QFETCH(int, hz);
        QTEST(frequencyText(hz), "text");
    }

    // The announced size must exceed MinSizeToAdd thousand bytes.
    void sizeFloor()
    {
        FixtureHttpServer server(WebFixtures::bindAddress());
        // The song is padded with zeros to exactly 30000 and 30001 bytes; only the larger passes,
        // so a size equal to the floor is refused.
        server.route("/30000.mp3", {200, "audio/mpeg", song_ + QByteArray(30000 - song_.size(), '\0')});
        server.route("/30001.mp3", {200, "audio/mpeg", song_ + QByteArray(30001 - song_.size(), '\0')});
        IniSettings settings(home_.file(QStringLiteral("floor.ini")));
        const QString b = server.base();
        QCOMPARE(check({{b + "/30000.mp3", "a"}, {b + "/30001.mp3", "b"}}, settings), QStringList{"b"});
    }

    // A header behind a long ID3v2 tag is read on up to the bound, not beyond.
    void taggedSongs()
    {
        FixtureHttpServer server(WebFixtures::bindAddress());
        // Tags of 204800 and 307200 bytes put the first frame at those offsets; the header search
        // stops somewhere between them.
        server.route("/near.mp3", {200, "audio/mpeg", WebFixtures::withId3Tag(song_, 200 * 1024)});
        server.route("/far.mp3", {200, "audio/mpeg", WebFixtures::withId3Tag(song_, 300 * 1024)});
        IniSettings settings(home_.file(QStringLiteral("tag.ini")));
        const QString b = server.base();
        QCOMPARE(check({{b + "/near.mp3", "near"}, {b + "/far.mp3", "far"}}, settings), QStringList{"near"});
    }

    // Many links: at most 32 checks run at once, every one ends, each valid link gives a song.
    void manyLinks()
    {
        FixtureHttpServer server(WebFixtures::bindAddress());
        // Each body is over 40000 bytes, above the size floor, so all 100 HTTP links must yield
        // songs.
        const QByteArray big = song_ + QByteArray(40000, '\0');
        QList<QPair<QString, QString>> links;
        for (int i = 0; i < 100; ++i) {
            const QByteArray path = "/s" + QByteArray::number(i) + ".mp3";
            server.route(path, {200, "audio/mpeg", big});
            links.append({server.base() + QString::fromLatin1(path), QStringLiteral("n%1").arg(i)});
        }
        // Neither non-HTTP link yields a song or reaches the fixture server, which must log
        // exactly the 100 HTTP requests.
        links.append({QStringLiteral("file:///etc/passwd"), QStringLiteral("local")});
        links.append({QStringLiteral("ftp://x/y.mp3"), QStringLiteral("ftp")});
        IniSettings settings(home_.file(QStringLiteral("many.ini")));
        int mostRunning = 0;
        QCOMPARE(check(links, settings, &mostRunning).size(), 100);
        // With 102 links queued at once, the running count sits at the cap.
        QCOMPARE(mostRunning, LinkChecker::MaxRunning);
        QCOMPARE(server.requests().size(), 100);
    }

    // A server that never answers ends its check at the time-out.
    void timeOut()
    {
        FixtureHttpServer server(WebFixtures::bindAddress());
        server.route("/slow.mp3", {200, "audio/mpeg", {}, true});
        IniSettings settings(home_.file(QStringLiteral("slow.ini")));
        // A time-out of 300 ms makes the never-answered check give up quickly and yield no song.
        settings.writeInteger(QStringLiteral("Options"), QStringLiteral("CheckLinkTimeOut"), 300);
        QVERIFY(check({{server.base() + "/slow.mp3", "slow"}}, settings).isEmpty());
    }

    void abortAll()
    {
        FixtureHttpServer server(WebFixtures::bindAddress());
        server.route("/slow.mp3", {200, "audio/mpeg", {}, true});
        IniSettings settings(home_.file(QStringLiteral("abort.ini")));
        QNetworkAccessManager network;
        LinkChecker checker(network, settings);
        QSignalSpy done(&checker, &LinkChecker::allDone);
        // Forty checks exceed the 32 that may run, so some are still queued when abortAll is
        // called.
        for (int i = 0; i < 40; ++i)
            checker.CheckLink(server.base() + "/slow.mp3", QStringLiteral("slow"));
        checker.abortAll();
        // abortAll emits allDone once, right away, without the event loop running.
        QCOMPARE(done.size(), 1);
        QVERIFY(checker.idle());
    }
};

QTEST_GUILESS_MAIN(tst_LinkChecker)
#include "tst_LinkChecker.moc"
