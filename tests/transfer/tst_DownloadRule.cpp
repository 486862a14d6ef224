// The one rule by which songs chosen in a list become downloads: one row through the save
// dialog, several rows (or none) into one chosen folder under names of their own.

#include "ScriptedPrompter.h"
#include "TestSupport.h"

#include "core/IniSettings.h"
#include "peer/OnlineUsers.h"
#include "transfer/DownloadQueue.h"
#include "transfer/DownloadRule.h"
#include "transfer/SearchResult.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Contents written into each file that is in the target folder beforehand; comparing them at the
// end shows that no download replaced such a file.
const QString Taken = QStringLiteral("kept by the user");

// The address used for binding and connecting: CADENZO_TEST_BIND when it is set, otherwise
// 127.0.0.1.
QHostAddress testAddress() { return QHostAddress(qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.0.1"))); }

} // namespace

class TestDownloadRule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void chosenSongs_data();
    void chosenSongs();
};

void TestDownloadRule::chosenSongs_data()
{
    QTest::addColumn<QStringList>("songs");       // remote names, all from one owner
    QTest::addColumn<int>("rowsChosen");
    QTest::addColumn<QStringList>("saveAnswers"); // file names in the target folder
    QTest::addColumn<bool>("folderChosen");       // the folder chooser answers the target folder
    QTest::addColumn<QStringList>("taken");       // files in the target folder beforehand
    // Each entry is "save" for a save dialog or "folder" for the folder chooser, so the order of
    // the dialogs is checked too.
    QTest::addColumn<QStringList>("asked");       // the questions, in order
    QTest::addColumn<int>("started");

    const QStringList none;
    QTest::newRow("one song: the save dialog")
        << QStringList{"a.mp3"} << 1 << QStringList{"mine.mp3"} << false << none << QStringList{"save"} << 1;
    QTest::newRow("one song, dialog cancelled")
        << QStringList{"a.mp3"} << 1 << none << true << none << QStringList{"save"} << 0;
    // Two results share one remote name while rowsChosen is 1, so each result gets its own save
    // dialog, answered in turn by one.mp3 and two.mp3.
    QTest::newRow("one row standing for two libraries: a dialog each")
        << QStringList{"a.mp3", "a.mp3"} << 1 << QStringList{"one.mp3", "two.mp3"} << false << none
        << QStringList{"save", "save"} << 2;
    QTest::newRow("one row, second dialog cancelled")
        << QStringList{"a.mp3", "a.mp3"} << 1 << QStringList{"one.mp3"} << false << none << QStringList{"save", "save"} << 1;
    // ".." cannot be a local file name, so nothing is asked or started even though an answer is
    // scripted.
    QTest::newRow("an unsafe name: no dialog")
        << QStringList{".."} << 1 << QStringList{"x.mp3"} << false << none << QStringList{} << 0;
    QTest::newRow("several songs: one folder")
        << QStringList{"a.mp3", "b.mp3", "c.mp3"} << 3 << none << true << none << QStringList{"folder"} << 3;
    // The save answer is scripted but never used: with several rows only the folder chooser is
    // asked, and it has no answer, which counts as cancelled.
    QTest::newRow("several songs, folder cancelled")
        << QStringList{"a.mp3", "b.mp3"} << 2 << QStringList{"x.mp3"} << false << none << QStringList{"folder"} << 0;
    // Two a.mp3 results and one b.mp3 go into a folder that already holds a.mp3 and b.mp3; the
    // checks below require three distinct new paths, none of them a taken name.
    QTest::newRow("names taken: numbered, never replaced")
        << QStringList{"a.mp3", "a.mp3", "b.mp3"} << 3 << none << true << QStringList{"a.mp3", "b.mp3"}
        << QStringList{"folder"} << 3;
    QTest::newRow("unsafe names in a folder are skipped")
        << QStringList{"..", "a.mp3"} << 2 << none << true << none << QStringList{"folder"} << 1;
    // Zero rows still take the folder branch, so the chooser is asked once and nothing starts.
    QTest::newRow("no rows: the folder chooser, nothing to start")
        << QStringList{} << 0 << none << true << none << QStringList{"folder"} << 0;
}

void TestDownloadRule::chosenSongs()
{
    QFETCH(QStringList, songs);
    QFETCH(int, rowsChosen);
    QFETCH(QStringList, saveAnswers);
    QFETCH(bool, folderChosen);
    QFETCH(QStringList, taken);
    QFETCH(QStringList, asked);
    QFETCH(int, started);

    TestHome home;
    QTemporaryDir targetDir;
    QVERIFY(targetDir.isValid());
    // The canonical folder with a trailing slash is the prefix that every started download's
    // LocalPath must have.
    const QString target = QDir(targetDir.path()).canonicalPath() + QLatin1Char('/');
    for (const QString &name : taken)
        QVERIFY(writeFile(target + name, Taken.toUtf8()));

    IniSettings settings(home.file(QStringLiteral("Cadenzo.ini")));
    OnlineUsers users;
    // Nobody listens there: the transfers fail, the choices are what this test looks at.
    users.upsert({QStringLiteral("owner"), testAddress().toString(), 1, 1, 7, 1}, OnlineUsers::NickMatch::Exact);
    const FtpSitePtr site = users.find(QStringLiteral("owner"), OnlineUsers::NickMatch::Exact);
    // The queue's random source returns 417 % bound, then 418 % bound, and so on, so it is
    // predictable but changes from one call to the next.
    int nextRandom = 417;
    DownloadQueue queue({users, settings, [&nextRandom](int bound) { return nextRandom++ % bound; }, testAddress(), QString()});

    QList<TSearchResult> results;
    // Each song becomes a library line made of its name and tab-separated fields, and all of them
    // come from the one owner's site.
    for (const QString &song : songs)
        results << TSearchResult::create(site, song.toUtf8() + "\t1000\t128\t44100\tStereo");
    ScriptedPrompter prompter;
    // Answers are used in order; a dialog with no answer left starts nothing, as the cancel rows
    // show.
    for (const QString &name : saveAnswers)
        prompter.fileNames << target + name;
    if (folderChosen)
        prompter.folders << target;

    // rowsChosen, not the number of results, picks between the save dialog and the folder chooser.
    downloadChosen(queue, prompter, results, rowsChosen);

    QStringList kinds;
    for (const ScriptedPrompter::Asked &question : prompter.asked)
        kinds << question.kind;
    QCOMPARE(kinds, asked);
    QCOMPARE(queue.DownloadList().size(), started);
    QSet<QString> paths;
    for (int n = 0; n < started; ++n) {
        const QString path = queue.DownloadList().at(n)->LocalPath;
        QVERIFY2(path.startsWith(target), qPrintable(path));
        QVERIFY2(!taken.contains(path.mid(target.size())), qPrintable(path));
        // Only on the save-dialog path is each path the user's answer, and the n-th started
        // download matches the n-th answer.
        if (asked.value(0) == QLatin1String("save"))
            QCOMPARE(path, target + saveAnswers.at(n));
        paths.insert(path);
    }
    // The paths are distinct: no two downloads share one local file, even when their remote names
    // are equal.
    QCOMPARE(paths.size(), started);
    for (const QString &name : taken) {
        QFile file(target + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), Taken.toUtf8());
    }
    // Once any download has started, the target stays as the queue's remembered save folder.
    if (started > 0)
        QCOMPARE(queue.saveFolder(), target);
}

QTEST_GUILESS_MAIN(TestDownloadRule)
#include "tst_DownloadRule.moc"
