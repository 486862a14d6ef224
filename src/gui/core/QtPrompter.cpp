/*
 * Carries out each Prompter request with Qt's standard message boxes, file dialogs, desktop
 * services and the application clipboard, and centres the boxes on the window given to
 * setParentWindow.
 */
#include "gui/core/QtPrompter.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace {
// An empty caption falls back to a fixed program title, so no box appears with a blank title bar.
QString captionOr(const QString &caption)
{
    return caption.isEmpty() ? QStringLiteral("Velm's Cadenzo") : caption;
}
} // namespace

void QtPrompter::message(const QString &text, const QString &caption)
{
    QMessageBox::information(parent_, captionOr(caption), text);
}

bool QtPrompter::askYesNo(const QString &caption, const QString &question)
{
    // Only a Yes answer counts; any other result of the box gives false.
    return QMessageBox::warning(parent_, captionOr(caption), question, QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes;
}

QString QtPrompter::saveFileName(const QString &title, const QString &folder, const QString &fileName,
                                 const QString &filter)
{
    // The suggested path is fileName inside folder; an empty return means the user cancelled.
    return QFileDialog::getSaveFileName(parent_, title, QDir(folder).filePath(fileName), filter);
}

QString QtPrompter::chooseFolder(const QString &title, const QString &startFolder)
{
    return QFileDialog::getExistingDirectory(parent_, title, startFolder);
}

bool QtPrompter::openAddress(const QUrl &address) { return QDesktopServices::openUrl(address); }

void QtPrompter::setClipboardText(const QString &text) { QApplication::clipboard()->setText(text); }

int QtPrompter::runModal(QDialog &dialog) { return dialog.exec(); }
