/*
 * Registers "say", which joins every word after the nick with single spaces, sends the text to
 * that user and turns each send outcome into a reply.
 */
#include "app/MessageCommands.h"

#include "app/NodeCommands.h"
#include "control/ControlCommands.h"
#include "peer/UserMessages.h"

void addMessageCommands(ControlCommands &commands, UserMessages &messages)
{
    commands.add(QStringLiteral("say"), QStringLiteral("NICK TEXT..."), 2, -1, [&messages](const QStringList &args) {
        switch (messages.SendMessageToOtherUser(args.first(), args.mid(1).join(QLatin1Char(' ')))) {
        case UserMessages::Sent::Yes:
            return ControlReply::success(QStringLiteral("sent"));
        case UserMessages::Sent::ProfileIncomplete:
            // The same text is given by the node commands, through profileIncompleteText.
            return ControlReply::failure(profileIncompleteText());
        case UserMessages::Sent::UserOffline:
            return ControlReply::failure(args.first() + QStringLiteral(" is not on line"));
        case UserMessages::Sent::TooLong:
            return ControlReply::failure(QStringLiteral("the message is longer than one datagram holds (9021 bytes with your nick)"));
        }
        // Reached only for a value outside the enumerators handled above.
        return ControlReply::failure(QStringLiteral("not sent"));
    });
}
