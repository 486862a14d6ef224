// Where the folder and file texts of a client lead, and when a path lies inside a folder.

#include "TestSupport.h"

#include "engines/ftp/FtpListing.h"
#include "engines/ftp/FtpPath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Table-driven tests of the FTP path helpers. Each *_data slot adds one row per case, and QtTest
// runs the matching slot once per row, which fetches the columns and compares what the helper
// returns.
class TestFtpPath : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void folders_data();
    void folders();
    void files_data();
    void files();
    void inside_data();
    void inside();
    void shownPath_data();
    void shownPath();
    void listLine_data();
    void listLine();
    void listing();
    void pinnedFolder();
};

void TestFtpPath::folders_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    // Every accepted row resolves against this folder, and every resolved folder ends in "/", e.g.
    // "Rock" becomes "/home/u/Music/Rock/".
    const QString cur = QStringLiteral("/home/u/Music/");
    QTest::newRow("relative") << cur << "Rock" << "/home/u/Music/Rock/" << "";
    // Backslashes count as separators just like slashes, so "Rock\Old" ends up in the same place
    // as "Rock/Old".
    QTest::newRow("backslashes") << cur << "Rock\\Old" << "/home/u/Music/Rock/Old/" << "";
    QTest::newRow("mixed, trailing") << cur << "Rock\\Old/" << "/home/u/Music/Rock/Old/" << "";
    QTest::newRow("absolute") << cur << "/tmp" << "/tmp/" << "";
    QTest::newRow("absolute backslash") << cur << "\\tmp" << "/tmp/" << "";
    QTest::newRow("parent") << cur << ".." << "/home/u/" << "";
    QTest::newRow("parent inside") << cur << "Rock/../Pop" << "/home/u/Music/Pop/" << "";
    // From "/a/", the first ".." reaches "/". The two after it stay at "/" rather than failing.
    QTest::newRow("not above root") << QStringLiteral("/a/") << "../../.." << "/" << "";
    // Empty text leaves the current folder as it was, trailing separator included.
    QTest::newRow("empty") << cur << "" << cur << "";
    // A colon and blanks are kept as part of a name.
    QTest::newRow("colon is a letter") << cur << "Live: 1999" << "/home/u/Music/Live: 1999/" << "";
    // A leading doubled separator is rejected whichever kind of slash is used. A rejected row
    // expects an empty path as well as the message.
    QTest::newRow("unc") << cur << "\\\\server\\share" << "" << "Cannot accept UNC path";
    QTest::newRow("unc slashes") << cur << "//server/share" << "" << "Cannot accept UNC path";
    // A single-dot segment is refused outright, while ".." is resolved (see the "parent" rows).
    QTest::newRow("dot") << cur << ".\\Rock" << "" << "Cannot accept relative path using dot notation";
    QTest::newRow("control character") << cur << QStringLiteral("a\nb") << "" << "Invalid directory name syntax";
}

void TestFtpPath::folders()
{
    QFETCH(QString, current);
    QFETCH(QString, text);
    QFETCH(QString, path);
    QFETCH(QString, error);
    const FtpPath result = resolveFtpFolder(current, text);
    // Both error and path are compared, so a failing resolve must also leave the path empty.
    QCOMPARE(result.error, error);
    QCOMPARE(result.path, path);
}

void TestFtpPath::files_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ok");
    // Files resolve against "/m/" (see files()). A plain name is joined to it: "song.mp3" gives
    // "/m/song.mp3".
    QTest::newRow("name") << "song.mp3" << "/m/song.mp3" << true;
    QTest::newRow("folder and name") << "Rock\\song.mp3" << "/m/Rock/song.mp3" << true;
    QTest::newRow("absolute") << "/p/SharedDB.zip" << "/p/SharedDB.zip" << true;
    // "../x.mp3" from "/m/" climbs to "/" and then names x.mp3 there.
    QTest::newRow("up") << "../x.mp3" << "/x.mp3" << true;
    // Text that ends on a separator or on ".." names a folder, not a file, so it fails with an
    // empty path. Empty text fails the same way.
    QTest::newRow("folder only") << "Rock/" << "" << false;
    QTest::newRow("dot dot name") << "Rock/.." << "" << false;
    QTest::newRow("empty") << "" << "" << false;
}

void TestFtpPath::files()
{
    QFETCH(QString, text);
    QFETCH(QString, path);
    QFETCH(bool, ok);
    const FtpPath result = resolveFtpFile(QStringLiteral("/m/"), text);
    // ok() is the test for success. A failing row must still have an empty path.
    QCOMPARE(result.ok(), ok);
    QCOMPARE(result.path, path);
}

void TestFtpPath::inside_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");
    // Paths are relative to a fresh temporary root, and the folder under test is root +
    // "x/share/". With or without its trailing slash, the folder itself counts as inside.
    QTest::newRow("the folder") << "x/share" << true;
    QTest::newRow("the folder, slash") << "x/share/" << true;
    QTest::newRow("file") << "x/share/a.mp3" << true;
    // "x/share2" begins with the same letters as "x/share", so this row shows the check compares
    // whole path segments.
    QTest::newRow("sibling with longer name") << "x/share2/b.mp3" << false;
    // A matching tail such as ".../x/share/..." under another folder does not count. The whole
    // path has to match.
    QTest::newRow("share path inside another") << "other/x/share/c.mp3" << false;
    // Links are judged by where they lead. link.mp3 sits in the share but points into share2,
    // while alias.mp3 points to a.mp3 in the share.
    QTest::newRow("link to outside") << "x/share/link.mp3" << false;
    QTest::newRow("link inside") << "x/share/alias.mp3" << true;
    // A path that does not exist is not inside, even though its text lies within the folder.
    QTest::newRow("missing") << "x/share/none.mp3" << false;
    QTest::newRow("parent") << "x" << false;
}

void TestFtpPath::inside()
{
    QFETCH(QString, path);
    QFETCH(bool, inside);
    // Each row gets its own temporary tree, so links made by one row never leak into another.
    QTemporaryDir dir;
    const QString root = dir.path() + QLatin1Char('/');
    writeFile(root + QStringLiteral("x/share/a.mp3"), "a");
    writeFile(root + QStringLiteral("x/share2/b.mp3"), "b");
    writeFile(root + QStringLiteral("other/x/share/c.mp3"), "c");
    // QFile::link(target, linkName): this makes x/share/link.mp3 lead out of the share, to
    // x/share2/b.mp3.
    QFile::link(root + QStringLiteral("x/share2/b.mp3"), root + QStringLiteral("x/share/link.mp3"));
    QFile::link(root + QStringLiteral("x/share/a.mp3"), root + QStringLiteral("x/share/alias.mp3"));
    // Both arguments are absolute, and the folder is given with its trailing slash.
    QCOMPARE(ftpPathInside(root + path, root + QStringLiteral("x/share/")), inside);
}

void TestFtpPath::shownPath_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("shown");
    // The home folder is /home/ann/Music/; nothing above it is ever shown.
    QTest::newRow("top") << "/home/ann/Music/" << "/";
    QTest::newRow("below") << "/home/ann/Music/Rock/Live/" << "/Rock/Live";
    // "Rock//" is folded to "Rock", and the shown path drops the trailing separator: "/Rock".
    QTest::newRow("doubled separator") << "/home/ann/Music/Rock//" << "/Rock";
    // A folder above the home folder, or a sibling whose name merely begins the same way
    // ("Music2"), is shown as "/" rather than as a path outside.
    QTest::newRow("outside") << "/home/ann/" << "/";
    QTest::newRow("beside, same beginning") << "/home/ann/Music2/" << "/";
}

void TestFtpPath::shownPath()
{
    QFETCH(QString, folder);
    QFETCH(QString, shown);
    QCOMPARE(ftpShownPath(folder, QStringLiteral("/home/ann/Music/")), shown);
    // With an empty home folder, every row shows "/".
    QCOMPARE(ftpShownPath(folder, QString()), QStringLiteral("/"));
}

void TestFtpPath::listLine_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QDateTime>("modified");
    QTest::addColumn<QByteArray>("line");
    // Both dates are measured against the fixed "now" that listLine() passes, 2026-06-01 12:00. An
    // entry from that calendar year shows "Mon DD HH:MM", and any other year shows the year in
    // place of the time.
    const QDateTime thisYear(QDate(2026, 3, 5), QTime(14, 7));
    const QDateTime lastYear(QDate(2024, 11, 30), QTime(9, 1));
    QTest::newRow("this year") << "song.mp3" << thisYear
        << QByteArray("-rw-rw-rw-   1 ftp      ftp            3 Mar 05 14:07 song.mp3\r\n");
    QTest::newRow("other year") << "old.mp3" << lastYear
        << QByteArray("-rw-rw-rw-   1 ftp      ftp            3 Nov 30  2024 old.mp3\r\n");
    QTest::newRow("executable") << "setup.EXE" << thisYear
        << QByteArray("-rwxrwxrwx   1 ftp      ftp            3 Mar 05 14:07 setup.EXE\r\n");
    QTest::newRow("batch, lower case") << "run.bat" << thisYear
        << QByteArray("-rwxrwxrwx   1 ftp      ftp            3 Mar 05 14:07 run.bat\r\n");
    QTest::newRow("name with spaces") << "My Band - Live  1.mp3" << QDateTime(QDate(2026, 1, 9), QTime(0, 0))
        << QByteArray("-rw-rw-rw-   1 ftp      ftp            3 Jan 09 00:00 My Band - Live  1.mp3\r\n");
    QTest::newRow("next year") << "future.mp3" << QDateTime(QDate(2027, 12, 31), QTime(23, 59))
        << QByteArray("-rw-rw-rw-   1 ftp      ftp            3 Dec 31  2027 future.mp3\r\n");
}

void TestFtpPath::listLine()
{
    QFETCH(QString, name);
    QFETCH(QDateTime, modified);
    QFETCH(QByteArray, line);
    QTemporaryDir dir;
    const QString path = dir.path() + QLatin1Char('/') + name;
    // Three bytes, matching the size column of every expected line.
    writeFile(path, "abc");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // The modification time is set after writing, because the write itself would move it to the
    // present.
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    QCOMPARE(ftpListLine(QFileInfo(path), QDateTime(QDate(2026, 6, 1), QTime(12, 0))), line);
    // A read-only entry loses its "w"s, whoever runs the server (root could still write it).
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QByteArray readOnly = line;
    // In "-rw-rw-rw-" and "-rwxrwxrwx", index 0 is the type and the owner, group and other triples
    // start at 1, 4 and 7. The "w" of each triple therefore sits at 2, 5 and 8.
    readOnly[2] = readOnly[5] = readOnly[8] = '-';
    QCOMPARE(ftpListLine(QFileInfo(path), QDateTime(QDate(2026, 6, 1), QTime(12, 0))), readOnly);
}

void TestFtpPath::listing()
{
    QTemporaryDir dir;
    // The canonical form lets paths built here compare equal to the resolved folder that
    // ftpRealPath returns.
    const QString root = QDir(dir.path()).canonicalPath() + QLatin1Char('/');
    const QString share = root + QStringLiteral("share/");
    writeFile(share + QStringLiteral("b song.mp3"), "12345");
    writeFile(share + QStringLiteral(".hidden.mp3"), "h");
    writeFile(share + QStringLiteral("Rock/a.mp3"), "a");
    writeFile(root + QStringLiteral("outside/secret.mp3"), "s");
    QFile::link(root + QStringLiteral("outside/secret.mp3"), share + QStringLiteral("out.mp3"));
    QFile::link(share + QStringLiteral("b song.mp3"), share + QStringLiteral("alias.mp3"));
    // A link to a path that was never created, so it leads nowhere.
    QFile::link(root + QStringLiteral("nowhere"), share + QStringLiteral("dangling.mp3"));
    // A named pipe in the share. Its 0 return is checked so a failed mkfifo does not pass as "left
    // out".
    QCOMPARE(::mkfifo(QFile::encodeName(share + QStringLiteral("pipe.mp3")).constData(), 0600), 0);
    const QDateTime now = QDateTime::currentDateTime();
    // Hidden entries, links that lead out or nowhere, and FIFOs are left out; folders come in.
    QCOMPARE(ftpListing(share, true, ftpRealPath(share), now), QByteArray("Rock\r\nalias.mp3\r\nb song.mp3\r\n"));
    const QList<QByteArray> lines = ftpListing(share, false, ftpRealPath(share), now).split('\n');
    // Splitting on '\n' leaves "\r" at the end of each line and an empty element after the last
    // CRLF, so three entries give four parts.
    QCOMPARE(lines.size(), 4);
    // A folder gets "d" and size 0, and a link is listed with its target's size (5 bytes for
    // alias.mp3).
    QVERIFY2(lines[0].startsWith("drw-rw-rw-   1 ftp      ftp            0 ") && lines[0].endsWith(" Rock\r"), lines[0].constData());
    QVERIFY2(lines[1].startsWith("-rw-rw-rw-   1 ftp      ftp            5 ") && lines[1].endsWith(" alias.mp3\r"), lines[1].constData());
    QVERIFY2(lines[2].startsWith("-rw-rw-rw-   1 ftp      ftp            5 ") && lines[2].endsWith(" b song.mp3\r"), lines[2].constData());
    QVERIFY(lines[3].isEmpty());
    // One file named by itself.
    QVERIFY(ftpListing(share + QStringLiteral("b song.mp3"), false, ftpRealPath(share), now).endsWith(" b song.mp3\r\n"));
    // A link leading out yields an empty listing even when it is named directly.
    QCOMPARE(ftpListing(share + QStringLiteral("out.mp3"), true, ftpRealPath(share), now), QByteArray());
}

void TestFtpPath::pinnedFolder()
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath() + QLatin1Char('/');
    writeFile(root + QStringLiteral("share/a.mp3"), "a");
    writeFile(root + QStringLiteral("other/b.mp3"), "b");
    const QString real = ftpRealPath(root + QStringLiteral("share/"));
    // The resolved path loses its trailing slash: ".../share/" becomes ".../share".
    QCOMPARE(real, root + QStringLiteral("share"));
    QVERIFY(ftpPathInsideReal(root + QStringLiteral("share/a.mp3"), real));
    // A link that takes the folder's name later leads somewhere else: not inside.
    QVERIFY(QDir().rename(root + QStringLiteral("share"), root + QStringLiteral("moved")));
    QVERIFY(QFile::link(root + QStringLiteral("other"), root + QStringLiteral("share")));
    // The real path taken before the swap still names the old location, so b.mp3 reached through
    // the new link falls outside it.
    QVERIFY(!ftpPathInsideReal(root + QStringLiteral("share/b.mp3"), real));
    // ftpPathInside resolves both sides at call time, so through the new link b.mp3 counts as
    // inside the folder.
    QVERIFY(ftpPathInside(root + QStringLiteral("share/b.mp3"), root + QStringLiteral("share/")));
    // An empty real path has nothing inside it.
    QVERIFY(!ftpPathInsideReal(root + QStringLiteral("share/b.mp3"), QString()));
}

QTEST_GUILESS_MAIN(TestFtpPath)
#include "tst_ftppath.moc"
