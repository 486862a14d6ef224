#pragma once

#include <QString>

class Language;
class Prompter;

// Opens a web address, a mail address or a document with the desktop's default handler, as
// CallBrowser does; when none can be started, a message shows the address so the user can
// copy it (Ctrl+C copies a message box's text).
void CallBrowserOrShow(Prompter &prompter, const Language &language, const QString &address);

// Language text of that message; the address follows on a line of its own.
constexpr int NoBrowserTextId = 205;
