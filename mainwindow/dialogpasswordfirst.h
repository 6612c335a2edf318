/*
 * Declares the first-password dialog. It keeps the app properties, Debug object and main Config it
 * is given; its constructor wires debugSig to that Debug object. Its form is owned through ui.
 */
#ifndef DIALOGPASSWORDFIRST_H
#define DIALOGPASSWORDFIRST_H

#include <QDateTime>
#include <QDialog>

#include <memory>

class Config;
class Debug;

namespace Ui {
class DialogPasswordFirst;
}

// Sets the administrator password when none is held in this run.
class DialogPasswordFirst : public QDialog
{
    Q_OBJECT
public:
    DialogPasswordFirst(QObject *appProps, Debug *debug, Config *config);
    ~DialogPasswordFirst() override;

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);

private slots:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();

private:
    void dialogPasswordFirst_showError(const QString &text);

    std::unique_ptr<Ui::DialogPasswordFirst> ui;
    QObject *appProps;
    Debug *debug;
    Config *config;
};

#endif
