#pragma once

#include "core/HostAndPort.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks for. --bind and --user-server are kept here for the peer network:
// the listener, the datagram senders and the file server bind `bind`; the user-server session
// talks to `userServer` when given, else to the settings key "UserServer".
struct CommandLine
{
    QString home;                          // --home DIR (empty: $CADENZO_HOME, else the XDG default)
    // --bind ADDRESS. The peer network speaks IPv4, so "any" is every IPv4 interface: a
    // dual-stack socket would report peers' addresses in mapped IPv6 form.
    QHostAddress bind = QHostAddress(QHostAddress::AnyIPv4);
    std::optional<HostAndPort> userServer; // --user-server HOST[:PORT], port default 80
    int startPage = -1;                    // --start-page INDEX (hidden; screenshots and tests)
    bool headless = false;                 // --headless: share without any window (cadenzo-node)

    enum class Outcome { Run, ShowHelp, ShowVersion, Error };
    struct Parsed
    {
        Outcome outcome = Outcome::Run;
        QString text; // help text, version text or error message
    };
    // Parses `arguments` (the first one is the program). Never exits the process.
    static Parsed parse(const QStringList &arguments, CommandLine &into);
    // For every outcome but Run: prints the help or version text, or the error with a hint, and
    // returns the exit status (0, or 2 for an error).
    static int report(const Parsed &parsed);
};

// The user server's address: --user-server when given, else "UserServer" of section "Options"
// (default "127.0.0.1"), port 80 unless stated.
class IniSettings;
HostAndPort userServerAddress(const CommandLine &commandLine, const IniSettings &settings);
