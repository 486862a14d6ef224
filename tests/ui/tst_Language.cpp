/*
 * Checks how Language reads numbered caption files and looks up an id. A language is loaded by
 * name from a folder. Translate returns the chosen file's text, falls back to English.txt in the
 * same folder, and otherwise returns "Translation not available: N". A failed load throws Failure
 * and keeps the former language. The shipped language files are also checked for every id the
 * interface and the English file use.
 */
#include "TestSupport.h"

#include "core/ErrorLog.h"
#include "ui/Language.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

class tst_Language : public QObject
{
    Q_OBJECT
private slots:
    void translate_data();
    void translate();
    void missingFileKeepsTheFormerLines();
    void shippedFilesHaveEveryCaptionId();
    void translatedFilesHaveEveryIdOfTheirOwn_data();
    void translatedFilesHaveEveryIdOfTheirOwn();
};

namespace {
// A fallback list in the one-line layout holding ids 1, 12, 15 and 37.
const QByteArray English = "1. One\n\n12. Search\n\n15. OK\n\n37. Nick Name:\n\n";
}

// Each row is the chosen file's text, an id, and the text Translate should return for it.
void tst_Language::translate_data()
{
    QTest::addColumn<QByteArray>("chosen");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::newRow("key line then text line") << QByteArray("12.\nSuche\n") << 12 << QStringLiteral("Suche");
    QTest::newRow("text on the key line") << QByteArray("12. Suche\n\n") << 12 << QStringLiteral("Suche");
    QTest::newRow("text on the last line") << QByteArray("12. Suche") << 12 << QStringLiteral("Suche");
    QTest::newRow("blanks and control characters trimmed") << QByteArray("12.\n \tSuche \r\n") << 12 << QStringLiteral("Suche");
    QTest::newRow("CRLF file") << QByteArray("12. Suche\r\n\r\n15. Gut\r\n\r\n") << 15 << QStringLiteral("Gut");
    QTest::newRow("missing id falls back to English") << QByteArray("15.\nGut\n") << 12 << QStringLiteral("Search");
    QTest::newRow("missing everywhere") << QByteArray("15.\nGut\n") << 99 << QStringLiteral("Translation not available: 99");
    // Keys are matched by the prefix "N." at the start of a line. "1." therefore misses "12." but
    // hits "1.5 Hilfe", and the text after "1." is "5 Hilfe".
    QTest::newRow("key 1. does not match 12.") << QByteArray("12. Suche\n\n") << 1 << QStringLiteral("One");
    QTest::newRow("key 1. matches 1.5") << QByteArray("1.5 Hilfe\n\n") << 1 << QStringLiteral("5 Hilfe");
    // A non-empty line below a key line is taken as the text even when the key line has text of
    // its own. That is why "12. Suche" followed by "15. Gut" yields "15. Gut", while "12. Suche"
    // followed by an empty line yields "Suche".
    QTest::newRow("one-line entry followed by the next key") << QByteArray("12. Suche\n15. Gut\n") << 12 << QStringLiteral("15. Gut");
    QTest::newRow("UTF-8 text") << QByteArray("12.\nHledání\n") << 12 << QStringLiteral("Hledání");
}

void tst_Language::translate()
{
    QFETCH(QByteArray, chosen);
    QFETCH(int, id);
    QFETCH(QString, text);
    TestHome home;
    // English.txt must sit in the folder for the fallback rows to find "Search" and "One".
    QVERIFY(writeFile(home.file(QStringLiteral("Language/English.txt")), English));
    QVERIFY(writeFile(home.file(QStringLiteral("Language/Test.txt")), chosen));
    Language language(home.file(QStringLiteral("Language")));
    language.load(QStringLiteral("Test"));
    QCOMPARE(language.LanguageName(), QStringLiteral("Test"));
    QCOMPARE(language.Translate(id), text);
}

void tst_Language::missingFileKeepsTheFormerLines()
{
    TestHome home;
    QVERIFY(writeFile(home.file(QStringLiteral("Language/English.txt")), English));
    QVERIFY(writeFile(home.file(QStringLiteral("Language/German.txt")), "12.\nSuche\n"));
    // The folder is given with a trailing slash. Before any load, Translate answers from English.
    Language language(home.file(QStringLiteral("Language/")));
    QCOMPARE(language.Translate(12), QStringLiteral("Search"));
    language.load(QStringLiteral("German"));
    // Loading a missing file throws Failure and leaves the loaded name and lines unchanged.
    QVERIFY_THROWS_EXCEPTION(Failure, language.load(QStringLiteral("Klingon")));
    QCOMPARE(language.LanguageName(), QStringLiteral("German"));
    QCOMPARE(language.Translate(12), QStringLiteral("Suche"));
    // The English list reads only the one-line layout: "N." with the text below is empty text.
    QVERIFY(writeFile(home.file(QStringLiteral("Language/English.txt")), "12.\nSearch\n"));
    Language twoLineEnglish(home.file(QStringLiteral("Language/")));
    QVERIFY(writeFile(home.file(QStringLiteral("Language/Empty.txt")), ""));
    twoLineEnglish.load(QStringLiteral("Empty"));
    // For id 12 the two-line English file gives empty text, not the "Translation not available"
    // message. The empty chosen file cannot supply it either.
    QCOMPARE(twoLineEnglish.Translate(12), QString());
}

void tst_Language::shippedFilesHaveEveryCaptionId()
{
    const QString folder = sourceDir() + QStringLiteral("/data/Language/");
    Language english(folder);
    // The caption ids used by the interface's controls; every shipped language must give non-empty
    // text for each.
    const QList<int> ids = {15, 16, 37, 41, 74, 75, 92, 99, 102, 108, 110, 111, 112, 113, 114, 115, 116, 117, 118,
                            119, 120, 123, 124, 126, 134, 136, 137, 138, 139, 140, 141, 142, 143, 144};
    for (const QString &name : {QStringLiteral("Czech"), QStringLiteral("English"), QStringLiteral("German"),
                                QStringLiteral("Norwegian"), QStringLiteral("Swedish")}) {
        Language language(folder);
        language.load(name);
        for (int id : ids) {
            const QString text = language.Translate(id);
            QVERIFY2(!text.isEmpty() && !text.startsWith(QLatin1String("Translation not available")),
                     qPrintable(name + QStringLiteral(" lacks ") + QString::number(id)));
        }
    }
    // The Language built without load answers from English.txt in the shipped folder.
    QCOMPARE(english.Translate(74), QStringLiteral("Chat"));
}

void tst_Language::translatedFilesHaveEveryIdOfTheirOwn_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"Czech", "German", "Norwegian", "Swedish"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void tst_Language::translatedFilesHaveEveryIdOfTheirOwn()
{
    // Every id of the English file, looked up in the translated file alone: beside an empty
    // English file nothing can fall back, so a missing or misnumbered id shows.
    QFETCH(QString, name);
    const QString shipped = sourceDir() + QStringLiteral("/data/Language/");
    QList<int> ids;
    // Only lines starting with digits and a dot count as keys, matching how Language finds an id.
    const QRegularExpression key(QStringLiteral("^(\\d+)\\."));
    for (const QString &line : Language::readLines(shipped + QStringLiteral("English.txt"))) {
        const QRegularExpressionMatch match = key.match(line);
        if (match.hasMatch())
            ids << match.captured(1).toInt();
    }
    // Guards against a wrong path that would read no lines and make the check below pass on
    // nothing.
    QVERIFY(ids.size() > 50);
    TestHome home;
    QVERIFY(writeFile(home.file(QStringLiteral("Language/English.txt")), QByteArray()));
    // Only the translated file sits next to the empty English file, so every id must come from the
    // translated file itself.
    QVERIFY(QFile::copy(shipped + name + QStringLiteral(".txt"), home.file(QStringLiteral("Language/")) + name + QStringLiteral(".txt")));
    Language alone(home.file(QStringLiteral("Language/")));
    alone.load(name);
    QStringList missing;
    for (int id : ids) {
        const QString text = alone.Translate(id);
        if (text.isEmpty() || text.startsWith(QLatin1String("Translation not available")))
            missing << QString::number(id);
    }
    QVERIFY2(missing.isEmpty(), qPrintable(name + QStringLiteral(" lacks ") + missing.join(QStringLiteral(", "))));
}

QTEST_GUILESS_MAIN(tst_Language)
#include "tst_Language.moc"
