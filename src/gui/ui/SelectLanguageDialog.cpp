/*
 * Runs the dialog that picks the interface language from the names given by
 * Language::shippedNames, shown sorted. OK, or a double-click on an item, does the same work in
 * order: it stores the chosen name under "General"/"Language", loads that name into the caption
 * table's language, rewrites every registered caption, and accepts the dialog. Each time the
 * dialog is shown, it is centred on its parent and then preselects the stored language. The third
 * button opens the site's translation page through the prompter.
 */
#include "gui/ui/SelectLanguageDialog.h"

#include "gui/core/AddressOpener.h"
#include "core/ErrorLog.h"
#include "core/HomeSite.h"
#include "core/IniSettings.h"
#include "gui/ui/CaptionTable.h"
#include "ui/Language.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

SelectLanguageDialog::SelectLanguageDialog(IniSettings &settings, CaptionTable &captions, Prompter &prompter,
                                           QWidget *parent)
    : QDialog(parent), settings_(settings), captions_(captions), prompter_(prompter)
{
    setObjectName(QStringLiteral("dlgSelectLanguage"));
    setWindowTitle(QStringLiteral("Select Language"));

    lstboxLanguages = new QListWidget(this);
    lstboxLanguages->setObjectName(QStringLiteral("lstboxLanguages"));
    lstboxLanguages->addItems(Language::shippedNames());
    // Sorting is turned on after the names are added, so the list is alphabetical whatever order
    // shippedNames returns.
    lstboxLanguages->setSortingEnabled(true);

    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto *addLanguage = new QPushButton(QStringLiteral("Add New Language"), this);
    addLanguage->setObjectName(QStringLiteral("Button1"));

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(addLanguage);
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    // As laid out: the list, then the buttons from left to right.
    setTabOrder(lstboxLanguages, addLanguage);
    setTabOrder(addLanguage, btnOk);
    setTabOrder(btnOk, btnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lstboxLanguages);
    layout->addLayout(buttons);
    resize(300, 240);

    // A double-click makes the clicked item current, then takes the same path as OK, so it stores
    // and applies that language at once.
    connect(lstboxLanguages, &QListWidget::itemDoubleClicked, this, &SelectLanguageDialog::btnOkClick);
    connect(btnOk, &QPushButton::clicked, this, &SelectLanguageDialog::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &SelectLanguageDialog::btnCancelClick);
    connect(addLanguage, &QPushButton::clicked, this, &SelectLanguageDialog::Button1Click);

    // These widgets are registered with the caption table by text id, so UpdateCaptions in
    // btnOkClick rewrites them in the newly loaded language.
    captions.addWindowTitle(this, 126);
    captions.addText(btnOk, 15);
    captions.addText(btnCancel, 16);
    captions.addText(addLanguage, 230);
}

void SelectLanguageDialog::showEvent(QShowEvent *event)
{
    // Centred on the main window at every showing, wherever that window is now.
    if (const QWidget *owner = parentWidget()) {
        // frameGeometry includes the window frame, so the whole framed dialog is centred, not just
        // its client area.
        QRect placed = frameGeometry();
        placed.moveCenter(owner->frameGeometry().center());
        move(placed.topLeft());
    }
    // FormShow runs after the base showEvent on every showing, so the stored language is
    // preselected again each time the dialog opens.
    QDialog::showEvent(event);
    FormShow();
}

void SelectLanguageDialog::FormShow()
{
    guarded("SelLang/FormShow", [&] {
        // A missing key reads as "English".
        const QString name = settings_.readString(QStringLiteral("General"), QStringLiteral("Language"), QStringLiteral("English"));
        // Only a stored "English" or "Swedish" is preselected; for any other name the list keeps
        // whatever item was current before.
        if (name != QLatin1String("English") && name != QLatin1String("Swedish"))
            return;
        // MatchExactly needs the whole item text to match; if no item matches, nothing is made
        // current.
        const QList<QListWidgetItem *> found = lstboxLanguages->findItems(name, Qt::MatchExactly);
        if (!found.isEmpty())
            lstboxLanguages->setCurrentItem(found.first());
    });
}

void SelectLanguageDialog::btnOkClick()
{
    guarded("SelLang/btnOkClick", [&] {
        QListWidgetItem *item = lstboxLanguages->currentItem();
        // An item can be current without being selected, for example after a Ctrl-click deselects
        // it; both cases count as no choice, and the Failure ends the lambda before anything is
        // stored, so the dialog stays open.
        if (!item || !item->isSelected())
            throw Failure(QStringLiteral("no language selected"));
        const QString name = item->text();
        // The name is written before the language is loaded, so the next FormShow finds this
        // choice.
        settings_.writeString(QStringLiteral("General"), QStringLiteral("Language"), name);
        captions_.language().load(name);
        captions_.UpdateCaptions();
        accept();
    });
}

void SelectLanguageDialog::btnCancelClick() { reject(); }

void SelectLanguageDialog::Button1Click()
{
    // The address is built by HomeSite from the settings plus the page path; CallBrowserOrShow
    // gets the prompter and the current language.
    CallBrowserOrShow(prompter_, captions_.language(), HomeSite::address(settings_, QStringLiteral("/translate.html")));
}
