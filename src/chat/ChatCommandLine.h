#pragma once

#include <QString>

// One line of the chat's command line, read but not carried out. A line that starts with "/"
// is a command: its first word (exact letter case) picks it, split at blanks, tabs, CR and LF.
//   "/msg TARGET TEXT..."  a message to one nick or channel (Message)
//   "/quit REASON..."      leave the server (Quit)
//   "/anything else"       the line without its "/", for the server as it is (Raw)
// Any other line is said to the current channel (Say); an empty line is nothing (None).
struct ChatCommandLine
{
    enum class Kind { None, Say, Message, Quit, Raw };

    Kind kind = Kind::None;
    QString target; // Message: the nick or channel
    QString text;   // Say, Message: the words; Quit: the reason; Raw: the line to send

    friend bool operator==(const ChatCommandLine &, const ChatCommandLine &) = default;
};

ChatCommandLine parseChatCommandLine(const QString &line);
