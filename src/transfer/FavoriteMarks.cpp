#include "transfer/FavoriteMarks.h"

#include "core/IniSettings.h"

namespace {
const QString Section = QStringLiteral("Favorites");
} // namespace

bool FavoriteMarks::isFavorite(const QString &nick) const { return settings_.readBool(Section, nick, false); }

void FavoriteMarks::add(const QString &nick) { settings_.writeBool(Section, nick, true); }

bool FavoriteMarks::remove(const QString &nick)
{
    if (!isFavorite(nick))
        return false;
    settings_.writeBool(Section, nick, false);
    return true;
}
