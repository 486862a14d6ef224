#pragma once

class ControlCommands;
class TChatSession;

// "chat" (state, server, nick, channels) and "chatsay CHANNEL TEXT".
void addChatCommands(ControlCommands &commands, TChatSession &chat);
