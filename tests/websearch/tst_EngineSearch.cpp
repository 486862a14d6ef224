/*
 * Runs one whole web search for "abba" against the engine server, over real encoded songs, and
 * compares the result table with an expected list row by row. Each song is written into a scratch
 * folder, and its expected rows are built at the same time: one row under the Mp3Bot name form and
 * two under the file-name form of the other engines. The server pages two results at a time, so
 * every engine must follow its further pages. Links under the server's bad paths must never reach
 * the results, and the error log must stay empty.
 */
#include "EngineServerProcess.h"
#include "WebFixtures.h"

#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "websearch/WebSearch.h"

#include <QTest>

namespace {

// One result row, reduced to the fields that are compared; the defaulted == compares each field in
// turn.
struct Row
{
    QString name;
    qint64 size;
    int bitRate;
    int frequency;
    QString folder;
    int quality;
    bool operator==(const Row &) const = default;
    // Orders rows by their joined text only so that the found list and the expected list sort the
    // same way before comparing; the order itself means nothing.
    bool operator<(const Row &other) const { return describe() < other.describe(); }
    QString describe() const
    {
        return QStringLiteral("%1|%2|%3|%4|%5|%6").arg(name).arg(size).arg(bitRate).arg(frequency).arg(folder).arg(quality);
    }
};

// Lists rows one per line for the failure message.
QString describe(const QList<Row> &rows)
{
    QStringList out;
    for (const Row &r : rows)
        out << r.describe();
    return out.join(u'\n');
}

} // namespace

// A whole web search through the three engines of the real engine server, with their further
// pages and their bad links.
class tst_EngineSearch : public QObject
{
    Q_OBJECT

    TestHome home_;

private slots:
    // Points the error log into the test home so the last step of the test can check that it
    // stayed empty.
    void initTestCase() { setErrorLogFile(home_.file(QStringLiteral("ErrorLog.txt"))); }

    void findsExactlyTheValidSongs()
    {
        struct Song
        {
            QString path;
            int rate;
            QStringList lame;
            int tagBytes;
            QString mp3BotName; // the name as each engine's reader makes it
            QString otherName;
            QString folder;
            // Expected quality class: 0 for stereo at 44.1 or 48 kHz and 128 kbps or more, 2 for
            // mono, 22050 Hz or 96 kbps, as in the link checker's quality table.
            int quality;
        };
        const QList<Song> songs{
            {"abba/abba-waterloo.mp3", 44100, {"-b", "128"}, 0, "Abba - Waterloo", "Abba - Waterloo.mp3", "abba", 0},
            {"abba/abba-sos_mono.mp3", 44100, {"-b", "128", "-m", "m"}, 0, "Abba - Sos Mono", "Abba - Sos Mono.mp3", "abba", 2},
            {"live/abba-fernando_live.mp3", 22050, {"-b", "96"}, 0, "Abba - Fernando Live", "Abba - Fernando Live.mp3", "live", 2},
            {"ABBA-TAGGED.mp3", 44100, {"-b", "160"}, 100000, "Abba - Tagged", "Abba - Tagged.mp3", "songs", 0},
            {"abba/abba-chiquitita.mp3", 48000, {"-b", "192"}, 0, "Abba - Chiquitita", "Abba - Chiquitita.mp3", "abba", 0},
        };
        const QString folder = home_.file(QStringLiteral("songs/"));
        QList<Row> expected;
        for (const Song &song : songs) {
            // Three seconds of tone, which must come to more than 30000 bytes so that it passes
            // the size floor the link checker applies.
            QByteArray bytes = WebFixtures::mp3(home_.path(), song.rate, song.lame, 3);
            QVERIFY(bytes.size() > 30000);
            // The tagged song gets 100000 bytes of padding ahead of its first frame, and its
            // expected size counts the tag.
            if (song.tagBytes > 0)
                bytes = WebFixtures::withId3Tag(bytes, song.tagBytes);
            QVERIFY(writeFile(folder + song.path, bytes));
            // Reads the bit rate from the second lame option, so every entry must list "-b" and
            // its value first.
            const int kbps = song.lame.at(1).toInt();
            expected << Row{song.mp3BotName, bytes.size(), kbps, song.rate, song.folder, song.quality};
            // The two engines other than Mp3Bot both name the song the same way.
            for (int engine = 0; engine < 2; ++engine)
                expected << Row{song.otherName, bytes.size(), kbps, song.rate, song.folder, song.quality};
        }
        // A song the query does not match, so no engine may list it.
        QVERIFY(writeFile(folder + "queen-bohemian.mp3", WebFixtures::mp3(home_.path(), 44100, {"-b", "128"}, 3)));
        std::sort(expected.begin(), expected.end());

        EngineServerProcess server;
        // With two results per page, reaching all five songs needs each engine's further pages.
        QVERIFY(server.start(WebFixtures::bindAddress().toString(), folder, {QStringLiteral("--page-size"), QStringLiteral("2")}));
        IniSettings settings(home_.file(QStringLiteral("Cadenzo.ini")));
        // The slow link ends at its check's time-out.
        settings.writeInteger(QStringLiteral("Options"), QStringLiteral("CheckLinkTimeOut"), 5000);
        WebSearch search(settings);
        search.setHosts(EngineHosts::fromQueryPrefixes(server.queryPrefixes()));
        QVERIFY(search.SearchButtonClick(QStringLiteral("abba")));
        QVERIFY(search.running());
        // Waits up to two minutes while every found link is checked.
        QTRY_VERIFY_WITH_TIMEOUT(!search.running(), 120000);
        QCOMPARE(search.statusTextId(), int(WebSearch::Finished));
        QVERIFY(search.SearchAllDone());

        QList<Row> rows;
        for (int i = 0; i < search.results().rowCount(); ++i) {
            const WebSong &song = search.results().songs().at(i);
            rows << Row{song.name, song.size, song.bitRate, song.frequency, song.folder,
                        search.results().index(i, 0).data(WebResults::QualityRole).toInt()};
        }
        std::sort(rows.begin(), rows.end());
        QVERIFY2(rows == expected, qPrintable(describe(rows) + QStringLiteral("\n--- expected:\n") + describe(expected)));
        QCOMPARE(search.foundCount(), expected.size());
        // None of the server's bad links may come through the checks.
        for (const WebSong &song : search.results().songs())
            QVERIFY2(!song.link.contains(QLatin1String("/bad/")), qPrintable(song.link));
        QVERIFY(home_.errorLogLines().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_EngineSearch)
#include "tst_EngineSearch.moc"
