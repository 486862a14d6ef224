#pragma once

#include <QString>

class ControlCommands;
class ShareNode;

// The share node's own control commands: "help", "status" (nick, sign-on, songs, file server,
// users, search, ping method, port mapping and reachability), "users", "rescan" and "quit".
void addNodeCommands(ControlCommands &commands, ShareNode &node);

// Why a search or a message cannot go out: the profile lacks what signs the user on.
QString profileIncompleteText();
