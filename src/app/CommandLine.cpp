/*
 * Turns the program's arguments into a CommandLine with QCommandLineParser and reports help,
 * version or errors without ending the process. userServerAddress then picks the user server from
 * the parsed option or the stored setting.
 */
#include "app/CommandLine.h"

#include "core/IniSettings.h"
#include "peer/NetworkAddresses.h"

#include <QCommandLineParser>

#include <cstdio>

CommandLine::Parsed CommandLine::parse(const QStringList &arguments, CommandLine &into)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Velm's Cadenzo: share and exchange MP3 files with other users."));
    // Help and version are plain options rather than the parser's built-in ones, so they are
    // answered by returning an outcome instead of the parser printing and exiting.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Show the version and exit."));
    const QCommandLineOption home(QStringLiteral("home"),
                                  QStringLiteral("Program folder (settings, error log, song database). Default: "
                                                 "$CADENZO_HOME, else $XDG_DATA_HOME/Cadenzo."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption bind(QStringLiteral("bind"),
                                  QStringLiteral("Local address for the listener, the datagram senders and the file "
                                                 "server (default: any)."),
                                  QStringLiteral("ADDRESS"));
    const QCommandLineOption userServer(QStringLiteral("user-server"),
                                        QStringLiteral("User server address, port 80 unless given (default: the "
                                                       "settings key UserServer)."),
                                        QStringLiteral("HOST[:PORT]"));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Share without any window, as cadenzo-node does: scan, sign on, "
                                                     "answer searches and serve files until SIGTERM or "
                                                     "\"cadenzo-ctl quit\"."));
    QCommandLineOption startPage(QStringLiteral("start-page"), QStringLiteral("Tab shown after start-up."),
                                 QStringLiteral("INDEX"));
    startPage.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({help, version, home, bind, userServer, headless, startPage});

    if (!parser.parse(arguments))
        return {Outcome::Error, parser.errorText()};
    // Help and version win over everything checked after them: "--help extra" shows the help, not
    // an error about the stray argument. Any "<executable_name>" in the help text becomes the
    // program's own name.
    if (parser.isSet(help))
        return {Outcome::ShowHelp, parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("cadenzo"))};
    if (parser.isSet(version))
        return {Outcome::ShowVersion, QStringLiteral("Velm's Cadenzo " CADENZO_VERSION)};
    if (!parser.positionalArguments().isEmpty())
        return {Outcome::Error, QStringLiteral("Unexpected argument: ") + parser.positionalArguments().first()};

    // Fields are written as each option is checked, so when an error is returned, `into` may
    // already hold home, headless and any value checked before the failing one.
    into.home = parser.value(home);
    into.headless = parser.isSet(headless);
    if (parser.isSet(bind)) {
        const std::optional<QHostAddress> address = parseBindAddress(parser.value(bind));
        if (!address)
            return {Outcome::Error, QStringLiteral("Not an IPv4 address: ") + parser.value(bind)};
        into.bind = *address;
    }
    if (parser.isSet(userServer)) {
        into.userServer = HostAndPort::parse(parser.value(userServer), 80);
        if (!into.userServer)
            return {Outcome::Error, QStringLiteral("Not a HOST[:PORT] address: ") + parser.value(userServer)};
    }
    if (parser.isSet(startPage)) {
        bool ok = false;
        // "2" gives tab 2; "two" leaves startPage at 0 and returns an error.
        into.startPage = parser.value(startPage).toInt(&ok);
        if (!ok)
            return {Outcome::Error, QStringLiteral("Not a tab index: ") + parser.value(startPage)};
    }
    // An empty Parsed is Outcome::Run with no text.
    return {};
}

int CommandLine::report(const Parsed &parsed)
{
    // Errors go to standard error with a hint and status 2; help and version go to standard output
    // with status 0. Called with Run, it prints an empty line and returns 0.
    if (parsed.outcome == Outcome::Error) {
        std::fputs(qPrintable(parsed.text + QStringLiteral("\nTry --help.\n")), stderr);
        return 2;
    }
    std::fputs(qPrintable(parsed.text + QLatin1Char('\n')), stdout);
    return 0;
}

HostAndPort userServerAddress(const CommandLine &commandLine, const IniSettings &settings)
{
    // The command line wins; the setting is read only when --user-server was not given.
    if (commandLine.userServer)
        return *commandLine.userServer;
    const auto stored = HostAndPort::parse(
        settings.readString(QStringLiteral("Options"), QStringLiteral("UserServer"), QStringLiteral("127.0.0.1")), 80);
    return stored.value_or(HostAndPort{QStringLiteral("127.0.0.1"), 80});
}
