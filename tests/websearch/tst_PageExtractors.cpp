/*
 * Feeds hand-written page lines to each engine's extractor and checks the exact, ordered events it
 * hands to a recording sink. These events are links to check with the names the reader builds,
 * further pages to fetch, and the engine's end. The extractors are built from fixed test hosts, so
 * relative further-page links show up resolved against those hosts. A last test feeds thousands of
 * random pages, built from the markers the extractors look for, to all three extractors. Each one
 * must still either end its engine or ask for a further page.
 */
#include "websearch/PageExtractors.h"

#include <QTest>

namespace {

// Records what an extractor hands on, in order.
class RecordingSink : public ExtractionSink
{
public:
    // Each call as one line of text, so a whole run compares as one list.
    QStringList events;
    // Names the test marks as already shown in the result table.
    QStringList captions;
    bool allDone = false;

    void CheckLink(const QString &link, const QString &name) override { events << QStringLiteral("check %1 %2").arg(link, name); }
    void startEngine(int engine, const QString &address) override { events << QStringLiteral("page %1 %2").arg(engine).arg(address); }
    void SearchDone(int engine) override { events << QStringLiteral("done %1").arg(engine); }
    bool SearchAllDone() const override { return allDone; }
    bool hasResultCaption(const QString &name) const override { return captions.contains(name); }
};

// Query prefixes for the three engines in engine order, Mp3Bot first; the hosts are made up.
const EngineHosts Hosts = EngineHosts::fromQueryPrefixes(
    {QStringLiteral("http://bot.test:81/q?w="), QStringLiteral("http://www.af.test/s?q="), QStringLiteral("http://board.test/find?q=")});

// One Mp3Bot result cell: a link and its caption.
QString botEntry(const QString &link, const QString &name)
{
    return QStringLiteral("<td width=10><a href=\"%1\">%2</a></td>").arg(link, name);
}

} // namespace

class tst_PageExtractors : public QObject
{
    Q_OBJECT

private slots:
    void mp3Bot_data()
    {
        QTest::addColumn<QStringList>("page");
        QTest::addColumn<QStringList>("shownCaptions");
        QTest::addColumn<bool>("allDone");
        QTest::addColumn<QStringList>("events");

        const QString next = QStringLiteral("<a href=\"search.asp?since=&searchwords=abba&page=2\"><IMG SRC=\"/mediabot/next.gif\"></a>");
        // Of these entries only two become checks: the relative local.asp link, the one named
        // Skipped, the captions "font size=2" and "&nbsp;", and the caption already shown are all
        // passed over.
        const QString results = botEntry("http://s.test/a/abba-waterloo.mp3", "abba-waterloo.mp3")
            + botEntry("local.asp?id=1", "local") + botEntry("http://s.test/skipped.mp3", "Skipped")
            + botEntry("http://s.test/b/sos.mp3", "SOS&amp;more: live?")
            + botEntry("http://s.test/c/x.mp3", "font size=2") + botEntry("http://s.test/d/y.mp3", "Shown Already")
            + botEntry("http://s.test/e/z.mp3", "&nbsp;");
        // The further page comes first because its line precedes the table, and it is rebuilt on
        // the bot host's cgi path. Names are capitalised, "-" becomes " - ", ".mp3" is dropped,
        // and "SOS&amp;more: live?" loses its entity and punctuation to become "Sosmore Live".
        // With a further page, there is no done event.
        QTest::newRow("results and a further page")
            << QStringList{"<html>", next, "<TR><TD BGCOLOR=#fff>", results} << QStringList{"Shown Already"} << false
            << QStringList{"page 1 http://bot.test:81/cgi-bin/mp3asp/search.asp?since=&searchwords=abba&page=2",
                           "check http://s.test/a/abba-waterloo.mp3 Abba - Waterloo",
                           "check http://s.test/b/sos.mp3 Sosmore Live"};
        QTest::newRow("no records found ends the engine, its further pages still start")
            << QStringList{next, "<TR><TD B", "No records found"} << QStringList{} << false
            << QStringList{"page 1 http://bot.test:81/cgi-bin/mp3asp/search.asp?since=&searchwords=abba&page=2", "done 1"};
        QTest::newRow("results without a further page end the engine")
            << QStringList{"<TR><TD B", botEntry("http://s.test/a.mp3", "a")} << QStringList{} << false
            << QStringList{"check http://s.test/a.mp3 A", "done 1"};
        QTest::newRow("server error") << QStringList{"<TR><TD B", "Server Error 500"} << QStringList{} << false << QStringList{"done 1"};
        QTest::newRow("no result table") << QStringList{"<html>", results} << QStringList{} << false << QStringList{"done 1"};
        QTest::newRow("empty page") << QStringList{} << QStringList{} << false << QStringList{"done 1"};
        // Once the search is over, results are ignored and the engine is not ended again, but the
        // further page still starts.
        QTest::newRow("search already over") << QStringList{next, "<TR><TD B", results} << QStringList{} << true
            << QStringList{"page 1 http://bot.test:81/cgi-bin/mp3asp/search.asp?since=&searchwords=abba&page=2"};
    }
    void mp3Bot()
    {
        QFETCH(QStringList, page);
        RecordingSink sink;
        QFETCH(QStringList, shownCaptions);
        sink.captions = shownCaptions;
        QFETCH(bool, allDone);
        sink.allDone = allDone;
        PageExtractors(Hosts, sink).extract(Mp3Bot, page);
        QTEST(sink.events, "events");
    }

    void audioFind_data()
    {
        QTest::addColumn<QStringList>("page");
        QTest::addColumn<QStringList>("events");
        // AudioFind results begin after the matches header.
        const QString header = QStringLiteral("<B>12 Matches</font>");
        // The Prev link cuts everything before it, the link on the engine's own host is skipped
        // even in other case, underscores become spaces and ".mp3" is kept; the Next link is
        // reported after the checks.
        QTest::newRow("results and a next page")
            << QStringList{"<html>", header + "<a href=http://www.af.test/s?q=abba&p=1>&lt;&lt; Prev</a> "
                           "<a HREF=http://www.af.test/s?q=abba&p=3>Next &gt;&gt;</A> "
                           "<a href=http://s.test/m/ABBA_-_fernando.mp3>ABBA_-_fernando.mp3</a> "
                           "<a href=http://WWW.AF.TEST/help>help</a> "
                           "<a href=http://s.test/n/dq.mp3>dancing_queen</a>", "</html>"}
            << QStringList{"check http://s.test/m/ABBA_-_fernando.mp3 Abba - Fernando.mp3",
                           "check http://s.test/n/dq.mp3 Dancing Queen",
                           "page 2 http://www.af.test/s?q=abba&p=3"};
        // A paging link to another host ends the list, so b is never checked, and with no Next
        // link the engine ends.
        QTest::newRow("last page, paging link ends the list")
            << QStringList{header + "<a href=http://s.test/a.mp3>a</a> <a href=http://x.test/s?p=3>more &gt;&gt;</a> <a href=http://s.test/b.mp3>b</a>"}
            << QStringList{"check http://s.test/a.mp3 A", "done 2"};
        QTest::newRow("previous page link cuts what stands before it")
            << QStringList{header + "<a href=http://s.test/a.mp3>a</a> <a href=http://www.af.test/s?p=1>&lt;&lt; prev</a> <a href=http://s.test/b.mp3>b</a>"}
            << QStringList{"check http://s.test/b.mp3 B", "done 2"};
        // An unclosed link yields nothing, and the engine still ends.
        QTest::newRow("link without end") << QStringList{header + "<a href=http://s.test/a.mp3"} << QStringList{"done 2"};
        QTest::newRow("no matches") << QStringList{"<html>No results</html>"} << QStringList{"done 2"};
    }
    void audioFind()
    {
        QFETCH(QStringList, page);
        RecordingSink sink;
        PageExtractors(Hosts, sink).extract(AudioFind, page);
        QTEST(sink.events, "events");
    }

    void mp3Board_data()
    {
        QTest::addColumn<QStringList>("page");
        QTest::addColumn<QStringList>("events");
        // The table starts at the dark red results cell and ends at </TABLE>; the ftp link is
        // dropped, and the upper-case HTTP link passes unchanged.
        const QStringList table{"<table>", "<tr><td bgcolor=\"#A40000\">Results</td></tr>",
                                "<tr><td><a href=\"http://s.test/x/one_song.mp3\">one_song.mp3</a></td></tr>",
                                "<tr><td><a href=\"ftp://s.test/two.mp3\">two</a></td></tr>",
                                "<tr><td><A HREF=\"HTTP://S.TEST/y/three.mp3\">three-tune</A></td></tr>", "</TABLE>"};
        // The next link "/find?search=abba&start=20" comes back on the board's query prefix as
        // "q=abba&start=20".
        QTest::newRow("results and a next page")
            << table + QStringList{"<p>", "<a href=\"/find?search=abba&start=20\">Next 20</a>"}
            << QStringList{"check http://s.test/x/one_song.mp3 One Song.mp3", "check HTTP://S.TEST/y/three.mp3 Three - Tune",
                           "page 3 http://board.test/find?q=abba&start=20"};
        QTest::newRow("last page") << table << QStringList{"check http://s.test/x/one_song.mp3 One Song.mp3",
                                                           "check HTTP://S.TEST/y/three.mp3 Three - Tune", "done 3"};
        // The colour is matched regardless of case, but the table closes before the link, so
        // nothing is checked.
        QTest::newRow("links after the table are not results")
            << QStringList{"<td bgcolor=\"#a40000\">", "</table>", "<a href=\"http://s.test/z.mp3\">z</a>"} << QStringList{"done 3"};
        QTest::newRow("no result table") << QStringList{"<html>Sorry</html>"} << QStringList{"done 3"};
    }
    void mp3Board()
    {
        QFETCH(QStringList, page);
        RecordingSink sink;
        PageExtractors(Hosts, sink).extract(Mp3Board, page);
        QTEST(sink.events, "events");
    }

    // Arbitrary pages never hang or crash an extractor, and every page ends its engine or
    // asks for a further one.
    void arbitraryPages()
    {
        // Pieces of the markers the extractors key on, many in upper case, so random joins often
        // make partial matches.
        const QStringList pieces{"0><a href=\"", "http://", "HTTP://", ">", "<", "</A>", "\">", "MATCHES</FONT>",
                                 "NEXT &GT;&GT;</A>", "HREF=", "PREV&", "&LT;&LT; PREV", "<TR><TD B", "</TABLE>",
                                 "TD BGCOLOR=\"#A40000", "<A HREF=\"HTTP://", "search=", "Next", "x", " ", "\""};
        quint32 seed = 12345;
        // A linear congruential step from a fixed seed, so every run builds the same 2000 pages;
        // the shift drops the low bits, which repeat quickly.
        const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
        for (int round = 0; round < 2000; ++round) {
            QStringList page;
            // Up to five lines of up to eleven pieces each, so empty pages and empty lines occur
            // too.
            const int lineCount = int(next() % 6);
            for (int l = 0; l < lineCount; ++l) {
                QString line;
                const int count = int(next() % 12);
                for (int p = 0; p < count; ++p)
                    line += pieces.at(int(next() % pieces.size()));
                page << line;
            }
            for (int engine = Mp3Bot; engine <= Mp3Board; ++engine) {
                RecordingSink sink;
                PageExtractors(Hosts, sink).extract(engine, page);
                // An engine counts as handled when any event ends it or asks for its further page;
                // a hang would stall the test rather than fail it.
                const bool ended = std::any_of(sink.events.cbegin(), sink.events.cend(), [&](const QString &e) {
                    return e.startsWith(QStringLiteral("done %1").arg(engine)) || e.startsWith(QStringLiteral("page %1").arg(engine));
                });
                QVERIFY2(ended, qPrintable(page.join(u'\n')));
            }
        }
    }
};

QTEST_GUILESS_MAIN(tst_PageExtractors)
#include "tst_PageExtractors.moc"
