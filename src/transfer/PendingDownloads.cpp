#include "transfer/PendingDownloads.h"

#include "core/IniSettings.h"

PendingDownload PendingDownload::parse(QString value)
{
    QStringList fields;
    for (int field = 0; field < 5; ++field) {
        const qsizetype end = value.indexOf(QLatin1String("@="));
        fields << (end < 0 ? QString() : value.left(end));
        value = end < 0 ? QString() : value.mid(end + 2);
    }
    PendingDownload entry;
    entry.localPath = fields.at(0);
    entry.nick = fields.at(1);
    bool known = false;
    const qint64 size = fields.at(2).toLongLong(&known);
    entry.size = known ? size : -1;
    // The remote path keeps "\" between folders, as its owner's share names it.
    const QString &remotePath = fields.at(4);
    const qsizetype lastBackslash = remotePath.lastIndexOf(QLatin1Char('\\'));
    entry.remoteFolder = remotePath.left(lastBackslash + 1);
    entry.remoteFile = remotePath.mid(lastBackslash + 1);
    return entry;
}

QList<PendingDownload> PendingDownloads::entries() const
{
    const QString section = QStringLiteral("Downloads");
    QList<PendingDownload> entries;
    for (int n = 0;; ++n) {
        const QString value = settings_.readString(section, QStringLiteral("Download") + QString::number(n));
        if (value.isEmpty() || value == QLatin1String("0"))
            break;
        entries.append(PendingDownload::parse(value));
    }
    return entries;
}
