/*
 * Sends one command to the running program over a local socket and turns its JSON answer into text
 * for a console. request wraps the command and its arguments in a compact JSON object. requestRaw
 * writes it as one line and blocks until one line comes back. formatForPeople renders the answer:
 * an error line, a padded table for data with columns and rows, key-value lines for other objects,
 * one line per array element, or a single value. A failure gives an empty result, with the reason
 * in error_ when the socket failed.
 */
#include "control/ControlClient.h"

#include "core/ConsoleText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>

#include <algorithm>

namespace {
// Bounds only connecting and writing; the wait for the answer has no limit.
constexpr int ConnectTimeoutMs = 3000;
} // namespace

QByteArray ControlClient::requestRaw(const QByteArray &line)
{
    error_.clear();
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(ConnectTimeoutMs)) {
        error_ = socket.errorString();
        return {};
    }
    // The newline ends the request; the compact JSON from request holds no newline of its own.
    socket.write(line + '\n');
    if (!socket.waitForBytesWritten(ConnectTimeoutMs)) {
        error_ = socket.errorString();
        return {};
    }
    // A command may take long (a rescan of a large folder): wait as long as the program is there.
    while (!socket.canReadLine()) {
        // Leftover bytes are still read after the program hangs up, so a final answer sent just
        // before closing is not lost.
        if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0) {
            error_ = QStringLiteral("the program closed the connection");
            return {};
        }
        if (!socket.waitForReadyRead(-1) && !socket.canReadLine()) {
            error_ = QStringLiteral("the program closed the connection");
            return {};
        }
    }
    // Trimmed, so the newline and surrounding spaces are dropped before parsing.
    return socket.readLine().trimmed();
}

QJsonObject ControlClient::request(const QString &command, const QStringList &args)
{
    const QJsonObject request{{QStringLiteral("command"), command}, {QStringLiteral("args"), QJsonArray::fromStringList(args)}};
    const QByteArray answer = requestRaw(QJsonDocument(request).toJson(QJsonDocument::Compact));
    // requestRaw has already set error_ for socket failures.
    if (answer.isEmpty())
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    if (!document.isObject()) {
        error_ = QStringLiteral("the program's answer is not JSON");
        return {};
    }
    return document.object();
}

namespace {

// Names and texts in answers come from peers: shown to people, their controls are escaped.
QString cellText(const QJsonValue &value)
{
    if (value.isString())
        return visibleText(value.toString());
    if (value.isBool())
        return value.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    // Up to 15 significant digits: 3 gives "3" and 0.1 gives "0.1".
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 15);
    if (value.isNull() || value.isUndefined())
        return {};
    // Nested arrays and objects are shown as compact JSON.
    return QString::fromUtf8(QJsonDocument::fromVariant(value.toVariant()).toJson(QJsonDocument::Compact));
}

QString formatTable(const QJsonArray &columns, const QJsonArray &rows)
{
    QList<QStringList> lines;
    QStringList heading;
    for (const QJsonValue &column : columns)
        heading << visibleText(column.toString());
    lines << heading;
    for (const QJsonValue &row : rows) {
        QStringList cells;
        for (const QJsonValue &cell : row.toArray())
            cells << cellText(cell);
        lines << cells;
    }
    // Widths exist only for heading columns; extra cells in a row are left unpadded.
    QList<qsizetype> widths(heading.size(), 0);
    for (const QStringList &line : lines) {
        for (qsizetype i = 0; i < line.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], line.at(i).size());
    }
    QString text;
    for (const QStringList &line : lines) {
        QStringList padded;
        for (qsizetype i = 0; i < line.size(); ++i)
            padded << (i + 1 < line.size() && i < widths.size() ? line.at(i).leftJustified(widths[i]) : line.at(i));
        text += padded.join(QStringLiteral("  ")) + QLatin1Char('\n');
    }
    return text;
}

} // namespace

QString formatForPeople(const QJsonObject &answer)
{
    // A missing "ok" reads as false and is shown as an error.
    if (!answer.value(QStringLiteral("ok")).toBool())
        return QStringLiteral("Error: ") + visibleText(answer.value(QStringLiteral("error")).toString()) + QLatin1Char('\n');
    const QJsonValue data = answer.value(QStringLiteral("data"));
    if (data.isObject()) {
        const QJsonObject object = data.toObject();
        if (object.contains(QStringLiteral("columns")) && object.contains(QStringLiteral("rows")))
            return formatTable(object.value(QStringLiteral("columns")).toArray(), object.value(QStringLiteral("rows")).toArray());
        QString text;
        // QJsonObject iterates its keys in sorted order, so lines come out sorted by key.
        for (auto it = object.begin(); it != object.end(); ++it)
            text += visibleText(it.key()) + QStringLiteral(": ") + cellText(it.value()) + QLatin1Char('\n');
        return text;
    }
    if (data.isArray()) {
        QString text;
        for (const QJsonValue &value : data.toArray())
            text += cellText(value) + QLatin1Char('\n');
        return text;
    }
    const QString text = cellText(data);
    // A null or missing value gives an empty string, not a blank line.
    return text.isEmpty() ? QString() : text + QLatin1Char('\n');
}
