#pragma once

#include <QList>
#include <QString>

class DownloadQueue;
class Prompter;
class TSearchResult;

// How songs chosen in a list become downloads: the result list, both library lists and the
// control commands all go through here.

// The songs of the rows a user chose in a song list. One row: each of its songs through the
// save dialog (a library row stands for the song in every library that has it). Several rows,
// or none: the folder chooser, then every song into that folder under its own safe name.
void downloadChosen(DownloadQueue &queue, Prompter &prompter, const QList<TSearchResult> &songs, qsizetype rowsChosen);

// The save dialog for one song: proposes its (safe) file name in SaveDir and asks again while
// the chosen file is in use. The chosen path, or empty when cancelled or when the remote name
// cannot be a file name.
QString askLocalPath(DownloadQueue &queue, Prompter &prompter, const TSearchResult &song);

// Starts `song` into `folder` under its own safe name, numbered when that is taken. The path
// the download writes, or empty with the reason in `*refused`.
QString downloadIntoFolder(DownloadQueue &queue, const QString &folder, const TSearchResult &song,
                           QString *refused = nullptr);
