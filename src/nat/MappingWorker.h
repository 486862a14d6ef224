#pragma once

#include "nat/MappingState.h"
#include "nat/PortMapper.h"
#include "nat/RouterClient.h"

#include <QObject>

// The router's side of PortMapper, living on its thread: each call runs to its end there and
// reports by signal.
class MappingWorker : public QObject
{
    Q_OBJECT
public:
    // Finds the router when there is none yet (or `rediscover`), then maps every port of the
    // request that the router did not give to somebody else before.
    void map(const PortMapper::Request &request, bool rediscover);
    // Deletes every mapping made.
    void unmap();

Q_SIGNALS:
    // `result` holds method, outside address and the mapped ports (reachability is the
    // mapper's to judge); `conflicts` the ports another computer has; `renewSeconds` the
    // shortest lease granted (0: none ends).
    void mapped(const MappingState &result, const QList<MappedPort> &conflicts, int renewSeconds);
    void unmapped();

private:
    RouterClient router_;
    QHostAddress external_;
    QString why_;
    QList<MappedPort> mapped_;
    QList<MappedPort> refused_;
};
