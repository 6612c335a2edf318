#ifndef MAINWIZARDLOOK_H
#define MAINWIZARDLOOK_H

#include <QDateTime>
#include <QDialog>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>

class Config;
class Debug;
class QAbstractButton;
class QButtonGroup;

namespace Ui {
class MainWizardLook;
}

// The look editor: font, size and background image of every window. Each
// change the user makes goes into the config's current look and is applied
// to the whole application at once; OK stores both looks in config.xml,
// Cancel puts back the looks and the style sheet shown before. Opening it
// changes nothing on screen.
class MainWizardLook : public QDialog
{
    Q_OBJECT
public:
    // Asks for a background image file; an empty result means cancelled.
    using FileChooser = std::function<QString(QWidget *parent, QString caption, QString dir, QString filter)>;

    // Loads config.xml into config itself (again, if it was loaded).
    MainWizardLook(QObject *appProps, Debug *debug, Config *config);
    ~MainWizardLook() override;

    // Replaces the file dialog of Browse; an empty chooser restores it.
    static void setFileChooser(FileChooser chooser);

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    // OK stored the look in config.xml.
    void mainwizardlook_completed();

private slots:
    void on_fontComboBox_currentIndexChanged(QString text);
    void on_spinBox_valueChanged(QString text);
    void on_lineEdit_textEdited(QString text);
    void on_buttonBox_accepted();
    void on_pushButton_clicked();
    void on_checkBox_toggled(bool checked);
    void radio_grpRepe(QAbstractButton *button);
    void radio_grpVert(QAbstractButton *button);
    void radio_grpHori(QAbstractButton *button);
    void radio_setRepe();
    void radio_setVert();
    void radio_setHori();

private:
    void applyLook();
    // Cancel: the looks, the style sheet and its selectors as they were.
    void restoreShown();
    void updateReset();
    // The family the font box shows for a family: the installed one it
    // resolves to ("Sans Serif" is an alias, a missing family falls back).
    QString shownFamily(const QString &family) const;
    // The family of a font box entry: a family that fontconfig lists under
    // several foundries shows as "Family [Foundry]", which no style sheet
    // or other window knows.
    static QString plainFamily(const QString &entry);
    bool backgroundExists(const QString &text) const;

    std::unique_ptr<Ui::MainWizardLook> ui;
    QObject *appProps;
    Debug *debug;
    Config *config;
    std::unique_ptr<QButtonGroup> grpRepe;
    std::unique_ptr<QButtonGroup> grpVert;
    std::unique_ptr<QButtonGroup> grpHori;
    // config.xml exists but did not load: OK must not save over it.
    bool unreadable = false;
    // The editor moves its own controls (building, resetting): they then
    // follow the look and change nothing, and the Reset box runs no reset.
    bool settingControls = true;
    // What was shown before the editor opened, for Cancel.
    QMap<QString, QString> lookCurBefore;
    QMap<QString, QString> lookDefBefore;
    QString sheetBefore;
    QString selectorsBefore;
};

#endif
