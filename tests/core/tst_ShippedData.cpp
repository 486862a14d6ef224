/*
 * Checks the data shipped with the program. Each scrambled file under data must descramble, line
 * by line, to its plain source under tools/scramble/plain. The scramble tool must round-trip and
 * refuse bad input. ProgramFolder must copy missing user files without touching edited ones, and
 * the server list must hold well-formed lines. The lines helper puts every file into one form, so
 * comparisons do not depend on line endings.
 */
#include "TestSupport.h"

#include "core/Crypt.h"
#include "core/ProgramFolder.h"

#include <QFile>
#include <QTest>

// The shipped data folder: the scrambled files match their plain sources, and the program
// folder receives the files a user may edit.
class tst_ShippedData : public QObject
{
    Q_OBJECT
private slots:
    void scrambledFilesMatchTheirSources_data();
    void scrambledFilesMatchTheirSources();
    void scrambleToolRoundTrip();
    void missingDataFilesAreCopiedAndEditedOnesKept();
    void serverListHasDalnetLines();

private:
    // Gives an empty list when the file cannot be opened. It splits on LF, drops the empty piece
    // after a final LF and strips a CR from each line, so LF and CRLF files compare equal.
    static QByteArrayList lines(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QByteArrayList result = file.readAll().split('\n');
        if (!result.isEmpty() && result.last().isEmpty())
            result.removeLast();
        for (QByteArray &line : result) {
            if (line.endsWith('\r'))
                line.chop(1);
        }
        return result;
    }
};

void tst_ShippedData::scrambledFilesMatchTheirSources_data()
{
    QTest::addColumn<QString>("shipped");
    QTest::addColumn<QString>("plain");
    QTest::newRow("Cadenzo.dat") << QStringLiteral("data/Cadenzo.dat") << QStringLiteral("tools/scramble/plain/Cadenzo.dat.txt");
    QTest::newRow("uglywords.txt") << QStringLiteral("data/uglywords.txt") << QStringLiteral("tools/scramble/plain/uglywords.txt");
}

void tst_ShippedData::scrambledFilesMatchTheirSources()
{
    QFETCH(QString, shipped);
    QFETCH(QString, plain);
    const QByteArrayList stored = lines(sourceDir() + QLatin1Char('/') + shipped);
    const QByteArrayList expected = lines(sourceDir() + QLatin1Char('/') + plain);
    // Stops an empty pair from passing just because both reads failed.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(stored.size(), expected.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        QCOMPARE(Descramble(stored[i]), expected[i]);
        // Every stored line must differ from its plain form, so a file left unscrambled fails.
        QVERIFY(stored[i] != expected[i]);
    }
}

void tst_ShippedData::scrambleToolRoundTrip()
{
    TestHome home;
    const QString tool = buildDir() + QStringLiteral("/tools/scramble/cadenzo-scramble");
    // The final empty line checks that a blank line stays a line: the three LFs give three lines
    // once the empty piece after the last one is dropped.
    QVERIFY(writeFile(home.file(QStringLiteral("plain.txt")), "http://127.0.0.1:8080/search?q=\nbadword\n\n"));
    QCOMPARE(runProgram(tool, {home.file(QStringLiteral("plain.txt")), home.file(QStringLiteral("scrambled.txt"))}), 0);
    const QByteArrayList scrambled = lines(home.file(QStringLiteral("scrambled.txt")));
    QCOMPARE(scrambled.size(), 3);
    QCOMPARE(Descramble(scrambled[1]), QByteArray("badword"));
    // The -d run must turn the scrambled file back into the original lines.
    QCOMPARE(runProgram(tool, {QStringLiteral("-d"), home.file(QStringLiteral("scrambled.txt")), home.file(QStringLiteral("back.txt"))}), 0);
    QCOMPARE(lines(home.file(QStringLiteral("back.txt"))), (QByteArrayList{"http://127.0.0.1:8080/search?q=", "badword", ""}));
    // A line that would scramble into a line break is refused.
    QVERIFY(writeFile(home.file(QStringLiteral("bad.txt")), QByteArray(84, '~') + "\n"));
    // Exit code 1 and no output file: the tool writes nothing when one line is refused.
    QCOMPARE(runProgram(tool, {home.file(QStringLiteral("bad.txt")), home.file(QStringLiteral("bad.out"))}), 1);
    QVERIFY(!QFile::exists(home.file(QStringLiteral("bad.out"))));
}

void tst_ShippedData::missingDataFilesAreCopiedAndEditedOnesKept()
{
    TestHome home;
    // channels.txt exists beforehand with user content and must come through unchanged.
    QVERIFY(writeFile(home.file(QStringLiteral("channels.txt")), "#mine\n"));
    ProgramFolder::copyMissingDataFiles();
    for (const char *name : {"Language/English.txt", "Language/Swedish.txt", "servers.ini", "Cadenzo.dat", "uglywords.txt"})
        QVERIFY2(QFile::exists(home.file(QString::fromLatin1(name))), name);
    QCOMPARE(lines(home.file(QStringLiteral("channels.txt"))), QByteArrayList{"#mine"});
    // The site folder and the desktop file are not among the files copied into the program folder.
    QVERIFY(!QFile::exists(home.file(QStringLiteral("site/index.html"))));
    QVERIFY(!QFile::exists(home.file(QStringLiteral("cadenzo.desktop"))));
    QVERIFY(home.errorLogLines().isEmpty());
}

void tst_ShippedData::serverListHasDalnetLines()
{
    int candidates = 0;
    for (const QByteArray &line : lines(sourceDir() + QStringLiteral("/data/servers.ini"))) {
        if (!line.toLower().contains("dalnet"))
            continue;
        ++candidates;
        // A "Random" line has the host after its first colon, the others after their second.
        const QByteArrayList parts = line.split(':');
        const int hostField = line.contains("Random") ? 1 : 2;
        // parts must reach the field after the host, or the port lookup below would index past the
        // end.
        QVERIFY2(parts.size() > hostField + 1, line.constData());
        QVERIFY2(parts[hostField].endsWith(".dal.net"), line.constData());
        // left(4) keeps the first four characters of the port field, so it parses even when more
        // text follows them.
        QVERIFY2(parts[hostField + 1].left(4).toInt() >= 6660, line.constData());
    }
    // At least five matching lines must exist, so an emptied or renamed list fails.
    QVERIFY(candidates >= 5);
}

QTEST_GUILESS_MAIN(tst_ShippedData)
#include "tst_ShippedData.moc"
