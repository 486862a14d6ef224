/*
 * Keeps favourite marks as true or false keys in the "Favorites" section of the settings. Each
 * read and write first passes canBeKey, so a nick that could not stand alone as a key never counts
 * as a favourite.
 */
#include "transfer/FavoriteMarks.h"

#include "core/IniSettings.h"

namespace {
const QString Section = QStringLiteral("Favorites");
} // namespace

bool FavoriteMarks::isFavorite(const QString &nick) const
{
    return canBeKey(nick) && settings_.readBool(Section, nick, false);
}

bool FavoriteMarks::canBeKey(const QString &nick)
{
    return !nick.isEmpty() && nick.trimmed() == nick && !nick.contains(QLatin1Char('=')) && !nick.startsWith(QLatin1Char('['))
           && !nick.startsWith(QLatin1Char(';'));
}

bool FavoriteMarks::add(const QString &nick)
{
    if (!canBeKey(nick))
        return false;
    settings_.writeBool(Section, nick, true);
    return true;
}

bool FavoriteMarks::remove(const QString &nick)
{
    if (!isFavorite(nick))
        return false;
    // Reached only after isFavorite, so a nick that was never marked gains no key here.
    settings_.writeBool(Section, nick, false);
    return true;
}
