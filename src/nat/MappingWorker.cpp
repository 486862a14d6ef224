/*
 * Runs one round of mapping on the worker thread. It discovers the router when needed, asks it for
 * each requested port, keeps the ports it holds in mapped_ and those given to another computer in
 * refused_, and reports the round by the mapped signal, while unmap() deletes what mapped_ holds.
 * Both lists persist between rounds, so a refused port is skipped in every later round.
 */
#include "nat/MappingWorker.h"

void MappingWorker::map(const PortMapper::Request &request, bool rediscover)
{
    MappingState result;
    if (rediscover || router_.method() == MappingState::Method::None) {
        // A fresh discovery clears the ports held and the old outside address, so the result
        // reflects only the router found now.
        mapped_.clear();
        external_ = QHostAddress();
        router_.discover(request.localAddress, request.discoveryWaitMs, &external_, &why_);
    }
    result.method = router_.method();
    result.externalAddress = external_;
    QList<MappedPort> conflicts;
    int renewSeconds = 0;
    if (result.method == MappingState::Method::None) {
        result.reason = why_;
    } else {
        QStringList failures;
        for (const MappedPort &port : request.ports) {
            if (refused_.contains(port))
                continue;
            int granted = 0;
            QString error;
            switch (router_.add(port, request.description, request.leaseSeconds, &granted, &error)) {
            case RouterClient::AddResult::Mapped:
                if (!mapped_.contains(port))
                    mapped_.append(port);
                // Keeps the shortest positive lease: grants of 3600 and 600 give 600, and a grant
                // of 0 (no end) never replaces a lease.
                if (granted > 0 && (renewSeconds == 0 || granted < renewSeconds))
                    renewSeconds = granted;
                break;
            case RouterClient::AddResult::Conflict:
                refused_.append(port);
                conflicts.append(port);
                mapped_.removeAll(port);
                break;
            case RouterClient::AddResult::Failed:
                mapped_.removeAll(port);
                failures << QStringLiteral("%1 %2: %3").arg(port.protocolName()).arg(port.port).arg(error);
                break;
            }
        }
        result.reason = failures.join(QStringLiteral("; "));
    }
    result.mapped = mapped_;
    Q_EMIT mapped(result, conflicts, renewSeconds);
}

void MappingWorker::unmap()
{
    for (const MappedPort &port : std::as_const(mapped_))
        router_.remove(port);
    mapped_.clear();
    Q_EMIT unmapped();
}
