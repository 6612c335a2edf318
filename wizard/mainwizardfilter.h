#ifndef MAINWIZARDFILTER_H
#define MAINWIZARDFILTER_H

#include <QObject>

class QLabel;

// Turns the mouse on the wizard's step labels into signals: a press, a
// release (and whether it lies on the label), entering and leaving. It
// takes those events; the label gets every other.
class MainWizardFilter : public QObject
{
    Q_OBJECT
public:
    explicit MainWizardFilter(QObject *parent);

signals:
    void mainwizardfilter_click(QLabel *object);
    void mainwizardfilter_release(QLabel *object, bool within);
    void mainwizardfilter_hoverIn(QLabel *object);
    void mainwizardfilter_hoverOut(QLabel *object);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

#endif
