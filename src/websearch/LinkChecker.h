#pragma once

#include "websearch/WebSong.h"

#include <QList>
#include <QObject>
#include <QQueue>
#include <QUrl>

class IniSettings;
class LinkTargets;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Checks the links the engines' pages name before a song is shown: fetches the start of the
// file, reads its MPEG header and keeps what the server announced as its size. A song is found
// when the header is valid and the size is above MinSizeToAdd thousand bytes.
//
// At most MaxRunning checks run at once and the rest wait their turn, so a page of thousands of
// links opens a bounded number of sockets. The start of each file is kept in memory; a header
// behind an ID3v2 tag is read on up to MaxHeadBytes. Each check ends at its time-out
// (CheckLinkTimeOut milliseconds).
class LinkChecker : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxRunning = 32;
    static constexpr qsizetype MaxHeadBytes = 256 * 1024;

    LinkChecker(QNetworkAccessManager &network, const IniSettings &settings, QObject *parent = nullptr);
    ~LinkChecker() override;

    // Where checks may connect; without it every web address is checked.
    void setTargets(LinkTargets *targets) { targets_ = targets; }

    // Starts (or queues) the check of one candidate that the page at `pageHost` named. False,
    // and nothing starts, for a link that is not an http or https address; a link to an
    // address the targets refuse ends without a request.
    bool CheckLink(const QString &link, const QString &name, const QString &pageHost = {});
    // Ends every running and waiting check; allDone follows.
    void abortAll();
    bool idle() const { return running_.isEmpty() && waiting_.isEmpty(); }
    int runningCount() const { return int(running_.size()); }

Q_SIGNALS:
    void songFound(const WebSong &song);
    // The last check has ended.
    void allDone();

private:
    struct Candidate
    {
        QUrl url;
        QString link;
        QString name;
        QString pageHost;
    };
    struct Check;

    void start(const Candidate &candidate);
    void request(Check *check);
    void drop(quint64 id);
    Check *find(quint64 id) const;
    void readHead(Check *check);
    void finish(Check *check);
    void startWaiting();

    QNetworkAccessManager &network_;
    const IniSettings &settings_;
    QList<Check *> running_;
    QQueue<Candidate> waiting_;
    LinkTargets *targets_ = nullptr;
    quint64 lastId_ = 0;
};
