/*
 * Registers "chat", which reports the chat client's state, server, nick and channels as a JSON
 * object, and "chatsay", which sends text to a channel the client has joined.
 */
#include "app/ChatCommands.h"

#include "chat/ChatSession.h"
#include "control/ControlCommands.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaEnum>

void addChatCommands(ControlCommands &commands, ChatSession &chat)
{
    commands.add(QStringLiteral("chat"), {}, 0, 0, [&chat](const QStringList &) {
        const IrcClient &client = chat.client();
        // The state goes out as the name of its enumerator, looked up through the meta-object, not
        // as a number.
        return ControlReply::success(QJsonObject{
            {QStringLiteral("state"), QString::fromLatin1(QMetaEnum::fromType<IrcClient::State>().valueToKey(int(client.state())))},
            {QStringLiteral("server"), client.settings().server},
            {QStringLiteral("nick"), client.currentNick()},
            {QStringLiteral("channels"), QJsonArray::fromStringList(client.channels())},
        });
    });
    commands.add(QStringLiteral("chatsay"), QStringLiteral("CHANNEL TEXT..."), 2, -1, [&chat](const QStringList &args) {
        // The checks run in order: a connection first, then membership of the channel (compared
        // without regard to case), then the send itself. The words after the channel are joined
        // with single spaces.
        if (chat.client().state() != IrcClient::State::Connected)
            return ControlReply::failure(IrcClient::notConnectedText());
        if (!chat.client().channels().contains(args.first(), Qt::CaseInsensitive))
            return ControlReply::failure(QStringLiteral("not in channel ") + args.first());
        if (!chat.sayToChannel(args.first(), args.mid(1).join(QLatin1Char(' '))))
            return ControlReply::failure(QStringLiteral("not sent"));
        return ControlReply::success(QStringLiteral("said"));
    });
}
