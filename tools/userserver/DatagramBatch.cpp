#include "DatagramBatch.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>

DatagramBatch::DatagramBatch(std::function<void(quint32 to, int error)> failed) : failed_(std::move(failed)) {}

DatagramBatch::~DatagramBatch() { flush(); }

void DatagramBatch::setDescriptor(int descriptor)
{
    flush();
    descriptor_ = descriptor;
}

void DatagramBatch::add(quint32 to, quint16 port, quint32 from, const QByteArray &data)
{
    Slot &slot = slots_[size_t(count_)];
    slot.data = data; // shared, not copied
    slot.destination = {};
    slot.destination.sin_family = AF_INET;
    slot.destination.sin_port = htons(port);
    slot.destination.sin_addr.s_addr = htonl(to);
    slot.part = {const_cast<char *>(slot.data.constData()), size_t(slot.data.size())};
    msghdr &message = messages_[size_t(count_)].msg_hdr;
    message = {};
    message.msg_name = &slot.destination;
    message.msg_namelen = sizeof slot.destination;
    message.msg_iov = &slot.part;
    message.msg_iovlen = 1;
    if (from != 0) {
        std::memset(slot.control, 0, sizeof slot.control);
        message.msg_control = slot.control;
        message.msg_controllen = sizeof slot.control;
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst.s_addr = htonl(from);
        std::memcpy(CMSG_DATA(header), &info, sizeof info);
    }
    if (++count_ == MaxDatagrams)
        flush();
}

void DatagramBatch::flush()
{
    int done = 0;
    while (done < count_) {
        if (descriptor_ < 0) {
            failed_(ntohl(slots_[size_t(done)].destination.sin_addr.s_addr), EBADF);
            ++done;
            continue;
        }
        const int sent = ::sendmmsg(descriptor_, messages_.data() + done, unsigned(count_ - done), 0);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0) {
            // The first datagram of the rest was refused (a full socket buffer, say): it is
            // dropped, as a lone send would drop it, and the others are tried.
            failed_(ntohl(slots_[size_t(done)].destination.sin_addr.s_addr), sent < 0 ? errno : EIO);
            ++done;
            continue;
        }
        done += sent;
    }
    for (int i = 0; i < count_; ++i)
        slots_[size_t(i)].data.clear();
    count_ = 0;
}
