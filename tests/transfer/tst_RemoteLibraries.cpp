// Other users' libraries: the file list's rows, the favourite marks, fetches from our own file
// server (filled, failed, damaged or hostile archives), the favourites list, and downloads
// started from the file lists.

#include "ScriptedFtpServer.h"
#include "ScriptedPrompter.h"
#include "TestSupport.h"

#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "engines/ZipArchive.h"
#include "engines/ftp/FtpServer.h"
#include "library/SharePolicy.h"
#include "peer/OnlineUsers.h"
#include "peer/OnlineUsersModel.h"
#include "transfer/DownloadListModel.h"
#include "transfer/DownloadQueue.h"
#include "transfer/LibraryDownloads.h"
#include "transfer/RemoteLibraries.h"

#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// The address used for binding and connecting: CADENZO_TEST_BIND when it is set, otherwise
// 127.0.0.1.
QHostAddress testAddress() { return QHostAddress(qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.0.1"))); }

// The most milliseconds any single wait for a fetch or transfer may take before the test fails.
constexpr int WaitMs = 30000;

// A port on the test's address where nothing listens.
quint16 closedPort()
{
    // Listening gives the probe a free port; the probe closes when it leaves scope, so connections
    // to that port are refused and fetches to it fail.
    QTcpServer probe;
    probe.listen(testAddress());
    return probe.serverPort();
}

// Writes a ZIP archive with the members `names` -> contents, any names at all, through Python.
bool writeRawZip(const QString &path, const QList<std::pair<QString, QByteArray>> &members)
{
    // The script takes the archive path first and then name/content pairs, so member names can be
    // any text, paths with ".." segments included.
    QStringList args{QStringLiteral("-c"),
                     QStringLiteral("import sys, zipfile\n"
                                    "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                    "    for i in range(2, len(sys.argv), 2):\n"
                                    "        z.writestr(sys.argv[i], sys.argv[i + 1])\n"),
                     path};
    // Contents travel as command-line text, so each must be valid UTF-8 and free of NUL bytes.
    for (const auto &[name, content] : members)
        args << name << QString::fromUtf8(content);
    // The archive counts as written only when python3 at that path exits with 0.
    return runProgram(QStringLiteral("/usr/bin/python3"), args) == 0;
}

// Our file server with its share policy, serving "SharedDB.zip" from the owner's program folder;
// an on-line table that knows the owner "owner"; the libraries, marks and lists of the viewer.
struct Network
{
    // Members are built in the order they are declared. Both homes therefore exist before settings
    // and the share policy use them, and users and usersModel exist before libraries and downloads
    // take them. Fetches unpack into the viewer's temp folder under unpackLimits, and both random
    // sources always return a fixed value.
    explicit Network(const ZipUnpackLimits &unpackLimits = limits())
        : settings(viewer.file(QStringLiteral("Cadenzo.ini"))),
          policy(server, [this] { return owner.file(QStringLiteral("share/")); }, owner.path()),
          usersModel(users),
          libraries({settings, users, usersModel,
                     TFavorite::Fetch{viewer.file(QStringLiteral("temp/")), [](int) { return 0; }, testAddress(), unpackLimits}}),
          downloads({users, settings, [](int) { return 7; }, testAddress(), QString()})
    {
        // The server listens on the test address; start() still has to be called.
        server.setAddress(testAddress());
        // The owner's share folder, which the policy's lambda names, is created before any request
        // arrives.
        QDir().mkpath(owner.file(QStringLiteral("share")));
    }

    // Network's default unpack limit: an unpacked library larger than 100000 bytes is refused, and
    // the "bomb" case exceeds it by exactly one byte.
    static ZipUnpackLimits limits()
    {
        ZipUnpackLimits limits;
        limits.maxBytes = 100000;
        return limits;
    }

    bool start()
    {
        // The owner comes on line only after the server listens, so the port it records is the
        // server's real one.
        if (!server.start())
            return false;
        ownerSite = comeOnLine(QStringLiteral("owner"), server.serverPort());
        return true;
    }

    FtpSitePtr comeOnLine(const QString &nick, quint16 port)
    {
        // Adds or updates the nick at the test address with the given port; every user gets the
        // same remaining fields.
        users.upsert({nick, testAddress().toString(), 2, 1, 7, port}, OnlineUsers::NickMatch::Exact);
        FtpSitePtr site = users.find(nick, OnlineUsers::NickMatch::Exact);
        // The site's FTP port is also stored as text, which is what later tests overwrite to
        // redirect a fetch.
        site->FtpPort = QString::number(port);
        // The model is refreshed so the lists built on it see the user.
        usersModel.UpdateOnlineUsers();
        return site;
    }

    void shareDatabase(const QByteArray &lines) const
    {
        // The lines are packed as the single member SharedDB.dat of the owner's SharedDB.zip,
        // which is the archive the server hands out.
        ZipArchive::packOne(owner.file(QStringLiteral("SharedDB.zip")), QStringLiteral("SharedDB.dat"), lines);
    }

    // Until every fetch has ended.
    bool waitForFetches()
    {
        // Polls while processing events and returns false if any library is still Fetching after
        // WaitMs, so a hung fetch fails the test instead of blocking it.
        return QTest::qWaitFor([this] {
            const QList<TFavorite *> &all = libraries.fetched().libraries();
            return std::none_of(all.cbegin(), all.cend(), [](const TFavorite *l) { return l->state() == TFavorite::State::Fetching; });
        }, WaitMs);
    }

    QStringList column(const QAbstractItemModel &model, int column) const
    {
        QStringList cells;
        // Collects the display text of one column, row by row.
        for (int row = 0; row < model.rowCount(); ++row)
            cells << model.index(row, column).data().toString();
        return cells;
    }

    QStringList tempEntries() const
    {
        // Hidden entries count too, so no leftover of a fetch goes unseen, whatever its name.
        return QDir(viewer.file(QStringLiteral("temp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // Destruction runs in reverse order, so downloads and libraries are destroyed before the
    // users, server and homes they use.
    TestHome owner;
    TestHome viewer; // the error log goes here: it is made last
    IniSettings settings;
    TFtpServer server;
    SharePolicy policy;
    OnlineUsers users;
    OnlineUsersModel usersModel;
    FtpSitePtr ownerSite;
    RemoteLibraries libraries;
    DownloadQueue downloads;
};

// Two library lines, each made of path, size, kb/s, frequency and a fifth field, tab-separated and
// ended by CR LF. The first song lies two folders deep and the second at the top of the share.
const QByteArray TwoSongs = "Rock\\Live\\Night Song.mp3\t4000\t128\t22050\tStereo\r\n"
                            "Day Song.mp3\t3000\t64\t44100\tMono\r\n";

} // namespace

class TestRemoteLibraries : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fileRows_data();
    void fileRows();
    void favoriteMarks();
    void hostileNicksAreNoKeys_data();
    void hostileNicksAreNoKeys();

    void choosingAUserFetchesAndFillsTheList();
    void failedFetchStaysEmptyAndIsNotFetchedAgain();
    void twoAddsGiveTwoFetchesAndTheListsShowTheFirst();
    void offlineFavoriteIsNotListed();
    void damagedOrHostileArchive_data();
    void damagedOrHostileArchive();

    void doubleClickFindsTheSongInEveryLibrary();
    void hostileLibraryNamesStayInTheChosenFolder();
    void endlessArchiveIsCutOffAtTheCap();
    void libraryBounds_data();
    void libraryBounds();
    void fetchedBombFailsWithAMessage();
    void librariesNoLongerShownAreReleased();
};

void TestRemoteLibraries::fileRows_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("row"); // File, Size, kb/s, kHz, Folder

    // The Folder column keeps only the last folder, framed by "..\" and "\", so Rock\Live\x.mp3
    // shows ..\Live\; the frequency turns from Hz into kHz, so 22050 shows 22.
    QTest::newRow("in folders") << QByteArray("Rock\\Live\\x.mp3\t4000\t128\t22050\tStereo")
                                << QStringList{"x.mp3", "4000", "128", "22", "..\\Live\\"};
    QTest::newRow("top of the share") << QByteArray("top.mp3\t5\t64\t44100\tMono")
                                      << QStringList{"top.mp3", "5", "64", "44", "..\\\\"};
    // 22500 Hz is 22.5 kHz and is rounded up to 23.
    QTest::newRow("rounded up") << QByteArray("a\\b.mp3\t5\t64\t22500\tMono") << QStringList{"b.mp3", "5", "64", "23", "..\\a\\"};
    // A frequency that is not a number is shown as written, and empty fields stay empty.
    QTest::newRow("frequency not a number") << QByteArray("a\\b.mp3\t5\t\tabc\t")
                                            << QStringList{"b.mp3", "5", "", "abc", "..\\a\\"};
    QTest::newRow("frequency empty") << QByteArray("b.mp3\t5\t\t\t") << QStringList{"b.mp3", "5", "", "", "..\\\\"};
    // A line without tabs fills only the File and Folder columns.
    QTest::newRow("path only") << QByteArray("c.mp3") << QStringList{"c.mp3", "", "", "", "..\\\\"};
}

void TestRemoteLibraries::fileRows()
{
    QFETCH(QByteArray, line);
    QFETCH(QStringList, row);
    // A library built by hand with no site and one song line; show() fills the model from it
    // without any fetch.
    TFavorite library(nullptr, QStringLiteral("owner"));
    library.Songs = {line};
    LibraryFilesModel model;
    model.show(library);
    QCOMPARE(model.rowCount(), 1);
    QStringList shown;
    for (int column = 0; column < LibraryFilesModel::ColumnCount; ++column)
        shown << model.index(0, column).data().toString();
    QCOMPARE(shown, row);
}

void TestRemoteLibraries::favoriteMarks()
{
    TestHome home;
    IniSettings settings(home.file(QStringLiteral("Cadenzo.ini")));
    FavoriteMarks marks(settings);
    const QString section = QStringLiteral("Favorites");
    marks.add(QStringLiteral("bob"));
    QVERIFY(marks.isFavorite(QStringLiteral("bob")));
    // remove() returns true only for a nick that was a favourite.
    QVERIFY(marks.remove(QStringLiteral("bob")));
    // Removing writes false and keeps the key.
    QVERIFY(!marks.isFavorite(QStringLiteral("bob")));
    QVERIFY(settings.keyExists(section, QStringLiteral("bob")));
    QCOMPARE(settings.readString(section, QStringLiteral("bob")), QStringLiteral("0"));
    // A nick that never was a favourite gets no key.
    QVERIFY(!marks.remove(QStringLiteral("carol")));
    QVERIFY(!settings.keyExists(section, QStringLiteral("carol")));
}

void TestRemoteLibraries::hostileNicksAreNoKeys_data()
{
    QTest::addColumn<QString>("nick");
    QTest::newRow("a section") << "[Fav]";
    QTest::newRow("a key and value") << "a=0";
    QTest::newRow("a comment") << ";x";
    QTest::newRow("blanks around") << " bob ";
    QTest::newRow("empty") << "";
}

void TestRemoteLibraries::hostileNicksAreNoKeys()
{
    QFETCH(QString, nick);
    TestHome home;
    IniSettings settings(home.file(QStringLiteral("Cadenzo.ini")));
    FavoriteMarks marks(settings);
    marks.add(QStringLiteral("bob"));
    // A nick that is empty, has blanks around it, or holds INI section, key/value or comment
    // syntax is refused, so the Favorites section keeps its shape.
    QVERIFY(!marks.add(nick));
    QVERIFY(!marks.isFavorite(nick));
    marks.add(QStringLiteral("carol"));
    // The favourites around it are read as they were written.
    QVERIFY(marks.isFavorite(QStringLiteral("bob")));
    QVERIFY(marks.isFavorite(QStringLiteral("carol")));
    // Checks that the refused "a=0" left no key a behind.
    QVERIFY(!marks.isFavorite(QStringLiteral("a")));
}

void TestRemoteLibraries::choosingAUserFetchesAndFillsTheList()
{
    Network net;
    QVERIFY(net.start());
    net.shareDatabase(TwoSongs);
    LibraryBrowser &browser = net.libraries.onlineUserFiles();
    QSignalSpy started(&net.libraries.fetched(), &FetchedLibraries::fetchStarted);

    // chooseUser starts the fetch at once, but the songs arrive only when the transfer completes,
    // so the list is still empty right after the call.
    browser.chooseUser(QStringLiteral("owner"));
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.first().first().toString(), QStringLiteral("owner"));
    QCOMPARE(browser.files().rowCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(browser.files().rowCount(), 2, WaitMs);
    QCOMPARE(net.column(browser.files(), LibraryFilesModel::FileColumn), (QStringList{"Night Song.mp3", "Day Song.mp3"}));
    QCOMPARE(net.column(browser.files(), LibraryFilesModel::FolderColumn), (QStringList{"..\\Live\\", "..\\\\"}));
    // The fetch left nothing behind, and the other tab's list stayed as it was.
    QVERIFY(net.tempEntries().isEmpty());
    QCOMPARE(net.libraries.favoriteFiles().files().rowCount(), 0);

    // Choosing the user again shows the library without fetching it again; so does the other tab.
    browser.chooseUser(QString());
    // Choosing no user in between makes this a fresh choice of owner rather than a repeat.
    browser.chooseUser(QStringLiteral("owner"));
    net.libraries.favoriteFiles().chooseUser(QStringLiteral("owner"));
    QCOMPARE(net.libraries.favoriteFiles().files().rowCount(), 2);
    QCOMPARE(started.size(), 1);
    QCOMPARE(net.libraries.fetched().libraries().size(), 1);

    // A user who is not on line starts nothing.
    browser.chooseUser(QStringLiteral("nobody"));
    QCOMPARE(net.libraries.fetched().libraries().size(), 1);
    QCOMPARE(browser.files().rowCount(), 0);
}

void TestRemoteLibraries::failedFetchStaysEmptyAndIsNotFetchedAgain()
{
    Network net;
    QVERIFY(net.start());
    net.shareDatabase(TwoSongs);
    // gone is on line but at a port where nothing listens, so its fetch fails.
    net.comeOnLine(QStringLiteral("gone"), closedPort());
    LibraryBrowser &browser = net.libraries.favoriteFiles();
    browser.chooseUser(QStringLiteral("gone"));
    QVERIFY(net.waitForFetches());
    TFavorite *library = net.libraries.fetched().find(QStringLiteral("gone"));
    QVERIFY(library);
    QCOMPARE(library->state(), TFavorite::State::Failed);
    QVERIFY(library->Songs.isEmpty());
    QVERIFY(net.tempEntries().isEmpty());

    browser.chooseUser(QStringLiteral("owner"));
    QTRY_COMPARE_WITH_TIMEOUT(browser.files().rowCount(), 2, WaitMs);
    // Back on gone, the failed library is shown empty and is not fetched again, so two libraries
    // remain.
    browser.chooseUser(QStringLiteral("gone"));
    QCOMPARE(browser.files().rowCount(), 0);
    QCOMPARE(net.libraries.fetched().libraries().size(), 2);
}

void TestRemoteLibraries::twoAddsGiveTwoFetchesAndTheListsShowTheFirst()
{
    Network net;
    QVERIFY(net.start());
    net.shareDatabase(TwoSongs);
    // The first fetch goes to a port where nothing listens, the second to the real server.
    net.ownerSite->FtpPort = QString::number(closedPort());
    // The first fetch is expected to fail, so it uses the closed port set just before it starts.
    net.libraries.AddUserToFavorites(QStringLiteral("owner"));
    net.ownerSite->FtpPort = QString::number(net.server.serverPort());
    // Adding owner again starts a second fetch with a library of its own; nobody is not on line
    // and adds no library.
    net.libraries.addUsersToFavorites({QStringLiteral("owner"), QStringLiteral("nobody")}, "AddToFavorites_ButtonClick");
    const QList<TFavorite *> &all = net.libraries.fetched().libraries();
    QCOMPARE(all.size(), 2);
    // Separate archive paths let the two fetches run at the same time without writing to one file.
    QVERIFY(all.at(0)->archivePath() != all.at(1)->archivePath());
    QVERIFY(net.waitForFetches());
    QCOMPARE(all.at(0)->state(), TFavorite::State::Failed);
    QCOMPARE(all.at(1)->state(), TFavorite::State::Filled);
    QCOMPARE(all.at(1)->Songs.size(), 2);
    QVERIFY(net.tempEntries().isEmpty());

    net.libraries.onlineUserFiles().chooseUser(QStringLiteral("owner"));
    // With two libraries for owner, the file list shows the first one, the failed fetch, so it has
    // no rows.
    QCOMPARE(net.libraries.onlineUserFiles().files().library(), all.at(0));
    QCOMPARE(net.libraries.onlineUserFiles().files().rowCount(), 0);
    QVERIFY(net.libraries.marks().isFavorite(QStringLiteral("owner")));
    QVERIFY(!net.libraries.marks().isFavorite(QStringLiteral("nobody")));
}

void TestRemoteLibraries::offlineFavoriteIsNotListed()
{
    Network net;
    QVERIFY(net.start());
    net.shareDatabase(TwoSongs);
    net.comeOnLine(QStringLiteral("amy"), closedPort());
    net.libraries.AddUserToFavorites(QStringLiteral("owner"));
    net.libraries.AddUserToFavorites(QStringLiteral("amy"));
    // zed is marked straight in the settings while off line.
    FavoriteMarks(net.settings).add(QStringLiteral("zed")); // a favourite of an earlier run
    // The list holds only favourites that are on line now, in the order they were added, so zed is
    // left out.
    net.libraries.rebuildFavorites();
    FavoritesListModel &list = net.libraries.favorites();
    QCOMPARE(net.column(list, OnlineUsersModel::NickColumn), (QStringList{"owner", "amy"}));
    QCOMPARE(net.column(list, OnlineUsersModel::ConnectionTypeColumn), (QStringList{"DSL", "DSL"}));
    // No ping has been measured yet, so the cells are empty.
    QCOMPARE(net.column(list, OnlineUsersModel::PingColumn), (QStringList{"", ""}));

    // Ping times reach the list as they reach the on-line user list.
    net.users.setPingMs(testAddress().toString(), 42);
    // Pings are stored per address; the refresh for the owner's site carries the value into the
    // favourites list.
    net.usersModel.UpdatePingTimeInListViews(net.ownerSite);
    QCOMPARE(list.index(0, OnlineUsersModel::PingColumn).data().toString(), QStringLiteral("42"));

    // zed comes on line: listed once the tab is entered again.
    net.comeOnLine(QStringLiteral("zed"), closedPort());
    net.libraries.rebuildFavorites();
    QCOMPARE(net.column(list, OnlineUsersModel::NickColumn), (QStringList{"owner", "amy", "zed"}));

    // amy goes off line; removing owner writes false and empties the favourite files.
    QVERIFY(net.users.removeExact(QStringLiteral("amy")));
    net.usersModel.UpdateOnlineUsers();
    // Showing owner's files in the favourite tab, and waiting for that fetch, lets the removal
    // below show that it empties the file list.
    net.libraries.favoriteFiles().chooseUser(QStringLiteral("owner"));
    QVERIFY(net.waitForFetches());
    // RemoveUsers drops owner from the list and from the file view; amy is already missing because
    // she left the on-line table.
    net.libraries.RemoveUsers({QStringLiteral("owner")});
    QCOMPARE(net.column(list, OnlineUsersModel::NickColumn), (QStringList{"zed"}));
    QCOMPARE(net.libraries.favoriteFiles().files().rowCount(), 0);
    // The mark is kept with the value 0, as favoriteMarks checks.
    QCOMPARE(net.settings.readString(QStringLiteral("Favorites"), QStringLiteral("owner")), QStringLiteral("0"));
}

void TestRemoteLibraries::damagedOrHostileArchive_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("not an archive") << "garbage";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("no song database inside") << "other member";
    QTest::newRow("member outside the folder") << "escape";
    QTest::newRow("more bytes than allowed") << "bomb";
}

void TestRemoteLibraries::damagedOrHostileArchive()
{
    QFETCH(QString, kind);
    Network net;
    QVERIFY(net.start());
    const QString archive = net.owner.file(QStringLiteral("SharedDB.zip"));
    // Each kind writes a different SharedDB.zip for the owner. In "escape" the second member's
    // name climbs two folders out of wherever the archive is unpacked. In "bomb" the database is
    // one byte larger than Network::limits() allows.
    if (kind == QLatin1String("garbage"))
        QVERIFY(writeFile(archive, QByteArray(5000, 'x')));
    else if (kind == QLatin1String("empty"))
        QVERIFY(writeFile(archive, QByteArray()));
    else if (kind == QLatin1String("other member"))
        QVERIFY(writeRawZip(archive, {{QStringLiteral("Other.dat"), TwoSongs}}));
    else if (kind == QLatin1String("escape"))
        QVERIFY(writeRawZip(archive, {{QStringLiteral("SharedDB.dat"), TwoSongs}, {QStringLiteral("../../escaped.txt"), "x"}}));
    else
        net.shareDatabase(QByteArray(Network::limits().maxBytes + 1, 'a'));

    net.libraries.onlineUserFiles().chooseUser(QStringLiteral("owner"));
    QVERIFY(net.waitForFetches());
    const TFavorite *library = net.libraries.fetched().find(QStringLiteral("owner"));
    QCOMPARE(library->state(), TFavorite::State::Failed);
    QVERIFY(library->Songs.isEmpty());
    QCOMPARE(net.libraries.onlineUserFiles().files().rowCount(), 0);
    QVERIFY2(net.tempEntries().isEmpty(), qPrintable(net.tempEntries().join(QLatin1Char(' '))));
    // Neither the viewer's home nor the folder above temp may hold the escaping member.
    QVERIFY(!QFileInfo::exists(net.viewer.file(QStringLiteral("escaped.txt"))));
    QVERIFY(!QFileInfo::exists(net.viewer.file(QStringLiteral("temp/../escaped.txt"))));
    // Every kind except the empty file must leave exactly this one line in the error log.
    if (kind != QLatin1String("empty"))
        QCOMPARE(net.viewer.errorLogLines(), QStringList{QStringLiteral("Error in function:\tFavorites/FtpSessionClosed")});
}

void TestRemoteLibraries::doubleClickFindsTheSongInEveryLibrary()
{
    Network net;
    QVERIFY(net.start());
    net.shareDatabase(TwoSongs);
    // amy shares the owner's server, so her library holds the same two songs.
    net.comeOnLine(QStringLiteral("amy"), net.server.serverPort()); // the same server: the same library
    net.libraries.fetched().GetFavoritesList(QStringLiteral("owner"));
    net.libraries.fetched().GetFavoritesList(QStringLiteral("amy"));
    net.libraries.fetched().GetFavoritesList(QStringLiteral("owner")); // fetched again: no second download
    QVERIFY(net.waitForFetches());
    QCOMPARE(net.libraries.fetched().libraries().size(), 3);
    ScriptedPrompter prompter;
    LibraryDownloads downloads(net.libraries.fetched(), net.downloads, prompter);

    using Match = LibraryDownloads::Match;
    // A name found anywhere in a line, in every library: one download per library.
    QList<TSearchResult> records = downloads.doubleClickRecords(Match::LineContainsName, QStringLiteral("Song"), 2);
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(0).Site->Nick, QStringLiteral("owner"));
    QCOMPARE(records.at(1).Site->Nick, QStringLiteral("amy"));
    // The first record is owner's Night Song.mp3 with its full folder Rock\Live\, not the
    // shortened one that the list shows.
    QCOMPARE(records.at(0).FileName, QStringLiteral("Night Song.mp3"));
    QCOMPARE(records.at(0).Folder, QStringLiteral("Rock\\Live\\"));
    // The Online Users tab's rule: the whole file name, in libraries as long as the list.
    QVERIFY(downloads.doubleClickRecords(Match::SameNameInListOfSameLength, QStringLiteral("Song"), 2).isEmpty());
    // "Song" on its own is not a whole file name and finds nothing, while Day Song.mp3 is found in
    // both users' libraries.
    QCOMPARE(downloads.doubleClickRecords(Match::SameNameInListOfSameLength, QStringLiteral("Day Song.mp3"), 2).size(), 2);
    // Two names in two users' libraries give four records.
    QCOMPARE(downloads.selectedRecords({QStringLiteral("Day Song.mp3"), QStringLiteral("Night Song.mp3")}).size(), 4);
    // A list length of 3 matches no library, since each one holds two lines.
    QVERIFY(downloads.doubleClickRecords(Match::SameNameInListOfSameLength, QStringLiteral("Day Song.mp3"), 3).isEmpty());
    // An empty list downloads nothing.
    QVERIFY(downloads.doubleClickRecords(Match::LineContainsName, QStringLiteral("Song"), 0).isEmpty());

    // The button with no row selected asks for a folder and downloads nothing.
    downloads.downloadSelected(Match::LineContainsName, {}, 2, "DownloadSelected_ButtonClick", "FavoritesFIlesListView");
    // No folder answer is scripted, so the chooser is asked once and counts as cancelled.
    QCOMPARE(prompter.count(QStringLiteral("folder")), qsizetype(1));
    QVERIFY(net.downloads.DownloadList().isEmpty());
    // One selected row acts as the double click: the save dialog for each library's song.
    downloads.downloadSelected(Match::LineContainsName, {QStringLiteral("Day Song.mp3")}, 2, "DownloadSelected_ButtonClick",
                               "FavoritesFIlesListView");
    // No save answer is scripted, so both save dialogs are asked and nothing is downloaded through
    // them.
    QCOMPARE(prompter.count(QStringLiteral("save")), qsizetype(2));
    QCOMPARE(prompter.count(QStringLiteral("folder")), qsizetype(1));
}

void TestRemoteLibraries::hostileLibraryNamesStayInTheChosenFolder()
{
    Network net;
    QVERIFY(net.start());
    // 3000 bytes that the download must bring back unchanged.
    const QByteArray song(3000, 's');
    QVERIFY(writeFile(net.owner.file(QStringLiteral("share/ok.mp3")), song));
    // The second line's name climbs out with slashes; the third ends in a ".." after its backslash
    // folder, so its file name is "..".
    net.shareDatabase("ok.mp3\t3000\t128\t44100\tStereo\r\n"
                      "x/../../evil.mp3\t10\t128\t44100\tStereo\r\n"
                      "Rock\\..\t10\t128\t44100\tStereo\r\n");
    net.libraries.fetched().GetFavoritesList(QStringLiteral("owner"));
    QVERIFY(net.waitForFetches());
    // The chosen folder lies inside a parent of the test's own: a name that climbed out of it
    // would land where the test looks, never in the machine's shared temporary folder.
    QTemporaryDir parent;
    const QString folder = QDir(parent.path()).canonicalPath() + QStringLiteral("/chosen");
    QVERIFY(QDir().mkpath(folder));
    ScriptedPrompter prompter;
    prompter.folders << folder;
    LibraryDownloads downloads(net.libraries.fetched(), net.downloads, prompter);
    // A list length of 3 matches this library's three lines, so every selected name is found.
    downloads.downloadSelected(LibraryDownloads::Match::SameNameInListOfSameLength,
                               {QStringLiteral("ok.mp3"), QStringLiteral("x/../../evil.mp3"), QStringLiteral("..")}, 3,
                               "Button6Click", "UsersOnlineFilesListViewDblClick");
    const QList<TDownLoad *> &started = net.downloads.DownloadList();
    QCOMPARE(started.size(), 2); // ".." cannot be a file name
    QCOMPARE(started.at(0)->LocalPath, folder + QStringLiteral("/ok.mp3"));
    // The slashes become underscores, so the name stays a single file inside the chosen folder.
    QCOMPARE(started.at(1)->LocalPath, folder + QStringLiteral("/x_.._.._evil.mp3"));
    // The first record reaches Done once ok.mp3 has arrived in full.
    QTRY_COMPARE_WITH_TIMEOUT(DownloadListModel::cellText(net.downloads.records().value(0), DownloadListModel::RateColumn), QStringLiteral("Done"), WaitMs);
    QFile got(folder + QStringLiteral("/ok.mp3"));
    QVERIFY(got.open(QIODevice::ReadOnly));
    QVERIFY(got.readAll() == song);
    // evil.mp3 is not on the server; waiting until its download stops makes sure it has finished
    // writing before the folder is checked.
    QTRY_VERIFY_WITH_TIMEOUT(!started.at(1)->isActive(), WaitMs);
    QCOMPARE(QDir(parent.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("chosen")});
}

// Choosing a user whose server sends its library without end: the fetch stops at the cap,
// the temporary archive never grows past it and is gone afterwards, and the fetch fails.
void TestRemoteLibraries::endlessArchiveIsCutOffAtTheCap()
{
    // Keeps the cap small enough that the endless server passes it quickly.
    QVERIFY(TFavorite::DefaultMaxArchiveBytes <= 64 * 1024 * 1024);
    Network net;
    ScriptedFtpServer server;
    server.ending = ScriptedFtpServer::Ending::Endless;
    // The server repeats this 256 KiB block without end.
    server.payload = QByteArray(256 * 1024, 'z');
    QVERIFY(server.start(testAddress()));
    net.comeOnLine(QStringLiteral("owner"), server.port());

    qint64 largest = 0;
    QTimer watch;
    // Samples the temp folder every millisecond and keeps the largest file size it sees while the
    // fetch runs.
    watch.setInterval(1);
    connect(&watch, &QTimer::timeout, this, [&] {
        const QFileInfoList entries = QDir(net.viewer.file(QStringLiteral("temp"))).entryInfoList(QDir::Files);
        for (const QFileInfo &entry : entries)
            largest = qMax(largest, entry.size());
    });
    watch.start();
    net.libraries.onlineUserFiles().chooseUser(QStringLiteral("owner"));
    QVERIFY(net.waitForFetches());
    watch.stop();
    const TFavorite *library = net.libraries.fetched().find(QStringLiteral("owner"));
    QCOMPARE(library->state(), TFavorite::State::Failed);
    QCOMPARE(library->failureReason(), FtpClient::reasonText(FtpClient::Failure::TooLarge));
    QVERIFY(library->Songs.isEmpty());
    // The server did send past the cap, so the cut-off came from the fetch and not from the server
    // stopping.
    QVERIFY(server.endlessBytesSent > TFavorite::DefaultMaxArchiveBytes);
    QVERIFY2(largest <= TFavorite::DefaultMaxArchiveBytes, qPrintable(QString::number(largest)));
    QVERIFY2(net.tempEntries().isEmpty(), qPrintable(net.tempEntries().join(QLatin1Char(' '))));
}

// `count` song lines of `length` bytes each (line end included), as a library would list them.
QByteArray songLines(qsizetype count, qsizetype length)
{
    QByteArray lines;
    lines.reserve(count * length);
    for (qsizetype n = 0; n < count; ++n) {
        // Artist numbers repeat every 997 lines, so many songs share an artist.
        QByteArray line = "Artist " + QByteArray::number(n % 997) + "\\Album\\Track " + QByteArray::number(n);
        const QByteArray rest = ".mp3\t4000000\t128\t44100\tStereo\r\n";
        // Pads with 'x' up to the full length; qMax keeps the padding at zero when head and tail
        // are already longer. For n = 0 and length 90, the 22-byte head "Artist 0\Album\Track 0"
        // and the 31-byte tail leave 37 x's.
        line += QByteArray(qMax<qsizetype>(0, length - line.size() - rest.size()), 'x') + rest;
        lines += line;
    }
    return lines;
}

// What one fetched library may hold: a real library of 100,000 songs loads; a small archive
// that unpacks to millions of short lines, or to more bytes than a library has, is refused
// with a message before it is held.
void TestRemoteLibraries::libraryBounds_data()
{
    QTest::addColumn<qsizetype>("count");
    QTest::addColumn<qsizetype>("length");
    QTest::addColumn<QString>("refusal"); // empty: the library loads
    // 100,000 lines of 90 bytes, 9,000,000 bytes in all, must load.
    QTest::newRow("100,000 real songs") << qsizetype(100000) << qsizetype(90) << QString();
    // 2,000,000 lines of 3 bytes each, "a" and CR LF, make only 6,000,000 bytes but are refused
    // because there are too many of them.
    QTest::newRow("two million short lines") << qsizetype(2000000) << qsizetype(3)
                                             << QStringLiteral("more than %1 songs").arg(TFavorite::MaxLibraryLines);
    // 70,000 lines of 1000 bytes make 70,000,000 bytes and are refused for their size.
    QTest::newRow("long lines past the bytes") << qsizetype(70000) << qsizetype(1000)
                                               << QStringLiteral("more than %1 bytes").arg(TFavorite::MaxLibraryBytes);
}

void TestRemoteLibraries::libraryBounds()
{
    QFETCH(qsizetype, count);
    QFETCH(qsizetype, length);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("SharedDB.zip"));
    {
        // A length of 3 marks the short-lines case, which is built by hand rather than by
        // songLines.
        QByteArray content = length == 3 ? QByteArray(count * 3, 'a') : songLines(count, length);
        if (length == 3) {
            // Overwrites bytes 1 and 2 of each 3-byte group, so the content becomes "a\r\n"
            // repeated count times.
            for (qsizetype n = 1; n < content.size(); n += 3) {
                content[n] = '\r';
                content[n + 1] = '\n';
            }
        }
        ZipArchive::packOne(archive, QStringLiteral("SharedDB.dat"), content);
    }
    const QString unpackFolder = dir.filePath(QStringLiteral("unpacked/"));
    QString failure;
    QList<QByteArray> lines;
    try {
        // Default limits are used here, not Network's 100000 bytes, so only the library's own
        // bounds can refuse it.
        lines = TFavorite::readFetchedArchive(archive, unpackFolder, ZipUnpackLimits());
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // The unpack folder must be gone afterwards, whether reading succeeded or threw.
    QVERIFY(!QFileInfo::exists(unpackFolder));
    if (refusal.isEmpty()) {
        QCOMPARE(failure, QString());
        QCOMPARE(lines.size(), count);
        // The returned lines have lost their line ends and start with the first song's path.
        QVERIFY(lines.first().startsWith("Artist 0\\Album\\Track 0x"));
        QVERIFY(lines.last().endsWith(".mp3\t4000000\t128\t44100\tStereo"));
    } else {
        QVERIFY2(failure.contains(refusal), qPrintable(failure));
        QVERIFY(lines.isEmpty());
    }
}

// The same bomb fetched from a user's server: the fetch fails and says why.
void TestRemoteLibraries::fetchedBombFailsWithAMessage()
{
    // Default unpack limits, so the line bound refuses this library and Network's byte limit plays
    // no part.
    Network net{ZipUnpackLimits()};
    QVERIFY(net.start());
    // 1,000,000 lines of "a\r\n", 3,000,000 bytes, which pack to less than 100000 bytes as checked
    // below.
    QByteArray bomb(3 * 1000000, 'a');
    for (qsizetype n = 1; n < bomb.size(); n += 3) {
        bomb[n] = '\r';
        bomb[n + 1] = '\n';
    }
    net.shareDatabase(bomb);
    QVERIFY(QFileInfo(net.owner.file(QStringLiteral("SharedDB.zip"))).size() < 100000);
    net.libraries.onlineUserFiles().chooseUser(QStringLiteral("owner"));
    QVERIFY(net.waitForFetches());
    const TFavorite *library = net.libraries.fetched().find(QStringLiteral("owner"));
    QCOMPARE(library->state(), TFavorite::State::Failed);
    QVERIFY(library->Songs.isEmpty());
    QVERIFY2(library->failureReason().contains(QStringLiteral("more than %1 songs").arg(TFavorite::MaxLibraryLines)),
             qPrintable(library->failureReason()));
    QCOMPARE(net.libraries.onlineUserFiles().files().rowCount(), 0);
    QVERIFY(net.tempEntries().isEmpty());
    QCOMPARE(net.viewer.errorLogLines(), QStringList{QStringLiteral("Error in function:\tFavorites/FtpSessionClosed")});
}

// Choosing one user after another keeps only the newest few libraries, and never the one a
// file list shows.
void TestRemoteLibraries::librariesNoLongerShownAreReleased()
{
    Network net;
    QVERIFY(net.start());
    net.shareDatabase(TwoSongs);
    QStringList nicks;
    // Eight users on the same server, each with the same two songs.
    for (int n = 0; n < 8; ++n) {
        nicks << QStringLiteral("user%1").arg(n);
        net.comeOnLine(nicks.last(), net.server.serverPort());
    }
    // The favourite tab shows user0, which must survive every release below.
    net.libraries.favoriteFiles().chooseUser(nicks.first());
    QVERIFY(net.waitForFetches());
    const TFavorite *shown = net.libraries.favoriteFiles().files().library();
    QVERIFY(shown);
    for (const QString &nick : nicks.mid(1)) {
        net.libraries.onlineUserFiles().chooseUser(nick);
        QVERIFY(net.waitForFetches());
        // After each fetch, the number of libraries held stays within KeepLibraries.
        QVERIFY(net.libraries.fetched().libraries().size() <= FetchedLibraries::KeepLibraries);
        QCOMPARE(net.libraries.onlineUserFiles().files().rowCount(), 2);
    }
    QCOMPARE(net.libraries.fetched().find(nicks.first()), shown);
    QCOMPARE(net.libraries.favoriteFiles().files().rowCount(), 2);
    QCOMPARE(net.libraries.fetched().find(nicks.last()), net.libraries.onlineUserFiles().files().library());
    // user1 is neither shown nor among the newest, so it has been released.
    QVERIFY(!net.libraries.fetched().find(nicks.at(1)));
    // A released library is fetched again when its user is chosen again.
    net.libraries.onlineUserFiles().chooseUser(nicks.at(1));
    QVERIFY(net.waitForFetches());
    QCOMPARE(net.libraries.onlineUserFiles().files().rowCount(), 2);
    QVERIFY(net.libraries.fetched().libraries().size() <= FetchedLibraries::KeepLibraries);
}

QTEST_MAIN(TestRemoteLibraries)
#include "tst_RemoteLibraries.moc"
