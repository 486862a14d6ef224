/*
 * Builds what each web-search fetch needs. pageRequest sets the agent and accept headers, and
 * sizedRequest adds identity encoding on top of them. proxyFrom turns the stored proxy settings
 * into a Qt proxy, and isWebAddress picks the addresses that may be fetched at all.
 */
#include "websearch/HttpRequests.h"

#include "core/IniSettings.h"
#include "core/ProxySettings.h"

namespace HttpRequests {

QNetworkRequest pageRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Mozilla/3.0 (compatible)"));
    request.setRawHeader("Accept", "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
    return request;
}

QNetworkRequest sizedRequest(const QUrl &url)
{
    QNetworkRequest request = pageRequest(url);
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

QNetworkProxy proxyFrom(const IniSettings &settings)
{
    const ProxySettings proxy = ProxySettings::read(settings);
    // A proxy that is switched off, or that names no server, means a direct connection.
    if (!proxy.useProxy || proxy.server.isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    // toUInt gives 0 for a port text that is not a number.
    return QNetworkProxy(QNetworkProxy::HttpProxy, proxy.server, quint16(proxy.port.toUInt()), proxy.name, proxy.pass);
}

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // The scheme is lowered, so "HTTP" passes too; an address without a host fails whatever its
    // scheme.
    return url.isValid() && !url.host().isEmpty() && (scheme == u"http" || scheme == u"https");
}

} // namespace HttpRequests
