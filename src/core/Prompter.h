#pragma once

#include <QString>
#include <QUrl>

class QDialog;

// Everything that asks the user something or hands something to the desktop goes through this
// interface: message boxes, Yes/No questions, file and folder choosers, opening an address with
// the desktop's default handler, the clipboard and modal dialogs. The program uses QtPrompter;
// tests use ScriptedPrompter (tests/support), which records what was asked and answers from a
// script, so no test ever blocks on a dialog.
class Prompter
{
public:
    virtual ~Prompter() = default;

    // An information box with an OK button. An empty caption means the program's name.
    virtual void message(const QString &text, const QString &caption = {}) = 0;
    // A warning box with Yes and No; true for Yes.
    virtual bool askYesNo(const QString &caption, const QString &question) = 0;
    // A save-file dialog opened in `folder` with `fileName` proposed; the chosen path, or empty
    // text when cancelled. `filter` as QFileDialog takes it ("MP3 files (*.mp3)").
    virtual QString saveFileName(const QString &title, const QString &folder, const QString &fileName,
                                 const QString &filter = {}) = 0;
    // A folder chooser positioned on `startFolder`; the chosen folder, or empty when cancelled.
    virtual QString chooseFolder(const QString &title, const QString &startFolder) = 0;
    // Opens a web address, a mail URL or a file with the desktop's default handler.
    virtual bool openAddress(const QUrl &address) = 0;
    virtual void setClipboardText(const QString &text) = 0;
    // Shows `dialog` modally and returns its result (QDialog::Accepted or Rejected).
    virtual int runModal(QDialog &dialog) = 0;
};
