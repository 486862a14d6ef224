#include "DatagramBatch.h"

#include <arpa/inet.h>
#include <netinet/udp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Errors that say the route or the kernel cannot segment, rather than that this message failed:
// no checksum offload or IPsec on the way (EIO), a socket sending without checksums (EINVAL),
// a kernel without segmenting, or a route whose MTU is below a segment (EMSGSIZE), where one by
// one the datagrams are fragmented as any other.
bool segmentingRefused(int error)
{
    return error == EIO || error == EINVAL || error == EOPNOTSUPP || error == ENOPROTOOPT || error == EMSGSIZE;
}

} // namespace

DatagramBatch::DatagramBatch(std::function<void(quint32 to, int error)> failed) : failed_(std::move(failed)) {}

DatagramBatch::~DatagramBatch() { flush(); }

void DatagramBatch::setDescriptor(int descriptor)
{
    flush();
    descriptor_ = descriptor;
}

void DatagramBatch::add(quint32 to, quint16 port, quint32 from, const QByteArray &data)
{
    queue(to, port, from, &data, 1);
}

void DatagramBatch::addRun(quint32 to, quint16 port, quint32 from, const QList<QByteArray> &datagrams)
{
    qsizetype first = 0;
    while (first < datagrams.size()) {
        const qsizetype size = datagrams[first].size();
        qsizetype end = first + 1;
        if (segmenting_ && size > 0) {
            const qsizetype most = std::min<qsizetype>(MaxSegments, MaxSegmentedBytes / size);
            // Every segment but the last has the first one's size.
            while (end < datagrams.size() && end - first < most && datagrams[end - 1].size() == size
                   && datagrams[end].size() > 0 && datagrams[end].size() <= size)
                ++end;
        }
        queue(to, port, from, datagrams.constData() + first, end - first);
        first = end;
    }
}

void DatagramBatch::queue(quint32 to, quint16 port, quint32 from, const QByteArray *first, qsizetype count)
{
    Slot &slot = slots_[size_t(count_)];
    slot.datagrams.clear();
    for (qsizetype i = 0; i < count; ++i) {
        slot.datagrams.append(first[i]);
        slot.parts[size_t(i)] = {const_cast<char *>(first[i].constData()), size_t(first[i].size())};
    }
    slot.segmentSize = count > 1 ? quint16(first[0].size()) : 0;
    slot.destination = {};
    slot.destination.sin_family = AF_INET;
    slot.destination.sin_port = htons(port);
    slot.destination.sin_addr.s_addr = htonl(to);
    msghdr &message = messages_[size_t(count_)].msg_hdr;
    message = {};
    message.msg_name = &slot.destination;
    message.msg_namelen = sizeof slot.destination;
    message.msg_iov = slot.parts.data();
    message.msg_iovlen = size_t(count);
    if (from != 0 || slot.segmentSize != 0) {
        std::memset(slot.control, 0, sizeof slot.control);
        message.msg_control = slot.control;
        message.msg_controllen = (from != 0 ? CMSG_SPACE(sizeof(in_pktinfo)) : 0)
            + (slot.segmentSize != 0 ? CMSG_SPACE(sizeof(quint16)) : 0);
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        if (from != 0) {
            header->cmsg_level = IPPROTO_IP;
            header->cmsg_type = IP_PKTINFO;
            header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            info.ipi_spec_dst.s_addr = htonl(from);
            std::memcpy(CMSG_DATA(header), &info, sizeof info);
            header = CMSG_NXTHDR(&message, header);
        }
        if (slot.segmentSize != 0) {
            header->cmsg_level = SOL_UDP;
            header->cmsg_type = UDP_SEGMENT;
            header->cmsg_len = CMSG_LEN(sizeof(quint16));
            std::memcpy(CMSG_DATA(header), &slot.segmentSize, sizeof slot.segmentSize);
        }
    }
    if (++count_ == MaxDatagrams)
        flush();
}

void DatagramBatch::flush()
{
    int done = 0;
    while (done < count_) {
        Slot &slot = slots_[size_t(done)];
        if (descriptor_ < 0) {
            reportRefused(slot, EBADF);
            ++done;
            continue;
        }
        const int sent = ::sendmmsg(descriptor_, messages_.data() + done, unsigned(count_ - done), 0);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0) {
            const int error = sent < 0 ? errno : EIO;
            if (slot.segmentSize != 0 && segmentingRefused(error)) {
                // This route cannot take segmented messages: from now on runs go one by one.
                segmenting_ = false;
                sendSegmentsAlone(slot, messages_[size_t(done)].msg_hdr);
            } else {
                // The first message of the rest was refused (a full socket buffer, say): it is
                // dropped, as a lone send would drop it, and the others are tried.
                reportRefused(slot, error);
            }
            ++done;
            continue;
        }
        done += sent;
    }
    for (int i = 0; i < count_; ++i)
        slots_[size_t(i)].datagrams.clear();
    count_ = 0;
}

void DatagramBatch::reportRefused(const Slot &slot, int error)
{
    const quint32 to = ntohl(slot.destination.sin_addr.s_addr);
    for (qsizetype i = 0; i < slot.datagrams.size(); ++i)
        failed_(to, error);
}

void DatagramBatch::sendSegmentsAlone(Slot &slot, const msghdr &message)
{
    msghdr alone = message;
    // The source address stays; the segment size, the last control message, goes.
    alone.msg_controllen = message.msg_controllen - CMSG_SPACE(sizeof(quint16));
    if (alone.msg_controllen == 0)
        alone.msg_control = nullptr;
    for (qsizetype i = 0; i < slot.datagrams.size(); ++i) {
        alone.msg_iov = &slot.parts[size_t(i)];
        alone.msg_iovlen = 1;
        ssize_t sent;
        do
            sent = ::sendmsg(descriptor_, &alone, 0);
        while (sent < 0 && errno == EINTR);
        if (sent < 0)
            failed_(ntohl(slot.destination.sin_addr.s_addr), errno);
    }
}
