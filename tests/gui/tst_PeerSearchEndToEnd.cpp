// Peer search and messages between real programs: this test's own desktop program (offscreen,
// in process, driven through its widgets), two share nodes (cadenzo-node) and the real user
// server, on loopback addresses derived from the test's own.

#include "AppFixture.h"
#include "ShareNodeProcess.h"
#include "UserServerProcess.h"

#include "gui/app/MainWindow.h"
#include "gui/peer/MessageForm.h"
#include "gui/peer/MessageWindows.h"
#include "gui/transfer/VarEdozizTab.h"
#include "peer/PeerNetwork.h"
#include "app/ShareNode.h"
#include "peer/Datagrams.h"
#include "peer/OnlineUsers.h"
#include "peer/OnlineUsersModel.h"
#include "transfer/PeerSearch.h"
#include "transfer/SearchResultList.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTreeView>
#include <QUdpSocket>
#include <QtTest>


namespace {

// The upper bound for every wait on the real processes; the QTRY macros return as soon as their
// condition holds, so the full minute is spent only on failure.
constexpr int WaitMs = 60000;

// The same "address:port" string goes to both share nodes and to ann's profile, so all three sign
// on to the one user server.
QString userServerOf(const UserServerProcess &server)
{
    return addressBeside(1).toString() + QLatin1Char(':') + QString::number(server.port());
}

} // namespace

// Qt runs the slots in declaration order, and they all share the processes and program set up once
// in initTestCase, so later tests depend on the earlier ones leaving the search floors reset and
// no search running.
class tst_PeerSearchEndToEnd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void searchTypedInTheTabListsBothOthers();
    void floorsLeaveOutTheSlowSongs();
    void forgedAnswerIsNotShown();
    void searchSaysWhenItIsDone_data();
    void searchSaysWhenItIsDone();
    void emptyQueryIsRefused();
    void messageOpensAWindowAndTheReplyArrives();
    void pingTimesReachTheLists();
    void cleanupTestCase();

private:
    QStringList column(int column) const;
    void searchFor(const QString &query);
    QByteArray ownCtl(const QStringList &args, int *exitCode = nullptr);

    // The user server is a plain member and so lives until the test object is destroyed; the rest
    // sit in unique_ptr so cleanupTestCase can end them in a chosen order.
    UserServerProcess userServer_;
    std::unique_ptr<ShareNodeProcess> bob_;
    std::unique_ptr<ShareNodeProcess> cleo_;
    std::unique_ptr<TestHome> home_;
    std::unique_ptr<AppFixture> app_;
    // Not owned; it points into the main window and is set once in initTestCase.
    VarEdozizTab *tab_ = nullptr;
};

// The user server must run before the nodes and the program sign on to it; the wait for three
// users means ann, bob and cleo have all signed on before any search.
void tst_PeerSearchEndToEnd::initTestCase()
{
    QVERIFY(userServer_.start(addressBeside(1).toString()));
    // Bob shares two songs, one in a "Live" subfolder; each song's sample rate and bit rate come
    // back as the frequency and bit-rate columns below.
    bob_ = std::make_unique<ShareNodeProcess>(QStringLiteral("bob"), addressBeside(2), 6,
                                              QList<ShareNodeProcess::Song>{{QStringLiteral("Night Song.mp3"), 44100, 2, 128},
                                                                            {QStringLiteral("Live/Night Song live.mp3"), 22050, 1, 64}},
                                              userServerOf(userServer_));
    cleo_ = std::make_unique<ShareNodeProcess>(QStringLiteral("cleo"), addressBeside(3), 8,
                                               QList<ShareNodeProcess::Song>{{QStringLiteral("Night Song.mp3"), 48000, 2, 192}},
                                               userServerOf(userServer_));

    home_ = std::make_unique<TestHome>();
    QVERIFY(writeSharingProfile(*home_, QStringLiteral("ann"),
                                addressBeside(1).toString() + QLatin1Char(':') + QString::number(userServer_.port())));
    app_ = std::make_unique<AppFixture>(*home_);
    app_->program->mainWindow().show();
    app_->program->FormShow();
    // The control socket is what cadenzo-ctl reaches in ownCtl.
    QVERIFY(app_->program->node().startControlSocket());
    OnlineUsers &users = app_->program->peerNetwork().users();
    QTRY_COMPARE_WITH_TIMEOUT(users.count(), 3, WaitMs);
    tab_ = app_->program->mainWindow().findChild<VarEdozizTab *>();
    QVERIFY(tab_);
}

// Cells are sorted so each comparison ignores the order in which the two nodes' answers arrive.
QStringList tst_PeerSearchEndToEnd::column(int column) const
{
    QStringList cells;
    const QAbstractItemModel *model = tab_->resultView()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        cells << model->index(row, column).data().toString();
    cells.sort();
    return cells;
}

// Clearing first keeps the previous query from being prefixed; Return starts the search from the
// edit itself.
void tst_PeerSearchEndToEnd::searchFor(const QString &query)
{
    tab_->searchEdit()->clear();
    QTest::keyClicks(tab_->searchEdit(), query);
    QTest::keyClick(tab_->searchEdit(), Qt::Key_Return);
}

void tst_PeerSearchEndToEnd::searchTypedInTheTabListsBothOthers()
{
    // The upper-case query still matches "Night Song", and while the search runs the Stop button
    // replaces Search.
    searchFor(QStringLiteral("NIGHT"));
    QVERIFY(!tab_->stopButton()->isHidden());
    QVERIFY(tab_->searchButton()->isHidden());
    QTRY_COMPARE_WITH_TIMEOUT(tab_->resultView()->model()->rowCount(), 3, WaitMs);
    QCOMPARE(column(SearchResultList::FileColumn),
             (QStringList{"Night Song live.mp3", "Night Song.mp3", "Night Song.mp3"}));
    QCOMPARE(column(SearchResultList::UserColumn), (QStringList{"bob", "bob", "cleo"}));
    QCOMPARE(column(SearchResultList::BitRateColumn), (QStringList{"128", "192", "64"}));
    // Frequencies are shown in whole kHz with the fraction dropped: 22050 becomes 22, 44100
    // becomes 44 and 48000 becomes 48.
    QCOMPARE(column(SearchResultList::FrequencyColumn), (QStringList{"22", "44", "48"}));
    QCOMPARE(column(SearchResultList::SpeedColumn), (QStringList{"Cable", "Cable", "T1"}));
    // A song at the top of the share has an empty folder cell; the file column holds only the base
    // name.
    QCOMPARE(column(SearchResultList::FolderColumn), (QStringList{"", "", "Live"}));
    // The answers named the owners' file servers and the shared account.
    const FtpSitePtr bob = app_->program->peerNetwork().users().find(QStringLiteral("bob"), OnlineUsers::NickMatch::Exact);
    QCOMPARE(bob->FtpUser, QStringLiteral("bt38w961"));
    QVERIFY(bob->FtpPort.toInt() >= 10000);
    // Own songs are never asked for: ann shares "Day Song" but asks only the others.
    tab_->stopButton()->click();
    QVERIFY(tab_->stopButton()->isHidden());
    QVERIFY(!tab_->searchButton()->isHidden());
}

void tst_PeerSearchEndToEnd::floorsLeaveOutTheSlowSongs()
{
    // A 128 kb/s floor drops bob's 64 kb/s live recording, and the speed index 7 drops bob
    // altogether, which leaves only cleo's song.
    auto *bitrate = tab_->findChild<QComboBox *>(QStringLiteral("MinBitrateCombo"));
    bitrate->setCurrentIndex(bitrate->findText(QStringLiteral("128 kb/s")));
    auto *speed = tab_->findChild<QComboBox *>(QStringLiteral("MinSpeedCombo"));
    speed->setCurrentIndex(7); // DSL and faster: bob's Cable is not asked
    searchFor(QStringLiteral("night"));
    QTRY_COMPARE_WITH_TIMEOUT(tab_->resultView()->model()->rowCount(), 1, WaitMs);
    QCOMPARE(column(SearchResultList::UserColumn), QStringList{"cleo"});
    // With the speed floor back at zero but the bit-rate floor kept, bob's 128 and cleo's 192
    // return and the 64 stays out.
    speed->setCurrentIndex(0);
    searchFor(QStringLiteral("night"));
    QTRY_COMPARE_WITH_TIMEOUT(tab_->resultView()->model()->rowCount(), 2, WaitMs);
    QCOMPARE(column(SearchResultList::BitRateColumn), (QStringList{"128", "192"}));
    // Both floors go back to zero so the later tests again see all three songs.
    bitrate->setCurrentIndex(0);
    // The choices are the program's, saved at Exit.
    QCOMPARE(app_->program->state().searchChoices.minSpeed, 0);
}

// The forger binds an address different from bob's yet sends an answer in bob's name with other
// file-server details; it counts as dropped, adds no row and leaves bob's port and account as they
// were.
void tst_PeerSearchEndToEnd::forgedAnswerIsNotShown()
{
    SearchResultList &results = app_->program->node().peerSearch().results();
    const int rows = results.rowCount();
    const FtpSitePtr bob = app_->program->peerNetwork().users().find(QStringLiteral("bob"), OnlineUsers::NickMatch::Exact);
    const QString port = bob->FtpPort;
    QUdpSocket forger;
    QVERIFY(forger.bind(addressBeside(4), 0));
    const QList<QByteArray> forged = Datagrams::packSearchAnswer({"bob\t9\tevil\tevil", "Night Fake.mp3\t1\t128\t44100\tStereo"});
    forger.writeDatagram(forged.first(), testCommandLine().bind, Datagrams::PeerPort);
    // The literal is cast to qint64 because QCOMPARE needs both sides of one type.
    QTRY_COMPARE_WITH_TIMEOUT(results.droppedAnswers(), qint64(1), WaitMs);
    QCOMPARE(results.rowCount(), rows);
    QCOMPARE(bob->FtpPort, port);
    QCOMPARE(bob->FtpUser, QStringLiteral("bt38w961"));
}

QByteArray tst_PeerSearchEndToEnd::ownCtl(const QStringList &args, int *exitCode)
{
    // The program runs in this process: its control socket answers while the test waits on events.
    QProcess ctl;
    // Waiting through QSignalSpy keeps the event loop turning, which lets the program in this
    // process answer the tool; waitForFinished would block it.
    ctl.start(builtProgram(QStringLiteral("cadenzo-ctl")), QStringList{QStringLiteral("--home"), home_->path()} + args);
    QSignalSpy ended(&ctl, &QProcess::finished);
    // A timeout returns an empty array and leaves exitCode untouched; otherwise standard output
    // and standard error are returned together.
    if (!ended.wait(WaitMs))
        return {};
    if (exitCode)
        *exitCode = ctl.exitCode();
    return ctl.readAllStandardOutput() + ctl.readAllStandardError();
}

void tst_PeerSearchEndToEnd::searchSaysWhenItIsDone_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("doneText");
    QTest::newRow("results") << QStringLiteral("night song") << 3 << QStringLiteral("Search done: 3 results");
    QTest::newRow("none") << QStringLiteral("no such song") << 0 << QStringLiteral("Search done: no results");
}

void tst_PeerSearchEndToEnd::searchSaysWhenItIsDone()
{
    QFETCH(QString, query);
    QFETCH(int, rows);
    QFETCH(QString, doneText);
    // The quiet period is shortened for this test and set back to the default at the end, so the
    // searches in later tests keep the normal value.
    PeerSearch &search = app_->program->node().peerSearch();
    // Long enough for every answer on loopback, short enough for a test.
    search.setQuietMs(3000);
    QSignalSpy finished(&search, &PeerSearch::finished);
    searchFor(query);
    QVERIFY(!tab_->stopButton()->isHidden());
    // Asked while the search runs, the control socket must report it as still searching.
    QByteArray status = ownCtl({QStringLiteral("status")});
    QVERIFY2(status.contains("searching: yes\n"), status.constData());
    // Every user was asked at the first pass; the search ends once the answers stop.
    QVERIFY(finished.wait(WaitMs));
    // The finished signal's first argument is the result count, which must match the rows shown.
    QCOMPARE(finished.first().first().toInt(), rows);
    QCOMPARE(tab_->resultView()->model()->rowCount(), rows);
    QVERIFY(tab_->stopButton()->isHidden());
    QVERIFY(!tab_->searchButton()->isHidden());
    QCOMPARE(app_->program->mainWindow().statusText(), doneText);
    status = ownCtl({QStringLiteral("status")});
    QVERIFY2(status.contains("searching: no\n"), status.constData());
    // The done text appears in both the status bar and the control socket's status.
    QVERIFY2(status.contains("search: " + doneText.toUtf8() + '\n'), status.constData());
    // A new search is no longer done.
    searchFor(query);
    QVERIFY(!search.isDone());
    // Stopping leaves no search running for the tests after this one.
    tab_->stopButton()->click();
    search.setQuietMs(PeerSearch::DefaultQuietMs);
}

void tst_PeerSearchEndToEnd::emptyQueryIsRefused()
{
    const qsizetype shown = app_->prompter.messages.size();
    QSignalSpy started(&app_->program->node().peerSearch(), &PeerSearch::started);
    // A query of spaces counts as empty: the refusal adds exactly one message and the Stop button
    // never appears.
    searchFor(QStringLiteral("   "));
    QCOMPARE(app_->prompter.messages.size(), shown + 1);
    QCOMPARE(app_->prompter.messages.last(), QStringLiteral("You must enter a search string!"));
    QVERIFY(tab_->stopButton()->isHidden());
    // The control socket refuses it with the same words.
    int code = 0;
    // An empty argument through the control tool must exit nonzero with the same text, and neither
    // path may emit started.
    const QByteArray said = ownCtl({QStringLiteral("search"), QString()}, &code);
    QVERIFY2(code != 0 && said.contains("You must enter a search string!"), said.constData());
    QCOMPARE(started.count(), 0);
}

void tst_PeerSearchEndToEnd::messageOpensAWindowAndTheReplyArrives()
{
    QByteArray out;
    // The tool runs against bob's home, so the message comes from bob's node; the two words arrive
    // joined by a space, with the bar kept as typed.
    QCOMPARE(runProgram(builtProgram(QStringLiteral("cadenzo-ctl")),
                        {QStringLiteral("--home"), bob_->home.path(), QStringLiteral("say"), QStringLiteral("ann"),
                         QStringLiteral("hello"), QStringLiteral("there|you")},
                        &out),
             0);
    MessageForm *window = nullptr;
    // The lambda returns the first visible MessageForm or null, and the assignment inside QTRY
    // leaves window set once the check passes.
    QTRY_VERIFY_WITH_TIMEOUT((window = [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *form = qobject_cast<MessageForm *>(w); form && form->isVisible())
                return form;
        return static_cast<MessageForm *>(nullptr);
    }()), WaitMs);
    QCOMPARE(window->nick(), QStringLiteral("bob"));
    QCOMPARE(window->messageField()->toPlainText(), QStringLiteral("hello there|you"));
    QVERIFY(app_->program->mainWindow().isTrayFlashing());

    window->replyField()->setPlainText(QStringLiteral("hi bob"));
    // Ctrl+Return sends the reply; bob's node logs it as a line from ann, and sending stops the
    // tray flashing.
    QTest::keyClick(window->replyField(), Qt::Key_Return, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(bob_->said.contains("Message from ann: hi bob"), WaitMs);
    QTRY_VERIFY(!app_->program->mainWindow().isTrayFlashing());
}

void tst_PeerSearchEndToEnd::pingTimesReachTheLists()
{
    // Each user on line is pinged once; the Online Users list and the results show the time.
    const QAbstractItemModel *online = app_->program->peerNetwork().model();
    // A nick not yet listed gives an empty string, which toInt turns into 0, so the wait simply
    // goes on.
    const auto pingOf = [online](const QString &nick) {
        for (int row = 0; row < online->rowCount(); ++row)
            if (online->index(row, OnlineUsersModel::NickColumn).data().toString() == nick)
                return online->index(row, OnlineUsersModel::PingColumn).data().toString();
        return QString();
    };
    for (const char *nick : {"bob", "cleo"})
        QTRY_VERIFY2_WITH_TIMEOUT(pingOf(QLatin1String(nick)).toInt() > 0, nick, WaitMs);
    searchFor(QStringLiteral("night"));
    QTRY_COMPARE_WITH_TIMEOUT(tab_->resultView()->model()->rowCount(), 3, WaitMs);
    // Every result row must also carry a positive ping time, taken from the same pings.
    for (const QString &ping : column(SearchResultList::PingColumn))
        QVERIFY2(ping.toInt() > 0, qPrintable(ping));
}

void tst_PeerSearchEndToEnd::cleanupTestCase()
{
    // The in-process program is ended before the share nodes; the user server stops last, when the
    // test object itself is destroyed.
    app_.reset();
    bob_.reset();
    cleo_.reset();
}

QTEST_MAIN(tst_PeerSearchEndToEnd)
#include "tst_PeerSearchEndToEnd.moc"
