#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>
#include <QString>

// Directory listings as the server sends them over a data connection (UTF-8, lines ended by
// CR LF).

// One LIST line: "-rw-rw-rw-   1 ftp      ftp            1234 Mar 05 14:07 name" ("d" first for a
// folder, "-" for "w" when read-only, "x" for names ending ".exe", ".com" or ".bat"; the year
// instead of the time when it is not the year of `now`). Folders count 0 bytes.
QByteArray ftpListLine(const QFileInfo &entry, const QDateTime &now);

// The listing of `path` (a folder, or one file) for LIST, or its names only for NLST. Hidden
// entries, names that hold a line break, and entries whose real location (symbolic links
// followed) lies outside `realHome` (the home folder's real location, ftpRealPath) are left out.
QByteArray ftpListing(const QString &path, bool namesOnly, const QString &realHome, const QDateTime &now);
