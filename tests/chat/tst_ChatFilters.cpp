// The word, run and repetition filters of channel chat, and the repeat test of the panes.

#include "TestSupport.h"

#include "chat/ChatFilters.h"
#include "core/Crypt.h"

#include <QtTest>

// Runs the chat filters on fixed inputs: the word filter, the run and cycle tests beneath it, the
// ten-line repeat test and the loading of the scrambled word list.
class TestChatFilters : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void messageFilter_data();
    void messageFilter();
    void runsAndCycles_data();
    void runsAndCycles();
    void lastTenLines_data();
    void lastTenLines();
    void loadUglyWordsDescramblesAndLowerCases();
    void missingWordListIsLoggedAndLetsMessagesPass();
    void shippedWordListFiltersMessages();
};

// Each row gives a word list, a message, whether it should pass, and how it should read
// afterwards; the filter takes the message by reference and may rewrite it, so the last column is
// checked too.
void TestChatFilters::messageFilter_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<QString>("shown");
    const QStringList none;
    const QStringList cat{QStringLiteral("cat")};
    // A message made of one piece said again fails, as okok and hahaha do, while ok alone passes,
    // and so does abcab, which holds abc in full only once.
    QTest::newRow("okok cycled") << none << "okok" << false << "okok";
    QTest::newRow("ok") << none << "ok" << true << "ok";
    QTest::newRow("hahaha cycled") << none << "hahaha" << false << "hahaha";
    QTest::newRow("hello") << none << "hello" << true << "hello";
    QTest::newRow("abcab") << none << "abcab" << true << "abcab";
    // Runs are four equal characters in a row: noooo and nooooo fail, while nooo, with three,
    // passes.
    QTest::newRow("nooooo run") << none << "nooooo" << false << "nooooo";
    QTest::newRow("noooo run") << none << "noooo" << false << "noooo";
    QTest::newRow("nooo") << none << "nooo" << true << "nooo";
    // Four blanks make a run just as four letters do.
    QTest::newRow("run of blanks") << none << "well    then" << false << "well    then";
    // a and A are different characters, so aAaA holds no run of four equal ones.
    QTest::newRow("aAaA no run") << none << "aAaA x" << true << "aAaA x";
    // A message whose letters are all capitals is lowered; one small letter anywhere, as in Hello
    // ALL, leaves it as typed, and with no letters at all nothing changes.
    QTest::newRow("all capitals lowered") << none << "HELLO ALL" << true << "hello all";
    QTest::newRow("mixed case kept") << none << "Hello ALL" << true << "Hello ALL";
    QTest::newRow("no letters") << none << "123 !!" << true << "123 !!";
    // Lowering touches ASCII letters only: Å and Æ keep their capitals while the rest of each word
    // goes small.
    QTest::newRow("only ASCII lowered") << none << QStringLiteral("ÅSE OG ÆRE") << true << QStringLiteral("Åse og Ære");
    // An empty message does not pass.
    QTest::newRow("empty") << none << "" << false << "";
    // Words match anywhere inside the message and in any letter case: cat is found in concatenate
    // and in CAT.
    QTest::newRow("word inside word") << cat << "concatenate" << false << "concatenate";
    QTest::newRow("word in capitals") << cat << "CAT" << false << "CAT";
    QTest::newRow("word absent") << cat << "dog" << true << "dog";
    // An empty string sits inside every message, so this row holds that an empty entry in the word
    // list is skipped rather than matched.
    QTest::newRow("empty entry never matches") << QStringList{QString()} << "dog" << true << "dog";
    // Characters, not UTF-8 bytes: two of them are no cycle, four equal ones are a run.
    QTest::newRow("two accented") << none << QStringLiteral("éé") << true << QStringLiteral("éé");
    QTest::newRow("two euro signs") << none << QStringLiteral("€€") << true << QStringLiteral("€€");
    QTest::newRow("four accented") << none << QStringLiteral("ÄÄÄÄ") << false << QStringLiteral("ÄÄÄÄ");
    // In a QString each emoji is two UTF-16 units, so two of them make four units; the row expects
    // them to pass as two characters.
    QTest::newRow("two emoji") << none << QStringLiteral("😀😀!") << true << QStringLiteral("😀😀!");
}

// Checks the verdict, then the message itself, which the call may have rewritten.
void TestChatFilters::messageFilter()
{
    QFETCH(QStringList, words);
    QFETCH(QString, message);
    QTEST(MessagePassedUglyWordFilter(words, message), "passes");
    QTEST(message, "shown");
}

// The run column is FindDuplicateCars' count, and its expected values match one count per window
// of four equal characters in a row: xxxx gives 1, the five o of nooooo give 2, aaa gives 0.
void TestChatFilters::runsAndCycles_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("run");
    QTest::addColumn<bool>("cycledBy2");
    QTest::addColumn<bool>("cycling");
    QTest::newRow("nooooo") << "nooooo" << 2 << false << false;
    QTest::newRow("xxxx") << "xxxx" << 1 << true << true;
    // StringCycled(2) holds for aaa, yet Cycling does not count three characters as a cycle.
    QTest::newRow("short") << "aaa" << 0 << true << false;
    // A trailing piece shorter than the cycle, a or !, does not stop the match.
    QTest::newRow("ababa tail ignored") << "ababa" << 0 << true << true;
    QTest::newRow("abab! tail ignored") << "abab!" << 0 << true << true;
    QTest::newRow("abcab") << "abcab" << 0 << false << false;
    // abcabc repeats with length three: StringCycled(2) misses it and Cycling finds it.
    QTest::newRow("abcabc") << "abcabc" << 0 << false << true;
    // Empty text passes StringCycled(2) but is no cycle for Cycling.
    QTest::newRow("empty") << "" << 0 << true << false;
}

void TestChatFilters::runsAndCycles()
{
    QFETCH(QString, text);
    QTEST(FindDuplicateCars(text), "run");
    QTEST(StringCycled(2, text), "cycledBy2");
    QTEST(Cycling(text), "cycling");
}

// CheckLast10Lines returns whether text may be shown beside the pane's lines, the newest last; the
// rows expect a repeat to be held back only once the pane holds ten lines, so with nine a repeat
// of the newest is still shown.
void TestChatFilters::lastTenLines_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shown");
    QStringList nine;
    for (int i = 1; i <= 9; ++i)
        nine << QStringLiteral("<bob> line %1").arg(i);
    const QStringList ten = QStringList{QStringLiteral("<bob> old")} + nine;
    const QStringList eleven = QStringList{QStringLiteral("<bob> oldest")} + ten;
    QTest::newRow("nine lines: repeat shown") << nine << "<bob> line 9" << true;
    QTest::newRow("ten lines: last repeated") << ten << "<bob> line 9" << false;
    QTest::newRow("ten lines: tenth-last repeated") << ten << "<bob> old" << false;
    // With eleven lines the oldest lies beyond the last ten and may be said again.
    QTest::newRow("eleventh-last is forgotten") << eleven << "<bob> oldest" << true;
    // The match is exact: another letter case, or only the first part of a line, counts as new.
    QTest::newRow("case matters") << ten << "<bob> LINE 9" << true;
    QTest::newRow("part of a line is no repeat") << ten << "<bob> line" << true;
    QTest::newRow("empty pane") << QStringList{} << "x" << true;
}

void TestChatFilters::lastTenLines()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, text);
    QTEST(CheckLast10Lines(lines, text), "shown");
}

// Writes each line scrambled on its own with CRLF endings and expects LoadUglyWords to undo both,
// lower the capitals, keep the empty line as an empty entry and read å as UTF-8.
void TestChatFilters::loadUglyWordsDescramblesAndLowerCases()
{
    TestHome home;
    const QByteArrayList plain{"Rude", "VERY rude words", "", QStringLiteral("grå").toUtf8()};
    QByteArray file;
    for (const QByteArray &line : plain)
        file += Scramble(line) + "\r\n";
    QVERIFY(writeFile(home.file(QStringLiteral("uglywords.txt")), file));

    const QStringList words = LoadUglyWords(home.file(QStringLiteral("uglywords.txt")));
    QCOMPARE(words, (QStringList{QStringLiteral("rude"), QStringLiteral("very rude words"), QString(),
                                 QStringLiteral("grå")}));
    QString message = QStringLiteral("That was RUDE of you");
    // A loaded word in capitals inside a sentence still stops it.
    QVERIFY(!MessagePassedUglyWordFilter(words, message));
    // A good load writes nothing to the error log.
    QVERIFY(home.errorLogLines().isEmpty());
}

// A missing list gives one error log line naming the loader and an empty list, under which every
// message passes.
void TestChatFilters::missingWordListIsLoggedAndLetsMessagesPass()
{
    TestHome home;
    const QStringList words = LoadUglyWords(home.file(QStringLiteral("uglywords.txt")));
    QVERIFY(words.isEmpty());
    QCOMPARE(home.errorLogLines(), QStringList{QStringLiteral("Error in function:\tChat/LoadUglyWords")});
    QString message = QStringLiteral("anything goes");
    QVERIFY(MessagePassedUglyWordFilter(words, message));
}

// Reads the word list under the source tree, checks that each entry is already lower-case as
// asciiLower makes it, then hides the first word in capitals inside a message.
void TestChatFilters::shippedWordListFiltersMessages()
{
    TestHome home;
    const QStringList words = LoadUglyWords(sourceDir() + QStringLiteral("/data/uglywords.txt"));
    QVERIFY(!words.isEmpty());
    for (const QString &word : words)
        QCOMPARE(word, asciiLower(word));
    QString message = QStringLiteral("you ") + words.first().toUpper() + QStringLiteral("!");
    QVERIFY(!MessagePassedUglyWordFilter(words, message));
    // This row holds only while no shipped word appears inside this sentence.
    message = QStringLiteral("nice song, thanks");
    QVERIFY(MessagePassedUglyWordFilter(words, message));
}

QTEST_GUILESS_MAIN(TestChatFilters)
#include "tst_ChatFilters.moc"
