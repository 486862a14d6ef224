/*
 * Checks candidate song links by fetching the start of each file and reading its MPEG header.
 * CheckLink either starts a check or queues its candidate. start gives the check an id and, when
 * targets are set, lets them vet the address; request then sends the GET with its time-out.
 * readHead gathers bytes until a header is found or can no longer follow, and finish emits
 * songFound and moves the queue on. running_ owns every Check, and allDone follows whenever
 * running_ and waiting_ are both empty after a check ends.
 */
#include "websearch/LinkChecker.h"

#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "library/Mpeg3Head.h"
#include "websearch/HttpRequests.h"
#include "websearch/LinkTargets.h"
#include "websearch/PageText.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace {
const QString Options = QStringLiteral("Options");
}

// One check in progress, owned through running_ until finish, drop, abortAll or the destructor
// deletes it.
struct LinkChecker::Check
{
    Candidate candidate;
    // The vet callback carries this id instead of the pointer, because the check may be deleted
    // before the answer comes; find then returns null.
    quint64 id = 0;
    QNetworkReply *reply = nullptr; // none while its address is looked at
    QTimer *timer = nullptr;
    // The first bytes of the file, never more than MaxHeadBytes.
    QByteArray head;
    bool headerFound = false;
    // Set once readHead has queued the abort, so later readyRead signals add nothing.
    bool stopped = false;
};

LinkChecker::LinkChecker(QNetworkAccessManager &network, const IniSettings &settings, QObject *parent)
    : QObject(parent), network_(network), settings_(settings)
{
}

LinkChecker::~LinkChecker()
{
    waiting_.clear();
    for (Check *check : std::as_const(running_)) {
        if (check->reply) {
            // Disconnected before the abort, so the finished signal cannot reach finish on a check
            // deleted just below.
            check->reply->disconnect(this);
            check->reply->abort();
            check->reply->deleteLater();
        }
        delete check;
    }
}

bool LinkChecker::CheckLink(const QString &link, const QString &name, const QString &pageHost)
{
    return guarded("CheckLink", [&] {
        const QUrl url(link, QUrl::TolerantMode);
        if (!HttpRequests::isWebAddress(url))
            return false;
        const Candidate candidate{url, link, name, pageHost};
        // With 32 checks running, a 33rd candidate waits in waiting_ until finish or drop frees a
        // place.
        if (running_.size() < MaxRunning)
            start(candidate);
        else
            waiting_.enqueue(candidate);
        return true;
    });
}

void LinkChecker::start(const Candidate &candidate)
{
    auto *check = new Check;
    check->candidate = candidate;
    // Ids start at 1 and only grow, so the id of a deleted check never matches a later one.
    check->id = ++lastId_;
    running_.append(check);
    if (!targets_) {
        request(check);
        return;
    }
    // vet may answer at once for an address written as numbers, still inside CheckLink, which is
    // why a refusal is ended through the event loop.
    targets_->vet(candidate.url, {candidate.pageHost}, [this, id = check->id](bool allowed) {
        if (allowed) {
            if (Check *check = find(id))
                request(check);
        } else {
            // Ended from the event loop, never inside CheckLink: the search counts a check
            // as running once CheckLink has returned.
            QMetaObject::invokeMethod(this, [this, id] { drop(id); }, Qt::QueuedConnection);
        }
    });
}

LinkChecker::Check *LinkChecker::find(quint64 id) const
{
    // A linear search over at most MaxRunning checks.
    const auto found = std::find_if(running_.cbegin(), running_.cend(), [id](const Check *check) { return check->id == id; });
    return found == running_.cend() ? nullptr : *found;
}

void LinkChecker::drop(quint64 id)
{
    Check *check = find(id);
    if (!check)
        return;
    // The place is freed before startWaiting, so a waiting candidate can take it.
    running_.removeOne(check);
    delete check;
    startWaiting();
    if (idle())
        Q_EMIT allDone();
}

void LinkChecker::request(Check *check)
{
    // The proxy is read again for every request on the shared manager, so a changed setting holds
    // from the next check on.
    network_.setProxy(HttpRequests::proxyFrom(settings_));
    QNetworkRequest request = HttpRequests::sizedRequest(check->candidate.url);
    if (targets_)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    check->reply = network_.get(request);
    if (targets_)
        targets_->guardRedirects(check->reply, {check->candidate.pageHost});
    // The timer is a child of the reply and is deleted with it.
    check->timer = new QTimer(check->reply);
    check->timer->setSingleShot(true);
    check->timer->setInterval(settings_.readInteger(Options, QStringLiteral("CheckLinkTimeOut"), 60000));
    // The abort makes the reply emit finished, so a timed-out check ends through finish like any
    // other.
    connect(check->timer, &QTimer::timeout, check->reply, &QNetworkReply::abort);
    connect(check->reply, &QNetworkReply::readyRead, this, [this, check] { readHead(check); });
    connect(check->reply, &QNetworkReply::finished, this, [this, check] { finish(check); });
    check->timer->start();
}

void LinkChecker::readHead(Check *check)
{
    guarded("CheckLinkDocData", [&] {
        if (check->stopped || check->reply->error() != QNetworkReply::NoError)
            return; // the error answer ends the check by itself
        // Reads only the room left: with 250000 bytes kept, at most 262144 - 250000 = 12144 more
        // are taken.
        check->head += check->reply->read(MaxHeadBytes - check->head.size());
        // Up to three bytes are not parsed yet; more are awaited.
        if (check->head.size() <= 3)
            return;
        TMpeg3Head reader;
        check->headerFound = reader.getHeaderFromBytes(check->head, check->head.size());
        // Only a tagged or wrapped file can still show its header further on.
        const bool mayFollow = check->head.startsWith("ID3") || check->head.startsWith("RIFF");
        // Reading stops once a header is found, once the start shows neither tag nor wrapper, or
        // at the cap.
        if (check->headerFound || !mayFollow || check->head.size() >= MaxHeadBytes) {
            // Aborting from inside the reply's own signal upsets its error bookkeeping.
            check->stopped = true;
            QMetaObject::invokeMethod(check->reply, &QNetworkReply::abort, Qt::QueuedConnection);
        }
    });
}

void LinkChecker::finish(Check *check)
{
    guarded("CheckLinkItemRequestDone", [&] {
        // Leaves running_ first, so startWaiting below sees the free place.
        running_.removeOne(check);
        check->timer->stop();
        QNetworkReply *reply = check->reply;
        // Deleted later, because finish runs inside the reply's own finished signal.
        reply->deleteLater();
        // Deletes the check when the block is left, on every return path.
        const std::unique_ptr<Check> owned(check);
        // A missing Content-Length reads as 0. With MinSizeToAdd at 30 the limit is 30000 bytes:
        // 30000 is not added, 30001 is.
        const qint64 size = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const qint64 minSize = qint64(settings_.readInteger(Options, QStringLiteral("MinSizeToAdd"), 30)) * 1000;
        if (check->headerFound && status >= 200 && status < 300 && size > minSize) {
            TMpeg3Head reader;
            // A fresh reader parses the kept bytes again to get the bit rate, frequency and
            // channel mode for the song.
            if (reader.getHeaderFromBytes(check->head, size)) {
                const Candidate &c = check->candidate;
                // ExtractHttpFolder returns the text between the last two slashes of this joined
                // text.
                Q_EMIT songFound(WebSong{c.name, c.link, size, reader.bitRateKbps(), reader.frequencyHz(), !reader.isMono(),
                                         ExtractHttpFolder(c.link + QStringLiteral("|=@") + c.name)});
            }
        }
    });
    // Refills the freed place from the queue; allDone follows only when nothing is left running or
    // waiting.
    startWaiting();
    if (idle())
        Q_EMIT allDone();
}

void LinkChecker::startWaiting()
{
    while (running_.size() < MaxRunning && !waiting_.isEmpty())
        start(waiting_.dequeue());
}

void LinkChecker::abortAll()
{
    waiting_.clear();
    QList<Check *> requested;
    for (Check *check : std::as_const(running_)) {
        // A check with a reply is kept so that its finish still runs and deletes it. A check still
        // being vetted is deleted now, and its later verdict finds no id.
        if (check->reply)
            requested << check;
        else
            delete check; // its address was still being looked at
    }
    running_ = requested;
    for (Check *check : requested)
        check->reply->abort();
    // When no reply was aborted, no finish will come, so allDone is emitted here; otherwise the
    // last finish emits it.
    if (requested.isEmpty())
        Q_EMIT allDone();
}
