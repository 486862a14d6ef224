#pragma once

#include "nat/MappingState.h"

#include <QHostAddress>
#include <QString>

#include <memory>

// The blocking conversation with the home router: finds it by UPnP IGD (miniupnpc), else by
// NAT-PMP (libnatpmp), and adds and deletes port mappings with the protocol that found it.
// Every call waits for the network (bounded by short time-outs), so it belongs on a worker
// thread, never on the event loop.
class RouterClient
{
public:
    enum class AddResult { Mapped, Conflict, Failed };

    RouterClient();
    ~RouterClient();
    RouterClient(const RouterClient &) = delete;
    RouterClient &operator=(const RouterClient &) = delete;

    // Looks for a router, UPnP first, each waiting at most about `waitMs`; `local` is the
    // address we send from (null: any). Returns the method that answered (None: neither) and
    // the router's outside address in *external; *why tells what failed.
    MappingState::Method discover(const QHostAddress &local, int waitMs, QHostAddress *external, QString *why);
    MappingState::Method method() const { return method_; }

    // Asks the router to forward `port` (the same number outside) to us for `leaseSeconds`;
    // *grantedSeconds is the lease the router gave (0: no end). Conflict: the router gives the
    // port to another computer.
    AddResult add(const MappedPort &port, const QString &description, int leaseSeconds, int *grantedSeconds,
                  QString *error);
    bool remove(const MappedPort &port);

private:
    struct Upnp;
    struct NatPmp;
    MappingState::Method discoverUpnp(const QHostAddress &local, int waitMs, QHostAddress *external, QString *why);
    MappingState::Method discoverNatPmp(int waitMs, QHostAddress *external, QString *why);

    MappingState::Method method_ = MappingState::Method::None;
    std::unique_ptr<Upnp> upnp_;
    std::unique_ptr<NatPmp> natpmp_;
    int waitMs_ = 2000;
};
