#pragma once

#include <QStyledItemDelegate>

// Draws the cells of a list greyed (as a disabled control's) where the model answers true for
// `role`, so rows that cannot be used as usual stand apart while staying readable and
// selectable.
class GreyedRows : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit GreyedRows(int role, QObject *parent = nullptr) : QStyledItemDelegate(parent), role_(role) {}

    // How `index`'s cell is drawn, from the view's `base` look.
    QStyleOptionViewItem cellOption(const QStyleOptionViewItem &base, const QModelIndex &index) const;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    int role_;
};
