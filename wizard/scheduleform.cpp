/*
 * Implements the static helpers that both schedule editors call. The kind strings below serve as
 * combo-box entries and stored schedule values, and they drive which option widgets show and what
 * summary a row displays. Account check boxes keep their real name in a dynamic property, apart
 * from their display text. The "All" box and the account boxes update each other through a guard
 * flag that the caller owns. Every row item carries its record's id, so copyEnabled maps Enabled
 * boxes back to records by id rather than by row position, and a filter object owned by each table
 * handles Tab, Space and Return.
 */
#include "scheduleform.h"

#include "alarm.h"
#include "displaytext.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeEdit>

namespace {
// Property under which accountBox stores the unescaped account name; accountName reads it back.
const char *const accountProperty = "accountName";
// readForm stores the combo box text as the record's schedule, and showOptions and scheduleText
// compare against these strings verbatim, so changing one makes stored schedules of that kind
// unknown.
const QString kindOnce = QStringLiteral("One Time");
const QString kindMinutes = QStringLiteral("Every _ Minutes");
const QString kindDaily = QStringLiteral("Daily");
const QString kindWeekly = QStringLiteral("Weekly");
const QString kindMonthly = QStringLiteral("Monthly");

// 12-hour clock with seconds and am/pm: 13:05:00 becomes "1:05:00 pm".
QString timeText(const QTime &time)
{
    return time.toString(QStringLiteral("h:mm:ss a"));
}

// The centred check box of an Enabled cell.
QWidget *enabledCell(bool checked)
{
    // Returned without a parent; setCellWidget in insertRow gives it to the table.
    auto *cell = new QWidget;
    auto *layout = new QHBoxLayout(cell);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *box = new QCheckBox(cell);
    // The table's see-through background would reach the box, whose frame
    // is drawn from it: an unticked box would not show at all.
    box->setStyleSheet(QStringLiteral("QCheckBox { background-color: palette(base); }"));
    box->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    // The table is the keyboard's one stop; Space there ticks the box.
    box->setFocusPolicy(Qt::NoFocus);
    box->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    // Expanding spacers on both sides of the box centre it horizontally.
    layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Fixed));
    layout->addWidget(box);
    layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Fixed));
    return cell;
}

// The keys of a schedule table, see ScheduleForm::keyboardTable.
class TableKeys : public QObject
{
public:
    // Parented to the table, so it is deleted with it, and keyboardTable keeps no pointer; with
    // tab navigation off, Tab leaves the table instead of moving between cells.
    explicit TableKeys(QTableWidget *table)
        : QObject(table)
        , table(table)
    {
        table->setTabKeyNavigation(false);
        table->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Only arrivals by Tab or Backtab with nothing selected pick a row, since a mouse click
        // makes its own selection.
        if (event->type() == QEvent::FocusIn) {
            const auto reason = static_cast<QFocusEvent *>(event)->reason();
            if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) &&
                table->selectedItems().isEmpty()) {
                // currentRow is -1 when there is none, so qMax starts at row 0. The empty last row
                // is never selected: a 3-row table selects row 0, while a 1-row table selects
                // nothing.
                const int row = qMax(table->currentRow(), 0);
                if (row < table->rowCount() - 1)
                    table->selectRow(row);
            }
            // Focus events always pass on, so the table still takes focus.
            return false;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        // Any modifier other than the keypad flag lets the key through, so keypad Enter is still
        // caught here.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            return true;
        // Space is consumed even where enabledBox finds no box (no current row, or the empty last
        // row).
        if (key->key() == Qt::Key_Space) {
            if (QCheckBox *box = ScheduleForm::enabledBox(table, table->currentRow()))
                box->toggle();
            return true;
        }
        return false;
    }

private:
    QTableWidget *table;
};
}

QStringList ScheduleForm::kinds()
{
    return {kindOnce, kindMinutes, kindDaily, kindWeekly, kindMonthly};
}

bool ScheduleForm::showOptions(const Widgets &form, const QString &kind)
{
    // Checked first, so an unknown kind leaves every widget as it was.
    if (!kinds().contains(kind))
        return false;
    for (QWidget *widget :
         std::initializer_list<QWidget *>{form.minutes, form.minutesLabel, form.tod, form.todLabel, form.days, form.dom,
                                          form.domLabel, form.date, form.dateLabel})
        widget->hide();

    if (kind == kindMinutes) {
        form.minutes->show();
        form.minutesLabel->show();
        return true;
    }
    // Switching kinds resets the time edit: One Time starts at now, every other kind with a time
    // at midnight.
    form.tod->setTime(kind == kindOnce ? QTime::currentTime() : QTime(0, 0, 0));
    form.tod->show();
    form.todLabel->show();
    // Daily adds nothing beyond the time of day.
    if (kind == kindOnce) {
        form.date->show();
        form.dateLabel->show();
    } else if (kind == kindWeekly) {
        form.days->show();
    } else if (kind == kindMonthly) {
        form.dom->show();
        form.domLabel->show();
    }
    return true;
}

QCheckBox *ScheduleForm::accountBox(const QString &name, int index, QWidget *parent)
{
    // Doubling each "&" keeps it as literal text instead of a mnemonic marker: "R&D" shows as R&D.
    auto *box = new QCheckBox(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")), parent);
    box->setObjectName(QStringLiteral("checkBox_acct_%1").arg(index));
    box->setProperty(accountProperty, name);
    box->setChecked(true);
    // The group box's bold font, which the application's style sheet would
    // not pass on to a box made after it was applied.
    if (parent)
        box->setFont(parent->font());
    return box;
}

QList<QCheckBox *> ScheduleForm::insertAccountBoxes(QBoxLayout *layout, int first, const QStringList &names,
                                                    QWidget *parent)
{
    QList<QCheckBox *> boxes;
    int index = first;
    for (const QString &name : names) {
        QCheckBox *box = accountBox(name, index, parent);
        // Boxes go in at first, first + 1, …, in the order of names, ahead of whatever the layout
        // held from first on.
        layout->insertWidget(index, box);
        boxes << box;
        ++index;
    }
    return boxes;
}

void ScheduleForm::orderAccountBoxes(QCheckBox *all, const QList<QCheckBox *> &boxes, QWidget *next)
{
    // Chains the tab order from All through each box to next; with no boxes, All links straight to
    // next.
    QWidget *previous = all;
    for (QCheckBox *box : boxes) {
        QWidget::setTabOrder(previous, box);
        previous = box;
    }
    QWidget::setTabOrder(previous, next);
}

QString ScheduleForm::accountName(const QCheckBox *box)
{
    return box->property(accountProperty).toString();
}

QStringList ScheduleForm::tickedAccounts(const QList<QCheckBox *> &boxes)
{
    QStringList names;
    for (const QCheckBox *box : boxes) {
        // A partially checked box counts as ticked here and in allTicked.
        if (box->checkState() != Qt::Unchecked)
            names << accountName(box);
    }
    return names;
}

bool ScheduleForm::allTicked(const QList<QCheckBox *> &boxes)
{
    for (const QCheckBox *box : boxes) {
        if (box->checkState() == Qt::Unchecked)
            return false;
    }
    return true;
}

void ScheduleForm::followAccountBox(int checked, QCheckBox *all, const QList<QCheckBox *> &boxes, bool *guard)
{
    *guard = true;
    if (checked == 0)
        all->setChecked(false);
    else if (allTicked(boxes))
        all->setChecked(true);
    *guard = false;
}

void ScheduleForm::followAllBox(int checked, const QList<QCheckBox *> &boxes, bool *guard)
{
    // The guard covers exactly one All-box change, so it is cleared whether or not it was set.
    if (!*guard) {
        for (QCheckBox *box : boxes)
            box->setChecked(checked != 0);
    }
    *guard = false;
}

qint64 ScheduleForm::nextAlarmId(const QList<Alarm *> &alarms)
{
    // Linear search from 1: with ids 1, 2 and 4 it returns 3. For n records at most n + 1
    // candidates are tried.
    for (qint64 candidate = 1;; ++candidate) {
        bool taken = false;
        for (const Alarm *alarm : alarms) {
            if (alarm->alarmGetId() == candidate) {
                taken = true;
                break;
            }
        }
        if (!taken)
            return candidate;
    }
}

void ScheduleForm::readForm(const Widgets &form, const QStringList &accounts, qint64 id, Alarm *alarm)
{
    alarm->alarmSetAccounts(accounts);
    alarm->alarmSetSchedule(form.schedule->currentText());
    alarm->alarmSetMinutes(form.minutes->value());
    alarm->alarmSetTod(form.tod->time());
    // Sunday is day 7 and comes first.
    const char *const numbers[7] = {"7", "1", "2", "3", "4", "5", "6"};
    QStringList days;
    for (int i = 0; i < 7; ++i) {
        if (form.day[i]->isChecked())
            days << QLatin1String(numbers[i]);
    }
    alarm->alarmAddDays(days);
    alarm->alarmSetDom(form.dom->value());
    alarm->alarmSetDate(form.date->date());
    // A record built here always starts enabled.
    alarm->alarmSetEnabled(1);
    alarm->alarmSetId(id);
}

QString ScheduleForm::accountsText(const Alarm *alarm)
{
    // A comma and a line break between names puts one account per line of the cell.
    return alarm->alarmGetAccounts().join(QStringLiteral(", \n"));
}

QString ScheduleForm::dayList(const QStringList &days)
{
    QStringList names;
    for (const QString &day : days) {
        bool ok = false;
        const int number = day.toInt(&ok, 10);
        // QLocale numbers days 1 = Monday to 7 = Sunday, matching readForm; a non-number or
        // out-of-range entry keeps its place as an empty name.
        names << (ok && number >= 1 && number <= 7 ? QLocale::system().dayName(number, QLocale::LongFormat)
                                                   : QString());
    }
    // An empty list gives "" through value(0).
    if (names.size() <= 1)
        return names.value(0);
    if (names.size() == 2)
        return QStringLiteral("%1 and %2").arg(names.at(0), names.at(1));
    // Three or more names: "7", "1", "5" gives "Sunday, Monday, and Friday" in the system locale's
    // day names.
    const QString last = names.takeLast();
    return QStringLiteral("%1, and %2").arg(names.join(QStringLiteral(", ")), last);
}

QString ScheduleForm::scheduleText(const Alarm *alarm, bool *known)
{
    // Starts true; only the fall-through for an unrecognised kind sets it false.
    if (known)
        *known = true;
    const QString kind = alarm->alarmGetSchedule();
    const QString time = timeText(alarm->alarmGetTod());
    if (kind == kindOnce)
        return QStringLiteral("Once on %1 at %2").arg(alarm->alarmGetDate().toString(QStringLiteral("M/d/yy")), time);
    if (kind == kindMinutes)
        return QStringLiteral("Every %1 minutes").arg(alarm->alarmGetMinutes());
    if (kind == kindDaily)
        return QStringLiteral("Daily at %1").arg(time);
    if (kind == kindWeekly) {
        // A weekly record with no days shows a notice in place of a summary, and known stays true.
        if (alarm->alarmGetDays().isEmpty())
            return QStringLiteral("No days chosen");
        return QStringLiteral("Weekly on %1 at %2").arg(dayList(alarm->alarmGetDays()), time);
    }
    if (kind == kindMonthly)
        return QStringLiteral("Day %1 of every month at %2").arg(QString::number(alarm->alarmGetDom()), time);
    if (known)
        *known = false;
    return QString();
}

QString ScheduleForm::unknownKindText(const Alarm *alarm)
{
    // Both the joined accounts and the stored kind go through DisplayText::printable before being
    // placed in the message.
    return QCoreApplication::translate("ScheduleForm",
                                       "A stored schedule for %1 is of a kind this program does not know: \"%2\".")
        .arg(DisplayText::printable(alarm->alarmGetAccounts().join(QStringLiteral(", "))),
             DisplayText::printable(alarm->alarmGetSchedule()));
}

void ScheduleForm::insertRow(QTableWidget *table, const QString &accounts, const QString &schedule, const Alarm *alarm)
{
    // Sorting comes back when pause leaves scope at the end of the function, after every cell is
    // set.
    SortingPause pause(table);
    table->insertRow(0);
    const QVariant id(qlonglong(alarm->alarmGetId()));
    for (int column = 0; column < table->columnCount(); ++column) {
        // Column 1 gets the accounts, column 2 the schedule, and any other column an empty item,
        // so each cell carries the id that rowId and copyEnabled read.
        auto *item = new QTableWidgetItem(column == 1 ? accounts : column == 2 ? schedule : QString());
        item->setData(Qt::UserRole, id);
        table->setItem(0, column, item);
    }
    // The check box widget sits over column 0's empty item.
    table->setCellWidget(0, 0, enabledCell(alarm->alarmGetEnabled() != 0));
    table->resizeRowsToContents();
}

void ScheduleForm::keyboardTable(QTableWidget *table)
{
    // The filter is owned by the table, so nothing is returned or stored.
    new TableKeys(table);
}

QCheckBox *ScheduleForm::enabledBox(const QTableWidget *table, int row)
{
    // findChild searches the cell's children; a cell from enabledCell holds one box.
    QWidget *cell = table->cellWidget(row, 0);
    return cell ? cell->findChild<QCheckBox *>() : nullptr;
}

qint64 ScheduleForm::rowId(const QTableWidget *table, int row, bool *ok)
{
    // Reads column 1; the empty last row has no item there, so it yields 0 with *ok false.
    const QTableWidgetItem *item = table->item(row, 1);
    if (ok)
        *ok = item != nullptr;
    return item ? item->data(Qt::UserRole).toLongLong() : 0;
}

void ScheduleForm::copyEnabled(const QTableWidget *table, const QList<Alarm *> &alarms)
{
    // Each record is cleared first, then set by any matching ticked row. The empty last row is
    // skipped, and r records against n rows cost r × n lookups.
    for (Alarm *alarm : alarms) {
        alarm->alarmSetEnabled(0);
        for (int row = 0; row < table->rowCount() - 1; ++row) {
            bool ok = false;
            const qint64 id = rowId(table, row, &ok);
            const QCheckBox *box = enabledBox(table, row);
            if (ok && id == alarm->alarmGetId() && box && box->checkState() != Qt::Unchecked)
                alarm->alarmSetEnabled(1);
        }
    }
}

// Remembers the table's sorting flag so the destructor restores it, whether sorting was on or off.
ScheduleForm::SortingPause::SortingPause(QTableWidget *table)
    : table(table)
    , wasEnabled(table->isSortingEnabled())
{
    table->setSortingEnabled(false);
}

ScheduleForm::SortingPause::~SortingPause()
{
    table->setSortingEnabled(wasEnabled);
}
