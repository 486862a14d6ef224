#pragma once

// The longest stall of the calling thread's event loop, as the benchmarks measure it.

#include "WakeFloor.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <ctime>
#include <functional>

// CPU time of the calling thread, in ms.
inline double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

// The longest gap between two ticks of a short timer: how long the event loop did not come
// back. On a busy machine a gap is also time in which the thread waited for a core, so the CPU
// time the thread spent in that gap is kept too, and the most CPU time it spent between two
// ticks: that part is the program's own work. Beside it, the longest gap of a bare sleeping
// thread in the same time: the machine's part. `handled`, when given, counts what the program
// has handled so far (chat lines), to tell how much its busiest stretch handled.
class StallMeter
{
public:
    explicit StallMeter(int intervalMs = 2, std::function<qint64()> handled = {}) : handled_(std::move(handled))
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(intervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 gap = clock_.nsecsElapsed();
            clock_.start();
            const double cpu = threadCpuMs();
            const double busy = cpu - lastCpu_;
            const qint64 handled = handled_ ? handled_() : 0;
            if (gap > longestNs_) {
                longestNs_ = gap;
                longestCpu_ = busy;
            }
            if (busy > busiest_) {
                busiest_ = busy;
                busiestHandled_ = handled - lastHandled_;
            }
            lastCpu_ = cpu;
            lastHandled_ = handled;
        });
    }
    // Measures from now, from nothing.
    void start()
    {
        longestNs_ = 0;
        longestCpu_ = 0;
        busiest_ = 0;
        busiestHandled_ = 0;
        floor_.reset();
        resume();
    }
    // Stops measuring; the longest gap.
    double stop()
    {
        pause();
        return longestMs();
    }
    // Measures on from now, keeping the longest gap so far.
    void resume()
    {
        lastCpu_ = threadCpuMs();
        lastHandled_ = handled_ ? handled_() : 0;
        clock_.start();
        timer_.start();
        floor_.resume();
    }
    void pause()
    {
        timer_.stop();
        floor_.pause();
    }

    double longestMs() const { return double(longestNs_) / 1e6; }
    // The CPU time spent within the longest gap, and the most spent between two ticks (with
    // what was handled then).
    double longestCpuMs() const { return longestCpu_; }
    double busiestMs() const { return busiest_; }
    qint64 busiestHandled() const { return busiestHandled_; }
    double floorMs() const { return floor_.longestMs(); }

private:
    std::function<qint64()> handled_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longestNs_ = 0;
    double lastCpu_ = 0;
    double longestCpu_ = 0;
    double busiest_ = 0;
    qint64 lastHandled_ = 0;
    qint64 busiestHandled_ = 0;
    WakeFloor floor_;
};
