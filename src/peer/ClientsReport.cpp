#include "peer/ClientsReport.h"

#include "core/ErrorLog.h"
#include "peer/Datagrams.h"

#include <QElapsedTimer>
#include <QUdpSocket>

namespace {
qint64 monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}
} // namespace

TClientsReport::TClientsReport(const QHostAddress &bindAddress, quint16 peerPort, QObject *parent)
    : QObject(parent), bindAddress_(bindAddress), peerPort_(peerPort),
      answerLimit_(DefaultAnswerBytesPerSecond, DefaultAnswerBurstBytes), nowMs_(monotonicMs)
{
}

void TClientsReport::setAnswerRateLimit(double bytesPerSecond, double burstBytes)
{
    answerLimit_ = PerAddressRateLimiter(bytesPerSecond, burstBytes);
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
            if (!answerLimit_.allow(key, double(datagram.size()), nowMs_())) {
                ++dropped_;
                continue;
            }
            if (socket.writeDatagram(datagram, address, peerPort_) != datagram.size())
                throw Failure(QStringLiteral("cannot answer %1: %2")
                                  .arg(key, socket.errorString()));
            ++sent_;
        }
    });
}
