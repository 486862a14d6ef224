/*
 * Reads the chat server list and picks one server from it. Lines are kept only when they contain
 * one fixed network name, in any letter case. A picked line is split at its colons into a host and
 * the leading digits of its port. Each malformed part throws a Failure, which the guarded wrapper
 * catches.
 */
#include "chat/ChatServers.h"

#include "core/ErrorLog.h"

#include <QFile>

namespace {
constexpr qsizetype AltNickStem = 5;

// `text` after its first colon; a line without one is no server line.
QString afterColon(const QString &text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0)
        throw Failure(QStringLiteral("server line without its colons"));
    return text.mid(colon + 1);
}
} // namespace

// toUShort gives 0 both for non-numbers and for values above 65535, so "70000" reads as 0 and is
// refused below.
quint16 ChatServer::portNumber() const { return port.toUShort(); }

namespace {
// The digits `field` starts with: a range "6660-6667" gives its first port, and a field that
// runs on into the line's next word ("6667GROUP:...") ends where the digits end.
QString leadingDigits(const QString &field)
{
    qsizetype digits = 0;
    while (digits < field.size() && field[digits].unicode() >= '0' && field[digits].unicode() <= '9')
        ++digits;
    return field.left(digits);
}
} // namespace

QStringList ReadServerList(const QString &path)
{
    return guarded("Chat/ReadServerList", [&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw Failure(QStringLiteral("cannot read %1").arg(path));
        QStringList servers;
        for (QString line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            if (line.contains(QLatin1String("dalnet"), Qt::CaseInsensitive))
                servers << line;
        }
        return servers;
    });
}

std::optional<ChatServer> GetRandomServer(const QStringList &serverList, const RandomSource &random)
{
    return guarded("Chat/GetRandomServer", [&]() -> std::optional<ChatServer> {
        if (serverList.isEmpty())
            throw Failure(QStringLiteral("no chat servers"));
        const qsizetype index = random(int(serverList.size()));
        // The index is checked here instead of relying on the random source to stay in range.
        if (index < 0 || index >= serverList.size())
            throw Failure(QStringLiteral("random server index out of range"));
        // A line holding "Random" has one field before the host, any other line two. So
        // "A:B:host:6667GROUP:C" skips "A" and "B" and yields host "host" and port "6667".
        QString rest = afterColon(serverList[index]);
        if (!serverList[index].contains(QLatin1String("Random")))
            rest = afterColon(rest);
        const qsizetype hostEnd = rest.indexOf(QLatin1Char(':'));
        if (hostEnd <= 0)
            throw Failure(QStringLiteral("server line without host and port"));
        ChatServer server{rest.left(hostEnd), leadingDigits(rest.mid(hostEnd + 1))};
        if (server.port.isEmpty())
            throw Failure(QStringLiteral("server line without port"));
        if (server.portNumber() == 0)
            throw Failure(QStringLiteral("server line with port %1, which no server can have").arg(server.port));
        return server;
    });
}

QString AlternativeNick(const QString &nick, const RandomSource &random)
{
    // At most five characters of the nick are kept: "nickname" with random(900) giving 42 becomes
    // "nickn142".
    return nick.left(AltNickStem) + QString::number(100 + random(900));
}
