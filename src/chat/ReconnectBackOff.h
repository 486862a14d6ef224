#pragma once

#include "core/Random.h"

#include <QtGlobal>

// When the chat signs on. The first attempts after a session that held go at once; after that
// each attempt waits twice as long as the one before, up to five minutes, less a random part of
// up to a quarter, so a server that refuses us, or welcomes us and hangs up at once, is not
// hammered and the users' retries spread out. Only a session that held for a while starts the
// count again (the chat's owner decides when that is and calls reset()).
//
// Every sign-on asks nextDelayMs() and goes after that delay; while a delayed sign-on waits,
// the watchdog does not count.
class ChatReconnectBackOff
{
public:
    static constexpr int ImmediateAttempts = 3;
    static constexpr int FirstDelayMs = 10 * 1000;
    static constexpr int MaxDelayMs = 5 * 60 * 1000;

    explicit ChatReconnectBackOff(RandomSource random) : random_(std::move(random)) { }

    // The wait before the next sign-on (0: at once); counts that attempt.
    int nextDelayMs();
    // A session held: the connection works again.
    void reset() { attempts_ = 0; }
    int attempts() const { return attempts_; }
    // The first wait after the immediate attempts (the later ones double it, up to the cap).
    void setFirstDelayMs(int ms) { firstDelayMs_ = qBound(1, ms, MaxDelayMs); }

private:
    RandomSource random_;
    int attempts_ = 0;
    int firstDelayMs_ = FirstDelayMs;
};
