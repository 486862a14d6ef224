#pragma once

#include <QString>
#include <QByteArrayList>
#include <QList>
#include <QStringList>

#include <utility>

// The settings file "Cadenzo.ini": classic initialisation-file semantics. Section and key
// names match without regard to case; every value is text. Each read looks at the file as it
// is on disk now, and each write replaces the file at once, atomically (a crash or a full disk
// leaves either the old or the new file, never half of one). Lines this class does not
// understand are kept as they are. A damaged file is read as far as it goes: every line that
// still has the shape of a section or a key counts.
//
// A write that cannot be done (read-only folder, full disk) throws Failure, so that the
// handler that wrote logs its own tag and the program goes on.
class IniSettings
{
public:
    explicit IniSettings(QString filePath);

    QString filePath() const { return path_; }
    bool fileExists() const;

    // Text as stored: surrounding blanks removed, then one pair of surrounding quotes (which
    // writeString puts around values that begin or end with a blank or a quote, so every value
    // reads back exactly as written); `defaultValue` when the key is missing.
    QString readString(const QString &section, const QString &key, const QString &defaultValue = {}) const;
    // Several keys of one section from one look at the file, in the order given; a missing key
    // reads as the default paired with it.
    using KeyValues = QList<std::pair<QString, QString>>;
    QStringList readStrings(const QString &section, const KeyValues &keysAndDefaults) const;
    // A whole decimal number; `defaultValue` when missing or not a whole number.
    int readInteger(const QString &section, const QString &key, int defaultValue) const;
    // Stored as "1"/"0": any whole number other than 0 is true; `defaultValue` when missing or
    // not a whole number (so "True" written as text reads as the default).
    bool readBool(const QString &section, const QString &key, bool defaultValue) const;
    bool keyExists(const QString &section, const QString &key) const;

    void writeString(const QString &section, const QString &key, const QString &value);
    void writeInteger(const QString &section, const QString &key, int value);
    void writeBool(const QString &section, const QString &key, bool value);
    // Several keys of one section in one replacement of the file, in the order given.
    void writeStrings(const QString &section, const KeyValues &values);

    // The exact words of the few switches stored as text.
    static QString trueFalse(bool on) { return on ? QStringLiteral("True") : QStringLiteral("False"); }

private:
    QByteArrayList readLines() const;
    // Sets `key` in `lines`; false when the line was there already as it would be written.
    static bool setValue(QByteArrayList &lines, const QString &section, const QString &key, const QString &value);
    void save(const QByteArrayList &lines) const;

    QString path_;
};
