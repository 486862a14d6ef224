/*
 * Decides whether a page's link may be connected to, by resolving names and classifying their
 * addresses. vet resolves the target, and when any of its addresses is internal it asks
 * engineInternal. engineInternal resolves the engine hosts one after another until one is wholly
 * internal; otherwise the target is refused. guardRedirects runs the same vet on each redirection
 * of a reply and lets the reply go on through redirectAllowed. Each refusal is counted, logged and
 * signalled.
 */
#include "websearch/LinkTargets.h"

#include "core/ErrorLog.h"
#include "websearch/HttpRequests.h"

#include <QHostInfo>
#include <QNetworkReply>
#include <QPointer>

namespace {

bool inV4(quint32 address, quint32 network, int bits)
{
    // A width of 0 is handled apart, since shifting a 32-bit value by 32 is undefined in C++; a
    // width of 12 gives the mask 0xFFF00000.
    const quint32 mask = bits == 0 ? 0 : ~quint32(0) << (32 - bits);
    return (address & mask) == (network & mask);
}

bool internalV4(quint32 a)
{
    return inV4(a, 0x00000000, 8)       // "this network"; 0.0.0.0 reaches this machine
        || inV4(a, 0x0A000000, 8)       // 10/8
        || inV4(a, 0x64400000, 10)      // 100.64/10, the carrier's shared space
        || inV4(a, 0x7F000000, 8)       // loopback
        || inV4(a, 0xA9FE0000, 16)      // link-local
        || inV4(a, 0xAC100000, 12)      // 172.16/12
        || inV4(a, 0xC0A80000, 16)      // 192.168/16
        || inV4(a, 0xE0000000, 3);      // multicast, reserved and broadcast
}

} // namespace

bool LinkTargets::isInternal(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return internalV4(address.toIPv4Address());
    // A null address, neither IPv4 nor IPv6, counts as internal.
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return true; // nothing a connection could be made to
    const Q_IPV6ADDR a = address.toIPv6Address();
    const auto zeros = [&a](int from, int to) {
        for (int i = from; i < to; ++i) {
            if (a[i] != 0)
                return false;
        }
        return true;
    };
    // The last four bytes as an IPv4 number, as both embedding forms below place it.
    const quint32 embedded = quint32(a[12]) << 24 | quint32(a[13]) << 16 | quint32(a[14]) << 8 | a[15];
    if (zeros(0, 10) && a[10] == 0xFF && a[11] == 0xFF) // ::ffff:a.b.c.d
        return internalV4(embedded);
    if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xFF && a[3] == 0x9B && zeros(4, 12)) // 64:ff9b::/96
        return internalV4(embedded);
    // The final byte 0 gives ::, and 1 gives ::1.
    if (zeros(0, 15) && a[15] <= 1) // :: and ::1
        return true;
    // 0xFC and 0xFD both pass the 0xFE mask, which covers the whole /7.
    return (a[0] & 0xFE) == 0xFC                     // fc00::/7
        || (a[0] == 0xFE && (a[1] & 0xC0) == 0x80)   // fe80::/10
        || (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0)   // fec0::/10, the old site-local
        || a[0] == 0xFF;                             // ff00::/8
}

void LinkTargets::resolve(const QString &host, std::function<void(const Addresses &)> done)
{
    QHostAddress literal;
    // An address written as numbers answers at once, inside the caller, without a lookup.
    if (literal.setAddress(host)) {
        done({literal});
        return;
    }
    // A failed lookup gives an empty list. The lookup is tied to this object, so the callback is
    // not run once the object is destroyed.
    QHostInfo::lookupHost(host, this, [done = std::move(done)](const QHostInfo &info) { done(info.addresses()); });
}

void LinkTargets::engineInternal(QStringList hosts, std::function<void(bool)> done)
{
    // An empty host list, or one with every host tried, means no engine is internal.
    if (hosts.isEmpty()) {
        done(false);
        return;
    }
    const QString host = hosts.takeFirst();
    resolve(host, [this, hosts, done = std::move(done)](const Addresses &addresses) mutable {
        // An empty list counts as not internal. One public address among private ones also makes
        // the host not internal, and the next host is tried.
        const bool internal = !addresses.isEmpty() && std::all_of(addresses.cbegin(), addresses.cend(), isInternal);
        if (internal)
            done(true);
        else
            engineInternal(std::move(hosts), std::move(done));
    });
}

void LinkTargets::vet(const QUrl &target, const QStringList &engineHosts, Verdict verdict)
{
    resolve(target.host(), [this, target, engineHosts, verdict = std::move(verdict)](const Addresses &addresses) {
        // An empty list passes here, so a target whose name does not resolve is allowed.
        if (std::none_of(addresses.cbegin(), addresses.cend(), isInternal)) {
            verdict(true);
            return;
        }
        // The engine hosts are only resolved when the target has an internal address.
        engineInternal(engineHosts, [this, target, verdict](bool internal) {
            if (!internal)
                refuse(target);
            verdict(internal);
        });
    });
}

void LinkTargets::guardRedirects(QNetworkReply *reply, const QStringList &engineHosts)
{
    connect(reply, &QNetworkReply::redirected, this, [this, reply, engineHosts](const QUrl &to) {
        // The reply may be deleted before the vet answer arrives; the QPointer then reads null.
        QPointer<QNetworkReply> guarded(reply);
        // Any move away from https counts, not only a move to http.
        const bool lessSafe = reply->url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
            && to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0;
        // Aborting from inside the reply's own signal upsets its error bookkeeping.
        const auto stop = [guarded] {
            if (guarded)
                QMetaObject::invokeMethod(guarded, &QNetworkReply::abort, Qt::QueuedConnection);
        };
        // A non-web scheme or a move away from https is stopped without resolving anything.
        if (!HttpRequests::isWebAddress(to) || lessSafe) {
            stop();
            return;
        }
        vet(to, engineHosts, [guarded, stop](bool allowed) {
            if (!guarded)
                return;
            if (allowed)
                Q_EMIT guarded->redirectAllowed();
            else
                stop();
        });
    });
}

void LinkTargets::refuse(const QUrl &target)
{
    ++refusals_;
    qWarning("A page's link to an address inside the network was refused: %s",
             qPrintable(target.toString(QUrl::RemoveUserInfo)));
    ErrorLog(QStringLiteral("CheckLink/InternalAddress"));
    Q_EMIT refused(target);
}
