/*
 * Stores pending downloads as numbered keys in the "Downloads" section of the settings and reads
 * them back. Each value is five fields, each ended by "@="; parse splits a value and value() joins
 * one. entries reads Download0, Download1 and so on until the first empty or "0" value. add writes
 * at the next free number, and remove rewrites the remaining entries from key 0, so the numbering
 * keeps no gap.
 */
#include "transfer/PendingDownloads.h"

#include "core/IniSettings.h"

#include <algorithm>

namespace {

const QString Section = QStringLiteral("Downloads");
const QString Separator = QStringLiteral("@=");

QString keyOf(qsizetype n) { return QStringLiteral("Download") + QString::number(n); }

} // namespace

PendingDownload PendingDownload::parse(QString value)
{
    QStringList fields;
    for (int field = 0; field < 5; ++field) {
        // A field without a closing "@=" is dropped along with all later fields: "a@=b" gives "a"
        // and then four empty fields.
        const qsizetype end = value.indexOf(Separator);
        fields << (end < 0 ? QString() : value.left(end));
        value = end < 0 ? QString() : value.mid(end + 2);
    }
    PendingDownload entry;
    entry.localPath = fields.at(0);
    entry.nick = fields.at(1);
    bool known = false;
    const qint64 size = fields.at(2).toLongLong(&known);
    // An empty or non-numeric size reads as -1.
    entry.size = known ? size : -1;
    // The remote path keeps "\" between folders, as its owner's share names it.
    const QString &remotePath = fields.at(4);
    // "Rock\Live\a.mp3" gives folder "Rock\Live\" and file "a.mp3"; with no backslash the folder
    // is empty and the file is the whole path.
    const qsizetype lastBackslash = remotePath.lastIndexOf(QLatin1Char('\\'));
    entry.remoteFolder = remotePath.left(lastBackslash + 1);
    entry.remoteFile = remotePath.mid(lastBackslash + 1);
    return entry;
}

QString PendingDownload::value() const
{
    const QString sizeText = size >= 0 ? QString::number(size) : QString();
    // The fourth field is always written as "0" and parse ignores it. A size of -1 is written as
    // an empty field, which parses back to -1.
    return localPath + Separator + nick + Separator + sizeText + Separator + QStringLiteral("0") + Separator
           + remoteFolder + remoteFile + Separator;
}

QList<PendingDownload> PendingDownloads::entries() const
{
    QList<PendingDownload> entries;
    for (int n = 0;; ++n) {
        const QString value = settings_.readString(Section, keyOf(n));
        // The first empty value or "0" ends the list, so later keys are never read.
        if (value.isEmpty() || value == QLatin1String("0"))
            break;
        entries.append(PendingDownload::parse(value));
    }
    return entries;
}

void PendingDownloads::add(const PendingDownload &entry)
{
    const QList<PendingDownload> known = entries();
    // Entries are unique by local path; a second add for the same path is ignored.
    if (std::any_of(known.cbegin(), known.cend(), [&](const PendingDownload &e) { return e.localPath == entry.localPath; }))
        return;
    // entries stops at the first gap, so its count is the next free key.
    settings_.writeString(Section, keyOf(known.size()), entry.value());
}

bool PendingDownloads::remove(const QString &localPath)
{
    QStringList values;
    const QList<PendingDownload> known = entries();
    for (qsizetype n = 0; n < known.size(); ++n) {
        // The stored text is copied unparsed, so fields that parse ignores keep their stored
        // values.
        if (known.at(n).localPath != localPath)
            values << settings_.readString(Section, keyOf(n));
    }
    // No match: nothing is written.
    if (values.size() == known.size())
        return false;
    // Removing B from A, B, C writes Download0=A, Download1=C and Download2="0"; keys past the "0"
    // keep their old values but are never read.
    for (qsizetype n = 0; n < values.size(); ++n)
        settings_.writeString(Section, keyOf(n), values.at(n));
    // The list ends at the first "0".
    settings_.writeString(Section, keyOf(values.size()), QStringLiteral("0"));
    return true;
}
