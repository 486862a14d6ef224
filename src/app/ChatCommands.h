#pragma once

class ControlCommands;
class ChatSession;

// "chat" (state, server, nick, channels) and "chatsay CHANNEL TEXT".
void addChatCommands(ControlCommands &commands, ChatSession &chat);
