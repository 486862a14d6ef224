#include "library/LocalSongs.h"

#include "ShareTree.h"
#include "TestSupport.h"

#include <QScopeGuard>
#include <QtTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kDb = QStringLiteral("SharedDB.dat");
const QString kLogged = QStringLiteral("Error in function:\tLocalDB/RecurseSubDirectories");

// Drops root's right to read everything for one scope, so that unreadable entries are
// unreadable for the test too. Without root nothing needs to change.
class WithoutRootPrivileges
{
public:
    WithoutRootPrivileges() : wasRoot_(::geteuid() == 0)
    {
        if (wasRoot_)
            active_ = ::seteuid(65534) == 0;
    }
    ~WithoutRootPrivileges()
    {
        if (active_)
            (void)!::seteuid(0);
    }
    bool ok() const { return !wasRoot_ || active_; }

private:
    bool wasRoot_;
    bool active_ = false;
};

bool rawFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    return fd >= 0 && ::write(fd, "x", 1) == 1 && ::close(fd) == 0;
}

} // namespace

class TestLocalSongsScan : public QObject
{
    Q_OBJECT

private slots:
    void fixtureTree();
    void sharedMegabytes();
    void rescanReusesUnchangedFiles();
    void archiveFollowsTheDatabase();
    void archivePackedInTheBackground();
    void reuseNeedsSamePathAndSize_data();
    void reuseNeedsSamePathAndSize();
    void reuseWhateverTheOldLineEnds_data();
    void reuseWhateverTheOldLineEnds();
    void linksOutsideAndCycles();
    void unreadableEntriesAreSkipped();
    void namesPeersCannotUseAreSkipped();
    void missingSharedFolder();
    void databaseCannotBeWritten();
    void sameDatabaseOnAnyNumberOfThreads();
};

void TestLocalSongsScan::fixtureTree()
{
    TestHome home;
    ShareTree share;
    QVERIFY(share.putMp3(QStringLiteral("a.mp3"), 44100, 2, QStringLiteral("-b 128 -m j")));
    QVERIFY(share.putMp3(QStringLiteral("b.MP3"), 44100, 2, QStringLiteral("-b 128 -m j")));
    QVERIFY(share.put(QStringLiteral("c.txt"), "text"));
    QVERIFY(share.putMp3(QStringLiteral("Rock/Live/x.mp3"), 22050, 1, QStringLiteral("-b 32 -m m")));
    QVERIFY(share.put(QStringLiteral("Rock/bad.mp3"), "this is no MPEG audio"));

    TLocalSongs songs(share.path(), home.file(kDb));
    QVERIFY(songs.Scan());
    const QStringList expected{
        line(QStringLiteral("Rock\\Live\\x.mp3"), share.size(QStringLiteral("Rock/Live/x.mp3")),
             QStringLiteral("32\t22050\tMono")),
        line(QStringLiteral("Rock\\bad.mp3"), 21, QStringLiteral("\t\t")),
        line(QStringLiteral("a.mp3"), share.size(QStringLiteral("a.mp3")),
             QStringLiteral("128\t44100\tStereo")),
    };
    QCOMPARE(sortedLines(songs), expected);
    QCOMPARE(songs.GetCount(), quint16(3));

    // The file holds the same lines, each ended by CR LF.
    const QByteArray db = readAll(home.file(kDb));
    QCOMPARE(db, songs.songs().bytes());
    QCOMPARE(db.count("\r\n"), 3);
    QVERIFY(db.endsWith("\r\n"));

    // The archive: one member "SharedDB.dat" without folder, intact, holding the same bytes.
    const QString zip = home.file(QStringLiteral("SharedDB.zip"));
    QCOMPARE(songs.archiveFileName(), zip);
    QByteArray out;
    QCOMPARE(runProgram(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip}, &out), 0);
    QCOMPARE(out, QByteArray("SharedDB.dat\n"));
    QCOMPARE(runProgram(QStringLiteral("unzip"), {QStringLiteral("-l"), zip}, &out), 0);
    QVERIFY(out.contains(" SharedDB.dat\n"));
    QCOMPARE(runProgram(QStringLiteral("unzip"), {QStringLiteral("-t"), zip}, &out), 0);
    QVERIFY(out.contains("No errors detected"));
    QCOMPARE(runProgram(QStringLiteral("unzip"), {QStringLiteral("-p"), zip}, &out), 0);
    QCOMPARE(out, db);
    QVERIFY(!QFile::exists(zip + QStringLiteral(".part")));
    QVERIFY(home.errorLogLines().isEmpty());
}

void TestLocalSongsScan::sharedMegabytes()
{
    TestHome home;
    ShareTree share;
    // 1.5 + 1.0 million bytes of songs: 2.5 rounds to the even 2. The 3 million bytes of
    // B.MP3 are not shared and do not count (they would make it 6).
    QVERIFY(share.putSized(QStringLiteral("one.mp3"), 1500000));
    QVERIFY(share.putSized(QStringLiteral("Sub/two.mp3"), 1000000));
    QVERIFY(share.putSized(QStringLiteral("B.MP3"), 3000000));
    TLocalSongs songs(share.path(), home.file(kDb));
    QVERIFY(songs.Scan());
    QCOMPARE(songs.SharedMB(), quint16(2));
    QCOMPARE(songs.GetCount(), quint16(2));
}

void TestLocalSongsScan::rescanReusesUnchangedFiles()
{
    TestHome home;
    ShareTree share;
    QVERIFY(share.putMp3(QStringLiteral("a.mp3"), 44100, 2, QStringLiteral("-b 128 -m j")));
    QVERIFY(share.putMp3(QStringLiteral("Rock/b.mp3"), 22050, 1, QStringLiteral("-b 32 -m m")));
    const qint64 size = share.size(QStringLiteral("a.mp3"));
    {
        TLocalSongs first(share.path(), home.file(kDb));
        QVERIFY(first.Scan());
    }
    const QStringList firstLines = [&] {
        TLocalSongs again(share.path(), home.file(kDb));
        again.Scan();
        return sortedLines(again);
    }();

    // New header bytes (MPEG 2, 80 kbit/s, 22050 Hz, mono), same size: the file is not read
    // again, so its old line stays.
    QFile file(share.file(QStringLiteral("a.mp3")));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.write(QByteArray::fromHex("FFF390C0")) == 4);
    file.close();
    QCOMPARE(share.size(QStringLiteral("a.mp3")), size);
    TLocalSongs second(share.path(), home.file(kDb));
    QVERIFY(second.Scan());
    QCOMPARE(sortedLines(second), firstLines);
    QVERIFY(sortedLines(second).contains(line(QStringLiteral("a.mp3"), size, QStringLiteral("128\t44100\tStereo"))));

    // One byte more: read again, old line dropped.
    QVERIFY(file.open(QIODevice::Append));
    file.write("x");
    file.close();
    TLocalSongs third(share.path(), home.file(kDb));
    QVERIFY(third.Scan());
    const QStringList lines = sortedLines(third);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.contains(line(QStringLiteral("a.mp3"), size + 1, QStringLiteral("80\t22050\tMono"))));
    QCOMPARE(readAll(home.file(kDb)), third.songs().bytes());
}

namespace {
// The file's identity on disk: a file written again (saved through a new file and a rename)
// gets a new one.
ino_t inodeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

QByteArray archivedDatabase(const QString &zip, const QString &member = kDb)
{
    QByteArray bytes;
    return runProgram(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, member}, &bytes) == 0 ? bytes
                                                                                                 : QByteArray("unreadable");
}
} // namespace

void TestLocalSongsScan::archiveFollowsTheDatabase()
{
    TestHome home;
    ShareTree share;
    QVERIFY(share.putMp3(QStringLiteral("a.mp3"), 44100, 2, QStringLiteral("-b 128 -m j")));
    QVERIFY(share.putMp3(QStringLiteral("Rock/b.mp3"), 22050, 1, QStringLiteral("-b 32 -m m")));
    const QString zip = home.file(QStringLiteral("SharedDB.zip"));
    const auto scan = [&] {
        TLocalSongs songs(share.path(), home.file(kDb));
        return songs.Scan() ? songs.songs().bytes() : QByteArray();
    };
    const QByteArray first = scan();
    QCOMPARE(first.count('\n'), 2);
    QCOMPARE(archivedDatabase(zip), first);
    QVERIFY(QFile::copy(zip, home.file(QStringLiteral("first.zip"))));

    // Nothing changed: neither file is written again.
    const ino_t database = inodeOf(home.file(kDb));
    const ino_t archive = inodeOf(zip);
    QCOMPARE(scan(), first);
    QCOMPARE(inodeOf(home.file(kDb)), database);
    QCOMPARE(inodeOf(zip), archive);

    // A song grew: peers fetching the library get the new line.
    QFile file(share.file(QStringLiteral("a.mp3")));
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write("x"), 1);
    file.close();
    const QByteArray second = scan();
    QVERIFY(second != first);
    QCOMPARE(readAll(home.file(kDb)), second);
    QCOMPARE(archivedDatabase(zip), second);

    // An archive that does not hold the database (an older one put back, or none) is made
    // again, although the database itself is unchanged.
    QVERIFY(QFile::remove(zip));
    QVERIFY(QFile::copy(home.file(QStringLiteral("first.zip")), zip));
    QCOMPARE(scan(), second);
    QCOMPARE(archivedDatabase(zip), second);
    QVERIFY(QFile::remove(zip));
    QCOMPARE(scan(), second);
    QCOMPARE(archivedDatabase(zip), second);
}

// A scan that leaves the archive to the background has it in place once waited for, or once
// the database object is gone.
void TestLocalSongsScan::archivePackedInTheBackground()
{
    TestHome home;
    ShareTree share;
    QVERIFY(share.putMp3(QStringLiteral("a.mp3"), 44100, 2, QStringLiteral("-b 128 -m j")));
    const QString zip = home.file(QStringLiteral("SharedDB.zip"));
    QByteArray first;
    {
        TLocalSongs songs(share.path(), home.file(kDb));
        songs.setArchiveInBackground(true);
        QVERIFY(songs.Scan());
        first = songs.songs().bytes();
        QVERIFY(songs.waitForArchive());
        QCOMPARE(archivedDatabase(zip), first);
    }
    QVERIFY(share.putMp3(QStringLiteral("Rock/b.mp3"), 22050, 1, QStringLiteral("-b 32 -m m")));
    QByteArray second;
    {
        TLocalSongs songs(share.path(), home.file(kDb));
        songs.setArchiveInBackground(true);
        QVERIFY(songs.Scan());
        second = songs.songs().bytes();
    }
    QCOMPARE(second.count('\n'), 2);
    QCOMPARE(archivedDatabase(zip), second);
    QVERIFY(!QFile::exists(zip + QStringLiteral(".part")));
    QVERIFY(home.errorLogLines().isEmpty());
}

void TestLocalSongsScan::reuseNeedsSamePathAndSize_data()
{
    // The old database holds one line; %1 stands for the size of the file "a.mp3" now on disk.
    // Its quality fields (320, 48000) differ from the real file's, so a reused line shows.
    QTest::addColumn<QString>("oldLine");
    QTest::addColumn<bool>("reused");
    QTest::newRow("same path, same size") << "a.mp3\t%1\t320\t48000\tStereo" << true;
    QTest::newRow("same name in another folder") << "Rock\\a.mp3\t%1\t320\t48000\tStereo" << false;
    QTest::newRow("name is the end of another name") << "ba.mp3\t%1\t320\t48000\tStereo" << false;
    QTest::newRow("other letter case") << "A.mp3\t%1\t320\t48000\tStereo" << false;
    QTest::newRow("size digits inside a longer size") << "a.mp3\t1%1\t320\t48000\tStereo" << false;
    QTest::newRow("size digits in another field") << "a.mp3\t7\t%1\t48000\tStereo" << false;
    QTest::newRow("line without its last field") << "a.mp3\t%1\t320\t48000" << false;
    QTest::newRow("line with a field too many") << "a.mp3\t%1\t320\t48000\tStereo\tx" << false;
}

void TestLocalSongsScan::reuseNeedsSamePathAndSize()
{
    QFETCH(QString, oldLine);
    QFETCH(bool, reused);
    TestHome home;
    ShareTree share;
    QVERIFY(share.putMp3(QStringLiteral("a.mp3"), 44100, 2, QStringLiteral("-b 128 -m j")));
    const qint64 size = share.size(QStringLiteral("a.mp3"));
    QVERIFY(writeFile(home.file(kDb), oldLine.arg(size).toUtf8() + "\r\n"));

    TLocalSongs songs(share.path(), home.file(kDb));
    QVERIFY(songs.Scan());
    const QString quality = reused ? QStringLiteral("320\t48000\tStereo") : QStringLiteral("128\t44100\tStereo");
    QCOMPARE(sortedLines(songs), QStringList{line(QStringLiteral("a.mp3"), size, quality)});
}

void TestLocalSongsScan::reuseWhateverTheOldLineEnds_data()
{
    // An older or hand-edited database; %1 and %2 stand for the sizes of a.mp3 and b.mp3.
    QTest::addColumn<QByteArray>("oldContent");
    QTest::newRow("CR LF") << QByteArray("a.mp3\t%1\t320\t48000\tStereo\r\nb.mp3\t%2\t8\t8000\tMono\r\n");
    QTest::newRow("LF only") << QByteArray("a.mp3\t%1\t320\t48000\tStereo\nb.mp3\t%2\t8\t8000\tMono\n");
    QTest::newRow("no line end after the last line")
        << QByteArray("a.mp3\t%1\t320\t48000\tStereo\r\nb.mp3\t%2\t8\t8000\tMono");
    QTest::newRow("LF only, no last line end")
        << QByteArray("a.mp3\t%1\t320\t48000\tStereo\nb.mp3\t%2\t8\t8000\tMono");
    QTest::newRow("empty lines between") << QByteArray("\r\na.mp3\t%1\t320\t48000\tStereo\r\n\n\r\nb.mp3\t%2\t8\t8000\tMono\r\n\r\n");
}

void TestLocalSongsScan::reuseWhateverTheOldLineEnds()
{
    QFETCH(QByteArray, oldContent);
    TestHome home;
    ShareTree share;
    QVERIFY(share.putSized(QStringLiteral("a.mp3"), 10));
    QVERIFY(share.putSized(QStringLiteral("b.mp3"), 20));
    QVERIFY(writeFile(home.file(kDb), QString::fromUtf8(oldContent).arg(10).arg(20).toUtf8()));

    // Both old lines are taken over as they are (the files hold no readable header), without
    // a stray CR; the database is written again with CR LF after every line.
    TLocalSongs songs(share.path(), home.file(kDb));
    QVERIFY(songs.Scan());
    QCOMPARE(sortedLines(songs), (QStringList{line(QStringLiteral("a.mp3"), 10, QStringLiteral("320\t48000\tStereo")),
                                              line(QStringLiteral("b.mp3"), 20, QStringLiteral("8\t8000\tMono"))}));
    const QByteArray db = readAll(home.file(kDb));
    QCOMPARE(db, songs.songs().bytes());
    QCOMPARE(db.count("\r\n"), 2);
    QCOMPARE(db.count('\n'), 2);
    QCOMPARE(db.count('\r'), 2);
}

void TestLocalSongsScan::linksOutsideAndCycles()
{
    TestHome home;
    ShareTree share;
    ShareTree outside;
    QVERIFY(outside.putSized(QStringLiteral("secret.mp3"), 10));
    QVERIFY(share.putSized(QStringLiteral("Rock/x.mp3"), 20));
    const auto link = [&](const QString &target, const QString &name) {
        return ::symlink(QFile::encodeName(target).constData(),
                         QFile::encodeName(share.file(name)).constData()) == 0;
    };
    QVERIFY(link(outside.path(), QStringLiteral("Outside")));                  // folder outside
    QVERIFY(link(outside.file(QStringLiteral("secret.mp3")), QStringLiteral("s.mp3"))); // file outside
    QVERIFY(link(QStringLiteral(".."), QStringLiteral("Rock/Up")));              // a cycle
    QVERIFY(link(QStringLiteral("Loop"), QStringLiteral("Loop")));               // points at itself
    QVERIFY(link(QStringLiteral("Rock/x.mp3"), QStringLiteral("y.mp3")));        // file inside
    QVERIFY(link(QStringLiteral("missing"), QStringLiteral("gone.mp3")));        // broken

    TLocalSongs songs(share.path(), home.file(kDb));
    QVERIFY(songs.Scan());
    QCOMPARE(sortedLines(songs), (QStringList{line(QStringLiteral("Rock\\x.mp3"), 20, QStringLiteral("\t\t")),
                                              line(QStringLiteral("y.mp3"), 20, QStringLiteral("\t\t"))}));
}

void TestLocalSongsScan::unreadableEntriesAreSkipped()
{
    TestHome home;
    ShareTree share;
    QVERIFY(share.putSized(QStringLiteral("ok.mp3"), 30));
    QVERIFY(share.putSized(QStringLiteral("locked.mp3"), 40));
    QVERIFY(share.putSized(QStringLiteral("Locked/inside.mp3"), 50));
    QVERIFY(share.putSized(QStringLiteral("Open/z.mp3"), 60));
    ::chmod(QFile::encodeName(share.file(QStringLiteral("locked.mp3"))).constData(), 0);
    ::chmod(QFile::encodeName(share.file(QStringLiteral("Locked"))).constData(), 0);
    // The scan may run as another user: let it into the folders.
    ::chmod(QFile::encodeName(share.path()).constData(), 0755);
    ::chmod(QFile::encodeName(home.path()).constData(), 0777);

    bool scanned = false;
    QStringList lines;
    quint16 megabytes = 1;
    {
        const WithoutRootPrivileges guard;
        QVERIFY(guard.ok());
        TLocalSongs songs(share.path(), home.file(kDb));
        scanned = songs.Scan();
        lines = sortedLines(songs);
        megabytes = songs.SharedMB();
    }
    ::chmod(QFile::encodeName(share.file(QStringLiteral("Locked"))).constData(), 0755);
    QVERIFY(scanned);
    QCOMPARE(lines, (QStringList{line(QStringLiteral("Open\\z.mp3"), 60, QStringLiteral("\t\t")),
                                 line(QStringLiteral("ok.mp3"), 30, QStringLiteral("\t\t"))}));
    QCOMPARE(megabytes, quint16(0));
    QVERIFY(home.errorLogLines().contains(QStringLiteral("Error in function:\tmp3Unit/getHeader")));
}

void TestLocalSongsScan::namesPeersCannotUseAreSkipped()
{
    TestHome home;
    ShareTree share;
    QVERIFY(share.putSized(QStringLiteral("good.mp3"), 5));
    QVERIFY(share.putSized(QString::fromUtf8("Ærlig/ÆØÅ.mp3"), 6));
    const QByteArray root = QFile::encodeName(share.path());
    // Names that are not UTF-8 need the raw bytes: QString would replace them.
    // QTemporaryDir cannot name them either, so they are removed here.
    const auto removeRaw = qScopeGuard([root] {
        ::unlink((root + "bad\xff.mp3").constData());
        ::unlink((root + "Bad\xc3/x.mp3").constData());
        ::rmdir((root + "Bad\xc3").constData());
    });
    QVERIFY(rawFile(root + "bad\xff.mp3"));
    QVERIFY(::mkdir((root + "Bad\xc3").constData(), 0755) == 0);
    QVERIFY(rawFile(root + "Bad\xc3/x.mp3"));
    QVERIFY(share.putSized(QStringLiteral("AC\\DC.mp3"), 7));
    QVERIFY(share.putSized(QStringLiteral("AC\\DC/x.mp3"), 7));
    QVERIFY(share.putSized(QStringLiteral("tab\tname.mp3"), 7));
    QVERIFY(share.putSized(QStringLiteral("line\nend.mp3"), 7));

    TLocalSongs songs(share.path(), home.file(kDb));
    QVERIFY(songs.Scan());
    QCOMPARE(sortedLines(songs), (QStringList{line(QStringLiteral("good.mp3"), 5, QStringLiteral("\t\t")),
                                              line(QString::fromUtf8("Ærlig\\ÆØÅ.mp3"), 6, QStringLiteral("\t\t"))}));
    QVERIFY(home.errorLogLines().contains(kLogged));
    QCOMPARE(home.errorLogLines().count(kLogged), 6);
}

void TestLocalSongsScan::missingSharedFolder()
{
    TestHome home;
    TLocalSongs songs(home.file(QStringLiteral("no such folder")), home.file(kDb));
    QCOMPARE(songs.sharedFolder(), home.file(QStringLiteral("no such folder/")));
    QVERIFY(songs.Scan());
    QCOMPARE(songs.GetCount(), quint16(0));
    QCOMPARE(songs.SharedMB(), quint16(0));
    QVERIFY(QFile::exists(home.file(kDb)));
    QCOMPARE(QFileInfo(home.file(kDb)).size(), 0);
    QByteArray out;
    QCOMPARE(runProgram(QStringLiteral("unzip"), {QStringLiteral("-Z1"), songs.archiveFileName()}, &out), 0);
    QCOMPARE(out, QByteArray("SharedDB.dat\n"));
}

void TestLocalSongsScan::databaseCannotBeWritten()
{
    TestHome home;
    ShareTree share;
    QVERIFY(share.putSized(QStringLiteral("a.mp3"), 2000000));
    TLocalSongs songs(share.path(), home.file(QStringLiteral("missing/SharedDB.dat")));
    QVERIFY(!songs.Scan());
    QCOMPARE(songs.SharedMB(), quint16(0));
    QCOMPARE(home.errorLogLines(), QStringList{QStringLiteral("Error in function:\tLocalDB/Scan")});
}

namespace {

// Every entry under `folder` (raw local names, "/" between folders) in the order the file
// system lists them, each folder's entries followed at once by the entries of its subfolders:
// the order the database lists songs in.
void listInWalkOrder(const QByteArray &root, const QByteArray &relative, QList<QByteArray> &into)
{
    DIR *dir = ::opendir((root + relative).constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        into << relative + name;
        if (entry->d_type == DT_DIR)
            listInWalkOrder(root, relative + name + '/', into);
    }
    ::closedir(dir);
}

// The wire paths of a database's lines in the database's order.
QList<QByteArray> pathsOf(const QByteArray &database)
{
    QList<QByteArray> paths;
    for (const QByteArray &line : database.split('\n'))
        if (!line.isEmpty())
            paths << line.left(line.indexOf('\t'));
    return paths;
}

struct ScanOutcome
{
    QByteArray database;
    QByteArray archived;
    quint16 count = 0;
    quint16 megabytes = 0;
    QStringList logged; // sorted: workers log in the order they meet failures
};

} // namespace

// Many folders of songs, with subfolders listed between the songs of a folder, songs that
// cannot be read, names that are skipped, a pipe and a link named like songs: the database,
// the archive and the counts are the same byte for byte whether one thread or four read the
// songs, on a first scan and on a rescan after changes, and the songs are listed in the order
// of the walk.
void TestLocalSongsScan::sameDatabaseOnAnyNumberOfThreads()
{
    TestHome home;
    ShareTree share;
    ShareTree made;
    QVERIFY(made.putMp3(QStringLiteral("a.mp3"), 44100, 2, QStringLiteral("-b 128 -m j")));
    QVERIFY(made.putMp3(QStringLiteral("b.mp3"), 22050, 1, QStringLiteral("-b 32 -m m")));
    QVERIFY(made.putMp3(QStringLiteral("c.mp3"), 32000, 2, QStringLiteral("-b 64 -m s")));
    const QList<QByteArray> kinds{readAll(made.file(QStringLiteral("a.mp3"))),
                                  readAll(made.file(QStringLiteral("b.mp3"))),
                                  readAll(made.file(QStringLiteral("c.mp3"))),
                                  QByteArray("no MPEG audio here")};
    const QByteArray root = QFile::encodeName(share.path());
    QStringList locked;
    const auto song = [&](const QString &relative, int n) {
        if (!share.put(relative, kinds[n % kinds.size()] + QByteArray(n % 7 * 13, 'p')))
            return false;
        if (n % 17 == 5)
            locked << relative;
        return true;
    };
    // Folders of 50 songs, the last of 200 (several batches), each with a subfolder made
    // half-way, so that the listing shows it between songs whatever order the file system
    // keeps, and a folder below that.
    for (int f = 0; f < 30; ++f) {
        const QString folder = QStringLiteral("Folder %1/").arg(f);
        const int songs = f == 29 ? 200 : 50;
        for (int n = 0; n < songs; ++n) {
            if (n == songs / 2) {
                QVERIFY(song(folder + QStringLiteral("Live/one.mp3"), f));
                QVERIFY(song(folder + QStringLiteral("Live/Deeper/two.mp3"), f + 1));
                QVERIFY(share.put(folder + QStringLiteral("Live/notes.txt"), "text"));
            }
            QVERIFY(song(folder + QStringLiteral("%1 - Song.mp3").arg(n, 3, 10, QLatin1Char('0')), f * 7 + n));
        }
        QVERIFY(share.put(folder + QStringLiteral("cover.jpg"), "jpeg"));
        if (f % 5 == 0) {
            QVERIFY(rawFile(QFile::encodeName(share.file(folder)) + "bad\xff.mp3"));
            QVERIFY(share.putSized(folder + QStringLiteral("tab\tname.mp3"), 3));
        }
    }
    QVERIFY(share.putSized(QStringLiteral("top.mp3"), 1500000));
    QVERIFY(::mkfifo(QFile::encodeName(share.file(QStringLiteral("Folder 3/pipe.mp3"))).constData(), 0644) == 0);
    QVERIFY(::symlink("000 - Song.mp3", QFile::encodeName(share.file(QStringLiteral("Folder 4/link.mp3"))).constData()) == 0);
    QVERIFY(share.putSized(QStringLiteral("Locked/hidden.mp3"), 10));
    for (const QString &relative : std::as_const(locked))
        QVERIFY(::chmod(QFile::encodeName(share.file(relative)).constData(), 0) == 0);
    QVERIFY(::chmod(QFile::encodeName(share.file(QStringLiteral("Locked"))).constData(), 0) == 0);
    const auto unlockFolder = qScopeGuard([&] {
        ::chmod(QFile::encodeName(share.file(QStringLiteral("Locked"))).constData(), 0755);
    });
    // The names with bytes QTemporaryDir cannot name are removed here.
    const auto removeRaw = qScopeGuard([&] {
        for (int f = 0; f < 30; f += 5)
            ::unlink((root + "Folder " + QByteArray::number(f) + "/bad\xff.mp3").constData());
    });
    // The scan may run as another user: let it into the folders.
    ::chmod(root.constData(), 0755);
    ::chmod(QFile::encodeName(home.path()).constData(), 0777);

    const auto scan = [&](int threads) {
        ScanOutcome outcome;
        const QString name = QStringLiteral("threads%1.dat").arg(threads);
        QFile::remove(home.file(QStringLiteral("ErrorLog.txt")));
        {
            const WithoutRootPrivileges guard;
            if (!guard.ok())
                return outcome;
            TLocalSongs songs(share.path(), home.file(name));
            songs.setScanThreads(threads);
            if (!songs.Scan())
                return outcome;
            outcome.count = songs.GetCount();
            outcome.megabytes = songs.SharedMB();
        }
        outcome.database = readAll(home.file(name));
        outcome.archived = archivedDatabase(home.file(QStringLiteral("threads%1.zip").arg(threads)), name);
        outcome.logged = home.errorLogLines();
        outcome.logged.sort();
        return outcome;
    };
    const auto compareScans = [&](int expectedCount) {
        const ScanOutcome one = scan(1);
        const ScanOutcome four = scan(4);
        QCOMPARE(one.count, quint16(expectedCount));
        QCOMPARE(four.count, one.count);
        QCOMPARE(four.megabytes, one.megabytes);
        QCOMPARE(four.database, one.database);
        QCOMPARE(one.archived, one.database);
        QCOMPARE(four.archived, four.database);
        QCOMPARE(four.logged, one.logged);
        QVERIFY(one.logged.contains(QStringLiteral("Error in function:\tmp3Unit/getHeader")));
        QVERIFY(one.logged.contains(kLogged));

        // Songs come in walk order: a folder's songs listed before a subfolder come before
        // that subfolder's songs, those listed after it after them.
        QList<QByteArray> walked;
        listInWalkOrder(root, {}, walked);
        for (QByteArray &path : walked)
            path.replace('/', '\\');
        qsizetype last = -1;
        for (const QByteArray &path : pathsOf(four.database)) {
            const qsizetype at = walked.indexOf(path);
            QVERIFY2(at > last, path.constData());
            last = at;
        }
    };

    // 30 * 50 + 150 songs, two in each subfolder, a large one on top, and a link; less the
    // locked ones and the pipe.
    const int listed = 30 * 50 + 150 + 30 * 2 + 1 + 1 - int(locked.size());
    compareScans(listed);
    if (QTest::currentTestFailed())
        return;
    // Sizes changed, one header changed in place (the old line stays), one song gone, one new.
    for (const QString &relative : {QStringLiteral("Folder 1/003 - Song.mp3"), QStringLiteral("Folder 29/150 - Song.mp3"),
                                    QStringLiteral("Folder 7/Live/one.mp3")}) {
        QFile file(share.file(relative));
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write("grown"), 5);
    }
    QFile inPlace(share.file(QStringLiteral("Folder 2/000 - Song.mp3")));
    QVERIFY(inPlace.open(QIODevice::ReadWrite));
    QCOMPARE(inPlace.write(QByteArray::fromHex("FFF390C0")), 4);
    inPlace.close();
    QVERIFY(QFile::remove(share.file(QStringLiteral("Folder 8/010 - Song.mp3"))));
    QVERIFY(song(QStringLiteral("Folder 9/new.mp3"), 1));
    compareScans(listed);
}

QTEST_GUILESS_MAIN(TestLocalSongsScan)
#include "tst_LocalSongsScan.moc"
