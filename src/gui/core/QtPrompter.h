#pragma once

#include "core/Prompter.h"

class QWidget;

// The real prompter: Qt's message boxes and file dialogs, QDesktopServices and the clipboard.
class QtPrompter : public Prompter
{
public:
    // Boxes are centred on `parent` once it is set (the main window).
    void setParentWindow(QWidget *parent) { parent_ = parent; }

    void message(const QString &text, const QString &caption = {}) override;
    bool askYesNo(const QString &caption, const QString &question) override;
    QString saveFileName(const QString &title, const QString &folder, const QString &fileName,
                         const QString &filter = {}) override;
    QString chooseFolder(const QString &title, const QString &startFolder) override;
    bool openAddress(const QUrl &address) override;
    void setClipboardText(const QString &text) override;
    int runModal(QDialog &dialog) override;

private:
    QWidget *parent_ = nullptr;
};
