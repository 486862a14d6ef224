/*
 * Exercises the ZipArchive helpers and ZipStreamPacker against outside tools. Archives made by
 * packOne or by the stream packer are listed, tested and extracted with the unzip program. Hostile
 * archives are built with Python's zipfile module to check that unpackAll refuses them before
 * writing anything. holds is checked as a comparison of one named member's size and CRC, and crc32
 * against fixed check values. Most tests work in their own TestHome folder, and check that no file
 * named after the archive plus ".part" remains, whether packing finished or a stream was
 * abandoned.
 */
#include "engines/ZipArchive.h"

#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QtTest>

class TestZipArchive : public QObject
{
    Q_OBJECT

private slots:
    void packsOneMemberAtLevelNine();
    void replacesAnExistingArchive();
    void holdsComparesSizeAndCrc();
    void unpacksWhatItPacked();
    void refusesMembersOutsideTheFolder();
    void refusesCraftedArchives_data();
    void refusesCraftedArchives();
    void streamPackerPacksWhatWasAppended();
    void abandonedStreamLeavesTheOldArchive();
    void crc32KnownValue();
};

void TestZipArchive::packsOneMemberAtLevelNine()
{
    TestHome home;
    const QString zip = home.file(QStringLiteral("SharedDB.zip"));
    QByteArray content;
    for (int i = 0; i < 2000; ++i)
        content += "Rock\\Song " + QByteArray::number(i) + ".mp3\t4000\t128\t44100\tStereo\r\n";
    ZipArchive::packOne(zip, QStringLiteral("SharedDB.dat"), content);

    QByteArray out;
    // unzip -Z1 prints one member name per line, so the archive must hold this one member and
    // nothing else.
    QCOMPARE(runProgram(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip}, &out), 0);
    QCOMPARE(out, QByteArray("SharedDB.dat\n"));
    // "Defl:X" is unzip's name for deflate at the highest level.
    QCOMPARE(runProgram(QStringLiteral("unzip"), {QStringLiteral("-v"), zip}, &out), 0);
    QVERIFY2(out.contains("Defl:X"), out.constData());
    QCOMPARE(runProgram(QStringLiteral("unzip"), {QStringLiteral("-t"), zip}, &out), 0);
    QVERIFY(out.contains("No errors detected"));
    QCOMPARE(runProgram(QStringLiteral("unzip"), {QStringLiteral("-p"), zip}, &out), 0);
    QCOMPARE(out, content);
    // Once packOne returns, the archive stands alone: nothing named after it plus ".part" remains.
    QVERIFY(!QFile::exists(zip + QStringLiteral(".part")));
}

void TestZipArchive::replacesAnExistingArchive()
{
    TestHome home;
    const QString zip = home.file(QStringLiteral("SharedDB.zip"));
    // Packing over an existing archive replaces it whole: the earlier member "Other.dat" must not
    // survive next to the new one.
    ZipArchive::packOne(zip, QStringLiteral("Other.dat"), "old");
    ZipArchive::packOne(zip, QStringLiteral("SharedDB.dat"), "new");
    QByteArray out;
    QCOMPARE(runProgram(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip}, &out), 0);
    QCOMPARE(out, QByteArray("SharedDB.dat\n"));
    QCOMPARE(runProgram(QStringLiteral("unzip"), {QStringLiteral("-p"), zip}, &out), 0);
    QCOMPARE(out, QByteArray("new"));
}

void TestZipArchive::holdsComparesSizeAndCrc()
{
    TestHome home;
    const QString zip = home.file(QStringLiteral("SharedDB.zip"));
    // With no archive at all, holds answers false rather than throwing.
    QVERIFY(!ZipArchive::holds(zip, QStringLiteral("SharedDB.dat"), "abc"));
    ZipArchive::packOne(zip, QStringLiteral("SharedDB.dat"), "abc");
    QVERIFY(ZipArchive::holds(zip, QStringLiteral("SharedDB.dat"), "abc"));
    // Same length as "abc" but different bytes, so only the CRC tells them apart.
    QVERIFY(!ZipArchive::holds(zip, QStringLiteral("SharedDB.dat"), "abd"));
    // One byte longer, so the size alone already differs.
    QVERIFY(!ZipArchive::holds(zip, QStringLiteral("SharedDB.dat"), "abcd"));
    // The right bytes under another member name do not count.
    QVERIFY(!ZipArchive::holds(zip, QStringLiteral("Other.dat"), "abc"));
    // A file that is not an archive also gives false, not an exception.
    QVERIFY(writeFile(zip, "not a zip"));
    QVERIFY(!ZipArchive::holds(zip, QStringLiteral("SharedDB.dat"), "abc"));
}

void TestZipArchive::unpacksWhatItPacked()
{
    TestHome home;
    const QString zip = home.file(QStringLiteral("SharedDB.zip"));
    ZipArchive::packOne(zip, QStringLiteral("SharedDB.dat"), "a\tb\r\n");
    // unpackAll returns the full paths of the files it wrote, here one file under the nested
    // folder temp/lib.
    const QStringList written = ZipArchive::unpackAll(zip, home.file(QStringLiteral("temp/lib")));
    QCOMPARE(written, QStringList{home.file(QStringLiteral("temp/lib/SharedDB.dat"))});
    QFile file(written.first());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("a\tb\r\n"));
}

void TestZipArchive::refusesMembersOutsideTheFolder()
{
    // A fetched archive comes from another user: a member "../x" must not escape.
    TestHome home;
    const QString zip = home.file(QStringLiteral("evil.zip"));
    const QString script = QStringLiteral(
        "import zipfile,sys\n"
        "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
        "    z.writestr('SharedDB.dat','ok')\n"
        "    z.writestr('../escaped.txt','bad')\n");
    // packOne writes one member under a given name, so Python writes this archive with a member
    // name that climbs out of the target folder.
    QCOMPARE(runProgram(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, zip}), 0);
    bool failed = false;
    try {
        ZipArchive::unpackAll(zip, home.file(QStringLiteral("out")));
    } catch (const std::exception &) {
        failed = true;
    }
    QVERIFY(failed);
    QVERIFY(!QFile::exists(home.file(QStringLiteral("escaped.txt"))));
    // Even the harmless member is not written: the whole archive is refused before extraction
    // starts.
    QVERIFY(!QFile::exists(home.file(QStringLiteral("out/SharedDB.dat"))));
}

void TestZipArchive::refusesCraftedArchives_data()
{
    // Python that fills the open ZipFile z; the limits allow 3 members and 1000 bytes.
    QTest::addColumn<QString>("members");
    // The test body replaces $HOME with home.path(), so this name points at abs.txt in the test's
    // own home, which is checked to stay absent.
    QTest::newRow("absolute name") << "z.writestr('$HOMEabs.txt','bad')"; // the test's own folder
    QTest::newRow("parent folder inside the name") << "z.writestr('a/../../up.txt','bad')";
    QTest::newRow("backslash") << "z.writestr('..\\\\up.txt','bad')";
    // create_system 3 marks Unix attributes; the top 16 bits of external_attr hold the Unix mode,
    // where 0o120000 is the symbolic-link type and 777 its permissions, and the written data is
    // the link's target.
    QTest::newRow("symbolic link") << "i=zipfile.ZipInfo('link')\n"
                                      "i.create_system=3\n"
                                      "i.external_attr=0o120777<<16\n"
                                      "z.writestr(i,'/etc/passwd')";
    // Four members m0 to m3 plus SharedDB.dat make five, above the limit of three.
    QTest::newRow("too many members") << "for n in range(4): z.writestr('m%d'%n,'x')";
    // 1001 bytes, one over the limit for a single member.
    QTest::newRow("one member too large") << "z.writestr('big',b'0'*1001)";
    // Each 400-byte member is under 1000, but three of them come to 1200.
    QTest::newRow("members too large together") << "for n in range(3): z.writestr('m%d'%n,b'0'*400)";
}

void TestZipArchive::refusesCraftedArchives()
{
    QFETCH(QString, members);
    TestHome home;
    const QString zip = home.file(QStringLiteral("evil.zip"));
    const QString script = QStringLiteral("import zipfile,sys\n"
                                          "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
                                          "    z.writestr('SharedDB.dat','ok')\n")
        + QStringLiteral("    ")
        + QString(members).replace(QStringLiteral("\n"), QStringLiteral("\n    ")).replace(QStringLiteral("$HOME"), home.path())
        + QLatin1Char('\n');
    QCOMPARE(runProgram(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, zip}), 0);
    const QString out = home.file(QStringLiteral("out"));
    bool failed = false;
    try {
        // The limits the data rows are built to exceed: three members, 1000 bytes.
        ZipArchive::unpackAll(zip, out, ZipUnpackLimits{3, 1000});
    } catch (const std::exception &) {
        failed = true;
    }
    QVERIFY(failed);
    // Refused before anything was written.
    QVERIFY(!QFileInfo::exists(out));
    QVERIFY(!QFileInfo::exists(home.file(QStringLiteral("up.txt"))));
    QVERIFY(!QFileInfo::exists(home.file(QStringLiteral("abs.txt"))));
}

void TestZipArchive::streamPackerPacksWhatWasAppended()
{
    TestHome home;
    const QString zip = home.file(QStringLiteral("SharedDB.zip"));
    QByteArray all;
    {
        // The packer lives in its own scope so it is destroyed after finish and before the archive
        // is read.
        ZipStreamPacker packer(zip, QStringLiteral("SharedDB.dat"));
        for (int i = 0; i < 300; ++i) {
            const QByteArray piece = "Folder " + QByteArray::number(i) + "\\song.mp3\t123\t128\t44100\tStereo\r\n";
            all += piece;
            packer.append(piece);
        }
        QVERIFY(!QFile::exists(zip)); // not before the end
        // finish is what makes the archive appear under zip.
        packer.finish();
    }
    QByteArray out;
    QCOMPARE(runProgram(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip}, &out), 0);
    QCOMPARE(out, QByteArray("SharedDB.dat\n"));
    QCOMPARE(runProgram(QStringLiteral("unzip"), {QStringLiteral("-v"), zip}, &out), 0);
    QVERIFY2(out.contains("Defl:X"), out.constData());
    QCOMPARE(runProgram(QStringLiteral("unzip"), {QStringLiteral("-t"), zip}, &out), 0);
    QCOMPARE(runProgram(QStringLiteral("unzip"), {QStringLiteral("-p"), zip}, &out), 0);
    QCOMPARE(out, all);
    // holds agrees with the streamed member too, so its recorded size and CRC match all 300
    // appended pieces.
    QVERIFY(ZipArchive::holds(zip, QStringLiteral("SharedDB.dat"), all));
    QVERIFY(!QFile::exists(zip + QStringLiteral(".part")));
}

void TestZipArchive::abandonedStreamLeavesTheOldArchive()
{
    TestHome home;
    const QString zip = home.file(QStringLiteral("SharedDB.zip"));
    ZipArchive::packOne(zip, QStringLiteral("SharedDB.dat"), "old");
    {
        // Destroyed without finish, so the new content must be dropped.
        ZipStreamPacker packer(zip, QStringLiteral("SharedDB.dat"));
        packer.append("new, but never finished");
    }
    // The archive packed before the stream still holds "old", and no ".part" file is left over.
    QVERIFY(ZipArchive::holds(zip, QStringLiteral("SharedDB.dat"), "old"));
    QVERIFY(!QFile::exists(zip + QStringLiteral(".part")));
}

void TestZipArchive::crc32KnownValue()
{
    // 0xCBF43926 is the widely published CRC-32 check value for the nine digits 1 to 9.
    QCOMPARE(ZipArchive::crc32("123456789"), 0xCBF43926u);
    // Empty input gives 0.
    QCOMPARE(ZipArchive::crc32(QByteArray()), 0u);
    // Lengths that are not a multiple of eight go through the byte-wise tail.
    QCOMPARE(ZipArchive::crc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

QTEST_GUILESS_MAIN(TestZipArchive)
#include "tst_ZipArchive.moc"
