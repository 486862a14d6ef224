// libFuzzer target: arbitrary bytes from an IRC server through the line assembler (in chunks the
// input chooses), also through one whose waiting lines are bounded and taken slowly, and the
// line parser; the same bytes as chat text through the message filters,
// the repeat test, the server-line reader and the channel-list check. Checks the properties the
// chat relies on.

#include "chat/ChannelList.h"
#include "chat/ChatCommandLine.h"
#include "chat/ChatFilters.h"
#include "chat/ChatServers.h"
#include "core/ErrorLog.h"
#include "engines/irc/IrcLine.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Any bytes, also a whole input with its line ends, parse within the line budget.
void checkParsed(const QByteArray &line)
{
    const IrcLine parsed = parseIrcLine(line);
    check(!parsed.command.contains(' '));
    check(!parsed.prefix.contains(' '));
    check(!parsed.nick.contains('!') && !parsed.nick.contains('@'));
    check(parsed.numeric() >= 0 && parsed.numeric() <= 999);
    qsizetype total = parsed.prefix.size() + parsed.command.size();
    for (qsizetype i = 0; i < parsed.params.size(); ++i) {
        const bool trailing = parsed.hasTrailing && i == parsed.params.size() - 1;
        if (!trailing)
            check(!parsed.params[i].isEmpty() && !parsed.params[i].contains(' '));
        total += parsed.params[i].size();
    }
    check(total <= IrcMaxLineLength);
    check(parsed.param(parsed.params.size()).isEmpty());
}

void checkAssembled(const QByteArray &line)
{
    check(!line.contains('\n'));
    check(line.size() <= IrcLineAssembler::MaxKept);
    checkParsed(line);
}

// A bounded assembler fed the same chunks, taking fewer lines than come: what waits stays within
// its bounds and its byte count is right, and what comes out is the unbounded stream in order
// with only the dropped lines missing.
class BoundedCheck
{
public:
    BoundedCheck(qsizetype maxLines, qsizetype maxBytes)
        : assembler_(maxLines, maxBytes), maxLines_(qMax<qsizetype>(1, maxLines)),
          maxBytes_(qMax(IrcLineAssembler::MaxKept, maxBytes))
    {
    }
    void feed(const QByteArray &chunk, int take)
    {
        assembler_.feed(chunk);
        checkWaiting();
        for (; take > 0 && assembler_.hasLine(); --take)
            kept_ << assembler_.takeLine();
        checkWaiting();
    }
    void finish(const QList<QByteArray> &all)
    {
        while (assembler_.hasLine())
            kept_ << assembler_.takeLine();
        check(assembler_.queuedBytes() == 0 && assembler_.queuedLines() == 0);
        check(kept_.size() + assembler_.droppedLines() == all.size());
        // Dropped lines are the oldest waiting: the kept ones are the stream in order.
        qsizetype next = 0;
        for (const QByteArray &line : std::as_const(kept_)) {
            while (next < all.size() && all[next] != line)
                ++next;
            check(next < all.size());
            ++next;
        }
    }

private:
    void checkWaiting()
    {
        check(assembler_.queuedLines() <= maxLines_);
        check(assembler_.queuedBytes() <= maxBytes_);
        check(assembler_.queuedBytes() >= 0);
        check(assembler_.hasLine() == (assembler_.queuedLines() > 0));
        if (!assembler_.hasLine())
            check(assembler_.queuedBytes() == 0);
    }

    IrcLineAssembler assembler_;
    qsizetype maxLines_;
    qsizetype maxBytes_;
    QList<QByteArray> kept_;
};

void checkFilters(const QString &text, const QStringList &lines)
{
    const QStringList words{QStringLiteral("rude"), QString(), QStringLiteral("grå")};
    QString message = text;
    if (MessagePassedUglyWordFilter(words, message)) {
        check(!message.isEmpty());
        check(FindDuplicateCars(message) == 0 && !Cycling(message));
        check(message == text || message == asciiLower(text));
        check(!asciiLower(message).contains(QLatin1String("rude")));
    } else {
        check(message == text);
    }
    if (lines.size() >= 10 && lines.sliced(lines.size() - 10).contains(text))
        check(!CheckLast10Lines(lines, text));
    else
        check(CheckLast10Lines(lines, text));
}

struct Harness
{
    int argc = 1;
    char name[5] = "fuzz";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    Harness()
    {
        qInstallMessageHandler(quiet);
        setErrorLogFile(QStringLiteral("/dev/null"));
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness harness;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // The first byte chooses the chunk size, so lines are split at every kind of boundary.
    const qsizetype chunk = bytes.isEmpty() ? 1 : 1 + static_cast<unsigned char>(bytes[0]) % 64;
    // The second and third bytes choose the bounds of the bounded assembler.
    const qsizetype maxLines = bytes.size() > 1 ? static_cast<unsigned char>(bytes[1]) % 16 : 1;
    const qsizetype maxBytes = bytes.size() > 2 ? qsizetype(static_cast<unsigned char>(bytes[2])) * 64 : 0;
    IrcLineAssembler assembler;
    BoundedCheck bounded(maxLines, maxBytes);
    QList<QByteArray> all;
    for (qsizetype pos = 0; pos < bytes.size(); pos += chunk) {
        const QByteArray piece = bytes.mid(pos, chunk);
        assembler.feed(piece);
        while (assembler.hasLine()) {
            all << assembler.takeLine();
            checkAssembled(all.constLast());
        }
        bounded.feed(piece, static_cast<unsigned char>(piece[0]) % 3);
    }
    bounded.finish(all);
    checkParsed(bytes);

    const QString text = QString::fromUtf8(bytes);
    const QStringList lines = text.split(QLatin1Char('\n'));
    checkFilters(text, lines);
    for (const QString &line : lines) {
        checkFilters(line, lines);
        // A command line is read without loss: a raw line is the line without its "/", and no
        // word read from it holds a blank.
        const ChatCommandLine command = parseChatCommandLine(line);
        check(line.isEmpty() == (command.kind == ChatCommandLine::Kind::None));
        if (command.kind == ChatCommandLine::Kind::Raw)
            check(command.text == line.mid(1));
        if (command.kind == ChatCommandLine::Kind::Say)
            check(command.text == line);
        check(!command.target.contains(QLatin1Char(' ')) && line.contains(command.text));
    }

    if (const auto server = GetRandomServer(lines, [](int bound) { return bound - 1; })) {
        check(!server->host.isEmpty() && !server->host.contains(QLatin1Char(':')));
        check(!server->port.isEmpty() && server->portNumber() > 0);
        for (const QChar c : server->port)
            check(c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    }
    if (const auto channels = AcceptedChannelList(200, bytes)) {
        check(!channels->isEmpty());
        for (const QString &channel : *channels)
            check(!channel.isEmpty() && !channel.contains(QLatin1Char(' ')) && !channel.contains(QLatin1Char('\n')));
    }
    return 0;
}
