/*
 * Drives the web search tab against a local FixtureHttpServer to which the search's three engine
 * hosts are pointed. Each case builds a Fixture, which deletes the settings file and wires
 * settings, language, captions, a ScriptedPrompter and the WebSearch into a shown WebSearchTab.
 * The case then registers server routes and queues prompter answers before clicking or typing.
 * Results are read back through the tab's widgets, the prompter's recorded messages and answers,
 * the server's request log, files under the test home and the error log. initTestCase generates
 * one MP3 whose bytes every song route serves.
 */
#include "../websearch/FixtureHttpServer.h"
#include "../websearch/WebFixtures.h"
#include "ScriptedPrompter.h"

#include "app/WebSearchCommands.h"
#include "control/ControlCommands.h"
#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "gui/ui/CaptionTable.h"
#include "gui/websearch/DownloadFileWindow.h"
#include "gui/websearch/WebSearchTab.h"
#include "ui/Language.h"
#include "websearch/WebSearch.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTreeView>

namespace {

// Only visible top-level DownloadFileWindow widgets are collected, so closed windows drop out of
// the count.
QList<DownloadFileWindow *> openDownloadWindows()
{
    QList<DownloadFileWindow *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<DownloadFileWindow *>(widget); window && window->isVisible())
            windows << window;
    return windows;
}

} // namespace

class tst_WebSearchTab : public QObject
{
    Q_OBJECT

    TestHome home_;
    // Bytes of the generated MP3; filled once in initTestCase and served for every song link.
    QByteArray song_;

    // Members are built in declaration order, which the initializer list depends on:
    // settingsRemoved deletes the ini file before settings opens it, captions needs settings and
    // language, and tab needs search and prompter.
    struct Fixture
    {
        explicit Fixture(const TestHome &home)
            : server(WebFixtures::bindAddress()), settingsRemoved(QFile::remove(home.file(QStringLiteral("Cadenzo.ini")))),
              settings(home.file(QStringLiteral("Cadenzo.ini"))),
              language(sourceDir() + QStringLiteral("/data/Language/")), captions(settings, language), search(settings),
              tab(search, prompter)
        {
            const QString b = server.base();
            // The query is appended to each prefix, so a search for queen requests /bot?q=queen,
            // /af?q=queen and /board?q=queen, the paths the cases register.
            search.setHosts(EngineHosts::fromQueryPrefixes({b + "/bot?q=", b + "/af?q=", b + "/board?q="}));
            tab.attach(captions);
            captions.UpdateCaptions();
            tab.resize(700, 400);
            tab.show();
        }
        FixtureHttpServer server;
        bool settingsRemoved; // each case starts on fresh settings
        IniSettings settings;
        Language language;
        CaptionTable captions;
        ScriptedPrompter prompter;
        WebSearch search;
        WebSearchTab tab;
    };

private slots:
    void initTestCase()
    {
        setErrorLogFile(home_.file(QStringLiteral("ErrorLog.txt")));
        song_ = WebFixtures::mp3(home_.path(), 44100, {"-b", "128"}, 3);
        // A song_ below this size fails the run before any case serves it.
        QVERIFY(song_.size() > 30000);
    }

    void emptyQueryAsks()
    {
        Fixture f(home_);
        // With an empty query box the click only prompts: the search button stays visible and no
        // request reaches the server.
        f.tab.SearchButtonClick();
        QCOMPARE(f.prompter.messages, QStringList{"You must enter a search string!"});
        QVERIFY(f.tab.searchButton()->isVisible());
        QVERIFY(f.server.requests().isEmpty());
    }

    // Return and the keypad's Enter, typed into the query box of a shown window, start the
    // search: the key goes where the keyboard focus is, as a user's key does.
    void enterInTheShownQueryBoxSearches_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }

    void enterInTheShownQueryBoxSearches()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        Fixture f(home_);
        f.server.page("/board?q=queen", "<html>\n");
        // As in searchFromTheQueryBox, this route never answers, so the search is still running
        // after the key and is aborted at the end.
        f.server.route("/bot?q=queen", {200, "text/html", {}, true});
        f.server.page("/af?q=queen", "<html>\n");

        f.tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.tab));
        f.tab.activateWindow();
        f.tab.queryBox()->setFocus();
        QTRY_VERIFY(f.tab.queryBox()->hasFocus());
        // Typing goes to QApplication::focusWidget rather than to the combo box itself, so the
        // text lands in the query box only if focus really moved there.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("queen"));
        QCOMPARE(f.tab.queryBox()->currentText(), QStringLiteral("queen"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        QVERIFY(f.search.running());
        QVERIFY(f.tab.abortButton()->isVisible());
        // Requests go out asynchronously, so the server log is polled rather than read once.
        QTRY_VERIFY(!f.server.requests().isEmpty());
        QVERIFY(f.prompter.messages.isEmpty());
        f.tab.abortButton()->click();
    }

    // Enter in the query box searches; the tab shows the running search, its status in the
    // chosen language, the songs found, and copies a song's link.
    void searchFromTheQueryBox()
    {
        Fixture f(home_);
        const QString b = f.server.base();
        f.server.route("/m/waterloo.mp3", {200, "audio/mpeg", song_});
        // Only the board page lists a song and the other engines yield none, so the found count
        // settles at 1.
        f.server.page("/board?q=abba", ("<td bgcolor=\"#A40000\">\n<a href=\"" + b + "/m/waterloo.mp3\">abba-waterloo</a>\n</table>\n").toLatin1());
        f.server.route("/bot?q=abba", {200, "text/html", {}, true});
        f.server.page("/af?q=abba", "<html>\n");

        f.tab.queryBox()->setEditText(QStringLiteral("abba"));
        QTest::keyClick(f.tab.queryBox()->lineEdit(), Qt::Key_Return);
        QVERIFY(f.tab.abortButton()->isVisible());
        QVERIFY(!f.tab.searchButton()->isVisible());
        QCOMPARE(f.tab.statusLabel()->text(), f.language.Translate(WebSearch::Searching));
        QTRY_COMPARE(f.tab.foundLabel()->text(), QStringLiteral("1"));
        // The query is kept as the first history entry of the combo box.
        QCOMPARE(f.tab.queryBox()->itemText(0), QStringLiteral("abba"));

        f.tab.resultView()->setCurrentIndex(f.tab.resultView()->model()->index(0, 0));
        f.tab.CopyPathToClipboard1Click();
        QCOMPARE(f.prompter.clipboard, b + "/m/waterloo.mp3");
        QCOMPARE(f.tab.resultView()->model()->index(0, 4).data().toString(), QStringLiteral("m"));

        // Mp3Bot never answers: the search runs until aborted.
        QVERIFY(f.search.running());
        f.tab.abortButton()->click();
        QVERIFY(f.tab.searchButton()->isVisible());
        QCOMPARE(f.tab.statusLabel()->text(), f.language.Translate(WebSearch::Aborted));
        // Aborting also empties the progress bar, leaving its width at 0.
        QCOMPARE(f.tab.progressWidth(), 0);

        // A change of language translates the status again.
        f.settings.writeString(QStringLiteral("General"), QStringLiteral("Language"), QStringLiteral("German"));
        f.captions.UpdateCaptions();
        QCOMPARE(f.tab.statusLabel()->text(), f.language.Translate(WebSearch::Aborted));
        // Comparing with the English word makes sure the German text really differs, so the
        // compare above is not true by accident.
        QVERIFY(f.tab.statusLabel()->text() != QStringLiteral("Aborted"));
    }

    // A double click saves the song where the save dialog says; "Save Selected" puts every
    // selected song into the chosen folder, also one whose page name points elsewhere.
    void downloads()
    {
        Fixture f(home_);
        const QString b = f.server.base();
        f.server.route("/m/waterloo.mp3", {200, "audio/mpeg", song_});
        f.server.route("/m/evil.mp3", {200, "audio/mpeg", song_});
        f.server.page("/board?q=abba", ("<td bgcolor=\"#A40000\">\n<a href=\"" + b + "/m/waterloo.mp3\">abba-waterloo</a>\n<a href=\""
                                         + b + "/m/evil.mp3\">../../evil</a>\n</table>\n").toLatin1());
        // Unlike the earlier cases, this bot page answers with no records, so the search ends on
        // its own and is waited for, up to 30 seconds.
        f.server.page("/bot?q=abba", "<TR><TD B\nNo records found\n");
        f.server.page("/af?q=abba", "<html>\n");
        f.tab.queryBox()->setEditText(QStringLiteral("abba"));
        f.tab.SearchButtonClick();
        QTRY_VERIFY_WITH_TIMEOUT(!f.search.running(), 30000);
        QCOMPARE(f.search.foundCount(), 2);

        const QString saved = home_.file(QStringLiteral("saved/one.mp3"));
        QVERIFY(QDir().mkpath(home_.file(QStringLiteral("saved"))));
        // The prompter answers the next save dialog with this path, in a folder created first.
        f.prompter.fileNames << saved;
        QTreeView *view = f.tab.resultView();
        view->setCurrentIndex(view->model()->index(0, 0));
        f.tab.SearchListviewDblClick();
        QCOMPARE(f.prompter.count(QStringLiteral("save")), 1);
        QVERIFY(f.prompter.asked.last().text.endsWith(QStringLiteral(".mp3")));
        // The download runs in the background; the file is read only once no download is active.
        QTRY_COMPARE(f.search.downloads().ActiveDownloads().size(), 0);
        QFile one(saved);
        QVERIFY(one.open(QIODevice::ReadOnly));
        QCOMPARE(one.readAll(), song_);
        // The folder of the saved file, with a trailing slash, is remembered as InitialDir.
        QCOMPARE(f.settings.readString(QStringLiteral("Options"), QStringLiteral("InitialDir")), home_.file(QStringLiteral("saved/")));

        // Two levels down, so that a name that climbed out would still land in the test's own folder.
        const QString folder = home_.file(QStringLiteral("chosen/inside"));
        QVERIFY(QDir().mkpath(folder));
        f.prompter.folders << folder;
        view->selectAll();
        f.tab.SaveAllSelectedClick();
        QTRY_COMPARE(f.search.downloads().ActiveDownloads().size(), 0);
        QStringList names = QDir(folder).entryList(QDir::Files);
        names.sort();
        // The link text ../../evil is saved as _.._evil.mp3 and abba-waterloo as Abba -
        // Waterloo.mp3; the checks below confirm nothing appeared one level up in chosen or two
        // levels up in the home folder.
        QCOMPARE(names, (QStringList{"Abba - Waterloo.mp3", "_.._evil.mp3"}));
        QCOMPARE(QDir(home_.file(QStringLiteral("chosen"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("inside")});
        QVERIFY(!QFileInfo::exists(home_.file(QStringLiteral("evil.mp3"))));
    }

    // Saving many results at once opens one window per download, cascaded, every one wholly
    // on the screen.
    void saveWindowsCascadeOnScreen()
    {
        Fixture f(home_);
        constexpr int Songs = 9;
        for (int i = 0; i < Songs; ++i) {
            const QString path = QStringLiteral("/m/song%1.mp3").arg(i);
            f.server.route(path.toLatin1(), {200, "audio/mpeg", song_});
            // The nine results are put straight into the result list, so no search runs.
            f.search.results().AddHTTPToListView(
                WebSong{QStringLiteral("Band - Song %1").arg(i), f.server.base() + path, 40000, 128, 44100, true, QStringLiteral("m")}, 0);
        }
        const QString folder = home_.file(QStringLiteral("cascade"));
        QVERIFY(QDir().mkpath(folder));
        f.prompter.folders << folder;
        f.tab.resultView()->selectAll();
        f.tab.SaveAllSelectedClick();
        QList<DownloadFileWindow *> windows;
        // Windows open asynchronously, so the list is read again until all nine are visible.
        QTRY_COMPARE((windows = openDownloadWindows()).size(), Songs);
        const QRect area = f.tab.screen()->availableGeometry();
        // Nine distinct top-left corners show that no two windows were placed at the same spot.
        QSet<QPoint> corners;
        for (DownloadFileWindow *window : windows) {
            QVERIFY2(area.contains(window->frameGeometry()), qPrintable(QStringLiteral("%1,%2").arg(window->x()).arg(window->y())));
            corners.insert(window->frameGeometry().topLeft());
        }
        QCOMPARE(corners.size(), Songs);
        // Windows are closed only after every download ends, so that each song's file is complete
        // when the folder is counted.
        QTRY_COMPARE_WITH_TIMEOUT(f.search.downloads().ActiveDownloads().size(), 0, 60000);
        for (DownloadFileWindow *window : openDownloadWindows())
            window->close();
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), Songs);
    }

    // With "UseGo!Zilla" on, the chosen download manager gets the link and no download window
    // opens; when it is not installed, the user is asked whether to get it.
    void downloadManager_data()
    {
        QTest::addColumn<QString>("manager"); // "script", "missing" or a path that cannot run
        QTest::addColumn<bool>("answerYes");
        QTest::addColumn<bool>("handedOver");
        QTest::addColumn<int>("questions");
        QTest::newRow("installed") << "script" << false << true << 0;
        QTest::newRow("missing, get it") << "missing" << true << false << 1;
        QTest::newRow("missing, not now") << "missing" << false << false << 1;
        // Only this row, an absolute path that does not exist, expects one HttpDownload line in
        // the error log, as the last check derives from manager.startsWith('/').
        QTest::newRow("cannot start") << "/nonexistent/gozilla" << false << false << 0;
    }
    void downloadManager()
    {
        QFETCH(QString, manager);
        QFETCH(bool, answerYes);
        QFETCH(bool, handedOver);
        Fixture f(home_);
        const QString logged = QStringLiteral("Error in function:\tHttpDownload");
        // The error log is shared by every case in home_, so only lines added during this case are
        // counted.
        const qsizetype loggedBefore = home_.errorLogLines().count(logged);
        const QString argumentFile = home_.file(QStringLiteral("manager-argument.txt"));
        QFile::remove(argumentFile);
        QString program = manager;
        if (manager == QLatin1String("script")) {
            program = home_.file(QStringLiteral("gozilla.sh"));
            // The script writes its first argument to a .part file and then renames it, so the
            // polling below never reads a half-written file.
            QVERIFY(writeFile(program, QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1.part' && mv '%1.part' '%1'\n").arg(argumentFile).toUtf8()));
            QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        } else if (manager == QLatin1String("missing")) {
            // An empty program from the lookup is the case the table expects to raise one yes/no
            // question.
            program.clear();
        }
        // The lambda captures program by value, so the saver sees the program chosen above.
        f.search.saver().setManagerLookup([program] { return program; });
        f.settings.writeBool(QStringLiteral("Options"), QStringLiteral("UseGo!Zilla"), true);
        const QString link = f.server.base() + QStringLiteral("/m/waterloo.mp3");
        f.search.results().AddHTTPToListView(WebSong{QStringLiteral("Abba - Waterloo"), link, 40000, 128, 44100, true, QStringLiteral("m")}, 0);
        // The answer is queued in every row; it matters only where the question is asked.
        f.prompter.yesNoAnswers << answerYes;
        QTreeView *view = f.tab.resultView();
        view->setCurrentIndex(view->model()->index(0, 0));
        f.tab.SearchListviewDblClick();

        // In every row, neither a save dialog nor an internal download is started.
        QCOMPARE(f.prompter.count(QStringLiteral("save")), 0);
        QVERIFY(f.search.downloads().ActiveDownloads().isEmpty());
        QTEST(int(f.prompter.count(QStringLiteral("yesno"))), "questions");
        if (f.prompter.count(QStringLiteral("yesno")) > 0)
            QVERIFY(f.prompter.asked.last().text.startsWith(QStringLiteral("Couldn't find Go!Zilla")));
        // Only a yes answer makes the prompter open the manager's web page; otherwise nothing is
        // opened.
        QCOMPARE(f.prompter.opened, answerYes ? QList<QUrl>{QUrl(QStringLiteral("http://www.gozilla.com/"))} : QList<QUrl>{});
        if (handedOver) {
            QTRY_VERIFY(QFile::exists(argumentFile));
            QFile written(argumentFile);
            QVERIFY(written.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(written.readAll()), link);
        }
        // Only a manager that cannot be started is a fault worth logging.
        QCOMPARE(home_.errorLogLines().count(logged) - loggedBefore, manager.startsWith(u'/') ? 1 : 0);
    }

    // Runs a web search through the control command table instead of the tab, then reads the
    // result table back as JSON.
    void controlCommands()
    {
        Fixture f(home_);
        const QString b = f.server.base();
        f.server.route("/m/waterloo.mp3", {200, "audio/mpeg", song_});
        // Only the board route is registered, for the query abba+gold that the two words of the
        // command are joined into.
        f.server.page("/board?q=abba+gold", ("<td bgcolor=\"#A40000\">\n<a href=\"" + b + "/m/waterloo.mp3\">abba-waterloo</a>\n</table>\n").toLatin1());
        ControlCommands commands;
        addWebSearchCommands(commands, f.search);
        const auto run = [&commands](const QStringList &args) {
            // The first word becomes the command and the remaining words the args array.
            return commands.run(QJsonObject{{"command", args.first()}, {"args", QJsonArray::fromStringList(args.mid(1))}});
        };
        QVERIFY(run({"websearch", "abba", "gold"}).ok);
        QTRY_VERIFY(!f.search.running());
        const ControlReply results = run({"webresults"});
        QVERIFY(results.ok);
        const QJsonObject table = results.data.toObject();
        QCOMPARE(table.value("running").toBool(), false);
        QCOMPARE(table.value("rows").toArray().size(), 1);
        // Column 0 holds the song name, with the link text abba-waterloo turned into Abba -
        // Waterloo, and column 2 holds the bitrate as text.
        QCOMPARE(table.value("rows").toArray().at(0).toArray().at(0).toString(), QStringLiteral("Abba - Waterloo"));
        QCOMPARE(table.value("rows").toArray().at(0).toArray().at(2).toString(), QStringLiteral("128"));
    }
};

QTEST_MAIN(tst_WebSearchTab)
#include "tst_WebSearchTab.moc"
