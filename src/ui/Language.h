#pragma once

#include <QString>
#include <QStringList>

// The language texts. Every translatable text is a number (its text id) looked up in the
// chosen language's file "Language/<name>.txt" of the program folder, falling back to
// "English.txt". Entry layouts: "N. text" followed by an empty line, or "N." with the text on
// the next line; the English list is read in the first layout only.
class Language
{
public:
    // Loads "English.txt" from `languageFolder` as both lists. A missing English file leaves
    // the lists empty (every lookup then gives "Translation not available: N").
    explicit Language(QString languageFolder);

    QString languageFolder() const { return folder_; }
    QString LanguageName() const { return name_; }
    const QStringList &CurrentLanguageLines() const { return current_; }
    const QStringList &EnglishLines() const { return english_; }

    // Reloads CurrentLanguageLines from the file of `name`. Throws Failure when the file is
    // missing or unreadable; the former lines and name stay then.
    void load(const QString &name);

    QString Translate(int id) const;

    // The languages the program ships, as the language chooser lists them.
    static QStringList shippedNames();

    // The file of a language: folder + name + ".txt".
    QString fileOf(const QString &name) const;
    static QStringList readLines(const QString &path, bool *ok = nullptr);

private:
    QString folder_;
    QString name_ = QStringLiteral("English");
    QStringList current_;
    QStringList english_;
};
