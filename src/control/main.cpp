// cadenzo-ctl: drives a running Cadenzo (the desktop program or the share node) through its
// control socket in the program folder.

#include "control/ControlClient.h"
#include "control/ControlServer.h"
#include "core/ConsoleText.h"
#include "core/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>

#include <cstdio>

namespace {

// Printed to stdout with exit code 0 on --help, and to stderr with exit code 2 on a bad option or
// a missing command.
const char *const Usage =
    "Usage: cadenzo-ctl [--home DIR] [--json] COMMAND [ARGS...]\n"
    "Sends COMMAND to the Cadenzo running with the program folder DIR (default: $CADENZO_HOME,\n"
    "else ~/.local/share/Cadenzo) and prints its answer; --json prints the answer as JSON.\n"
    "\"cadenzo-ctl help\" lists the commands the program takes.\n";

void print(FILE *stream, const QString &text) { std::fputs(text.toUtf8().constData(), stream); }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    QString home;
    bool json = false;
    // Options are read only before the command; anything starting with "--" after it is passed on
    // as an argument.
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("--json")) {
            json = true;
        } else if (option == QLatin1String("--home") && !args.isEmpty()) {
            home = args.takeFirst();
        } else if (option.startsWith(QLatin1String("--home="))) {
            // Seven characters is the length of "--home=".
            home = option.mid(7);
        } else if (option == QLatin1String("--help")) {
            print(stdout, QString::fromLatin1(Usage));
            return 0;
        } else {
            // The option is escaped before printing, since it may hold terminal controls.
            print(stderr, QStringLiteral("Unknown option %1\n").arg(visibleText(option)) + QString::fromLatin1(Usage));
            return 2;
        }
    }
    if (args.isEmpty()) {
        print(stderr, QString::fromLatin1(Usage));
        return 2;
    }
    const QString command = args.takeFirst();

    QString folder = ProgramFolder::resolve(home);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // cleanPath drops duplicate and trailing separators. The slash is added back because
    // socketPathIn expects a folder ending in "/".
    ControlClient client(ControlServer::socketPathIn(QDir::cleanPath(folder) + QLatin1Char('/')));
    const QJsonObject answer = client.request(command, args);
    // An empty object is the client's sign that nothing answered on the socket.
    if (answer.isEmpty()) {
        print(stderr, QStringLiteral("No Cadenzo is running with the program folder %1 (%2).\n")
                          .arg(QDir::toNativeSeparators(QDir::cleanPath(folder)), client.error()));
        return 1;
    }
    const bool ok = answer.value(QStringLiteral("ok")).toBool();
    // With --json every answer goes to stdout, failures included; the exit code still tells
    // success (0) from failure (1).
    if (json)
        print(stdout, QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    else
        print(ok ? stdout : stderr, formatForPeople(answer));
    return ok ? 0 : 1;
}
