#pragma once

class ControlCommands;
class UserMessages;

// "say NICK TEXT": a message to a user on line, as the message window's "Send" sends it.
void addMessageCommands(ControlCommands &commands, UserMessages &messages);
