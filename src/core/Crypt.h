#pragma once

#include <QByteArray>

// The line scrambling of the two shipped data files ("Cadenzo.dat", "uglywords.txt"). Each byte
// is shifted by the line's length plus 56 (odd positions, counting from 1) or 45 (even
// positions), modulo 256; lengths are bytes of the UTF-8 line.

// The plain text of one stored line; same length as the input.
QByteArray Descramble(const QByteArray &line);
// The inverse, used by tools/scramble to build the shipped files and test fixtures.
QByteArray Scramble(const QByteArray &line);
