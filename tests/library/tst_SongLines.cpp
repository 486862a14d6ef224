/*
 * Tests SongLines, a store of tab-separated lines holding a path, a number, a bit rate, a
 * frequency and a mode, searched by substring without regard to letter case and filtered by
 * quality floors. expectedHits gives the reference answer: it folds the query and every line with
 * SongLines::foldCase and scans them one by one. The slots check case folding limited to A to Z,
 * random searches against that reference, the maxLines cap, the numeric bit-rate and frequency
 * floors (also with 70000 distinct pairs), and loading from file content with mixed line ends.
 */
#include "library/SongLines.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

// The fixed tail fields occur in every line, so a query such as "STEREO" hits all of them.
QByteArray songLine(const QByteArray &path) { return path + "\t1000\t128\t44100\tStereo"; }

SongLines linesOf(const QList<QByteArray> &lines)
{
    SongLines result;
    for (const QByteArray &line : lines)
        result.append(line);
    return result;
}

// find returns quint32 line indexes; converting them lets them be compared with the QList<int>
// columns.
QList<int> indexesOf(const std::vector<quint32> &hits) { return QList<int>(hits.begin(), hits.end()); }

// The lines that hold `query`, both sides lower-cased from A to Z first: what a search must
// find, the slow way.
QList<int> expectedHits(const QList<QByteArray> &lines, const QByteArray &query)
{
    QList<int> hits;
    // letterCase also compares this reference with the fixed expectations, so the reference itself
    // is checked.
    const QByteArray needle = SongLines::foldCase(query);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (SongLines::foldCase(lines[i]).contains(needle))
            hits << int(i);
    }
    return hits;
}

} // namespace

class TestSongLines : public QObject
{
    Q_OBJECT

private slots:
    void letterCase_data();
    void letterCase();
    void sameAsPlainScan();
    void capStopsInOrder_data();
    void capStopsInOrder();
    void qualityKeptAsNumbers_data();
    void qualityKeptAsNumbers();
    void manyQualityPairs();
    void linesAsStored();
};

void TestSongLines::letterCase_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QList<int>>("expected");

    const QList<QByteArray> short3{songLine("ab"), songLine("Mozart"), songLine("x")};
    QTest::newRow("at the start of the first line") << short3 << QByteArray("AB\t1000") << QList<int>{0};
    QTest::newRow("at the end of the last line") << short3 << QByteArray("STEREO") << QList<int>{0, 1, 2};
    QTest::newRow("the line's last byte only") << short3 << QByteArray("o") << QList<int>{0, 1, 2};
    QTest::newRow("one byte, upper case") << short3 << QByteArray("Z") << QList<int>{1};
    QTest::newRow("a whole line") << short3 << QByteArray("MOZART\t1000\t128\t44100\tSTEREO") << QList<int>{1};
    QTest::newRow("longer than a line") << short3 << QByteArray("MOZART\t1000\t128\t44100\tSTEREOx") << QList<int>{};
    QTest::newRow("not across the line end") << short3 << QByteArray("reoab") << QList<int>{};

    // Bytes that differ from a letter only in bit 0x20 are not that letter's other case.
    const QList<QByteArray> lookalikes{songLine("@home"), songLine("[one]"), songLine("a-b"),
                                       songLine("\xc3\x84pple"), songLine("^_^")};
    // '`' differs from '@' only in bit 0x20, and so does '{' from '[' and '~' from '^'; these rows
    // show that such pairs do not match each other.
    QTest::newRow("` is not @") << lookalikes << QByteArray("`home") << QList<int>{};
    QTest::newRow("@ as it is") << lookalikes << QByteArray("@HOME") << QList<int>{0};
    QTest::newRow("{ is not [") << lookalikes << QByteArray("{one}") << QList<int>{};
    // '-' with bit 0x20 cleared is a carriage return, so a broader fold would let "stereo-" match
    // the line end.
    QTest::newRow("- is not the line end") << lookalikes << QByteArray("stereo-") << QList<int>{};
    QTest::newRow("- as it is") << lookalikes << QByteArray("A-B") << QList<int>{2};
    QTest::newRow("~ is not ^") << lookalikes << QByteArray("~") << QList<int>{};
    // The lower-case UTF-8 form differs only in bit 0x20 of its second byte, and bytes above ASCII
    // are compared as stored.
    QTest::newRow("upper-case A with diaeresis is not the lower") << lookalikes << QByteArray("\xc3\xa4pple") << QList<int>{};
    QTest::newRow("non-ASCII bytes as stored") << lookalikes << QByteArray("\xc3\x84PPLE") << QList<int>{3};

    // Lines long enough that matches lie across and at the ends of sixteen-byte steps.
    QList<QByteArray> longLines;
    for (int length = 1; length <= 40; ++length)
        longLines << songLine(QByteArray(length, 'q') + "Needle" + QByteArray(40 - length, 'q'));
    QList<int> all;
    for (int i = 0; i < 40; ++i)
        all << i;
    QTest::newRow("at every offset") << longLines << QByteArray("nEEDLE") << all;
    QTest::newRow("at one offset") << longLines << QByteArray("qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqNEEDLEq")
                                   << QList<int>{38};
}

void TestSongLines::letterCase()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, query);
    QFETCH(QList<int>, expected);
    QCOMPARE(indexesOf(linesOf(lines).find(query, 0, 0)), expected);
    QCOMPARE(expectedHits(lines, query), expected);
}

// Random lines over an alphabet of letters, their look-alikes and non-ASCII bytes, searched for
// pieces of them in random letter case: the result is the plain scan's, wherever a match lies.
void TestSongLines::sameAsPlainScan()
{
    // The fixed seed makes each run draw the same lines and queries.
    QRandomGenerator random(4711);
    const QByteArray alphabet("aAbBzZ@`[{-_ \xc3\xa4\x84\\.09");
    QList<QByteArray> lines;
    for (int i = 0; i < 400; ++i) {
        QByteArray path;
        const int length = int(random.bounded(1, 60));
        for (int j = 0; j < length; ++j)
            path += alphabet.at(int(random.bounded(int(alphabet.size()))));
        lines << songLine(path);
    }
    const SongLines songs = linesOf(lines);
    for (int q = 0; q < 400; ++q) {
        const QByteArray &source = lines.at(int(random.bounded(int(lines.size()))));
        const int from = int(random.bounded(int(source.size())));
        // A query is a piece of a stored line, shorter near the line's end, so it always has at
        // least one hit.
        QByteArray query = source.mid(from, int(random.bounded(1, 24)));
        for (char &c : query) {
            // Each letter has about even odds of changing case.
            if (random.bounded(2) && c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
            else if (random.bounded(2) && c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        }
        QCOMPARE(indexesOf(songs.find(query, 0, 0)), expectedHits(lines, query));
    }
}

void TestSongLines::capStopsInOrder_data()
{
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("none") << 0 << QList<int>{};
    QTest::newRow("one") << 1 << QList<int>{1};
    QTest::newRow("two") << 2 << QList<int>{1, 3};
    QTest::newRow("all there are") << 3 << QList<int>{1, 3, 4};
    QTest::newRow("more than there are") << 9 << QList<int>{1, 3, 4};
    QTest::newRow("no cap") << -1 << QList<int>{1, 3, 4};
}

void TestSongLines::capStopsInOrder()
{
    QFETCH(int, maxLines);
    QFETCH(QList<int>, expected);
    const SongLines songs = linesOf({songLine("a"), songLine("Hit"), "hit.mp3\t1\t\t\t", songLine("HIT"),
                                     songLine("white")});
    QCOMPARE(indexesOf(songs.find("hit", 0, 0, maxLines)), expected);
}

void TestSongLines::qualityKeptAsNumbers_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("minimumFrequency");
    QTest::addColumn<int>("minimumBitrate");
    QTest::addColumn<bool>("found");

    QTest::newRow("no floors") << QByteArray("a.mp3\t1\t128\t44100\tStereo") << 0 << 0 << true;
    QTest::newRow("at both floors") << QByteArray("a.mp3\t1\t128\t44100\tStereo") << 44100 << 128 << true;
    QTest::newRow("bit rate below") << QByteArray("a.mp3\t1\t112\t44100\tStereo") << 0 << 128 << false;
    QTest::newRow("frequency below") << QByteArray("a.mp3\t1\t128\t22050\tMono") << 44100 << 0 << false;
    // Negative field values still parse as numbers and pass floors below them.
    QTest::newRow("negative floors") << QByteArray("a.mp3\t1\t-5\t-7\tMono") << -10 << -10 << true;
    QTest::newRow("lowest floors") << QByteArray("a.mp3\t1\t128\t44100\tMono") << INT_MIN << INT_MIN << true;
    // Empty quality fields never match, even with INT_MIN floors, so they are not read as zero.
    QTest::newRow("empty quality fields") << QByteArray("a.mp3\t1\t\t\t") << 0 << 0 << false;
    QTest::newRow("empty quality fields, lowest floors") << QByteArray("a.mp3\t1\t\t\t") << INT_MIN << INT_MIN << false;
    QTest::newRow("no mode field") << QByteArray("a.mp3\t1\t128\t44100") << 0 << 0 << false;
    QTest::newRow("bit rate not a number") << QByteArray("a.mp3\t1\tfast\t44100\tStereo") << 0 << 0 << false;
}

void TestSongLines::qualityKeptAsNumbers()
{
    QFETCH(QByteArray, line);
    QFETCH(int, minimumFrequency);
    QFETCH(int, minimumBitrate);
    QFETCH(bool, found);
    // The query is in upper case, so every row also exercises case folding.
    QCOMPARE(linesOf({line}).find("A.MP3", minimumFrequency, minimumBitrate).size(), size_t(found ? 1 : 0));
}

// Beyond the table's room for pairs of bit rate and frequency, lines are still offered by their
// own numbers.
void TestSongLines::manyQualityPairs()
{
    SongLines songs;
    const int count = 70000;
    for (int i = 0; i < count; ++i)
        songs.append("s.mp3\t1\t" + QByteArray::number(i) + "\t44100\tMono");
    songs.append("s.mp3\t1\t\t\t");
    QList<int> expected;
    for (int i = 65530; i < count; ++i)
        expected << i;
    QCOMPARE(indexesOf(songs.find("S.MP3", 44100, 65530)), expected);
    // No line reaches a frequency floor of 44101, since all of them hold 44100.
    QCOMPARE(songs.find("s.mp3", 44101, 0).size(), size_t(0));
    QCOMPARE(songs.find("s.mp3", 0, 0).size(), size_t(count));
}

void TestSongLines::linesAsStored()
{
    // The content mixes CRLF, a blank line, a bare LF and no final line end. The blank line is
    // dropped, line() returns text without its ending, and bytes() ends every line, the last one
    // included, with CRLF.
    const QByteArray content("one\t1\t128\t44100\tMono\r\n\r\ntwo\t2\t\t\t\nthree\t3\t64\t22050\tStereo");
    const SongLines songs = SongLines::fromFileContent(content);
    QCOMPARE(songs.count(), 3);
    QCOMPARE(songs.line(0), QByteArrayView("one\t1\t128\t44100\tMono"));
    QCOMPARE(songs.line(2), QByteArrayView("three\t3\t64\t22050\tStereo"));
    QCOMPARE(songs.bytes(), QByteArray("one\t1\t128\t44100\tMono\r\ntwo\t2\t\t\t\r\nthree\t3\t64\t22050\tStereo\r\n"));
    QCOMPARE(songs.lines(), (QList<QByteArray>{"one\t1\t128\t44100\tMono", "two\t2\t\t\t", "three\t3\t64\t22050\tStereo"}));
}

QTEST_GUILESS_MAIN(TestSongLines)
#include "tst_SongLines.moc"
