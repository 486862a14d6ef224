// Search answers becoming result records and rows: the record of one database line, who may
// answer for a user, the MaxResults limit, and what the list shows.

#include "TestSupport.h"

#include "core/ErrorLog.h"
#include "peer/OnlineUsers.h"
#include "transfer/SearchResultList.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Alice's and bob's addresses. The fixture stores them in OnlineUsers as strings, and each answer
// is passed with one of them as its source, so the tests on who may answer rely on the two being
// different.
const QHostAddress AliceAddress(QStringLiteral("127.0.1.20"));
const QHostAddress BobAddress(QStringLiteral("127.0.1.21"));

// Builds one search answer: the identity line, then each result line, with every line ended by a
// CR. Across these tests the identity is nick, port, user and password separated by tabs. An empty
// list yields only the identity line and its CR.
QByteArray answer(const QByteArray &identity, const QList<QByteArray> &lines)
{
    QByteArray text = identity + '\r';
    for (const QByteArray &line : lines)
        text += line + '\r';
    return text;
}

// One result line with tab-separated name, size, bit rate, frequency and channels. For example,
// song(3) gives "Song 3.mp3\t1000\t128\t44100\tStereo". Each i gives a distinct file name, so rows
// can be told apart by their File column.
QByteArray song(int i) { return "Song " + QByteArray::number(i) + ".mp3\t1000\t128\t44100\tStereo"; }

// A fresh error log in a temporary home, two online users, and a result list that reads its limit
// through a lambda, so setting maxResults after construction changes the limit that later answers
// meet.
struct Fixture
{
    Fixture()
    {
        setErrorLogFile(home.file(QStringLiteral("ErrorLog.txt")));
        // onlyTheNamedUserMayAnswer expects alice's FtpPort to still read 12000 after a rejected
        // answer, which is the value stored here.
        users.upsert({QStringLiteral("alice"), AliceAddress.toString(), 10, 2, 7, 12000}, OnlineUsers::NickMatch::Exact);
        users.upsert({QStringLiteral("bob"), BobAddress.toString(), 3, 1, 6, 13000}, OnlineUsers::NickMatch::Exact);
    }
    QString cell(int row, int column) const { return results.index(row, column).data().toString(); }

    TestHome home;
    OnlineUsers users;
    int maxResults = 100;
    // Declared after users and maxResults because members are initialized in declaration order, so
    // both already exist when the list takes a reference to one and a lambda reading the other.
    SearchResultList results{users, [this] { return maxResults; }};
};

} // namespace

class tst_SearchResultList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void recordOfOneLine_data();
    void recordOfOneLine();
    void rowShowsTheRecord();
    void answerUpdatesTheUsersFileServer();
    void onlyTheNamedUserMayAnswer_data();
    void onlyTheNamedUserMayAnswer();
    void maxResultsCutsAnAnswer();
    void sameSongFromTwoUsersGivesTwoRows();
    void answerWithoutLineEndIsLogged();
    void pingTimeReachesTheUsersRows();
    void newSearchEmptiesEverything();
};

// Each row is one result line and the fields TSearchResult::create should give. Folder keeps its
// trailing backslash, innermostFolder is the last folder name, size stays text, and empty or
// non-numeric rate fields give 0. Channels match "Stereo" in any case, and an empty channels field
// is not stereo.
void tst_SearchResultList::recordOfOneLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("size");
    QTest::addColumn<int>("kbps");
    QTest::addColumn<int>("hz");
    QTest::addColumn<bool>("stereo");
    QTest::addColumn<QString>("innermost");
    QTest::newRow("two folders") << QByteArray("Rock\\Live\\Song.mp3\t4000000\t128\t44100\tStereo") << "Rock\\Live\\"
                                 << "Song.mp3" << "4000000" << 128 << 44100 << true << "Live";
    QTest::newRow("top of the share, mono") << QByteArray("Song.mp3\t12\t64\t22050\tMono") << "" << "Song.mp3" << "12" << 64
                                            << 22050 << false << "";
    QTest::newRow("channels in another case") << QByteArray("a.mp3\t1\t32\t8000\tSTEREO") << "" << "a.mp3" << "1" << 32 << 8000
                                              << true << "";
    QTest::newRow("header not read") << QByteArray("x\\b.mp3\t5\t\t\t") << "x\\" << "b.mp3" << "5" << 0 << 0 << false << "x";
    QTest::newRow("not numbers") << QByteArray("b.mp3\t5\tfast\t44.1k\tStereo") << "" << "b.mp3" << "5" << 0 << 0 << true << "";
}

void tst_SearchResultList::recordOfOneLine()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, folder);
    QFETCH(QString, fileName);
    QFETCH(QString, size);
    QFETCH(int, kbps);
    QFETCH(int, hz);
    QFETCH(bool, stereo);
    QFETCH(QString, innermost);
    // Parsed with a null site, so only the fields taken from the line itself are checked here.
    const TSearchResult result = TSearchResult::create(nullptr, line);
    QCOMPARE(result.Folder, folder);
    QCOMPARE(result.FileName, fileName);
    QCOMPARE(result.SizeText, size);
    QCOMPARE(result.BitRateKbps, kbps);
    QCOMPARE(result.FrequencyHz, hz);
    QCOMPARE(result.Stereo, stereo);
    QCOMPARE(result.innermostFolder(), innermost);
}

// Two result lines from alice give two rows in the order they arrived.
void tst_SearchResultList::rowShowsTheRecord()
{
    Fixture f;
    f.results.AddSearchResult(answer("alice\t12001\tbt38w961\t7r2m58x6", {"Rock\\Live\\Song.mp3\t4000000\t128\t44100\tStereo",
                                                                        "Slow.mp3\t300\t64\t11025\tMono"}),
                              AliceAddress);
    QCOMPARE(f.results.rowCount(), 2);
    QStringList cells;
    for (int column = 0; column < SearchResultList::ColumnCount; ++column)
        cells << f.cell(0, column);
    // Cells in column order: file, size, kbps, frequency in kHz, nick, a text shown for alice
    // ("DSL"), an empty ping because none was measured, and innermost folder. 44100 Hz shows as
    // "44" and 11025 as "11", so the kHz value is truncated.
    QCOMPARE(cells, (QStringList{"Song.mp3", "4000000", "128", "44", "alice", "DSL", "", "Live"}));
    QCOMPARE(f.cell(1, SearchResultList::FrequencyColumn), QStringLiteral("11"));
    // The size column sorts through SortRole as a qlonglong, so 4000000 ranks above 300 by number
    // rather than by text.
    QCOMPARE(f.results.index(0, SearchResultList::SizeColumn).data(SearchResultList::SortRole), QVariant(qlonglong(4000000)));
    // Only the right-alignment bit is checked, since vertical alignment flags may be combined with
    // it.
    QCOMPARE(f.results.index(0, SearchResultList::SizeColumn).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight, int(Qt::AlignRight));
    // Column 6 is the ping column, which matches the empty seventh cell of row 0 above.
    QCOMPARE(f.results.headerData(6, Qt::Horizontal).toString(), QStringLiteral("Ping [msec]"));
}

// The answer's port, user and password replace those stored for alice. The row still names her by
// the stored nick "alice" rather than "ALICE", and one traceLine is emitted for the answer.
void tst_SearchResultList::answerUpdatesTheUsersFileServer()
{
    Fixture f;
    QSignalSpy trace(&f.results, &SearchResultList::traceLine);
    // ALICE is alice: the answer's nick matches without regard to case.
    f.results.AddSearchResult(answer("ALICE\t12001\tbt38w961\t7r2m58x6", {song(1)}), AliceAddress);
    const FtpSitePtr alice = f.users.find(QStringLiteral("alice"), OnlineUsers::NickMatch::Exact);
    QCOMPARE(alice->FtpPort, QStringLiteral("12001"));
    QCOMPARE(alice->FtpUser, QStringLiteral("bt38w961"));
    QCOMPARE(alice->FtpPassword, QStringLiteral("7r2m58x6"));
    QCOMPARE(f.results.rowCount(), 1);
    QCOMPARE(f.cell(0, SearchResultList::UserColumn), QStringLiteral("alice"));
    QCOMPARE(trace.count(), 1);
}

// Three rejected identities: an online nick sent from another user's address, the same nick from
// an address no user has, and a nick nobody online has.
void tst_SearchResultList::onlyTheNamedUserMayAnswer_data()
{
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<QHostAddress>("source");
    QTest::newRow("another user's address") << QByteArray("alice\t9\tevil\tevil") << BobAddress;
    QTest::newRow("an address nobody has") << QByteArray("alice\t9\tevil\tevil") << QHostAddress(QStringLiteral("127.0.1.99"));
    QTest::newRow("a nick not on line") << QByteArray("carol\t9\tevil\tevil") << QHostAddress(QStringLiteral("127.0.1.99"));
}

void tst_SearchResultList::onlyTheNamedUserMayAnswer()
{
    QFETCH(QByteArray, identity);
    QFETCH(QHostAddress, source);
    Fixture f;
    f.maxResults = 2;
    f.results.AddSearchResult(answer(identity, {song(1), song(2)}), source);
    // Nothing shown, nothing counted towards the limit, and alice's downloads still go to her.
    QCOMPARE(f.results.rowCount(), 0);
    QCOMPARE(f.results.records().size(), 0);
    QCOMPARE(f.results.droppedAnswers(), 1);
    QCOMPARE(f.users.find(QStringLiteral("alice"), OnlineUsers::NickMatch::Exact)->FtpPort, QStringLiteral("12000"));
    f.results.AddSearchResult(answer("alice\t12000\tbt38w961\t7r2m58x6", {song(3)}), AliceAddress);
    QCOMPARE(f.results.rowCount(), 1);
}

// With a limit of 25, alice's 20 lines all fit. Only songs 20 to 24 of bob's ten are kept, so row
// 24 is "Song 24.mp3". Once isFull is true, a further answer adds no row.
void tst_SearchResultList::maxResultsCutsAnAnswer()
{
    Fixture f;
    f.maxResults = 25;
    QList<QByteArray> twenty, ten;
    for (int i = 0; i < 20; ++i)
        twenty << song(i);
    for (int i = 20; i < 30; ++i)
        ten << song(i);
    f.results.AddSearchResult(answer("alice\t1\tu\tp", twenty), AliceAddress);
    f.results.AddSearchResult(answer("bob\t1\tu\tp", ten), BobAddress);
    QCOMPARE(f.results.records().size(), 25);
    QVERIFY(f.results.isFull());
    QCOMPARE(f.cell(24, SearchResultList::FileColumn), QStringLiteral("Song 24.mp3"));
    f.results.AddSearchResult(answer("bob\t1\tu\tp", {song(99)}), BobAddress);
    QCOMPARE(f.results.rowCount(), 25);
}

// Records are not merged across users: the same file name from two users gives two rows, in
// arrival order.
void tst_SearchResultList::sameSongFromTwoUsersGivesTwoRows()
{
    Fixture f;
    f.results.AddSearchResult(answer("alice\t1\tu\tp", {song(7)}), AliceAddress);
    f.results.AddSearchResult(answer("bob\t1\tu\tp", {song(7)}), BobAddress);
    QCOMPARE(f.results.rowCount(), 2);
    QCOMPARE(f.cell(1, SearchResultList::UserColumn), QStringLiteral("bob"));
    // A double click downloads by file name: the first record with it, alice's.
    QCOMPARE(f.results.firstWithFileName(QStringLiteral("Song 7.mp3"))->Site->Nick, QStringLiteral("alice"));
}

// With no CR at all there is not even a whole identity line. Nothing is added and one error line
// naming SearchDB/AddSearchResult is logged.
void tst_SearchResultList::answerWithoutLineEndIsLogged()
{
    Fixture f;
    f.results.AddSearchResult("alice\t1\tu\tp", AliceAddress);
    QCOMPARE(f.results.rowCount(), 0);
    QCOMPARE(f.home.errorLogLines(), QStringList{QStringLiteral("Error in function:\tSearchDB/AddSearchResult")});
    // A last line without its CR is no line.
    f.results.AddSearchResult("alice\t1\tu\tp\r" + song(1) + '\r' + song(2), AliceAddress);
    QCOMPARE(f.results.rowCount(), 1);
}

// Rows 0 and 1 are alice's and row 2 is bob's. Updating alice's ping emits dataChanged once for
// each of her two rows and leaves bob's ping cell empty.
void tst_SearchResultList::pingTimeReachesTheUsersRows()
{
    Fixture f;
    f.results.AddSearchResult(answer("alice\t1\tu\tp", {song(1), song(2)}), AliceAddress);
    f.results.AddSearchResult(answer("bob\t1\tu\tp", {song(3)}), BobAddress);
    QSignalSpy changed(&f.results, &QAbstractItemModel::dataChanged);
    f.users.setPingMs(AliceAddress.toString(), 42);
    f.results.UpdatePingTimeInListViews(f.users.find(QStringLiteral("alice"), OnlineUsers::NickMatch::Exact));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(f.cell(0, SearchResultList::PingColumn), QStringLiteral("42"));
    QCOMPARE(f.cell(1, SearchResultList::PingColumn), QStringLiteral("42"));
    QCOMPARE(f.cell(2, SearchResultList::PingColumn), QString());
}

// clear drops both the rows of the model and the records behind them.
void tst_SearchResultList::newSearchEmptiesEverything()
{
    Fixture f;
    f.results.AddSearchResult(answer("alice\t1\tu\tp", {song(1)}), AliceAddress);
    f.results.clear();
    QCOMPARE(f.results.rowCount(), 0);
    QCOMPARE(f.results.records().size(), 0);
}

QTEST_GUILESS_MAIN(tst_SearchResultList)
#include "tst_SearchResultList.moc"
