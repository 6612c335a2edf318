/*
 * Loads one XML configuration into a DOM document, decrypting it when the root is marked
 * encrypted, and saves it back through a copy that may gain a check value or be replaced by its
 * encrypted text. The root's "chk" attribute guards every step that uses the current password from
 * the settings object: a cipher is built from that password only when it matches, and a save under
 * admin encryption refuses to run otherwise. The admin map is filled from the admin sections at
 * load and written back by configWriteAdmin. Changes that rewrite a file first load it into a
 * second Config, so an existing file that does not load is never overwritten. configLoad,
 * configSave, configSaveAdmin and configPasswdChange return true on failure.
 */
#include "config.h"

#include "appprops.h"
#include "debug.h"
#include "passwordcrypto.h"

#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

const char *const Config::templateText = "<?xml version='1.0' encoding='UTF-8'?><config></config>";

Config::Config(QObject *appProps, Debug *debug)
    : QObject(nullptr)
    , appProps(appProps)
    , debug(debug)
{
    Debug::wire(this, debug);
}

Config::~Config() = default;

void Config::log(QtMsgType type, const QString &text)
{
    emit debugSig(type, QDateTime::currentDateTime(), text);
}

void Config::useTemplate()
{
    doc = QDomDocument();
    // Gives a document with only a root element, which configSave can still write.
    doc.setContent(QString::fromLatin1(templateText));
}

bool Config::configLoad(const QString &path)
{
    log(QtDebugMsg, tr("Load config file: %1").arg(path));

    // Only a regular file: opening a FIFO or a device would wait forever.
    QFile file(path);
    // true reports that the template, not the file, is loaded; loadForChange combines this with
    // whether the path exists.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        useTemplate();
        log(QtDebugMsg, tr("Failed to open config file for reading. Template used"));
        return true;
    }

    QDomDocument parsed;
    // Parsed into a local document, so doc is replaced only by a successful parse.
    if (!parsed.setContent(&file, false)) {
        useTemplate();
        log(QtDebugMsg, tr("Failed to set DOM element. Template used."));
        return true;
    }
    doc = parsed;

    // Decryption runs before the admin map is read, so the admin sections of an encrypted file are
    // visible to configReadAdmin.
    configDecryptDoc();
    configReadAdmin();
    file.close();
    // false even when decryption left doc without a root; loadForChange checks for that case
    // separately.
    return false;
}

QString Config::currentPassword() const
{
    return AppProps::text(appProps, SettingsKey::passwd);
}

QString Config::configHash(const QString &password) const
{
    return PasswordCrypto::checkValue(password);
}

bool Config::passes(const QDomDocument &target, const QString &password)
{
    const QDomElement root = target.documentElement();
    // A document without a check value accepts every password, the empty one included.
    if (!root.hasAttribute(QStringLiteral("chk")))
        return true;
    return PasswordCrypto::sameCheckValue(root.attribute(QStringLiteral("chk")), PasswordCrypto::checkValue(password));
}

bool Config::configCheckPasswd(const QString &password, PasswdArg arg) const
{
    // Only an empty password with EmptyMeansCurrent is replaced; any other value is compared as
    // typed.
    if (password.isEmpty() && arg == EmptyMeansCurrent)
        return passes(doc, currentPassword());
    return passes(doc, password);
}

bool Config::flagSet(const QMap<QString, QString> &map, const QString &key)
{
    // Only a case-insensitive "true" counts; a missing key gives an empty value and so false.
    return map.value(key).toLower() == QLatin1String("true");
}

bool Config::configEncryptAdmin() const
{
    return flagSet(admin, QLatin1String(AdminKey::encryptAdmin));
}

bool Config::configEncryptDb() const
{
    return flagSet(admin, QLatin1String(AdminKey::encryptDb));
}

bool Config::configWriteChk(QDomDocument &target)
{
    QDomElement root = target.documentElement();
    if (root.isNull())
        return false;
    const QString current = currentPassword();
    // Checked first, so an existing check value is only ever rewritten with the matching
    // password's own value; on a mismatch target is left as it was.
    if (!passes(target, current)) {
        log(QtWarningMsg, tr("configWriteChk: the current password does not match the stored check value; "
                             "the stored value is kept"));
        return false;
    }
    root.setAttribute(QStringLiteral("chk"), configHash(current));
    return true;
}

bool Config::configCryptSetup(const QString &key)
{
    QString password = key;
    // An empty key stands for the current password, and only if it passes the stored check value;
    // an explicit key is used without a check.
    if (key.isEmpty()) {
        if (!configCheckPasswd(QString()))
            return false;
        password = currentPassword();
    }
    cipher.reset(new PasswordCrypto(password));
    return true;
}

QString Config::configEncrypt(const QString &text, const QString &key)
{
    // The old cipher is dropped first, so after a failed setup no cipher built from an earlier key
    // remains.
    cipher.reset();
    if (!configCryptSetup(key)) {
        log(QtWarningMsg, tr("configEncrypt: the current password does not match the stored check value; "
                             "nothing was encrypted"));
        return QString();
    }
    // Only a warning: the empty password still builds a cipher and the text is encrypted.
    if ((key.isEmpty() ? currentPassword() : key).isEmpty())
        log(QtWarningMsg, tr("configEncrypt: encrypting under the empty password; anybody can decrypt the result"));
    QString sealed;
    if (!cipher->encrypt(text, &sealed)) {
        log(QtWarningMsg, tr("configEncrypt: %1").arg(PasswordCrypto::failureText(PasswordCrypto::Failure::Library)));
        return QString();
    }
    return sealed;
}

bool Config::decryptText(const QString &text, const QString &key, QString *plain)
{
    // Cleared first, so every failure path yields an empty string through configDecrypt.
    plain->clear();
    cipher.reset();
    if (!configCryptSetup(key)) {
        log(QtWarningMsg, tr("configDecrypt: the current password does not match the stored check value"));
        return false;
    }
    PasswordCrypto::Failure failure = PasswordCrypto::Failure::None;
    if (!cipher->decrypt(text, plain, &failure)) {
        log(QtWarningMsg, tr("configDecrypt: %1").arg(PasswordCrypto::failureText(failure)));
        return false;
    }
    return true;
}

QString Config::configDecrypt(const QString &text, const QString &key)
{
    QString plain;
    decryptText(text, key, &plain);
    return plain;
}

QString Config::configEncryptedText(QDomDocument plain)
{
    // Exactly what a plain save would have written, check value included.
    const QString sealed = configEncrypt(plainText(plain), QString());
    // Empty means encryption failed; configSaveText turns that into a refused save.
    if (sealed.isEmpty())
        return QString();
    QDomElement root = plain.documentElement();
    // Every child of the root, admin sections included, is replaced by one text node holding the
    // sealed plain text; the root and its attributes, chk among them, stay readable.
    while (!root.lastChild().isNull())
        root.removeChild(root.lastChild());
    root.setAttribute(QStringLiteral("enc"), QStringLiteral("true"));
    root.appendChild(plain.createTextNode(sealed));
    return plainText(plain);
}

void Config::configDecryptDoc()
{
    const QDomElement root = doc.documentElement();
    if (root.attribute(QStringLiteral("enc")) == QLatin1String("true")) {
        // decryptText checks the current password again after this signal and fails if it still
        // does not match.
        if (!configCheckPasswd(QString()))
            emit getPassword();
        QString plain;
        const bool opened = decryptText(root.text(), QString(), &plain);
        // Without a root the document can never be saved over the stored
        // file; a later load with the right password recovers it.
        doc = QDomDocument();
        if (!opened) {
            log(QtWarningMsg, tr("configDecryptDoc: the configuration could not be decrypted"));
            return;
        }
        // Carriage returns, literal or escaped, are stripped before parsing, as plainText strips
        // them on save.
        plain.remove(QStringLiteral("&#xd;"));
        plain.remove(QLatin1Char('\r'));
        QDomDocument parsed;
        if (!parsed.setContent(plain, false)) {
            log(QtWarningMsg, tr("configDecryptDoc: the decrypted configuration is not well-formed"));
            return;
        }
        doc = parsed;
        // Marked false so the loaded document reads as plain; whether the next save encrypts is
        // decided by the admin flag, not by this attribute.
        doc.documentElement().setAttribute(QStringLiteral("enc"), QStringLiteral("false"));
    }
    // The flag of the file being loaded, not what an earlier load left in the map.
    if (flagSet(adminOf(doc), QLatin1String(AdminKey::encryptDb)) && !configCheckPasswd(QString()))
        emit getPassword();
}

void Config::setUtf8Declaration(QDomDocument &copy)
{
    // The file is always written in UTF-8, whatever the file read declared.
    QDomNode child = copy.firstChild();
    while (!child.isNull()) {
        // Taken before removal, because a removed node no longer has siblings to walk to.
        QDomNode next = child.nextSibling();
        if (child.isProcessingInstruction() && child.toProcessingInstruction().target() == QLatin1String("xml"))
            copy.removeChild(child);
        child = next;
    }
    // Inserting before the first child puts the declaration first; on a document with no children
    // the null reference makes insertBefore append.
    copy.insertBefore(
        copy.createProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version='1.0' encoding='UTF-8'")),
        copy.firstChild());
}

QString Config::plainText(QDomDocument copy)
{
    setUtf8Declaration(copy);
    // Indents each nesting level by one space.
    QString text = copy.toString(1);
    // No value may carry a carriage return into the file, escaped or not.
    text.remove(QStringLiteral("&#xd;"));
    text.remove(QLatin1Char('\r'));
    return text;
}

bool Config::configSaveText(QString *text)
{
    // A document emptied by a failed decryption has no root; refusing here keeps the stored
    // encrypted file intact.
    if (doc.documentElement().isNull()) {
        log(QtWarningMsg, tr("configSave: the configuration has no root element; the file is left as it is"));
        return false;
    }
    // Built on a copy: the document itself never takes the encrypted form
    // and never gets a check value the file did not get.
    QDomDocument copy = doc.cloneNode(true).toDocument();
    const bool encryptAdmin = configEncryptAdmin();
    // With admin encryption on, a save is refused when the current password fails the check value.
    // With only database encryption, configWriteChk still declines to replace a non-matching check
    // value, but the plain file is written keeping the old one: e.g. encryptAdmin "false",
    // encryptDb "TRUE" and a stale password.
    if (encryptAdmin && !passes(copy, currentPassword())) {
        log(QtWarningMsg, tr("configSave: the current password does not match the stored check value; "
                             "the file is left as it is"));
        return false;
    }
    if (encryptAdmin || configEncryptDb())
        configWriteChk(copy);
    if (!encryptAdmin) {
        *text = plainText(copy);
        return true;
    }
    *text = configEncryptedText(copy);
    if (text->isEmpty()) {
        log(QtWarningMsg, tr("configSave: the configuration could not be encrypted; the file is left as it is"));
        return false;
    }
    return true;
}

bool Config::configSave(const QString &path)
{
    QString text;
    // The sense is inverted here: configSaveText's false becomes true, meaning nothing was
    // written.
    if (!configSaveText(&text))
        return true;

    // Written to a temporary file and renamed over the old one, so a reader
    // never meets a half-written file and a failure leaves the old file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        log(QtDebugMsg, tr("Failed to open config file for writing"));
        return true;
    }
    // The file holds account passwords.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = text.toUtf8();
    // A short write counts as a failure just like a failed commit; an uncommitted QSaveFile
    // discards its temporary file and the old file stays.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        log(QtWarningMsg, tr("configSave: writing %1 failed: %2").arg(path, file.errorString()));
        return true;
    }

    log(QtDebugMsg, tr("Config file saved."));
    // Reloading replaces doc with what was written, so an encrypted save is read back and
    // decrypted; admin entries from the file are merged over the current map.
    configLoad(path);
    return false;
}

void Config::configWriteAdmin()
{
    QDomElement root = doc.documentElement();
    if (root.isNull())
        return;
    const QDomNodeList old = root.elementsByTagName(QStringLiteral("admin"));
    // Walked from the end so that removals do not shift the indices still to visit; only direct
    // children of the root are removed, as adminOf reads only those.
    for (int i = old.count() - 1; i >= 0; --i) {
        if (old.at(i).parentNode() == root)
            root.removeChild(old.at(i));
    }

    QDomElement section = doc.createElement(QStringLiteral("admin"));
    // QMap iterates in key order, so entries are written sorted by key.
    for (auto it = admin.constBegin(); it != admin.constEnd(); ++it) {
        QDomElement entry = doc.createElement(it.key());
        entry.setAttribute(QStringLiteral("value"), it.value());
        section.appendChild(entry);
    }
    root.appendChild(section);
}

QMap<QString, QString> Config::adminOf(const QDomDocument &target)
{
    QMap<QString, QString> entries;
    const QDomElement root = target.documentElement();
    for (QDomElement section = root.firstChildElement(QStringLiteral("admin")); !section.isNull();
         section = section.nextSiblingElement(QStringLiteral("admin"))) {
        // A key repeated within or across sections keeps the last value read.
        for (QDomElement entry = section.firstChildElement(); !entry.isNull(); entry = entry.nextSiblingElement())
            entries.insert(entry.tagName(), entry.attribute(QStringLiteral("value")));
    }
    return entries;
}

void Config::configReadAdmin()
{
    const QMap<QString, QString> entries = adminOf(doc);
    // Merged into admin, never cleared: keys absent from the file keep their earlier values.
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
        admin.insert(it.key(), it.value());
}

bool Config::loadForChange(Config &other, const QString &path)
{
    // A file that is there but does not load (or decrypt) would be replaced
    // by the template: every account in it would be lost.
    if (other.configLoad(path) ? QFileInfo::exists(path) : other.doc.documentElement().isNull()) {
        log(QtWarningMsg, tr("%1 could not be read; it was not changed").arg(path));
        return false;
    }
    return true;
}

bool Config::configSaveAdmin(const QString &path)
{
    Config other(appProps, debug);
    if (!loadForChange(other, path))
        return true;
    // The other instance carries this object's admin map but the document freshly read from disk,
    // so document changes made here and not saved are not written.
    other.admin = admin;
    other.configWriteAdmin();
    return other.configSave(path);
}

QString Config::configDbLoc()
{
    const QString initDir = AppProps::text(appProps, SettingsKey::initDir);
    // An empty or missing location defaults to initDir and is stored in the map; it reaches the
    // file only through a later configWriteAdmin and save.
    if (admin.value(QLatin1String(AdminKey::dbLoc)).isEmpty())
        admin.insert(QLatin1String(AdminKey::dbLoc), initDir);
    return admin.value(QLatin1String(AdminKey::dbLoc));
}

bool Config::configPasswdChange(const QString &pwNew, const QString &pwOld)
{
    const QString path = AppProps::text(appProps, SettingsKey::config);
    Config other(appProps, debug);
    if (!loadForChange(other, path))
        return true;

    QDomElement root = other.doc.documentElement();
    if (other.configEncryptAdmin() || other.configEncryptDb()) {
        // The old password is taken as typed: "" is the empty password here.
        if (root.hasAttribute(QStringLiteral("chk")) && !passes(other.doc, pwOld)) {
            log(QtWarningMsg, tr("configPasswdChange: the old password does not match the stored check value; "
                                 "nothing was changed"));
            return true;
        }
    }
    // The one place where the check value may change to a new password. In a
    // plain file an old one protects nothing, and kept it would refuse the
    // next save that sets a flag under the new password.
    root.removeAttribute(QStringLiteral("chk"));

    // The previous value is kept so that a failed save restores it; configSave reads passwd while
    // building the check value and the encrypted text, so it must be set first.
    const QVariant previous = AppProps::get(appProps, SettingsKey::passwd);
    AppProps::set(appProps, SettingsKey::passwd, pwNew);
    if (other.configSave(path)) {
        AppProps::set(appProps, SettingsKey::passwd, previous);
        log(QtWarningMsg, tr("configPasswdChange: the configuration could not be saved; the password is unchanged"));
        return true;
    }
    // Emitted only once the file is stored under the new password.
    emit pwChange(pwOld, pwNew);
    return false;
}

void Config::passwdResetCompleteSlot()
{
    emit passwdResetCompleteSig();
}
