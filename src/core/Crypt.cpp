/*
 * Scramble and Descramble share one loop that moves each byte forward or back by the same
 * position-dependent offset, so each undoes the other.
 */
#include "core/Crypt.h"

namespace {
QByteArray shifted(const QByteArray &line, int direction)
{
    QByteArray out(line.size(), Qt::Uninitialized);
    const int length = int(line.size());
    for (int i = 0; i < length; ++i) {
        const int position = i + 1;
        const int offset = length + (position % 2 == 1 ? 56 : 45);
        const int byte = static_cast<unsigned char>(line[i]);
        // Adding 256 keeps negative sums in 0..255: byte 10 at position 1 of a 3-byte line gives
        // -49, which is stored as 207.
        out[i] = static_cast<char>(((byte + direction * offset) % 256 + 256) % 256);
    }
    return out;
}
} // namespace

QByteArray Descramble(const QByteArray &line) { return shifted(line, -1); }

QByteArray Scramble(const QByteArray &line) { return shifted(line, +1); }
