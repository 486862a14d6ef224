#include "app/WebSearchCommands.h"

#include "control/ControlCommands.h"
#include "websearch/WebSearch.h"

#include <QJsonObject>

void addWebSearchCommands(ControlCommands &commands, WebSearch &search)
{
    commands.add(QStringLiteral("websearch"), QStringLiteral("QUERY"), 1, -1, [&search](const QStringList &args) {
        if (!search.enterPressed(args.join(QLatin1Char(' '))))
            return ControlReply::failure(QStringLiteral("You must enter a search string!"));
        return ControlReply::success(QJsonObject{{QStringLiteral("running"), search.running()}});
    });
    commands.add(QStringLiteral("webresults"), {}, 0, 0, [&search](const QStringList &) {
        QJsonObject answer = tableOf(search.results(), {QStringLiteral("file"), QStringLiteral("size"), QStringLiteral("kbps"),
                                                        QStringLiteral("khz"), QStringLiteral("folder")});
        answer.insert(QStringLiteral("running"), search.running());
        return ControlReply::success(answer);
    });
}
