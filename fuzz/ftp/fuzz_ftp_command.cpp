// libFuzzer target: arbitrary bytes from a client through the line assembler, the command-line
// parser, the folder and file resolvers and the reply sanitiser; arbitrary bytes from a server
// through the reply parser. Checks the properties the server relies on.

#include "engines/ftp/FtpCommandLine.h"
#include "engines/ftp/FtpPath.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkPath(const FtpPath &path, bool folder)
{
    if (!path.ok())
        return;
    check(path.path.startsWith(QLatin1Char('/')));
    check(!path.path.contains(QLatin1Char('\\')));
    check(!path.path.contains(QLatin1String("/../")) && !path.path.contains(QLatin1String("/./")));
    if (folder)
        check(path.path.endsWith(QLatin1Char('/')));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    FtpLineAssembler lines;
    // Feed in two pieces so escapes split across reads are exercised.
    const size_t half = size / 2;
    lines.feed(bytes, static_cast<qsizetype>(half));
    lines.feed(bytes + half, static_cast<qsizetype>(size - half));
    const QString current = QStringLiteral("/home/user/Music/");
    while (lines.hasLine()) {
        const QByteArray line = lines.takeLine();
        check(line.size() <= FtpLineAssembler::DefaultMaxLineLength);
        check(!line.contains('\n'));
        const FtpCommandLine command = parseFtpCommandLine(line);
        for (const QChar c : command.keyword)
            check(c.isDigit() || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')));
        checkPath(resolveFtpFolder(current, command.params), true);
        checkPath(resolveFtpFile(current, command.params), false);
        const QString safe = ftpReplySafe(QStringLiteral("200 Ok. Parameter was '%1'.").arg(command.params));
        check(!safe.contains(QLatin1Char('\r')) && !safe.contains(QLatin1Char('\n')));
    }

    FtpReplyParser replies;
    FtpReply reply;
    for (const QByteArray &line : QByteArray(bytes, static_cast<qsizetype>(size)).split('\n')) {
        if (replies.addLine(line, &reply))
            check(reply.code >= 100 && reply.code <= 999);
    }
    return 0;
}
