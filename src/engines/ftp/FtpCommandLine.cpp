/*
 * Turns raw control-connection bytes into FTP lines and replies. FtpLineAssembler drops Telnet IAC
 * escapes, splits on LF, strips the CR before it and caps each line's length; FtpReplyParser joins
 * the lines of a multi-line reply into one FtpReply and keeps at most one such reply open. Helpers
 * read the passive port and the announced size from a reply's text, and parseFtpCommandLine splits
 * a command line into an upper-case keyword and its parameters.
 */
#include "engines/ftp/FtpCommandLine.h"

#include <QRegularExpression>

namespace {
// IAC IAC stands for one literal 255; IAC followed by any other byte drops both.
constexpr unsigned char Iac = 255;
// An open multi-line reply stores at most this many lines; later ones are dropped until its end
// line.
constexpr qsizetype MaxReplyLines = 1000;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isAsciiAlnum(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "123" followed by ' ', '-' or the end: the code, else 0.
int replyCode(const QByteArray &line, char *separator)
{
    // Reply codes begin with 1 to 5 (RFC 959); anything else is not a reply line.
    if (line.size() < 3 || line[0] < '1' || line[0] > '5' || !isDigit(line[1]) || !isDigit(line[2]))
        return 0;
    *separator = line.size() > 3 ? line[3] : ' ';
    if (*separator != ' ' && *separator != '-')
        return 0;
    // "226 Done" gives 226 with ' ', "230-Welcome" gives 230 with '-', and a bare "200" counts as
    // ' '.
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}
} // namespace

FtpCommandLine parseFtpCommandLine(const QByteArray &line)
{
    FtpCommandLine result;
    result.line = QString::fromUtf8(line);
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && isBlank(line[i]))
        ++i;
    const qsizetype keywordStart = i;
    // The keyword is the run of ASCII letters and digits after leading blanks, upper-cased: " retr
    // a b" gives RETR with params "a b".
    while (i < n && isAsciiAlnum(line[i]))
        ++i;
    result.keyword = QString::fromLatin1(line.mid(keywordStart, i - keywordStart)).toUpper();
    while (i < n && isBlank(line[i]))
        ++i;
    result.params = QString::fromUtf8(line.mid(i));
    return result;
}

FtpLineAssembler::FtpLineAssembler(int maxLineLength) : maxLineLength_(maxLineLength) { }

void FtpLineAssembler::keep(char c)
{
    // Bytes past maxLineLength_ are dropped, and the line still ends at the next LF.
    if (current_.size() < maxLineLength_)
        current_.append(c);
}

void FtpLineAssembler::feed(const char *data, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        const auto byte = static_cast<unsigned char>(c);
        // afterIac_ carries an escape across feed() calls, so an IAC ending one chunk pairs with
        // the first byte of the next.
        if (afterIac_) {
            afterIac_ = false;
            if (byte == Iac)
                keep(c);
            continue;
        }
        if (byte == Iac) {
            afterIac_ = true;
            continue;
        }
        if (c == '\n') {
            // Only a CR right before LF is removed; a CR elsewhere stays in the line.
            if (current_.endsWith('\r'))
                current_.chop(1);
            lines_.append(current_);
            current_.clear();
            continue;
        }
        keep(c);
    }
}

QByteArray FtpLineAssembler::takeLine()
{
    // An empty array when no line is waiting.
    return lines_.isEmpty() ? QByteArray() : lines_.takeFirst();
}

bool FtpReplyParser::addLine(const QByteArray &line, FtpReply *reply)
{
    char separator = ' ';
    const int code = replyCode(line, &separator);
    if (pendingCode_ != 0) {
        // While a reply is open, only its own code followed by a space closes it; lines with its
        // code lose the four-byte prefix, other lines are kept whole.
        if (code == pendingCode_ && separator == ' ') {
            pendingLines_.append(QString::fromUtf8(line.mid(4)));
            reply->code = pendingCode_;
            reply->lines = pendingLines_;
            pendingCode_ = 0;
            pendingLines_.clear();
            return true;
        }
        // A server that never ends its reply costs a bounded number of lines.
        if (pendingLines_.size() < MaxReplyLines)
            pendingLines_.append(QString::fromUtf8(code == pendingCode_ ? line.mid(4) : line));
        return false;
    }
    if (code == 0)
        return false; // not a reply line; a server out of step, nothing to complete
    if (separator == '-') {
        pendingCode_ = code;
        pendingLines_ = {QString::fromUtf8(line.mid(4))};
        return false;
    }
    reply->code = code;
    reply->lines = {QString::fromUtf8(line.mid(4))};
    return true;
}

quint16 ftpPassivePort(const QString &replyText)
{
    static const QRegularExpression numbers(
        QStringLiteral("(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3})"));
    const QRegularExpressionMatch match = numbers.match(replyText);
    if (!match.hasMatch())
        return 0;
    // Each of the six numbers must fit a byte; the last two give the port, high byte first.
    for (int i = 1; i <= 6; ++i) {
        if (match.capturedView(i).toUInt() > 255)
            return 0;
    }
    return quint16(match.capturedView(5).toUInt() * 256 + match.capturedView(6).toUInt());
}

qint64 ftpAnnouncedSize(const QString &replyText)
{
    static const QRegularExpression size(QStringLiteral("\\((\\d{1,18}) bytes\\)"),
                                         QRegularExpression::CaseInsensitiveOption);
    // The last one: a file name in the same reply may look like an announcement too.
    qint64 announced = -1;
    // "150 Opening (a (12 bytes).mp3) (4096 bytes)" gives 4096.
    for (QRegularExpressionMatchIterator it = size.globalMatch(replyText); it.hasNext();)
        announced = it.next().capturedView(1).toLongLong();
    return announced;
}

QString ftpReplySafe(QString text)
{
    for (QChar &c : text) {
        // Each CR, LF or NUL becomes a space, so the length stays the same and the text stays on
        // one line.
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            c = QLatin1Char(' ');
    }
    return text;
}
