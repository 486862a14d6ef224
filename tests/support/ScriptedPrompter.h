#pragma once

#include "core/Prompter.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <functional>

// A Prompter for tests: records every question and answers from a script, so no test blocks.
// Unscripted questions get "No", an empty file or folder name, and modal dialogs are shown,
// handed to their script (by objectName) and rejected unless the script closed them.
class ScriptedPrompter : public Prompter
{
public:
    struct Asked
    {
        QString kind; // "message", "yesno", "save", "folder"
        QString caption;
        QString text;
    };

    QList<Asked> asked;
    QStringList messages;      // texts of message boxes, in order
    QList<QUrl> opened;        // addresses handed to the desktop
    QString clipboard;
    QStringList modalDialogs;  // objectNames of the dialogs run modally, in order

    QList<bool> yesNoAnswers;  // taken from the front; "No" when empty
    QStringList fileNames;     // answers to saveFileName, from the front
    QStringList folders;       // answers to chooseFolder, from the front
    bool openSucceeds = true;
    // Scripts for modal dialogs by objectName: they may click buttons, fill fields, and call
    // accept()/reject(); the dialog's result is returned.
    QHash<QString, std::function<void(QDialog &)>> dialogScripts;

    void message(const QString &text, const QString &caption = {}) override;
    bool askYesNo(const QString &caption, const QString &question) override;
    QString saveFileName(const QString &title, const QString &folder, const QString &fileName,
                         const QString &filter = {}) override;
    QString chooseFolder(const QString &title, const QString &startFolder) override;
    bool openAddress(const QUrl &address) override;
    void setClipboardText(const QString &text) override;
    int runModal(QDialog &dialog) override;

    // How many questions of `kind` were asked.
    qsizetype count(const QString &kind) const;
};
