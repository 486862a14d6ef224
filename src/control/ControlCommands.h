#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QAbstractItemModel;

// What a control command answers: data on success, a one-line reason on failure. On the wire
// {"ok":true,"data":...} or {"ok":false,"error":"..."}.
struct ControlReply
{
    bool ok = true;
    QJsonValue data;
    QString error;

    static ControlReply success(QJsonValue data = {}) { return {true, std::move(data), {}}; }
    static ControlReply failure(QString error) { return {false, {}, std::move(error)}; }
    QJsonObject toJson() const;
};

// The commands the control socket takes. Each feature adds its own with the same operations its
// buttons call; a request names one command and its arguments, {"command":"users","args":[]}.
class ControlCommands
{
public:
    using Handler = std::function<ControlReply(const QStringList &args)>;

    // `usage` is the arguments as help shows them ("NICK TEXT"); `minArgs` and `maxArgs` bound
    // their number (maxArgs -1: no bound).
    void add(const QString &name, const QString &usage, int minArgs, int maxArgs, Handler handler);
    bool contains(const QString &name) const;

    // Runs one decoded request. Unknown commands, missing or extra arguments and handlers that
    // throw answer with an error, so no request can stop the program.
    ControlReply run(const QJsonObject &request) const;

    // Every command with its arguments, for "help".
    QStringList usageLines() const;

private:
    struct Command
    {
        QString name;
        QString usage;
        int minArgs;
        int maxArgs;
        Handler handler;
    };
    QList<Command> commands_;
};

// A list as the control client prints it: {"columns":[...],"rows":[[...],...]}, the cells as
// the model shows them. `columns` names the model's columns in order with stable keys (scripts
// rely on them, so they do not follow the chosen language).
QJsonObject tableOf(const QAbstractItemModel &model, const QStringList &columns);
