#pragma once

#include <QString>
#include <QStringList>

class IniSettings;

// The HTTP and SOCKS proxy fields of section "Options", as the Options tab and the proxy
// dialog show them.
struct ProxySettings
{
    bool useProxy = false;
    QString server;
    QString port = QStringLiteral("80");
    QString name;
    QString pass;
    bool useSocksProxy = false;
    QString socksServer;
    QString socksPort;

    // Start-up and the proxy dialog count exactly "True" as on.
    static ProxySettings read(const IniSettings &settings);
    // Writes the eight keys in their fixed order, in one replacement of the file; the switches
    // as "True"/"False".
    void write(IniSettings &settings) const;
    bool operator==(const ProxySettings &) const = default;

private:
    // The eight values as they are stored, in the keys' order.
    QStringList fields() const;
};
