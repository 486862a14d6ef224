/*
 * Registers the "search", "results" and "stop" control commands, each driving one PeerSearch.
 * "search" copies the stored choices, clears their three floors, then reads its arguments: plain
 * words form the query, and each "--" option takes the next argument as its value, mapped through
 * SearchFloors to an index. A parse or start failure returns a failure reply with its reason; a
 * started search replies with the result limit and the count of users on line.
 */
#include "app/SearchCommands.h"

#include "app/NodeCommands.h"
#include "control/ControlCommands.h"
#include "core/RunState.h"
#include "peer/OnlineUsers.h"
#include "transfer/PeerSearch.h"
#include "transfer/SearchResultList.h"
#include "ui/SearchTexts.h"

#include <QJsonObject>

namespace {

// The choices of one "search": the stored ones without their floors, then the options given.
// Returns why the options cannot be taken, else empty text; the words of the query go to `words`.
QString readSearchOptions(const QStringList &args, SearchChoices &choices, QStringList &words)
{
    // The floors apply only when given as options; maxResultsIndex keeps its stored value.
    choices.minBitrate = choices.minFrequency = choices.minSpeed = 0;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (!arg.startsWith(QLatin1String("--"))) {
            words << arg;
            continue;
        }
        // An option as the last argument has no value: "rock --max" gives "--max needs a value".
        if (i + 1 >= args.size())
            return arg + QStringLiteral(" needs a value");
        // The value is consumed here, so it never becomes a query word; words and options may
        // interleave, so "a --max 50 b" searches for "a b".
        const QString value = args.at(++i);
        int index = -1;
        // Each branch stores the index in the choices and in `index`; a negative result from a
        // lookup is refused below.
        if (arg == QLatin1String("--min-bitrate"))
            index = choices.minBitrate = SearchFloors::bitrateIndexOf(value);
        else if (arg == QLatin1String("--min-freq"))
            index = choices.minFrequency = SearchFloors::frequencyIndexOf(value);
        else if (arg == QLatin1String("--max"))
            index = choices.maxResultsIndex = SearchFloors::maxResultsIndexOf(value.toInt());
        else if (arg == QLatin1String("--min-speed"))
            index = choices.minSpeed = (value.toInt() >= 0 && value.toInt() <= 9 && !value.isEmpty()) ? value.toInt() : -1;
        else
            return QStringLiteral("unknown option ") + arg;
        if (index < 0)
            return QStringLiteral("%1 %2 is not one of the choices").arg(arg, value);
    }
    return {};
}

} // namespace

void addSearchCommands(ControlCommands &commands, PeerSearch &search, const RunState &state, const OnlineUsers &users)
{
    commands.add(QStringLiteral("search"), QStringLiteral("QUERY [--min-bitrate KBPS] [--min-freq HZ] [--min-speed 0-9] [--max N]"),
                 1, -1, [&search, &state, &users](const QStringList &args) {
        // A copy, so the options given never change the choices kept in the run state.
        SearchChoices choices = state.searchChoices;
        QStringList words;
        if (const QString refused = readSearchOptions(args, choices, words); !refused.isEmpty())
            return ControlReply::failure(refused);
        // A script gets the reason; a dialog would keep its answer waiting.
        switch (search.start(words.join(QLatin1Char(' ')), choices)) {
        case PeerSearch::Outcome::ProfileIncomplete:
            return ControlReply::failure(profileIncompleteText());
        case PeerSearch::Outcome::EmptyQuery:
            return ControlReply::failure(SearchTexts::emptyQuery());
        case PeerSearch::Outcome::Started:
            break;
        }
        // usersAsked is the number of users on line at the moment of the reply.
        return ControlReply::success(QJsonObject{{QStringLiteral("maxResults"), state.MaxResults},
                                                 {QStringLiteral("usersAsked"), users.count()}});
    });
    // Replies with the current results as a table of eight named columns.
    commands.add(QStringLiteral("results"), {}, 0, 0, [&search](const QStringList &) {
        return ControlReply::success(tableOf(search.results(), {QStringLiteral("file"), QStringLiteral("size"),
                                                                QStringLiteral("kbps"), QStringLiteral("khz"),
                                                                QStringLiteral("user"), QStringLiteral("speed"),
                                                                QStringLiteral("ping"), QStringLiteral("folder")}));
    });
    // Always replies "stopped", whether or not a search was running.
    commands.add(QStringLiteral("stop"), {}, 0, 0, [&search](const QStringList &) {
        search.stop();
        return ControlReply::success(QStringLiteral("stopped"));
    });
}
