#pragma once

#include <QString>

#include <cstdio>

// Text from peers (names, messages) may hold terminal controls: shown raw, an escape sequence
// could clear the screen, set the title or fake a line of the program. What the program prints
// for people goes through visibleText(), which shows every control character as an escape:
// "\n", "\r", "\t", else "\xHH" (C0, DEL and the C1 controls U+0080-U+009F) or "\uHHHH" (the
// marks that turn or isolate the writing direction, and the line and paragraph separators).
// Every other character, the backslash included, stays as it is.
QString visibleText(const QString &text);

// Prints visibleText(line) and a newline on `stream` and flushes it.
void printLine(std::FILE *stream, const QString &line);
