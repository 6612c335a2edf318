/*
 * Loads the shipped define.xml once through Config in initTestCase, keeping the parsed HandlerDef
 * list and the raw DOM. Each later slot checks that shared data. The checks cover unique and
 * grouped type ids and names, the fields the editor and archiver read, generic versus provider
 * types, an icon for every type, and that the build copied the file unchanged. initTestCase must
 * therefore run first, and cleanupTestCase frees the defs. The field helper reaches a field's
 * attributes through the parallel fieldKeys and fieldMaps lists.
 */
#include "config.h"
#include "debug.h"
#include "handlerdef.h"
#include "testenv.h"
#include "testsupport.h"

#include <QDomElement>
#include <QFile>
#include <QImage>
#include <QRegExp>
#include <QSet>
#include <QtTest>

#include <memory>

// Checks the define.xml we ship against what the account editor, the
// section writer and the browse window rely on.
class TestDefineXml : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void typesAreUniqueAndGrouped();
    void fieldsServeEditorAndArchiver();
    void providersAndGenericTypes();
    void everyTypeHasAnIcon();
    void iconLookup_data();
    void iconLookup();
    void copiedBesideTheExecutable();

private:
    // Finds the key's index in fieldKeys and reads the attribute from the map at the same index in
    // fieldMaps. An absent key gives a null QString, so any comparison against it fails instead of
    // reading out of range.
    QString field(const HandlerDef *def, const QString &key, const QString &attr) const;
    // Supplies the properties and debug object that Config needs; it is reset only after the defs
    // are deleted.
    std::unique_ptr<TestEnv> env;
    QObject *props = nullptr;
    Debug *debug = nullptr;
    // Owned here: filled by configReadDefs and deleted with qDeleteAll in cleanupTestCase.
    QList<HandlerDef *> defs;
    // The document exactly as written in the file, so a check can see which attributes are present
    // apart from what configReadDefs produced.
    QDomDocument raw;
    const QString shipped = QStringLiteral(QUORVANE_SOURCE_DIR "/resources/define.xml");
};

void TestDefineXml::initTestCase()
{
    // A fresh environment must be valid before Config is built on its properties.
    env.reset(new TestEnv);
    QVERIFY(env->isValid());
    props = env->appProps();
    debug = env->debug();
    Config config(props, debug);
    // The shipped file must make configLoad return false, which this test takes as a successful
    // load.
    QCOMPARE(config.configLoad(shipped), false);
    config.configReadDefs(&defs);
    // An empty or truncated read would let every per-type loop pass without checking anything, so
    // at least three definitions are required.
    QVERIFY(defs.size() >= 3);
    // Kept after config goes out of scope for the raw attribute checks in
    // fieldsServeEditorAndArchiver.
    raw = config.document();
}

void TestDefineXml::cleanupTestCase()
{
    // The definitions are freed before the environment they were read under.
    qDeleteAll(defs);
    env.reset();
}

QString TestDefineXml::field(const HandlerDef *def, const QString &key, const QString &attr) const
{
    const int index = def->fieldKeys->indexOf(key);
    return index < 0 ? QString() : def->fieldMaps->at(index)->value(attr);
}

void TestDefineXml::typesAreUniqueAndGrouped()
{
    QSet<QString> ids;
    QSet<QString> names;
    // Types already left behind: meeting one again means its defs are split. With types A, A, B,
    // A, reaching B closes A, so the last A is found here and fails.
    QSet<QString> closedGroups;
    QString group;
    for (const HandlerDef *def : defs) {
        const QString id = def->attributes->value("def");
        const QString name = def->attributes->value("name");
        const QString type = def->attributes->value("type");
        QVERIFY2(!id.isEmpty() && !name.isEmpty() && !type.isEmpty(), qPrintable(id));
        // Sections and icons compare ids without letter case.
        QVERIFY2(!ids.contains(id.toLower()), qPrintable("repeated def " + id));
        ids << id.toLower();
        // The editor finds a type by its shown name.
        QVERIFY2(!names.contains(name), qPrintable("repeated name " + name));
        names << name;
        if (type != group) {
            QVERIFY2(!closedGroups.contains(type), qPrintable("group not adjacent: " + type));
            // The empty starting group is never recorded, so the first type cannot clash with it.
            if (!group.isEmpty())
                closedGroups << group;
            group = type;
        }
    }
}

void TestDefineXml::fieldsServeEditorAndArchiver()
{
    // What the editor's validation admits for every field but the password.
    const QRegExp general("^[a-zA-Z0-9-_@#.]*$");
    for (const HandlerDef *def : defs) {
        const QString id = def->attributes->value("def");
        const QStringList &keys = *def->fieldKeys;
        // A repeated key would make the set smaller than the list.
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
        // These six keys must exist in every type because the checks below read them through
        // field().
        for (const char *key : {"acct", "server", "host", "port", "login", "passwd"})
            QVERIFY2(keys.contains(key), qPrintable(id + " lacks " + key));

        QSet<QString> shownNames;
        for (int i = 0; i < keys.size(); ++i) {
            const QMap<QString, QString> &map = *def->fieldMaps->at(i);
            // Only fields marked req="1" get the shown-field checks; all others are skipped.
            if (map.value("req") != "1")
                continue;
            const QString where = id + "/" + keys.at(i);
            // A shown field without a value would always fail the check.
            QVERIFY2(keys.at(i) == "space" || QStringList({"line", "pw", "list"}).contains(map.value("type")),
                     qPrintable(where));
            // Each shown field needs a label, and no label may repeat within one type.
            QVERIFY2(!map.value("name").isEmpty() && !shownNames.contains(map.value("name")), qPrintable(where));
            shownNames << map.value("name");
            // A suggested line value must match the editor's pattern; an empty suggestion passes
            // because the pattern allows zero characters.
            if (map.value("type") == "line")
                QVERIFY2(general.indexIn(map.value("sug"), 0) >= 0, qPrintable(where + " suggests a refused value"));
        }
        // The account name, login and password must be shown in every type.
        for (const char *key : {"acct", "login", "passwd"})
            QVERIFY2(field(def, key, "req") == "1", qPrintable(id + " hides " + key));
        QCOMPARE(field(def, "passwd", "type"), QString("pw"));

        // The suggested server decides the protocol, and only IMAP or POP3 is accepted.
        QVERIFY2(QStringList({"IMAP", "POP3"}).contains(field(def, "server", "sug")), qPrintable(id));
        bool ok = false;
        // toInt leaves ok false for an empty or non-numeric suggestion, which fails just as 0 or
        // 65536 does.
        const int port = field(def, "port", "sug").toInt(&ok);
        QVERIFY2(ok && port > 0 && port < 65536, qPrintable(id));
    }

    // The server fields carry their suggestion explicitly.
    const QDomElement root = raw.documentElement();
    // Walks only the root's direct handler children, independent of what configReadDefs built.
    for (QDomElement handler = root.firstChildElement("handler"); !handler.isNull();
         handler = handler.nextSiblingElement("handler")) {
        for (const char *key : {"server", "host", "port"})
            QVERIFY2(handler.firstChildElement(key).hasAttribute("sug"),
                     qPrintable(handler.attribute("def") + "/" + key));
    }
}

void TestDefineXml::providersAndGenericTypes()
{
    bool gmail = false;
    bool genericImap = false;
    bool genericPop = false;
    int providers = 0;
    for (const HandlerDef *def : defs) {
        const QString host = field(def, "host", "sug");
        const QString server = field(def, "server", "sug");
        // An empty host suggestion marks a generic type; a preset host marks a provider.
        if (host.isEmpty()) {
            // A generic type: the user enters host and port.
            QCOMPARE(field(def, "host", "req"), QString("1"));
            QCOMPARE(field(def, "port", "req"), QString("1"));
            // Accumulated with |=, so one generic IMAP type and one generic POP3 type anywhere in
            // the list are enough.
            genericImap |= server == "IMAP";
            genericPop |= server == "POP3";
            continue;
        }
        ++providers;
        // Every provider must suggest IMAP and the same port.
        QCOMPARE(server, QString("IMAP"));
        QCOMPARE(field(def, "port", "sug"), QString("993"));
        if (def->attributes->value("name") == "Gmail") {
            gmail = true;
            QCOMPARE(host, QString("imap.gmail.com"));
            QVERIFY(field(def, "passwd", "tip").contains("app password"));
        }
    }
    QVERIFY(gmail);
    QVERIFY(genericImap);
    QVERIFY(genericPop);
    QVERIFY(providers >= 3);
}

void TestDefineXml::everyTypeHasAnIcon()
{
    for (const HandlerDef *def : defs) {
        // iconResource tries the def first and then the type. An empty path means neither matched,
        // and QImage then checks that the resource actually decodes.
        const QString path = HandlerDef::iconResource(def->attributes->value("def"), def->attributes->value("type"));
        QVERIFY2(!path.isEmpty(), qPrintable("no icon for " + def->attributes->value("def")));
        QVERIFY2(!QImage(path).isNull(), qPrintable(path));
    }
}

// Rows trace iconResource's order. A def that matches in any letter case wins: Email_GMail gives
// :/email_gmail. Otherwise the type is lowercased: Save gives :/save. When neither has an icon,
// the result is an empty string.
void TestDefineXml::iconLookup_data()
{
    QTest::addColumn<QString>("def");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("icon");
    QTest::newRow("def in mixed case") << "Email_GMail"
                                       << "Providers"
                                       << ":/email_gmail";
    QTest::newRow("def first") << "email_imap"
                               << "Save"
                               << ":/email_imap";
    QTest::newRow("type when def has none") << "unknown"
                                            << "Save"
                                            << ":/save";
    QTest::newRow("empty def, type") << ""
                                     << "save"
                                     << ":/save";
    QTest::newRow("neither") << "unknown"
                             << "Servers"
                             << "";
    QTest::newRow("both empty") << ""
                                << ""
                                << "";
}

void TestDefineXml::iconLookup()
{
    QFETCH(QString, def);
    QFETCH(QString, type);
    QFETCH(QString, icon);
    QCOMPARE(HandlerDef::iconResource(def, type), icon);
}

void TestDefineXml::copiedBesideTheExecutable()
{
    // A missing copy reads as empty and fails here with its own message before the byte-for-byte
    // compare.
    const QByteArray copy = TestSupport::readFile(QUORVANE_BINARY_DIR "/app/define.xml");
    QVERIFY(!copy.isEmpty());
    QCOMPARE(copy, TestSupport::readFile(shipped));
}

QTEST_GUILESS_MAIN(TestDefineXml)
#include "tst_definexml.moc"
