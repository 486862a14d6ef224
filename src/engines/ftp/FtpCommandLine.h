#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Pure parsing of the FTP control protocol, shared by our file server and our FTP client: no
// sockets, no state beyond the bytes still waiting for their line end. Everything here treats its
// input as hostile: bounded memory, no assumptions about encoding.

// One command line split into its keyword (ASCII letters and digits, upper-cased, possibly empty)
// and the parameter text that follows the blanks after it.
struct FtpCommandLine
{
    QString keyword;
    QString params;
    QString line; // the whole line as received (after Telnet escapes), for error replies
};

// Splits one line (without its line end): leading blanks and TABs are skipped, the keyword is
// the following run of ASCII letters and digits, upper-cased, then blanks and TABs are skipped and
// the rest is the parameter text. The bytes are read as UTF-8.
FtpCommandLine parseFtpCommandLine(const QByteArray &line);

// Cuts a byte stream into command lines. Telnet escapes are removed on the way: a byte 255 (IAC)
// and the byte after it are dropped, except that IAC IAC gives one byte 255. A client's
// Synch (IAC IP, then IAC DM with DM sent as urgent data) arrives whole: Qt receives urgent data
// inline (SO_OOBINLINE) on every TCP socket. Lines end with LF
// (a CR before it is removed); at most `maxLineLength` bytes of a line are kept and the rest up to
// its end is dropped, so a line that never ends costs no more than that.
class FtpLineAssembler
{
public:
    static constexpr int DefaultMaxLineLength = 255;

    explicit FtpLineAssembler(int maxLineLength = DefaultMaxLineLength);

    // Adds received bytes; complete lines become available through takeLine().
    void feed(const char *data, qsizetype size);
    void feed(const QByteArray &bytes) { feed(bytes.constData(), bytes.size()); }

    bool hasLine() const { return !lines_.isEmpty(); }
    QByteArray takeLine();
    // Lines waiting to be taken; callers that must bound memory feed only when this is zero.
    qsizetype pendingLines() const { return lines_.size(); }

private:
    void keep(char c);

    int maxLineLength_;
    QByteArray current_;
    QList<QByteArray> lines_;
    bool afterIac_ = false;
};

// One reply of a server: its three-digit code and its text lines (the code and separator taken
// off each line). Multi-line replies ("123-first ... 123 last") make one reply.
struct FtpReply
{
    int code = 0;
    QStringList lines;
    QString text() const { return lines.join(QLatin1Char('\n')); }
};

// Collects reply lines (without their line ends) into replies.
class FtpReplyParser
{
public:
    // Returns true when `line` completed a reply, which is then in *reply.
    bool addLine(const QByteArray &line, FtpReply *reply);

private:
    int pendingCode_ = 0; // code of an open multi-line reply
    QStringList pendingLines_;
};

// The port of a "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)." reply: the last two of the
// first six comma-separated numbers in its text (servers differ in what surrounds them).
// 0 when the text holds no such numbers or one is above 255. The address numbers are not used:
// a client connects to the host of its control connection, so a server cannot point it elsewhere.
quint16 ftpPassivePort(const QString &replyText);

// The size that a "150 ... (12345 bytes)" reply announces (the last such text in it); -1 when it
// announces none.
qint64 ftpAnnouncedSize(const QString &replyText);

// Makes text from a client or a file name safe to put into one reply line: CR, LF and NUL become
// blanks, so no text of theirs can start a line of its own.
QString ftpReplySafe(QString text);
