#pragma once

#include "nat/MappingState.h"

#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QThread>
#include <QTimer>

class MappingWorker;

// Keeps ports forwarded on the home router while the program runs: finds the router (UPnP,
// then NAT-PMP), maps the ports with a lease, renews them before the lease ends and deletes
// them at stop(). The router is talked to on a thread of its own, so the event loop never
// waits for it; results arrive as signals. A port the router gives to another computer is
// reported once and not asked for again.
class PortMapper : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QList<MappedPort> ports;
        QString description;       // shown in the router's list, e.g. "Cadenzo (alice)"
        int leaseSeconds = 3600;
        QHostAddress localAddress; // the address the program binds; null: any
        int discoveryWaitMs = 1000;
    };

    // How long the sign-on waits for the router at most.
    static constexpr int SettleMs = 5000;
    // When no port could be mapped, the router is looked for again after this long.
    static constexpr int RetryMs = 5 * 60 * 1000;

    explicit PortMapper(QObject *parent = nullptr);
    ~PortMapper() override; // deletes the mappings first (stopAndWait)

    // Finds the router and maps `request.ports`. A program bound to a loopback address has
    // nothing to map: only this computer reaches it.
    void start(const Request &request);
    // Deletes the mappings in the background; the state says mapping is off.
    void stop();
    // Deletes the mappings and waits for that (at most `waitMs`): for the program's end.
    void stopAndWait(int waitMs = 5000);
    bool isRunning() const { return running_; }

    // True once the first attempt has ended, or SettleMs after start(): the sign-on may go.
    bool isSettled() const { return settled_ || !running_; }
    const MappingState &state() const { return state_; }

    // The message for a port that the router gives to another computer.
    static QString conflictText(const MappedPort &port);

Q_SIGNALS:
    void stateChanged(const MappingState &state);
    void settled();
    // A port the router refused because another computer has it (conflictText), once.
    void portRefused(const QString &message);

private:
    void onMapped(const MappingState &result, const QList<MappedPort> &conflicts, int renewSeconds);
    void settle();
    void renew();
    void setState(const MappingState &state);

    QThread thread_;
    MappingWorker *worker_;
    QTimer settleTimer_;
    QTimer renewTimer_;
    Request request_;
    MappingState state_;
    QSet<quint32> reportedConflicts_;
    bool running_ = false;
    bool settled_ = false;
    bool rediscover_ = false; // the next round looks for the router afresh
};
