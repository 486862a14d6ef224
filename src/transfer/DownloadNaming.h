#pragma once

#include "core/LocalFileName.h"

#include <QString>

#include <optional>

// The texts around a peer download: the Time Left column's format and the progress row's
// texts. The local file names a download may write come from core/LocalFileName.h.

// Whole seconds as hours:minutes:seconds, each at least two digits ("01:02:05", "100:00:00");
// "Number out of range" for a negative number.
QString IntToTimeString(qint64 seconds);

// How far one download has got, as numbers. `count` is the bytes of the file received so far,
// `received` those of this transfer, `size` the song's size (-1 when nobody told it) and
// `elapsedSeconds` the time since the download was created. Rate and time left are averages
// over the whole download. Throws Failure when nothing can be measured yet (no time, nothing
// received) or the size is 0.
struct TransferProgress
{
    std::optional<int> percent;        // rounded; none without a size
    double bytesPerSecond = 0;
    std::optional<qint64> secondsLeft; // none without a size
    static TransferProgress measure(qint64 count, qint64 received, qint64 size, double elapsedSeconds);
};

// The progress texts of one row. `count` is the bytes of the file received so far, `received`
// those of this transfer, `size` the song's size and `elapsedSeconds` the time since the download
// was created. Rate and time left are averages over the whole download. Throws Failure when
// the row cannot be computed (no size, no time, nothing received).
struct ProgressTexts
{
    QString percent;  // "37 %"
    QString rate;     // "12.34 kb/s" (1000 bytes per second)
    QString timeLeft; // IntToTimeString of the remaining bytes at the average rate
    static ProgressTexts compute(qint64 count, qint64 received, qint64 size, double elapsedSeconds);
    // For a song whose size nobody told: the rate alone.
    static ProgressTexts withoutSize(qint64 received, double elapsedSeconds);
    static ProgressTexts of(const TransferProgress &progress);
    static QString percentText(int percent); // "37 %"
    static QString rateText(double bytesPerSecond); // "12.34 kb/s"
};

// Whether the row is refreshed: only after each further 30,000 bytes, so a fast transfer does
// not spend its time redrawing.
class ProgressGate
{
public:
    static constexpr qint64 Step = 30000;
    bool pass(qint64 count);

private:
    qint64 lastRefresh_ = 0;
};
