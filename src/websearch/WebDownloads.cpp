/*
 * Owns the downloads of the run, each parented to this object, in an active list and a waiting
 * list. SaveFileAs creates and prepares a download, then starts it or queues it according to the
 * Limit settings read at that moment. A one-second timer removes a finished download or, when none
 * has finished, moves waiting downloads into the active list and starts them. downloadRemoved is
 * emitted before deleteLater, so listeners can still use the object while handling it.
 */
#include "websearch/WebDownloads.h"

#include "core/ErrorLog.h"
#include "core/IniSettings.h"

namespace {
const QString Options = QStringLiteral("Options");
}

WebDownloads::WebDownloads(QNetworkAccessManager &network, const IniSettings &settings, QObject *parent)
    : QObject(parent), network_(network), settings_(settings)
{
    TimerCheckDownloadProgress.setInterval(1000);
    connect(&TimerCheckDownloadProgress, &QTimer::timeout, this, &WebDownloads::CheckDownloadProgress);
    TimerCheckDownloadProgress.start();
}

int WebDownloads::limitNumber() const
{
    // Read on each call, so a changed setting applies at the next check; a value that is not a
    // number counts as 0.
    return settings_.readString(Options, QStringLiteral("LimitNumber"), QStringLiteral("0")).toInt();
}

bool WebDownloads::limitOn() const
{
    // Any stored text other than exactly "False" turns the limit on.
    return settings_.readString(Options, QStringLiteral("Limit"), QStringLiteral("False")) != QLatin1String("False");
}

WebDownload *WebDownloads::SaveFileAs(const QString &path, const QString &link)
{
    return guarded("SaveFileAs", [&]() -> WebDownload * {
        auto *download = new WebDownload(network_, settings_, path, link, this);
        download->setTargets(targets_);
        if (!download->prepare()) {
            delete download;
            return nullptr;
        }
        // For example, with the limit on, LimitNumber 2 and two downloads active, a third one
        // waits. With the limit off, nothing waits.
        const bool wait = limitOn() && active_.size() >= limitNumber();
        (wait ? queued_ : active_).append(download);
        Q_EMIT downloadAdded(download);
        if (!wait)
            download->start();
        return download;
    });
}

void WebDownloads::CheckDownloadProgress()
{
    guarded("CheckDownloadProgress", [&] {
        for (qsizetype i = 0; i < active_.size(); ++i) {
            WebDownload *download = active_.at(i);
            if (download->Finished()) {
                active_.removeAt(i);
                Q_EMIT downloadRemoved(download);
                download->deleteLater();
                // Only one finished download goes per tick, and returning skips the start loop;
                // waiting downloads start on a tick that finds none finished.
                return;
            }
        }
        // A download cancelled while it waited goes too.
        for (qsizetype i = 0; i < queued_.size(); ++i) {
            WebDownload *download = queued_.at(i);
            if (download->Finished()) {
                queued_.removeAt(i);
                Q_EMIT downloadRemoved(download);
                download->deleteLater();
                return;
            }
        }
        // Free places are filled in queue order. With LimitNumber 0, nothing that waits is started
        // here.
        while (limitNumber() > active_.size() && !queued_.isEmpty()) {
            WebDownload *download = queued_.takeFirst();
            active_.append(download);
            download->start();
        }
    });
}
