#ifndef HEADERMODEL_H
#define HEADERMODEL_H

#include <QStandardItemModel>

// The account-type list: rows whose Qt::UserRole text is "groupbox" are
// group headers, shown greyed and never chosen.
class HeaderModel : public QStandardItemModel
{
    Q_OBJECT
public:
    explicit HeaderModel(QObject *parent);
    ~HeaderModel() override;

    Qt::ItemFlags flags(const QModelIndex &index) const override;

    static const char *const headerMark;
};

#endif
