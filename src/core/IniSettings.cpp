#include "core/IniSettings.h"

#include "core/ErrorLog.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

namespace {

// The section name of a "[name]" line, or nothing for any other line.
std::optional<QString> sectionOf(const QByteArray &line)
{
    const QString trimmed = QString::fromUtf8(line).trimmed();
    if (trimmed.size() < 2 || !trimmed.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
    if (close < 0)
        return std::nullopt;
    return trimmed.mid(1, close - 1).trimmed();
}

// The key of a "key=value" line (outside comments), or nothing.
std::optional<QString> keyOf(const QByteArray &line)
{
    const QString trimmed = QString::fromUtf8(line).trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return std::nullopt;
    return trimmed.left(equals).trimmed();
}

bool sameName(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

bool isQuoted(const QString &text)
{
    return text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'));
}

// Readers trim a value and strip one pair of surrounding quotes. A value that those steps would
// change (blanks at either end, or quotes of its own around it) is written inside quotes, so
// that it reads back as it was given: a password "pw12 " must not come back as "pw12".
QString storedForm(const QString &value)
{
    if (value != value.trimmed() || isQuoted(value))
        return QLatin1Char('"') + value + QLatin1Char('"');
    return value;
}

QString readForm(const QString &stored)
{
    const QString trimmed = stored.trimmed();
    return isQuoted(trimmed) ? trimmed.mid(1, trimmed.size() - 2) : trimmed;
}

// Where a key sits in the lines: the line index of the key (or -1), and the index after the
// last line of its section (or -1 when the section is missing).
struct Position
{
    qsizetype keyLine = -1;
    qsizetype sectionEnd = -1;
};

Position locate(const QByteArrayList &lines, const QString &section, const QString &key)
{
    Position found;
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (const auto name = sectionOf(lines[i])) {
            if (inSection)
                return found; // the first section of that name is the one that counts
            inSection = sameName(*name, section);
            if (inSection)
                found.sectionEnd = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        if (!lines[i].trimmed().isEmpty())
            found.sectionEnd = i + 1;
        const auto name = keyOf(lines[i]);
        if (name && found.keyLine < 0 && sameName(*name, key))
            found.keyLine = i;
    }
    return found;
}

std::optional<int> wholeNumber(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

IniSettings::IniSettings(QString filePath) : path_(std::move(filePath)) { }

bool IniSettings::fileExists() const { return QFileInfo::exists(path_); }

QByteArrayList IniSettings::readLines() const
{
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Lines are kept as bytes, so a line this class does not understand (invalid UTF-8, stray
    // binary) is written back exactly as it was, and the lines around it still read.
    QByteArrayList lines = file.readAll().split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void IniSettings::save(const QByteArrayList &lines) const
{
    QSaveFile file(path_);
    QByteArray bytes;
    for (const QByteArray &line : lines)
        bytes += line + "\r\n";
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Failure(QStringLiteral("cannot write the settings file %1: %2").arg(path_, file.errorString()));
}

QString IniSettings::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    return readStrings(section, {{key, defaultValue}}).constFirst();
}

QStringList IniSettings::readStrings(const QString &section, const KeyValues &keysAndDefaults) const
{
    const QByteArrayList lines = readLines();
    QStringList values;
    values.reserve(keysAndDefaults.size());
    for (const auto &[key, defaultValue] : keysAndDefaults) {
        const Position at = locate(lines, section, key);
        if (at.keyLine < 0) {
            values << defaultValue;
            continue;
        }
        const QByteArray &line = lines[at.keyLine];
        values << readForm(QString::fromUtf8(line.mid(line.indexOf('=') + 1)));
    }
    return values;
}

bool IniSettings::keyExists(const QString &section, const QString &key) const
{
    return locate(readLines(), section, key).keyLine >= 0;
}

int IniSettings::readInteger(const QString &section, const QString &key, int defaultValue) const
{
    return wholeNumber(readString(section, key, {})).value_or(defaultValue);
}

bool IniSettings::readBool(const QString &section, const QString &key, bool defaultValue) const
{
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniSettings::writeString(const QString &section, const QString &key, const QString &value)
{
    writeStrings(section, {{key, value}});
}

void IniSettings::writeStrings(const QString &section, const KeyValues &values)
{
    QByteArrayList lines = readLines();
    bool changed = false;
    for (const auto &[key, value] : values)
        changed = setValue(lines, section, key, value) || changed;
    // Every save is a new file made to last (written, synced, renamed); values written again as
    // they stand, as at every download start, cost nothing.
    if (changed)
        save(lines);
}

bool IniSettings::setValue(QByteArrayList &lines, const QString &section, const QString &key, const QString &value)
{
    // A line break inside a name or a value would split it into lines of their own; a key that
    // comes from another user (a favourite's nick name) could then add sections and keys.
    const auto oneLine = [](QString text) {
        return text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    };
    const QString cleanSection = oneLine(section);
    const QString cleanKey = oneLine(key);
    const Position at = locate(lines, cleanSection, cleanKey);
    const QByteArray value8 = storedForm(oneLine(value)).toUtf8();
    if (at.keyLine >= 0) {
        const QByteArray &old = lines[at.keyLine];
        QByteArray line = old.left(old.indexOf('=')).trimmed() + '=' + value8;
        if (line == old)
            return false;
        lines[at.keyLine] = std::move(line);
    } else if (at.sectionEnd >= 0) {
        lines.insert(at.sectionEnd, cleanKey.toUtf8() + '=' + value8);
    } else {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QByteArray());
        lines.append('[' + cleanSection.toUtf8() + ']');
        lines.append(cleanKey.toUtf8() + '=' + value8);
    }
    return true;
}

void IniSettings::writeInteger(const QString &section, const QString &key, int value)
{
    writeString(section, key, QString::number(value));
}

void IniSettings::writeBool(const QString &section, const QString &key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}
