#pragma once

#include <cstdio>

class TLocalSongs;

// Runs a shared-folder scan for a program without windows: the scan works on a thread of its
// own while the event loop goes on (peers' searches, the control socket, SIGTERM), and its
// progress goes to `stream` as lines ("Scanning: 1200 files seen, in Rock/Live/"), at most a
// few a second and only when something changed.
class ConsoleScanProgress
{
public:
    static constexpr int RefreshMs = 500;

    explicit ConsoleScanProgress(std::FILE *stream = stderr) : stream_(stream) { }

    bool run(TLocalSongs &songs) const;

private:
    std::FILE *stream_;
};
