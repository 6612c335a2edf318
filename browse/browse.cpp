#include "browse.h"

#include "debug.h"

#include <QCloseEvent>

Browse::Browse(QObject *, Debug *debug, Config *, QStringList, QWidget *parent)
    : QMainWindow(parent)
{
    Debug::wire(this, debug);
    setObjectName(QStringLiteral("Browse"));
}

void Browse::browse_statusUpdate(QString, qint8)
{
}

// The window does not delete itself: the main window releases it.
void Browse::closeEvent(QCloseEvent *event)
{
    emit browse_close();
    event->accept();
}
