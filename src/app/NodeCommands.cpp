/*
 * Registers the commands that describe and steer a whole share node: help, status, users, rescan
 * and quit. statusOf gathers the node's state into one JSON object, which "rescan" also returns
 * when it is accepted.
 */
#include "app/NodeCommands.h"

#include "app/ShareNode.h"
#include "control/ControlCommands.h"
#include "core/ProgramFolder.h"
#include "core/RunState.h"
#include "engines/ftp/FtpServer.h"
#include "library/SongDatabase.h"
#include "nat/PortMapper.h"
#include "peer/EchoProbe.h"
#include "peer/OnlineUsers.h"
#include "peer/OnlineUsersModel.h"
#include "peer/PeerNetwork.h"
#include "transfer/PeerSearch.h"
#include "ui/Language.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

ControlReply statusOf(ShareNode &node)
{
    const TFtpServer &fileServer = node.fileServer();
    const MappingState &mapping = node.portMapper().state();
    // A file server that is not listening reports port 0, and an unknown external address reports
    // "unknown". The search text is worded through the Language files in the program folder.
    return ControlReply::success(QJsonObject{
        {QStringLiteral("nick"), node.state().profile.nickName},
        {QStringLiteral("signedOn"), node.peerNetwork().isSignedOn()},
        {QStringLiteral("songs"), int(node.songs().GetCount())},
        {QStringLiteral("sharedMB"), int(node.songs().SharedMB())},
        {QStringLiteral("fileServerPort"), fileServer.isListening() ? int(fileServer.serverPort()) : 0},
        {QStringLiteral("usersOnline"), node.peerNetwork().users().count()},
        {QStringLiteral("searching"), node.peerSearch().isRunning()},
        {QStringLiteral("search"), node.peerSearch().doneText(Language(ProgramFolder::file(QStringLiteral("Language/"))))},
        {QStringLiteral("pingMethod"), EchoProbe::methodName(EchoProbe::availableMethod())},
        {QStringLiteral("port mapping"), MappingState::methodName(mapping.method)},
        {QStringLiteral("external address"), mapping.externalAddress.isNull() ? QStringLiteral("unknown")
                                                                              : mapping.externalAddress.toString()},
        {QStringLiteral("mapped ports"), MappingState::portsText(mapping.mapped)},
        {QStringLiteral("reachable from the Internet"), mapping.reachableText()},
    });
}

} // namespace

// Shared with "say", which gives the same answer when a send is refused for an incomplete profile.
QString profileIncompleteText()
{
    return QStringLiteral("the profile is incomplete: fill out nick name, connection type and shared folder");
}

void addNodeCommands(ControlCommands &commands, ShareNode &node)
{
    // The list is built when "help" is called, so commands added after this one appear too.
    commands.add(QStringLiteral("help"), {}, 0, 0, [&commands](const QStringList &) {
        return ControlReply::success(QJsonArray::fromStringList(commands.usageLines()));
    });
    commands.add(QStringLiteral("status"), {}, 0, 0, [&node](const QStringList &) { return statusOf(node); });
    commands.add(QStringLiteral("users"), {}, 0, 0, [&node](const QStringList &) {
        return ControlReply::success(tableOf(*node.peerNetwork().model(),
                                             {QStringLiteral("nick"), QStringLiteral("connection"), QStringLiteral("songs"),
                                              QStringLiteral("mb"), QStringLiteral("ping")}));
    });
    commands.add(QStringLiteral("rescan"), {}, 0, 0, [&node](const QStringList &) {
        // An empty string means the rescan was accepted, and the reply is then the fresh status.
        const QString refused = node.rescan();
        return refused.isEmpty() ? statusOf(node) : ControlReply::failure(refused);
    });
    commands.add(QStringLiteral("quit"), {}, 0, 0, [&node](const QStringList &) {
        // After the answer is on its way: Exit closes the control socket.
        node.exitAfterThisEvent();
        return ControlReply::success(QStringLiteral("ending"));
    });
}
