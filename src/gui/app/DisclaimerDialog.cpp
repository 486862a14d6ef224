/*
 * Shows the disclaimer as a fixed-size dialog with a word-wrapped label and two buttons. The
 * English texts set in the constructor are only a start: each showing passes through showEvent to
 * FormShow, which swaps in the translated texts. The result of the dialog and the exitRequested
 * signal carry the user's choice to the caller, and the settings keep an acceptance.
 */
#include "gui/app/DisclaimerDialog.h"

#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "ui/Language.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

DisclaimerDialog::DisclaimerDialog(IniSettings &settings, const Language &language, QWidget *parent)
    : QDialog(parent), settings_(settings), language_(language)
{
    setObjectName(QStringLiteral("DisclaimerForm"));
    setWindowTitle(QStringLiteral("Legal Disclaimer"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    Memo1 = new QLabel(
        QStringLiteral("Downloading certain MP3 files in some areas of the world may be illegal. This software has no "
                       "ability to indicate whether the music you download is authorized for copying or distribution. "
                       "We therefore ask you to check out each MP3 file before downloading. It is your responsibility "
                       "to make sure that you do not violate any copyright laws. We do not take any responsibility "
                       "whatsoever of how you use this software."),
        this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setWordWrap(true);
    // The fixed width here and the SetFixedSize layout below keep the dialog from being resized,
    // so longer wrapped text makes it taller instead.
    Memo1->setFixedWidth(380);
    Memo1->setMinimumHeight(140);
    Memo1->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    auto *accept = Button1 = new QPushButton(QStringLiteral("&Accept"), this);
    accept->setObjectName(QStringLiteral("Button1"));
    auto *exit = Button2 = new QPushButton(QStringLiteral("&Exit"), this);
    exit->setObjectName(QStringLiteral("Button2"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(accept);
    buttons->addWidget(exit);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Memo1);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(accept, &QPushButton::clicked, this, &DisclaimerDialog::Button1Click);
    connect(exit, &QPushButton::clicked, this, &DisclaimerDialog::Button2Click);
}

QString DisclaimerDialog::text() const { return Memo1->text(); }

void DisclaimerDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

void DisclaimerDialog::FormShow()
{
    // A failure in here is logged under this name, and any text not yet set keeps its previous
    // value.
    guarded("disclaimer/FormShow", [&] {
        QStringList parts;
        // Ids 115 to 120 inclusive give six pieces, joined below by single spaces.
        for (int id = 115; id <= 120; ++id)
            parts << language_.Translate(id);
        Memo1->setText(parts.join(QLatin1Char(' ')));
        setWindowTitle(language_.Translate(207));
        Button1->setText(language_.Translate(208));
        Button2->setText(language_.Translate(209));
    });
}

void DisclaimerDialog::Button1Click()
{
    guarded("disclaimer/Button1Click", [&] {
        // The flag is written before accept(), so a write that fails leaves the dialog open and
        // nothing is accepted.
        settings_.writeBool(QStringLiteral("Options"), QStringLiteral("AcceptTerms"), true);
        accept();
    });
}

void DisclaimerDialog::Button2Click()
{
    // The dialog is closed with a Rejected result first; only then do exitRequested's receivers
    // run.
    reject();
    Q_EMIT exitRequested();
}
