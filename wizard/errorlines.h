#ifndef ERRORLINES_H
#define ERRORLINES_H

class QLayout;
class QString;

// The red error lines a dialog shows inside its form, in its empty
// errorMsg_layout above the entry fields (the password dialogs and the
// account editor).
class ErrorLines
{
public:
    // Takes every item out of the layout, deleting its widget.
    static void clear(QLayout *layout);
    // One more red, word-wrapped line of plain text.
    static void add(QLayout *layout, const QString &text);
    // The text alone: one message at a time.
    static void showOnly(QLayout *layout, const QString &text);
};

#endif
