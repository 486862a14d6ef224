/*
 * Keeps named commands with their argument bounds and turns one decoded JSON request into a
 * ControlReply: it checks the request's shape, finds the command by name and calls its handler.
 * Any problem, including a handler's std::exception, becomes a failure reply rather than escaping
 * run(). tableOf builds the list shape that answers use.
 */
#include "control/ControlCommands.h"

#include "core/ErrorLog.h"

#include <QAbstractItemModel>
#include <QJsonArray>

QJsonObject ControlReply::toJson() const
{
    // A success always carries "data"; when the handler gave none it is null.
    if (ok)
        return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("data"), data}};
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

void ControlCommands::add(const QString &name, const QString &usage, int minArgs, int maxArgs, Handler handler)
{
    // Names are not checked for duplicates, so run() and contains() act on the first match.
    commands_.append(Command{name, usage, minArgs, maxArgs, std::move(handler)});
}

bool ControlCommands::contains(const QString &name) const
{
    for (const Command &command : commands_) {
        if (command.name == name)
            return true;
    }
    return false;
}

ControlReply ControlCommands::run(const QJsonObject &request) const
{
    const QJsonValue nameValue = request.value(QStringLiteral("command"));
    if (!nameValue.isString())
        return ControlReply::failure(QStringLiteral("the request names no command"));
    const QString name = nameValue.toString();
    const QJsonValue argsValue = request.value(QStringLiteral("args"));
    // A missing "args" means no arguments, since toArray() of an undefined value is empty. A
    // present value that is not an array, null included, is refused.
    if (!argsValue.isUndefined() && !argsValue.isArray())
        return ControlReply::failure(QStringLiteral("args must be a list of strings"));
    QStringList args;
    for (const QJsonValue &arg : argsValue.toArray()) {
        if (!arg.isString())
            return ControlReply::failure(QStringLiteral("args must be a list of strings"));
        args << arg.toString();
    }
    for (const Command &command : commands_) {
        if (command.name != name)
            continue;
        // With minArgs 2, maxArgs 2 and usage "NICK TEXT", a call to "msg" with one argument
        // answers "usage: msg NICK TEXT".
        if (args.size() < command.minArgs || (command.maxArgs >= 0 && args.size() > command.maxArgs)) {
            return ControlReply::failure(QStringLiteral("usage: %1%2").arg(
                name, command.usage.isEmpty() ? QString() : QLatin1Char(' ') + command.usage));
        }
        try {
            return command.handler(args);
        } catch (const std::exception &e) {
            // Only std::exception is caught here. The failure is also logged under "Control/" plus
            // the command name.
            reportFailure(QStringLiteral("Control/") + name, e.what());
            return ControlReply::failure(QString::fromUtf8(e.what()));
        }
    }
    return ControlReply::failure(QStringLiteral("unknown command: ") + name);
}

QStringList ControlCommands::usageLines() const
{
    QStringList lines;
    for (const Command &command : commands_)
        lines << (command.usage.isEmpty() ? command.name : command.name + QLatin1Char(' ') + command.usage);
    return lines;
}

QJsonObject tableOf(const QAbstractItemModel &model, const QStringList &columns)
{
    QJsonArray rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QJsonArray cells;
        // Cells come from the first columns.size() model columns, read as display text.
        for (int column = 0; column < columns.size(); ++column)
            cells.append(model.index(row, column).data(Qt::DisplayRole).toString());
        rows.append(cells);
    }
    return QJsonObject{{QStringLiteral("columns"), QJsonArray::fromStringList(columns)}, {QStringLiteral("rows"), rows}};
}
