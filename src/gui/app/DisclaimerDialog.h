#pragma once

#include <QDialog>

class IniSettings;
class Language;
class QLabel;
class QPushButton;

// "Legal Disclaimer" (TDisclaimerForm). Its text is made from language texts 115-120 at every
// showing, its title and buttons from 207-209. "&Accept" stores "AcceptTerms" and closes; "&Exit" asks to end the program; the
// close box accepts nothing, so the disclaimer comes back at the next start.
class DisclaimerDialog : public QDialog
{
    Q_OBJECT
public:
    DisclaimerDialog(IniSettings &settings, const Language &language, QWidget *parent = nullptr);

    QString text() const;

    void FormShow();
    void Button1Click(); // "&Accept"
    void Button2Click(); // "&Exit"

Q_SIGNALS:
    void exitRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    IniSettings &settings_;
    const Language &language_;
    QLabel *Memo1;
    QPushButton *Button1;
    QPushButton *Button2;
};
