/*
 * Declares the new-version notice. Its Ok button closes it, and so does its label link, after
 * passing the link's URL to the desktop.
 */
#ifndef DIALOGUPGRADEVERSION_H
#define DIALOGUPGRADEVERSION_H

#include <QDateTime>
#include <QDialog>

#include <memory>

class Config;
class Debug;

namespace Ui {
class DialogUpgradeVersion;
}

// Tells the user that a newer version can be downloaded.
class DialogUpgradeVersion : public QDialog
{
    Q_OBJECT
public:
    DialogUpgradeVersion(QObject *appProps, Debug *debug, Config *config);
    ~DialogUpgradeVersion() override;

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);

private slots:
    // Takes the link's text as the URL. LinkKeys lets Tab and Return reach this slot as a click
    // does.
    void on_label_linkActivated(QString link);
    void on_buttonBox_accepted();

private:
    std::unique_ptr<Ui::DialogUpgradeVersion> ui;
    QObject *appProps;
    Debug *debug;
    Config *config;
};

#endif
