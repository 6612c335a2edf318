/*
 * Header rows, marked by their Qt::UserRole text, lose the selectable and enabled flags, so a view
 * shows them greyed and never chooses them.
 */
#include "headermodel.h"

const char *const HeaderModel::headerMark = "groupbox";

HeaderModel::HeaderModel(QObject *parent)
    : QStandardItemModel(parent)
{
}

HeaderModel::~HeaderModel() = default;

Qt::ItemFlags HeaderModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags base = QStandardItemModel::flags(index);
    // An invalid index or any other role text keeps the base flags.
    if (index.isValid() && index.data(Qt::UserRole).toString() == QLatin1String(headerMark))
        base &= ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return base;
}
