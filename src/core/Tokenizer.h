#pragma once

#include <QString>

// Splits a text into whitespace-separated words, one at a time (the chat command line).
// Whitespace is exactly TAB, LF, CR and blank. The chat owns one of these.
class Tokenizer
{
public:
    // Makes `text` the text to split and returns its first word.
    QString SetTokenText(const QString &text);
    // The next word, removed from the text; empty when nothing is left. The whitespace after
    // the word stays at the front of the text until the next call.
    QString NextToken();
    // What is left, without its leading whitespace; the text itself is not changed.
    QString RestOfText() const;

    static bool isWhitespace(QChar c);

private:
    QString text_;
};
