#ifndef DIALOGHELP_H
#define DIALOGHELP_H

#include <QDialog>

// Help for when the help page cannot be opened. (A stand-in until the dialog itself arrives: it shows and
// closes, and changes nothing.)
class DialogHelp : public QDialog
{
    Q_OBJECT
public:
    explicit DialogHelp(QObject *appProps);
};

#endif
