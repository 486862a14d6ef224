#pragma once

#include <QByteArray>

#include <array>
#include <functional>

#include <netinet/in.h>
#include <sys/socket.h>

// Datagrams to many addresses gathered and handed to the kernel up to 64 in one system call
// (sendmmsg), so that answering thousands of users costs a fraction of one call a datagram.
// Each may go out from a chosen local address of a socket bound to every address (IP_PKTINFO).
class DatagramBatch
{
public:
    static constexpr int MaxDatagrams = 64;

    // `failed` is told of each datagram the kernel refused, with the error number.
    explicit DatagramBatch(std::function<void(quint32 to, int error)> failed);
    ~DatagramBatch();
    DatagramBatch(const DatagramBatch &) = delete;
    DatagramBatch &operator=(const DatagramBatch &) = delete;

    // Sends on `descriptor` from now on; a batch in hand goes out first.
    void setDescriptor(int descriptor);
    // Queues one datagram to `to`:`port` (host byte order); `from` 0 lets the kernel choose
    // the source address. Sends the batch once it is full.
    void add(quint32 to, quint16 port, quint32 from, const QByteArray &data);
    // Sends what is queued.
    void flush();
    qsizetype queued() const { return count_; }

private:
    struct Slot
    {
        QByteArray data;
        sockaddr_in destination;
        iovec part;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    };

    std::function<void(quint32 to, int error)> failed_;
    int descriptor_ = -1;
    int count_ = 0;
    std::array<Slot, MaxDatagrams> slots_;
    std::array<mmsghdr, MaxDatagrams> messages_;
};
