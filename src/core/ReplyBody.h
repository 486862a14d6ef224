#pragma once

#include <QByteArray>
#include <QObject>

class QNetworkReply;

// The body of one network answer, read as it arrives and never more than `limit` bytes of it:
// an answer that runs past the limit (a page without end, a file far larger than anything the
// program uses) is stopped there, and its first `limit` bytes are kept. Attach it before the
// reply's `finished` is connected elsewhere, so that the body is complete when that runs.
class ReplyBody : public QObject
{
    Q_OBJECT

public:
    // Owned by `reply`, so it goes when the reply does.
    static ReplyBody *attach(QNetworkReply *reply, qsizetype limit);

    const QByteArray &bytes() const { return bytes_; }
    // The answer was longer than the limit and was stopped: `bytes` is its beginning only.
    bool cut() const { return cut_; }
    qsizetype limit() const { return limit_; }

private:
    ReplyBody(QNetworkReply *reply, qsizetype limit);
    void take();

    QNetworkReply *reply_;
    qsizetype limit_;
    QByteArray bytes_;
    bool cut_ = false;
};
