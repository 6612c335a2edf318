#ifndef LINKKEYS_H
#define LINKKEYS_H

#include <QObject>

class QLabel;

// The links of a rich-text label from the keyboard: Tab and Shift+Tab reach
// them one by one, Return opens the one shown (linkActivated, as a click).
// Tab into the label shows its first link at once, Shift+Tab its last,
// where Qt would stop on the label with no link shown.
class LinkKeys : public QObject
{
public:
    static void install(QLabel *label);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit LinkKeys(QLabel *label);
};

#endif
