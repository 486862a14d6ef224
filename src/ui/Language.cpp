/*
 * Keeps two line lists: the English file read once at construction, and the chosen language's
 * file. Translate() scans the current list first and the English list second. readLines splits a
 * UTF-8 file into lines without CR endings, and load() swaps the current list only after a
 * successful read.
 */
#include "ui/Language.h"

#include "core/ErrorLog.h"

#include <QFile>

namespace {
// Trims blanks and control characters at both ends.
QString trimmedText(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    // Any code point up to 32 (space, tab, CR, other controls) counts as blank here.
    while (start < end && text[start].unicode() <= 32)
        ++start;
    while (end > start && text[end - 1].unicode() <= 32)
        --end;
    return text.mid(start, end - start);
}
} // namespace

Language::Language(QString languageFolder) : folder_(std::move(languageFolder))
{
    if (!folder_.isEmpty() && !folder_.endsWith(QLatin1Char('/')))
        folder_ += QLatin1Char('/');
    english_ = readLines(fileOf(QStringLiteral("English")));
    current_ = english_;
}

QStringList Language::shippedNames()
{
    return {QStringLiteral("Czech"), QStringLiteral("English"), QStringLiteral("German"), QStringLiteral("Norwegian"),
            QStringLiteral("Swedish")};
}

QString Language::fileOf(const QString &name) const { return folder_ + name + QStringLiteral(".txt"); }

QStringList Language::readLines(const QString &path, bool *ok)
{
    QFile file(path);
    // ok reports only whether the file opened; an empty file gives an empty list with ok true.
    if (ok)
        *ok = file.open(QIODevice::ReadOnly);
    else
        file.open(QIODevice::ReadOnly);
    if (!file.isOpen())
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    // Drops the empty piece left by a final newline, so "a\nb\n" yields two lines, not three.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void Language::load(const QString &name)
{
    bool ok = false;
    QStringList lines = readLines(fileOf(name), &ok);
    if (!ok)
        throw Failure(QStringLiteral("cannot read the language file ") + fileOf(name));
    current_ = std::move(lines);
    name_ = name;
}

QString Language::Translate(int id) const
{
    const QString key = QString::number(id) + QLatin1Char('.');
    for (qsizetype i = 0; i < current_.size(); ++i) {
        if (!current_[i].startsWith(key))
            continue;
        // With "5." followed by "Open", the next line is the text; with "5. Open" followed by an
        // empty line, the text after the key is used.
        if (i + 1 < current_.size() && !current_[i + 1].isEmpty())
            return trimmedText(current_[i + 1]);
        return trimmedText(current_[i].mid(key.size()));
    }
    for (const QString &line : english_) {
        if (line.startsWith(key))
            return trimmedText(line.mid(key.size()));
    }
    return QStringLiteral("Translation not available: ") + QString::number(id);
}
