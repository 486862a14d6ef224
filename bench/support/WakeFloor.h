#pragma once

// The machine's part of an event-loop stall: a bare thread that only sleeps 2 ms at a time and
// keeps its longest gap between two wake-ups while it measures. On a busy machine every thread
// waits for a core now and then; what a stall has beyond this floor is the program's.

#include <QtGlobal>

#include <atomic>
#include <ctime>
#include <thread>

class WakeFloor
{
public:
    WakeFloor() : thread_([this] { run(); }) {}
    ~WakeFloor()
    {
        ending_ = true;
        thread_.join();
    }
    WakeFloor(const WakeFloor &) = delete;
    WakeFloor &operator=(const WakeFloor &) = delete;

    // Measures from the next wake-up on, keeping the longest gap so far.
    void resume() { measuring_ = true; }
    void pause()
    {
        measuring_ = false;
        ++session_;
    }
    void reset() { longestNs_ = 0; }
    double longestMs() const { return double(longestNs_) / 1e6; }

private:
    static qint64 nowNs()
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }
    void run()
    {
        const timespec interval{0, 2000000};
        qint64 last = nowNs();
        int lastSession = session_;
        while (!ending_) {
            nanosleep(&interval, nullptr);
            const qint64 now = nowNs();
            // A gap that began before a pause is not the machine's stall.
            const int session = session_;
            if (measuring_ && session == lastSession && now - last > longestNs_)
                longestNs_ = now - last;
            last = now;
            lastSession = session;
        }
    }

    std::atomic<bool> ending_{false};
    std::atomic<bool> measuring_{false};
    std::atomic<int> session_{0};
    std::atomic<qint64> longestNs_{0};
    std::thread thread_;
};
