/*
 * Answers the program's prompts from answers the test queues beforehand, taking the front answer
 * each time. Every question is recorded in asked as its kind, caption and detail, so tests can
 * check what was asked and how often.
 */
#include "ScriptedPrompter.h"

#include <QDialog>

void ScriptedPrompter::message(const QString &text, const QString &caption)
{
    asked.append({QStringLiteral("message"), caption, text});
    messages.append(text);
}

bool ScriptedPrompter::askYesNo(const QString &caption, const QString &question)
{
    asked.append({QStringLiteral("yesno"), caption, question});
    // An empty queue answers no.
    return yesNoAnswers.isEmpty() ? false : yesNoAnswers.takeFirst();
}

QString ScriptedPrompter::saveFileName(const QString &title, const QString &folder, const QString &fileName,
                                       const QString &)
{
    // Folder and file name are joined with "|" so one string checks both.
    asked.append({QStringLiteral("save"), title, folder + QLatin1Char('|') + fileName});
    return fileNames.isEmpty() ? QString() : fileNames.takeFirst();
}

QString ScriptedPrompter::chooseFolder(const QString &title, const QString &startFolder)
{
    asked.append({QStringLiteral("folder"), title, startFolder});
    return folders.isEmpty() ? QString() : folders.takeFirst();
}

bool ScriptedPrompter::openAddress(const QUrl &address)
{
    opened.append(address);
    return openSucceeds;
}

void ScriptedPrompter::setClipboardText(const QString &text) { clipboard = text; }

// The dialog is not run modally. It is shown, the script for its object name may act on it, and a
// dialog still visible afterwards is rejected, so the result is Rejected unless the script accepts
// it.
int ScriptedPrompter::runModal(QDialog &dialog)
{
    modalDialogs.append(dialog.objectName());
    dialog.setResult(QDialog::Rejected);
    dialog.show(); // runs the dialog's own show handling, as a modal showing would
    if (const auto script = dialogScripts.value(dialog.objectName()))
        script(dialog);
    if (dialog.isVisible())
        dialog.reject();
    return dialog.result();
}

qsizetype ScriptedPrompter::count(const QString &kind) const
{
    // Counts questions of one kind, for example "yesno".
    return std::count_if(asked.begin(), asked.end(), [&](const Asked &a) { return a.kind == kind; });
}
