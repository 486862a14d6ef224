/*
 * Waits before each sign-on: the first three attempts after a reset go at once, then by default
 * 10, 20, 40, 80 and 160 s, then a 300 s cap, each less a random part.
 */
#include "chat/ReconnectBackOff.h"

int ChatReconnectBackOff::nextDelayMs()
{
    if (attempts_ < ImmediateAttempts) {
        ++attempts_;
        return 0;
    }
    const int doublings = attempts_ - ImmediateAttempts;
    if (attempts_ < ImmediateAttempts + 32) // beyond that the delay stays at its cap anyway
        ++attempts_;
    qint64 delay = firstDelayMs_;
    for (int i = 0; i < doublings && delay < MaxDelayMs; ++i)
        delay *= 2;
    const int capped = int(qMin<qint64>(delay, MaxDelayMs));
    return capped - random_(capped / 4 + 1);
}
