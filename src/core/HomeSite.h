#pragma once

#include <QString>

class IniSettings;

// The maker's web site: a base address from the settings key "HomeSite" (section "Options").
// Without it, the site folder shipped in the data folder, as a file:// address, so the home
// page, the help pages, the version file and the channel list work out of the box.
class HomeSite
{
public:
    static QString base(const IniSettings &settings);
    // base + path; `path` starts with "/" ("/Cadenzo/help.html", "/progver.txt").
    static QString address(const IniSettings &settings, const QString &path);
    // The home page itself (the site's index page).
    static QString homePage(const IniSettings &settings);
    static QString defaultBase();
};
