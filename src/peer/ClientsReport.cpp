#include "peer/ClientsReport.h"

#include "core/ErrorLog.h"
#include "peer/Datagrams.h"

#include <algorithm>

#include <QUdpSocket>

namespace {
// The key of the one bucket that every answer spends from.
const QString Everybody;
} // namespace

TClientsReport::TClientsReport(const QHostAddress &bindAddress, quint16 peerPort, QObject *parent)
    : QObject(parent), bindAddress_(bindAddress), peerPort_(peerPort),
      answerLimit_(DefaultAnswerBytesPerSecond, DefaultAnswerBurstBytes),
      totalAnswerLimit_(DefaultTotalAnswerBytesPerSecond, DefaultTotalAnswerBurstBytes, 1),
      nowMs_(monotonicMs)
{
}

void TClientsReport::setAnswerRateLimit(double bytesPerSecond, double burstBytes)
{
    answerLimit_ = PerAddressRateLimiter(bytesPerSecond, burstBytes);
}

void TClientsReport::setTotalAnswerRateLimit(double bytesPerSecond, double burstBytes)
{
    totalAnswerLimit_ = PerAddressRateLimiter(bytesPerSecond, burstBytes, 1);
}

double TClientsReport::answerBudget(const QHostAddress &address)
{
    const qint64 now = nowMs_();
    return std::min(answerLimit_.available(address.toString(), now),
                    totalAnswerLimit_.available(Everybody, now));
}

void TClientsReport::setClock(std::function<qint64()> nowMs) { nowMs_ = std::move(nowMs); }

void TClientsReport::AnswerClientSearch(const QHostAddress &address, const QList<QByteArray> &lines)
{
    guarded("UdpSend/AnswerClientSearch", [&] {
        const QList<QByteArray> datagrams = Datagrams::packSearchAnswer(lines);
        if (datagrams.isEmpty())
            return;
        QUdpSocket socket;
        if (!socket.bind(bindAddress_, 0))
            throw Failure(QStringLiteral("cannot bind %1: %2")
                              .arg(bindAddress_.toString(), socket.errorString()));
        const QString key = address.toString();
        for (const QByteArray &datagram : datagrams) {
            const qint64 now = nowMs_();
            const double size = double(datagram.size());
            // Both allowances must hold the datagram before either is charged.
            if (answerLimit_.available(key, now) < size
                || totalAnswerLimit_.available(Everybody, now) < size) {
                ++dropped_;
                continue;
            }
            answerLimit_.allow(key, size, now);
            totalAnswerLimit_.allow(Everybody, size, now);
            if (socket.writeDatagram(datagram, address, peerPort_) != datagram.size())
                throw Failure(QStringLiteral("cannot answer %1: %2")
                                  .arg(key, socket.errorString()));
            ++sent_;
        }
    });
}
