#pragma once

#include <QAbstractListModel>
#include <QStringList>

// The nick list of one channel tab: the entries as the server reports them (an operator stands as
// "@" followed by the nick), kept sorted by exact character order, so "@bob" comes before "ann"
// and "Bob" before "bob". Views show it as it is; the chat's state changes it.
class NickRoster : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The entries, sorted.
    QStringList nicks() const { return nicks_; }
    bool isEmpty() const { return nicks_.isEmpty(); }

    // Adds one entry where it sorts (a join: no check for one already there).
    void addNick(const QString &nick);
    // Adds the names of a names reply that are not listed yet; a name twice in it is added once.
    void addListedNicks(const QStringList &names);
    // Removes the first entry equal to `nick` in any letter case; whether there was one.
    bool removeNick(const QString &nick);
    void clear();

private:
    QStringList nicks_;
};
