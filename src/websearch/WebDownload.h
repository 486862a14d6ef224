#pragma once

#include <QFile>
#include <QObject>
#include <QString>

class IniSettings;
class LinkTargets;
class QNetworkAccessManager;
class QNetworkReply;

// One HTTP download of a found song into a file. A server's answer that is not a 2xx status or
// is an HTML page (an error page sent in place of the song) fails the download and removes the
// file; an aborted or broken transfer keeps what arrived.
class WebDownload : public QObject
{
    Q_OBJECT

public:
    enum class State { Queued, Receiving, Done, Failed, HtmlAnswer, Cancelled };

    WebDownload(QNetworkAccessManager &network, const IniSettings &settings, QString targetPath, QString link,
                QObject *parent = nullptr);
    ~WebDownload() override;

    // Where the download may connect; without it every web address is fetched. A refused
    // address fails the download.
    void setTargets(LinkTargets *targets) { targets_ = targets; }
    // Creates the target file empty; false (logged) when it cannot be created.
    bool prepare();
    void start();
    void cancel();

    State state() const { return state_; }
    bool Finished() const { return state_ != State::Queued && state_ != State::Receiving; }
    qint64 FileLength() const { return fileLength_; }
    qint64 BytesReceived() const { return received_; }
    QString TargetPath() const { return targetPath_; }
    QString link() const { return link_; }
    QString DisplayName() const;
    int percent() const;

    // A file name that stays inside the folder it is put in (the safe name every download
    // uses); ".mp3" is added when the name lacks it.
    static QString safeFileName(const QString &name);
    // "10.00": kilobytes of 1024 bytes per second.
    static QString rateText(qint64 bytesReceived, int elapsedSeconds);
    // "hh:nn:ss" of the time left at the rate so far; empty when it cannot be told, and
    // `unchanged` at a day or more.
    static QString timeLeftText(qint64 fileLength, qint64 bytesReceived, int elapsedSeconds, const QString &unchanged);

Q_SIGNALS:
    void progressed();
    void finished();

private:
    void request(const QUrl &url);
    void fail();
    void readHeaders();
    void writeBody();
    void ended();

    QNetworkAccessManager &network_;
    const IniSettings &settings_;
    QString targetPath_;
    QString link_;
    QFile file_;
    QNetworkReply *reply_ = nullptr;
    LinkTargets *targets_ = nullptr;
    State state_ = State::Queued;
    qint64 fileLength_ = 0;
    qint64 received_ = 0;
    bool removeFile_ = false;
};
