#pragma once

#include "core/UserProfile.h"

#include <QDialog>

#include <functional>

class CaptionTable;
class IniSettings;
class Prompter;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The profile dialog ("Login", TLoginForm): nick name, password, connection type and shared
// folder. "&Apply" checks the fields, stores the profile and hands it to the program, which
// rescans when the folder changed and signs on; "&Cancel" puts the stored values back.
class LoginForm : public QDialog
{
    Q_OBJECT
public:
    // What "&Apply" does once the profile is checked and stored (chat, rescan, sign-on). It
    // may throw: the failure is logged and the dialog stays open.
    using ApplyAction = std::function<void(const UserProfile &profile)>;

    LoginForm(IniSettings &settings, CaptionTable &captions, Prompter &prompter, QWidget *parent = nullptr);

    void setApplyAction(ApplyAction action) { apply_ = std::move(action); }

    // Puts a profile into the fields (-1: no connection type shown).
    void fill(const UserProfile &profile);
    // The first run and an incomplete profile show no connection type.
    void clearConnectionType();
    // The profile as the fields hold it, taken as typed.
    UserProfile typed() const;

    void btnOptionsApplyClick();
    void btnOptionsCancelClick();
    void Button1Click(); // "...": choose the shared folder
    void Button2Click(); // "&Help"

    QLineEdit *nickEdit() const { return Nick_Edit; }
    QLineEdit *passwordEdit() const { return Password_Edit; }
    QComboBox *connectionTypeCombo() const { return ConnectionType_Combo; }
    QLineEdit *sharedEdit() const { return Shared_Edit; }
    QCheckBox *showPasswordCheck() const { return showPassword_; }

    // The stored profile as the dialog shows it: the user's Music folder when none is stored.
    static UserProfile storedForDialog(const IniSettings &settings);
    static QString defaultSharedFolder();
    static const QStringList &connectionTypeTexts();
    // The notice before a scan of a new shared folder.
    static constexpr int ScanNoticeTextId = 217;
    static constexpr int FirstConnectionTypeTextId = 220; // the ten types follow in order

    // Language texts of the checks beyond the stored limits.
    static constexpr int NickHasBlanksTextId = 201;
    static constexpr int CreateFolderTextId = 202;      // %1: the folder
    static constexpr int CannotCreateFolderTextId = 203; // %1: the folder
    static constexpr int ShowPasswordTextId = 204;

protected:
    // The window has no close box; Escape counts as "&Cancel".
    void reject() override;

private:
    // A nick name goes into chat lines and the /msg command: no blanks, no control characters.
    bool nickHasBlanks() const;
    // The shared folder exists, or the user had it created; false leaves the dialog open.
    bool sharedFolderReady(const QString &folder);

    IniSettings &settings_;
    CaptionTable &captions_;
    Prompter &prompter_;
    ApplyAction apply_;
    QLineEdit *Nick_Edit;
    QLineEdit *Password_Edit;
    QComboBox *ConnectionType_Combo;
    QLineEdit *Shared_Edit;
    QCheckBox *showPassword_;
};
