#pragma once

#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QUrl>

class IniSettings;

// The requests of the web search: the agent and accept headers every request carries, and the
// HTTP proxy of section "Options", read at the moment of use.
namespace HttpRequests {

QNetworkRequest pageRequest(const QUrl &url);
// A request whose announced size matters: no compression, so Content-Length stays the size
// of the file.
QNetworkRequest sizedRequest(const QUrl &url);
QNetworkProxy proxyFrom(const IniSettings &settings);
// Only web addresses are fetched; a page may name any scheme.
bool isWebAddress(const QUrl &url);

} // namespace HttpRequests
