/*
 * Holds one heading per caption id. The constructor stores the English headings, setCaptions()
 * replaces them all through a translate function, and setHeaderData() replaces one. headerData()
 * serves them for horizontal display only, and each change emits headerDataChanged so attached
 * views repaint their headers.
 */
#include "ui/CaptionedTableModel.h"

CaptionedTableModel::CaptionedTableModel(QList<int> captionIds, QStringList englishCaptions, QObject *parent)
    : QAbstractTableModel(parent), ids_(std::move(captionIds)), captions_(std::move(englishCaptions))
{
}

void CaptionedTableModel::setCaptions(const std::function<QString(int)> &translate)
{
    for (qsizetype column = 0; column < ids_.size(); ++column) {
        // Each text is trimmed, loses one trailing colon, then is trimmed again, so "Name :"
        // becomes "Name"; captions_ must hold at least as many entries as ids_.
        QString text = translate(ids_.at(column)).trimmed();
        if (text.endsWith(QLatin1Char(':')))
            text.chop(1);
        captions_[column] = text.trimmed();
    }
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, int(ids_.size()) - 1);
}

int CaptionedTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(ids_.size());
}

QVariant CaptionedTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < captions_.size())
        return captions_.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool CaptionedTableModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value, int role)
{
    // Only horizontal headings in the edit or display role are stored; anything else is refused
    // with false.
    if (orientation != Qt::Horizontal || (role != Qt::EditRole && role != Qt::DisplayRole) || section < 0
        || section >= captions_.size())
        return false;
    captions_[section] = value.toString();
    Q_EMIT headerDataChanged(orientation, section, section);
    return true;
}
