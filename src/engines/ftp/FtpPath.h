#pragma once

#include <QString>

// Where the folders and files that a client names lie on our disk. Pure text work except for
// the two functions at the end, which ask the file system where symbolic links lead.
//
// Clients may separate folders with "\" or "/"; paths are kept and reported with "/". Every
// folder path ends in "/". A text that begins with a separator is absolute (from "/"), any other
// is taken relative to the current folder. There are no drive letters here, so ":" is an
// ordinary character of a name.

struct FtpPath
{
    QString path;  // full local path (a folder ends in "/")
    QString error; // why the text was refused; empty when `path` is valid
    bool ok() const { return error.isEmpty(); }
};

// Resolves a folder text against `current` (a full folder path ending in "/"): "\\server" is
// refused, ".." goes to the parent but never above "/", "." is refused, empty parts are skipped.
FtpPath resolveFtpFolder(const QString &current, const QString &text);

// Resolves a file text: its folder part as above, then the name, which must not be empty,
// "." or "..".
FtpPath resolveFtpFile(const QString &current, const QString &text);

// `folder` (a full folder path) as a client is shown it: relative to `home` (a full folder
// path), "/" for `home` itself, "/Rock/Live" below it; "/" for anything outside it.
QString ftpShownPath(const QString &folder, const QString &home);

// The real location of `path` with every symbolic link followed, without a final "/";
// empty when nothing exists there.
QString ftpRealPath(const QString &path);

// True when `path` exists and, with symbolic links followed, is `folder` itself or lies below
// it. A folder named like `folder` with more letters ("/share2" beside "/share") is not below it.
bool ftpPathInside(const QString &path, const QString &folder);
// The same against a folder's real location as ftpRealPath() gave it earlier, so that the folder
// is pinned: what is later moved to its name (a link to elsewhere) is not inside it.
bool ftpPathInsideReal(const QString &path, const QString &realFolder);
