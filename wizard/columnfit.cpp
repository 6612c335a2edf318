#include "columnfit.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QHeaderView>
#include <QTableView>

#include <numeric>

ColumnFit *ColumnFit::install(QTableView *table, const QList<int> &stretch)
{
    return install(table, stretch, {stretch}, Rows::FollowWidths);
}

ColumnFit *ColumnFit::install(QTableView *table, const QList<int> &stretch, const QList<QList<int>> &giveWay, Rows rows)
{
    if (auto *installed = table->findChild<ColumnFit *>(QString(), Qt::FindDirectChildrenOnly))
        return installed;
    return new ColumnFit(table, stretch, giveWay, rows);
}

ColumnFit::ColumnFit(QTableView *table, const QList<int> &stretch, const QList<QList<int>> &giveWay, Rows rows)
    : QObject(table)
    , table(table)
    , stretch(stretch)
    , giveWay(giveWay)
    , rows(rows)
{
    pending.setSingleShot(true);
    connect(&pending, &QTimer::timeout, this, &ColumnFit::fit);
    table->installEventFilter(this);
    table->viewport()->installEventFilter(this);
    table->horizontalHeader()->installEventFilter(this);
    // A cell changes its text one item at a time: fit once they are in.
    QAbstractItemModel *model = table->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, &ColumnFit::later);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &ColumnFit::later);
    connect(model, &QAbstractItemModel::dataChanged, this, &ColumnFit::later);
    connect(model, &QAbstractItemModel::modelReset, this, &ColumnFit::later);
    connect(model, &QAbstractItemModel::layoutChanged, this, &ColumnFit::later);
}

void ColumnFit::later()
{
    // Every cell written comes here: a fit already due stays as it is.
    if (pending.isActive())
        return;
    const qint64 since = sinceFit.isValid() ? sinceFit.elapsed() : pace;
    pending.start(int(qMax<qint64>(0, pace - since)));
}

void ColumnFit::setPace(int ms)
{
    pace = qMax(0, ms);
    if (pending.isActive()) {
        pending.stop();
        later();
    }
}

bool ColumnFit::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Resize:
        if (watched == table->viewport())
            later();
        break;
    case QEvent::FontChange:
    case QEvent::StyleChange:
        // The table and its header take a new look one after the other.
        later();
        break;
    default:
        break;
    }
    return false;
}

void ColumnFit::fit()
{
    pending.stop();
    sinceFit.start();
    QHeaderView *header = table->horizontalHeader();
    const int count = header->count();
    QList<int> stretch;
    for (int column : qAsConst(this->stretch)) {
        if (column < count)
            stretch << column;
    }
    QList<int> yielding;
    for (const QList<int> &group : qAsConst(giveWay)) {
        for (int column : group) {
            if (column < count)
                yielding << column;
        }
    }
    QVector<int> width(count);
    QVector<int> least(count);
    for (int column = 0; column < count; ++column) {
        // The title with room for the sort indicator; none when hidden.
        const int title = header->isHidden() ? 0 : header->sectionSizeHint(column);
        const int contents = static_cast<QAbstractItemView *>(table)->sizeHintForColumn(column);
        // The header makes no section narrower than its minimum.
        const int floor = qMax(title, header->minimumSectionSize());
        width[column] = qMax(floor, contents);
        least[column] = yielding.contains(column) ? floor : width[column];
    }
    const int room = table->viewport()->width();
    const int spare = room - std::accumulate(width.cbegin(), width.cend(), 0);
    if (spare >= 0 && !stretch.isEmpty()) {
        // Shared out; the last stretching column takes the odd pixels.
        const int share = spare / stretch.size();
        for (int column : qAsConst(stretch))
            width[column] += share;
        width[stretch.last()] += spare - share * stretch.size();
    } else if (spare < 0) {
        // Too narrow: the columns that may give way do so group by group,
        // the widest of a group first (its text wraps onto more lines, or
        // is elided), none below its title.
        int need = -spare;
        for (const QList<int> &group : qAsConst(giveWay)) {
            for (; need > 0; --need) {
                int widest = -1;
                for (int column : group) {
                    if (column < count && width[column] > least[column] &&
                        (widest < 0 || width[column] > width[widest]))
                        widest = column;
                }
                if (widest < 0)
                    break;
                --width[widest];
            }
        }
    }
    for (int column = 0; column < count; ++column)
        header->resizeSection(column, width[column]);
    if (rows == Rows::OneLine) {
        // As resizeRowToContents() measures; rows not sized one by one take
        // the new default.
        QHeaderView *side = table->verticalHeader();
        if (table->model()->rowCount() > 0) {
            const int line = qMax(static_cast<QAbstractItemView *>(table)->sizeHintForRow(0),
                                  side->isHidden() ? 0 : side->sectionSizeHint(0));
            if (line > 0)
                side->setDefaultSectionSize(line);
        }
        return;
    }
    // Wrapped texts take the lines their new widths give them; a last row
    // that stretches to the bottom keeps doing so.
    const int last = table->model()->rowCount() - (table->verticalHeader()->stretchLastSection() ? 1 : 0);
    for (int row = 0; row < last; ++row)
        table->resizeRowToContents(row);
}
