#pragma once

#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

class QNetworkReply;

// Where the web search may connect on a page's word: a link check, a download and every
// redirection they follow. A page's link to a loopback, private, link-local or multicast
// address (an admin page on the home router, a service on this machine) is refused after the
// name is resolved, unless the engine that named it is itself on such an address, as a search
// engine inside the user's own network (or the test engine on loopback) is. Refusals are
// counted and logged.
class LinkTargets : public QObject
{
    Q_OBJECT

public:
    using Verdict = std::function<void(bool allowed)>;

    explicit LinkTargets(QObject *parent = nullptr) : QObject(parent) { }

    // Loopback, unspecified, private (10/8, 172.16/12, 192.168/16, 100.64/10, fc00::/7),
    // link-local (169.254/16, fe80::/10), multicast and reserved (224/3, ff00::/8); an IPv4
    // address inside IPv6 (v4-mapped, NAT64) counts as that IPv4 address.
    static bool isInternal(const QHostAddress &address);
    // Whether an engine at `engine` may send us to `target`.
    static bool allowed(const QHostAddress &engine, const QHostAddress &target)
    {
        return !isInternal(target) || isInternal(engine);
    }

    // The hosts of the engines as a whole: a download names no page, so its link counts as
    // named by the engines.
    void setEngineHosts(const QStringList &hosts) { engineHosts_ = hosts; }
    const QStringList &engineHosts() const { return engineHosts_; }

    // Resolves `target`'s host and the engines' and calls `verdict` (at once for addresses
    // written as numbers). An engine counts as internal when every address of one of
    // `engineHosts` is; a target is refused when any of its addresses is internal while no
    // engine is. A name that does not resolve is let through: the connection fails by itself,
    // or a proxy decides.
    void vet(const QUrl &target, const QStringList &engineHosts, Verdict verdict);
    // Lets `reply` follow a redirection only to a web address at least as safe as where it
    // was (no https to http) that `vet` allows; the reply must ask with
    // UserVerifiedRedirectPolicy.
    void guardRedirects(QNetworkReply *reply, const QStringList &engineHosts);

    int refusals() const { return refusals_; }

Q_SIGNALS:
    void refused(const QUrl &target);

private:
    using Addresses = QList<QHostAddress>;
    void resolve(const QString &host, std::function<void(const Addresses &)> done);
    void engineInternal(QStringList hosts, std::function<void(bool)> done);
    void refuse(const QUrl &target);

    QStringList engineHosts_;
    int refusals_ = 0;
};
