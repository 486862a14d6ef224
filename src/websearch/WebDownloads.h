#pragma once

#include "websearch/WebDownload.h"

#include <QList>
#include <QObject>
#include <QTimer>

class IniSettings;
class LinkTargets;
class QNetworkAccessManager;

// The web downloads of the run: those started (ActiveDownloads) and those waiting for a place
// (QueuedDownloads) when "Limit" is on, at most "LimitNumber" at once. A second's timer takes
// one finished download away and starts waiting ones while there is room.
class WebDownloads : public QObject
{
    Q_OBJECT

public:
    WebDownloads(QNetworkAccessManager &network, const IniSettings &settings, QObject *parent = nullptr);

    // Starts or queues the download of `link` into `path`; the download, or null when its file
    // could not be created.
    WebDownload *SaveFileAs(const QString &path, const QString &link);
    void CheckDownloadProgress();
    // Where the downloads may connect (see WebDownload::setTargets).
    void setTargets(LinkTargets *targets) { targets_ = targets; }

    const QList<WebDownload *> &ActiveDownloads() const { return active_; }
    const QList<WebDownload *> &QueuedDownloads() const { return queued_; }

Q_SIGNALS:
    void downloadAdded(WebDownload *download);
    // The download is about to go; its window closes.
    void downloadRemoved(WebDownload *download);

private:
    int limitNumber() const;
    bool limitOn() const;

    QNetworkAccessManager &network_;
    const IniSettings &settings_;
    QList<WebDownload *> active_;
    QList<WebDownload *> queued_;
    QTimer TimerCheckDownloadProgress;
    LinkTargets *targets_ = nullptr;
};
