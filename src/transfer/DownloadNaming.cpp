#include "transfer/DownloadNaming.h"

#include "core/ErrorLog.h"

#include <cmath>

namespace {

QString twoDigits(qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// Nearest whole number, halves to the even neighbour (the default rounding mode).
qint64 rounded(double value) { return qint64(std::nearbyint(value)); }

} // namespace

QString IntToTimeString(qint64 seconds)
{
    if (seconds < 0)
        return QStringLiteral("Number out of range");
    return twoDigits(seconds / 3600) + QLatin1Char(':') + twoDigits(seconds % 3600 / 60) + QLatin1Char(':')
        + twoDigits(seconds % 60);
}

ProgressTexts ProgressTexts::compute(qint64 count, qint64 received, qint64 size, double elapsedSeconds)
{
    if (size <= 0)
        throw Failure(QStringLiteral("no size to measure the progress against"));
    if (elapsedSeconds <= 0 || received <= 0)
        throw Failure(QStringLiteral("no rate yet"));
    const double bytesPerSecond = double(received) / elapsedSeconds;
    ProgressTexts texts;
    texts.percent = QString::number(rounded(double(count) / double(size) * 100)) + QStringLiteral(" %");
    texts.rate = QString::number(bytesPerSecond / 1000, 'f', 2) + QStringLiteral(" kb/s");
    texts.timeLeft = IntToTimeString(rounded(double(size - count) / bytesPerSecond));
    return texts;
}

ProgressTexts ProgressTexts::withoutSize(qint64 received, double elapsedSeconds)
{
    if (elapsedSeconds <= 0 || received <= 0)
        throw Failure(QStringLiteral("no rate yet"));
    ProgressTexts texts;
    texts.rate = QString::number(double(received) / elapsedSeconds / 1000, 'f', 2) + QStringLiteral(" kb/s");
    return texts;
}

bool ProgressGate::pass(qint64 count)
{
    if (count - lastRefresh_ <= Step)
        return false;
    lastRefresh_ = count;
    return true;
}
