// The IRC line parser and line assembler, on bytes alone.

#include "engines/irc/IrcLine.h"

#include <QtTest>

// Each private slot is run by QtTest as a test, and every slot ending in _data supplies the rows
// for the slot of the same name without it; no socket or event loop is involved, only byte arrays
// fed to the parser and the assembler.
class TestIrcLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void longLineIsCut();
    void assemble_data();
    void assemble();
    void endlessLineCostsBoundedMemory();
    void waitingLinesAreBounded_data();
    void waitingLinesAreBounded();
    void lineSafety_data();
    void lineSafety();
};

void TestIrcLine::parse_data()
{
    // The expected fields of each parsed line: a missing prefix part stays an empty QByteArray,
    // and numeric is 0 unless the command is a numeric reply.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArrayList>("params");
    QTest::addColumn<bool>("hasTrailing");
    QTest::addColumn<int>("numeric");

    // Prefix split: the nick runs to '!', the user from '!' to '@', the host after '@'; the
    // trailing parameter after " :" becomes the last entry of params.
    QTest::newRow("full prefix") << QByteArray(":ann!~a@10.0.0.1 PRIVMSG #music :hello there")
                                 << QByteArray("ann") << QByteArray("~a") << QByteArray("10.0.0.1")
                                 << QByteArray("PRIVMSG") << QByteArrayList{"#music", "hello there"} << true << 0;
    QTest::newRow("server prefix") << QByteArray(":irc.example.net NOTICE * :*** Looking up")
                                   << QByteArray("irc.example.net") << QByteArray() << QByteArray()
                                   << QByteArray("NOTICE") << QByteArrayList{"*", "*** Looking up"} << true << 0;
    // Without '!' the user stays empty and the host still starts after '@'; with no " :" part,
    // hasTrailing is false.
    QTest::newRow("nick and host only") << QByteArray(":bob@host.net JOIN #a") << QByteArray("bob") << QByteArray()
                                        << QByteArray("host.net") << QByteArray("JOIN") << QByteArrayList{"#a"}
                                        << false << 0;
    QTest::newRow("nick and user only") << QByteArray(":bob!b QUIT :gone") << QByteArray("bob") << QByteArray("b")
                                        << QByteArray() << QByteArray("QUIT") << QByteArrayList{"gone"} << true << 0;
    QTest::newRow("no prefix") << QByteArray("PING :irc.example.net") << QByteArray() << QByteArray() << QByteArray()
                               << QByteArray("PING") << QByteArrayList{"irc.example.net"} << true << 0;
    // The numeric row expects "001" to give 1, so leading zeros are read as a plain number.
    QTest::newRow("numeric") << QByteArray(":srv 001 ann :Welcome to the net ann!a@h") << QByteArray("srv")
                             << QByteArray() << QByteArray() << QByteArray("001")
                             << QByteArrayList{"ann", "Welcome to the net ann!a@h"} << true << 1;
    QTest::newRow("names reply") << QByteArray(":srv 353 ann = #music :@ann bob cleo") << QByteArray("srv")
                                 << QByteArray() << QByteArray() << QByteArray("353")
                                 << QByteArrayList{"ann", "=", "#music", "@ann bob cleo"} << true << 353;
    // Only three-digit commands count as numerics: "4330" keeps its text as the command and gives
    // 0.
    QTest::newRow("four digits are no numeric") << QByteArray(":srv 4330 x") << QByteArray("srv") << QByteArray()
                                                << QByteArray() << QByteArray("4330") << QByteArrayList{"x"} << false
                                                << 0;
    QTest::newRow("empty trailing") << QByteArray(":a!b@c PRIVMSG #x :") << QByteArray("a") << QByteArray("b")
                                    << QByteArray("c") << QByteArray("PRIVMSG") << QByteArrayList{"#x", ""} << true
                                    << 0;
    QTest::newRow("colons inside trailing") << QByteArray(":a!b@c PRIVMSG #x :see http://x:80/ :) ok")
                                            << QByteArray("a") << QByteArray("b") << QByteArray("c")
                                            << QByteArray("PRIVMSG") << QByteArrayList{"#x", "see http://x:80/ :) ok"}
                                            << true << 0;
    QTest::newRow("colon inside middle") << QByteArray("MODE #x +k a:b") << QByteArray() << QByteArray()
                                         << QByteArray() << QByteArray("MODE") << QByteArrayList{"#x", "+k", "a:b"}
                                         << false << 0;
    // An '@' tag block ahead of the prefix is skipped, so the fields equal those of the same line
    // without tags.
    QTest::newRow("tags ignored") << QByteArray("@time=2026-01-01T00:00:00Z;msgid=a\\sb :a!b@c PRIVMSG #x :hi")
                                  << QByteArray("a") << QByteArray("b") << QByteArray("c") << QByteArray("PRIVMSG")
                                  << QByteArrayList{"#x", "hi"} << true << 0;
    // The command is upper-cased, so handlers can compare against upper-case names only.
    QTest::newRow("lower-case command") << QByteArray(":a!b@c privmsg #x :hi") << QByteArray("a") << QByteArray("b")
                                        << QByteArray("c") << QByteArray("PRIVMSG") << QByteArrayList{"#x", "hi"}
                                        << true << 0;
    // Runs of blanks separate parameters as one, and trailing blanks add no empty parameter.
    QTest::newRow("extra blanks") << QByteArray(":a!b@c   JOIN    #x   ") << QByteArray("a") << QByteArray("b")
                                  << QByteArray("c") << QByteArray("JOIN") << QByteArrayList{"#x"} << false << 0;
    // A prefix with nothing after it yields an empty command and no params rather than a failure.
    QTest::newRow("prefix only") << QByteArray(":a!b@c") << QByteArray("a") << QByteArray("b") << QByteArray("c")
                                 << QByteArray() << QByteArrayList{} << false << 0;
    QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray() << QByteArray() << QByteArray()
                           << QByteArrayList{} << false << 0;
}

void TestIrcLine::parse()
{
    QFETCH(QByteArray, line);
    const IrcLine parsed = parseIrcLine(line);
    QTEST(parsed.nick, "nick");
    QTEST(parsed.user, "user");
    QTEST(parsed.host, "host");
    QTEST(parsed.command, "command");
    QTEST(parsed.params, "params");
    QTEST(parsed.hasTrailing, "hasTrailing");
    // numeric() is derived from the command, so it is checked through the method and not a field.
    QTEST(parsed.numeric(), "numeric");
}

void TestIrcLine::longLineIsCut()
{
    // The head is 19 bytes, so the 600-byte line carries 581 'y's; the parser keeps only
    // IrcMaxLineLength bytes of the whole line, leaving IrcMaxLineLength - 19 of them in the
    // trailing parameter.
    const QByteArray head(":a!b@c PRIVMSG #x :");
    const QByteArray line = head + QByteArray(600 - head.size(), 'y');
    QCOMPARE(line.size(), 600);
    const IrcLine parsed = parseIrcLine(line);
    QCOMPARE(parsed.command, QByteArray("PRIVMSG"));
    QCOMPARE(parsed.param(1), QByteArray(IrcMaxLineLength - head.size(), 'y'));
    // Tags have a budget of their own: they do not shorten the line behind them.
    const IrcLine tagged = parseIrcLine("@" + QByteArray(300, 't') + ' ' + line);
    QCOMPARE(tagged.param(1), parsed.param(1));
}

void TestIrcLine::assemble_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QByteArrayList>("lines");
    // Each row's chunks are fed in order, and the expected list holds every complete line the
    // assembler can give afterwards.
    QTest::newRow("crlf") << QByteArrayList{"PING :a\r\nPING :b\r\n"} << QByteArrayList{"PING :a", "PING :b"};
    QTest::newRow("bare lf") << QByteArrayList{"PING :a\nPING :b\n"} << QByteArrayList{"PING :a", "PING :b"};
    // A line end split across chunks, here "\r" in one and "\n" in the next, still ends the line
    // once and leaves no stray CR.
    QTest::newRow("split anywhere") << QByteArrayList{"PI", "NG :a\r", "\nPING", " :b\r\n"}
                                    << QByteArrayList{"PING :a", "PING :b"};
    // Bytes after the last line end wait inside the assembler and are not returned as a line.
    QTest::newRow("unfinished line waits") << QByteArrayList{"PING :a\r\nPING :b"} << QByteArrayList{"PING :a"};
    QTest::newRow("empty lines kept") << QByteArrayList{"\r\n\n"} << QByteArrayList{"", ""};
    // Only LF ends a line; a CR is removed just before an LF and kept anywhere else.
    QTest::newRow("lone cr stays") << QByteArrayList{"a\rb\r\n"} << QByteArrayList{"a\rb"};
    // A line longer than MaxKept is cut to MaxKept bytes, the rest up to its line end is thrown
    // away, and the line after it starts clean.
    QTest::newRow("600-byte line cut, next intact")
        << QByteArrayList{QByteArray(IrcLineAssembler::MaxKept + 600, 'x') + "\r\nPING :z\r\n"}
        << QByteArrayList{QByteArray(IrcLineAssembler::MaxKept, 'x'), "PING :z"};
}

void TestIrcLine::assemble()
{
    QFETCH(QByteArrayList, chunks);
    IrcLineAssembler assembler;
    for (const QByteArray &chunk : chunks)
        assembler.feed(chunk);
    QByteArrayList got;
    // Draining with hasLine before each takeLine collects every queued line in arrival order.
    while (assembler.hasLine())
        got << assembler.takeLine();
    QTEST(got, "lines");
}

void TestIrcLine::endlessLineCostsBoundedMemory()
{
    IrcLineAssembler assembler;
    const QByteArray chunk(64 * 1024, 'x');
    // 200 chunks of 64 KiB give 12.5 MiB with no line end; the assembler keeps only the first
    // MaxKept bytes, so the line taken after the CRLF has exactly that size.
    for (int i = 0; i < 200; ++i) // 12.5 MiB without a line end
        assembler.feed(chunk);
    QVERIFY(!assembler.hasLine());
    assembler.feed(QByteArray("\r\n"));
    QVERIFY(assembler.hasLine());
    QCOMPARE(assembler.takeLine().size(), IrcLineAssembler::MaxKept);
}

void TestIrcLine::waitingLinesAreBounded_data()
{
    QTest::addColumn<qsizetype>("maxLines");
    QTest::addColumn<qsizetype>("maxBytes");
    QTest::addColumn<int>("lineLength"); // of each line fed, without its line end
    QTest::addColumn<int>("kept");       // the newest lines that stay
    // 50 lines of 10 bytes under a three-line bound: the newest 3 stay and 47 are counted as
    // dropped.
    QTest::newRow("by count") << qsizetype(3) << qsizetype(1 << 20) << 10 << 3;
    // Lines of 4000 bytes under a byte bound of twice MaxKept: the line count bound of 1000 never
    // bites, and 4 lines are what fit in the bytes.
    QTest::newRow("by bytes") << qsizetype(1000) << qsizetype(IrcLineAssembler::MaxKept * 2) << 4000 << 4;
    // A bound below one line still lets the newest whole line through.
    QTest::newRow("one long line") << qsizetype(0) << qsizetype(1) << int(IrcLineAssembler::MaxKept) << 1;
}

void TestIrcLine::waitingLinesAreBounded()
{
    QFETCH(qsizetype, maxLines);
    QFETCH(qsizetype, maxBytes);
    QFETCH(int, lineLength);
    QFETCH(int, kept);
    IrcLineAssembler assembler(maxLines, maxBytes);
    constexpr int Fed = 50;
    // Each line starts with its index followed by dots up to lineLength, so the kept lines can be
    // told apart and matched to their position in the feed.
    for (int i = 0; i < Fed; ++i) {
        const QByteArray number = QByteArray::number(i);
        assembler.feed(number + QByteArray(lineLength - number.size(), '.') + "\r\n");
        // Whatever the bounds, one line and MaxKept bytes are always allowed, which is why the
        // checks use qMax against 1 and MaxKept.
        QVERIFY(assembler.queuedLines() <= qMax<qsizetype>(1, maxLines));
        QVERIFY(assembler.queuedBytes() <= qMax(IrcLineAssembler::MaxKept, maxBytes));
    }
    QCOMPARE(assembler.queuedLines(), kept);
    QCOMPARE(assembler.droppedLines(), Fed - kept);
    // queuedBytes counts line content only, without the CRLF, so the kept lines weigh kept times
    // lineLength.
    QCOMPARE(assembler.queuedBytes(), qsizetype(kept) * lineLength);
    // The newest are the ones kept, in their order.
    for (int i = Fed - kept; i < Fed; ++i)
        QVERIFY(assembler.takeLine().startsWith(QByteArray::number(i) + '.'));
    QCOMPARE(assembler.queuedBytes(), 0);
    // Taking makes room again without dropping.
    assembler.feed("a\n");
    QCOMPARE(assembler.droppedLines(), Fed - kept);
}

void TestIrcLine::lineSafety_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("safe");
    // A colon inside the text is harmless; only the bytes that end or cut a line make it unsafe.
    QTest::newRow("plain") << QByteArray("PRIVMSG #x :hello: there") << true;
    QTest::newRow("cr") << QByteArray("PRIVMSG #x :hi\rQUIT") << false;
    QTest::newRow("lf") << QByteArray("PRIVMSG #x :hi\nQUIT") << false;
    // The explicit length of 19 keeps the NUL and the bytes after it, which the constructor
    // without a length would stop at.
    QTest::newRow("nul") << QByteArray("PRIVMSG #x :hi\0QUIT", 19) << false;
}

void TestIrcLine::lineSafety()
{
    QFETCH(QByteArray, text);
    QTEST(isIrcLineSafe(text), "safe");
}

// No application object is created, since the parser and assembler run without an event loop.
QTEST_APPLESS_MAIN(TestIrcLine)
#include "tst_ircline.moc"
