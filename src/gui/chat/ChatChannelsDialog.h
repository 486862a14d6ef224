#pragma once

#include <QDialog>

class QListWidget;

// The channel chooser "Select a Chat Channel": one list of channel names; a single click on a
// name chooses it as "OK" does.
class TdlgChatChannels : public QDialog
{
    Q_OBJECT
public:
    explicit TdlgChatChannels(QWidget *parent = nullptr);

    void setChannels(const QStringList &channels);
    QStringList channels() const;
    // The chosen name; empty when none is selected.
    QString selectedChannel() const;
    QListWidget *list() const { return ListBox1; }

private:
    QListWidget *ListBox1;
};
