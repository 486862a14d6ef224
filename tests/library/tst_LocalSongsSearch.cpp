/*
 * Checks searching and the static quality and counting helpers against one database of five chosen
 * lines. initTestCase writes sparse files with the sizes those lines name, plus the old database,
 * and scans once, so the database holds exactly these lines. Every later slot shares that
 * TLocalSongs, its home and its share. A slot that changes shared state, such as the identity,
 * must put it back for the slots after it.
 */
#include "library/LocalSongs.h"

#include "ShareTree.h"
#include "TestSupport.h"

#include <QtTest>

namespace {

// Database lines with chosen quality fields: the files exist with the sizes the lines name, so a
// scan takes every line over from the previous database as it is.
const QList<QByteArray> kLines{
    "Rock\\Song One.mp3\t1000\t128\t44100\tStereo",
    "Jazz\\Blue.mp3\t1001\t112\t44100\tMono",
    "Jazz\\Low.mp3\t1002\t32\t22050\tMono",
    "Pop\\Broken.mp3\t1003\t\t\t",
    "Pop\\\xc3\x86\xc3\x98\xc3\x85 stereo.mp3\t1004\t192\t48000\tStereo",
};

} // namespace

class TestLocalSongsSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void search_data();
    void search();
    void identityLineComesFirst();
    void mp3QualityOk_data();
    void mp3QualityOk();
    void megabytes_data();
    void megabytes();
    void countsSaturate_data();
    void countsSaturate();

private:
    TestHome home_;
    ShareTree share_;
    // Held by pointer so it can be made in initTestCase, after the files exist; declared last, it
    // is destroyed before the share and home it uses.
    std::unique_ptr<TLocalSongs> songs_;
};

void TestLocalSongsSearch::initTestCase()
{
    QByteArray db;
    for (const QByteArray &l : kLines) {
        const QList<QByteArray> fields = l.split('\t');
        QString path = QString::fromUtf8(fields[0]);
        // The wire paths use "\\" between folders, while the files on disk need "/".
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // The second field is the size, so each file matches its line and the scan reuses the line
        // instead of reading a header.
        QVERIFY(share_.putSized(path, fields[1].toLongLong()));
        db += l + "\r\n";
    }
    QVERIFY(writeFile(home_.file(QStringLiteral("SharedDB.dat")), db));
    songs_ = std::make_unique<TLocalSongs>(share_.path(), home_.file(QStringLiteral("SharedDB.dat")));
    // Set before scanning; every Search answer starts with a line that carries this nick and
    // number.
    songs_->setIdentity(QStringLiteral("Nick"), QStringLiteral("12345"));
    QVERIFY(songs_->Scan());
    // A count of five shows that every line was taken over.
    QCOMPARE(songs_->GetCount(), quint16(kLines.size()));
}

void TestLocalSongsSearch::search_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("minimumFrequency");
    QTest::addColumn<int>("minimumBitrate");
    QTest::addColumn<QList<int>>("expected"); // indexes into kLines
    QTest::addColumn<int>("maxLines");        // -1: no limit; else the answer holds the first of them

    // Matching folds letter case: "STEREO" finds the two Stereo lines, 0 and 4.
    QTest::newRow("channels field: STEREO") << QByteArray("STEREO") << 0 << 0 << QList<int>{0, 4} << -1;
    QTest::newRow("frequency field: 44100") << QByteArray("44100") << 0 << 0 << QList<int>{0, 1} << -1;
    // The query crosses the backslash between folder and name: "rock\SONG o" matches "Rock\Song
    // One.mp3".
    QTest::newRow("folder and name across the backslash") << QByteArray("rock\\SONG o") << 0 << 0
                                                           << QList<int>{0} << -1;
    QTest::newRow("across fields") << QByteArray("1000\t128") << 0 << 0 << QList<int>{0} << -1;
    QTest::newRow("empty query") << QByteArray() << 0 << 0 << QList<int>{} << -1;
    QTest::newRow("empty quality fields never offered") << QByteArray("broken") << 0 << 0
                                                        << QList<int>{} << -1;
    QTest::newRow("minimum bit rate 128") << QByteArray(".mp3") << 0 << 128 << QList<int>{0, 4} << -1;
    QTest::newRow("minimum bit rate 112") << QByteArray(".mp3") << 0 << 112 << QList<int>{0, 1, 4} << -1;
    QTest::newRow("minimum frequency 44100") << QByteArray(".mp3") << 44100 << 0
                                             << QList<int>{0, 1, 4} << -1;
    QTest::newRow("both floors") << QByteArray("mp3") << 48000 << 192 << QList<int>{4} << -1;
    // Only A to Z are folded, so a lowercase "æøå" does not find the uppercase "ÆØÅ".
    QTest::newRow("only A to Z fold") << QByteArray("\xc3\xa6\xc3\xb8\xc3\xa5") << 0 << 0
                                      << QList<int>{} << -1;
    QTest::newRow("UTF-8 bytes as stored") << QByteArray("\xc3\x86\xc3\x98") << 0 << 0
                                           << QList<int>{4} << -1;
    // A query with CR LF cannot join the end of one line to the next.
    QTest::newRow("no match across lines") << QByteArray("Stereo\r\nJazz") << 0 << 0
                                           << QList<int>{} << -1;
    QTest::newRow("no match") << QByteArray("Mozart") << 0 << 0 << QList<int>{} << -1;
    QTest::newRow("limited to two of three") << QByteArray(".mp3") << 0 << 112 << QList<int>{0, 1, 4} << 2;
    QTest::newRow("limited to more than there are") << QByteArray(".mp3") << 0 << 112 << QList<int>{0, 1, 4} << 9;
    // A limit of zero leaves the identity line alone.
    QTest::newRow("limited to none") << QByteArray(".mp3") << 0 << 0 << QList<int>{} << 0;
}

void TestLocalSongsSearch::search()
{
    QFETCH(QByteArray, query);
    QFETCH(int, minimumFrequency);
    QFETCH(int, minimumBitrate);
    QFETCH(QList<int>, expected);
    QFETCH(int, maxLines);

    const QList<QByteArray> answer = songs_->Search(query, minimumFrequency, minimumBitrate, maxLines);
    // Even with no matches, the answer holds the identity line.
    QVERIFY(!answer.isEmpty());
    QCOMPARE(answer.first(), QByteArray("Nick\t12345\tbt38w961\t7r2m58x6"));
    QList<QByteArray> songs = answer.mid(1);
    // The song lines come from the database order, which is the order of the walk; the file
    // system chooses that, so the lines are checked against the fixture without their order,
    // and their order against the database.
    const QList<QByteArray> database = songs_->songs().lines();
    for (qsizetype i = 1; i < songs.size(); ++i)
        QVERIFY(database.indexOf(songs[i - 1]) < database.indexOf(songs[i]));
    QList<QByteArray> want;
    for (const int index : std::as_const(expected))
        want << kLines[index];
    // When the limit cuts the matches, which ones stay depends on database order, so they are
    // sorted by database position before truncating.
    if (maxLines >= 0 && maxLines < want.size()) {
        // The first maxLines of the matches, in database order.
        std::sort(want.begin(), want.end(), [&](const QByteArray &a, const QByteArray &b) {
            return database.indexOf(a) < database.indexOf(b);
        });
        want.resize(maxLines);
    }
    // Both lists are sorted so that the set of lines is compared, since their order was checked
    // above.
    std::sort(songs.begin(), songs.end());
    std::sort(want.begin(), want.end());
    QCOMPARE(songs, want);
}

void TestLocalSongsSearch::identityLineComesFirst()
{
    songs_->setIdentity(QString::fromUtf8("Åse"), QStringLiteral("14999"));
    const QList<QByteArray> answer = songs_->Search("Blue", 0, 0);
    // Restored because songs_ is shared with the slots that follow.
    songs_->setIdentity(QStringLiteral("Nick"), QStringLiteral("12345"));
    // The nick goes out as UTF-8 bytes.
    QCOMPARE(answer, (QList<QByteArray>{"\xc3\x85se\t14999\tbt38w961\t7r2m58x6", kLines[1]}));
}

void TestLocalSongsSearch::mp3QualityOk_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("minimumFrequency");
    QTest::addColumn<int>("minimumBitrate");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("logged");

    QTest::newRow("at both floors") << QByteArray("a.mp3\t1\t128\t44100\tStereo") << 44100 << 128 << true << false;
    QTest::newRow("bit rate below") << QByteArray("a.mp3\t1\t112\t44100\tStereo") << 0 << 128 << false << false;
    QTest::newRow("frequency below") << QByteArray("a.mp3\t1\t128\t22050\tMono") << 44100 << 0 << false << false;
    QTest::newRow("empty quality fields") << QByteArray("a.mp3\t1\t\t\t") << 0 << 0 << false << false;
    // A line needs all five fields to pass.
    QTest::newRow("no field after the frequency") << QByteArray("a.mp3\t1\t128\t44100") << 0 << 0 << false << false;
    QTest::newRow("path and size only") << QByteArray("a.mp3\t1") << 0 << 0 << false << false;
    // Only a field that is present but not a number is logged; empty or missing fields fail
    // quietly.
    QTest::newRow("bit rate not a number") << QByteArray("a.mp3\t1\tfast\t44100\tStereo") << 0 << 0 << false << true;
    QTest::newRow("frequency not a number") << QByteArray("a.mp3\t1\t128\thigh\tStereo") << 0 << 0 << false << true;
}

void TestLocalSongsSearch::mp3QualityOk()
{
    QFETCH(QByteArray, line);
    QFETCH(int, minimumFrequency);
    QFETCH(int, minimumBitrate);
    QFETCH(bool, ok);
    QFETCH(bool, logged);

    TestHome home;
    // Called without a scan; the TestHome gives the error log a place for this row.
    QCOMPARE(TLocalSongs::Mp3QualityOk(line, minimumFrequency, minimumBitrate), ok);
    QCOMPARE(home.errorLogLines().contains(QStringLiteral("Error in function:\tLocalDB/Mp3QualityOk")), logged);
}

void TestLocalSongsSearch::megabytes_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<int>("megabytes");
    QTest::newRow("none") << quint64(0) << 0;
    QTest::newRow("just below half") << quint64(499999) << 0;
    // Megabytes are millions of bytes, rounded to the nearest with ties to even: 0.5 gives 0, 1.5
    // and 2.5 give 2.
    QTest::newRow("half rounds to even 0") << quint64(500000) << 0;
    QTest::newRow("just above half") << quint64(500001) << 1;
    QTest::newRow("1.5 rounds to even 2") << quint64(1500000) << 2;
    QTest::newRow("2.5 rounds to even 2") << quint64(2500000) << 2;
    QTest::newRow("largest") << quint64(65535499999ULL) << 65535;
    // 65535.500001 would round to 65536, which does not fit in 16 bits, so it is clamped to 65535.
    QTest::newRow("would be 65536") << quint64(65535500001ULL) << 65535;
    QTest::newRow("70000 million") << quint64(70000000000ULL) << 65535;
}

void TestLocalSongsSearch::megabytes()
{
    QFETCH(quint64, bytes);
    QFETCH(int, megabytes);
    QCOMPARE(int(TLocalSongs::megabytesOf(bytes)), megabytes);
}

void TestLocalSongsSearch::countsSaturate_data()
{
    QTest::addColumn<quint64>("value");
    QTest::addColumn<int>("wire");
    QTest::newRow("small") << quint64(4464) << 4464;
    QTest::newRow("largest") << quint64(65535) << 65535;
    // Counts sent on the wire are clamped at 65535 rather than wrapped, so 65536 does not become
    // 0.
    QTest::newRow("one more") << quint64(65536) << 65535;
    QTest::newRow("70000 songs") << quint64(70000) << 65535;
}

void TestLocalSongsSearch::countsSaturate()
{
    QFETCH(quint64, value);
    QFETCH(int, wire);
    QCOMPARE(int(TLocalSongs::saturated16(value)), wire);
}

QTEST_GUILESS_MAIN(TestLocalSongsSearch)
#include "tst_LocalSongsSearch.moc"
