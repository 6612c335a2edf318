#ifndef DIALOGABOUT_H
#define DIALOGABOUT_H

#include <QDialog>

// The program's name and version. (A stand-in until the dialog itself arrives: it shows and
// closes, and changes nothing.)
class DialogAbout : public QDialog
{
    Q_OBJECT
public:
    explicit DialogAbout(QObject *appProps);
};

#endif
