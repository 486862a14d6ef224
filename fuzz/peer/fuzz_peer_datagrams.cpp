// libFuzzer target: every datagram decoder, the listener's dispatch, the answer packing, the
// search results' line parser and the message splitter get arbitrary bytes. Decoded lists are
// encoded again and must give the same bytes back.

#include "core/ErrorLog.h"
#include "peer/ClientsReport.h"
#include "peer/Datagrams.h"
#include "peer/OnlineUsers.h"
#include "peer/UdpListenSocket.h"
#include "peer/UserMessages.h"
#include "transfer/SearchResultList.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

using namespace Datagrams;

namespace {
void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Harness
{
    int argc = 1;
    char name[5] = "fuzz";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    OnlineUsers users;
    // Answers go from and to addresses nobody listens on.
    TClientsReport answerer{QHostAddress(QStringLiteral("127.0.1.250")), 9};
    TUdpListenSocket listener{users, [](const QByteArray &query, int, int) {
                                  return QList<QByteArray>{"fuzz\t10000\tu\tp", query, query + query};
                              },
                              &answerer};
    RunState state;
    SearchResultList results{users, [] { return 500; }};
    UserMessages messages{users, answerer, state};
    Harness()
    {
        QObject::connect(&listener, &TUdpListenSocket::searchAnswerReceived, &results, &SearchResultList::AddSearchResult);
        QObject::connect(&listener, &TUdpListenSocket::userMessageReceived, &messages, &UserMessages::takeIncoming);
        QObject::connect(&messages, &UserMessages::messageArrived, &messages,
                         [this](const QString &nick, const QString &) { messages.windowClosed(nick); });
        qInstallMessageHandler(quiet);
        setErrorLogFile(QStringLiteral("/dev/null"));
        listener.setUserServerAddress(QHostAddress(QStringLiteral("127.0.1.251")));
        // Every search request reaches the search and the answer, however fast they come.
        listener.setSearchRateLimits(1e12, 1e12, 1e12, 1e12);
        answerer.setAnswerRateLimit(1e12, 1e12);
        answerer.setTotalAnswerRateLimit(1e12, 1e12);
    }
};

void roundTrips(const Frame &frame)
{
    if (const auto records = decodeUserList(frame)) {
        bool digits = true;
        for (const UserRecord &record : *records)
            digits = digits && record.connectionType >= 0;
        // Nicks that are not valid UTF-8 do not survive decoding byte for byte.
        if (digits && encodeUserList(*records).mid(HeaderSize) == frame.payload)
            check(decodeUserList(*decodeFrame(encodeUserList(*records))) == records);
    }
    if (const auto nicks = decodeUserGone(frame))
        check(decodeUserGone(*decodeFrame(encodeUserGone(*nicks))).has_value());
    if (const auto online = decodeUserOnline(frame))
        check(decodeUserOnline(*decodeFrame(encodeUserOnline(*online))).has_value());
    decodeSearchRequest(frame);
    decodeSearchAnswer(frame);
    decodeUserMessage(frame);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness harness;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    decodeLoginRequest(bytes);
    decodeNickRequest(bytes, RequestKind::KeepAlive);
    decodeNickRequest(bytes, RequestKind::LogOff);
    if (const auto frame = decodeFrame(bytes))
        roundTrips(*frame);
    if (!bytes.isEmpty())
        roundTrips(Frame{quint8(bytes.at(0)), bytes.mid(1)}); // past the length check

    // Dispatch, from the user server and from a stranger by turns.
    const bool fromServer = size % 2 == 0;
    harness.listener.handleDatagram(
        bytes, QHostAddress(fromServer ? QStringLiteral("127.0.1.251") : QStringLiteral("127.0.1.252")));
    if (harness.users.count() > 1000)
        harness.users.clear();
    if (harness.results.isFull())
        harness.results.clear();

    // A database line as any peer may send it, and an answer's text from a user on line.
    const TSearchResult result = TSearchResult::create(nullptr, bytes);
    check(!result.FileName.contains(QLatin1Char('\t')));
    check(result.Folder.isEmpty() || result.Folder.endsWith(QLatin1Char('\\')));
    if (harness.users.count() > 0) {
        const FtpSitePtr first = harness.users.entries().first();
        harness.results.AddSearchResult(first->Nick.toUtf8() + '\t' + bytes, QHostAddress(first->Address));
        harness.messages.takeIncoming(bytes, QHostAddress(first->Address));
    }

    // Answer packing: never a datagram over 512 bytes, every one decodes.
    const QList<QByteArray> lines = bytes.split('\n');
    for (const QByteArray &datagram : packSearchAnswer(lines)) {
        check(datagram.size() <= MaxAnswerSize);
        check(decodeSearchAnswer(*decodeFrame(datagram)).has_value());
    }
    return 0;
}
