#pragma once

#include <QString>

class Prompter;

// Opens a finished download with the program the desktop associates with its type; false
// (logged) when no program could be started.
bool PlayMP3(Prompter &prompter, const QString &path);
// Opens a web address or a document with the desktop's default handler.
void CallBrowser(Prompter &prompter, const QString &address);
