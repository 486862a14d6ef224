/*
 * Splits text into words one at a time, consuming each word from the front of the stored text.
 * Example: SetTokenText("  ab  cd") returns "ab" and leaves "  cd". NextToken() then returns "cd",
 * and every later call returns empty text.
 */
#include "core/Tokenizer.h"

bool Tokenizer::isWhitespace(QChar c)
{
    return c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char(' ');
}

QString Tokenizer::SetTokenText(const QString &text)
{
    text_ = text;
    return NextToken();
}

QString Tokenizer::NextToken()
{
    qsizetype start = 0;
    while (start < text_.size() && isWhitespace(text_[start]))
        ++start;
    qsizetype end = start;
    while (end < text_.size() && !isWhitespace(text_[end]))
        ++end;
    const QString token = text_.mid(start, end - start);
    // Only the word and the whitespace before it are removed; the whitespace after it is skipped
    // by the next call or by RestOfText.
    text_ = text_.mid(end);
    return token;
}

QString Tokenizer::RestOfText() const
{
    qsizetype start = 0;
    while (start < text_.size() && isWhitespace(text_[start]))
        ++start;
    return text_.mid(start);
}
