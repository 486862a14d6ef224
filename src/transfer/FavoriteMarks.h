#pragma once

#include <QString>
#include <QStringList>

class IniSettings;

// The favourite users, kept in section "Favorites" of the settings: one key per nick, true for
// a favourite. Removing one writes false; keys are never deleted.
class FavoriteMarks
{
public:
    explicit FavoriteMarks(IniSettings &settings) : settings_(settings) { }

    bool isFavorite(const QString &nick) const;
    // Marks `nick`; false when the nick cannot be a key of its own (it holds "=", begins with
    // "[" or ";", or has surrounding blanks): another user's nick must never add lines,
    // sections or other keys to the settings.
    bool add(const QString &nick);
    static bool canBeKey(const QString &nick);
    // Writes false for `nick` when it is a favourite; returns whether it was one.
    bool remove(const QString &nick);

private:
    IniSettings &settings_;
};
