#include "linkkeys.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>

void LinkKeys::install(QLabel *label)
{
    new LinkKeys(label);
}

LinkKeys::LinkKeys(QLabel *label)
    : QObject(label)
{
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->installEventFilter(this);
}

bool LinkKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        // The label moves on to a link as it does for the Tab after: once it
        // has the focus.
        if (reason == Qt::TabFocusReason)
            QCoreApplication::postEvent(watched, new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
        else if (reason == Qt::BacktabFocusReason)
            QCoreApplication::postEvent(watched, new QKeyEvent(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier));
    }
    return false;
}
