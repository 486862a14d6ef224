/*
 * Speaks to the router through miniupnpc or libnatpmp. discover() resets both sessions and keeps
 * at most one, trying UPnP first; add() and remove() then use whichever session exists. Upnp holds
 * the gateway's control URLs and the LAN address to map to, NatPmp the open libnatpmp handle, and
 * their destructors release the library resources. waitMs_ from the last discover() bounds every
 * later NAT-PMP answer.
 */
#include "nat/RouterClient.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <natpmp.h>

#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <poll.h>

namespace {
// The UPnP results handled apart from plain failure: a conflict with another mapping, and a router
// that accepts only leases without end.
constexpr int UpnpConflict = 718;
constexpr int UpnpOnlyPermanentLeases = 725;

const char *protocolText(const MappedPort &port) { return port.protocol == MappedPort::Protocol::Udp ? "UDP" : "TCP"; }
} // namespace

struct RouterClient::Upnp
{
    UPNPUrls urls{};
    IGDdatas data{};
    // Filled by UPNP_GetValidIGD with this computer's LAN address, or overwritten by the bound
    // address; add() names it as the mapping's internal client.
    char lanAddress[64] = {};
    ~Upnp() { FreeUPNPUrls(&urls); }
};

struct RouterClient::NatPmp
{
    natpmp_t handle{};
    bool open = false;
    ~NatPmp()
    {
        // open guards closenatpmp, so a handle whose initnatpmp failed is never closed.
        if (open)
            closenatpmp(&handle);
    }
    // Waits for the answer to the request just sent, resending as the protocol says, until
    // `deadline`. NATPMP_TRYAGAIN when none came.
    int answer(natpmpresp_t *response, const QDeadlineTimer &deadline)
    {
        int result = NATPMP_TRYAGAIN;
        // Each turn polls the socket until the library's retry time, capped by the deadline and
        // clamped to 1 to 1000 ms, then lets readnatpmpresponseorretry read an answer or resend;
        // with a retry due in 250 ms and 2000 ms left it waits 250 ms.
        while (result == NATPMP_TRYAGAIN && !deadline.hasExpired()) {
            timeval untilRetry{};
            getnatpmprequesttimeout(&handle, &untilRetry);
            const qint64 retryMs = qint64(untilRetry.tv_sec) * 1000 + untilRetry.tv_usec / 1000;
            pollfd socket{handle.s, POLLIN, 0};
            const qint64 waitMs = qMin(retryMs, deadline.remainingTime());
            ::poll(&socket, 1, int(qBound(qint64(1), waitMs, qint64(1000))));
            result = readnatpmpresponseorretry(&handle, response);
        }
        return result;
    }
};

RouterClient::RouterClient() = default;
RouterClient::~RouterClient() = default;

MappingState::Method RouterClient::discover(const QHostAddress &local, int waitMs, QHostAddress *external, QString *why)
{
    waitMs_ = waitMs;
    // Dropping both sessions first means that after a failed discovery add() returns Failed and
    // remove() returns false.
    upnp_.reset();
    natpmp_.reset();
    QString upnpWhy;
    method_ = discoverUpnp(local, waitMs, external, &upnpWhy);
    if (method_ == MappingState::Method::None) {
        QString natPmpWhy;
        method_ = discoverNatPmp(waitMs, external, &natPmpWhy);
        if (method_ == MappingState::Method::None)
            *why = QStringLiteral("UPnP: %1; NAT-PMP: %2").arg(upnpWhy, natPmpWhy);
    }
    return method_;
}

MappingState::Method RouterClient::discoverUpnp(const QHostAddress &local, int waitMs, QHostAddress *external,
                                                QString *why)
{
    // A null or IPv4-any local address names no interface, so the library chooses one; otherwise
    // its text selects the interface the search goes out on.
    const QByteArray interfaceAddress = local.isNull() || local == QHostAddress(QHostAddress::AnyIPv4)
                                            ? QByteArray()
                                            : local.toString().toLatin1();
    int error = 0;
    // One search for the gateway type (version 2 gateways answer it too): searching every type
    // in turn would wait `waitMs` for each where no router speaks UPnP.
    UPNPDev *devices = upnpDiscoverDevice("urn:schemas-upnp-org:device:InternetGatewayDevice:1", waitMs,
                                          interfaceAddress.isEmpty() ? nullptr : interfaceAddress.constData(), nullptr,
                                          UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (!devices) {
        *why = QStringLiteral("no device answered");
        return MappingState::Method::None;
    }
    auto upnp = std::make_unique<Upnp>();
    const int found = UPNP_GetValidIGD(devices, &upnp->urls, &upnp->data, upnp->lanAddress, sizeof upnp->lanAddress);
    // The device list is freed at once; only the URLs and service data copied into upnp are used
    // later.
    freeUPNPDevlist(devices);
    // 2: an IGD that says its outside line is down; it may still map, so it is tried.
    if (found != 1 && found != 2) {
        *why = QStringLiteral("no Internet gateway device among those that answered");
        return MappingState::Method::None;
    }
    // A specific bound address replaces the LAN address the gateway reported, so mappings point at
    // the address the program listens on.
    if (!interfaceAddress.isEmpty())
        qstrncpy(upnp->lanAddress, interfaceAddress.constData(), sizeof upnp->lanAddress);
    char address[40] = {};
    // A router that cannot give a valid outside address fails UPnP discovery as a whole, which
    // leaves NAT-PMP to be tried.
    if (UPNP_GetExternalIPAddress(upnp->urls.controlURL, upnp->data.first.servicetype, address) != UPNPCOMMAND_SUCCESS
        || !external->setAddress(QString::fromLatin1(address))) {
        *why = QStringLiteral("the router did not tell its outside address");
        return MappingState::Method::None;
    }
    upnp_ = std::move(upnp);
    return MappingState::Method::Upnp;
}

MappingState::Method RouterClient::discoverNatPmp(int waitMs, QHostAddress *external, QString *why)
{
    auto natpmp = std::make_unique<NatPmp>();
    // With both arguments 0 libnatpmp finds the default gateway itself.
    if (initnatpmp(&natpmp->handle, 0, 0) != 0) {
        *why = QStringLiteral("no default gateway");
        return MappingState::Method::None;
    }
    natpmp->open = true;
    natpmpresp_t response{};
    // Success needs a sent request, a result of 0 within waitMs, and an answer of the
    // public-address type.
    if (sendpublicaddressrequest(&natpmp->handle) < 0
        || natpmp->answer(&response, QDeadlineTimer(waitMs)) != 0
        || response.type != NATPMP_RESPTYPE_PUBLICADDRESS) {
        *why = QStringLiteral("the gateway did not answer");
        return MappingState::Method::None;
    }
    *external = QHostAddress(ntohl(response.pnu.publicaddress.addr.s_addr));
    // natpmp_ is kept only on success; on every earlier return the unique_ptr closes the handle.
    natpmp_ = std::move(natpmp);
    return MappingState::Method::NatPmp;
}

RouterClient::AddResult RouterClient::add(const MappedPort &port, const QString &description, int leaseSeconds,
                                          int *grantedSeconds, QString *error)
{
    const QByteArray number = QByteArray::number(port.port);
    if (upnp_) {
        const QByteArray text = description.toUtf8();
        const auto addFor = [&](int seconds) {
            return UPNP_AddPortMapping(upnp_->urls.controlURL, upnp_->data.first.servicetype, number.constData(),
                                       number.constData(), upnp_->lanAddress, text.constData(), protocolText(port),
                                       nullptr, QByteArray::number(seconds).constData());
        };
        // The requested lease is tried first; a router that refuses timed leases gets a second
        // request with 0, and the granted lease is reported as 0, so the worker counts it as a
        // lease without end.
        int result = addFor(leaseSeconds);
        *grantedSeconds = leaseSeconds;
        if (result == UpnpOnlyPermanentLeases) {
            result = addFor(0);
            *grantedSeconds = 0;
        }
        if (result == UPNPCOMMAND_SUCCESS)
            return AddResult::Mapped;
        *error = QString::fromLatin1(strupnperror(result));
        return result == UpnpConflict ? AddResult::Conflict : AddResult::Failed;
    }
    if (natpmp_) {
        const int protocol = port.protocol == MappedPort::Protocol::Udp ? NATPMP_PROTOCOL_UDP : NATPMP_PROTOCOL_TCP;
        natpmpresp_t response{};
        // The same number is asked for inside and outside; the lifetime reported back is the
        // router's and may differ from leaseSeconds.
        if (sendnewportmappingrequest(&natpmp_->handle, protocol, port.port, port.port, quint32(leaseSeconds)) < 0
            || natpmp_->answer(&response, QDeadlineTimer(waitMs_)) != 0) {
            *error = QStringLiteral("the gateway did not map the port");
            return AddResult::Failed;
        }
        *grantedSeconds = int(response.pnu.newportmapping.lifetime);
        if (response.pnu.newportmapping.mappedpublicport == port.port)
            return AddResult::Mapped;
        // The gateway gave another outside port: ours belongs to somebody else. Peers only
        // know the fixed number, so the other one is of no use; give it back.
        sendnewportmappingrequest(&natpmp_->handle, protocol, port.port, 0, 0);
        natpmp_->answer(&response, QDeadlineTimer(waitMs_));
        *error = QStringLiteral("the port is mapped to another computer");
        return AddResult::Conflict;
    }
    *error = QStringLiteral("no router");
    return AddResult::Failed;
}

bool RouterClient::remove(const MappedPort &port)
{
    // UPnP deletion names only the outside port and the protocol.
    if (upnp_) {
        const QByteArray number = QByteArray::number(port.port);
        return UPNP_DeletePortMapping(upnp_->urls.controlURL, upnp_->data.first.servicetype, number.constData(),
                                      protocolText(port), nullptr)
               == UPNPCOMMAND_SUCCESS;
    }
    if (natpmp_) {
        const int protocol = port.protocol == MappedPort::Protocol::Udp ? NATPMP_PROTOCOL_UDP : NATPMP_PROTOCOL_TCP;
        natpmpresp_t response{};
        // A lifetime of 0 deletes the mapping.
        return sendnewportmappingrequest(&natpmp_->handle, protocol, port.port, 0, 0) >= 0
               && natpmp_->answer(&response, QDeadlineTimer(waitMs_)) == 0;
    }
    // Without a session nothing is deleted and false is returned.
    return false;
}
