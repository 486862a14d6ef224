/*
 * Builds a translated mail about the program and hands it to the desktop as a mailto address. When
 * nothing opens that address, the same subject and body appear in a read-only dialog instead. The
 * static subject() and body() give the text, tell() assembles the mailto query, and the
 * constructor only lays out the fallback view. Messages, the clipboard and the modal run all go
 * through the Prompter.
 */
#include "gui/core/TellAFriendDialog.h"

#include "core/ErrorLog.h"
#include "core/Prompter.h"
#include "ui/Language.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {
constexpr int TitleTextId = 137;
constexpr int OkTextId = 15;
constexpr int SubjectTextId = 143;
constexpr int BodyWithAddressTextId = 144; // ends where the address follows
constexpr int BodyTextId = 255;            // the same without the sentence that leads to the address
constexpr int NoMailProgramTextId = 249;
constexpr int CopyTextId = 250;
} // namespace

TellAFriendDialog::TellAFriendDialog(Prompter &prompter, const Language &language, const QString &text, QWidget *parent)
    : QDialog(parent), text_(new QPlainTextEdit(text, this))
{
    setObjectName(QStringLiteral("TellAFriendDialog"));
    setWindowTitle(language.Translate(TitleTextId));
    text_->setObjectName(QStringLiteral("FriendText"));
    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *copy = buttons->addButton(language.Translate(CopyTextId), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("CopyButton"));
    QPushButton *ok = buttons->addButton(language.Translate(OkTextId), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OkButton"));
    ok->setDefault(true);
    // prompter is held by reference in this lambda, so it must outlive the dialog; the whole field
    // text is copied, not only a selection.
    connect(copy, &QPushButton::clicked, this, [this, &prompter] { prompter.setClipboardText(text_->toPlainText()); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(buttons);
    resize(460, 220);
}

QString TellAFriendDialog::text() const { return text_->toPlainText(); }

QString TellAFriendDialog::subject(const Language &language) { return language.Translate(SubjectTextId); }

QString TellAFriendDialog::body(const Language &language, const QString &homePage)
{
    const QUrl address(homePage);
    // A plain folder path has no scheme and a file address is local; neither helps a friend, so
    // the body drops the sentence that leads to the address.
    if (homePage.isEmpty() || address.isLocalFile() || address.scheme().isEmpty())
        return language.Translate(BodyTextId);
    return language.Translate(BodyWithAddressTextId) + QLatin1Char(' ') + homePage;
}

void TellAFriendDialog::tell(Prompter &prompter, const Language &language, const QString &homePage, QWidget *parent)
{
    const QString subjectText = subject(language);
    const QString bodyText = body(language, homePage);
    // The query takes values whose "%" starts an encoded byte; the separators it encodes itself.
    const auto value = [](QString text) { return text.replace(QLatin1Char('%'), QStringLiteral("%25")); };
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), value(subjectText));
    query.addQueryItem(QStringLiteral("body"), value(bodyText));
    QUrl mail(QStringLiteral("mailto:"));
    mail.setQuery(query);
    // Success means the desktop accepted the address; nothing here waits for the mail to be sent.
    if (prompter.openAddress(mail))
        return;
    ErrorLog(QStringLiteral("CallBrowser"));
    prompter.message(language.Translate(NoMailProgramTextId));
    // The fallback text is the subject, a blank line, then the body, so the user can paste both at
    // once.
    TellAFriendDialog dialog(prompter, language, subjectText + QStringLiteral("\n\n") + bodyText, parent);
    prompter.runModal(dialog);
}
