#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

#include <functional>

// A list model whose column headings are language texts: the English headings until the first
// setCaptions(), then the texts of the ids in the chosen language, with a trailing ":" dropped
// (the same ids label the fields of dialogs).
class CaptionedTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // The raw value of a cell for sorting, beside its display text.
    static constexpr int SortRole = Qt::UserRole;

    CaptionedTableModel(QList<int> captionIds, QStringList englishCaptions, QObject *parent = nullptr);

    const QList<int> &captionIds() const { return ids_; }
    void setCaptions(const std::function<QString(int)> &translate);

    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // A heading set by a view's caption row (CaptionTable::addColumn), as setCaptions() sets them all.
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value, int role = Qt::EditRole) override;

private:
    QList<int> ids_;
    QStringList captions_;
};
