/*
 * Checks a set of text helpers with data-driven Qt Test rows: the Scramble/Descramble pair for
 * stored lines, whitespace tokenizing with a rest of text that can be read without being consumed,
 * the eight-letter random generator, and the escaping of control and direction characters before
 * text is shown. Each slot named X_data fills a table whose columns the slot X then fetches by
 * name, once for every row.
 */
#include "TestSupport.h"

#include "core/ConsoleText.h"
#include "core/Crypt.h"
#include "core/Random.h"
#include "core/Tokenizer.h"

#include <QTest>

// QTest runs the private slots in the order they are declared, and each X_data slot feeds its rows
// to the slot X.
class tst_TextUtilities : public QObject
{
    Q_OBJECT
private slots:
    void descramble_data();
    void descramble();
    void scrambleIsTheInverse();
    void tokenizer_data();
    void tokenizer();
    void restOfTextLeavesTheTextAlone();
    void generate8RandomChars();
    void visibleText_data();
    void visibleText();
};

void tst_TextUtilities::descramble_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("plain");
    // An empty line must give an empty line, and the size check in descramble also covers the
    // zero-length case.
    QTest::newRow("empty line") << QByteArray() << QByteArray();
    // Odd positions lose the length + 56, even ones the length + 45, modulo 256.
    QTest::newRow("one byte") << QByteArray("z") << QByteArray("A");
    // Here the subtraction goes below zero, so the plain byte comes only from the wrap modulo 256.
    QTest::newRow("one byte wraps below zero") << QByteArray("\x05") << QByteArray("\xcc");
    QTest::newRow("two bytes") << QByteArray("\x7b\x90") << QByteArray("Aa");
    // The offsets depend on the line's length, so the same letter is stored differently in lines
    // of other lengths.
    QTest::newRow("five bytes") << QByteArray("\x85\x97\xa9\x9e\xac") << QByteArray("Hello");
}

void tst_TextUtilities::descramble()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, plain);
    QCOMPARE(Descramble(stored), plain);
    // Descramble gives exactly one output byte for each stored byte.
    QCOMPARE(Descramble(stored).size(), stored.size());
}

void tst_TextUtilities::scrambleIsTheInverse()
{
    // Covers every byte value from 0 to 255, so the pair must be an exact inverse over the whole
    // byte range, not just over printable text.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    // Multibyte UTF-8 goes through as bytes and must come back unchanged.
    for (const QByteArray &line : {all, QByteArray("http://mp3.example/search?q="), QStringLiteral("Füße").toUtf8()})
        QCOMPARE(Descramble(Scramble(line)), line);
}

void tst_TextUtilities::tokenizer_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tokens"); // SetTokenText, then NextToken until empty
    QTest::newRow("command line") << QStringLiteral("  /join  #music now") << QStringList{QStringLiteral("/join"), QStringLiteral("#music"), QStringLiteral("now")};
    QTest::newRow("tab") << QStringLiteral("  a\tb") << QStringList{QStringLiteral("a"), QStringLiteral("b")};
    // Space, tab, CR and LF all count as separators, so a line holding only those gives no token.
    QTest::newRow("all whitespace") << QStringLiteral(" \t\r\n ") << QStringList{};
    QTest::newRow("empty") << QString() << QStringList{};
    // No-break space and vertical tab are not separators here, so the whole string is a single
    // token.
    QTest::newRow("other blanks are letters") << QStringLiteral("a\u00a0b\vc") << QStringList{QStringLiteral("a\u00a0b\vc")};
}

void tst_TextUtilities::tokenizer()
{
    QFETCH(QString, text);
    QFETCH(QStringList, tokens);
    Tokenizer t;
    QStringList got;
    // SetTokenText itself returns the first token, and an empty token ends the loop, so no token
    // collected here can be empty.
    for (QString token = t.SetTokenText(text); !token.isEmpty(); token = t.NextToken())
        got << token;
    QCOMPARE(got, tokens);
    // Once the text is used up, further NextToken calls keep returning an empty string and
    // RestOfText has nothing left.
    QCOMPARE(t.NextToken(), QString());
    QCOMPARE(t.RestOfText(), QString());
}

void tst_TextUtilities::restOfTextLeavesTheTextAlone()
{
    Tokenizer t;
    QCOMPARE(t.SetTokenText(QStringLiteral("  /join  #music now")), QStringLiteral("/join"));
    QCOMPARE(t.NextToken(), QStringLiteral("#music"));
    // RestOfText reports what remains without consuming it: called twice, it gives the same text,
    // and NextToken still returns that word afterwards.
    QCOMPARE(t.RestOfText(), QStringLiteral("now"));
    QCOMPARE(t.RestOfText(), QStringLiteral("now"));
    QCOMPARE(t.NextToken(), QStringLiteral("now"));
    // A new SetTokenText replaces the old text and starts over from its first token.
    QCOMPARE(t.SetTokenText(QStringLiteral("/msg bob hello  there ")), QStringLiteral("/msg"));
    QCOMPARE(t.NextToken(), QStringLiteral("bob"));
    // RestOfText skips only the leading blank and keeps inner and trailing blanks exactly as
    // typed.
    QCOMPARE(t.RestOfText(), QStringLiteral("hello  there "));
}

void tst_TextUtilities::generate8RandomChars()
{
    // Its error log is checked at the end, and it must stay empty through all the draws.
    TestHome home;
    // The generator takes a function that receives a bound and returns an index below it;
    // returning 0 every time picks the first letter, 'a'.
    const QString fromLowest = Generate8RandomChars([](int) { return 0; });
    QCOMPARE(fromLowest, QStringLiteral("aaaaaaaa"));
    // Returning bound - 1 picks the last letter, 'y', so the letters offered run from 'a' to 'y'.
    const QString fromHighest = Generate8RandomChars([](int bound) { return bound - 1; });
    QCOMPARE(fromHighest, QStringLiteral("yyyyyyyy"));
    // Draws from a clock-seeded source cannot be predicted, so the 200 rounds check only the
    // length and the range of the letters.
    const RandomSource random = clockSeededRandom();
    for (int i = 0; i < 200; ++i) {
        const QString letters = Generate8RandomChars(random);
        QCOMPARE(letters.size(), 8);
        for (QChar c : letters)
            QVERIFY2(c >= QLatin1Char('a') && c <= QLatin1Char('y'), qPrintable(letters));
    }
    QVERIFY(home.errorLogLines().isEmpty());
}

void tst_TextUtilities::visibleText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("Morning Song.mp3") << QStringLiteral("Morning Song.mp3");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("letters, blanks and backslashes stay") << QStringLiteral("Live\\Füße – ☺ a\u00a0b")
                                                          << QStringLiteral("Live\\Füße – ☺ a\u00a0b");
    // ESC becomes the text \x1b, so the sequence prints literally and does not act on the
    // terminal.
    QTest::newRow("clear the screen") << QStringLiteral("hi\x1b[2J\x1b[H") << QStringLiteral("hi\\x1b[2J\\x1b[H");
    QTest::newRow("set the title") << QStringLiteral("\x1b]0;owned\x07") << QStringLiteral("\\x1b]0;owned\\x07");
    // Line ends are escaped as well, so one message cannot show up as two lines.
    QTest::newRow("fake line") << QStringLiteral("hi\nSigned off; ending.\r")
                               << QStringLiteral("hi\\nSigned off; ending.\\r");
    QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("a\\tb");
    // fromUtf16 with an explicit length keeps the embedded NUL, where a literal would stop.
    QTest::newRow("NUL, DEL and the last C0") << QString::fromUtf16(u"a\0b\x7f\x1f", 5) << QStringLiteral("a\\x00b\\x7f\\x1f");
    // The C1 controls U+0080 to U+009F are escaped like the C0 ones, but U+00A0, the no-break
    // space, stays as it is.
    QTest::newRow("C1 controls") << QStringLiteral("\u0080\u009b2J\u009f\u00a0")
                                 << QStringLiteral("\\x80\\x9b2J\\x9f\u00a0");
    QTest::newRow("direction marks") << QStringLiteral("a\u202eb\u2066c\u2069\u200f\u061c")
                                     << QStringLiteral("a\\u202eb\\u2066c\\u2069\\u200f\\u061c");
    QTest::newRow("line separators") << QStringLiteral("a\u2028b\u2029") << QStringLiteral("a\\u2028b\\u2029");
}

void tst_TextUtilities::visibleText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // The leading :: calls the free function visibleText rather than the test slot of the same
    // name.
    QCOMPARE(::visibleText(text), shown);
}

// QTEST_GUILESS_MAIN creates a QCoreApplication without any widgets.
QTEST_GUILESS_MAIN(tst_TextUtilities)
#include "tst_TextUtilities.moc"
