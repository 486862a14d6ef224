#pragma once

#include "core/Random.h"

// When the chat signs on again after its connection ended or the watchdog gave up on it. The
// first attempts after a welcome go at once, as they always did; after that each attempt waits
// twice as long as the one before, up to five minutes, less a random part of up to a quarter,
// so a server that refuses us is not hammered and the users' retries spread out. A welcome
// starts the count again.
//
// The chat asks nextDelayMs() at every disconnection and watchdog expiry and signs on after
// that delay; while a delayed sign-on waits, the watchdog does not count.
class TChatReconnectBackOff
{
public:
    static constexpr int ImmediateAttempts = 3;
    static constexpr int FirstDelayMs = 10 * 1000;
    static constexpr int MaxDelayMs = 5 * 60 * 1000;

    explicit TChatReconnectBackOff(RandomSource random) : random_(std::move(random)) { }

    // The wait before the next sign-on (0: at once); counts that attempt.
    int nextDelayMs();
    // A welcome came: the connection works again.
    void reset() { attempts_ = 0; }
    int attempts() const { return attempts_; }

private:
    RandomSource random_;
    int attempts_ = 0;
};
