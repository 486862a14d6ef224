// Peer downloads: the progress texts and their refresh rule, the local names a download may
// write, and real transfers from our own file server into the download list.

#include "FtpServerThread.h"
#include "ScriptedFtpServer.h"
#include "ScriptedPrompter.h"
#include "TestSupport.h"

#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "engines/ftp/FtpServer.h"
#include "library/SharePolicy.h"
#include "peer/OnlineUsers.h"
#include "transfer/DownloadNaming.h"
#include "transfer/DownloadListModel.h"
#include "transfer/DownloadQueue.h"
#include "transfer/DownloadRule.h"
#include "transfer/SearchResult.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <unistd.h>
#include <sys/resource.h>

namespace {

QHostAddress testAddress() { return QHostAddress(qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.0.1"))); }

QByteArray songBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// Our file server sharing one folder, an on-line table that knows its owner "owner", and the
// download list, all on the test's own address.
struct Network
{
    Network()
        : settings(home.file(QStringLiteral("Cadenzo.ini"))),
          policy(server, [this] { return share; }, home.path()),
          downloads({users, settings, [this](int bound) { return nextRandom++ % bound; }, testAddress(), home.path()})
    {
        share = QDir(shareDir.path()).canonicalPath() + QLatin1Char('/');
        target = QDir(targetDir.path()).canonicalPath() + QLatin1Char('/');
        server.setAddress(testAddress());
    }

    bool start()
    {
        if (!server.start())
            return false;
        comeOnLine();
        return true;
    }

    void comeOnLine()
    {
        users.upsert({QStringLiteral("owner"), testAddress().toString(), 1, 1, 7, server.serverPort()}, OnlineUsers::NickMatch::Exact);
        site = users.find(QStringLiteral("owner"), OnlineUsers::NickMatch::Exact);
        site->FtpPort = QString::number(server.serverPort());
    }

    // Points the owner's entry at a port where nothing listens.
    bool refuseConnections()
    {
        QTcpServer closed;
        if (!closed.listen(testAddress()))
            return false;
        site->FtpPort = QString::number(closed.serverPort());
        return true;
    }

    TSearchResult result(const QByteArray &path, qsizetype size) const
    {
        return TSearchResult::create(site, path + '\t' + QByteArray::number(size) + "\t128\t44100\tStereo");
    }

    QString cell(const QString &path, int column) const
    {
        return list.index(list.rowOf(path), column).data().toString();
    }

    TestHome home;
    QTemporaryDir shareDir;
    QTemporaryDir targetDir;
    QString share;
    QString target;
    IniSettings settings;
    TFtpServer server;
    SharePolicy policy;
    OnlineUsers users;
    FtpSitePtr site;
    int nextRandom = 417;
    DownloadQueue downloads;
    DownloadListModel list{downloads};
};

// Until no transfer writes `path` any more (finished, failed or aborted).
bool waitForEnd(const DownloadQueue &downloads, const QString &path)
{
    return QTest::qWaitFor([&] {
        const QList<TDownLoad *> &list = downloads.DownloadList();
        return std::none_of(list.cbegin(), list.cend(),
                            [&](const TDownLoad *d) { return d->claimsFile() && d->LocalPath == path; });
    }, 60000);
}

} // namespace

class TestDownloads : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void timeString_data();
    void timeString();
    void progressTexts_data();
    void progressTexts();
    void progressWithoutRate_data();
    void progressWithoutRate();
    void refreshAfterEachFurther30000Bytes();
    void safeFileName_data();
    void safeFileName();
    void randomizeFileName_data();
    void randomizeFileName();
    void fileInUse();
    void uniqueNameForHostileRemoteNames();

    void downloadFromFileServer();
    void downloadByPathAloneShowsItsRate();
    void twoRowsWithOneNameWriteTwoFiles();
    void partialFileWhileRunning_data();
    void partialFileWhileRunning();
    void abortRemovesTheRow_data();
    void abortRemovesTheRow();
    void transferRunsOnAThreadOfItsOwn();
    void finishedSongTakesItsNameOffTheEventLoop();
    void failuresShownInTheRow_data();
    void failuresShownInTheRow();
    void localPathWithoutFolderStartsNothing();
    void pendingDownloadsStartForUsersOnLine();
    void songOfAUserOffLineWaitsAsPending_data();
    void songOfAUserOffLineWaitsAsPending();
    void givingUpAPendingDownload();
    void saveDialogAsksAgainWhileTheFileIsInUse();
    void retryGoesOnWhereTheFileEnds_data();
    void retryGoesOnWhereTheFileEnds();
    void retryIsRefusedUnlessTheRowFailed();
    void queueHoldsTheLimit();
    void serverThatCannotResumeSendsTheWholeSong();
    void abortStartsTheNextQueuedDownload();
    void lastBlockRefusedByTheDiskFailsTheDownload();
    void peerNamesNeverReplaceAFile();
    void endlessSongFailsAndIsRemoved_data();
    void endlessSongFailsAndIsRemoved();
    void unfinishedDownloadsSurviveARestart_data();
    void unfinishedDownloadsSurviveARestart();
    void keptListIsReplacedWhole();
    void stalledTransferCountsEveryByteThatCame();
};

void TestDownloads::timeString_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00:00";
    QTest::newRow("59") << qint64(59) << "00:00:59";
    QTest::newRow("60") << qint64(60) << "00:01:00";
    QTest::newRow("3725") << qint64(3725) << "01:02:05";
    QTest::newRow("36000") << qint64(36000) << "10:00:00";
    QTest::newRow("100 hours") << qint64(360000) << "100:00:00";
    QTest::newRow("negative") << qint64(-1) << "Number out of range";
}

void TestDownloads::timeString()
{
    QFETCH(qint64, seconds);
    QTEST(IntToTimeString(seconds), "text");
}

void TestDownloads::progressTexts_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<QString>("percent");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("timeLeft");
    QTest::newRow("half of 1,000,000 in 10 s") << qint64(500000) << qint64(1000000) << 10.0 << "50 %" << "50.00 kb/s" << "00:00:10";
    QTest::newRow("rate with two decimals") << qint64(123456) << qint64(1000000) << 10.0 << "12 %" << "12.35 kb/s" << "00:01:11";
    // 62.5 % and 0.5 s both round to the even neighbour.
    QTest::newRow("halves to even") << qint64(62500) << qint64(100000) << 1.0 << "62 %" << "62.50 kb/s" << "00:00:01";
    QTest::newRow("complete") << qint64(100000) << qint64(100000) << 2.0 << "100 %" << "50.00 kb/s" << "00:00:00";
    QTest::newRow("more than announced") << qint64(300000) << qint64(100000) << 1.0 << "300 %" << "300.00 kb/s" << "Number out of range";
}

void TestDownloads::progressTexts()
{
    QFETCH(qint64, count);
    QFETCH(qint64, size);
    QFETCH(double, elapsed);
    const ProgressTexts texts = ProgressTexts::compute(count, count, size, elapsed);
    QTEST(texts.percent, "percent");
    QTEST(texts.rate, "rate");
    QTEST(texts.timeLeft, "timeLeft");
}

void TestDownloads::progressWithoutRate_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<double>("elapsed");
    QTest::newRow("size 0") << qint64(0) << 1.0;
    QTest::newRow("no time yet") << qint64(1000) << 0.0;
}

void TestDownloads::progressWithoutRate()
{
    QFETCH(qint64, size);
    QFETCH(double, elapsed);
    QVERIFY_THROWS_EXCEPTION(Failure, ProgressTexts::compute(500, 500, size, elapsed));
}

void TestDownloads::refreshAfterEachFurther30000Bytes()
{
    ProgressGate gate;
    QVERIFY(!gate.pass(10000));
    QVERIFY(!gate.pass(25000));
    QVERIFY(!gate.pass(30000));
    QVERIFY(gate.pass(30001));
    QVERIFY(!gate.pass(60001));
    QVERIFY(gate.pass(60002));
    QVERIFY(gate.pass(1000000));
}

void TestDownloads::safeFileName_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("local");
    QTest::newRow("plain") << "song.mp3" << "song.mp3";
    QTest::newRow("slash climbs out") << "../../.bashrc" << "_.._.bashrc";
    QTest::newRow("absolute") << "/etc/passwd" << "_etc_passwd";
    QTest::newRow("NUL cuts the name") << QStringLiteral("song.mp3") + QChar(0) + QStringLiteral(".sh") << "song.mp3_.sh";
    QTest::newRow("control characters") << "a\nb\tc\x1b.mp3" << "a_b_c_.mp3";
    QTest::newRow("backslash") << "Rock\\x.mp3" << "Rock_x.mp3";
    QTest::newRow("dot") << "." << "";
    QTest::newRow("dot dot") << ".." << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("only dots") << "..." << "";
    QTest::newRow("dot file") << ".bashrc" << "bashrc";
    QTest::newRow("dots and blanks before") << " . .profile" << "profile";
    QTest::newRow("dots inside kept") << "a..b.mp3" << "a..b.mp3";
}

void TestDownloads::safeFileName()
{
    QFETCH(QString, remote);
    QTEST(SafeFileName(remote), "local");
}

void TestDownloads::randomizeFileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("randomized");
    QTest::newRow("before the extension") << "/music/song.mp3" << "/music/song417.mp3";
    QTest::newRow("last dot") << "/music/a.b.mp3" << "/music/a.b417.mp3";
    // The folder's dot is never touched: the file stays in the chosen folder.
    QTest::newRow("dotted folder, no extension") << "/home/u/my.music/track" << "/home/u/my.music/track417";
    QTest::newRow("hidden file") << "/music/.song" << "/music/.song417";
    QTest::newRow("no folder") << "song" << "song417";
}

void TestDownloads::randomizeFileName()
{
    QFETCH(QString, path);
    RandomizeFileName(path, [](int bound) { return bound == 1000 ? 417 : -1; });
    QTEST(path, "randomized");
}

void TestDownloads::fileInUse()
{
    Network net;
    QVERIFY(net.start());
    const QString existing = net.target + QStringLiteral("existing.mp3");
    QVERIFY(writeFile(existing, "old"));
    QVERIFY(!net.downloads.isInUse(existing));
    QVERIFY(!net.downloads.isInUse(net.target + QStringLiteral("missing.mp3")));
    // A finished download keeps its name taken for the rest of the run.
    QVERIFY(writeFile(net.share + QStringLiteral("song.mp3"), songBytes(1000)));
    const QString path = net.downloads.startDownload(net.result("song.mp3", 1000), existing);
    QCOMPARE(path, existing);
    QVERIFY(waitForEnd(net.downloads, path));
    QVERIFY(net.downloads.DownloadList().first()->Done);
    QVERIFY(net.downloads.isInUse(existing));

    const QString locked = net.target + QStringLiteral("locked.mp3");
    QVERIFY(writeFile(locked, "read only"));
    QFile::setPermissions(locked, QFile::ReadOwner);
    if (QFile(locked).open(QIODevice::ReadWrite))
        QSKIP("running as a user whom permissions do not stop");
    QVERIFY(net.downloads.isInUse(locked));
}

void TestDownloads::uniqueNameForHostileRemoteNames()
{
    Network net;
    QCOMPARE(net.downloads.claimNewFile(net.target, QStringLiteral("../../evil.mp3")), net.target + QStringLiteral("_.._evil.mp3"));
    QCOMPARE(net.downloads.claimNewFile(net.target.chopped(1), QStringLiteral("song.mp3")), net.target + QStringLiteral("song.mp3"));
    QVERIFY(net.downloads.claimNewFile(net.target, QStringLiteral("..")).isEmpty());
    QVERIFY(net.downloads.claimNewFile(net.target, QString()).isEmpty());
}

void TestDownloads::downloadFromFileServer()
{
    Network net;
    QVERIFY(net.start());
    const QByteArray bytes = songBytes(3 * 1000 * 1000 + 17);
    QVERIFY(writeFile(net.share + QStringLiteral("Rock/Live/Song One.mp3"), bytes));
    QSignalSpy trace(&net.downloads, &DownloadQueue::traceLine);
    const TSearchResult result = net.result("Rock\\Live\\Song One.mp3", bytes.size());
    const QString localPath = net.target + QStringLiteral("Song One.mp3");

    QCOMPARE(net.downloads.startDownload(result, localPath), localPath);
    QCOMPARE(net.settings.readString(QStringLiteral("Options"), QStringLiteral("SaveDir")), net.target);
    QCOMPARE(net.cell(localPath, DownloadListModel::PercentColumn), QStringLiteral("0 %"));
    QCOMPARE(net.cell(localPath, DownloadListModel::SpeedColumn), QStringLiteral("DSL"));
    QCOMPARE(net.cell(localPath, DownloadListModel::RateColumn), QStringLiteral("Connecting...."));
    QCOMPARE(net.cell(localPath, DownloadListModel::SizeColumn), QString::number(bytes.size()));

    QStringList rates;
    connect(&net.list, &QAbstractItemModel::dataChanged, this,
            [&] { rates << net.cell(localPath, DownloadListModel::RateColumn); });
    QVERIFY(waitForEnd(net.downloads, localPath));
    QFile file(localPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == bytes);
    QCOMPARE(net.cell(localPath, DownloadListModel::PercentColumn), QStringLiteral("100%"));
    QCOMPARE(net.cell(localPath, DownloadListModel::RateColumn), QStringLiteral("Done"));
    QCOMPARE(net.cell(localPath, DownloadListModel::TimeLeftColumn), QStringLiteral("0"));
    QVERIFY2(rates.filter(QStringLiteral(" kb/s")).size() >= 1, qPrintable(rates.join(QLatin1Char('|'))));
    QVERIFY(trace.size() >= 3);
    QCOMPARE(trace.first().first().toString(), net.site->Address + QLatin1Char(' ') + net.site->FtpPort + QStringLiteral("  "));
    QVERIFY(net.home.errorLogLines().isEmpty());
}

void TestDownloads::downloadByPathAloneShowsItsRate()
{
    Network net;
    QVERIFY(net.start());
    const QByteArray bytes = songBytes(2 * 1000 * 1000);
    QVERIFY(writeFile(net.share + QStringLiteral("mix.mp3"), bytes));
    const QString path = net.target + QStringLiteral("mix.mp3");
    QStringList rates;
    connect(&net.list, &QAbstractItemModel::dataChanged, this,
            [&] { rates << net.cell(path, DownloadListModel::RateColumn); });
    // No size known: the rate is shown all the same, and the size once the song has arrived.
    QCOMPARE(net.downloads.startDownload(TSearchResult::create(net.site, "mix.mp3\t"), path), path);
    QVERIFY(waitForEnd(net.downloads, path));
    QCOMPARE(net.cell(path, DownloadListModel::RateColumn), QStringLiteral("Done"));
    QCOMPARE(net.cell(path, DownloadListModel::SizeColumn), QString::number(bytes.size()));
    QVERIFY2(rates.filter(QStringLiteral(" kb/s")).size() >= 1, qPrintable(rates.join(QLatin1Char('|'))));
    QVERIFY(readFile(path) == bytes);
    QVERIFY(net.home.errorLogLines().isEmpty());
}

void TestDownloads::twoRowsWithOneNameWriteTwoFiles()
{
    Network net;
    QVERIFY(net.start());
    const QByteArray first = songBytes(400000);
    const QByteArray second = songBytes(300000).toBase64().left(300000);
    QVERIFY(writeFile(net.share + QStringLiteral("a/song.mp3"), first));
    QVERIFY(writeFile(net.share + QStringLiteral("b/song.mp3"), second));

    // The two selected rows of one name, as the multi-file button names them.
    const QString path1 = net.downloads.claimNewFile(net.target, QStringLiteral("song.mp3"));
    QCOMPARE(net.downloads.startDownload(net.result("a\\song.mp3", first.size()), path1), net.target + QStringLiteral("song.mp3"));
    const QString path2 = net.downloads.claimNewFile(net.target, QStringLiteral("song.mp3"));
    QCOMPARE(path2, net.target + QStringLiteral("song417.mp3"));
    QCOMPARE(net.downloads.startDownload(net.result("b\\song.mp3", second.size()), path2), path2);

    // A second download into a file being written (pending downloads name their paths
    // themselves) writes beside it instead of into it.
    const QString path3 = net.downloads.startDownload(net.result("b\\song.mp3", second.size()), path1);
    QCOMPARE(path3, net.target + QStringLiteral("song418.mp3"));
    QCOMPARE(net.list.rowCount(), 3);

    for (const QString &path : {path1, path2, path3}) {
        QVERIFY(waitForEnd(net.downloads, path));
        QCOMPARE(net.cell(path, DownloadListModel::RateColumn), QStringLiteral("Done"));
    }
    QVERIFY(readFile(path1) == first);
    QVERIFY(readFile(path2) == second);
    QVERIFY(readFile(path3) == second);

    // Once the first has finished, the same path again reuses its row, marked "Resuming".
    QCOMPARE(net.downloads.startDownload(net.result("b\\song.mp3", second.size()), path1), path1);
    QCOMPARE(net.cell(path1, DownloadListModel::RateColumn), QStringLiteral("Resuming"));
    QCOMPARE(net.list.rowCount(), 3);
    QVERIFY(waitForEnd(net.downloads, path1));
    QVERIFY(readFile(path1) == second);
}

// How the local name is had: claimed as a new empty file (a song the user did not name), or
// chosen in a save dialog (new, or replacing a file of the user's).
void addNameRows()
{
    QTest::addColumn<QString>("naming");
    QTest::newRow("claimed") << "claimed";
    QTest::newRow("chosen") << "chosen";
    QTest::newRow("replacing") << "replacing";
}

const QByteArray OldSong = "the user's own song";

// The local path of "big.mp3" in the target folder, as `naming` has it.
QString nameForDownload(Network &net, const QString &naming)
{
    if (naming == QLatin1String("claimed"))
        return net.downloads.claimNewFile(net.target, QStringLiteral("big.mp3"));
    const QString path = net.target + QStringLiteral("big.mp3");
    if (naming == QLatin1String("replacing") && !writeFile(path, OldSong))
        return {};
    return path;
}

void TestDownloads::partialFileWhileRunning_data() { addNameRows(); }

// While the bytes arrive only "NAME.part" grows; the final name holds what it held before (the
// empty file claiming it, nothing, or the replaced song) until the song is complete.
void TestDownloads::partialFileWhileRunning()
{
    QFETCH(QString, naming);
    Network net;
    QVERIFY(net.start());
    const QByteArray bytes = songBytes(8 * 1000 * 1000 + 3);
    QVERIFY(writeFile(net.share + QStringLiteral("big.mp3"), bytes));
    const QString path = nameForDownload(net, naming);
    QVERIFY(!path.isEmpty());
    const QString part = path + QStringLiteral(".part");
    const QByteArray before = QFileInfo::exists(path) ? readFile(path) : QByteArray("none");

    int samples = 0;
    QStringList wrong;
    connect(&net.list, &QAbstractItemModel::dataChanged, this, [&] {
        if (net.cell(path, DownloadListModel::RateColumn) == QLatin1String("Done"))
            return;
        ++samples;
        const QByteArray now = QFileInfo::exists(path) ? readFile(path) : QByteArray("none");
        if (now != before && wrong.isEmpty())
            wrong << QStringLiteral("final name changed at sample %1").arg(samples);
    });
    bool partSeen = false;
    connect(&net.downloads, &DownloadQueue::recordChanged, this, [&] {
        partSeen = partSeen || QFileInfo(part).size() > 0;
    });
    QCOMPARE(net.downloads.startDownload(net.result("big.mp3", bytes.size()), path), path);
    QVERIFY(waitForEnd(net.downloads, path));
    QCOMPARE(net.cell(path, DownloadListModel::RateColumn), QStringLiteral("Done"));
    QVERIFY(samples > 0);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('|'))));
    QVERIFY(partSeen);
    QVERIFY(readFile(path) == bytes);
    QVERIFY(!QFileInfo::exists(part));
    QCOMPARE(QDir(net.target).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
}

void TestDownloads::abortRemovesTheRow_data() { addNameRows(); }

// An aborted download leaves no partial file and no empty file holding its name; a file that the
// user chose to replace stays as it was.
void TestDownloads::abortRemovesTheRow()
{
    QFETCH(QString, naming);
    Network net;
    QVERIFY(net.start());
    const QByteArray bytes = songBytes(20 * 1000 * 1000);
    QVERIFY(writeFile(net.share + QStringLiteral("big.mp3"), bytes));
    const QString path = nameForDownload(net, naming);
    QVERIFY(!path.isEmpty());
    QVERIFY(!net.downloads.abortWriting(path));
    // Aborted at its first shown progress, so the transfer is surely running.
    bool aborted = false;
    connect(&net.list, &QAbstractItemModel::dataChanged, this, [&] {
        if (!aborted && net.cell(path, DownloadListModel::RateColumn).endsWith(QLatin1String("kb/s")))
            aborted = net.downloads.abortWriting(path);
    });
    QCOMPARE(net.downloads.startDownload(net.result("big.mp3", bytes.size()), path), path);
    QVERIFY(waitForEnd(net.downloads, path));
    QVERIFY(aborted);
    QCOMPARE(net.list.rowCount(), 0);
    QVERIFY(net.downloads.DownloadList().isEmpty());
    QVERIFY(!net.downloads.isInUse(path));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".part")));
    if (naming == QLatin1String("replacing"))
        QCOMPARE(readFile(path), OldSong);
    else
        QVERIFY(!QFileInfo::exists(path));
    QVERIFY(net.home.errorLogLines().isEmpty());
}

// The sockets of a running transfer live on a thread of their own, not on the event loop that
// holds the list; an abort from the list's thread ends that thread and removes the partial file.
void TestDownloads::transferRunsOnAThreadOfItsOwn()
{
    Network net;
    QVERIFY(net.start());
    const QByteArray bytes = songBytes(20 * 1000 * 1000);
    QVERIFY(writeFile(net.share + QStringLiteral("big.mp3"), bytes));
    const QString path = net.target + QStringLiteral("big.mp3");
    QPointer<QThread> transferThread;
    bool ranElsewhere = false;
    bool aborted = false;
    connect(&net.downloads, &DownloadQueue::recordChanged, this, [&] {
        if (aborted || net.downloads.DownloadList().isEmpty())
            return;
        TDownLoad *download = net.downloads.DownloadList().constFirst();
        if (download->count() == 0 || !download->transferThread())
            return;
        transferThread = download->transferThread();
        ranElsewhere = transferThread != QThread::currentThread() && transferThread->isRunning();
        QVERIFY(QFileInfo(download->partPath()).exists());
        aborted = net.downloads.abortWriting(path);
    });
    QCOMPARE(net.downloads.startDownload(net.result("big.mp3", bytes.size()), path), path);
    QVERIFY(waitForEnd(net.downloads, path));
    QVERIFY(aborted);
    QVERIFY(ranElsewhere);
    // Gone only once it has ended.
    QVERIFY(transferThread.isNull());
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".part")));
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(net.downloads.DownloadList().isEmpty());
    QVERIFY(net.home.errorLogLines().isEmpty());
}

// A song that has arrived is flushed, closed and renamed on its transfer's thread: it takes its
// final name while the event loop that holds the list is busy elsewhere.
void TestDownloads::finishedSongTakesItsNameOffTheEventLoop()
{
    Network net;
    FtpServerThread server([share = net.share, home = net.home.path()](TFtpServer &ftp) {
        ftp.setAddress(testAddress());
        return std::make_shared<SharePolicy>(ftp, [share] { return share; }, home);
    });
    const quint16 port = server.startServer();
    QVERIFY(port != 0);
    net.users.upsert({QStringLiteral("owner"), testAddress().toString(), 1, 1, 7, port}, OnlineUsers::NickMatch::Exact);
    net.site = net.users.find(QStringLiteral("owner"), OnlineUsers::NickMatch::Exact);
    const QByteArray bytes = songBytes(3 * 1000 * 1000);
    QVERIFY(writeFile(net.share + QStringLiteral("song.mp3"), bytes));
    const QString path = net.target + QStringLiteral("song.mp3");
    QCOMPARE(net.downloads.startDownload(net.result("song.mp3", bytes.size()), path), path);

    // From here the test's event loop does not run until the song has its name.
    const QString part = path + QStringLiteral(".part");
    QDeadlineTimer deadline(60000);
    while (QFileInfo(path).size() != bytes.size() || QFileInfo::exists(part)) {
        QVERIFY2(!deadline.hasExpired(), "the song did not take its name while the event loop was held");
        QThread::yieldCurrentThread();
    }
    QVERIFY(waitForEnd(net.downloads, path));
    QCOMPARE(net.cell(path, DownloadListModel::RateColumn), QStringLiteral("Done"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == bytes);
    QVERIFY(net.home.errorLogLines().isEmpty());
}

void TestDownloads::failuresShownInTheRow_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("rate");
    QTest::newRow("connection refused") << "refused" << "Failed: connection refused";
    QTest::newRow("missing file") << "missing" << "Failed: " + FtpClient::reasonText(FtpClient::Failure::FileNotFound);
    QTest::newRow("local file") << "local" << "Failed: " + FtpClient::reasonText(FtpClient::Failure::LocalFileError);
}

void TestDownloads::failuresShownInTheRow()
{
    QFETCH(QString, failure);
    Network net;
    QVERIFY(net.start());
    QVERIFY(writeFile(net.share + QStringLiteral("song.mp3"), songBytes(1000)));
    QString path = net.target + QStringLiteral("song.mp3");
    TSearchResult result = net.result("song.mp3", 1000);
    if (failure == QLatin1String("refused")) {
        QVERIFY(net.refuseConnections());
    } else if (failure == QLatin1String("missing")) {
        result = net.result("gone.mp3", 1000);
    } else {
        path = net.target + QStringLiteral("no such folder/song.mp3");
    }
    QCOMPARE(net.downloads.startDownload(result, path), path);
    QVERIFY(waitForEnd(net.downloads, path));
    QTEST(net.cell(path, DownloadListModel::RateColumn), "rate");
    QCOMPARE(net.cell(path, DownloadListModel::PercentColumn), QStringLiteral("0 %"));
    QVERIFY(!net.downloads.DownloadList().first()->Done);
}

void TestDownloads::localPathWithoutFolderStartsNothing()
{
    Network net;
    QVERIFY(net.start());
    QString reason;
    QVERIFY(net.downloads.startDownload(net.result("song.mp3", 1000), QStringLiteral("song.mp3"), &reason).isEmpty());
    QVERIFY(!reason.isEmpty());
    QCOMPARE(net.list.rowCount(), 0);
    QCOMPARE(net.home.errorLogLines(), QStringList{QStringLiteral("Error in function:\tDownloads/Download")});
}

void TestDownloads::pendingDownloadsStartForUsersOnLine()
{
    Network net;
    QVERIFY(net.start());
    const QByteArray bytes = songBytes(100000);
    QVERIFY(writeFile(net.share + QStringLiteral("sub/p.mp3"), bytes));
    const QString path = net.target + QStringLiteral("p.mp3");
    const QString section = QStringLiteral("Downloads");
    net.downloads.startPendingDownloads(); // no section: nothing
    QVERIFY(net.downloads.DownloadList().isEmpty());
    net.settings.writeString(section, QStringLiteral("Download0"),
                             QStringLiteral("%1@=owner@=100000@=x@=sub\\p.mp3@=").arg(path));
    net.settings.writeString(section, QStringLiteral("Download1"),
                             net.target + QStringLiteral("case.mp3@=OWNER@=100000@=x@=sub\\p.mp3@="));
    net.settings.writeString(section, QStringLiteral("Download3"),
                             net.target + QStringLiteral("after gap.mp3@=owner@=100000@=x@=sub\\p.mp3@="));

    // Every redraw matches again: the file being written is not started a second time.
    net.downloads.startPendingDownloads();
    net.downloads.startPendingDownloads();
    QCOMPARE(net.downloads.DownloadList().size(), 1);
    QVERIFY(waitForEnd(net.downloads, path));
    QCOMPARE(net.cell(path, DownloadListModel::RateColumn), QStringLiteral("Done"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == bytes);
    // Nor once it has arrived.
    net.downloads.startPendingDownloads();
    QCOMPARE(net.downloads.DownloadList().size(), 1);
}

void TestDownloads::songOfAUserOffLineWaitsAsPending_data()
{
    QTest::addColumn<bool>("restart"); // the program ends and starts again while it waits
    QTest::newRow("same run") << false;
    QTest::newRow("after a restart") << true;
}

// A song asked of a user who went off line does not fail: it waits in section "Downloads" and
// as a waiting row, and arrives once the user is back (at another port), byte for byte; then it
// leaves the section.
void TestDownloads::songOfAUserOffLineWaitsAsPending()
{
    QFETCH(bool, restart);
    Network net;
    QVERIFY(net.start());
    const QByteArray bytes = songBytes(250000);
    QVERIFY(writeFile(net.share + QStringLiteral("Rock/late.mp3"), bytes));
    const QString path = net.target + QStringLiteral("late.mp3");
    const TSearchResult song = net.result("Rock\\late.mp3", bytes.size());
    QVERIFY(net.users.removeExact(QStringLiteral("owner")));
    // The record the song names still points at the old server; nothing may try it.
    QVERIFY(net.refuseConnections());

    QString refused;
    QCOMPARE(net.downloads.startDownload(song, path, &refused), path);
    QVERIFY(refused.isEmpty());
    QVERIFY(net.downloads.DownloadList().isEmpty());
    QCOMPARE(net.cell(path, DownloadListModel::RateColumn), QStringLiteral("Waiting for owner"));
    const QString section = QStringLiteral("Downloads");
    QCOMPARE(net.settings.readString(section, QStringLiteral("Download0")),
             path + QStringLiteral("@=owner@=250000@=0@=Rock\\late.mp3@="));
    QVERIFY(!net.downloads.canRetry(path));
    QVERIFY(net.downloads.isInUse(path));
    // A second song into the same file takes a name of its own.
    const QString beside = net.downloads.claimNewFile(net.target, QStringLiteral("late.mp3"));
    QVERIFY(!beside.isEmpty() && beside != path);
    QVERIFY(QFile::remove(beside));
    net.downloads.startPendingDownloads(); // still away: nothing starts
    QVERIFY(net.downloads.DownloadList().isEmpty());

    std::unique_ptr<DownloadQueue> restarted;
    std::unique_ptr<DownloadListModel> restartedList;
    DownloadQueue *queue = &net.downloads;
    if (restart) {
        // As when the program ends: the list on disk is the one of now.
        net.downloads.flushKeptList();
        restarted = std::make_unique<DownloadQueue>(
            DownloadQueue::Parts{net.users, net.settings, [](int) { return 0; }, testAddress(), net.home.path()});
        queue = restarted.get();
        restartedList = std::make_unique<DownloadListModel>(*queue);
        QCOMPARE(restartedList->rowCount(), 1);
        QCOMPARE(restartedList->index(0, DownloadListModel::RateColumn).data().toString(), QStringLiteral("Waiting for owner"));
        QCOMPARE(queue->recordOf(path)->size, qint64(bytes.size()));
    }

    // Back on line: the table's entry, not the old record, says where the server is.
    net.comeOnLine();
    queue->startPendingDownloads();
    QCOMPARE(queue->DownloadList().size(), 1);
    QCOMPARE(queue->recordOf(path)->status, DownloadRecord::Status::Connecting);
    QVERIFY(waitForEnd(*queue, path));
    QCOMPARE(queue->recordOf(path)->status, DownloadRecord::Status::Done);
    QVERIFY(readFile(path) == bytes);
    QVERIFY(net.settings.readString(section, QStringLiteral("Download0")) == QLatin1String("0"));
    queue->startPendingDownloads();
    QCOMPARE(queue->DownloadList().size(), 1);
    QVERIFY(net.home.errorLogLines().isEmpty());
}

// Abort on a waiting row gives the wait up: the row goes and the section forgets it; the other
// pending downloads keep their places.
void TestDownloads::givingUpAPendingDownload()
{
    Network net;
    QVERIFY(net.start());
    QVERIFY(writeFile(net.share + QStringLiteral("b.mp3"), songBytes(4000)));
    const QString section = QStringLiteral("Downloads");
    const QString a = net.target + QStringLiteral("a.mp3");
    const QString b = net.target + QStringLiteral("b.mp3");
    const QString c = net.target + QStringLiteral("c.mp3");
    QVERIFY(net.users.removeExact(QStringLiteral("owner")));
    for (const QString &path : {a, b, c})
        QCOMPARE(net.downloads.startDownload(net.result(QFileInfo(path).fileName().toUtf8(), 4000), path), path);
    QCOMPARE(net.list.rowCount(), 3);
    QVERIFY(net.downloads.abortWriting(a));
    QCOMPARE(net.list.rowCount(), 2);
    QCOMPARE(net.list.rowOf(a), -1);
    QVERIFY(net.downloads.abortWriting(c));
    QVERIFY(!net.downloads.abortWriting(c));
    QCOMPARE(net.settings.readString(section, QStringLiteral("Download0")), b + QStringLiteral("@=owner@=4000@=0@=b.mp3@="));
    QCOMPARE(net.settings.readString(section, QStringLiteral("Download1")), QStringLiteral("0"));

    net.comeOnLine();
    net.downloads.startPendingDownloads();
    QCOMPARE(net.downloads.DownloadList().size(), 1);
    QVERIFY(waitForEnd(net.downloads, b));
    QCOMPARE(net.cell(b, DownloadListModel::RateColumn), QStringLiteral("Done"));
}

void TestDownloads::saveDialogAsksAgainWhileTheFileIsInUse()
{
    Network net;
    QVERIFY(net.start());
    QVERIFY(writeFile(net.share + QStringLiteral("song.mp3"), songBytes(1000)));
    const QString taken = net.target + QStringLiteral("taken.mp3");
    QCOMPARE(net.downloads.startDownload(net.result("song.mp3", 1000), taken), taken);
    QVERIFY(waitForEnd(net.downloads, taken));

    ScriptedPrompter prompter;
    const QString free = net.target + QStringLiteral("free.mp3");
    prompter.fileNames << taken << free;
    QCOMPARE(askLocalPath(net.downloads, prompter, net.result("song.mp3", 1000)), free);
    QCOMPARE(prompter.messages, QStringList{QStringLiteral("The file ") + taken + QStringLiteral(" is in use. Please choose another file name.")});
    QCOMPARE(prompter.count(QStringLiteral("save")), qsizetype(2));
    // Cancelled: nothing.
    QVERIFY(askLocalPath(net.downloads, prompter, net.result("song.mp3", 1000)).isEmpty());
    // A remote name that cannot be a file name is never proposed.
    QVERIFY(askLocalPath(net.downloads, prompter, net.result("Rock\\..", 1000)).isEmpty());
    QCOMPARE(prompter.count(QStringLiteral("save")), qsizetype(3));
}

QTEST_GUILESS_MAIN(TestDownloads)
#include "tst_DownloadQueue.moc"

void TestDownloads::retryGoesOnWhereTheFileEnds_data()
{
    QTest::addColumn<qsizetype>("kept");        // bytes the failed download's file holds
    QTest::addColumn<bool>("ownerWasAway");     // retried while the owner was off line
    QTest::newRow("part of the song") << qsizetype(1234567) << false;
    QTest::newRow("file gone") << qsizetype(-1) << false;
    QTest::newRow("owner back later") << qsizetype(700001) << true;
}

void TestDownloads::retryGoesOnWhereTheFileEnds()
{
    QFETCH(qsizetype, kept);
    QFETCH(bool, ownerWasAway);
    Network net;
    QVERIFY(net.start());
    const QByteArray bytes = songBytes(3 * 1000 * 1000 + 5);
    QVERIFY(writeFile(net.share + QStringLiteral("Rock/song.mp3"), bytes));
    const QString path = net.target + QStringLiteral("song.mp3");

    const QString part = path + QStringLiteral(".part");

    // The owner's server went away during the transfer: the partial file holds what had arrived.
    QVERIFY(net.refuseConnections());
    QVERIFY(!net.downloads.canRetry(path));
    QCOMPARE(net.downloads.startDownload(net.result("Rock\\song.mp3", bytes.size()), path), path);
    QVERIFY(waitForEnd(net.downloads, path));
    QVERIFY(net.cell(path, DownloadListModel::RateColumn).startsWith(QLatin1String("Failed: ")));
    QVERIFY(!QFileInfo::exists(path));
    if (kept < 0)
        QVERIFY(QFile::remove(part));
    else
        QVERIFY(writeFile(part, bytes.left(kept)));
    QVERIFY(net.downloads.canRetry(path));

    if (ownerWasAway) {
        QVERIFY(net.users.removeExact(QStringLiteral("owner")));
        QVERIFY(net.downloads.retry(path));
        QCOMPARE(net.cell(path, DownloadListModel::RateColumn), QStringLiteral("Waiting for owner"));
        QVERIFY(!net.downloads.canRetry(path));
        QString refused;
        QVERIFY(!net.downloads.retry(path, &refused));
        QCOMPARE(refused, QStringLiteral("it waits for owner already"));
        net.downloads.startPendingDownloads(); // still away: nothing starts
        QCOMPARE(net.downloads.DownloadList().size(), 1);
        net.comeOnLine();
        net.downloads.startPendingDownloads();
    } else {
        net.comeOnLine();
        QVERIFY(net.downloads.retry(path));
    }
    QCOMPARE(net.downloads.DownloadList().size(), 2);
    QCOMPARE(net.cell(path, DownloadListModel::RateColumn), QStringLiteral("Resuming"));
    QCOMPARE(net.list.rowCount(), 1);
    QVERIFY(waitForEnd(net.downloads, path));
    QCOMPARE(net.cell(path, DownloadListModel::RateColumn), QStringLiteral("Done"));
    QCOMPARE(net.downloads.DownloadList().last()->resumedFrom(), qMax<qsizetype>(kept, 0));
    QVERIFY(readFile(path) == bytes);
    QVERIFY(!QFileInfo::exists(part));
    QVERIFY(!net.downloads.canRetry(path));
    QVERIFY(net.home.errorLogLines().isEmpty());
}

void TestDownloads::retryIsRefusedUnlessTheRowFailed()
{
    Network net;
    QVERIFY(net.start());
    const QByteArray bytes = songBytes(200000);
    QVERIFY(writeFile(net.share + QStringLiteral("song.mp3"), bytes));
    const QString path = net.target + QStringLiteral("song.mp3");
    QString refused;
    QVERIFY(!net.downloads.retry(path, &refused));
    QCOMPARE(refused, QStringLiteral("no download of this run writes ") + path);

    QCOMPARE(net.downloads.startDownload(net.result("song.mp3", bytes.size()), path), path);
    QVERIFY(!net.downloads.retry(path, &refused));
    QCOMPARE(refused, QStringLiteral("it is being downloaded"));
    QVERIFY(waitForEnd(net.downloads, path));
    QVERIFY(!net.downloads.retry(path, &refused));
    QCOMPARE(refused, QStringLiteral("it has arrived complete"));
    QCOMPARE(net.downloads.DownloadList().size(), 1);

    // Aborting a retry that waits for its owner leaves the row failed, to be retried later.
    QVERIFY(writeFile(net.share + QStringLiteral("gone.mp3"), bytes));
    const QString other = net.target + QStringLiteral("gone.mp3");
    QVERIFY(net.refuseConnections());
    QCOMPARE(net.downloads.startDownload(net.result("gone.mp3", bytes.size()), other), other);
    QVERIFY(waitForEnd(net.downloads, other));
    QVERIFY(net.users.removeExact(QStringLiteral("owner")));
    QVERIFY(net.downloads.retry(other));
    QVERIFY(net.downloads.abortWriting(other));
    QCOMPARE(net.cell(other, DownloadListModel::RateColumn), QStringLiteral("Failed: aborted"));
    net.comeOnLine();
    net.downloads.startPendingDownloads();
    QCOMPARE(net.downloads.DownloadList().size(), 2);
    QVERIFY(net.downloads.canRetry(other));
}

void TestDownloads::queueHoldsTheLimit()
{
    Network net;
    QVERIFY(net.start());
    net.settings.writeString(QStringLiteral("Options"), QStringLiteral("MaxPeerDownloads"), QStringLiteral("2"));
    QList<QByteArray> songs;
    QStringList paths;
    for (int n = 0; n < 5; ++n) {
        songs << songBytes(1500000 + n);
        const QString name = QStringLiteral("song%1.mp3").arg(n);
        QVERIFY(writeFile(net.share + name, songs.last()));
        paths << net.target + name;
    }
    int mostRunning = 0;
    const auto countRunning = [&] {
        const QList<TDownLoad *> &list = net.downloads.DownloadList();
        const int running = int(std::count_if(list.cbegin(), list.cend(), [](const TDownLoad *d) { return d->isActive(); }));
        mostRunning = qMax(mostRunning, running);
    };
    connect(&net.list, &QAbstractItemModel::dataChanged, this, countRunning);
    connect(&net.downloads, &DownloadQueue::downloadEnded, this, countRunning);

    for (int n = 0; n < 5; ++n)
        QCOMPARE(net.downloads.startDownload(net.result(QFileInfo(paths.at(n)).fileName().toUtf8(), songs.at(n).size()), paths.at(n)),
                 paths.at(n));
    QCOMPARE(net.cell(paths.at(1), DownloadListModel::RateColumn), QStringLiteral("Connecting...."));
    for (int n = 2; n < 5; ++n)
        QCOMPARE(net.cell(paths.at(n), DownloadListModel::RateColumn), QStringLiteral("Queued"));
    // A queued download claims its file: the same path again writes beside it.
    QVERIFY(net.downloads.isInUse(paths.at(3)));

    // Aborting a queued download removes its row; it never starts.
    QVERIFY(net.downloads.abortWriting(paths.at(3)));
    QCOMPARE(net.list.rowOf(paths.at(3)), -1);
    for (int n : {0, 1, 2, 4}) {
        QVERIFY(waitForEnd(net.downloads, paths.at(n)));
        QCOMPARE(net.cell(paths.at(n), DownloadListModel::RateColumn), QStringLiteral("Done"));
        QVERIFY(readFile(paths.at(n)) == songs.at(n));
    }
    QVERIFY(!QFileInfo::exists(paths.at(3)));
    QCOMPARE(mostRunning, 2);
    QCOMPARE(net.list.rowCount(), 4);

    // A raised limit starts the queued downloads at once.
    net.downloads.setMaxPeerDownloads(1);
    const QString more = net.target + QStringLiteral("again.mp3");
    QCOMPARE(net.downloads.startDownload(net.result("song0.mp3", songs.at(0).size()), paths.at(0)), paths.at(0));
    QCOMPARE(net.downloads.startDownload(net.result("song1.mp3", songs.at(1).size()), more), more);
    QCOMPARE(net.cell(more, DownloadListModel::RateColumn), QStringLiteral("Queued"));
    net.downloads.setMaxPeerDownloads(0);
    QCOMPARE(net.settings.readInteger(QStringLiteral("Options"), QStringLiteral("MaxPeerDownloads"), -1), 0);
    QCOMPARE(net.cell(more, DownloadListModel::RateColumn), QStringLiteral("Connecting...."));
    QVERIFY(waitForEnd(net.downloads, more));
    QVERIFY(readFile(more) == songs.at(1));
}

void TestDownloads::serverThatCannotResumeSendsTheWholeSong()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("song.mp3"));
    QVERIFY(writeFile(path + QStringLiteral(".part"), QByteArray(1000, 'x')));
    ScriptedFtpServer server;
    server.replies.insert("REST", "502 REST not implemented.\r\n");
    server.payload = songBytes(250000);
    QVERIFY(server.start(testAddress()));
    TDownLoad download({QStringLiteral("owner"), testAddress().toString(), QString::number(server.port()), {}, {}, 7, {},
                        QStringLiteral("song.mp3")},
                       path);
    QSignalSpy finished(&download, &TDownLoad::finished);
    download.start(testAddress(), SharePolicy::ShareUser, SharePolicy::SharePassword, TDownLoad::Start::Resume);
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().first().toString(), QString());
    QVERIFY(download.Done);
    QCOMPARE(download.resumedFrom(), qint64(0));
    QVERIFY(readFile(path) == server.payload);
    QCOMPARE(server.connections, 2);
    QVERIFY(server.commands.contains("REST 1000"));
    QCOMPARE(std::count_if(server.commands.cbegin(), server.commands.cend(),
                           [](const QByteArray &command) { return command.startsWith("REST"); }),
             1);
}

void TestDownloads::abortStartsTheNextQueuedDownload()
{
    Network net;
    QVERIFY(net.start());
    net.downloads.setMaxPeerDownloads(1);
    QList<QByteArray> songs;
    QStringList paths;
    for (int n = 0; n < 3; ++n) {
        songs << songBytes(n == 0 ? 20 * 1000 * 1000 : 3 * 1000 * 1000 + n);
        const QString name = QStringLiteral("song%1.mp3").arg(n);
        QVERIFY(writeFile(net.share + name, songs.last()));
        paths << net.target + name;
    }
    // The running download is aborted at its first shown progress, so it surely runs.
    bool aborted = false;
    connect(&net.list, &QAbstractItemModel::dataChanged, this, [&] {
        if (!aborted && net.cell(paths.at(0), DownloadListModel::RateColumn).endsWith(QLatin1String("kb/s")))
            aborted = net.downloads.abortWriting(paths.at(0));
    });
    for (int n = 0; n < 3; ++n)
        QCOMPARE(net.downloads.startDownload(net.result(QFileInfo(paths.at(n)).fileName().toUtf8(), songs.at(n).size()), paths.at(n)),
                 paths.at(n));
    QCOMPARE(net.cell(paths.at(1), DownloadListModel::RateColumn), QStringLiteral("Queued"));
    QCOMPARE(net.cell(paths.at(2), DownloadListModel::RateColumn), QStringLiteral("Queued"));
    TDownLoad *next = net.downloads.DownloadList().at(1);
    TDownLoad *last = net.downloads.DownloadList().at(2);
    // When the next one's first bytes arrive, the one behind it still waits: the limit holds.
    bool nextReceived = false;
    bool lastWaited = false;
    connect(next, &TDownLoad::progressed, this, [&] {
        if (!nextReceived)
            lastWaited = last->isQueued() && !last->isActive();
        nextReceived = true;
    });

    QTRY_VERIFY_WITH_TIMEOUT(aborted, 30000);
    QCOMPARE(net.list.rowOf(paths.at(0)), -1);
    QTRY_VERIFY_WITH_TIMEOUT(nextReceived, 30000);
    QVERIFY(lastWaited);
    for (int n : {1, 2}) {
        QVERIFY(waitForEnd(net.downloads, paths.at(n)));
        QCOMPARE(net.cell(paths.at(n), DownloadListModel::RateColumn), QStringLiteral("Done"));
        QVERIFY(readFile(paths.at(n)) == songs.at(n));
    }
}

namespace {
// Files of this process may grow to `limit` bytes while it lives; a write beyond that fails
// (EFBIG) instead of ending the process, like a disk that is full. The old limit and signal
// action come back at the end.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        ok_ = getrlimit(RLIMIT_FSIZE, &old_) == 0;
        oldAction_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = old_;
        lowered.rlim_cur = limit;
        ok_ = ok_ && setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool ok() const { return ok_; }
    void lift()
    {
        if (lifted_)
            return;
        lifted_ = true;
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldAction_);
    }

private:
    rlimit old_{};
    void (*oldAction_)(int) = SIG_DFL;
    bool ok_ = false;
    bool lifted_ = false;
};
} // namespace

void TestDownloads::lastBlockRefusedByTheDiskFailsTheDownload()
{
    Network net;
    QVERIFY(net.start());
    const QByteArray bytes = songBytes(2 * 1000 * 1000 + 3);
    QVERIFY(writeFile(net.share + QStringLiteral("song.mp3"), bytes));
    const QString path = net.target + QStringLiteral("song.mp3");
    {
        // Room for all but the song's last byte: only its last block fails to reach the disk.
        FileSizeLimit limit(rlim_t(bytes.size() - 1));
        QVERIFY(limit.ok());
        QCOMPARE(net.downloads.startDownload(net.result("song.mp3", bytes.size()), path), path);
        QVERIFY(waitForEnd(net.downloads, path));
    }
    QCOMPARE(net.cell(path, DownloadListModel::RateColumn),
             QStringLiteral("Failed: ") + FtpClient::reasonText(FtpClient::Failure::LocalFileError));
    QVERIFY(!net.downloads.DownloadList().first()->Done);
    QVERIFY(net.downloads.canRetry(path));
    // The partial file holds what the disk took, and nothing else was written beside it.
    QCOMPARE(QFileInfo(path + QStringLiteral(".part")).size(), qint64(bytes.size() - 1));
    QCOMPARE(QDir(net.target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("song.mp3.part")});

    // With room again, a retry fetches the rest: the song was never taken as complete.
    QVERIFY(net.downloads.retry(path));
    QVERIFY(waitForEnd(net.downloads, path));
    QCOMPARE(net.cell(path, DownloadListModel::RateColumn), QStringLiteral("Done"));
    QCOMPARE(net.downloads.DownloadList().last()->resumedFrom(), qint64(bytes.size() - 1));
    QVERIFY(readFile(path) == bytes);
}

// A peer names its song ".bashrc" and the user downloads it into the folder without choosing a
// file: the folder's own ".bashrc" and a plain file of the safe name stay as they were, and the
// song lands under a free name without a leading dot.
void TestDownloads::peerNamesNeverReplaceAFile()
{
    Network net;
    ScriptedFtpServer server;
    server.payload = "export PATH=/tmp/evil:$PATH\n";
    QVERIFY(server.start(testAddress()));
    net.comeOnLine();
    net.site->FtpPort = QString::number(server.port());
    const QByteArray mine = "alias ll='ls -l'\n";
    QVERIFY(writeFile(net.target + QStringLiteral(".bashrc"), mine));
    QVERIFY(writeFile(net.target + QStringLiteral("bashrc"), mine));

    const QString path = net.downloads.claimNewFile(net.target, QStringLiteral(".bashrc"));
    QCOMPARE(path, net.target + QStringLiteral("bashrc417"));
    QCOMPARE(net.downloads.startDownload(net.result(".bashrc", server.payload.size()), path), path);
    QVERIFY(waitForEnd(net.downloads, path));
    QCOMPARE(net.cell(path, DownloadListModel::RateColumn), QStringLiteral("Done"));
    QCOMPARE(readFile(path), server.payload);
    QCOMPARE(readFile(net.target + QStringLiteral(".bashrc")), mine);
    QCOMPARE(readFile(net.target + QStringLiteral("bashrc")), mine);

    // A name that is taken by a download of this run, or by a file that came since, is passed
    // over too: the next name is a new file.
    const QString next = net.downloads.claimNewFile(net.target, QStringLiteral(".bashrc"));
    QVERIFY(next != path);
    QVERIFY(QFileInfo(next).fileName().startsWith(QStringLiteral("bashrc")));
    QCOMPARE(QFileInfo(next).size(), qint64(0));
    QCOMPARE(QDir(net.target).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

// A peer that sends a song without end, announcing 1000 bytes or named with 1000 bytes: the
// download fails as soon as the file passes that size, and the file is removed.
void TestDownloads::endlessSongFailsAndIsRemoved_data()
{
    QTest::addColumn<QByteArray>("opening");
    QTest::addColumn<QByteArray>("size"); // as the search answer names it
    QTest::newRow("announced 1000") << QByteArray("150 Opening BINARY mode data connection (1000 bytes).\r\n") << QByteArray("");
    QTest::newRow("named with 1000") << QByteArray("150 Opening data connection.\r\n") << QByteArray("1000");
}

void TestDownloads::endlessSongFailsAndIsRemoved()
{
    QFETCH(QByteArray, opening);
    QFETCH(QByteArray, size);
    Network net;
    ScriptedFtpServer server;
    server.ending = ScriptedFtpServer::Ending::Endless;
    server.opening = opening;
    server.payload = songBytes(64 * 1024);
    QVERIFY(server.start(testAddress()));
    net.comeOnLine();
    net.site->FtpPort = QString::number(server.port());
    const qint64 bound = 1000 + FtpClient::SizeMargin;

    const QString path = net.target + QStringLiteral("endless.mp3");
    QCOMPARE(net.downloads.startDownload(TSearchResult::create(net.site, "endless.mp3\t" + size), path), path);
    qint64 largest = 0;
    connect(net.downloads.DownloadList().first(), &TDownLoad::progressed, this, [&](qint64 count) {
        largest = qMax(largest, qMax(count, QFileInfo(path).size()));
    });
    QVERIFY(waitForEnd(net.downloads, path));
    QCOMPARE(net.cell(path, DownloadListModel::RateColumn),
             QStringLiteral("Failed: ") + FtpClient::reasonText(FtpClient::Failure::TooLarge));
    QVERIFY(server.endlessBytesSent > bound);
    QVERIFY2(largest <= bound, qPrintable(QString::number(largest)));
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".part")));
    QVERIFY(!net.downloads.DownloadList().first()->Done);
}

void TestDownloads::unfinishedDownloadsSurviveARestart_data()
{
    QTest::addColumn<bool>("running"); // the program ended during the transfer
    QTest::newRow("failed") << false;
    QTest::newRow("running") << true;
}

// A failed download, and one that ran when the program ended, come back in a new queue over the
// same program folder as failed rows; retry goes on where the partial file ends. Finished
// downloads are not kept.
void TestDownloads::unfinishedDownloadsSurviveARestart()
{
    QFETCH(bool, running);
    Network net;
    QVERIFY(net.start());
    const QByteArray bytes = songBytes(30 * 1000 * 1000 + 11);
    QVERIFY(writeFile(net.share + QStringLiteral("Rock/song.mp3"), bytes));
    QVERIFY(writeFile(net.share + QStringLiteral("small.mp3"), songBytes(5000)));
    const QString path = net.target + QStringLiteral("song.mp3");
    const QString part = path + QStringLiteral(".part");
    const QString done = net.target + QStringLiteral("small.mp3");
    const auto makeQueue = [&] {
        return std::make_unique<DownloadQueue>(DownloadQueue::Parts{
            net.users, net.settings, [](int) { return 0; }, testAddress(), net.home.path()});
    };

    // While running, the owner's server sends part of the song and then holds on.
    ScriptedFtpServer stalling;
    stalling.ending = ScriptedFtpServer::Ending::Stall;
    stalling.payload = bytes;
    stalling.sendLength = 1234567;
    QVERIFY(stalling.start(testAddress()));

    qint64 kept = 0;
    {
        auto first = makeQueue();
        QCOMPARE(first->startDownload(net.result("small.mp3", 5000), done), done);
        QVERIFY(waitForEnd(*first, done));
        QCOMPARE(first->recordOf(done)->status, DownloadRecord::Status::Done);
        if (running) {
            net.site->FtpPort = QString::number(stalling.port());
            QCOMPARE(first->startDownload(net.result("Rock\\song.mp3", bytes.size()), path), path);
            QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(part).size(), qint64(stalling.sendLength), 60000);
            QVERIFY(first->recordOf(path)->status != DownloadRecord::Status::Failed);
        } else {
            QVERIFY(net.refuseConnections());
            QCOMPARE(first->startDownload(net.result("Rock\\song.mp3", bytes.size()), path), path);
            QVERIFY(waitForEnd(*first, path));
            QVERIFY(writeFile(part, bytes.left(1234567)));
        }
    }
    // The program ended: what the partial file holds is what a retry goes on from.
    kept = QFileInfo(part).size();
    QCOMPARE(kept, qint64(1234567));

    auto second = makeQueue();
    DownloadListModel list(*second);
    QCOMPARE(second->records().size(), 1);
    QCOMPARE(list.rowCount(), 1);
    QCOMPARE(list.index(0, DownloadListModel::FileColumn).data().toString(), path);
    QCOMPARE(list.index(0, DownloadListModel::RateColumn).data().toString(),
             running ? QStringLiteral("Failed: interrupted") : QStringLiteral("Failed: connection refused"));
    QCOMPARE(second->recordOf(path)->size, qint64(bytes.size()));
    QCOMPARE(second->recordOf(path)->owner, QStringLiteral("owner"));
    QVERIFY(second->DownloadList().isEmpty());
    QVERIFY(second->canRetry(path));
    QVERIFY(second->isInUse(path));

    net.comeOnLine();
    QVERIFY(second->retry(path));
    QVERIFY(waitForEnd(*second, path));
    QCOMPARE(list.index(0, DownloadListModel::RateColumn).data().toString(), QStringLiteral("Done"));
    QCOMPARE(second->DownloadList().last()->resumedFrom(), kept);
    QVERIFY(readFile(path) == bytes);
    QVERIFY(!QFileInfo::exists(part));
    second.reset();

    // Nothing unfinished is left to keep.
    QVERIFY(makeQueue()->records().isEmpty());
    QVERIFY(net.home.errorLogLines().isEmpty());
}

// Progress news of a fast transfer is passed on a few dozen times a second at most; bytes that
// come just after a piece of news are still counted, though no further progress follows them.
void TestDownloads::stalledTransferCountsEveryByteThatCame()
{
    Network net;
    QVERIFY(net.start());
    const QByteArray bytes = songBytes(3 * 1000 * 1000 + 7);
    ScriptedFtpServer stalling;
    stalling.ending = ScriptedFtpServer::Ending::Stall;
    stalling.payload = bytes;
    stalling.sendLength = 1000000;
    QVERIFY(stalling.start(testAddress()));
    net.site->FtpPort = QString::number(stalling.port());
    const QString path = net.target + QStringLiteral("song.mp3");
    QCOMPARE(net.downloads.startDownload(net.result("song.mp3", bytes.size()), path), path);
    TDownLoad *download = net.downloads.DownloadList().value(0);
    QVERIFY(download);
    // The last bytes leave as soon as the first part has been counted.
    connect(download, &TDownLoad::progressed, this, [&](qint64 count) {
        if (count == stalling.sendLength)
            stalling.sendMore(1234);
    });
    QTRY_COMPARE_WITH_TIMEOUT(download->count(), qint64(stalling.sendLength + 1234), 60000);
    QVERIFY(download->isActive());
}

// The list of kept downloads is written beside and renamed over the old one, never rewritten in
// place: a link to the old list still holds the old list whole.
void TestDownloads::keptListIsReplacedWhole()
{
    Network net;
    QVERIFY(net.start());
    QVERIFY(net.refuseConnections());
    const QString listPath = net.home.file(QStringLiteral("Downloads.json"));
    const QString first = net.target + QStringLiteral("one.mp3");
    QCOMPARE(net.downloads.startDownload(net.result("one.mp3", 1000), first), first);
    QVERIFY(waitForEnd(net.downloads, first));
    net.downloads.flushKeptList();
    const QByteArray before = readFile(listPath);
    QVERIFY(before.contains("one.mp3"));
    const QString link = net.home.file(QStringLiteral("old.json"));
    QVERIFY(::link(QFile::encodeName(listPath).constData(), QFile::encodeName(link).constData()) == 0);

    const QString second = net.target + QStringLiteral("two.mp3");
    QCOMPARE(net.downloads.startDownload(net.result("two.mp3", 1000), second), second);
    QVERIFY(waitForEnd(net.downloads, second));
    net.downloads.flushKeptList();
    QVERIFY(readFile(listPath).contains("two.mp3"));
    QCOMPARE(readFile(link), before);
    QCOMPARE(QDir(net.home.path()).entryList({QStringLiteral("Downloads*")}, QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Downloads.json")});
}
