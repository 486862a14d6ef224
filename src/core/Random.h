#pragma once

#include <QString>

#include <functional>

// The program's random source: a whole number from 0 to bound - 1. The program makes one,
// seeded from the clock at start-up, and passes it to whoever draws; tests pass a fixed one.
using RandomSource = std::function<int(int bound)>;

RandomSource clockSeededRandom();

// 8 random lower-case letters from "a" to "y" (the default password).
QString Generate8RandomChars(const RandomSource &random);
