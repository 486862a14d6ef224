#include "gui/library/ScanProgressDialog.h"

#include "library/LocalSongs.h"
#include "library/ScanProgress.h"

#include "ShareTree.h"
#include "TestSupport.h"

#include <QApplication>
#include <QThread>
#include <QtTest>

class TestScanProgressDialog : public QObject
{
    Q_OBJECT

private slots:
    void progressCountsFilesAndFolders();
    void runScanReturnsWhenTheScanEnds();
    void runScanEndsWhileTheApplicationQuits();
};

void TestScanProgressDialog::progressCountsFilesAndFolders()
{
    TestHome home;
    ShareTree share;
    QVERIFY(share.putSized(QStringLiteral("a.mp3"), 10));
    QVERIFY(share.putSized(QStringLiteral("c.txt"), 10));
    QVERIFY(share.putSized(QStringLiteral("Rock/Live/x.mp3"), 10));
    ScanProgress progress;
    TLocalSongs songs(share.path(), home.file(QStringLiteral("SharedDB.dat")));
    songs.setProgress(&progress);
    QVERIFY(songs.Scan());
    QCOMPARE(progress.filesSeen(), quint64(3));
    // Depth first, and the only chain of folders ends in Rock/Live: the last folder listed.
    QCOMPARE(progress.currentFolder(), share.path() + QStringLiteral("Rock/Live/"));
}

void TestScanProgressDialog::runScanReturnsWhenTheScanEnds()
{
    TestHome home;
    ShareTree share;
    for (int i = 0; i < 200; ++i)
        QVERIFY(share.putSized(QStringLiteral("Folder %1/song %2.mp3").arg(i % 20).arg(i), 100 + i));
    TLocalSongs songs(share.path(), home.file(QStringLiteral("SharedDB.dat")));

    // The window keeps painting: a timer of the user-interface thread fires during the scan.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(0);
    QVERIFY(ScanProgressDialog::runScan(songs, nullptr));
    ticker.stop();
    QVERIFY(ticks > 0);
    QCOMPARE(songs.GetCount(), quint16(200));
    QVERIFY(QFile::exists(home.file(QStringLiteral("SharedDB.zip"))));
    QVERIFY(!QApplication::activeModalWidget());
}

void TestScanProgressDialog::runScanEndsWhileTheApplicationQuits()
{
    TestHome home;
    ShareTree share;
    for (int i = 0; i < 50; ++i)
        QVERIFY(share.putSized(QStringLiteral("Folder %1/song %2.mp3").arg(i % 5).arg(i), 100 + i));
    TLocalSongs songs(share.path(), home.file(QStringLiteral("SharedDB.dat")));

    // The program is told to end while a scan starts: from then on every event loop of the
    // thread returns at once, so the dialog's end-of-scan call never arrives.
    bool result = false;
    bool returned = false;
    QTimer::singleShot(0, qApp, [&] {
        QCoreApplication::exit(0);
        result = ScanProgressDialog::runScan(songs, nullptr);
        returned = true;
    });
    QCoreApplication::exec();
    QVERIFY(returned);
    QVERIFY(result);
    QCOMPARE(songs.GetCount(), quint16(50));
    QVERIFY(QFile::exists(home.file(QStringLiteral("SharedDB.zip"))));
}

QTEST_MAIN(TestScanProgressDialog)
#include "tst_ScanProgressDialog.moc"
