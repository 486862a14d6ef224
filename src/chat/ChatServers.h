#pragma once

#include "core/Random.h"

#include <QString>
#include <QStringList>

#include <optional>

// The chat's choice of server from "servers.ini", and the nick it falls back on.

// One server to sign on to: the host and the port text as the list gives it.
struct ChatServer
{
    QString host;
    QString port; // the digits the line's port field starts with
    // The port as a number, 0 when `port` is none.
    quint16 portNumber() const;
};

// The lines of the server list at `path` that mention "dalnet" in any letter case, in file
// order. A missing file is logged ("Chat/ReadServerList") and gives an empty list.
QStringList ReadServerList(const QString &path);

// One line of `serverList` drawn at random, read by its colons: a line with the word "Random"
// (exact case) has the host between its first and second colon, any other line (whose
// description has a colon of its own) between its second and third. None, logged
// ("Chat/GetRandomServer"), when the list is empty or the line lacks its colons.
std::optional<ChatServer> GetRandomServer(const QStringList &serverList, const RandomSource &random);

// The nick to try when `nick` is taken: its first five characters and three random digits
// (100 to 999).
QString AlternativeNick(const QString &nick, const RandomSource &random);
