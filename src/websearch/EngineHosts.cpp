/*
 * Derives the engine host fields from the query prefixes. The first prefix's origin gives the
 * Mp3Bot page base and referer, and the second prefix's host gives AudioFind's own host.
 */
#include "websearch/EngineHosts.h"

#include <QUrl>

namespace {

// "http://host:port" of an address; empty when it names no host.
QString originOf(const QString &address)
{
    const QUrl url(address);
    if (url.host().isEmpty())
        return {};
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                        | QUrl::RemoveUserInfo)
        .toString();
}

} // namespace

EngineHosts EngineHosts::fromQueryPrefixes(const QStringList &prefixes)
{
    EngineHosts hosts;
    hosts.queryPrefixes = prefixes;
    const QString mp3Bot = originOf(prefixes.value(0));
    if (!mp3Bot.isEmpty()) {
        hosts.mp3BotBase = mp3Bot + QStringLiteral("/cgi-bin/mp3asp/");
        hosts.mp3BotReferer = mp3Bot + QStringLiteral("/cgi-bin/mp3asp/body_main.asp");
    }
    QString domain = QUrl(prefixes.value(1)).host().toLower();
    if (domain.startsWith(QStringLiteral("www.")))
        domain.remove(0, 4);
    if (!domain.isEmpty())
        hosts.audioFindOwnHost = QStringLiteral("www.") + domain;
    return hosts;
}
