/*
 * Builds directory listings for LIST and NLST as UTF-8 bytes with CR LF line ends. ftpListing
 * collects a folder's entries sorted by name, or the single file it is given, and filters each
 * through listable. It then writes each one either as a bare name or through ftpListLine. The
 * permission bits, owner and group are fixed text, changed only by the owner write bit and the
 * executable-name test.
 */
#include "engines/ftp/FtpListing.h"

#include "engines/ftp/FtpPath.h"

#include <QDir>

namespace {
const char *const MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isExecutableName(const QString &name)
{
    return name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)
        || name.endsWith(QLatin1String(".com"), Qt::CaseInsensitive)
        || name.endsWith(QLatin1String(".bat"), Qt::CaseInsensitive);
}

// A name holding CR or LF would break the line-based listing; entries whose real path leaves
// realHome, such as links pointing outside, are hidden.
bool listable(const QFileInfo &entry, const QString &realHome)
{
    const QString name = entry.fileName();
    return !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('\r'))
        && !name.contains(QLatin1Char('\n')) && ftpPathInsideReal(entry.absoluteFilePath(), realHome);
}
} // namespace

QByteArray ftpListLine(const QFileInfo &entry, const QDateTime &now)
{
    QByteArray mode = entry.isDir() ? "drw-rw-rw-" : "-rw-rw-rw-";
    // Read-only is a property of the entry, its owner's write bit: not whether this process
    // could write it (root can write anything).
    if (!entry.permissions().testFlag(QFileDevice::WriteOwner))
        mode[2] = mode[5] = mode[8] = '-';
    if (isExecutableName(entry.fileName()))
        mode[3] = mode[6] = mode[9] = 'x';
    const QDateTime modified = entry.lastModified();
    const QDate date = modified.date();
    const qint64 size = entry.isDir() ? 0 : entry.size();
    // The size is padded to 11 columns, so 1234 gets seven leading spaces. The month is clamped to
    // 1..12, so an invalid date (month 0) still names a month.
    QByteArray line = mode + "   1 ftp      ftp  "
        + QString::asprintf("%11lld ", static_cast<long long>(size)).toLatin1()
        + QString::asprintf("%s %2.2d ", MonthNames[qBound(1, date.month(), 12) - 1], date.day()).toLatin1();
    // A file from the year of now shows the hour and minute, as in 14:07; an older one shows its
    // year, right-aligned in five columns, instead.
    if (date.year() == now.date().year())
        line += QString::asprintf("%2.2d:%2.2d ", modified.time().hour(), modified.time().minute()).toLatin1();
    else
        line += QString::asprintf("%5d ", date.year()).toLatin1();
    return line + entry.fileName().toUtf8() + "\r\n";
}

QByteArray ftpListing(const QString &path, bool namesOnly, const QString &realHome, const QDateTime &now)
{
    const QFileInfo target(path);
    QFileInfoList entries;
    if (target.isDir()) {
        entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot,
                                           QDir::Name);
    } else {
        entries = {target};
    }
    QByteArray listing;
    for (const QFileInfo &entry : std::as_const(entries)) {
        if (!listable(entry, realHome))
            continue;
        listing += namesOnly ? entry.fileName().toUtf8() + "\r\n" : ftpListLine(entry, now);
    }
    return listing;
}
