#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The client side of the control socket, for cadenzo-ctl and the tests: one request, one answer.
class ControlClient
{
public:
    explicit ControlClient(QString socketPath) : path_(std::move(socketPath)) { }

    // Sends {"command":command,"args":args} and waits for the answer line. nullopt-like: an
    // empty object with error() set when no program answers.
    QJsonObject request(const QString &command, const QStringList &args = {});
    // Sends `line` as it is (a newline is added) and returns the answer line.
    QByteArray requestRaw(const QByteArray &line);

    QString error() const { return error_; }

private:
    QString path_;
    QString error_;
};

// How cadenzo-ctl shows an answer to people: a table for lists ({"columns","rows"}), "key: value"
// lines for objects, the text for strings, and "Error: ..." for failures.
QString formatForPeople(const QJsonObject &answer);
