/*
 * Tests the engine server that the web search tests run against, from the outside. The extractors
 * read its pages in a fetch loop that follows each further page they ask for. curl checks how it
 * serves songs, ranges and refusals, and how each of its bad links fails. The web search then
 * loads the data file the server writes. initTestCase encodes four songs and one non-song into the
 * folder and starts a single server for every test, with two results per page.
 */
#include "EngineServerProcess.h"
#include "WebFixtures.h"

#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "websearch/PageExtractors.h"
#include "websearch/PageText.h"
#include "websearch/WebSearch.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQueue>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

namespace {

// What the extractors find on the engine server's pages.
class RecordingSink : public ExtractionSink
{
public:
    // Links handed over for checking; their order does not matter, as the test sorts them.
    QStringList links;
    // Further page addresses, taken in turn by the test's fetch loop.
    QQueue<QString> furtherPages;
    // Engines reported as finished.
    QList<int> done;

    void CheckLink(const QString &link, const QString &) override { links << link; }
    void startEngine(int, const QString &address) override { furtherPages.enqueue(address); }
    void SearchDone(int engine) override { done << engine; }
    // Reporting the search as never over keeps the extractors reading every page, and since no
    // caption counts as already shown, no link is skipped as a duplicate.
    bool SearchAllDone() const override { return false; }
    bool hasResultCaption(const QString &) const override { return false; }
};

// What one curl run left behind; status stays 0 when no answer came, as for the dead link.
struct Fetched
{
    int status = 0;
    QByteArray headers;
    QByteArray body;
    int exitCode = -1;
};

// A request by curl; `extra` are curl options.
Fetched curl(const QString &address, const QStringList &extra = {})
{
    // A fresh scratch home for each call keeps one request's header and body files apart from
    // another's.
    TestHome scratch;
    const QString headers = scratch.file(QStringLiteral("headers"));
    const QString body = scratch.file(QStringLiteral("body"));
    QByteArray out;
    Fetched fetched;
    // -D writes the header block to one file and -o writes the body to another, while -w puts only
    // the status code on standard output, which is read back as a number below.
    fetched.exitCode = runProgram(QStringLiteral("curl"), QStringList{QStringLiteral("-s"), QStringLiteral("-D"), headers, QStringLiteral("-o"), body,
                                                                      QStringLiteral("-w"), QStringLiteral("%{http_code}")}
                                                          + extra + QStringList{address},
                                  &out);
    fetched.status = out.toInt();
    QFile h(headers);
    if (h.open(QIODevice::ReadOnly))
        fetched.headers = h.readAll();
    QFile b(body);
    if (b.open(QIODevice::ReadOnly))
        fetched.body = b.readAll();
    return fetched;
}

// The served songs; the first three match "abba", and the first one also backs the too-small bad
// link.
const QStringList SongPaths{"abba-fernando.mp3", "abba/abba-sos.mp3", "abba/abba-waterloo.mp3", "queen-bohemian.mp3"};

} // namespace

class tst_EngineServer : public QObject
{
    Q_OBJECT

    TestHome home_;
    QString songs_;
    EngineServerProcess server_;

    // The bad link of `kind` as the first result page names it.
    QString badLink(const QString &kind)
    {
        // The first Mp3Board page for "abba" names every bad kind, so it is the page searched for
        // links.
        const QByteArray page = curl(EnginePages::mp3BoardPrefix(server_.base()) + QStringLiteral("abba")).body;
        const QByteArray tail = "/bad/" + kind.toLatin1() + '/' + kind.toLatin1() + "-link.mp3";
        // For kind "dead" the tail is "/bad/dead/dead-link.mp3" followed by the closing quote; the
        // link starts just after the quote before it, so it keeps the scheme and host of the whole
        // address.
        const qsizetype end = page.indexOf(tail + '"');
        const qsizetype start = page.lastIndexOf('"', end) + 1;
        // A tail that is not on the page gives an empty string.
        return end < 0 ? QString() : QString::fromLatin1(page.mid(start, end + tail.size() - start));
    }

    // The bytes on disk for a path inside the songs folder, used as the reference for served
    // content; empty when unreadable.
    QByteArray song(const QString &relativePath) const
    {
        QFile file(songs_ + relativePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        setErrorLogFile(home_.file(QStringLiteral("ErrorLog.txt")));
        songs_ = home_.file(QStringLiteral("songs/"));
        for (const QString &path : SongPaths) {
            // The length grows with the path: "abba-fernando.mp3" has 17 characters, so it gets 2
            // + 1.7 = 3.7 seconds.
            const QByteArray bytes = WebFixtures::mp3(home_.path(), 44100, {"-b", "128"}, 2 + path.size() / 10.0);
            QVERIFY(!bytes.isEmpty());
            QVERIFY(writeFile(songs_ + path, bytes));
        }
        // A file in the folder that is not an MP3; it must never be served.
        QVERIFY(writeFile(songs_ + "notes.txt", "not a song"));
        // The data file is written outside the songs folder, so dataFile can load it and the
        // traversal rows of songsServed can aim at it.
        QVERIFY(server_.start(WebFixtures::bindAddress().toString(), songs_,
                              {QStringLiteral("--page-size"), QStringLiteral("2"), QStringLiteral("--write-dat"),
                               home_.file(QStringLiteral("Cadenzo.dat"))}));
    }

    // Each engine's pages, read by that engine's extractor, hand over exactly the matching
    // songs and the bad links, follow the paging and end the engine.
    void pagesThroughExtractors_data()
    {
        QTest::addColumn<int>("engine");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("songs");
        QTest::addColumn<bool>("badLinks");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("firstStatus");
        const QStringList abba{"abba-fernando.mp3", "abba/abba-sos.mp3", "abba/abba-waterloo.mp3"};
        for (const auto &[engine, label] : {std::pair{int(Mp3Bot), "Mp3Bot"}, {int(AudioFind), "AudioFind"}, {int(Mp3Board), "Mp3Board"}}) {
            // Three abba songs at two per page make two pages.
            QTest::addRow("%s, two pages", label) << engine << "abba" << abba << true << 2 << 200;
            // Words match regardless of case and all of them must appear, which leaves one song.
            QTest::addRow("%s, every word", label) << engine << "ABBA waterloo" << QStringList{"abba/abba-waterloo.mp3"} << true << 1 << 200;
            QTest::addRow("%s, nothing found", label) << engine << "nothing here" << QStringList{} << false << 1 << 200;
            // This query makes the first page answer 500, and the extractor must still end the
            // engine.
            QTest::addRow("%s, server error", label) << engine << "server error" << QStringList{} << false << 1 << 500;
        }
    }
    void pagesThroughExtractors()
    {
        QFETCH(int, engine);
        QFETCH(QString, query);
        QFETCH(QStringList, songs);
        QFETCH(bool, badLinks);
        QFETCH(int, pages);
        QFETCH(int, firstStatus);
        RecordingSink sink;
        PageExtractors extractors(EngineHosts::fromQueryPrefixes(server_.queryPrefixes()), sink);
        QNetworkAccessManager network;
        // Engines count from 1 while the prefix list counts from 0. The loop then fetches each
        // page the extractor asks for through startEngine until none is left.
        sink.furtherPages.enqueue(server_.queryPrefixes().at(engine - 1) + FixMultiQuery(query));
        int fetched = 0;
        while (!sink.furtherPages.isEmpty()) {
            // Caps the fetches so that a paging loop fails the test instead of hanging it.
            QVERIFY2(fetched < 10, "the pages never end");
            QNetworkReply *reply = network.get(QNetworkRequest(QUrl(sink.furtherPages.dequeue())));
            QSignalSpy finished(reply, &QNetworkReply::finished);
            QVERIFY(finished.wait(20000));
            // Only the first page's status is compared; later pages exist only on the paging rows.
            if (fetched++ == 0)
                QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), firstStatus);
            QStringList lines;
            // Splits the raw reply into the lines the extractor reads.
            LoadMemoFromMemoryStream(lines, reply->readAll());
            reply->deleteLater();
            extractors.extract(engine, lines);
        }
        QCOMPARE(fetched, pages);
        QCOMPARE(sink.done, QList<int>{engine});
        QStringList expected;
        for (const QString &path : std::as_const(songs))
            expected << server_.songLink(path);
        // Bad links appear only on pages that have results, so only those rows expect all five
        // kinds.
        if (badLinks) {
            for (const char *kind : {"dead", "error-page", "not-mpeg", "too-small", "slow"})
                expected << badLink(QLatin1String(kind));
        }
        // Sorting both sides makes the comparison ignore the order in which the extractor hands
        // links over.
        expected.sort();
        sink.links.sort();
        QCOMPARE(sink.links, expected);
        QVERIFY(home_.errorLogLines().isEmpty());
    }

    // Songs are served whole or in ranges, with their length; nothing outside the folder's
    // MP3 files is served.
    void songsServed_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("length"); // -1: to the end
        QTest::addColumn<bool>("bodySent");
        const QString song = QStringLiteral("abba/abba-sos.mp3");
        QTest::newRow("whole") << song << QStringList{} << 200 << qint64(0) << qint64(-1) << true;
        // -I sends a HEAD request, so no body is expected.
        QTest::newRow("head only") << song << QStringList{"-I"} << 200 << qint64(0) << qint64(-1) << false;
        QTest::newRow("first bytes") << song << QStringList{"-r", "0-9"} << 206 << qint64(0) << qint64(10) << true;
        QTest::newRow("from an offset") << song << QStringList{"-r", "1000-"} << 206 << qint64(1000) << qint64(-1) << true;
        // A suffix range; the from of -100 is counted back from the end of the file below.
        QTest::newRow("the last bytes") << song << QStringList{"-r", "-100"} << 206 << qint64(-100) << qint64(100) << true;
        // The start lies past the song's end, so the server answers 416.
        QTest::newRow("beyond the end") << song << QStringList{"-r", "9000000-"} << 416 << qint64(0) << qint64(0) << false;
        QTest::newRow("not a song") << "notes.txt" << QStringList{} << 404 << qint64(0) << qint64(0) << false;
        // The encoded slash keeps curl from folding the dot-dot segment, and the server must still
        // refuse the data file above the folder.
        QTest::newRow("outside the folder") << "..%2FCadenzo.dat" << QStringList{} << 404 << qint64(0) << qint64(0) << false;
        // --path-as-is sends the dot-dot segment unchanged.
        QTest::newRow("dot dot as is") << "../Cadenzo.dat" << QStringList{"--path-as-is"} << 404 << qint64(0) << qint64(0) << false;
    }
    void songsServed()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, options);
        QFETCH(qint64, from);
        QFETCH(qint64, length);
        QFETCH(bool, bodySent);
        const Fetched fetched = curl(server_.songLink(path), options);
        QCOMPARE(fetched.exitCode, 0);
        QTEST(fetched.status, "status");
        // Error answers carry no song content to compare.
        if (fetched.status >= 400)
            return;
        const QByteArray whole = song(path);
        // For "the last bytes" a 50000-byte file gives mid(49900, 100); a length of -1 takes the
        // rest of the file.
        const QByteArray expected = whole.mid(from < 0 ? whole.size() + from : from, length);
        // The length header must name exactly the size of the expected slice.
        QVERIFY2(fetched.headers.contains("Content-Length: " + QByteArray::number(expected.size()) + "\r\n"), fetched.headers.constData());
        QVERIFY(fetched.headers.contains("Content-Type: audio/mpeg"));
        if (fetched.status == 206)
            QVERIFY(fetched.headers.contains("Content-Range: bytes "));
        // For a HEAD request curl writes the answer's head as its output.
        QCOMPARE(fetched.body, bodySent ? expected : fetched.headers);
    }

    // Each bad link fails a link check its own way.
    void badLinks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("mpegStart");
        QTest::newRow("dead") << "dead" << 0 << QByteArray() << false;
        QTest::newRow("html error page") << "error-page" << 404 << QByteArray("text/html") << false;
        QTest::newRow("not mpeg") << "not-mpeg" << 200 << QByteArray("audio/mpeg") << false;
        QTest::newRow("too small") << "too-small" << 200 << QByteArray("audio/mpeg") << true;
        QTest::newRow("slow") << "slow" << 200 << QByteArray("audio/mpeg") << false;
    }
    void badLinks()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, mpegStart);
        // The slow link's body stays back far longer than curl waits here.
        const QString link = badLink(kind);
        QVERIFY(!link.isEmpty());
        // --max-time 3 cuts the slow link short.
        const Fetched fetched = curl(link, {"--max-time", "3"});
        QTEST(fetched.status, "status");
        if (!contentType.isEmpty())
            QVERIFY2(fetched.headers.contains("Content-Type: " + contentType), fetched.headers.constData());
        // A body that starts with 0xFF and then a byte with its top three bits set counts as an
        // MPEG frame start; of these kinds, only the too-small link has one.
        QCOMPARE(fetched.body.size() > 1 && quint8(fetched.body.at(0)) == 0xFF && (quint8(fetched.body.at(1)) & 0xE0) == 0xE0, mpegStart);
        if (kind == QLatin1String("too-small")) {
            // The too-small link serves the first 20000 bytes of the first song, which is under
            // the 30000-byte size floor.
            QCOMPARE(fetched.body, song(SongPaths.first()).left(20000));
            QVERIFY(fetched.headers.contains("Content-Length: 20000\r\n"));
        }
        if (kind == QLatin1String("slow")) {
            QCOMPARE(fetched.exitCode, 28); // curl's time-out
            QVERIFY(fetched.body.isEmpty());
        }
        if (kind == QLatin1String("dead")) {
            // A server of its own that refuses the connection.
            QCOMPARE(QUrl(link).host(), QUrl(server_.base()).host());
            QVERIFY(QUrl(link).port() != QUrl(server_.base()).port());
            QCOMPARE(fetched.exitCode, 7); // curl: could not connect
        } else {
            // Every other bad link lives on the engine server itself.
            QVERIFY(link.startsWith(server_.base() + u'/'));
        }
    }

    // The data file it writes names its own engines, and the web search loads them.
    void dataFile()
    {
        // A fresh settings file, so the hosts come from nothing but the written data file.
        IniSettings settings(home_.file(QStringLiteral("Cadenzo.ini")));
        WebSearch search(settings);
        QVERIFY(search.InitPages(home_.file(QStringLiteral("Cadenzo.dat"))));
        QCOMPARE(search.hosts().queryPrefixes, server_.queryPrefixes());
        // The Mp3Bot base is the server base with the cgi path appended.
        QCOMPARE(search.hosts().mp3BotBase, server_.base() + QStringLiteral("/cgi-bin/mp3asp/"));
    }
};

QTEST_GUILESS_MAIN(tst_EngineServer)
#include "tst_EngineServer.moc"
