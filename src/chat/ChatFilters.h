#pragma once

#include <QString>
#include <QStringList>

// The filters of channel chat, on the receiving side. Texts are compared character by character
// (one character standing for one byte of the 8-bit texts the filters were made for); letter
// case means the ASCII letters only, other characters are left as they are.

// The word list: the lines of the scrambled file at `path` ("uglywords.txt"), each descrambled
// and lower-cased. A missing or unreadable file is logged ("Chat/LoadUglyWords") and gives an
// empty list, which lets every message pass the word test.
QStringList LoadUglyWords(const QString &path);

// Whether another user's channel message may be shown: not empty, none of `uglyWords` inside it
// (ignoring case), no character four times in a row, not one short chunk repeated. A message
// without lower-case letters is replaced by its lower-case form. False after a failure.
bool MessagePassedUglyWordFilter(const QStringList &uglyWords, QString &message);

// The 1-based position of the first of four equal consecutive characters, or 0.
int FindDuplicateCars(const QString &text);
// Whether `text` is its first `n` characters repeated (a shorter tail is not compared).
bool StringCycled(int n, const QString &text);
// Whether StringCycled holds for a chunk length from 2 to half the length.
bool Cycling(const QString &text);

// Whether `text` may be added to a pane holding `lines`: a pane of 10 lines or more refuses a
// text equal to one of its last 10 lines. False after a failure.
bool CheckLast10Lines(const QStringList &lines, const QString &text);

// `text` with A-Z made a-z.
QString asciiLower(QString text);
