#ifndef CONFIG_H
#define CONFIG_H

#include "settingskeys.h"

#include <QDateTime>
#include <QDomDocument>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

class AcctDetails;
class Alarm;
class Debug;
class HandlerDef;
class PasswordCrypto;

// One loaded XML document (config.xml, or define.xml read-only) with the
// look and administrator maps. Made for one use: load, read or change, save.
// One file per role: config.cpp (load, save, encryption, admin),
// configsections.cpp (account types, schedules, accounts), configlook.cpp
// (the look maps and the style sheet).
class Config : public QObject
{
    Q_OBJECT
public:
    typedef QMap<QString, QString> Look;

    Config(QObject *appProps, Debug *debug);
    ~Config() override;

    Look lookDef;
    Look lookCur;
    // Keyed by the AdminKey constants.
    QMap<QString, QString> admin;

    // true: the file could not be opened or parsed, the template is in use.
    bool configLoad(const QString &path);
    // true: nothing was written (the file could not be written, or the
    // document could not give a sound file).
    bool configSave(const QString &path);

    void configWriteAdmin();
    void configReadAdmin();
    // true when nothing was written; an existing file that does not load
    // is never saved over.
    bool configSaveAdmin(const QString &path);

    void configWriteLook();
    void configReadLook();
    // Fills the empty entries of the current look. Without a default size
    // the windows keep the size they are drawn in: an empty one would drop
    // the font rule's size and leave each widget at a size of its own.
    void configLookDefaults();
    // The pixel size of the application's font as the windows draw it;
    // 0 without a GUI.
    static int appFontPixelSize();
    // Sets the application's style sheet from both maps. A relative
    // background name is read from the images folder ("imagesDir").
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

    // How configCheckPasswd reads an empty argument.
    enum PasswdArg {
        EmptyMeansCurrent, // "" stands for the current password ("passwd")
        AsTyped            // "" is the empty password
    };

    // The check value of a password (root attribute "chk").
    QString configHash(const QString &password) const;
    // true when the root has no "chk", or when password matches it.
    bool configCheckPasswd(const QString &password, PasswdArg arg = EmptyMeansCurrent) const;
    bool configEncryptAdmin() const;
    bool configEncryptDb() const;
    // Prepares the cipher; false when no usable password is available.
    // An empty key means the current password.
    bool configCryptSetup(const QString &key);
    // "" when the cipher could not be set up.
    QString configEncrypt(const QString &text, const QString &key);
    // "" when the cipher could not be set up or the text does not decrypt.
    QString configDecrypt(const QString &text, const QString &key);
    // Sets a new password and stores the file under it; true on failure,
    // in which case nothing changed.
    bool configPasswdChange(const QString &pwNew, const QString &pwOld);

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
    // Loads path into other for a change that saves it back; false (logged)
    // when an existing file did not load, so it must not be saved over.
    bool loadForChange(Config &other, const QString &path);
    bool decryptText(const QString &text, const QString &key, QString *plain);
    // Sets "chk" of target to the current password's check value, but never
    // over a stored value that the current password fails (false then).
    bool configWriteChk(QDomDocument &target);
    // The encrypted form of plain (a copy, changed into that form), or ""
    // when it cannot be encrypted.
    QString configEncryptedText(QDomDocument plain);
    QString currentPassword() const;
    static bool passes(const QDomDocument &target, const QString &password);
    static bool flagSet(const QMap<QString, QString> &map, const QString &key);
    static QMap<QString, QString> adminOf(const QDomDocument &target);
    // The exact text a save writes, built from a copy of the document;
    // false when no sound file can be written from it.
    bool configSaveText(QString *text);
    static QString plainText(QDomDocument copy);
    static void setUtf8Declaration(QDomDocument &copy);

    QObject *appProps;
    Debug *debug;
    QDomDocument doc;
    // Replaced at each encryption or decryption.
    std::unique_ptr<PasswordCrypto> cipher;
};

#endif
