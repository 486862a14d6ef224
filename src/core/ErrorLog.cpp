#include "core/ErrorLog.h"

#include "core/ConsoleText.h"

#include <QFile>
#include <QtDebug>

#include <mutex>

namespace {
// Failures are logged from several threads (the scan's song readers, transfers): one line at
// a time, whole.
std::mutex &logMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString &logPath()
{
    static QString path = QStringLiteral("ErrorLog.txt");
    return path;
}
} // namespace

void setErrorLogFile(const QString &path)
{
    const std::lock_guard lock(logMutex());
    logPath() = path;
}

QString errorLogFile()
{
    const std::lock_guard lock(logMutex());
    return logPath();
}

bool ErrorLog(const QString &tag)
{
    const std::lock_guard lock(logMutex());
    // Appending gives the same file as reading and rewriting it whole, without the cost.
    QFile file(logPath());
    const QByteArray line = "Error in function:\t" + tag.toUtf8() + "\r\n";
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size()) {
        qCritical("Cannot write the error log %s: %s (tag %s)", qPrintable(logPath()),
                  qPrintable(file.errorString()), qPrintable(tag));
        return false;
    }
    return true;
}

void reportFailure(const QString &tag, const char *what)
{
    // The reason may quote a peer's words: shown on the terminal, its controls are escaped.
    qWarning("%s failed: %s", qPrintable(tag), qPrintable(visibleText(QString::fromUtf8(what))));
    ErrorLog(tag);
}
