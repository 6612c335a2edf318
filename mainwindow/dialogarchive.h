#ifndef DIALOGARCHIVE_H
#define DIALOGARCHIVE_H

#include <QDateTime>
#include <QDialog>

#include <functional>
#include <memory>

class Config;
class Debug;

namespace Ui {
class DialogArchive;
}

// Chooses the archive folder, the admin entry "dbLoc" of config.xml. Later
// archive runs write there; nothing already archived moves.
class DialogArchive : public QDialog
{
    Q_OBJECT
public:
    DialogArchive(QObject *appProps, Debug *debug, Config *config);
    ~DialogArchive() override;

    // Where tests stand in for the user: replaces the folder dialog (null
    // text: cancelled). An empty function restores the dialog.
    using DirectoryChooser = std::function<QString(QWidget *parent, const QString &caption, const QString &start)>;
    static void setDirectoryChooser(DirectoryChooser chooser);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);

private slots:
    void on_buttonBox_accepted();
    void on_pushButton_browse_clicked();

private:
    // The stored folder, or the data folder when none is stored.
    QString storedLocation() const;

    std::unique_ptr<Ui::DialogArchive> ui;
    QObject *appProps;
    Debug *debug;
    Config *config;
    // The folder picked with Browse; stored only by OK.
    QString picked;
};

#endif
