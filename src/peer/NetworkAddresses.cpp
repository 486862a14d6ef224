#include "peer/NetworkAddresses.h"

#include <QHostInfo>

std::optional<UserServerSetting> parseUserServerSetting(const QString &text)
{
    const QString trimmed = text.trimmed();
    UserServerSetting setting;
    if (trimmed.isEmpty())
        return setting;
    const qsizetype colon = trimmed.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) {
        setting.host = trimmed;
        return setting;
    }
    bool ok = false;
    const uint port = trimmed.mid(colon + 1).toUInt(&ok);
    const QString host = trimmed.left(colon);
    if (!ok || port == 0 || port > 65535 || host.isEmpty() || host.contains(QLatin1Char(':')))
        return std::nullopt;
    setting.host = host;
    setting.port = quint16(port);
    return setting;
}

std::optional<QHostAddress> parseBindAddress(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QHostAddress(QHostAddress::AnyIPv4);
    QHostAddress address;
    if (!address.setAddress(trimmed) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return address;
}

QHostAddress asIPv4(const QHostAddress &address)
{
    bool ok = false;
    const quint32 ipv4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(ipv4) : QHostAddress();
}

QHostAddress resolveIPv4(const QString &host)
{
    QHostAddress literal;
    if (literal.setAddress(host))
        return asIPv4(literal);
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress &address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return {};
}
