/*
 * Exercises Config's readers and writers for the account, handler-definition, alarm and admin
 * parts of the XML configuration. Each test writes a file to the environment's config path, loads
 * it into a Config, and compares either the objects the readers return or the DOM the writers
 * produce. init builds a fresh TestEnv before every test and cleanup drops it, so props, debug and
 * path always belong to the current test. Readers hand out heap objects, which a Lists holder
 * deletes when it leaves scope. The round-trip tests write, save, reload and read back, and
 * threeSavesChangeNothing checks that repeated load/save cycles settle on one file.
 */
#include "acctdetails.h"
#include "alarm.h"
#include "appprops.h"
#include "config.h"
#include "debug.h"
#include "handlerdef.h"
#include "testenv.h"
#include "testsupport.h"

#include <QDomElement>
#include <QtTest>

#include <memory>

using TestSupport::canonicalXml;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {
// Owns what the readers hand out.
struct Lists
{
    QList<Alarm *> alarms;
    QList<AcctDetails *> accts;
    QList<HandlerDef *> defs;
    // Deletes every pointer in all three lists, so anything placed in them must be heap-allocated
    // and owned by nothing else. The stale alarm in alarmsRoundTrip is deleted by hand because the
    // reader has already taken it out of the list.
    ~Lists()
    {
        qDeleteAll(alarms);
        qDeleteAll(accts);
        qDeleteAll(defs);
    }
};

// Collects the value attribute of each direct child element in document order, with an empty
// string for a child without one. When tags is given, the tag names are appended in the same
// order, so both lists line up index by index.
QStringList childValues(const QDomElement &parent, QStringList *tags = nullptr)
{
    QStringList values;
    for (QDomElement child = parent.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (tags)
            *tags << child.tagName();
        values << child.attribute("value");
    }
    return values;
}

// One line per account: handler, name, then every key with its values in order.
QString describe(const QList<AcctDetails *> &accts)
{
    QStringList lines;
    for (const AcctDetails *acct : accts) {
        // handler and acct lead the line, and then every key follows again, those two included,
        // each with all its values joined by '|'. A repeated key therefore shows as one part, such
        // as host=c1|c2.
        QStringList parts{acct->value("handler"), acct->value("acct")};
        for (const QString &key : acct->uniqueKeys())
            parts << key + "=" + acct->values(key).join('|');
        lines << parts.join(' ');
    }
    // threeSavesChangeNothing compares this text between rounds, so it has to cover every value
    // the reader returns.
    return lines.join('\n');
}
}

// QtTest runs each private slot as a test function, calling init before and cleanup after each
// one.
class TestSections : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void alarmsRoundTrip();
    void alarmsReaderEdges();
    void alarmsReaderWarnsOfWhatItCannotRead_data();
    void alarmsReaderWarnsOfWhatItCannotRead();
    void defsReader();
    void accountsRoundTrip();
    void readersIgnoreCaseButPreferExactNames();
    void threeSavesChangeNothing();
    void archiveDirectory();

private:
    // Reads the two handler definitions of define-small.xml into lists.defs, where the tests that
    // write accounts pass them to configWriteAccts.
    void loadDefs(Lists &lists);
    // Recreated by init for every test, so each test starts from its own environment and config
    // file.
    std::unique_ptr<TestEnv> env;
    // Property holder from the environment, passed to every Config and Alarm the tests build.
    QObject *props = nullptr;
    Debug *debug = nullptr;
    // Config file of the current environment; tests write their input XML here and save back to
    // it.
    QString path;
};

void TestSections::init()
{
    env.reset(new TestEnv);
    QVERIFY(env->isValid());
    props = env->appProps();
    debug = env->debug();
    path = env->configPath();
}

void TestSections::cleanup()
{
    // Destroys the environment after each test, before init builds the next one.
    env.reset();
}

void TestSections::loadDefs(Lists &lists)
{
    Config defs(props, debug);
    // configLoad returns false on success; defsReader shows it returning true for a missing file.
    QCOMPARE(defs.configLoad(QUORVANE_TEST_DATA "/define-small.xml"), false);
    defs.configReadDefs(&lists.defs);
    QCOMPARE(lists.defs.size(), 2);
}

void TestSections::alarmsRoundTrip()
{
    // The file already has an alarms section followed by an admin element. The write must
    // therefore replace the old section rather than add a second one, and the result must end with
    // alarms.
    QVERIFY(writeFile(path, "<config><handler def='IMAP'><acct name='A'/></handler><alarms><alarm id='1'/></alarms>"
                            "<admin/></config>"));
    Config config(props, debug);
    QCOMPARE(config.configLoad(path), false);

    Alarm alarm(props, debug);
    // B names no account in the file, so it is written out but dropped when the alarm is read
    // back.
    alarm.alarmSetAccounts({"A", "B"});
    alarm.alarmSetSchedule("Weekly");
    alarm.alarmSetMinutes(60);
    // Worked values: QTime(8,5,9) is written as 080509 and QDate(2013,3,20) as 03202013, month
    // first.
    alarm.alarmSetTod(QTime(8, 5, 9));
    alarm.alarmAddDays({"1", "5"});
    alarm.alarmSetDom(1);
    alarm.alarmSetDate(QDate(2013, 3, 20));
    // enabled 1 is written as the text true and 0 as false.
    alarm.alarmSetEnabled(1);
    alarm.alarmSetId(3);
    // A Weekly schedule saved with no day ticked.
    Alarm unset(props, debug);
    // This alarm never sets minutes or dom, yet it is written with 60 and 1, the values an Alarm
    // starts with.
    unset.alarmSetSchedule("Weekly");
    // A null date and an empty day list are written as empty values, and the unset time is written
    // as 000000.
    unset.alarmSetDate(QDate());
    unset.alarmSetEnabled(0);
    unset.alarmSetId(4);
    // These are stack objects, so the list is a plain QList rather than a Lists holder, which
    // would delete them.
    QList<Alarm *> list{&alarm, &unset};
    config.configWriteAlarms(&list);

    const QDomElement root = config.document().documentElement();
    QCOMPARE(root.elementsByTagName("alarms").count(), 1);
    QCOMPARE(root.lastChildElement().tagName(), QString("alarms"));
    // The first alarm written is id 3; the old id 1 alarm from the file is gone.
    const QDomElement written = root.lastChildElement().firstChildElement();
    QCOMPARE(written.tagName(), QString("alarm"));
    QCOMPARE(written.attribute("id"), QString("3"));
    QStringList tags;
    QCOMPARE(childValues(written, &tags),
             (QStringList{"A,B", "Weekly", "60", "080509", "1,5", "1", "03202013", "true"}));
    QCOMPARE(tags, (QStringList{"acct", "schedule", "minutes", "tod", "days", "dom", "date", "enabled"}));
    QCOMPARE(childValues(written.nextSiblingElement()),
             (QStringList{"", "Weekly", "60", "000000", "", "1", "", "false"}));

    // configSave also returns false on success.
    QCOMPARE(config.configSave(path), false);
    Config again(props, debug);
    again.configLoad(path);
    Lists read;
    read.alarms << new Alarm(props, debug); // emptied, not destroyed, by the reader
    // Kept aside so it can still be deleted after the reader has removed it from the list.
    Alarm *stale = read.alarms.first();
    again.configReadAlarms(&read.alarms);
    // Freed here because Lists no longer holds it once the reader has emptied the list.
    delete stale;
    QCOMPARE(read.alarms.size(), 2);
    const Alarm *back = read.alarms.first();
    QCOMPARE(back->alarmGetId(), qint64(3));
    QCOMPARE(back->alarmGetAccounts(), QStringList{"A"}); // B is no stored account
    QCOMPARE(back->alarmGetSchedule(), QString("Weekly"));
    QCOMPARE(back->alarmGetMinutes(), qint64(60));
    QCOMPARE(back->alarmGetTod(), QTime(8, 5, 9));
    QCOMPARE(back->alarmGetDays(), (QStringList{"1", "5"}));
    QCOMPARE(back->alarmGetDom(), qint64(1));
    QCOMPARE(back->alarmGetDate(), QDate(2013, 3, 20));
    QCOMPARE(back->alarmGetEnabled(), qint8(1));
    const Alarm *second = read.alarms.at(1);
    QVERIFY(second->alarmGetAccounts().isEmpty());
    QCOMPARE(second->alarmGetDays(), QStringList()); // no day, not the day ""
    QVERIFY(second->alarmGetDate().isNull());
    QCOMPARE(second->alarmGetEnabled(), qint8(0));

    // An empty list still leaves one, empty, section.
    QList<Alarm *> empty;
    // Writing an empty list into a document that already has an alarms section leaves exactly one
    // empty section.
    again.configWriteAlarms(&empty);
    const QDomElement section = again.document().documentElement().lastChildElement();
    QCOMPARE(section.tagName(), QString("alarms"));
    QVERIFY(section.firstChildElement().isNull());
    QCOMPARE(again.document().documentElement().elementsByTagName("alarms").count(), 1);
}

void TestSections::alarmsReaderEdges()
{
    // Edge cases for the reader: repeated and unknown account names, a handler without def, an
    // alarm without id, values that do not parse or overflow, unknown children, and a second
    // alarms section.
    QVERIFY(writeFile(path, R"(<config>
 <handler def='IMAP'><acct name='A'/><acct name='B'/></handler>
 <handler><acct name='NoDef'/></handler>
 <alarms>
  <alarm id='1'>
   <acct value='A,X,B,X,A'/><acct value='B,NoDef,A,A'/>
   <days value='1,3'/><days value=''/>
   <enabled value='TRUE'/><tod value='2561'/><date value='02302013'/>
  </alarm>
  <alarm><acct value='A'/></alarm>
  <alarm id='99999999999'><enabled value='yes'/><minutes value='ten'/><dom value='4294967297'/></alarm>
 </alarms>
 <alarms><alarm id='7'><acct value=''/><unknown value='x'/></alarm></alarms>
</config>)"));
    Config config(props, debug);
    config.configLoad(path);
    Lists read;
    config.configReadAlarms(&read.alarms);
    // There are four alarm elements but three alarms. The expected values below match the first,
    // third and fourth elements, so the alarm without an id attribute is the one left out, while
    // both sections are read.
    QCOMPARE(read.alarms.size(), 3);

    const Alarm *first = read.alarms.at(0);
    // Of B,NoDef,A,A only NoDef is dropped, because its handler has no def; repeated names are
    // kept in order.
    QCOMPARE(first->alarmGetAccounts(), (QStringList{"B", "A", "A"})); // the second acct replaces
    QCOMPARE(first->alarmGetDays(), (QStringList{"1", "3"}));          // an empty value adds no day
    QCOMPARE(first->alarmGetEnabled(), qint8(1));
    // tod 2561 is not a six-digit hhmmss value and 02302013 names 30 February, so they fall back
    // to midnight and to a null date.
    QCOMPARE(first->alarmGetTod(), QTime(0, 0, 0));
    QVERIFY(first->alarmGetDate().isNull());

    const Alarm *numbers = read.alarms.at(1);
    // The values id 99999999999, minutes ten, dom 4294967297 and enabled yes all come back as 0.
    // enabled accepts TRUE as 1 but yes only as 0.
    QCOMPARE(numbers->alarmGetId(), qint64(0));
    QCOMPARE(numbers->alarmGetEnabled(), qint8(0));
    QCOMPARE(numbers->alarmGetMinutes(), qint64(0));
    QCOMPARE(numbers->alarmGetDom(), qint64(0));

    const Alarm *last = read.alarms.at(2);
    QCOMPARE(last->alarmGetId(), qint64(7));
    // An acct value of '' gives no account rather than one empty name, and the unknown child is
    // ignored.
    QVERIFY(last->alarmGetAccounts().isEmpty());
    QCOMPARE(last->alarmGetEnabled(), qint8(1)); // no enabled child: the default
    // There is no minutes child either, so the starting value of 60 holds.
    QCOMPARE(last->alarmGetMinutes(), qint64(60));

    QStringList names{"A", "X", "B", "X", "A"};
    // Keeps only the names found in the first list, preserving order and repeats: A,X,B,X,A
    // becomes A,B,A.
    config.configFilterAccts({"A", "B"}, &names);
    QCOMPARE(names, (QStringList{"A", "B", "A"}));
}

void TestSections::alarmsReaderWarnsOfWhatItCannotRead_data()
{
    QTest::addColumn<QString>("alarm");
    QTest::addColumn<QStringList>("warnings");

    // Builds the expected warning for one field; the test strips the level and timestamp from the
    // log line before comparing.
    auto one = [](const QString &field, const QString &value) {
        return QStringLiteral("Schedule 5: the stored %1 \"%2\" is not understood").arg(field, value);
    };
    // Valid values at their edges produce no warning: 29 February of a leap year, 31 as day of
    // month, and weekday 7.
    QTest::newRow("all understood") << "<alarm id='5'><tod value='080509'/><minutes value='60'/>"
                                       "<enabled value='TRUE'/><days value='1,7'/><dom value='31'/>"
                                       "<date value='02292016'/><schedule value='Weekly'/></alarm>"
                                    << QStringList();
    // Empty days and date are the unset values the writer produces, so they are not errors.
    QTest::newRow("unset date and days") << "<alarm id='5'><days value=''/><date value=''/></alarm>" << QStringList();
    QTest::newRow("time") << "<alarm id='5'><tod value='99xx99'/></alarm>" << QStringList{one("tod", "99xx99")};
    QTest::newRow("negative minutes") << "<alarm id='5'><minutes value='-5'/></alarm>"
                                      << QStringList{one("minutes", "-5")};
    QTest::newRow("enabled") << "<alarm id='5'><enabled value='maybe'/></alarm>"
                             << QStringList{one("enabled", "maybe")};
    // Each of the following rows breaks one bound: weekday 9, day 32, month 13, negative minutes,
    // a non-boolean enabled, and a time with letters.
    QTest::newRow("weekday") << "<alarm id='5'><days value='1,9'/></alarm>" << QStringList{one("days", "1,9")};
    QTest::newRow("day of month") << "<alarm id='5'><dom value='32'/></alarm>" << QStringList{one("dom", "32")};
    QTest::newRow("date") << "<alarm id='5'><date value='13452013'/></alarm>" << QStringList{one("date", "13452013")};
    // The id contains a newline character reference, and the warning shows that newline as a
    // space. minutes 0 is refused too, so minutes must be positive.
    QTest::newRow("id") << "<alarm id='x&#10;y'><minutes value='0'/></alarm>"
                        << QStringList{"Schedule x y: the stored id \"x y\" is not understood",
                                       "Schedule x y: the stored minutes \"0\" is not understood"};
}

// A stored value that does not read is told, with its schedule and field,
// and then read as before.
void TestSections::alarmsReaderWarnsOfWhatItCannotRead()
{
    QFETCH(QString, alarm);
    QFETCH(QStringList, warnings);
    // The row's alarm is the whole alarms content; whatever the reader warns about, it must still
    // return exactly one alarm.
    QVERIFY(writeFile(path, "<config><alarms>" + alarm.toUtf8() + "</alarms></config>"));
    Config config(props, debug);
    config.configLoad(path);
    Lists read;
    // Captures only lines logged from here on, so nothing printed while loading is counted.
    LogCapture log;
    config.configReadAlarms(&read.alarms);
    QCOMPARE(read.alarms.size(), 1);
    QStringList warned;
    for (const QString &line : log.lines()) {
        // Lines look like 'WARNING: 2013-03-20T14:05:09 Schedule 5: ...'. Searching from index 9,
        // just past the level prefix, finds the space after the timestamp, and the text after it
        // is kept.
        if (line.startsWith("WARNING: "))
            warned << line.mid(line.indexOf(' ', 9) + 1);
    }
    QCOMPARE(warned, warnings);
}

void TestSections::defsReader()
{
    // Definitions are read under any root element. Only direct children named exactly handler
    // count, so Handler and the one nested in group are skipped, and text and comments inside a
    // handler are ignored.
    QVERIFY(writeFile(path, R"(<anything>
 <handler def='One' name='First' type='G'>
  text <!-- a comment -->
  <acct name='Name' req='1' type='line'><nested/></acct>
  <login name='Login' req='1' type='line'/>
  <login name='Login again' sug='s' tip='t' edit='e'/>
 </handler>
 <Handler def='NotAType'/>
 <group><handler def='Nested'/></group>
 <handler/>
</anything>)"));
    Config config(props, debug);
    QCOMPARE(config.configLoad(path), false);
    Lists lists;
    config.configReadDefs(&lists.defs);
    QCOMPARE(lists.defs.size(), 2);

    const HandlerDef *one = lists.defs.at(0);
    QCOMPARE(*one->attributes, (QMap<QString, QString>{{"def", "One"}, {"name", "First"}, {"type", "G"}}));
    // fieldKeys lists each child element's tag in order, duplicates kept, and fieldMaps holds one
    // attribute map per child; the element nested inside acct adds nothing.
    QCOMPARE(*one->fieldKeys, (QStringList{"acct", "login", "login"}));
    QCOMPARE(one->fieldMaps->size(), 3);
    // Every field map holds name, req, type, sug, tip and edit, with empty strings for the ones
    // missing from the element.
    QCOMPARE(*one->fieldMaps->at(1),
             (QMap<QString, QString>{
                 {"name", "Login"}, {"req", "1"}, {"edit", ""}, {"type", "line"}, {"sug", ""}, {"tip", ""}}));
    QCOMPARE(one->fieldMaps->at(2)->value("sug"), QString("s"));

    const HandlerDef *empty = lists.defs.at(1);
    // A bare handler still gets def, name and type, each empty.
    QCOMPARE(*empty->attributes, (QMap<QString, QString>{{"def", ""}, {"name", ""}, {"type", ""}}));
    QVERIFY(empty->fieldKeys->isEmpty());
    QVERIFY(empty->fieldMaps->isEmpty());

    // Reading a second time appends to the list instead of replacing it, giving four.
    config.configReadDefs(&lists.defs);
    QCOMPARE(lists.defs.size(), 4);

    // A missing file reads as no types at all.
    Config missing(props, debug);
    // configLoad reports the missing file with true, yet this Config stays usable and reads no
    // definitions.
    QCOMPARE(missing.configLoad(env->path() + "/none.xml"), true);
    Lists none;
    missing.configReadDefs(&none.defs);
    QVERIFY(none.defs.isEmpty());
}

void TestSections::accountsRoundTrip()
{
    Lists lists;
    loadDefs(lists);

    // Owned by lists once appended, so the Lists destructor frees it.
    auto *work = new AcctDetails;
    // Markup characters and a non-ASCII letter in the name, and commas and quotes in the password,
    // check escaping through save and load.
    work->insert("acct", QString::fromUtf8("Wörk & <Co>"));
    work->insert("handler", "IMAP");
    work->insert("host", "imap.example.org");
    work->insert("login", "me@example.org");
    work->insert("passwd", "p,a\"s's<w>");
    // stray is not among the written fields, so it is lost when saved.
    work->insert("stray", "not a field");
    auto *pop = new AcctDetails;
    pop->insert("acct", "Old");
    pop->insert("handler", "POP3");
    pop->insert("host", "pop.example.org");
    // A second value for the same key.
    pop->insert("host", "second");
    pop->insert("port", "995");
    lists.accts << work << pop;

    Config config(props, debug);
    config.configLoad(path);
    config.configWriteAccts(&lists.defs, &lists.accts);
    const QDomElement root = config.document().documentElement();
    const QDomElement imap = root.firstChildElement("handler");
    QCOMPARE(imap.attribute("def"), QString("IMAP"));
    const QDomElement account = imap.firstChildElement();
    QCOMPARE(account.tagName(), QString("acct"));
    QCOMPARE(account.attribute("name"), QString::fromUtf8("Wörk & <Co>"));
    QStringList tags;
    // Fields come in a fixed order that is not the insertion order, with empty values for the ones
    // the account lacks; both types here get the same five tags.
    QCOMPARE(childValues(account, &tags), (QStringList{"", "imap.example.org", "", "me@example.org", "p,a\"s's<w>"}));
    QCOMPARE(tags, (QStringList{"server", "host", "port", "login", "passwd"}));
    // The repeated "host" of POP3 is written once, with both values joined.
    const QDomElement popAccount = imap.nextSiblingElement("handler").firstChildElement();
    tags.clear();
    // Both host values are joined with a comma into one value, and this reads back as that single
    // joined string.
    QCOMPARE(childValues(popAccount, &tags), (QStringList{"", "pop.example.org,second", "995", "", ""}));
    QCOMPARE(tags, (QStringList{"server", "host", "port", "login", "passwd"}));

    QCOMPARE(config.configSave(path), false);
    Config again(props, debug);
    again.configLoad(path);
    Lists read;
    // This entry stays at index 0, so the accounts that are read start at index 1.
    read.accts << new AcctDetails; // the reader appends
    again.configReadAccts(&read.accts);
    QCOMPARE(read.accts.size(), 3);
    const AcctDetails *back = read.accts.at(1);
    QCOMPARE(back->value("acct"), QString::fromUtf8("Wörk & <Co>"));
    QCOMPARE(back->value("handler"), QString("IMAP"));
    QCOMPARE(back->value("passwd"), QString("p,a\"s's<w>"));
    // server was written empty, so it reads back empty.
    QCOMPARE(back->value("server"), QString());
    QVERIFY(!back->contains("stray"));
    QCOMPARE(read.accts.at(2)->values("host"), QStringList{"pop.example.org,second"});

    QStringList names{"left over"};
    // configAcctNames replaces what the list held, while configHandlerDefs below appends to it.
    again.configAcctNames(names);
    QCOMPARE(names, (QStringList{QString::fromUtf8("Wörk & <Co>"), "Old"}));
    QStringList defs{"kept"};
    again.configHandlerDefs(&defs);
    QCOMPARE(defs, (QStringList{"kept", "IMAP", "POP3"}));
}

void TestSections::readersIgnoreCaseButPreferExactNames()
{
    // Two sections whose defs differ only in case, accounts Work and work, a def='' section and a
    // handler without def.
    QVERIFY(writeFile(path, R"(<config>
 <handler def='IMAP'>
  <acct name='Work'><host value='work.example'/><login value='w1'/><login value='w2'/></acct>
  <acct name='work'><host value='other.example'/><acct value='renamed'/><handler value='POP3'/></acct>
 </handler>
 <handler def='imap'><acct name='Home'><host value='home.example'/></acct></handler>
 <handler def=''><acct name='Orphan'/></handler>
 <handler><acct name='NoSection'/></handler>
</config>)"));
    Config config(props, debug);
    config.configLoad(path);

    auto fields = [&](const QString &id, const QString &name) {
        AcctDetails map;
        config.configAcctFields(id, name, &map);
        return map.values("host").join('|');
    };
    QCOMPARE(fields("IMAP", "Work"), QString("work.example"));
    // An exact match on both def and name wins over the case-insensitive ones.
    QCOMPARE(fields("imap", "work"), QString("other.example"));
    QCOMPARE(fields("Imap", "WORK"), QString("work.example")); // no exact name: the first in file order
    // home exists only under imap, as Home, so it is found by matching both def and name without
    // regard to case.
    QCOMPARE(fields("IMAP", "home"), QString("home.example"));
    // An empty def or an empty name finds nothing, even though a handler with def='' exists.
    QCOMPARE(fields("", "Orphan"), QString());
    QCOMPARE(fields("IMAP", ""), QString());

    QStringList names;
    // Gathers accounts from every section whose def matches without regard to case, in file order,
    // appending to the list.
    config.configHandlerAcctNames("iMaP", &names);
    QCOMPARE(names, (QStringList{"Work", "work", "Home"}));
    names.clear();
    config.configHandlerAcctNames("", &names);
    QVERIFY(names.isEmpty());
    config.configAcctNames(names);
    QCOMPARE(names, (QStringList{"Work", "work", "Home", "Orphan"}));

    // Every account once, with its own values.
    Lists read;
    config.configReadAccts(&read.accts);
    QCOMPARE(read.accts.size(), 4);
    QCOMPARE(read.accts.at(0)->value("login"), QString("w1"));
    // value gives the first of the repeated values, and values gives all of them in file order.
    QCOMPARE(read.accts.at(0)->values("login"), (QStringList{"w1", "w2"}));
    const AcctDetails *second = read.accts.at(1);
    QCOMPARE(second->value("host"), QString("other.example"));
    // A child element wins over the attribute.
    QCOMPARE(second->value("acct"), QString("renamed"));
    QCOMPARE(second->value("handler"), QString("POP3"));
    // Home keeps its section's def exactly as written, in lower case.
    QCOMPARE(read.accts.at(2)->value("handler"), QString("imap"));
    QCOMPARE(read.accts.at(3)->value("acct"), QString("Orphan"));
}

void TestSections::threeSavesChangeNothing()
{
    Lists defs;
    loadDefs(defs);
    // Case variants of defs, a def='' section, an empty POP3 section, and an unknown type Exchange
    // with a repeated host and an unknown key zeta.
    QVERIFY(writeFile(path, R"(<config>
 <handler def='imap'><acct name='A'><host value='a.example'/><passwd value='x,y'/></acct></handler>
 <handler def='IMAP'><acct name='B'><host value='b.example'/><port value='143'/></acct>
                     <acct name='b'><host value='b2.example'/></acct></handler>
 <handler def='Exchange'><acct name='C'><host value='c1'/><zeta value='z'/><host value='c2'/></acct></handler>
 <handler def='exchange'><acct name='D'><login value='d'/></acct></handler>
 <handler def=''><acct name='E'><login value='e'/></acct></handler>
 <handler def='POP3'/>
 <alarms><alarm id='1'><acct value='A,b,C,D,E'/><schedule value='Daily'/></alarm></alarms>
</config>)"));

    QStringList files;
    QStringList accounts;
    // Each round reads accounts and alarms, writes them back with the definitions and saves. Round
    // 0 normalises the hand-written file, and later rounds must reproduce it.
    for (int round = 0; round < 3; ++round) {
        Config config(props, debug);
        QCOMPARE(config.configLoad(path), false);
        Lists read;
        config.configReadAccts(&read.accts);
        config.configReadAlarms(&read.alarms);
        // Recorded as read at the start of the round, before that round's write.
        accounts << describe(read.accts);
        config.configWriteAccts(&defs.defs, &read.accts);
        config.configWriteAlarms(&read.alarms);
        QCOMPARE(config.configSave(path), false);
        files << canonicalXml(readFile(path));
    }
    // Round 0's output must already be stable: saving it twice more changes nothing.
    QCOMPARE(files.at(1), files.at(0));
    QCOMPARE(files.at(2), files.at(0));

    Config final(props, debug);
    final.configLoad(path);
    Lists read;
    final.configReadAccts(&read.accts);
    final.configReadAlarms(&read.alarms);
    // Reads after round 0's save must all agree. Round 0's own read, taken from the hand-written
    // file, may differ.
    QCOMPARE(describe(read.accts), accounts.at(1));
    QCOMPARE(accounts.at(2), accounts.at(1));

    QMap<QString, const AcctDetails *> byName;
    for (const AcctDetails *acct : read.accts)
        byName.insert(acct->value("acct"), acct);
    // QMap orders upper case before lower case, so b comes last. There are six accounts because b
    // and B stay separate after IMAP and imap are merged.
    QCOMPARE(byName.keys(), (QStringList{"A", "B", "C", "D", "E", "b"}));
    // The case-variant def moved under its definition's own section.
    QCOMPARE(byName["A"]->value("handler"), QString("IMAP"));
    // The comma inside passwd survives as part of one value.
    QCOMPARE(byName["A"]->value("passwd"), QString("x,y"));
    QCOMPARE(byName["B"]->value("port"), QString("143"));
    QCOMPARE(byName["b"]->value("host"), QString("b2.example"));
    // Unknown types keep every value, in one section per def.
    QCOMPARE(byName["C"]->values("host"), (QStringList{"c1", "c2"}));
    QCOMPARE(byName["C"]->value("zeta"), QString("z"));
    // D's exchange section is merged under Exchange, the spelling first seen in the file.
    QCOMPARE(byName["D"]->value("handler"), QString("Exchange"));
    QCOMPARE(byName["D"]->value("login"), QString("d"));
    // E stays under the def='' section and reads back with an empty handler.
    QCOMPARE(byName["E"]->value("handler"), QString());
    // The alarm keeps all five names through three rounds, lower-case b included.
    QCOMPARE(read.alarms.first()->alarmGetAccounts(), (QStringList{"A", "b", "C", "D", "E"}));

    QStringList sections;
    final.configHandlerDefs(&sections);
    // IMAP and POP3 come first, then Exchange and the def='' section; the case variants imap and
    // exchange no longer have sections of their own.
    QCOMPARE(sections, (QStringList{"IMAP", "POP3", "Exchange", ""}));
}

void TestSections::archiveDirectory()
{
    // initDir supplies the archive location when the file has no admin section.
    AppProps::set(props, "initDir", QString::fromUtf8("/home/jürgen/data"));
    Config config(props, debug);
    config.configLoad(path);
    QCOMPARE(config.configDbLoc(), QString::fromUtf8("/home/jürgen/data"));
    // admin is filled in memory from initDir without adding an admin element to the document.
    QCOMPARE(config.admin.value("dbLoc"), QString::fromUtf8("/home/jürgen/data"));
    QVERIFY(config.document().documentElement().firstChildElement("admin").isNull());
    // configSaveAdmin writes the admin values out; false means success.
    QCOMPARE(config.configSaveAdmin(path), false);

    Config again(props, debug);
    again.configLoad(path);
    QCOMPARE(again.admin.value("dbLoc"), QString::fromUtf8("/home/jürgen/data"));
    again.admin.insert("dbLoc", "/elsewhere");
    // configDbLoc reads admin when it is called, so changing the map changes its result.
    QCOMPARE(again.configDbLoc(), QString("/elsewhere"));
}

QTEST_GUILESS_MAIN(TestSections)
#include "tst_sections.moc"
