/*
 * Classifies one chat input line without acting on it; only a line with a leading "/" goes through
 * the Tokenizer.
 */
#include "chat/ChatCommandLine.h"

#include "core/Tokenizer.h"

ChatCommandLine parseChatCommandLine(const QString &line)
{
    if (line.isEmpty())
        return {};
    if (!line.startsWith(QLatin1Char('/')))
        return {ChatCommandLine::Kind::Say, {}, line};
    Tokenizer tokenizer;
    const QString command = tokenizer.SetTokenText(line);
    if (command == QLatin1String("/msg")) {
        const QString target = tokenizer.NextToken();
        return {ChatCommandLine::Kind::Message, target, tokenizer.RestOfText()};
    }
    if (command == QLatin1String("/quit"))
        return {ChatCommandLine::Kind::Quit, {}, tokenizer.RestOfText()};
    // Any other command, including "/MSG" in another letter case, is passed on without its slash:
    // "/join #x" gives "join #x".
    return {ChatCommandLine::Kind::Raw, {}, line.mid(1)};
}
