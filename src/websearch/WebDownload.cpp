/*
 * Drives one download from file creation to its end. prepare opens the target file, start checks
 * the link before request sends the GET, and the reply's signals then feed readHeaders, writeBody
 * and ended. When targets are set, start first has them vet the link asynchronously. state_ gates
 * each step: only Receiving writes bytes, and in any other state arriving data is dropped. ended
 * is the one place that closes the file, removes it when removeFile_ is set and emits finished,
 * whether it is reached from the reply, from fail or from cancel.
 */
#include "websearch/WebDownload.h"

#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "core/LocalFileName.h"
#include "websearch/HttpRequests.h"
#include "websearch/LinkTargets.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

WebDownload::WebDownload(QNetworkAccessManager &network, const IniSettings &settings, QString targetPath, QString link,
                         QObject *parent)
    : QObject(parent), network_(network), settings_(settings), targetPath_(std::move(targetPath)), link_(std::move(link)),
      file_(targetPath_)
{
}

WebDownload::~WebDownload()
{
    // The reply may still be running; disconnecting first keeps the finished signal that abort can
    // emit from reaching ended on an object being destroyed.
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

QString WebDownload::DisplayName() const { return QFileInfo(targetPath_).completeBaseName(); }

int WebDownload::percent() const
{
    // Rounded to the nearest percent: 1 of 3 bytes gives 33 and 2 of 3 gives 67. It is 0 while the
    // length is unknown, either before the headers arrive or when they carry no Content-Length.
    return fileLength_ > 0 ? int(std::llround(double(received_) * 100 / double(fileLength_))) : 0;
}

bool WebDownload::prepare()
{
    // Truncate empties any file already at the path.
    return guarded("DownloadFile/QueueFileAs", [&] {
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw Failure(QStringLiteral("cannot create ") + targetPath_);
        return true;
    });
}

void WebDownload::start()
{
    guarded("DownloadFile/SaveFileAs", [&] {
        const QUrl url(link_, QUrl::TolerantMode);
        // A file that prepare could not open, or a link that is not a web address, ends the
        // download at once without sending a request.
        if (!file_.isOpen() || !HttpRequests::isWebAddress(url)) {
            fail();
            return;
        }
        // Set before vetting, so a cancel during the asynchronous check finds Receiving and can
        // end the download even though no reply exists yet.
        state_ = State::Receiving;
        if (!targets_) {
            request(url);
            return;
        }
        // The vet answer may arrive after this object is deleted or cancelled; the QPointer and
        // the state check drop such late answers.
        QPointer<WebDownload> self(this);
        targets_->vet(url, targets_->engineHosts(), [self, url](bool allowed) {
            if (!self || self->state_ != State::Receiving)
                return;
            if (allowed)
                self->request(url);
            else
                self->fail();
        });
    });
}

void WebDownload::fail()
{
    // The file is removed only if it was opened, so a path that prepare failed to create is left
    // alone.
    removeFile_ = file_.isOpen();
    state_ = State::Failed;
    ended();
}

void WebDownload::request(const QUrl &url)
{
    guarded("DownloadFile/SaveFileAs", [&] {
        network_.setProxy(HttpRequests::proxyFrom(settings_));
        QNetworkRequest request = HttpRequests::sizedRequest(url);
        // With targets set, each redirect waits for guardRedirects to approve it before it is
        // followed.
        if (targets_)
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        reply_ = network_.get(request);
        if (targets_)
            targets_->guardRedirects(reply_, targets_->engineHosts());
        connect(reply_, &QNetworkReply::metaDataChanged, this, &WebDownload::readHeaders);
        connect(reply_, &QNetworkReply::readyRead, this, &WebDownload::writeBody);
        connect(reply_, &QNetworkReply::finished, this, &WebDownload::ended);
    });
}

void WebDownload::cancel()
{
    guarded("DownloadFile/Button1Click", [&] {
        // With a reply, abort leads through finished to ended, which turns Receiving into
        // Cancelled and keeps the partial file. Without a reply, the download is still queued or
        // waiting on the vet, so it ends here.
        if (reply_)
            reply_->abort();
        else if (state_ == State::Queued || state_ == State::Receiving) { // not yet asked for
            state_ = State::Cancelled;
            ended();
        }
    });
}

void WebDownload::readHeaders()
{
    guarded("DownloadFile/HttpCli1HeaderData", [&] {
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // metaDataChanged can fire more than once, once for each redirect hop; a status is judged
        // only while the download is still Receiving.
        if (!status.isValid() || state_ != State::Receiving)
            return;
        const int code = status.toInt();
        // Redirect statuses are passed over; the final hop's headers are judged when they arrive.
        if (code >= 300 && code < 400)
            return; // the redirection is followed
        // For example, a 404 gives Failed and a 200 with text/html gives HtmlAnswer; both set
        // removeFile_, so ended deletes the file.
        if (code < 200 || code >= 300) {
            state_ = State::Failed;
        } else if (reply_->header(QNetworkRequest::ContentTypeHeader).toString().contains(QStringLiteral("text/html"))) {
            state_ = State::HtmlAnswer;
        } else {
            // Only a 2xx answer that is not HTML stays Receiving, and its length is recorded for
            // percent.
            fileLength_ = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            return;
        }
        removeFile_ = true;
        // The abort is queued so it does not run inside the reply's own signal. The finished
        // signal that follows reaches ended, which keeps Failed or HtmlAnswer because the state is
        // no longer Receiving.
        QMetaObject::invokeMethod(reply_, &QNetworkReply::abort, Qt::QueuedConnection);
    });
}

void WebDownload::writeBody()
{
    guarded("DownloadFile/HttpCli1DocData", [&] {
        if (!reply_->isOpen())
            return;
        // The bytes of a rejected answer are still read and discarded, so they do not pile up in
        // the reply's buffer.
        if (state_ != State::Receiving) {
            reply_->readAll();
            return;
        }
        const QByteArray block = reply_->readAll();
        if (file_.write(block) != block.size())
            throw Failure(QStringLiteral("cannot write ") + targetPath_);
        received_ += block.size();
        Q_EMIT progressed();
    });
}

void WebDownload::ended()
{
    guarded("DownloadFile/HttpCliItemRequestDone", [&] {
        if (reply_) {
            // Reads whatever is still buffered, so the file gets the last block before it is
            // closed.
            if (state_ == State::Receiving)
                writeBody();
            if (state_ == State::Receiving)
                state_ = reply_->error() == QNetworkReply::NoError ? State::Done : State::Cancelled;
            reply_->deleteLater();
            reply_ = nullptr;
        }
        file_.close();
        // removeFile_ is set only by fail and by a rejected answer, so cancelled and broken
        // transfers keep their file.
        if (removeFile_)
            file_.remove();
    });
    // Emitted outside guarded, so the owner learns of the end even when the cleanup threw.
    Q_EMIT finished();
}

QString WebDownload::safeFileName(const QString &name)
{
    QString safe = SafeFileName(name);
    // The name is checked with contains, not an ending test, so "a.mp3.part" is kept as it is,
    // while "song" becomes "song.mp3". A safe name that comes back empty becomes ".mp3" and is
    // then replaced by "download.mp3".
    if (!safe.contains(QStringLiteral(".mp3")))
        safe += QStringLiteral(".mp3");
    return safe == QStringLiteral(".mp3") ? QStringLiteral("download.mp3") : safe;
}

QString WebDownload::rateText(qint64 bytesReceived, int elapsedSeconds)
{
    // For example, 20480 bytes in 2 seconds gives "10.00"; with no elapsed time the rate is 0.
    const double rate = elapsedSeconds > 0 ? double(bytesReceived) / 1024 / elapsedSeconds : 0;
    return QString::number(rate, 'f', 2);
}

QString WebDownload::timeLeftText(qint64 fileLength, qint64 bytesReceived, int elapsedSeconds, const QString &unchanged)
{
    if (fileLength == 0 || bytesReceived <= 0 || elapsedSeconds <= 0)
        return unchanged;
    // The bytes left are divided by the average rate so far. For example, a length of 1000 with
    // 250 received in 5 seconds gives 50 bytes per second, so 750 / 50 = 15 seconds, shown as
    // "00:00:15".
    const qint64 left = std::llround(double(fileLength - bytesReceived) / (double(bytesReceived) / elapsedSeconds));
    // Receiving more than the announced length gives a negative estimate, and so an empty text.
    if (left < 0)
        return {};
    if (left >= 24 * 3600)
        return unchanged;
    return QStringLiteral("%1:%2:%3")
        .arg(left / 3600, 2, 10, QLatin1Char('0'))
        .arg(left / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(left % 60, 2, 10, QLatin1Char('0'));
}
