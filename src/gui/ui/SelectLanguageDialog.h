#pragma once

#include <QDialog>

class CaptionTable;
class IniSettings;
class Prompter;
class QListWidget;
class QPushButton;

// "Select Language" (TdlgSelectLanguage): the five shipped languages; "OK" stores the choice in
// "General"/"Language", loads its file and applies all captions at once.
class SelectLanguageDialog : public QDialog
{
    Q_OBJECT
public:
    SelectLanguageDialog(IniSettings &settings, CaptionTable &captions, Prompter &prompter, QWidget *parent = nullptr);

    QListWidget *languages() const { return lstboxLanguages; }
    QPushButton *okButton() const { return btnOk; }

    void FormShow();
    void btnOkClick();
    void btnCancelClick();
    void Button1Click();

protected:
    void showEvent(QShowEvent *event) override;

private:
    IniSettings &settings_;
    CaptionTable &captions_;
    Prompter &prompter_;
    QListWidget *lstboxLanguages;
    QPushButton *btnOk;
    QPushButton *btnCancel;
};
