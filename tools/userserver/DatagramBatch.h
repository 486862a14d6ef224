#pragma once

#include <QByteArray>
#include <QList>

#include <array>
#include <functional>

#include <netinet/in.h>
#include <sys/socket.h>

// Datagrams to many addresses gathered and handed to the kernel up to 64 in one system call
// (sendmmsg), so that answering thousands of users costs a fraction of one call a datagram.
// Each may go out from a chosen local address of a socket bound to every address (IP_PKTINFO).
// A run of datagrams to one address (a whole user list) goes as few messages that the kernel
// cuts into the datagrams (UDP segmentation offload): the datagrams that arrive are the same,
// at a fraction of the cost. Where the kernel or the route cannot, they go one by one.
class DatagramBatch
{
public:
    static constexpr int MaxDatagrams = 64;
    // At most this many datagrams, and this many bytes, in one segmented message.
    static constexpr int MaxSegments = 64;
    static constexpr int MaxSegmentedBytes = 65507;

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
    // Queues `datagrams` to one address, in their order. Consecutive datagrams of one size
    // (the last of them may be shorter) go as one segmented message.
    void addRun(quint32 to, quint16 port, quint32 from, const QList<QByteArray> &datagrams);
    // Sends what is queued.
    void flush();
    qsizetype queued() const { return count_; }

    // Whether runs are still sent segmented (false once the kernel refused it, or when turned
    // off).
    bool segmenting() const { return segmenting_; }
    void setSegmenting(bool on) { segmenting_ = on; }

private:
    struct Slot
    {
        QList<QByteArray> datagrams; // shared, not copied; several in a segmented message
        std::array<iovec, MaxSegments> parts;
        sockaddr_in destination;
        quint16 segmentSize; // 0: one datagram
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(quint16))];
    };

    // Queues datagrams [first, first + count) as one message (segmented when count > 1).
    void queue(quint32 to, quint16 port, quint32 from, const QByteArray *first, qsizetype count);
    // Reports every datagram of a refused message.
    void reportRefused(const Slot &slot, int error);
    // Sends the datagrams of a segmented message one by one.
    void sendSegmentsAlone(Slot &slot, const msghdr &message);

    std::function<void(quint32 to, int error)> failed_;
    int descriptor_ = -1;
    int count_ = 0;
    bool segmenting_ = true;
    std::array<Slot, MaxDatagrams> slots_;
    std::array<mmsghdr, MaxDatagrams> messages_;
};
