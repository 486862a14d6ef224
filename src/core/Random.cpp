/*
 * Gives the program a clock-seeded RandomSource and draws an eight-letter default password from
 * any RandomSource passed in.
 */
#include "core/Random.h"

#include "core/ErrorLog.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <memory>

RandomSource clockSeededRandom()
{
    // The seed folds the high 32 bits of the millisecond clock onto the low 32 before truncating.
    // The generator is held by a shared_ptr, so every copy of the returned function draws from one
    // sequence.
    auto generator = std::make_shared<QRandomGenerator>(
        static_cast<quint32>(QDateTime::currentMSecsSinceEpoch() ^ (QDateTime::currentMSecsSinceEpoch() >> 32)));
    // A bound of zero or less yields 0 instead of reaching bounded().
    return [generator](int bound) { return bound > 0 ? int(generator->bounded(bound)) : 0; };
}

QString Generate8RandomChars(const RandomSource &random)
{
    return guarded("Generate8RandomChars", [&] {
        QString letters;
        for (int i = 0; i < 8; ++i)
            letters += QChar(97 + random(25));
        return letters;
    });
}
