// The FTP line assembler, command-line parser and reply parser, on bytes alone.

#include "engines/ftp/FtpCommandLine.h"

#include <QtTest>

class TestFtpCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void assemble_data();
    void assemble();
    void endlessLineKeepsItsStart();
    void replies_data();
    void replies();
    void replySafe();
};

void TestFtpCommandLine::parse_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("params");
    QTest::newRow("plain") << QByteArray("RETR song.mp3") << "RETR" << "song.mp3";
    QTest::newRow("lower case") << QByteArray("retr song.mp3") << "RETR" << "song.mp3";
    QTest::newRow("blanks and tabs") << QByteArray(" \t CWD \t  My  Folder ") << "CWD" << "My  Folder ";
    QTest::newRow("no parameter") << QByteArray("PWD") << "PWD" << "";
    QTest::newRow("digits in keyword") << QByteArray("XMKD1 a") << "XMKD1" << "a";
    QTest::newRow("keyword ends at other character") << QByteArray("CWD/x") << "CWD" << "/x";
    QTest::newRow("no keyword") << QByteArray("  *x") << "" << "*x";
    QTest::newRow("empty") << QByteArray() << "" << "";
    QTest::newRow("utf-8 parameter") << QByteArray("RETR S\xc3\xb8ng.mp3") << "RETR" << QString::fromUtf8("S\xc3\xb8ng.mp3");
}

void TestFtpCommandLine::parse()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, keyword);
    QFETCH(QString, params);
    // The command must also keep the whole received line, decoded as UTF-8 and untrimmed, next to
    // the keyword and parameters split from it.
    const FtpCommandLine command = parseFtpCommandLine(line);
    QCOMPARE(command.keyword, keyword);
    QCOMPARE(command.params, params);
    QCOMPARE(command.line, QString::fromUtf8(line));
}

// Each row feeds the pieces in order and expects only the lines that are complete. A line ends at
// LF, and a CR just before it is dropped. An IAC IAC pair yields one 0xff byte. An IAC followed by
// any other byte drops both. In "NOOP\xff\r\n" the IAC swallows the CR, so the LF still ends the
// line as "NOOP".
void TestFtpCommandLine::assemble_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<QByteArray>>("lines");
    using L = QList<QByteArray>;
    QTest::newRow("crlf") << L{"USER a\r\nPASS b\r\n"} << L{"USER a", "PASS b"};
    QTest::newRow("bare lf") << L{"NOOP\n"} << L{"NOOP"};
    QTest::newRow("split line") << L{"US", "ER a\r", "\n"} << L{"USER a"};
    QTest::newRow("no end yet") << L{"USER a"} << L{};
    QTest::newRow("iac iac") << L{"NOOP \xff\xff\r\n"} << L{"NOOP \xff"};
    // The IAC pair is cut between two feeds, so the assembler has to remember a pending IAC across
    // feed calls.
    QTest::newRow("iac iac split") << L{"NOOP \xff", "\xff\r\n"} << L{"NOOP \xff"};
    QTest::newRow("interrupt and synch") << L{"\xff\xf4\xff\xf2" "ABOR\r\n"} << L{"ABOR"};
    // The byte after an IAC is dropped whatever it is, as the Part says.
    QTest::newRow("iac before a letter") << L{"\xff\xf4\xff", "ABOR\r\n"} << L{"BOR"};
    QTest::newRow("iac before the line end") << L{"NOOP\xff\r\n", "NOOP x\r\n"} << L{"NOOP", "NOOP x"};
    QTest::newRow("cr inside kept") << L{"NOOP a\rb\r\n"} << L{"NOOP a\rb"};
}

void TestFtpCommandLine::assemble()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<QByteArray>, lines);
    FtpLineAssembler assembler;
    for (const QByteArray &piece : std::as_const(pieces))
        assembler.feed(piece);
    QList<QByteArray> taken;
    // Drains every complete line. A trailing piece with no line end stays inside the assembler, so
    // the "no end yet" row takes nothing.
    while (assembler.hasLine())
        taken << assembler.takeLine();
    QCOMPARE(taken, lines);
}

// 16 MiB with no line end must not produce a line. Once the end arrives, only the first 255 bytes
// of that line are kept, and the following line comes out unharmed.
void TestFtpCommandLine::endlessLineKeepsItsStart()
{
    FtpLineAssembler assembler;
    const QByteArray block(1024 * 1024, 'x');
    for (int i = 0; i < 16; ++i)
        assembler.feed(block);
    QVERIFY(!assembler.hasLine());
    assembler.feed("\r\nNOOP\r\n");
    QCOMPARE(assembler.takeLine(), QByteArray(255, 'x'));
    QCOMPARE(assembler.takeLine(), QByteArray("NOOP"));
}

// A multi-line reply opens with "code-" and closes at a line starting with the same code and a
// blank. Lines in between are kept as they are, leading blank included, and the code and separator
// are stripped from the text. Lines with no usable code, such as "hello", "020 x" and "999 y", are
// skipped.
void TestFtpCommandLine::replies_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("text");
    using L = QList<QByteArray>;
    QTest::newRow("one line") << L{"220 ICS FTP Server ready."} << 220 << QStringList{"ICS FTP Server ready."};
    QTest::newRow("code alone") << L{"200"} << 200 << QStringList{""};
    QTest::newRow("multi-line") << L{"230-Welcome", " to the share", "230-more", "230 Done"} << 230
                                << QStringList{"Welcome", " to the share", "more", "Done"};
    QTest::newRow("noise before") << L{"hello", "331 Password"} << 331 << QStringList{"Password"};
    QTest::newRow("not a code") << L{"020 x", "999 y", "550 No"} << 550 << QStringList{"No"};
}

void TestFtpCommandLine::replies()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(int, code);
    QFETCH(QStringList, text);
    FtpReplyParser parser;
    FtpReply reply;
    int completed = 0;
    // addLine returns true only when a reply is finished. Exactly one completion means the opening
    // and middle lines of a multi-line reply never complete it early.
    for (const QByteArray &line : std::as_const(lines))
        completed += parser.addLine(line, &reply) ? 1 : 0;
    QCOMPARE(completed, 1);
    QCOMPARE(reply.code, code);
    QCOMPARE(reply.lines, text);
}

// Each CR and LF becomes a blank, so a file name echoed into a reply cannot start a second reply
// line. Here "a\r\n230" turns into "a  230".
void TestFtpCommandLine::replySafe()
{
    QCOMPARE(ftpReplySafe(QStringLiteral("550 'a\r\n230 b': no such file")),
             QStringLiteral("550 'a  230 b': no such file"));
}

QTEST_GUILESS_MAIN(TestFtpCommandLine)
#include "tst_ftpcommandline.moc"
