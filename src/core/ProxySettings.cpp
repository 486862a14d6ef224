#include "core/ProxySettings.h"

#include "core/IniSettings.h"

namespace {
const QString Options = QStringLiteral("Options");

// The eight keys in their fixed order, as fields() lists their values.
const QStringList Keys{QStringLiteral("UseProxy"),      QStringLiteral("ProxyServer"),
                       QStringLiteral("ProxyPort"),     QStringLiteral("ProxyName"),
                       QStringLiteral("ProxyPass"),     QStringLiteral("UseSocksProxy"),
                       QStringLiteral("SocksProxyServer"), QStringLiteral("SocksProxyPort")};

IniSettings::KeyValues withKeys(const QStringList &values)
{
    IniSettings::KeyValues pairs;
    for (qsizetype i = 0; i < Keys.size(); ++i)
        pairs.append({Keys.at(i), values.at(i)});
    return pairs;
}
} // namespace

QStringList ProxySettings::fields() const
{
    return {IniSettings::trueFalse(useProxy), server, port, name, pass, IniSettings::trueFalse(useSocksProxy),
            socksServer, socksPort};
}

ProxySettings ProxySettings::read(const IniSettings &settings)
{
    // One look at the file for all eight: a link check asks for them every time.
    const QStringList v = settings.readStrings(Options, withKeys(ProxySettings{}.fields()));
    ProxySettings p;
    p.useProxy = v.at(0) == QLatin1String("True");
    p.server = v.at(1);
    p.port = v.at(2);
    p.name = v.at(3);
    p.pass = v.at(4);
    p.useSocksProxy = v.at(5) == QLatin1String("True");
    p.socksServer = v.at(6);
    p.socksPort = v.at(7);
    return p;
}

void ProxySettings::write(IniSettings &settings) const
{
    settings.writeStrings(Options, withKeys(fields()));
}
