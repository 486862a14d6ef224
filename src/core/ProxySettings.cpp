#include "core/ProxySettings.h"

#include "core/IniSettings.h"

namespace {
const QString Options = QStringLiteral("Options");
}

ProxySettings ProxySettings::read(const IniSettings &settings)
{
    ProxySettings p;
    p.useProxy = settings.readString(Options, QStringLiteral("UseProxy"), QStringLiteral("False")) == QLatin1String("True");
    p.server = settings.readString(Options, QStringLiteral("ProxyServer"));
    p.port = settings.readString(Options, QStringLiteral("ProxyPort"), QStringLiteral("80"));
    p.name = settings.readString(Options, QStringLiteral("ProxyName"));
    p.pass = settings.readString(Options, QStringLiteral("ProxyPass"));
    p.useSocksProxy
        = settings.readString(Options, QStringLiteral("UseSocksProxy"), QStringLiteral("False")) == QLatin1String("True");
    p.socksServer = settings.readString(Options, QStringLiteral("SocksProxyServer"));
    p.socksPort = settings.readString(Options, QStringLiteral("SocksProxyPort"));
    return p;
}

void ProxySettings::write(IniSettings &settings) const
{
    settings.writeString(Options, QStringLiteral("UseProxy"), IniSettings::trueFalse(useProxy));
    settings.writeString(Options, QStringLiteral("ProxyServer"), server);
    settings.writeString(Options, QStringLiteral("ProxyPort"), port);
    settings.writeString(Options, QStringLiteral("ProxyName"), name);
    settings.writeString(Options, QStringLiteral("ProxyPass"), pass);
    settings.writeString(Options, QStringLiteral("UseSocksProxy"), IniSettings::trueFalse(useSocksProxy));
    settings.writeString(Options, QStringLiteral("SocksProxyServer"), socksServer);
    settings.writeString(Options, QStringLiteral("SocksProxyPort"), socksPort);
}
