/*
 * Turns byte counts and elapsed time into the numbers and texts of a download's progress row.
 * TransferProgress::measure computes the average rate and, when a size is known, the rounded
 * percent and seconds left. ProgressTexts::of formats whichever of those exist, reached through
 * compute for a known size and withoutSize for an unknown one. ProgressGate separately decides how
 * often a row is worth redrawing.
 */
#include "transfer/DownloadNaming.h"

#include "core/ErrorLog.h"

#include <cmath>

namespace {

QString twoDigits(qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// Nearest whole number, halves to the even neighbour (the default rounding mode).
qint64 rounded(double value) { return qint64(std::nearbyint(value)); }

} // namespace

// Example: 3725 seconds gives 1 hour, 125 / 60 = 2 minutes and 5 seconds, so "01:02:05"; hours
// above 99 just widen the field.
QString IntToTimeString(qint64 seconds)
{
    if (seconds < 0)
        return QStringLiteral("Number out of range");
    return twoDigits(seconds / 3600) + QLatin1Char(':') + twoDigits(seconds % 3600 / 60) + QLatin1Char(':')
        + twoDigits(seconds % 60);
}

// Example: count 370, size 1000 and a rate of 63 bytes per second give 37 % and round(630 / 63) =
// 10 seconds left. A negative size skips both, leaving the rate alone.
TransferProgress TransferProgress::measure(qint64 count, qint64 received, qint64 size, double elapsedSeconds)
{
    if (size == 0)
        throw Failure(QStringLiteral("no size to measure the progress against"));
    if (elapsedSeconds <= 0 || received <= 0)
        throw Failure(QStringLiteral("no rate yet"));
    TransferProgress progress;
    progress.bytesPerSecond = double(received) / elapsedSeconds;
    if (size > 0) {
        progress.percent = int(rounded(double(count) / double(size) * 100));
        progress.secondsLeft = rounded(double(size - count) / progress.bytesPerSecond);
    }
    return progress;
}

QString ProgressTexts::percentText(int percent) { return QString::number(percent) + QStringLiteral(" %"); }

QString ProgressTexts::rateText(double bytesPerSecond)
{
    return QString::number(bytesPerSecond / 1000, 'f', 2) + QStringLiteral(" kb/s");
}

ProgressTexts ProgressTexts::of(const TransferProgress &progress)
{
    ProgressTexts texts;
    if (progress.percent)
        texts.percent = percentText(*progress.percent);
    texts.rate = rateText(progress.bytesPerSecond);
    if (progress.secondsLeft)
        texts.timeLeft = IntToTimeString(*progress.secondsLeft);
    return texts;
}

ProgressTexts ProgressTexts::compute(qint64 count, qint64 received, qint64 size, double elapsedSeconds)
{
    // Unlike measure, which takes -1 as no size, this rejects every size not above zero, so a
    // caller without a size must use withoutSize.
    if (size <= 0)
        throw Failure(QStringLiteral("no size to measure the progress against"));
    return of(TransferProgress::measure(count, received, size, elapsedSeconds));
}

ProgressTexts ProgressTexts::withoutSize(qint64 received, double elapsedSeconds)
{
    return of(TransferProgress::measure(0, received, -1, elapsedSeconds));
}

bool ProgressGate::pass(qint64 count)
{
    // Strictly more than Step: with the last refresh at 0, a count of 30000 is held back, while
    // 30001 passes and becomes the new mark.
    if (count - lastRefresh_ <= Step)
        return false;
    lastRefresh_ = count;
    return true;
}
