// Peer downloads between real programs: this test's desktop program (offscreen, in process,
// driven through its widgets) downloads from a share node (cadenzo-node) found through the real
// user server, on loopback addresses derived from the test's own.

#include "AppFixture.h"
#include "Mp3Maker.h"
#include "ShareNodeProcess.h"
#include "UserServerProcess.h"

#include "peer/PeerNetwork.h"
#include "app/ShareNode.h"
#include "control/ControlCommands.h"
#include "core/IniSettings.h"
#include "gui/app/MainWindow.h"
#include "gui/transfer/DownloadsTab.h"
#include "gui/transfer/VarEdozizTab.h"
#include "gui/ui/CutCellTips.h"
#include "peer/OnlineUsers.h"
#include "transfer/DownloadListModel.h"
#include "transfer/DownloadQueue.h"
#include "transfer/PeerSearch.h"
#include "transfer/SearchResultList.h"

#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpSocket>
#include <QToolTip>
#include <QTreeView>
#include <QtTest>


namespace {

// What the list shows as the tooltip of `cell` when the pointer rests on it.
QString tipOver(QTreeView &view, const QModelIndex &cell)
{
    // Hides any tip left from an earlier call, so that the visibility checked after the event
    // comes from this event alone.
    QToolTip::hideText();
    const QPoint at = view.visualRect(cell).center();
    // The event carries the cell's centre both in viewport coordinates and mapped to the screen,
    // and goes to the viewport because that is the widget the list handles tooltip events on.
    QHelpEvent rest(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
    QApplication::sendEvent(view.viewport(), &rest);
    // Gives an empty string when no tip came up, so a caller that compares with the cell's text
    // keeps failing until the tip shows.
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// One minute, the limit for every wait on the user server, bob's process or a transfer.
constexpr int WaitMs = 60000;

} // namespace

// QtTest runs the slots in declaration order and they share the one program, bob and search built
// in initTestCase, so later cases rely on earlier ones: finishedRowsOfferPlayFolderAndClear
// expects the "got/first.mp3" row left by doubleClickAsksForTheFileAndDownloadsIt.
class tst_DownloadEndToEnd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void doubleClickAsksForTheFileAndDownloadsIt();
    void finishedRowsOfferPlayFolderAndClear();
    void severalSelectedGoIntoOneFolderUnderTwoNames();
    void controlCommands();
    void retryGoesOnOnceTheOwnerIsBack();
    void cleanupTestCase();

private:
    // Hands a command and its arguments to the node's command table as the JSON object a control
    // client sends, with no socket in between.
    ControlReply run(const QString &command, const QStringList &args);
    // Text of `column` in the download list's row for `path`; empty while no such row exists.
    QString cell(const QString &path, int column) const;

    // A real user server process; ann and bob both sign on to it.
    UserServerProcess userServer_;
    std::unique_ptr<ShareNodeProcess> bob_;
    // Declared before app_ so it is destroyed after it: the fixture works inside this home.
    std::unique_ptr<TestHome> home_;
    std::unique_ptr<AppFixture> app_;
    // Both tabs belong to the main window; found once in initTestCase and used by every case.
    VarEdozizTab *search_ = nullptr;
    DownloadsTab *downloadsTab_ = nullptr;
};

void tst_DownloadEndToEnd::initTestCase()
{
    // The user server sits one step beside the test's own loopback address, bob's node two steps
    // beside it.
    QVERIFY(userServer_.start(addressBeside(1).toString()));
    // bob shares two songs of one name in two folders.
    bob_ = std::make_unique<ShareNodeProcess>(
        QStringLiteral("bob"), addressBeside(2), 6,
        QList<ShareNodeProcess::Song>{{QStringLiteral("Night Song.mp3"), 44100, 2, 128},
                                      {QStringLiteral("Live/Night Song.mp3"), 22050, 1, 64}},
        addressBeside(1).toString() + QLatin1Char(':') + QString::number(userServer_.port()));
    home_ = std::make_unique<TestHome>();
    // ann's profile points at the same user server as bob.
    QVERIFY(writeSharingProfile(*home_, QStringLiteral("ann"),
                                addressBeside(1).toString() + QLatin1Char(':') + QString::number(userServer_.port())));
    app_ = std::make_unique<AppFixture>(*home_);
    app_->program->mainWindow().show();
    app_->program->FormShow();
    // Only ann and bob sign on, so a count of 2 means both are on line before anything is
    // searched.
    QTRY_COMPARE_WITH_TIMEOUT(app_->program->peerNetwork().users().count(), 2, WaitMs);
    search_ = app_->program->mainWindow().findChild<VarEdozizTab *>();
    downloadsTab_ = app_->program->mainWindow().findChild<DownloadsTab *>();
    QVERIFY(search_ && downloadsTab_);
    // "night" matches both of bob's songs, the one at the top of his share and the one in "Live".
    search_->searchEdit()->setText(QStringLiteral("night"));
    search_->searchButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(search_->resultView()->model()->rowCount(), 2, WaitMs);
    // Stopping the search after two rows keeps the result list as it is for the later cases, which
    // address its rows by position.
    search_->stopButton()->click();
}

QString tst_DownloadEndToEnd::cell(const QString &path, int column) const
{
    const DownloadListModel &rows = *downloadsTab_->model();
    return rows.index(rows.rowOf(path), column).data().toString();
}

void tst_DownloadEndToEnd::doubleClickAsksForTheFileAndDownloadsIt()
{
    const QString path = home_->file(QStringLiteral("got/first.mp3"));
    QVERIFY(QDir().mkpath(home_->file(QStringLiteral("got"))));
    // Queued answer for the save dialog; count("save") shows how many save questions were asked.
    app_->prompter.fileNames << path;
    QTreeView *results = search_->resultView();
    const QModelIndex row = results->model()->index(0, SearchResultList::FileColumn);
    QCOMPARE(row.data().toString(), QStringLiteral("Night Song.mp3"));
    results->setCurrentIndex(row);
    // Emitting the signal the view's double click sends avoids mouse events on the offscreen
    // screen.
    Q_EMIT results->doubleClicked(row);
    QTRY_COMPARE(app_->prompter.count(QStringLiteral("save")), qsizetype(1));
    QTRY_COMPARE_WITH_TIMEOUT(cell(path, DownloadListModel::RateColumn), QStringLiteral("Done"), WaitMs);
    // The first record of that name, in arrival order, is the one downloaded.
    const TSearchResult *first = app_->program->node().peerSearch().results().firstWithFileName(QStringLiteral("Night Song.mp3"));
    // The result's Folder uses backslashes; turning them into slashes gives the path of the same
    // song under bob's share folder.
    const QString source = bob_->home.file(QStringLiteral("share/") + QString(first->Folder).replace(QLatin1Char('\\'), QLatin1Char('/'))
                                           + QStringLiteral("Night Song.mp3"));
    QVERIFY(!readFile(path).isEmpty());
    QVERIFY(readFile(path) == readFile(source));
    // The folder chosen in the save dialog is remembered with a trailing slash.
    QCOMPARE(app_->program->settings().readString(QStringLiteral("Options"), QStringLiteral("SaveDir")), home_->file(QStringLiteral("got/")));

    // The tab shows it; "&Play" hands it to the desktop.
    QTreeView *list = downloadsTab_->listView();
    QCOMPARE(list->model()->rowCount(), 1);
    list->setCurrentIndex(list->model()->index(0, 0));
    downloadsTab_->playButton()->click();
    // Play does not start anything itself: it passes the file's URL to the prompter, which records
    // it in `opened`.
    QCOMPARE(app_->prompter.opened.size(), 1);
    QCOMPARE(app_->prompter.opened.first().toLocalFile(), path);
    // A finished download is not aborted.
    downloadsTab_->abortButton()->click();
    QCOMPARE(cell(path, DownloadListModel::RateColumn), QStringLiteral("Done"));
    // Retry is offered only for rows that did not arrive.
    QVERIFY(!downloadsTab_->retryButton()->isEnabled());

    // The tab's limit is the setting the queue reads.
    downloadsTab_->limitEdit()->setValue(3);
    // The spin box writes MaxPeerDownloads as soon as its value changes; -1 as the fallback would
    // show that nothing was written.
    QCOMPARE(app_->program->settings().readInteger(QStringLiteral("Options"), QStringLiteral("MaxPeerDownloads"), -1), 3);
    downloadsTab_->limitEdit()->setValue(0);
    // 0 goes through to the queue as well.
    QCOMPARE(app_->program->node().downloads().maxPeerDownloads(), 0);
}

void tst_DownloadEndToEnd::finishedRowsOfferPlayFolderAndClear()
{
    // The file downloaded by the case before.
    const QString path = home_->file(QStringLiteral("got/first.mp3"));
    const QString folder = QFileInfo(path).absolutePath();
    QCOMPARE(cell(path, DownloadListModel::RateColumn), QStringLiteral("Done"));
    QTreeView *list = downloadsTab_->listView();
    list->setCurrentIndex(list->model()->index(downloadsTab_->model()->rowOf(path), 0));
    // A download that arrived cannot be aborted.
    QVERIFY(!downloadsTab_->abortButton()->isEnabled());
    QVERIFY(downloadsTab_->openFolderButton()->isEnabled());

    // Nothing on the desktop plays the song or shows the folder: a message says so.
    ScriptedPrompter &prompter = app_->prompter;
    prompter.messages.clear();
    prompter.opened.clear();
    // With every open failing, both buttons fall back to a message that names the path or folder.
    prompter.openSucceeds = false;
    downloadsTab_->playButton()->click();
    downloadsTab_->openFolderButton()->click();
    QCOMPARE(prompter.messages,
             (QStringList{QStringLiteral("No program could be started to play this file. Please install a music player, or open the file "
                                         "yourself:\n\n") + path,
                          QStringLiteral("No file manager could be started. Please open this folder yourself:\n\n") + folder}));
    prompter.openSucceeds = true;
    // Once opening works, the folder is opened as a file URL and no third message is added.
    downloadsTab_->openFolderButton()->click();
    QCOMPARE(prompter.opened.last(), QUrl::fromLocalFile(folder));
    QCOMPARE(prompter.messages.size(), 2);

    // The row's state and the buttons follow the language.
    IniSettings &settings = app_->program->settings();
    // Writing the setting alone changes nothing on screen; UpdateCaptions retranslates the list
    // and the buttons.
    settings.writeString(QStringLiteral("General"), QStringLiteral("Language"), QStringLiteral("Czech"));
    app_->program->captions().UpdateCaptions();
    QCOMPARE(cell(path, DownloadListModel::RateColumn), QStringLiteral("Hotovo"));
    QCOMPARE(downloadsTab_->clearFinishedButton()->text(), QString::fromUtf8("&Vymazat dokončené"));
    QCOMPARE(downloadsTab_->openFolderButton()->text(), QString::fromUtf8("Otevřít &složku"));
    // Back to English, since the later cases compare English texts such as "Done" and "Failed: ".
    settings.writeString(QStringLiteral("General"), QStringLiteral("Language"), QStringLiteral("English"));
    app_->program->captions().UpdateCaptions();
    QCOMPARE(cell(path, DownloadListModel::RateColumn), QStringLiteral("Done"));

    // "Clear Finished" takes the finished rows off the list; the file stays.
    downloadsTab_->clearFinishedButton()->click();
    QCOMPARE(downloadsTab_->model()->rowOf(path), -1);
    QCOMPARE(list->model()->rowCount(), 0);
    // Clearing only drops rows from the list; the downloaded file stays on disk.
    QVERIFY(QFile::exists(path));
}

void tst_DownloadEndToEnd::severalSelectedGoIntoOneFolderUnderTwoNames()
{
    const QString folder = home_->file(QStringLiteral("many"));
    QVERIFY(QDir().mkpath(folder));
    // Queued answer for the folder dialog; one folder serves all the selected rows.
    app_->prompter.folders << folder;
    // Selects both result rows, so both songs go into the one folder.
    search_->resultView()->selectAll();
    QPushButton *download = search_->findChild<QPushButton *>(QStringLiteral("Button_Download"));
    QVERIFY(download);
    download->click();
    QTRY_COMPARE(app_->prompter.count(QStringLiteral("folder")), qsizetype(1));
    // Both rows name "Night Song.mp3": the second gets a number of its own (the fixture draws 0).
    const QString one = folder + QStringLiteral("/Night Song.mp3");
    const QString two = folder + QStringLiteral("/Night Song0.mp3");
    QTRY_COMPARE_WITH_TIMEOUT(cell(one, DownloadListModel::RateColumn), QStringLiteral("Done"), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(cell(two, DownloadListModel::RateColumn), QStringLiteral("Done"), WaitMs);
    QVERIFY(!readFile(one).isEmpty());
    QVERIFY(readFile(one) == readFile(two));
}

ControlReply tst_DownloadEndToEnd::run(const QString &command, const QStringList &args)
{
    // The reply's ok, error and data are checked by the callers.
    return app_->program->node().commands().run(
        QJsonObject{{QStringLiteral("command"), command}, {QStringLiteral("args"), QJsonArray::fromStringList(args)}});
}

void tst_DownloadEndToEnd::controlCommands()
{
    const QString byRow = home_->file(QStringLiteral("ctl/row.mp3"));
    const QString byPath = home_->file(QStringLiteral("ctl/path.mp3"));
    QVERIFY(QDir().mkpath(home_->file(QStringLiteral("ctl"))));
    // Result rows are counted from 1: with two results "2" is the second row and the reply echoes
    // the local path, "3" is past the end and "x" is no number, so both fail.
    ControlReply reply = run(QStringLiteral("download"), {QStringLiteral("2"), byRow});
    QVERIFY2(reply.ok, qPrintable(reply.error));
    QCOMPARE(reply.data.toString(), byRow);
    QVERIFY(!run(QStringLiteral("download"), {QStringLiteral("3")}).ok);
    QVERIFY(!run(QStringLiteral("download"), {QStringLiteral("x")}).ok);

    // Names the song by owner and the remote path as the share lists it, with a backslash, instead
    // of by a result row.
    reply = run(QStringLiteral("get"), {QStringLiteral("bob"), QStringLiteral("Live\\Night Song.mp3"), byPath});
    QVERIFY2(reply.ok, qPrintable(reply.error));
    // An unknown nick fails at once.
    QVERIFY(!run(QStringLiteral("get"), {QStringLiteral("nobody"), QStringLiteral("a.mp3")}).ok);
    // A remote name that is no file name of its own never reaches the disk.
    QVERIFY(!run(QStringLiteral("get"), {QStringLiteral("bob"), QStringLiteral("Live\\..")}).ok);

    // Both commands queue at once and their transfers run while this waits.
    QTRY_COMPARE_WITH_TIMEOUT(cell(byRow, DownloadListModel::RateColumn), QStringLiteral("Done"), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(cell(byPath, DownloadListModel::RateColumn), QStringLiteral("Done"), WaitMs);
    QVERIFY(readFile(byPath) == readFile(bob_->home.file(QStringLiteral("share/Live/Night Song.mp3"))));
    // The size of a song named by path alone comes from the owner's server.
    QCOMPARE(cell(byPath, DownloadListModel::SizeColumn), QString::number(readFile(byPath).size()));

    // The reply holds a table whose rows start with the local path, which is how both downloads
    // are found in it.
    reply = run(QStringLiteral("downloads"), {});
    QVERIFY(reply.ok);
    const QJsonArray rows = reply.data.toObject().value(QStringLiteral("rows")).toArray();
    QStringList files;
    for (const QJsonValue &row : rows)
        files << row.toArray().first().toString();
    QVERIFY(files.contains(byRow) && files.contains(byPath));
    // Finished rows refuse both abort and retry; retry names the reason.
    QVERIFY(!run(QStringLiteral("abort"), {byRow}).ok); // finished: nothing to abort
    reply = run(QStringLiteral("retry"), {byRow});
    QVERIFY(!reply.ok);
    QCOMPARE(reply.error, QStringLiteral("it has arrived complete"));
}

void tst_DownloadEndToEnd::retryGoesOnOnceTheOwnerIsBack()
{
    // A long mix, so that bob's program can end while it moves.
    QByteArray mix = readFile(bob_->home.file(QStringLiteral("share/Night Song.mp3")));
    // Fails early if bob's song is missing, which would also keep the doubling loop below from
    // ever growing.
    QVERIFY(!mix.isEmpty());
    // Doubling stops at the first size of 24,000,000 bytes or more: a song of 100,000 bytes would
    // double eight times, to 25,600,000.
    while (mix.size() < 24 * 1000 * 1000)
        mix += mix;
    QVERIFY(writeFile(bob_->home.file(QStringLiteral("share/Long Mix.mp3")), mix));
    const QString path = home_->file(QStringLiteral("retry/Long Mix.mp3"));
    QVERIFY(QDir().mkpath(home_->file(QStringLiteral("retry"))));

    // The rate column ends in "kb/s" only while bytes move, so the first such change crashes bob
    // mid-transfer; `crashed` keeps it to one crash and restart.
    bool crashed = false;
    const QMetaObject::Connection crash = connect(downloadsTab_->model(), &QAbstractItemModel::dataChanged, this, [&] {
        if (!crashed && cell(path, DownloadListModel::RateColumn).endsWith(QLatin1String("kb/s"))) {
            crashed = true;
            bob_->crashAndRestart();
        }
    });
    const ControlReply reply = run(QStringLiteral("get"), {QStringLiteral("bob"), QStringLiteral("Long Mix.mp3"), path});
    QVERIFY2(reply.ok, qPrintable(reply.error));
    // The transfer fails when bob's program goes away; the status then starts with "Failed: ".
    QTRY_VERIFY_WITH_TIMEOUT(cell(path, DownloadListModel::RateColumn).startsWith(QLatin1String("Failed: ")), WaitMs);
    // Later list changes must not crash bob again.
    disconnect(crash);
    QVERIFY(crashed);
    // The bytes that arrived wait in the partial file; the song's own name is not written yet.
    const QString part = path + QStringLiteral(".part");
    const qint64 kept = QFileInfo(part).size();
    // Some bytes arrived but not all: the partial file is neither empty nor the whole mix.
    QVERIFY2(kept > 0 && kept < mix.size(), qPrintable(QString::number(kept)));
    QVERIFY(!QFileInfo::exists(path));

    // Once bob's file server answers again, Retry goes on where the partial file ends.
    const FtpSitePtr bob = app_->program->peerNetwork().users().find(QStringLiteral("bob"), OnlineUsers::NickMatch::Exact);
    // bob's entry gives the address and port of his file server.
    QVERIFY(bob);
    // A connect that succeeds within a second means the restarted node accepts transfers again.
    const auto fileServerAnswers = [&] {
        QTcpSocket probe;
        probe.connectToHost(bob->Address, quint16(bob->FtpPort.toUInt()));
        return probe.waitForConnected(1000);
    };
    QTRY_VERIFY_WITH_TIMEOUT(fileServerAnswers(), WaitMs);
    QTreeView *list = downloadsTab_->listView();
    // Finds the row by the path in its first column; exactly one row stands for this download.
    const QModelIndexList rows = list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, path);
    QCOMPARE(rows.size(), 1);

    // Every failure reason fits the status column as the list starts; a cut cell shows its whole text.
    app_->program->mainWindow().pages()->setCurrentIndex(MainWindow::DownloadsPage);
    // Column widths and cell rectangles are real only once the list's page is shown and the window
    // exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&app_->program->mainWindow()));
    for (const QString &failure : DownloadListModel::failureTexts())
        QVERIFY2(list->columnWidth(DownloadListModel::RateColumn) >= CutCellTips::textWidth(*list, failure), qPrintable(failure));
    // Each column is narrowed to 30 pixels so that its text is cut; the tip over the cell must
    // then carry the whole text, and the width is restored after.
    for (const int column : {int(DownloadListModel::FileColumn), int(DownloadListModel::RateColumn)}) {
        const QModelIndex cell = rows.first().siblingAtColumn(column);
        const int width = list->columnWidth(column);
        list->setColumnWidth(column, 30);
        QTRY_COMPARE(tipOver(*list, cell), cell.data().toString());
        list->setColumnWidth(column, width);
    }
    list->setCurrentIndex(rows.first());
    QVERIFY(downloadsTab_->retryButton()->isEnabled());
    // Retry takes the row back into the queue, so the button goes grey at once.
    downloadsTab_->retryButton()->click();
    QVERIFY(!downloadsTab_->retryButton()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(cell(path, DownloadListModel::RateColumn), QStringLiteral("Done"), WaitMs);
    // The resumed transfer began at the partial file's end, at the bytes kept.
    QCOMPARE(app_->program->node().downloads().DownloadList().last()->resumedFrom(), kept);
    QVERIFY(readFile(path) == mix);
    // The partial file disappears once the whole song is under its own name.
    QVERIFY(!QFileInfo::exists(part));

    // "&Abort Selected" while the mix moves ends it and takes its row away.
    const QString aborted = home_->file(QStringLiteral("retry/Aborted Mix.mp3"));
    // As soon as the new row shows a rate it is selected and aborted; `clicked` keeps the abort to
    // a single click, and the match waits until the row is listed.
    bool clicked = false;
    const QMetaObject::Connection abort = connect(downloadsTab_->model(), &QAbstractItemModel::dataChanged, this, [&] {
        if (clicked || !cell(aborted, DownloadListModel::RateColumn).endsWith(QLatin1String("kb/s")))
            return;
        const QModelIndexList shown = list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, aborted);
        if (shown.size() != 1)
            return;
        list->setCurrentIndex(shown.first());
        clicked = true;
        downloadsTab_->abortButton()->click();
    });
    // Counted before the new download, so an equal count later shows its row was taken away.
    const int rowsBefore = list->model()->rowCount();
    QVERIFY(run(QStringLiteral("get"), {QStringLiteral("bob"), QStringLiteral("Long Mix.mp3"), aborted}).ok);
    // Waits both for the click and for the row to be gone from the model.
    QTRY_VERIFY_WITH_TIMEOUT(clicked && downloadsTab_->model()->rowOf(aborted) < 0, WaitMs);
    disconnect(abort);
    QCOMPARE(list->model()->rowCount(), rowsBefore);
    QVERIFY(!QFileInfo::exists(aborted));
    // An aborted download leaves neither the song nor its partial file.
    QVERIFY(!QFileInfo::exists(aborted + QStringLiteral(".part")));
}

void tst_DownloadEndToEnd::cleanupTestCase()
{
    // The program is torn down before bob's process; the user server and home go with the test
    // object.
    app_.reset();
    bob_.reset();
}

QTEST_MAIN(tst_DownloadEndToEnd)
#include "tst_DownloadEndToEnd.moc"
