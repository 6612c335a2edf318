#ifndef BROWSE_H
#define BROWSE_H

#include <QDateTime>
#include <QMainWindow>
#include <QStringList>

class Config;
class Debug;

// The archive browser, opened by the main window with the names of the
// accounts whose runs are going on. (Its form and reads come with the
// window itself.)
class Browse : public QMainWindow
{
    Q_OBJECT
public:
    Browse(QObject *appProps, Debug *debug, Config *config, QStringList processing, QWidget *parent = nullptr);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    void browse_close();

public slots:
    void browse_statusUpdate(QString acct, qint8 percent);

protected:
    void closeEvent(QCloseEvent *event) override;
};

#endif
