#ifndef SCHEDULEFORM_H
#define SCHEDULEFORM_H

#include <QList>
#include <QString>
#include <QStringList>

class Alarm;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QSpinBox;
class QTableWidget;
class QTimeEdit;
class QWidget;

// What the two schedule editors (the main window's and the wizard's) share:
// the option widgets of a kind, the account boxes, the record that Add
// builds, the texts and cells of a schedule row, and the copy of the
// Enabled boxes into the records. Both forms name these widgets alike.
//
// A schedule row: every item carries the record's id in Qt::UserRole; the
// Enabled cell (column 0) holds a centred check box; column 1 the accounts,
// column 2 the schedule text; a table with a fourth column gets an empty
// item there (the main window's status light). The last row stays empty.
class ScheduleForm
{
public:
    struct Widgets
    {
        QComboBox *schedule;
        QSpinBox *minutes;
        QLabel *minutesLabel;
        QTimeEdit *tod;
        QLabel *todLabel;
        QGroupBox *days;
        // Sunday first, then Monday to Saturday.
        QCheckBox *day[7];
        QSpinBox *dom;
        QLabel *domLabel;
        QDateEdit *date;
        QLabel *dateLabel;
    };

    // The widgets of a form built from either editor's .ui.
    template<typename Form> static Widgets widgetsOf(Form *ui)
    {
        return Widgets{ui->comboBox_schedule,
                       ui->minutes_1,
                       ui->minutes_2,
                       ui->tod_1,
                       ui->tod_2,
                       ui->days_1,
                       {ui->checkBox_sunday, ui->checkBox_monday, ui->checkBox_tuesday, ui->checkBox_wednesday,
                        ui->checkBox_thursday, ui->checkBox_friday, ui->checkBox_saturday},
                       ui->dom_1,
                       ui->dom_2,
                       ui->date_1,
                       ui->date_2};
    }

    // The five kinds, in the order of the combo box.
    static QStringList kinds();

    // Hides the nine option widgets, then shows those of kind (and sets the
    // time of day as the kind wants). false for a kind none of the five:
    // then nothing is hidden, shown or set.
    static bool showOptions(const Widgets &form, const QString &kind);

    // A ticked account box for name at layout index `index`: object name
    // "checkBox_acct_%1", the name shown as it is (an "&" is no shortcut)
    // and kept in a property, which is what accountName() reads. The text
    // is for the eye only: desktop themes add shortcuts to it.
    static QCheckBox *accountBox(const QString &name, int index, QWidget *parent);
    // An account box per name, in order, inserted into layout at index
    // first, first + 1, ...; none is connected yet.
    static QList<QCheckBox *> insertAccountBoxes(QBoxLayout *layout, int first, const QStringList &names,
                                                 QWidget *parent);
    static QString accountName(const QCheckBox *box);
    // Boxes made after the form come last in the order of Tab: this puts
    // them where they stand, between the "All" box and next.
    static void orderAccountBoxes(QCheckBox *all, const QList<QCheckBox *> &boxes, QWidget *next);
    // The names of the ticked boxes, in the boxes' order.
    static QStringList tickedAccounts(const QList<QCheckBox *> &boxes);
    // Whether every box is ticked (none counts as all).
    static bool allTicked(const QList<QCheckBox *> &boxes);
    // The "All" box follows the account boxes: an untick clears it, the
    // last tick sets it. *guard keeps its own change from ticking them all.
    static void followAccountBox(int checked, QCheckBox *all, const QList<QCheckBox *> &boxes, bool *guard);
    // The account boxes follow the "All" box, unless it changed because
    // one of them did.
    static void followAllBox(int checked, const QList<QCheckBox *> &boxes, bool *guard);

    // The lowest id from 1 up that no record has.
    static qint64 nextAlarmId(const QList<Alarm *> &alarms);
    // Fills alarm as Add does: the accounts, then every field of the form
    // whatever the kind, enabled, and id.
    static void readForm(const Widgets &form, const QStringList &accounts, qint64 id, Alarm *alarm);

    // The texts of a row: the accounts one per line, and the schedule's
    // summary ("Daily at 12:00:00 am"). A kind none of the five gives ""
    // and sets *known to false.
    static QString accountsText(const Alarm *alarm);
    static QString scheduleText(const Alarm *alarm, bool *known = nullptr);
    // What the user is told of a stored schedule whose kind is none of the
    // five: its accounts, and the kind as stored.
    static QString unknownKindText(const Alarm *alarm);
    // "Sunday", "Sunday and Monday", "Sunday, Monday, and Friday".
    static QString dayList(const QStringList &days);

    // Inserts the record's row at the top, every cell set while sorting is
    // paused (a sorted table would move the row away from the cells set
    // after its sort column). The Enabled box shows the record's flag.
    static void insertRow(QTableWidget *table, const QString &accounts, const QString &schedule, const Alarm *alarm);
    // A schedule table for the keyboard: one stop of Tab (none between its
    // cells; the Enabled boxes take none), Space ticks or clears the current
    // row's Enabled box, and Return and Enter do nothing, where the wizard's
    // default button, Add, would add a schedule. Entered by Tab, the table
    // selects its current row (the first if none): the row Remove, which it
    // enables, removes.
    static void keyboardTable(QTableWidget *table);
    // The Enabled box of a row; nullptr for a row without one.
    static QCheckBox *enabledBox(const QTableWidget *table, int row);
    // The id a row's items carry; false in *ok for a row without items.
    static qint64 rowId(const QTableWidget *table, int row, bool *ok = nullptr);
    // Each record is enabled exactly when a row of its id has its Enabled
    // box ticked; a record without a row ends disabled.
    static void copyEnabled(const QTableWidget *table, const QList<Alarm *> &alarms);

    // Turns a table's sorting off while it lives, and back to what it was.
    class SortingPause
    {
    public:
        explicit SortingPause(QTableWidget *table);
        ~SortingPause();
        SortingPause(const SortingPause &) = delete;
        SortingPause &operator=(const SortingPause &) = delete;

    private:
        QTableWidget *table;
        bool wasEnabled;
    };
};

#endif
