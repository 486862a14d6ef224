/*
 * Turns SIGTERM and SIGINT into the terminationRequested Qt signal through one socket pair. The
 * handler writes the signal number as a byte to one end. A QSocketNotifier on the other end reads
 * it in the event loop and emits the Qt signal there. The destructor puts both signals back to
 * their default action.
 */
#include "core/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Shared by the whole process and set only once. A second instance reuses the same pair rather
// than creating another.
int pipeEnds[2] = {-1, -1};

extern "C" void onTerminationSignal(int number)
{
    // Only write() runs in the handler, since it is async-signal-safe. errno is restored so the
    // code the signal interrupted does not see it changed.
    const int saved = errno;
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[0], &byte, 1);
    errno = saved;
}
} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    // Non-blocking ends mean the handler's write never blocks and the read loop stops once the
    // socket is drained; CLOEXEC keeps the pair out of child processes.
    if (pipeEnds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0) {
        qWarning("Cannot watch for SIGTERM and SIGINT");
        return;
    }
    notifier_ = new QSocketNotifier(pipeEnds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        // Drains every byte waiting, so two signals arriving before one activation still give two
        // emissions.
        while (::read(pipeEnds[1], &byte, 1) == 1)
            Q_EMIT terminationRequested(static_cast<unsigned char>(byte));
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // After this, a SIGTERM or SIGINT ends the process directly, with no Qt signal.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}
