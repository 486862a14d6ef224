/*
 * Builds the profile dialog and checks, stores and hands on what the user typed. The constructor
 * lays the fields out in a grid, limits the nick and password by their UTF-8 byte count, and
 * registers the captions with the CaptionTable so that a language change retitles the form. Apply
 * works in stages: the blank check, UserProfile::check, the shared folder's existence or creation,
 * and then a guarded block that writes the four Options keys and calls the apply action. Only a
 * block that completes closes the dialog. Cancel and Escape both refill the fields from the stored
 * settings before closing.
 */
#include "gui/app/LoginForm.h"

#include "app/ShareNode.h"
#include "core/ErrorLog.h"
#include "core/HomeSite.h"
#include "core/IniSettings.h"
#include "core/Named.h"
#include "core/Prompter.h"
#include "gui/core/AddressOpener.h"
#include "gui/ui/CaptionTable.h"
#include "ui/Language.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QValidator>
#include <QVBoxLayout>

#include <algorithm>

namespace {
const QString Options = QStringLiteral("Options");

QLabel *label(const char *name, const char *text, QWidget *parent)
{
    return named(new QLabel(QString::fromUtf8(text), parent), name);
}

// Nick names and passwords travel in fields of 8 bytes: typing stops at the last character
// that still fits (a pasted longer text is refused whole).
class FieldBytesValidator : public QValidator
{
public:
    using QValidator::QValidator;
    // Counting encoded bytes rather than characters means a limit of N bytes holds N ASCII letters
    // but only N/2 two-byte letters. Returning Invalid, never Intermediate, makes the line edit
    // refuse the keystroke or paste outright.
    State validate(QString &input, int &) const override
    {
        return input.toUtf8().size() <= UserProfile::MaxFieldBytes ? Acceptable : Invalid;
    }
};
} // namespace

const QStringList &LoginForm::connectionTypeTexts()
{
    // The order is significant: the combo index is the value stored as ConnectionType, and item i
    // is retranslated from text FirstConnectionTypeTextId + i.
    static const QStringList texts{
        QStringLiteral("I don't know"), QStringLiteral("14.4 Modem (or worse)"), QStringLiteral("28.8 Modem"),
        QStringLiteral("56.6 Modem"),   QStringLiteral("ISDN 56k"),              QStringLiteral("ISDN 128k"),
        QStringLiteral("Cable"),        QStringLiteral("DSL"),                   QStringLiteral("T1"),
        QStringLiteral("T3 (or better)")};
    return texts;
}

LoginForm::LoginForm(IniSettings &settings, CaptionTable &captions, Prompter &prompter, QWidget *parent)
    : QDialog(parent), settings_(settings), captions_(captions), prompter_(prompter)
{
    setObjectName(QStringLiteral("LoginForm"));
    setWindowTitle(QStringLiteral("Login"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);

    auto *group = named(new QGroupBox(QStringLiteral("User Info:"), this), "GroupBox1");
    QLabel *Label1 = label("Label1", "In order to make the program work you have to fill out this form:", group);
    QLabel *Label4 = label("Label4", "Nick Name:", group);
    QLabel *Label3 = label("Label3", "(a made up name to separate you from other users)", group);
    QLabel *Label5 = label("Label5", "Password:", group);
    QLabel *Label8 = label("Label8", "(password connected with your nick name)", group);
    QLabel *Label6 = label("Label6", "Connection Type:", group);
    QLabel *Label7 = label("Label7", "Shared Folder:", group);
    QLabel *Label2 = label("Label2", "(the folder with MP3 music you would like to share)", group);
    QLabel *Label9 = label("Label9",
                           "The more MP3s you share with others, the better place in the queue you will get when "
                           "downloading from popular servers.",
                           group);
    Label9->setWordWrap(true);

    Nick_Edit = named(new QLineEdit(group), "Nick_Edit");
    Password_Edit = named(new QLineEdit(group), "Password_Edit");
    Password_Edit->setEchoMode(QLineEdit::Password);
    // Each validator is parented to its own field, so it is deleted along with that field.
    for (QLineEdit *field : {Nick_Edit, Password_Edit})
        field->setValidator(new FieldBytesValidator(field));
    showPassword_ = named(new QCheckBox(QStringLiteral("Show"), group), "ShowPassword_Check");
    // Using Password_Edit as the context object ends the connection if the edit is destroyed
    // first.
    connect(showPassword_, &QCheckBox::toggled, Password_Edit, [this](bool shown) {
        Password_Edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    ConnectionType_Combo = named(new QComboBox(group), "ConnectionType_Combo");
    ConnectionType_Combo->addItems(connectionTypeTexts());
    // Showing every entry at once keeps a scroll bar out of the dropdown list.
    ConnectionType_Combo->setMaxVisibleItems(connectionTypeTexts().size());
    Shared_Edit = named(new QLineEdit(group), "Shared_Edit");
    auto *browse = named(new QPushButton(QStringLiteral("..."), group), "Button1");
    browse->setAutoDefault(false);
    // A small square button; the folder's text gets the room.
    browse->setFixedWidth(browse->sizeHint().height() + 8);

    auto *grid = new QGridLayout(group);
    grid->addWidget(Label1, 0, 0, 1, 3);
    grid->addWidget(Label4, 1, 0);
    grid->addWidget(Nick_Edit, 1, 1);
    grid->addWidget(Label3, 1, 2);
    grid->addWidget(Label5, 2, 0);
    auto *passwordRow = new QHBoxLayout;
    passwordRow->addWidget(Password_Edit, 1);
    passwordRow->addWidget(showPassword_);
    grid->addLayout(passwordRow, 2, 1);
    grid->addWidget(Label8, 2, 2);
    grid->addWidget(Label6, 3, 0);
    grid->addWidget(ConnectionType_Combo, 3, 1);
    grid->addWidget(Label7, 4, 0);
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(Shared_Edit, 1);
    folderRow->addWidget(browse);
    grid->addLayout(folderRow, 4, 1);
    grid->addWidget(Label2, 4, 2);
    grid->addWidget(Label9, 5, 0, 1, 3);

    auto *applyButton = named(new QPushButton(QStringLiteral("&Apply"), this), "btnOptionsApply");
    // Apply is the default button, so Enter in any field runs it; the other buttons are not
    // auto-default, so focusing them does not take Enter away.
    applyButton->setDefault(true);
    auto *cancelButton = named(new QPushButton(QStringLiteral("&Cancel"), this), "btnOptionsCancel");
    auto *helpButton = named(new QPushButton(QStringLiteral("&Help"), this), "Button2");
    cancelButton->setAutoDefault(false);
    helpButton->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(applyButton);
    buttons->addWidget(cancelButton);
    buttons->addWidget(helpButton);

    // Top to bottom, left to right, as the fields are laid out.
    const QList<QWidget *> tabOrder{Nick_Edit, Password_Edit, showPassword_, ConnectionType_Combo, Shared_Edit, browse,
                                    applyButton, cancelButton, helpButton};
    // Each step links one widget to the next, which chains the whole list in order.
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);

    // The ids registered here are applied by the CaptionTable on each language change; the two
    // custom entries combine several texts or loop over them.
    captions.addWindowTitle(this, 127);
    captions.addTitle(group, 128);
    captions.addText(Label1, 36);
    captions.addText(Label2, 43);
    captions.addText(Label3, 38);
    captions.addText(Label4, 37);
    captions.addText(Label5, 39);
    captions.addText(Label6, 41);
    captions.addText(Label7, 42);
    captions.addText(Label8, 40);
    // Label9 is captured by pointer, and its text is texts 44 and 45 joined by a space.
    captions.addCustom(Label9, [Label9](const Language &language) {
        Label9->setText(language.Translate(44) + QLatin1Char(' ') + language.Translate(45));
    });
    captions.addText(showPassword_, ShowPasswordTextId);
    captions.addText(applyButton, 46);
    captions.addText(helpButton, 216);
    captions.addCustom(ConnectionType_Combo, [this](const Language &language) {
        // Only the items present are retranslated. With FirstConnectionTypeTextId at 220, item 0
        // takes text 220 and the tenth item (index 9) takes text 229.
        for (int i = 0; i < ConnectionType_Combo->count(); ++i)
            ConnectionType_Combo->setItemText(i, language.Translate(FirstConnectionTypeTextId + i));
    });
    captions.addText(cancelButton, 47);

    connect(applyButton, &QPushButton::clicked, this, &LoginForm::btnOptionsApplyClick);
    connect(cancelButton, &QPushButton::clicked, this, &LoginForm::btnOptionsCancelClick);
    connect(browse, &QPushButton::clicked, this, &LoginForm::Button1Click);
    connect(helpButton, &QPushButton::clicked, this, &LoginForm::Button2Click);
}

UserProfile LoginForm::storedForDialog(const IniSettings &settings)
{
    // The starting point is the profile that ShareNode reads from the settings. Only a missing
    // BaseDir key, not an empty stored value, brings in the Music folder.
    UserProfile stored = ShareNode::storedProfile(settings);
    if (!settings.keyExists(Options, QStringLiteral("BaseDir")))
        stored.sharedFolder = defaultSharedFolder();
    return stored;
}

QString LoginForm::defaultSharedFolder()
{
    // The Music path goes through the same withFinalSeparator call that Apply uses before it
    // stores a folder.
    return UserProfile::withFinalSeparator(QStandardPaths::writableLocation(QStandardPaths::MusicLocation));
}

void LoginForm::fill(const UserProfile &profile)
{
    Nick_Edit->setText(profile.nickName);
    Password_Edit->setText(profile.password);
    // A stored value outside the combo's range, such as 12 or -5, shows no selection (index -1)
    // rather than being clamped to some other type.
    ConnectionType_Combo->setCurrentIndex(profile.connectionType >= 0 && profile.connectionType < ConnectionType_Combo->count()
                                              ? profile.connectionType
                                              : -1);
    Shared_Edit->setText(profile.sharedFolder);
}

void LoginForm::clearConnectionType() { ConnectionType_Combo->setCurrentIndex(-1); }

UserProfile LoginForm::typed() const
{
    // The folder is taken exactly as typed; the final separator is added only when Apply stores
    // it.
    return UserProfile{Nick_Edit->text(), Password_Edit->text(), ConnectionType_Combo->currentIndex(), Shared_Edit->text()};
}

bool LoginForm::nickHasBlanks() const
{
    const QString nick = Nick_Edit->text();
    // Any whitespace, Unicode spaces included, or any Cc control character counts as a blank. An
    // empty nick returns false here.
    return std::any_of(nick.begin(), nick.end(), [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
}

bool LoginForm::sharedFolderReady(const QString &folder)
{
    // An existing directory passes without a prompt. Otherwise the user is asked to create it;
    // declining, or a failed mkpath after its message, puts focus back in the folder field and
    // keeps the dialog open.
    if (QFileInfo(folder).isDir())
        return true;
    const Language &language = captions_.language();
    // The question's %1 is filled with the folder as typed.
    if (prompter_.askYesNo(windowTitle(), language.Translate(CreateFolderTextId).arg(folder))) {
        // mkpath also creates any missing parent folders along the way.
        if (QDir().mkpath(folder))
            return true;
        prompter_.message(language.Translate(CannotCreateFolderTextId).arg(folder));
    }
    Shared_Edit->setFocus();
    return false;
}

void LoginForm::btnOptionsApplyClick()
{
    // The checks run in order, and each stops at the first failure with a message and focus on the
    // offending field, so nothing is stored until all of them pass.
    if (nickHasBlanks()) {
        prompter_.message(captions_.language().Translate(NickHasBlanksTextId));
        Nick_Edit->setFocus();
        return;
    }
    const UserProfile::CheckResult check = typed().check();
    if (!check.ok()) {
        prompter_.message(captions_.language().Translate(check.textId));
        // Field::None shows the message without moving the focus.
        switch (check.focus) {
        case UserProfile::Field::NickName: Nick_Edit->setFocus(); break;
        case UserProfile::Field::Password: Password_Edit->setFocus(); break;
        case UserProfile::Field::ConnectionType: ConnectionType_Combo->setFocus(); break;
        case UserProfile::Field::SharedFolder: Shared_Edit->setFocus(); break;
        case UserProfile::Field::None: break;
        }
        return;
    }
    if (!sharedFolderReady(Shared_Edit->text()))
        return;
    // A throw from a settings write or from the apply action is logged, and accept() is skipped,
    // so the dialog stays open.
    const bool applied = guarded("Login/btnOptionsApplyClick", [&] {
        UserProfile profile = typed();
        // The normalised folder is both stored and written back into the field, so the field
        // matches what BaseDir holds.
        profile.sharedFolder = UserProfile::withFinalSeparator(profile.sharedFolder);
        settings_.writeString(Options, QStringLiteral("NickName"), profile.nickName);
        settings_.writeString(Options, QStringLiteral("NickNamePwd"), profile.password);
        settings_.writeInteger(Options, QStringLiteral("ConnectionType"), profile.connectionType);
        settings_.writeString(Options, QStringLiteral("BaseDir"), profile.sharedFolder);
        Shared_Edit->setText(profile.sharedFolder);
        // With no apply action set, Apply only stores the settings and closes the dialog.
        if (apply_)
            apply_(profile);
        return true;
    });
    if (applied)
        accept();
}

void LoginForm::btnOptionsCancelClick()
{
    guarded("Login/btnOptionsCancelClick", [&] {
        // Refilling from the stored profile discards unsaved edits, so reopening the dialog shows
        // what is stored. A failed refill is logged and does not stop the close.
        fill(storedForDialog(settings_));
    });
    // The base class is named explicitly because reject() is overridden to come here; an
    // unqualified call would recurse.
    QDialog::reject();
}

void LoginForm::reject() { btnOptionsCancelClick(); }

void LoginForm::Button1Click()
{
    guarded("Login/Button1Click", [&] {
        // An empty result, as from a cancelled chooser, keeps the folder already typed.
        const QString folder = prompter_.chooseFolder(QStringLiteral("MP3 Folder"), Shared_Edit->text());
        if (!folder.isEmpty())
            Shared_Edit->setText(folder);
    });
}

void LoginForm::Button2Click()
{
    guarded("Login/Button2Click", [&] {
        // The help address is built by HomeSite from the settings and a fixed path.
        CallBrowserOrShow(prompter_, captions_.language(), HomeSite::address(settings_, QStringLiteral("/tmp/swapwell/help.html")));
    });
}
