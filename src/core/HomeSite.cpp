#include "core/HomeSite.h"

#include "core/IniSettings.h"
#include "core/ProgramFolder.h"

#include <QUrl>

QString HomeSite::defaultBase()
{
    return QUrl::fromLocalFile(ProgramFolder::dataFolder() + QStringLiteral("/site")).toString();
}

QString HomeSite::base(const IniSettings &settings)
{
    QString site = settings.readString(QStringLiteral("Options"), QStringLiteral("HomeSite"), defaultBase());
    if (site.isEmpty())
        site = defaultBase();
    // Cutting trailing slashes keeps paths from doubling them: a base "site//" plus "/index.html"
    // gives "site/index.html".
    while (site.endsWith(QLatin1Char('/')))
        site.chop(1);
    return site;
}

QString HomeSite::address(const IniSettings &settings, const QString &path) { return base(settings) + path; }

QString HomeSite::homePage(const IniSettings &settings)
{
    return address(settings, QStringLiteral("/index.html"));
}
