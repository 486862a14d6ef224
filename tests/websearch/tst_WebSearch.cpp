#include "FixtureHttpServer.h"
#include "WebFixtures.h"

#include "core/Crypt.h"
#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "core/ProxySettings.h"
#include "websearch/WebSearch.h"

#include <QSignalSpy>
#include <QTest>

namespace {

QByteArray botEntry(const QString &link, const QString &name)
{
    return QStringLiteral("<td width=10><a href=\"%1\">%2</a></td>").arg(link, name).toLatin1();
}

struct Row
{
    QString name;
    qint64 size;
    int bitRate;
    int frequency;
    QString folder;
    int quality;
    bool operator==(const Row &) const = default;
};

QString describe(const QList<Row> &rows)
{
    QStringList out;
    for (const Row &r : rows)
        out << QStringLiteral("%1|%2|%3|%4|%5|%6").arg(r.name).arg(r.size).arg(r.bitRate).arg(r.frequency).arg(r.folder).arg(r.quality);
    return out.join(u'\n');
}

} // namespace

class tst_WebSearch : public QObject
{
    Q_OBJECT

    TestHome home_;
    QByteArray stereo_;
    QByteArray mono_;
    QByteArray low_;
    QByteArray tiny_;

private slots:
    void initTestCase()
    {
        setErrorLogFile(home_.file(QStringLiteral("ErrorLog.txt")));
        stereo_ = WebFixtures::mp3(home_.path(), 44100, {"-b", "128"}, 3);
        mono_ = WebFixtures::mp3(home_.path(), 44100, {"-b", "128", "-m", "m"}, 3);
        low_ = WebFixtures::mp3(home_.path(), 22050, {"-b", "96"}, 4);
        tiny_ = WebFixtures::mp3(home_.path(), 44100, {"-b", "128"}, 0.3);
        QVERIFY(stereo_.size() > 30000 && mono_.size() > 30000 && low_.size() > 30000);
        QVERIFY(!tiny_.isEmpty() && tiny_.size() < 30000);
    }

    void initPages_data()
    {
        QTest::addColumn<QStringList>("plainLines");
        QTest::addColumn<bool>("loaded");
        const QStringList good{"4", "any", "text", "3", "http://bot.test/q?w=", "http://af.test/s?q=", "http://board.test/f?q=", "x", "y"};
        QTest::newRow("nine lines") << good << true;
        QTest::newRow("ten lines") << good + QStringList{"127.0.0.1:80"} << true;
        QStringList badFirst = good;
        badFirst[0] = "four";
        QTest::newRow("line 0 not a number") << badFirst << false;
        QStringList badFourth = good;
        badFourth[3] = "";
        QTest::newRow("line 3 not a number") << badFourth << false;
        QTest::newRow("too short") << good.mid(0, 5) << false;
    }
    void initPages()
    {
        QFETCH(QStringList, plainLines);
        QFETCH(bool, loaded);
        QByteArray file;
        for (const QString &line : plainLines)
            file += Scramble(line.toUtf8()) + "\r\n";
        const QString path = home_.file(QStringLiteral("Cadenzo.dat"));
        QVERIFY(writeFile(path, file));
        IniSettings settings(home_.file(QStringLiteral("Cadenzo.ini")));
        WebSearch search(settings);
        bool empty = true;
        QCOMPARE(search.InitPages(path, &empty), loaded);
        QVERIFY(!empty);
        if (loaded) {
            QCOMPARE(search.hosts().queryPrefixes, plainLines.mid(4, 3));
            QCOMPARE(search.hosts().mp3BotReferer, QStringLiteral("http://bot.test/cgi-bin/mp3asp/body_main.asp"));
        } else {
            QVERIFY(home_.errorLogLines().contains(QStringLiteral("Error in function:\tInitPages")));
        }
    }

    void initPagesEmptyOrMissing()
    {
        IniSettings settings(home_.file(QStringLiteral("Cadenzo.ini")));
        WebSearch search(settings);
        const QString path = home_.file(QStringLiteral("empty.dat"));
        QVERIFY(writeFile(path, {}));
        bool empty = false;
        QVERIFY(!search.InitPages(path, &empty));
        QVERIFY(empty);
        QVERIFY(search.dataFileEmpty());
        QVERIFY(!search.InitPages(home_.file(QStringLiteral("missing.dat")), &empty));
        QVERIFY(!empty);
    }

    void history_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("after");
        QStringList full;
        for (int i = 0; i < 11; ++i)
            full << QStringLiteral("q%1").arg(i);
        QTest::newRow("empty") << QStringList{} << "abba" << QStringList{"abba"};
        QTest::newRow("new on top") << QStringList{"a", "b"} << "c" << QStringList{"c", "a", "b"};
        QTest::newRow("known in other case") << QStringList{"a", "ABBA", "b"} << "abba" << QStringList{"a", "ABBA", "b"};
        QTest::newRow("full drops the oldest") << full << "new" << QStringList{"new"} + full.mid(0, 10);
        QTest::newRow("ten grow to eleven") << full.mid(0, 10) << "new" << QStringList{"new"} + full.mid(0, 10);
    }
    void history()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, query);
        QTEST(WebSearch::historyWith(before, query), "after");
    }

    void historyStored()
    {
        IniSettings settings(home_.file(QStringLiteral("history.ini")));
        settings.writeInteger(QStringLiteral("Searches"), QStringLiteral("Count"), 2);
        settings.writeString(QStringLiteral("Searches"), QStringLiteral("Search0"), QStringLiteral("one"));
        settings.writeString(QStringLiteral("Searches"), QStringLiteral("Search1"), QStringLiteral("two"));
        WebSearch search(settings);
        search.InitWebSearch();
        QCOMPARE(search.history(), (QStringList{"one", "two"}));
        QVERIFY(!search.SearchButtonClick(QString()));
        QVERIFY(!search.running());
        QVERIFY(search.SearchButtonClick(QStringLiteral("three")));
        search.AbortButtonClick();
        WebSearch again(settings);
        again.InitWebSearch();
        QCOMPARE(again.history(), (QStringList{"three", "one", "two"}));
    }

    void progress_data()
    {
        QTest::addColumn<int>("frame");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<int>("width");
        QTest::newRow("start") << 187 << 0 << 0;
        QTest::newRow("half") << 187 << 90 << 90;
        QTest::newRow("rounded") << 107 << 1 << 1;
        QTest::newRow("full") << 187 << 180 << 180;
        QTest::newRow("stays full") << 187 << 500 << 180;
    }
    void progress()
    {
        QFETCH(int, frame);
        QFETCH(int, ticks);
        QTEST(WebSearch::progressWidth(frame, ticks), "width");
    }

    // One search through the three engines with their further pages finds exactly the valid
    // songs; the bad links give no row, and the search ends when engines and checks are done.
    void searchAllEngines()
    {
        FixtureHttpServer server(WebFixtures::bindAddress());
        QVERIFY(server.listening());
        const QString b = server.base();
        QTcpServer closed;
        QVERIFY(closed.listen(WebFixtures::bindAddress()));
        const QString dead = QStringLiteral("http://%1:%2/dead/x.mp3").arg(closed.serverAddress().toString()).arg(closed.serverPort());
        closed.close();

        server.route("/music/waterloo.mp3", {200, "audio/mpeg", stereo_});
        server.route("/mono/mono.mp3", {200, "audio/mpeg", mono_});
        server.route("/low/low.mp3", {200, "audio/mpeg", low_});
        server.route("/tiny/tiny.mp3", {200, "audio/mpeg", tiny_});
        server.route("/tag/tagged.mp3", {200, "audio/mpeg", WebFixtures::withId3Tag(stereo_, 100000)});
        server.route("/html/page.mp3", {200, "text/html", "<html>" + QByteArray(40000, 'x') + "</html>"});
        server.route("/text/song.mp3", {200, "audio/mpeg", QByteArray(40000, 'a')});
        server.route("/error/song.mp3", {500, "audio/mpeg", stereo_});

        server.page("/bot?q=abba+gold", "<html>\n<a href=\"search.asp?since=&searchwords=abba+gold&p=2\"><IMG SRC=\"/mediabot/n.gif\"></a>\n<TR><TD BGCOLOR=#fff>\n"
                    + botEntry(b + "/music/waterloo.mp3", "abba-waterloo.mp3") + botEntry(b + "/gone/x.mp3", "gone")
                    + botEntry(b + "/html/page.mp3", "page") + botEntry("file:///etc/hosts#http://", "hostile") + "\n");
        server.page("/cgi-bin/mp3asp/search.asp?since=&searchwords=abba+gold&p=2", "<TR><TD B>\nNo records found\n");
        server.page("/af?q=abba+gold", ("<b>3 Matches</font> <a HREF=" + b + "/af?q=abba&p=2>Next &gt;&gt;</A> <a href=" + b
                                        + "/mono/mono.mp3>mono_song</a> <a href=" + b + "/text/song.mp3>text</a>\n").toLatin1());
        server.page("/af?q=abba&p=2", ("<b>3 Matches</font> <a href=" + b + "/low/low.mp3>low_rate</a> <a href=" + b + "/error/song.mp3>error</a>\n").toLatin1());
        server.page("/board?q=abba+gold", ("<table>\n<td bgcolor=\"#A40000\">\n<a href=\"" + b + "/tiny/tiny.mp3\">tiny_song</a>\n<a href=\"" + b
                                           + "/tag/tagged.mp3\">tagged_song</a>\n</table>\n<a href=\"/board?search=abba&s=2\">Next</a>\n").toLatin1());
        server.page("/board?q=abba&s=2", ("<td bgcolor=\"#A40000\">\n<a href=\"" + dead + "\">dead</a>\n</table>\n").toLatin1());

        IniSettings settings(home_.file(QStringLiteral("search.ini")));
        WebSearch search(settings);
        search.setHosts(EngineHosts::fromQueryPrefixes({b + "/bot?q=", b + "/af?q=", b + "/board?q="}));
        QSignalSpy statuses(&search, &WebSearch::statusChanged);
        QVERIFY(search.SearchButtonClick(QStringLiteral(" abba gold ")));
        QVERIFY(search.running());
        QCOMPARE(search.statusTextId(), int(WebSearch::Searching));
        QTRY_VERIFY_WITH_TIMEOUT(!search.running(), 60000);
        QCOMPARE(search.statusTextId(), int(WebSearch::Finished));
        QVERIFY(search.SearchAllDone());

        QList<Row> rows;
        for (const WebSong &song : search.results().songs())
            rows << Row{song.name, song.size, song.bitRate, song.frequency, song.folder, 0};
        for (int i = 0; i < rows.size(); ++i)
            rows[i].quality = search.results().index(i, 0).data(WebResults::QualityRole).toInt();
        std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.name < b.name; });
        const QList<Row> expected{
            {"Abba - Waterloo", stereo_.size(), 128, 44100, "music", 0},
            {"Low Rate", low_.size(), 96, 22050, "low", 2},
            {"Mono Song", mono_.size(), 128, 44100, "mono", 2},
            {"Tagged Song", stereo_.size() + 100010, 128, 44100, "tag", 0},
        };
        QVERIFY2(rows == expected, qPrintable(describe(rows)));
        QCOMPARE(search.foundCount(), 4);
        // The engines are on loopback, so their links to loopback are theirs to name.
        QCOMPARE(search.refusedLinks(), 0);

        const QByteArray botHeaders = server.headersOf("/bot?q=abba+gold");
        QVERIFY2(botHeaders.contains("Referer: " + b.toLatin1() + "/cgi-bin/mp3asp/body_main.asp"), botHeaders.constData());
        QVERIFY2(botHeaders.contains("User-Agent: Mozilla/3.0 (compatible)"), botHeaders.constData());
        QVERIFY(botHeaders.contains("Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*"));
        QVERIFY(!server.headersOf("/af?q=abba+gold").contains("Referer"));
        QVERIFY(server.headersOf("/music/waterloo.mp3").contains("Accept-Encoding: identity"));
        QCOMPARE(search.results().index(0, WebResults::FrequencyColumn).data().toString().size(), 2);
    }

    // An engine that sends its result page without end: the page is read up to the size limit
    // only, the connection is dropped there, and the songs named before the cut are found.
    void endlessPageIsCut()
    {
        FixtureHttpServer server(WebFixtures::bindAddress());
        QVERIFY(server.listening());
        const QString b = server.base();
        server.route("/music/one.mp3", {200, "audio/mpeg", stereo_});
        server.route("/music/two.mp3", {200, "audio/mpeg", mono_});
        FixtureHttpServer::Response endless{200, "text/html",
                                            "<html>\n<TR><TD BGCOLOR=#fff>\n" + botEntry(b + "/music/one.mp3", "first-song.mp3")
                                                + botEntry(b + "/music/two.mp3", "second-song.mp3")};
        endless.endless = 64 * 1024 * 1024;
        endless.filler = QByteArray(64 * 1024, 'x'); // all on the last line, which the reader must scan
        server.route("/bot?q=many", endless);

        IniSettings settings(home_.file(QStringLiteral("endless.ini")));
        settings.writeBool(QStringLiteral("Options"), QStringLiteral("NeedStereo"), false);
        WebSearch search(settings);
        search.setHosts(EngineHosts::fromQueryPrefixes({b + "/bot?q=", b + "/af?q=", b + "/board?q="}));
        QVERIFY(search.SearchButtonClick(QStringLiteral("many")));
        QTRY_VERIFY_WITH_TIMEOUT(!search.running(), 60000);
        QCOMPARE(search.statusTextId(), int(WebSearch::Finished));
        // What the engine got out is the page's limit and the sockets' buffers, never the whole.
        QVERIFY2(server.streamedBytes() < WebSearch::MaxPageBytes + 16 * 1024 * 1024,
                 qPrintable(QString::number(server.streamedBytes())));
        QCOMPARE(search.cutPages(), 1);
        QCOMPARE(search.foundCount(), 2);
    }

    // An engine on a public address names links into the user's own network: loopback, private
    // and IPv6 loopback addresses, and a public link that redirects to a private one. None of
    // them is asked for, each is counted, and the public link is still found; a download of an
    // internal address is refused the same way. The engine is reached through the test's HTTP
    // proxy, which would pass on every request it got.
    void internalLinksRefused()
    {
        FixtureHttpServer proxy(WebFixtures::bindAddress());
        QVERIFY(proxy.listening());
        const QByteArray engine = "http://203.0.113.10";
        const QByteArray ownPort = QByteArray::number(QUrl(proxy.base()).port());
        const QList<QByteArray> internal{"http://127.0.0.1:" + ownPort + "/secret.mp3", "http://10.0.0.7/admin.mp3",
                                         "http://[::1]:" + ownPort + "/six.mp3", "http://192.168.1.1/router.mp3"};
        proxy.route(engine + "/music/public.mp3", {200, "audio/mpeg", stereo_});
        proxy.route(engine + "/moved.mp3", {302, "text/plain", "moved\n", false, "Location: " + internal.at(3) + "\r\n"});
        proxy.page(engine + "/bot?q=inside",
                   "<TR><TD BGCOLOR=#fff>\n" + botEntry(engine + "/music/public.mp3", "public-song.mp3")
                       + botEntry(internal.at(0), "secret-song.mp3") + botEntry(internal.at(1), "admin-song.mp3")
                       + botEntry(internal.at(2), "six-song.mp3") + botEntry(engine + "/moved.mp3", "moved-song.mp3") + "\n");

        IniSettings settings(home_.file(QStringLiteral("inside.ini")));
        ProxySettings viaProxy;
        viaProxy.useProxy = true;
        viaProxy.server = WebFixtures::bindAddress().toString();
        viaProxy.port = ownPort;
        viaProxy.write(settings);
        WebSearch search(settings);
        search.setHosts(EngineHosts::fromQueryPrefixes({engine + "/bot?q=", engine + "/af?q=", engine + "/board?q="}));
        QVERIFY(search.SearchButtonClick(QStringLiteral("inside")));
        QTRY_VERIFY_WITH_TIMEOUT(!search.running(), 60000);
        QVERIFY(proxy.requested(engine + "/bot?q=inside"));
        QCOMPARE(search.foundCount(), 1);
        QCOMPARE(search.results().songs().first().name, QStringLiteral("Public - Song"));
        QVERIFY(proxy.requested(engine + "/moved.mp3"));
        for (const QByteArray &link : internal)
            QVERIFY2(!proxy.requested(link), link.constData());
        QCOMPARE(search.refusedLinks(), 4);
        QVERIFY(home_.errorLogLines().contains(QStringLiteral("Error in function:\tCheckLink/InternalAddress")));

        WebDownload *download = search.downloads().SaveFileAs(home_.file(QStringLiteral("secret.mp3")), QString::fromLatin1(internal.at(0)));
        QVERIFY(download);
        QTRY_VERIFY(download->Finished());
        QCOMPARE(download->state(), WebDownload::State::Failed);
        QVERIFY(!QFile::exists(home_.file(QStringLiteral("secret.mp3"))));
        QVERIFY(!proxy.requested(internal.at(0)));
        QCOMPARE(search.refusedLinks(), 5);
    }

    // Abort ends the search at once; the aborted requests still report and leave it idle.
    void abortEndsAtOnce()
    {
        FixtureHttpServer server(WebFixtures::bindAddress());
        const QString b = server.base();
        for (const char *path : {"/bot?q=x", "/af?q=x", "/board?q=x"})
            server.route(path, {200, "text/html", {}, true});
        IniSettings settings(home_.file(QStringLiteral("abort.ini")));
        WebSearch search(settings);
        search.setHosts(EngineHosts::fromQueryPrefixes({b + "/bot?q=", b + "/af?q=", b + "/board?q="}));
        QVERIFY(search.SearchButtonClick(QStringLiteral("x")));
        QTRY_COMPARE(server.requests().size(), 3);
        QVERIFY(search.running());
        search.AbortButtonClick();
        QVERIFY(!search.running());
        QCOMPARE(search.statusTextId(), int(WebSearch::Aborted));
        QTRY_VERIFY(search.SearchAllDone());
        QCOMPARE(search.statusTextId(), int(WebSearch::Aborted));

        // Enter during a running search aborts it and starts the query again.
        QVERIFY(search.SearchButtonClick(QStringLiteral("x")));
        QTRY_COMPARE(server.requests().size(), 6);
        QVERIFY(search.enterPressed(QStringLiteral("x")));
        QVERIFY(search.running());
        QTRY_COMPARE(server.requests().size(), 9);
        search.AbortButtonClick();
    }

    // Through an HTTP proxy with basic authentication: the right credentials find the song,
    // wrong ones fail the engines and the checks.
    void throughProxy_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("found");
        QTest::newRow("right credentials") << "s3cret" << 1;
        QTest::newRow("wrong credentials") << "wrong" << 0;
    }
    void throughProxy()
    {
        QFETCH(QString, password);
        WebFixtures::TinyProxy proxy(QStringLiteral("cadenzo"), QStringLiteral("s3cret"));
        QVERIFY(proxy.started());
        QTRY_VERIFY(proxy.accepting());
        FixtureHttpServer server(WebFixtures::bindAddress());
        const QString b = server.base();
        server.route("/m/waterloo.mp3", {200, "audio/mpeg", stereo_});
        server.page("/board?q=abba", ("<td bgcolor=\"#A40000\">\n<a href=\"" + b + "/m/waterloo.mp3\">abba-waterloo</a>\n</table>\n").toLatin1());
        server.page("/bot?q=abba", "<TR><TD B\nNo records found\n");
        server.page("/af?q=abba", "<html>\n");
        IniSettings settings(home_.file(QStringLiteral("proxy-%1.ini").arg(password)));
        const QString options = QStringLiteral("Options");
        settings.writeString(options, QStringLiteral("UseProxy"), QStringLiteral("True"));
        settings.writeString(options, QStringLiteral("ProxyServer"), WebFixtures::bindAddress().toString());
        settings.writeString(options, QStringLiteral("ProxyPort"), QString::number(proxy.port()));
        settings.writeString(options, QStringLiteral("ProxyName"), QStringLiteral("cadenzo"));
        settings.writeString(options, QStringLiteral("ProxyPass"), password);
        WebSearch search(settings);
        search.setHosts(EngineHosts::fromQueryPrefixes({b + "/bot?q=", b + "/af?q=", b + "/board?q="}));
        QVERIFY(search.SearchButtonClick(QStringLiteral("abba")));
        QTRY_VERIFY_WITH_TIMEOUT(!search.running(), 60000);
        QTEST(search.foundCount(), "found");
        QCOMPARE(server.requests().isEmpty(), password != QStringLiteral("s3cret"));
    }

    // Pages that name themselves or each other as the next page end their engine.
    void pagingLoopsEnd()
    {
        FixtureHttpServer server(WebFixtures::bindAddress());
        const QString b = server.base();
        const QByteArray loop = "<a href=\"search.asp?since=&searchwords=x\"><IMG SRC=\"/mediabot/n.gif\"></a>\n<TR><TD B>\n<td>\n";
        server.page("/bot?q=x", loop);
        server.page("/cgi-bin/mp3asp/search.asp?since=&searchwords=x", loop);
        server.page("/af?q=x", ("<b>Matches</font> <a HREF=" + b + "/af?q=x>Next &gt;&gt;</A>\n").toLatin1());
        server.page("/board?q=x", "<td bgcolor=\"#A40000\">\n</table>\n<a href=\"/b?search=x\">next</a>\n");
        IniSettings settings(home_.file(QStringLiteral("loop.ini")));
        WebSearch search(settings);
        search.setHosts(EngineHosts::fromQueryPrefixes({b + "/bot?q=", b + "/af?q=", b + "/board?q="}));
        QVERIFY(search.SearchButtonClick(QStringLiteral("x")));
        QTRY_VERIFY_WITH_TIMEOUT(!search.running(), 30000);
        QCOMPARE(search.statusTextId(), int(WebSearch::Finished));
        QCOMPARE(server.requests().size(), 4);
    }

    // An engine that cannot be reached fails at once, and the search ends when the others do.
    void unreachableEngines()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(WebFixtures::bindAddress()));
        const QString b = QStringLiteral("http://%1:%2").arg(closed.serverAddress().toString()).arg(closed.serverPort());
        closed.close();
        FixtureHttpServer server(WebFixtures::bindAddress());
        server.page("/board?q=x", "<html>Sorry</html>\n");
        IniSettings settings(home_.file(QStringLiteral("fail.ini")));
        WebSearch search(settings);
        search.setHosts(EngineHosts::fromQueryPrefixes({b + "/bot?q=", QStringLiteral("not an address"), server.base() + "/board?q="}));
        QVERIFY(search.SearchButtonClick(QStringLiteral("x")));
        QTRY_VERIFY_WITH_TIMEOUT(!search.running(), 30000);
        QCOMPARE(search.statusTextId(), int(WebSearch::Finished));
        QCOMPARE(search.foundCount(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_WebSearch)
#include "tst_WebSearch.moc"
