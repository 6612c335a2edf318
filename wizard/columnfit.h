#ifndef COLUMNFIT_H
#define COLUMNFIT_H

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

class QEvent;
class QTableView;

// Keeps a table's columns fitted to its width while its rows, its font (a
// new look) and its size change, so that no horizontal scroll bar hides a
// column. Each column gets its contents and its title; the columns named
// to stretch share the spare width, and where the table is too narrow for
// every text they give way first, the widest first, down to their titles
// (their texts are then wrapped or elided). The rows follow the new widths.
class ColumnFit : public QObject
{
    Q_OBJECT
public:
    enum class Rows { FollowWidths, OneLine };

    // Made a child of table, once. stretch: the columns that take the spare
    // width, and give way where there is too little.
    static ColumnFit *install(QTableView *table, const QList<int> &stretch);
    // The same with the columns that give way named apart: group by group,
    // the widest of a group first. OneLine: every row one line high, as the
    // first row measures (for a table of texts that do not wrap, too long
    // to measure row by row).
    static ColumnFit *install(QTableView *table, const QList<int> &stretch, const QList<QList<int>> &giveWay,
                              Rows rows);

    // Fits now; changes are otherwise fitted once the event loop is back.
    void fit();
    // From now on changes are fitted at most every ms milliseconds (0, the
    // start: once the event loop is back). A table filled page by page while
    // the event loop turns between pages is otherwise measured for each
    // page, which costs far more than the fill.
    void setPace(int ms);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ColumnFit(QTableView *table, const QList<int> &stretch, const QList<QList<int>> &giveWay, Rows rows);
    void later();

    QTableView *table;
    QList<int> stretch;
    QList<QList<int>> giveWay;
    Rows rows;
    QTimer pending;
    int pace = 0;
    QElapsedTimer sinceFit;
};

#endif
