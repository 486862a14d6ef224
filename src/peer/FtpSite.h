#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// One user on line. The on-line table, the search results and the downloads all refer to the
// same record, so a user who went off line stays valid for whoever still holds it.
// Fields are read and written under the owning table's lock (see OnlineUsers), because the
// ping workers write PingMs from their own threads.
class TFtpSite
{
public:
    TFtpSite(const QString &nick, const QString &address, int sharedFiles, int sharedMb,
             int connectionType);

    QString Nick;
    int SharedFiles = 0;   // 16-bit value from the wire
    int SharedMb = 0;      // millions of bytes, 16-bit value from the wire
    int PingMs = 0;        // 0 = not measured
    bool PingPending = true;
    QString Address;       // dotted decimal IPv4
    QString FtpPort;       // decimal
    QString FtpUser;       // from the user's search answer
    QString FtpPassword;   // from the user's search answer
    int ConnectionType = 0;
};

using FtpSitePtr = std::shared_ptr<TFtpSite>;

// The connection type texts for the codes 0 to 9.
const QStringList &ConnectionTypeNames();
// The text of one code; empty for a code outside 0-9 (a raw byte of a kind-2 announcement).
QString connectionTypeName(int code);
