#ifndef CONFIG_H
#define CONFIG_H

#include <QDateTime>
#include <QDomDocument>
#include <QMap>
#include <QObject>
#include <QString>

class AcctDetails;
class Alarm;
class Debug;
class HandlerDef;

// One loaded XML document (config.xml, or define.xml read-only) with the
// look and administrator maps. Made for one use: load, read or change, save.
class Config : public QObject
{
    Q_OBJECT
public:
    typedef QMap<QString, QString> Look;

    Config(QObject *appProps, Debug *debug);
    ~Config() override;

    Look lookDef;
    Look lookCur;
    QMap<QString, QString> admin;

    // true: the file could not be opened or parsed, the template is in use.
    bool configLoad(const QString &path);
    // true: nothing was written (the file could not be written, or the
    // document could not give a sound file).
    bool configSave(const QString &path);

    void configWriteAdmin();
    void configReadAdmin();
    bool configSaveAdmin(const QString &path);

    void configWriteLook();
    void configReadLook();
    void configLookDefaults();
    void configApplyLook(const QString &selector);

    // Account types (define.xml), schedules and accounts (config.xml).
    // Writers change the document only; the caller saves.
    void configReadDefs(QList<HandlerDef *> *handlerList);
    void configWriteAlarms(QList<Alarm *> *alarmList);
    void configReadAlarms(QList<Alarm *> *alarmList);
    void configFilterAccts(const QStringList &known, QStringList *names);
    void configWriteAccts(QList<HandlerDef *> *handlerList, QList<AcctDetails *> *acctList);
    void configReadAccts(QList<AcctDetails *> *acctList);
    void configAcctNames(QStringList &names);
    void configHandlerDefs(QStringList *defs);
    void configHandlerAcctNames(const QString &id, QStringList *names);
    void configAcctFields(const QString &id, const QString &name, QMultiMap<QString, QString> *fields);
    QString configDbLoc();

    const QDomDocument &document() const { return doc; }

    static const char *const templateText;

signals:
    void debugSig(QtMsgType msgType, QDateTime msgTime, QString msgText);
    void getPassword();
    void pwChange(QString pwOld, QString pwNew);
    void passwdResetCompleteSig();

public slots:
    void passwdResetCompleteSlot();

private:
    void log(QtMsgType type, const QString &text);
    void useTemplate();
    void configDecryptDoc();
    // The exact text a save writes, built from a copy of the document;
    // false when no sound file can be written from it.
    bool configSaveText(QString *text);
    static QString plainText(QDomDocument copy);
    static void setUtf8Declaration(QDomDocument &copy);

    QObject *appProps;
    Debug *debug;
    QDomDocument doc;
};

#endif
