/*
 * Drives port mapping from the event loop. start() hands the request to a MappingWorker on
 * thread_, onMapped() turns each round's result into a reachability verdict, and the renew timer
 * schedules the next round. The settle timer and the first result both end the waiting period,
 * once, through settle(). running_ gates every round, so results arriving after stop() are
 * dropped, and the destructor's stopAndWait() queues the unmap before quitting the thread.
 */
#include "nat/PortMapper.h"

#include "core/LocalNetwork.h"
#include "nat/MappingWorker.h"

namespace {
// Packs protocol and port into one number for the set of reported conflicts; Tcp is the second
// enumerator, so TCP port 12000 gives 65536 + 12000 = 77536.
quint32 keyOf(const MappedPort &port) { return (quint32(port.protocol) << 16) | port.port; }

// True for a null address or either "any" address, that is, a program bound to every interface.
bool isAnyAddress(const QHostAddress &address)
{
    return address.isNull() || address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::Any);
}
} // namespace

PortMapper::PortMapper(QObject *parent) : QObject(parent), worker_(new MappingWorker)
{
    // Registration lets these types travel through the queued connections between the worker
    // thread and this one.
    qRegisterMetaType<MappingState>();
    qRegisterMetaType<QList<MappedPort>>();
    thread_.setObjectName(QStringLiteral("PortMapper"));
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &MappingWorker::mapped, this, &PortMapper::onMapped);
    settleTimer_.setSingleShot(true);
    connect(&settleTimer_, &QTimer::timeout, this, &PortMapper::settle);
    renewTimer_.setSingleShot(true);
    connect(&renewTimer_, &QTimer::timeout, this, &PortMapper::renew);
    state_.reason = QStringLiteral("port mapping has not started");
    thread_.start();
}

PortMapper::~PortMapper() { stopAndWait(); }

QString PortMapper::conflictText(const MappedPort &port)
{
    return QStringLiteral("Another computer on your network already uses port %1 (%2) on the router, so other users "
                          "cannot reach this one through it. Only one computer behind a router can have it: "
                          "end Cadenzo on the other computer, or remove its mapping on the router.")
        .arg(port.port)
        .arg(port.protocolName());
}

void PortMapper::start(const Request &request)
{
    request_ = request;
    // A loopback-bound program gets its final "no" state at once; running_ is not set, so
    // isSettled() is true and no round runs.
    if (request.localAddress.isLoopback()) {
        MappingState local;
        local.reachable = MappingState::Reachable::No;
        local.reason = QStringLiteral("bound to the loopback address %1: only programs on this computer reach it")
                           .arg(request.localAddress.toString());
        setState(local);
        return;
    }
    running_ = true;
    settled_ = false;
    MappingState looking;
    looking.reason = QStringLiteral("looking for the router");
    setState(looking);
    settleTimer_.start(SettleMs);
    // The lambda runs on the worker's thread; the first round always rediscovers.
    QMetaObject::invokeMethod(worker_, [worker = worker_, request] { worker->map(request, true); });
}

void PortMapper::stop()
{
    if (!running_)
        return;
    running_ = false;
    settleTimer_.stop();
    renewTimer_.stop();
    QMetaObject::invokeMethod(worker_, [worker = worker_] { worker->unmap(); });
    MappingState off;
    off.reason = QStringLiteral("port mapping is off");
    setState(off);
    // Settles at once, so whoever waits for settled() is not held up by a round whose result will
    // be dropped.
    settle();
}

void PortMapper::stopAndWait(int waitMs)
{
    stop();
    if (!thread_.isRunning())
        return;
    // The deletions queued by stop() run before the thread's loop sees the quit.
    thread_.quit();
    thread_.wait(QDeadlineTimer(waitMs));
}

void PortMapper::settle()
{
    if (settled_)
        return;
    settled_ = true;
    settleTimer_.stop();
    Q_EMIT settled();
}

void PortMapper::renew()
{
    // Renewal reuses the stored request and rediscovers only when the previous round mapped
    // nothing.
    if (running_)
        QMetaObject::invokeMethod(worker_, [worker = worker_, request = request_, again = rediscover_] {
            worker->map(request, again);
        });
}

void PortMapper::onMapped(const MappingState &result, const QList<MappedPort> &conflicts, int renewSeconds)
{
    if (!running_)
        return; // turned off meanwhile; the worker deletes what it mapped
    // Each conflicting port is signalled once for the life of this object, as reportedConflicts_
    // is never cleared.
    for (const MappedPort &port : conflicts) {
        if (!reportedConflicts_.contains(keyOf(port))) {
            reportedConflicts_.insert(keyOf(port));
            Q_EMIT portRefused(conflictText(port));
        }
    }
    MappingState state = result;
    const QString forwardByHand = QStringLiteral("forward %1 to this computer by hand").arg(MappingState::portsText(request_.ports));
    QList<MappedPort> missing;
    for (const MappedPort &port : std::as_const(request_.ports)) {
        if (!state.mapped.contains(port))
            missing.append(port);
    }
    // The verdict in order: without a router, reachable only when bound to an address that is
    // neither any nor a local-network one; a private outside address means another router in
    // front; any requested port not mapped means no; otherwise yes.
    if (state.method == MappingState::Method::None) {
        if (!isAnyAddress(request_.localAddress) && !isLocalNetworkAddress(request_.localAddress)) {
            state.reachable = MappingState::Reachable::Yes; // no router in between
            state.reason.clear();
        } else {
            state.reachable = MappingState::Reachable::No;
            state.reason = QStringLiteral("no router answered UPnP or NAT-PMP (%1); %2").arg(result.reason, forwardByHand);
        }
    } else if (isLocalNetworkAddress(state.externalAddress)) {
        state.reachable = MappingState::Reachable::No;
        state.reason = QStringLiteral("the router's outside address %1 is itself a private one: another router in front "
                                      "of it must %2")
                           .arg(state.externalAddress.toString(), forwardByHand);
    } else if (!missing.isEmpty()) {
        state.reachable = MappingState::Reachable::No;
        const MappedPort first = missing.first();
        // The reason follows the first missing port: the conflict message if that port was
        // reported as a conflict, else every missing port with the router's errors.
        state.reason = reportedConflicts_.contains(keyOf(first))
                           ? conflictText(first)
                           : QStringLiteral("the router did not map %1: %2").arg(MappingState::portsText(missing), result.reason);
    } else {
        state.reachable = MappingState::Reachable::Yes;
        state.reason.clear();
    }
    setState(state);
    settle();
    renewTimer_.stop();
    rediscover_ = state.mapped.isEmpty();
    // A 3600-second lease renews after 1800 s, and a 1-second lease still waits 1 s; a lease of 0
    // with ports mapped arms no timer, since the mapping has no end.
    if (!rediscover_ && renewSeconds > 0)
        renewTimer_.start(qMax(1, renewSeconds / 2) * 1000); // well before the lease ends
    else if (rediscover_)
        renewTimer_.start(RetryMs); // a router that was off or restarting may answer later
}

void PortMapper::setState(const MappingState &state)
{
    state_ = state;
    Q_EMIT stateChanged(state_);
}
