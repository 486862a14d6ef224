/*
 * Builds the channel chooser, a list of names above OK and Cancel. A click on a name accepts the
 * dialog at once, and the caller reads the choice afterwards through selectedChannel.
 */
#include "gui/chat/ChatChannelsDialog.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TdlgChatChannels::TdlgChatChannels(QWidget *parent) : QDialog(parent), ListBox1(new QListWidget(this))
{
    setObjectName(QStringLiteral("dlgChatChannels"));
    setWindowTitle(QStringLiteral("Select a Chat Channel"));
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Accepting on a click lets one click stand for choosing a name and pressing OK.
    connect(ListBox1, &QListWidget::itemClicked, this, &QDialog::accept);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(ListBox1);
    layout->addWidget(buttons);
}

void TdlgChatChannels::setChannels(const QStringList &channels)
{
    // The list is replaced as a whole, and the current item and any selection go with it.
    ListBox1->clear();
    ListBox1->addItems(channels);
}

QStringList TdlgChatChannels::channels() const
{
    QStringList names;
    for (int i = 0; i < ListBox1->count(); ++i)
        names << ListBox1->item(i)->text();
    return names;
}

QString TdlgChatChannels::selectedChannel() const
{
    const QListWidgetItem *item = ListBox1->currentItem();
    // A current item that is not selected counts as no choice, so OK with nothing highlighted
    // yields an empty name.
    return item && item->isSelected() ? item->text() : QString();
}
