#ifndef WINDOWFIXTURE_H
#define WINDOWFIXTURE_H

#include "alarm.h"
#include "appprops.h"
#include "config.h"
#include "mainwindow.h"
#include "testenv.h"
#include "testsupport.h"
#include "threadhandler.h"

#include <QCheckBox>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QIcon>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <memory>

// What the main window's tests build it on: config.xml in a data folder of
// their own (the accounts and schedules given), the main Config loaded from
// it, the schedule list.

inline QString account(const QString &name)
{
    return QStringLiteral("<acct name='%1'><server value='IMAP'/><host value='127.0.0.1'/><port value='1'/>"
                          "<login value='x'/><passwd value='y'/></acct>")
        .arg(name.toHtmlEscaped());
}

inline QString accounts(const QStringList &names)
{
    QString xml = QStringLiteral("<handler def='email_imap'>");
    for (const QString &name : names)
        xml += account(name);
    return xml + QStringLiteral("</handler>");
}

// One stored schedule; fields left out are not written.
inline QString alarm(int id, const QString &accts, const QString &kind, const QMap<QString, QString> &fields = {},
                     bool enabled = true)
{
    QString xml = QStringLiteral("<alarm id='%1'><acct value='%2'/><schedule value='%3'/>")
                      .arg(id)
                      .arg(accts.toHtmlEscaped(), kind.toHtmlEscaped());
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        xml += QStringLiteral("<%1 value='%2'/>").arg(it.key(), it.value());
    return xml + QStringLiteral("<enabled value='%1'/></alarm>").arg(enabled ? "true" : "false");
}

inline QString alarms(const QStringList &entries)
{
    return QStringLiteral("<alarms>") + entries.join(QString()) + QStringLiteral("</alarms>");
}

// A data folder with config.xml, the main Config loaded from it, and the
// window on top; the window goes first, once its runs are over.
class Fixture
{
public:
    explicit Fixture(const QString &sections)
        : env(TestEnv::UserDataFolder | TestEnv::ArchiveFolder)
    {
        QObject *props = env.appProps();
        // A closed port: the version check fails at once.
        AppProps::set(props, SettingsKey::licVer, QStringLiteral("http://127.0.0.1:1/index.php/helper/remoteVersion"));
        AppProps::set(props, SettingsKey::define, QStringLiteral(QUORVANE_SOURCE_DIR "/resources/define.xml"));
        ok = env.isValid() && env.writeConfig(sections);
        config.reset(new Config(props, env.debug()));
        config->configLoad(env.configPath());
    }
    ~Fixture() { closeWindow(); }

    MainWindow *open()
    {
        window.reset(new MainWindow(&list, env.appProps(), env.debug(), config.get()));
        return window.get();
    }
    void closeWindow()
    {
        if (window) {
            // A run still going would make the window wait for it.
            waitForRuns();
            window.reset();
        }
        // A run asked for just before the window went starts while its
        // handler winds down, and uses this fixture's settings and log.
        waitForRuns();
        qDeleteAll(list);
        list.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static void waitForRuns()
    {
        QElapsedTimer waited;
        waited.start();
        while (ThreadHandler::runningWorkers() != 0 && waited.elapsed() < 30000)
            QTest::qWait(20);
    }
    QByteArray file() const { return TestSupport::readFile(env.configPath()); }

    template<typename T> T *find(const QString &name) const
    {
        T *object = window->findChild<T *>(name);
        if (!object)
            qWarning("no %s named %s", T::staticMetaObject.className(), qPrintable(name));
        return object;
    }
    QTableWidget *table() const { return find<QTableWidget>("tableWidget"); }
    void click(const QString &button) const { find<QPushButton>(button)->click(); }
    // The schedule cells of every row but the last, top down.
    QStringList scheduleColumn() const
    {
        QStringList texts;
        for (int row = 0; row < table()->rowCount() - 1; ++row)
            texts << table()->item(row, 2)->text();
        return texts;
    }
    bool isGreen(int row) const
    {
        const QIcon icon = table()->item(row, 3)->data(Qt::DecorationRole).value<QIcon>();
        return icon.pixmap(16).toImage() == QIcon(":/lightGreen").pixmap(16).toImage();
    }
    bool isRed(int row) const
    {
        const QIcon icon = table()->item(row, 3)->data(Qt::DecorationRole).value<QIcon>();
        return icon.pixmap(16).toImage() == QIcon(":/lightRed").pixmap(16).toImage();
    }
    Alarm *record(qint64 id) const
    {
        for (Alarm *each : list) {
            if (each->alarmGetId() == id)
                return each;
        }
        return nullptr;
    }
    // The alarm elements of config.xml, each as "id:acct|schedule|...|enabled".
    QStringList storedAlarms() const
    {
        QDomDocument doc;
        doc.setContent(file());
        QStringList result;
        const QDomElement section = doc.documentElement().firstChildElement("alarms");
        for (QDomElement entry = section.firstChildElement("alarm"); !entry.isNull();
             entry = entry.nextSiblingElement("alarm")) {
            QStringList values;
            for (QDomElement field = entry.firstChildElement(); !field.isNull(); field = field.nextSiblingElement())
                values << field.tagName() + "=" + field.attribute("value");
            result << entry.attribute("id") + ":" + values.join('|');
        }
        return result;
    }

    TestEnv env;
    bool ok = false;
    std::unique_ptr<Config> config;
    QList<Alarm *> list;
    std::unique_ptr<MainWindow> window;
};

// Runs the event loop until the application is told to quit, or for at
// most ms; true when it was told to. A quit() outside a loop would leave
// every later loop ending at once.
inline bool runUntilQuit(int ms)
{
    bool timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&timedOut] {
        timedOut = true;
        QCoreApplication::quit();
    });
    guard.start(ms);
    QCoreApplication::exec();
    return !timedOut;
}

#endif
