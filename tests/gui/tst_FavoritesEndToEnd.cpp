// Other users' libraries between real programs: this test's desktop program (offscreen, in
// process, driven through its widgets) browses the library of a share node (cadenzo-node) found
// through the real user server, keeps it as a favourite and downloads songs from both file
// lists; the node browses the program's library through its control socket.

#include "AppFixture.h"
#include "Mp3Maker.h"
#include "ShareNodeProcess.h"
#include "UserServerProcess.h"

#include "peer/PeerNetwork.h"
#include "app/ShareNode.h"
#include "control/ControlCommands.h"
#include "gui/app/MainWindow.h"
#include "gui/peer/OnlineUsersTab.h"
#include "gui/transfer/FavoritesTab.h"
#include "gui/transfer/LibraryFilesForm.h"
#include "gui/transfer/VarEdozizTab.h"
#include "gui/ui/GreyedRows.h"
#include "peer/OnlineUsers.h"
#include "peer/OnlineUsersModel.h"
#include "transfer/DownloadListModel.h"
#include "transfer/DownloadQueue.h"
#include "transfer/RemoteLibraries.h"

#include "TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QHeaderView>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <QtTest>

namespace {

// One minute, the limit for every wait on the user server, bob's process or a fetch.
constexpr int WaitMs = 60000;

// All cells of one column as text, in row order, for comparing whole columns at once.
QStringList column(const QAbstractItemModel &model, int column)
{
    QStringList cells;
    for (int row = 0; row < model.rowCount(); ++row)
        cells << model.index(row, column).data().toString();
    return cells;
}

// Selects the row of `view` whose first column is `text`, as a click does.
bool selectRow(QTreeView *view, const QString &text)
{
    // Only the first column is compared; the first matching row wins.
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        const QModelIndex index = view->model()->index(row, 0);
        if (index.data().toString() == text) {
            // Setting the current index with ClearAndSelect and Rows selects the whole row and
            // sends the same current and selection signals a click does, which the tabs react to.
            view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return true;
        }
    }
    // False when no row matches, so the QVERIFY around the call fails.
    return false;
}

// Whether every cell of `view` is drawn greyed (as not enabled).
bool allGreyed(QTreeView *view, bool greyed)
{
    // An empty list, or one not drawn by GreyedRows, counts as neither greyed nor ungreyed: both
    // calls give false, so no check can pass on an empty list.
    auto *delegate = qobject_cast<GreyedRows *>(view->itemDelegate());
    if (!delegate || view->model()->rowCount() == 0)
        return false;
    QStyleOptionViewItem base;
    base.initFrom(view);
    // The base option is enabled, so a cleared Enabled flag can only come from the delegate's
    // cellOption.
    base.state |= QStyle::State_Enabled;
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        for (int column = 0; column < view->model()->columnCount(); ++column) {
            const QStyleOptionViewItem cell = delegate->cellOption(base, view->model()->index(row, column));
            // A greyed cell has Enabled cleared; a cell whose flag equals `greyed` is drawn the
            // other way, e.g. greyed = true with Enabled still set.
            if (cell.state.testFlag(QStyle::State_Enabled) == greyed)
                return false;
        }
    }
    return true;
}

} // namespace

// QtTest runs the slots in declaration order and they share one program and bob's node:
// removingAFavorite needs the favourite added before it, and addingFromASearchResult adds it
// again.
class tst_FavoritesEndToEnd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void choosingAUserBrowsesItsLibrary();
    void doubleClickDownloadsFromTheLibrary();
    void favoriteListedAndDownloadedIntoAFolder();
    void removingAFavorite();
    void addingFromASearchResult();
    void nodeBrowsesThroughItsControlSocket();
    void favoriteOffLineIsGreyedAndItsSongWaits();
    void cleanupTestCase();

private:
    // Reads the record from the download queue rather than the list's rows; empty when no download
    // has that path.
    QString downloadCell(const QString &path, int column) const;

    UserServerProcess userServer_;
    std::unique_ptr<ShareNodeProcess> bob_;
    std::unique_ptr<TestHome> home_;
    std::unique_ptr<AppFixture> app_;
    OnlineUsersTab *onlineUsers_ = nullptr;
    FavoritesTab *favorites_ = nullptr;
    // The file list of the Online Users tab, found by its object name.
    QTreeView *userFiles_ = nullptr;
};

void tst_FavoritesEndToEnd::initTestCase()
{
    QVERIFY(userServer_.start(addressBeside(1).toString()));
    // bob signs on to this server and ann's profile names it too.
    const QString userServer = addressBeside(1).toString() + QLatin1Char(':') + QString::number(userServer_.port());
    bob_ = std::make_unique<ShareNodeProcess>(
        QStringLiteral("bob"), addressBeside(2), 6,
        QList<ShareNodeProcess::Song>{{QStringLiteral("Night Song.mp3"), 44100, 2, 128},
                                      {QStringLiteral("Rock/Live/Deep Song.mp3"), 22050, 1, 64}},
        userServer);
    home_ = std::make_unique<TestHome>();
    QVERIFY(writeSharingProfile(*home_, QStringLiteral("ann"), userServer));
    app_ = std::make_unique<AppFixture>(*home_);
    app_->program->mainWindow().show();
    app_->program->FormShow();
    QTRY_COMPARE_WITH_TIMEOUT(app_->program->peerNetwork().users().count(), 2, WaitMs);
    onlineUsers_ = app_->program->mainWindow().findChild<OnlineUsersTab *>();
    favorites_ = app_->program->mainWindow().findChild<FavoritesTab *>();
    userFiles_ = app_->program->mainWindow().findChild<QTreeView *>(QStringLiteral("UsersOnlineFilesListView"));
    QVERIFY(onlineUsers_ && favorites_ && userFiles_);
    // The file list must be part of the Online Users tab, not of another page.
    QVERIFY(userFiles_->isVisibleTo(onlineUsers_));
}

QString tst_FavoritesEndToEnd::downloadCell(const QString &path, int column) const
{
    const DownloadRecord *record = app_->program->node().downloads().recordOf(path);
    return record ? DownloadListModel::cellText(*record, column) : QString();
}

void tst_FavoritesEndToEnd::choosingAUserBrowsesItsLibrary()
{
    // Choosing bob starts the fetch of his library; until it ends the status line shows text 132
    // followed by " bob...".
    QVERIFY(selectRow(onlineUsers_->usersView(), QStringLiteral("bob")));
    const Language &language = app_->program->language();
    QCOMPARE(app_->program->mainWindow().statusText(), language.Translate(132) + QStringLiteral(" bob..."));
    QTRY_COMPARE_WITH_TIMEOUT(userFiles_->model()->rowCount(), 2, WaitMs);
    // Text 133 replaces it once the rows are in.
    QCOMPARE(app_->program->mainWindow().statusText(), language.Translate(133));
    QStringList files = column(*userFiles_->model(), LibraryFilesModel::FileColumn);
    // Sorted because the order the rows arrive in is not what is checked here.
    files.sort();
    QCOMPARE(files, (QStringList{"Deep Song.mp3", "Night Song.mp3"}));
    // The song in "Rock/Live" is listed with a folder relative to the share's top.
    QVERIFY(column(*userFiles_->model(), LibraryFilesModel::FolderColumn).contains(QStringLiteral("..\\Live\\")));
    // The 22050 of the second song appears as "22" in the frequency column.
    QVERIFY(column(*userFiles_->model(), LibraryFilesModel::FrequencyColumn).contains(QStringLiteral("22")));
    // Nothing of the fetch is left in "temp".
    QVERIFY(QDir(home_->file(QStringLiteral("temp"))).isEmpty());

    // A header click sorts the list; choosing the user again shows it unsorted, unfetched.
    Q_EMIT userFiles_->header()->sectionClicked(LibraryFilesModel::FileColumn);
    QCOMPARE(column(*userFiles_->model(), LibraryFilesModel::FileColumn), (QStringList{"Deep Song.mp3", "Night Song.mp3"}));
    onlineUsers_->usersView()->clearSelection();
    QVERIFY(selectRow(onlineUsers_->usersView(), QStringLiteral("bob")));
    // Choosing bob again fetched nothing: the list of fetched libraries still has one entry.
    QCOMPARE(app_->program->node().remoteLibraries().fetched().libraries().size(), 1);
    QCOMPARE(userFiles_->model()->rowCount(), 2);
}

void tst_FavoritesEndToEnd::doubleClickDownloadsFromTheLibrary()
{
    const QString path = home_->file(QStringLiteral("got/deep.mp3"));
    QVERIFY(QDir().mkpath(home_->file(QStringLiteral("got"))));
    // Queued answer for the save dialog.
    app_->prompter.fileNames << path;
    QVERIFY(selectRow(userFiles_, QStringLiteral("Deep Song.mp3")));
    Q_EMIT userFiles_->doubleClicked(userFiles_->currentIndex());
    // No waiting here: the save question is asked during the double click itself.
    QCOMPARE(app_->prompter.count(QStringLiteral("save")), qsizetype(1));
    QTRY_COMPARE_WITH_TIMEOUT(downloadCell(path, DownloadListModel::RateColumn), QStringLiteral("Done"), WaitMs);
    const QByteArray original = readFile(bob_->home.file(QStringLiteral("share/Rock/Live/Deep Song.mp3")));
    QVERIFY(!original.isEmpty());
    QVERIFY(readFile(path) == original);
}

void tst_FavoritesEndToEnd::favoriteListedAndDownloadedIntoAFolder()
{
    QVERIFY(selectRow(onlineUsers_->usersView(), QStringLiteral("bob")));
    onlineUsers_->addToFavoritesButton()->click();
    RemoteLibraries &libraries = app_->program->node().remoteLibraries();
    // Adding fetches the library again; the lists keep showing the first.
    QCOMPARE(libraries.fetched().libraries().size(), 2);
    // The favourite is kept in the settings under bob's nick as "1".
    QCOMPARE(app_->program->settings().readString(QStringLiteral("Favorites"), QStringLiteral("bob")), QStringLiteral("1"));
    // Waits until the new fetch leaves Fetching, then it must have filled rather than failed.
    QTRY_VERIFY_WITH_TIMEOUT(libraries.fetched().libraries().at(1)->state() != TFavorite::State::Fetching, WaitMs);
    QCOMPARE(libraries.fetched().libraries().at(1)->state(), TFavorite::State::Filled);

    app_->program->mainWindow().pages()->setCurrentIndex(MainWindow::FavoritesPage);
    QTreeView *list = favorites_->favoritesView();
    // The favourites list shows bob with his connection type.
    QCOMPARE(column(*list->model(), OnlineUsersModel::NickColumn), QStringList{QStringLiteral("bob")});
    QCOMPARE(list->model()->index(0, OnlineUsersModel::ConnectionTypeColumn).data().toString(), QStringLiteral("Cable"));
    QVERIFY(selectRow(list, QStringLiteral("bob")));
    QTreeView *files = favorites_->files()->view();
    QCOMPARE(files->model()->rowCount(), 2);
    // The favourites' file list shows the first library fetched, not the one just added.
    QCOMPARE(libraries.favoriteFiles().files().library(), libraries.fetched().libraries().at(0));

    // Both songs into one chosen folder, each once although two libraries of bob hold them.
    const QString folder = home_->file(QStringLiteral("many"));
    // Queued answer for the folder dialog.
    QVERIFY(QDir().mkpath(folder));
    app_->prompter.folders << folder;
    files->selectAll();
    favorites_->downloadSelectedButton()->click();
    QCOMPARE(app_->prompter.count(QStringLiteral("folder")), qsizetype(1));
    const QString night = folder + QStringLiteral("/Night Song.mp3");
    const QString deep = folder + QStringLiteral("/Deep Song.mp3");
    QTRY_COMPARE_WITH_TIMEOUT(downloadCell(night, DownloadListModel::RateColumn), QStringLiteral("Done"), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(downloadCell(deep, DownloadListModel::RateColumn), QStringLiteral("Done"), WaitMs);
    // Two files and no more in the folder: no song came twice.
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
    QVERIFY(readFile(night) == readFile(bob_->home.file(QStringLiteral("share/Night Song.mp3"))));
    QVERIFY(readFile(deep) == readFile(bob_->home.file(QStringLiteral("share/Rock/Live/Deep Song.mp3"))));
}

void tst_FavoritesEndToEnd::removingAFavorite()
{
    app_->program->mainWindow().pages()->setCurrentIndex(MainWindow::FavoritesPage);
    QTreeView *list = favorites_->favoritesView();
    // Without a selection Remove only shows a message.
    list->clearSelection();
    favorites_->removeButton()->click();
    QCOMPARE(app_->prompter.messages.last(), QStringLiteral("You must select a user first!"));
    QVERIFY(selectRow(list, QStringLiteral("bob")));
    favorites_->removeButton()->click();
    // Removal empties both the favourites list and its file list and sets bob's setting to "0".
    QCOMPARE(list->model()->rowCount(), 0);
    QCOMPARE(favorites_->files()->view()->model()->rowCount(), 0);
    QCOMPARE(app_->program->settings().readString(QStringLiteral("Favorites"), QStringLiteral("bob")), QStringLiteral("0"));
}

void tst_FavoritesEndToEnd::addingFromASearchResult()
{
    auto *search = app_->program->mainWindow().findChild<VarEdozizTab *>();
    QVERIFY(search);
    search->searchEdit()->setText(QStringLiteral("deep"));
    search->searchButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(search->resultView()->model()->rowCount(), 1, WaitMs);
    search->stopButton()->click();
    // The popup's actions work on the current result row.
    search->resultView()->setCurrentIndex(search->resultView()->model()->index(0, 0));
    auto *menu = search->findChild<QMenu *>(QStringLiteral("ResultPopup"));
    QVERIFY(menu);
    const QList<QAction *> actions = menu->actions();
    const auto favorite = std::find_if(actions.cbegin(), actions.cend(),
                                       [](const QAction *a) { return a->text() == QStringLiteral("&Add To Favorites"); });
    QVERIFY(favorite != actions.cend());
    // Counted before, to show that adding from a result fetches bob's library once more.
    const qsizetype fetches = app_->program->node().remoteLibraries().fetched().libraries().size();
    (*favorite)->trigger();
    QCOMPARE(app_->program->settings().readString(QStringLiteral("Favorites"), QStringLiteral("bob")), QStringLiteral("1"));
    QCOMPARE(app_->program->node().remoteLibraries().fetched().libraries().size(), fetches + 1);
    // The favourites list is checked after its page is shown anew.
    app_->program->mainWindow().pages()->setCurrentIndex(MainWindow::AboutPage);
    app_->program->mainWindow().pages()->setCurrentIndex(MainWindow::FavoritesPage);
    QCOMPARE(column(*favorites_->favoritesView()->model(), OnlineUsersModel::NickColumn), QStringList{QStringLiteral("bob")});
}

void tst_FavoritesEndToEnd::nodeBrowsesThroughItsControlSocket()
{
    // The control program of the build, pointed at bob's home so it talks to bob's node.
    const QString ctl = builtProgram(QStringLiteral("cadenzo-ctl"));
    const QStringList browse{QStringLiteral("--home"), bob_->home.path(), QStringLiteral("--json"), QStringLiteral("browse"),
                             QStringLiteral("ann")};
    QByteArray out;
    QCOMPARE(runProgram(ctl, browse, &out), 0);
    QJsonObject answer = QJsonDocument::fromJson(out).object();
    // The first answer only says the fetch has begun.
    QCOMPARE(answer.value(QStringLiteral("data")).toString(), QStringLiteral("fetching"));
    // The caller asks again until the table comes.
    QTRY_VERIFY_WITH_TIMEOUT(runProgram(ctl, browse, &out) == 0
                                 && (answer = QJsonDocument::fromJson(out).object()).value(QStringLiteral("data")).isObject(),
                             WaitMs);
    // The table has one row per song ann shares: here one, "Day Song.mp3" at 44100.
    const QJsonObject table = answer.value(QStringLiteral("data")).toObject();
    QCOMPARE(table.value(QStringLiteral("columns")).toArray().first().toString(), QStringLiteral("path"));
    const QJsonArray rows = table.value(QStringLiteral("rows")).toArray();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().toArray().at(0).toString(), QStringLiteral("Day Song.mp3"));
    QCOMPARE(rows.first().toArray().at(3).toString(), QStringLiteral("44100"));

    // Browsing a nick that is not on line ends with a nonzero exit code.
    QVERIFY(runProgram(ctl, {QStringLiteral("--home"), bob_->home.path(), QStringLiteral("browse"), QStringLiteral("nobody")}) != 0);
}

// bob goes off line: both file lists keep his library, greyed, under a line saying he is off
// line; a song downloaded from the favourites' list waits for him instead of failing, and
// arrives whole once he is back.
void tst_FavoritesEndToEnd::favoriteOffLineIsGreyedAndItsSongWaits()
{
    RemoteLibraries &libraries = app_->program->node().remoteLibraries();
    app_->program->mainWindow().pages()->setCurrentIndex(MainWindow::OnlineUsersPage);
    QVERIFY(selectRow(onlineUsers_->usersView(), QStringLiteral("bob")));
    // The Online Users list shows bob's library before he leaves.
    QCOMPARE(userFiles_->model()->rowCount(), 2);
    app_->program->mainWindow().pages()->setCurrentIndex(MainWindow::FavoritesPage);
    QTreeView *list = favorites_->favoritesView();
    QVERIFY(selectRow(list, QStringLiteral("bob")));
    QTreeView *files = favorites_->files()->view();
    QCOMPARE(files->model()->rowCount(), 2);
    QLabel *notice = favorites_->files()->offLineNotice();
    // While bob is on line the notice is hidden and no cell is greyed.
    QVERIFY(!notice->isVisibleTo(favorites_));
    QVERIFY(allGreyed(files, false));

    // bob's node is ended; the wait lasts until the user server no longer lists him.
    bob_->process.terminate();
    QVERIFY(bob_->process.waitForFinished(WaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(!app_->program->peerNetwork().users().find(QStringLiteral("bob"), OnlineUsers::NickMatch::Exact),
                             WaitMs);
    QCOMPARE(files->model()->rowCount(), 2);
    QVERIFY(allGreyed(files, true));
    QVERIFY(allGreyed(userFiles_, true));
    QVERIFY(notice->isVisibleTo(favorites_));
    // The notice is text 270 with "%1" replaced by the nick, so it begins with "bob ".
    QCOMPARE(notice->text(), QString(app_->program->language().Translate(270)).replace(QStringLiteral("%1"), QStringLiteral("bob")));
    QVERIFY(notice->text().startsWith(QStringLiteral("bob ")));
    QCOMPARE(libraries.favoriteFiles().offLineNick(), QStringLiteral("bob"));

    const QString path = home_->file(QStringLiteral("away/night.mp3"));
    QVERIFY(QDir().mkpath(home_->file(QStringLiteral("away"))));
    app_->prompter.fileNames << path;
    QVERIFY(selectRow(files, QStringLiteral("Night Song.mp3")));
    Q_EMIT files->doubleClicked(files->currentIndex());
    // No waiting here either: the download is queued as waiting for its owner at once, not tried
    // and failed.
    QCOMPARE(downloadCell(path, DownloadListModel::RateColumn), QStringLiteral("Waiting for bob"));
    QCOMPARE(app_->program->node().downloads().recordOf(path)->status, DownloadRecord::Status::WaitingForOwner);

    // QProcess::start without arguments starts bob's node again with the program and arguments it
    // had before.
    bob_->process.start();
    QTRY_COMPARE_WITH_TIMEOUT(downloadCell(path, DownloadListModel::RateColumn), QStringLiteral("Done"), WaitMs);
    const QByteArray original = readFile(bob_->home.file(QStringLiteral("share/Night Song.mp3")));
    QVERIFY(!original.isEmpty());
    QVERIFY(readFile(path) == original);
    // With bob back, both lists stop greying and the notice hides.
    QVERIFY(allGreyed(files, false));
    QVERIFY(allGreyed(userFiles_, false));
    QVERIFY(!notice->isVisibleTo(favorites_));
}

void tst_FavoritesEndToEnd::cleanupTestCase()
{
    // The program is torn down before bob's process; the user server and home go with the test
    // object.
    app_.reset();
    bob_.reset();
}

QTEST_MAIN(tst_FavoritesEndToEnd)
#include "tst_FavoritesEndToEnd.moc"
