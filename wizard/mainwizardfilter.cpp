/*
 * Turns mouse presses, releases, hover entries and hover exits on a QLabel into signals, and
 * consumes those four events. The release signal also tells whether the pointer is still inside
 * the label's own rectangle. Every other event on a label, and every event on any object that is
 * not a label, is passed on untouched.
 */
#include "mainwizardfilter.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

MainWizardFilter::MainWizardFilter(QObject *parent)
    : QObject(parent)
{
}

bool MainWizardFilter::eventFilter(QObject *watched, QEvent *event)
{
    auto *label = qobject_cast<QLabel *>(watched);
    if (!label)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        emit mainwizardfilter_click(label);
        return true;
    case QEvent::MouseButtonRelease: {
        // The label got the press, so it gets the release wherever it is.
        const QPoint pos = static_cast<QMouseEvent *>(event)->pos();
        // The rectangle is in the label's own coordinates, so a release dragged off the label
        // gives false.
        emit mainwizardfilter_release(label, QRect(QPoint(0, 0), label->size()).contains(pos));
        return true;
    }
    case QEvent::HoverEnter:
        emit mainwizardfilter_hoverIn(label);
        return true;
    case QEvent::HoverLeave:
        emit mainwizardfilter_hoverOut(label);
        return true;
    default:
        return false;
    }
}
