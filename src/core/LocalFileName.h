#pragma once

#include "core/Random.h"

#include <QString>

#include <functional>

// How a name that another user or a web page chose becomes a file on this disk. Every download
// that names its file without the user picking it in a save dialog (peer songs, library songs,
// web songs) goes through here, so such a name can neither leave its folder, nor hide as a
// dot file, nor replace a file that is there already.

// A remote name as one safe local file name: "/", "\", NUL and other control characters become
// "_", and leading dots and blanks go (".bashrc" becomes "bashrc"). Empty when nothing is left.
QString SafeFileName(const QString &remoteName);

// Puts a random number from 0 to 999 before the extension of the path's file name
// ("/music/song.mp3" to "/music/song417.mp3"), or at its end when it has none; folders are
// never touched, so the file stays where it was meant to go.
void RandomizeFileName(QString &path, const RandomSource &random);

// Creates `folder`/`name` (already safe) as a new empty file and returns its path. When that
// file exists, or `taken` says another download of this run means to write it, the name gets a
// number (a random one first, then the ones after it) until a free one is found; the file is
// created only if it did not exist a moment before, so no existing file is ever opened, let
// alone truncated. Empty when no file could be created.
QString ClaimFreeFile(const QString &folder, const QString &name, const RandomSource &random,
                      const std::function<bool(const QString &path)> &taken = {});
