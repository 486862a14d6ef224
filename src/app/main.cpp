// cadenzo-node: the share node without any window (see ShareNodeMain.h).

#include "app/CommandLine.h"
#include "app/ShareNodeMain.h"

#include <QStringList>

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    CommandLine commandLine;
    // Arguments are decoded in the local 8-bit encoding; any outcome but Run ends here with the
    // status that report returns.
    const CommandLine::Parsed parsed = CommandLine::parse(arguments, commandLine);
    if (parsed.outcome != CommandLine::Outcome::Run)
        return CommandLine::report(parsed);
    return runShareNode(commandLine, argc, argv);
}
