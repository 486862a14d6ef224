/*
 * Exercises IniSettings, which reads and writes a sectioned key=value file, on files inside a
 * fresh TestHome, together with ProxySettings built on it and the guarded and ErrorLog pair for
 * failed writes. Many tests compare raw file bytes, so they fix the exact output form: CRLF
 * endings, a blank line before each added section, new keys appended to the end of their section,
 * and quotes only where a value needs them. Reads take a default for missing entries, and section
 * and key names match without regard to case. sys/stat.h supplies inode numbers, which show
 * whether a write replaced the file.
 */
#include "TestSupport.h"

#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "core/ProxySettings.h"

#include <QFile>
#include <QTest>

#include <sys/stat.h>

class tst_IniSettings : public QObject
{
    Q_OBJECT
private slots:
    void missingFileGivesDefaultsAndFirstWriteCreatesIt();
    void roundTripOfEveryType();
    void valuesReadBackExactly_data();
    void valuesReadBackExactly();
    void namesMatchWithoutCase();
    void integerAndBooleanConversions_data();
    void integerAndBooleanConversions();
    void unknownLinesAndOtherSectionsAreKept();
    void damagedFileIsReadAsFarAsItGoes();
    void sectionThatAppearsTwice();
    void lineBreaksInNamesAddNoLines();
    void readOnlyFolderThrowsAndHandlerLogs();
    void readsSeeChangesMadeByAnotherObject();
    void sameValueAgainLeavesTheFileAlone();
    void severalKeysInOneWrite();
    void proxySettingsReadAndWrittenWhole();
};

void tst_IniSettings::missingFileGivesDefaultsAndFirstWriteCreatesIt()
{
    TestHome home;
    IniSettings ini(home.file(QStringLiteral("Cadenzo.ini")));
    QVERIFY(!ini.fileExists());
    QCOMPARE(ini.readString(QStringLiteral("General"), QStringLiteral("Language"), QStringLiteral("English")), QStringLiteral("English"));
    QCOMPARE(ini.readInteger(QStringLiteral("Options"), QStringLiteral("Width"), 630), 630);
    QCOMPARE(ini.readBool(QStringLiteral("Options"), QStringLiteral("FirstTime"), true), true);
    // Three reads with defaults must not create the file; only the write below does.
    QVERIFY(!ini.fileExists());
    ini.writeBool(QStringLiteral("Options"), QStringLiteral("FirstTime"), false);
    QVERIFY(ini.fileExists());
    QFile file(ini.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Booleans are stored as 0 or 1. A new file starts directly with its section header, with no
    // blank line before it.
    QCOMPARE(file.readAll(), QByteArray("[Options]\r\nFirstTime=0\r\n"));
}

void tst_IniSettings::roundTripOfEveryType()
{
    TestHome home;
    IniSettings ini(home.file(QStringLiteral("Cadenzo.ini")));
    ini.writeString(QStringLiteral("Options"), QStringLiteral("ProxyServer"), QStringLiteral("proxy.example.org"));
    ini.writeInteger(QStringLiteral("Options"), QStringLiteral("LeftPos"), -12);
    ini.writeBool(QStringLiteral("Options"), QStringLiteral("Maximized"), true);
    ini.writeString(QStringLiteral("General"), QStringLiteral("Language"), QStringLiteral("Norwegian"));
    ini.writeString(QStringLiteral("Options"), QStringLiteral("NickName"), QStringLiteral("Jörg"));
    // Rewriting ProxyServer keeps its first position in the section instead of moving it to the
    // end, as the expected bytes below show.
    ini.writeString(QStringLiteral("Options"), QStringLiteral("ProxyServer"), QStringLiteral("other"));

    // A second object on the same path has to read from disk, so this checks what was saved rather
    // than what ini holds.
    IniSettings again(ini.filePath());
    QCOMPARE(again.readString(QStringLiteral("Options"), QStringLiteral("ProxyServer")), QStringLiteral("other"));
    QCOMPARE(again.readInteger(QStringLiteral("Options"), QStringLiteral("LeftPos"), 1), -12);
    QCOMPARE(again.readBool(QStringLiteral("Options"), QStringLiteral("Maximized"), false), true);
    QCOMPARE(again.readString(QStringLiteral("General"), QStringLiteral("Language")), QStringLiteral("Norwegian"));
    QCOMPARE(again.readString(QStringLiteral("Options"), QStringLiteral("NickName")), QStringLiteral("Jörg"));
    QFile file(ini.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Non-ASCII text must be written as UTF-8 for this comparison to pass. The section added after
    // the first one gets a blank line before its header.
    QCOMPARE(file.readAll(), QStringLiteral("[Options]\r\nProxyServer=other\r\nLeftPos=-12\r\nMaximized=1\r\nNickName=Jörg\r\n"
                                            "\r\n[General]\r\nLanguage=Norwegian\r\n").toUtf8());
}

void tst_IniSettings::valuesReadBackExactly_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("line"); // as written to the file
    // Quoting applies to a value with a blank or tab at either end, and to a value that already
    // starts and ends with a quote, so a read strips exactly one pair. A lone quote, or a quote at
    // only one end, is stored bare.
    QTest::newRow("password with a trailing blank") << "NickNamePwd" << "pw12 " << QByteArray("NickNamePwd=\"pw12 \"");
    QTest::newRow("folder starting with a blank") << "BaseDir" << " My Music/" << QByteArray("BaseDir=\" My Music/\"");
    QTest::newRow("tab at the end") << "ProxyPass" << "x\t" << QByteArray("ProxyPass=\"x\t\"");
    QTest::newRow("blanks only") << "ProxyName" << "  " << QByteArray("ProxyName=\"  \"");
    QTest::newRow("quoted by its owner") << "ProxyPass" << "\"secret\"" << QByteArray("ProxyPass=\"\"secret\"\"");
    QTest::newRow("quoted, with blanks inside") << "ProxyPass" << "\" a \"" << QByteArray("ProxyPass=\"\" a \"\"");
    // A single quote character is both first and last, yet it is stored bare and must read back as
    // itself, not as a quoted empty value.
    QTest::newRow("one quote") << "ProxyPass" << "\"" << QByteArray("ProxyPass=\"");
    QTest::newRow("quote at one end") << "ProxyPass" << "\"abc" << QByteArray("ProxyPass=\"abc");
    QTest::newRow("plain, blanks inside") << "NickName" << "a b" << QByteArray("NickName=a b");
    // An empty value leaves nothing after the equals sign and must read back as empty, not as the
    // default.
    QTest::newRow("empty") << "NickName" << "" << QByteArray("NickName=");
}

void tst_IniSettings::valuesReadBackExactly()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, line);
    TestHome home;
    IniSettings ini(home.file(QStringLiteral("Cadenzo.ini")));
    ini.writeString(QStringLiteral("Options"), key, value);
    // Another object, as after a restart of the program.
    IniSettings again(ini.filePath());
    // The default "missing" differs from every row's value, so a key that was lost cannot pass.
    QCOMPARE(again.readString(QStringLiteral("Options"), key, QStringLiteral("missing")), value);
    QFile file(ini.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), "[Options]\r\n" + line + "\r\n");
}

void tst_IniSettings::namesMatchWithoutCase()
{
    TestHome home;
    IniSettings ini(home.file(QStringLiteral("Cadenzo.ini")));
    ini.writeString(QStringLiteral("Options"), QStringLiteral("NickNamePwd"), QStringLiteral("abc"));
    ini.writeInteger(QStringLiteral("General_Options"), QStringLiteral("MaxSearchResultsIndex"), 4);
    // Both the section and the key are looked up here under spellings that differ in case from the
    // ones written.
    QCOMPARE(ini.readString(QStringLiteral("OPTIONS"), QStringLiteral("NicknamePwd")), QStringLiteral("abc"));
    QCOMPARE(ini.readInteger(QStringLiteral("general_options"), QStringLiteral("MaxSearchResultsINdex"), 2), 4);
    // Writing under the other spelling replaces the same entry rather than adding one.
    ini.writeString(QStringLiteral("options"), QStringLiteral("NICKNAMEPWD"), QStringLiteral("xyz"));
    QFile file(ini.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QCOMPARE(text.count("NickNamePwd="), 1);
    // The key keeps the spelling it was first written with; only its value changes.
    QVERIFY(text.contains("NickNamePwd=xyz"));
}

void tst_IniSettings::integerAndBooleanConversions_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("integer");
    QTest::addColumn<bool>("boolean");
    // Defaults: integer 7, boolean true.
    QTest::newRow("decimal") << QByteArray("42") << 42 << true;
    // readBool follows readInteger: zero reads as false, any other number as true, and text that
    // is not a whole int falls back to the default true.
    QTest::newRow("zero") << QByteArray("0") << 0 << false;
    QTest::newRow("negative") << QByteArray("-3") << -3 << true;
    // Blanks around the digits are ignored, so this gives 12.
    QTest::newRow("blanks around") << QByteArray("  12  ") << 12 << true;
    QTest::newRow("word True is not a number") << QByteArray("True") << 7 << true;
    QTest::newRow("empty") << QByteArray("") << 7 << true;
    QTest::newRow("trailing junk") << QByteArray("12px") << 7 << true;
    // Eleven digits do not fit in an int, so the default 7 comes back instead of a wrapped number.
    QTest::newRow("too big") << QByteArray("99999999999") << 7 << true;
}

void tst_IniSettings::integerAndBooleanConversions()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, integer);
    QFETCH(bool, boolean);
    TestHome home;
    // The file is written directly, so these rows test parsing of hand-made text rather than the
    // writer's own output.
    QVERIFY(writeFile(home.file(QStringLiteral("Cadenzo.ini")), "[Options]\r\nValue=" + stored + "\r\n"));
    IniSettings ini(home.file(QStringLiteral("Cadenzo.ini")));
    QCOMPARE(ini.readInteger(QStringLiteral("Options"), QStringLiteral("Value"), 7), integer);
    QCOMPARE(ini.readBool(QStringLiteral("Options"), QStringLiteral("Value"), true), boolean);
}

void tst_IniSettings::unknownLinesAndOtherSectionsAreKept()
{
    TestHome home;
    // The original uses bare LF endings; the expected output shows every kept line rewritten with
    // CRLF.
    const QByteArray original = "; written by hand\n[Options]\nWidth=700\nnot a key line\n\n[Favorites]\nbob=1\n";
    QVERIFY(writeFile(home.file(QStringLiteral("Cadenzo.ini")), original));
    IniSettings ini(home.file(QStringLiteral("Cadenzo.ini")));
    ini.writeInteger(QStringLiteral("Options"), QStringLiteral("Height"), 500);
    QFile file(ini.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Height goes after the last line of Options, including the line that is not a key, and before
    // the blank line that leads into Favorites. The comment line stays where it was.
    QCOMPARE(file.readAll(), QByteArray("; written by hand\r\n[Options]\r\nWidth=700\r\nnot a key line\r\nHeight=500\r\n\r\n"
                                        "[Favorites]\r\nbob=1\r\n"));
}

void tst_IniSettings::damagedFileIsReadAsFarAsItGoes()
{
    TestHome home;
    // The explicit length of 14 keeps the embedded zero byte, which a C string would cut short.
    const QByteArray binary("\xff\xfe\x00\x01garbage=\x80", 14);
    // Height still reads as part of Options, so neither unclosed bracket line starts a new
    // section. The final line has no line ending yet must still be read.
    QByteArray damaged = "[Options]\nWidth=800\n" + binary + "\n[Opt\n=novalue\n[Options\nHeight=600\n[General]\nLanguage=German";
    QVERIFY(writeFile(home.file(QStringLiteral("Cadenzo.ini")), damaged));
    IniSettings ini(home.file(QStringLiteral("Cadenzo.ini")));
    QCOMPARE(ini.readInteger(QStringLiteral("Options"), QStringLiteral("Width"), 630), 800);
    QCOMPARE(ini.readInteger(QStringLiteral("Options"), QStringLiteral("Height"), 470), 600);
    QCOMPARE(ini.readString(QStringLiteral("General"), QStringLiteral("Language")), QStringLiteral("German"));
    // A write keeps the damaged lines byte for byte.
    ini.writeInteger(QStringLiteral("Options"), QStringLiteral("Width"), 900);
    QFile file(ini.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The damaged line keeps its bytes; only its ending becomes CRLF.
    QVERIFY(file.readAll().contains("\n" + binary + "\r\n"));
    QCOMPARE(ini.readInteger(QStringLiteral("Options"), QStringLiteral("Width"), 630), 900);
}

void tst_IniSettings::sectionThatAppearsTwice()
{
    TestHome home;
    QVERIFY(writeFile(home.file(QStringLiteral("Cadenzo.ini")),
                      "[Options]\nWidth=700\n[General]\nLanguage=German\n[options]\nHeight=500\nWidth=1\n"));
    IniSettings ini(home.file(QStringLiteral("Cadenzo.ini")));
    // Only the first section of a name counts, for reading and for writing.
    QCOMPARE(ini.readInteger(QStringLiteral("Options"), QStringLiteral("Width"), 630), 700);
    // Height exists only in the second, lowercase section, which does not count, so the default
    // 470 comes back.
    QCOMPARE(ini.readInteger(QStringLiteral("Options"), QStringLiteral("Height"), 470), 470);
    ini.writeInteger(QStringLiteral("Options"), QStringLiteral("Height"), 600);
    ini.writeInteger(QStringLiteral("Options"), QStringLiteral("Width"), 800);
    QCOMPARE(ini.readInteger(QStringLiteral("Options"), QStringLiteral("Height"), 470), 600);
    QCOMPARE(ini.readInteger(QStringLiteral("Options"), QStringLiteral("Width"), 630), 800);
    QFile file(ini.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The new Height is appended to the first section. The second section keeps its own Height and
    // Width untouched, and no blank line appears before [General] because the original had none
    // there.
    QCOMPARE(file.readAll(), QByteArray("[Options]\r\nWidth=800\r\nHeight=600\r\n[General]\r\nLanguage=German\r\n"
                                        "[options]\r\nHeight=500\r\nWidth=1\r\n"));
}

void tst_IniSettings::lineBreaksInNamesAddNoLines()
{
    TestHome home;
    IniSettings ini(home.file(QStringLiteral("Cadenzo.ini")));
    ini.writeString(QStringLiteral("Options"), QStringLiteral("NickName"), QStringLiteral("bob"));
    // A key that carries CR, LF and a header must not add lines: each line-break character becomes
    // one blank, and the expected bytes show the same for section names and values.
    ini.writeBool(QStringLiteral("Favorites"), QStringLiteral("x\r\n[Options]\nNickName=eve"), true);
    ini.writeString(QStringLiteral("Fav\norites"), QStringLiteral("a"), QStringLiteral("b\nc"));
    // NickName still reads its first value, so the text in the key did not create a second Options
    // entry.
    QCOMPARE(ini.readString(QStringLiteral("Options"), QStringLiteral("NickName")), QStringLiteral("bob"));
    QFile file(ini.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // CR and LF each became a blank, which leaves two blanks after x. The boolean's value 1
    // follows the mangled key.
    QCOMPARE(file.readAll(), QByteArray("[Options]\r\nNickName=bob\r\n\r\n[Favorites]\r\nx  [Options] NickName=eve=1\r\n\r\n"
                                        "[Fav orites]\r\na=b c\r\n"));
}

void tst_IniSettings::readOnlyFolderThrowsAndHandlerLogs()
{
    TestHome home;
    QString folder = home.file(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeFile(folder + QStringLiteral("/Cadenzo.ini"), "[Options]\r\nWidth=640\r\n"));
    // The owner may read and enter the folder but not write to it, so the file can be read but no
    // new file can be created beside it.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    int expectedWidth = 640;
    if (QFileInfo(folder).isWritable()) {
        // Root may write a read-only folder; nobody may create files in /proc.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        folder = QStringLiteral("/proc/self");
        // There is no such file under /proc/self, so the read falls back to its default of 0.
        expectedWidth = 0;
    }
    IniSettings ini(folder + QStringLiteral("/Cadenzo.ini"));
    QCOMPARE(ini.readInteger(QStringLiteral("Options"), QStringLiteral("Width"), 0), expectedWidth);
    // An unguarded write to an unwritable place must throw Failure, not fail silently.
    QVERIFY_THROWS_EXCEPTION(Failure, ini.writeInteger(QStringLiteral("Options"), QStringLiteral("Width"), 1));
    // guarded catches the same failure and logs only its tag.
    guarded("ProxySettings/Button1Click", [&] { ini.writeString(QStringLiteral("Options"), QStringLiteral("UseProxy"), QStringLiteral("True")); });
    QCOMPARE(home.errorLogLines(), QStringList{QStringLiteral("Error in function:\tProxySettings/Button1Click")});
    // The file is unchanged and still reads.
    QCOMPARE(ini.readInteger(QStringLiteral("Options"), QStringLiteral("Width"), 0), expectedWidth);
    QFile::setPermissions(home.file(QStringLiteral("locked")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void tst_IniSettings::readsSeeChangesMadeByAnotherObject()
{
    TestHome home;
    IniSettings first(home.file(QStringLiteral("Cadenzo.ini")));
    IniSettings second(home.file(QStringLiteral("Cadenzo.ini")));
    first.writeString(QStringLiteral("Options"), QStringLiteral("SaveDir"), QStringLiteral("/music/"));
    // second never wrote, yet it sees first's write, so reads go to the file rather than to state
    // kept since construction.
    QCOMPARE(second.readString(QStringLiteral("Options"), QStringLiteral("SaveDir")), QStringLiteral("/music/"));
}

// Each save replaces the file by a new one; a value written as it stands must not, so the
// file keeps its identity until something in it changes.
void tst_IniSettings::sameValueAgainLeavesTheFileAlone()
{
    TestHome home;
    IniSettings ini(home.file(QStringLiteral("Cadenzo.ini")));
    const auto identity = [&] {
        struct stat status {};
        // A save that puts a new file in place gets a new inode, so an equal number means the file
        // was not replaced. A failed stat gives 0, which the next check rejects.
        return ::stat(QFile::encodeName(ini.filePath()).constData(), &status) == 0 ? status.st_ino : ino_t(0);
    };
    ini.writeString(QStringLiteral("Options"), QStringLiteral("SaveDir"), QStringLiteral("/music/"));
    ini.writeInteger(QStringLiteral("Options"), QStringLiteral("Width"), 640);
    const ino_t first = identity();
    QVERIFY(first != 0);
    ini.writeString(QStringLiteral("Options"), QStringLiteral("SaveDir"), QStringLiteral("/music/"));
    // Both values equal what is stored, so neither write may replace the file.
    ini.writeInteger(QStringLiteral("Options"), QStringLiteral("Width"), 640);
    QCOMPARE(identity(), first);

    ini.writeString(QStringLiteral("Options"), QStringLiteral("SaveDir"), QStringLiteral("/songs/"));
    // A real change must replace the file, which gives it a new inode.
    QVERIFY(identity() != first);
    QCOMPARE(IniSettings(ini.filePath()).readString(QStringLiteral("Options"), QStringLiteral("SaveDir")),
             QStringLiteral("/songs/"));

    // A line spaced by hand is written in the program's own form once, then left alone.
    QVERIFY(writeFile(ini.filePath(), "[Options]\r\nWidth = 640\r\n"));
    ini.writeInteger(QStringLiteral("Options"), QStringLiteral("Width"), 640);
    // The hand-spaced line counts as different from the program's form, so this write rewrites it
    // even though the value is the same.
    QCOMPARE(readFile(ini.filePath()), QByteArray("[Options]\r\nWidth=640\r\n"));
    const ino_t rewritten = identity();
    ini.writeInteger(QStringLiteral("Options"), QStringLiteral("Width"), 640);
    QCOMPARE(identity(), rewritten);
}

// A list stored key by key (the search history) is written in one go, in the order given, and
// left alone when it has not changed.
void tst_IniSettings::severalKeysInOneWrite()
{
    TestHome home;
    IniSettings ini(home.file(QStringLiteral("Cadenzo.ini")));
    ini.writeString(QStringLiteral("Options"), QStringLiteral("Width"), QStringLiteral("640"));
    // Search0 has blanks at both ends, so it will be quoted; the line break in Search1 becomes a
    // blank.
    const IniSettings::KeyValues history{{QStringLiteral("Count"), QStringLiteral("2")},
                                         {QStringLiteral("Search0"), QStringLiteral(" two words ")},
                                         {QStringLiteral("Search1"), QStringLiteral("one\nline")}};
    ini.writeStrings(QStringLiteral("Searches"), history);
    const QByteArray written = "[Options]\r\nWidth=640\r\n\r\n[Searches]\r\nCount=2\r\nSearch0=\" two words \"\r\n"
                               "Search1=one line\r\n";
    QCOMPARE(readFile(ini.filePath()), written);
    QCOMPARE(ini.readString(QStringLiteral("Searches"), QStringLiteral("Search0")), QStringLiteral(" two words "));

    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(ini.filePath()).constData(), &before), 0);
    // The lowercase section name matches the existing section and no value differs, so the inode
    // must stay the same.
    ini.writeStrings(QStringLiteral("searches"), history);
    struct stat after {};
    QCOMPARE(::stat(QFile::encodeName(ini.filePath()).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);

    // Writing only Count leaves the other keys of the section in place, as the Search1 read below
    // proves.
    ini.writeStrings(QStringLiteral("Searches"), {{QStringLiteral("Count"), QStringLiteral("1")}});
    QCOMPARE(ini.readInteger(QStringLiteral("Searches"), QStringLiteral("Count"), 0), 1);
    QCOMPARE(ini.readString(QStringLiteral("Searches"), QStringLiteral("Search1")), QStringLiteral("one line"));

    // Read back in one look, in the order asked, a missing key as its default.
    QCOMPARE(ini.readStrings(QStringLiteral("searches"), {{QStringLiteral("Search1"), QStringLiteral("x")},
                                                         {QStringLiteral("Search7"), QStringLiteral("none")},
                                                         {QStringLiteral("COUNT"), QString()}}),
             (QStringList{QStringLiteral("one line"), QStringLiteral("none"), QStringLiteral("1")}));
}

// The proxy's eight keys: defaults from an empty file, exactly "True" as on, and a round trip
// that writes them in their fixed order.
void tst_IniSettings::proxySettingsReadAndWrittenWhole()
{
    TestHome home;
    IniSettings ini(home.file(QStringLiteral("Cadenzo.ini")));
    const ProxySettings defaults = ProxySettings::read(ini);
    QVERIFY(!defaults.useProxy);
    QCOMPARE(defaults.port, QStringLiteral("80"));
    QVERIFY(defaults.server.isEmpty());

    ProxySettings proxy;
    proxy.useProxy = true;
    proxy.server = QStringLiteral("proxy.example.org");
    proxy.port = QStringLiteral("3128");
    proxy.name = QStringLiteral("me");
    proxy.pass = QStringLiteral("secret");
    proxy.socksServer = QStringLiteral("socks.example.org");
    proxy.socksPort = QStringLiteral("1080");
    // UseSocksProxy was never set on proxy, so it is written as False, in its fixed place among
    // the eight keys.
    proxy.write(ini);
    // Every field must survive the round trip for this comparison to pass.
    QCOMPARE(ProxySettings::read(ini), proxy);
    QCOMPARE(readFile(ini.filePath()),
             QByteArray("[Options]\r\nUseProxy=True\r\nProxyServer=proxy.example.org\r\nProxyPort=3128\r\n"
                        "ProxyName=me\r\nProxyPass=secret\r\nUseSocksProxy=False\r\n"
                        "SocksProxyServer=socks.example.org\r\nSocksProxyPort=1080\r\n"));

    ini.writeString(QStringLiteral("Options"), QStringLiteral("UseProxy"), QStringLiteral("true"));
    // This match is case-sensitive, unlike the matching of section and key names.
    QVERIFY(!ProxySettings::read(ini).useProxy);
}

QTEST_GUILESS_MAIN(tst_IniSettings)
#include "tst_IniSettings.moc"
