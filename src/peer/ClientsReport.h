#pragma once

#include "peer/RateLimiter.h"

#include <QHostAddress>
#include <QObject>
#include <QByteArray>
#include <QList>

#include <functional>

// Datagrams from this client to other clients' listeners. For now the answering side of a
// peer search; the asking side and user messages join it here.
class TClientsReport : public QObject
{
    Q_OBJECT

public:
    // Answers are capped per asking address: a forged source must not turn us into an
    // amplifier against a third party. The default allows a burst of 16 KB, then 4 KB/s.
    static constexpr double DefaultAnswerBytesPerSecond = 4096;
    static constexpr double DefaultAnswerBurstBytes = 16384;
    // And in all: many forged sources together get no more than this.
    static constexpr double DefaultTotalAnswerBytesPerSecond = 65536;
    static constexpr double DefaultTotalAnswerBurstBytes = 131072;

    explicit TClientsReport(const QHostAddress &bindAddress,
                            quint16 peerPort = 3593, QObject *parent = nullptr);

    // Sends the answer to a search: `lines` holds our identity line first, then the matching
    // song lines, packed into datagrams of at most 512 bytes to `address` at the peer port.
    // Datagrams beyond the address's allowance are dropped and counted.
    void AnswerClientSearch(const QHostAddress &address, const QList<QByteArray> &lines);

    // The bytes of answers `address` could be sent now, under its own cap and the total one.
    // The listener asks before it searches: an asker with no allowance left costs no search.
    double answerBudget(const QHostAddress &address);

    void setAnswerRateLimit(double bytesPerSecond, double burstBytes);
    void setTotalAnswerRateLimit(double bytesPerSecond, double burstBytes);
    // The monotonic clock of the rate cap (milliseconds); tests set their own.
    void setClock(std::function<qint64()> nowMs);

    qint64 sentAnswerDatagrams() const { return sent_; }
    qint64 droppedAnswerDatagrams() const { return dropped_; }

private:
    QHostAddress bindAddress_;
    quint16 peerPort_;
    PerAddressRateLimiter answerLimit_;
    PerAddressRateLimiter totalAnswerLimit_; // one bucket for every asker together
    std::function<qint64()> nowMs_;
    qint64 sent_ = 0;
    qint64 dropped_ = 0;
};
