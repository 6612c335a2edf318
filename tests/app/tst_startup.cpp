/*
 * Runs the application's start-up in this process once per state of the per-user data folder and
 * checks what follows: which phase window appears, the exit code, the message box shown, the log,
 * and whether config.xml was moved aside. A 20 ms timer takes the user's part. It types a password
 * into the password dialog and rejects any other modal, then quits the event loop once a new
 * MainWindow or MainWizard is visible and no archive worker runs. FifoWatchdog is used only for
 * the FIFO case, so a start-up that blocks opening the FIFO ends instead of hanging the test.
 * Afterwards the folder's permissions and the kept or untouched files are checked.
 */
#include "startup.h"
#include "testenv.h"
#include "testsupport.h"
#include "threadhandler.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A start-up that opens a FIFO for reading waits for a writer for ever:
// once the time is up this opens it for writing, again and again, so such
// a start-up ends and the test fails instead of hanging.
class FifoWatchdog
{
public:
    // The worker thread starts inside the initializer list and reads path, lock, wake and done at
    // once. It may do so only because those members are declared above worker and are built before
    // it.
    explicit FifoWatchdog(const QString &path)
        : path(QFile::encodeName(path))
        , worker([this] { watch(); })
    {
    }
    // Joins the worker before any member it uses is destroyed. The wait in watch() ends at once
    // because its predicate sees done.
    ~FifoWatchdog()
    {
        {
            // done is set under the lock, so the worker cannot test the predicate between the
            // store and the notify and then miss the wake-up.
            std::lock_guard<std::mutex> locker(lock);
            done = true;
        }
        wake.notify_all();
        worker.join();
    }
    // Read after the destructor's join, or while the worker runs; the atomic makes either read
    // defined.
    bool fired() const { return firedOnce; }

private:
    void watch()
    {
        std::unique_lock<std::mutex> locker(lock);
        // The grace period: wait_for with a predicate returns true when done was set in time. In
        // that case the start-up finished without help and nothing fires.
        if (wake.wait_for(locker, std::chrono::seconds(10), [this] { return done; }))
            return;
        firedOnce = true;
        // Each 100 ms pass opens the FIFO for writing and closes it again. This releases a reader
        // blocked in open(), which then sees end of file at once.
        while (!wake.wait_for(locker, std::chrono::milliseconds(100), [this] { return done; })) {
            // O_NONBLOCK keeps the watchdog itself from blocking. With no reader present, the open
            // just fails and the loop tries again on the next pass.
            const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    }

    const QByteArray path;
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::atomic<bool> firedOnce{false};
    // Declared last so that it is constructed after every member its thread uses.
    std::thread worker;
};

}

// Runs the real start-up in this process, answering modal windows and
// ending the event loop once a phase shows its window.
class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void decisions_data();
    void decisions();
};

void TestStartup::decisions_data()
{
    // setup selects how the data folder is prepared before the start-up; the branches in
    // decisions() list the values.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("phase"); // "wizard", "main" or "none"
    QTest::addColumn<int>("exitCode");
    // Each entry must occur somewhere in the captured log; an empty list checks nothing.
    QTest::addColumn<QStringList>("logLines");
    QTest::addColumn<QString>("modalText"); // text of the box shown, if any
    // Whether exactly one entry named config.xml.unreadable-* must be left in the data folder
    // afterwards.
    QTest::addColumn<bool>("keptAside");

    const QString firstRun = "config.xml does not exist - meaning first time through!";
    // The data folder is removed first, so the start-up must create it and then take the first-run
    // path.
    QTest::newRow("no folder") << "none"
                               << "wizard" << 0 << QStringList{"Directory: Quorvane at ", firstRun} << QString()
                               << false;
    QTest::newRow("valid file") << "valid"
                                << "main" << 0 << QStringList{"Directory: Quorvane at "} << QString() << false;
    // Moved aside, so that the editors make a new file; the user is told
    // where the old one went before the wizard shows.
    const QString kept = "%CONFIG% could not be read; it was kept as %KEPT% and the setup starts afresh.";
    // original stays empty here, so writeFile creates a config.xml of zero bytes.
    QTest::newRow("empty file") << "empty"
                                << "wizard" << 0 << QStringList{firstRun, "kept as"} << kept << true;
    QTest::newRow("not xml") << "garbage"
                             << "wizard" << 0 << QStringList{firstRun, "kept as"} << kept << true;
    // config.xml is created as a directory, so it exists but cannot be read as a file.
    QTest::newRow("unreadable") << "directory"
                                << "wizard" << 0 << QStringList{firstRun, "kept as"} << kept << true;
    // Never opened: moved aside as it is.
    QTest::newRow("a FIFO") << "fifo"
                            << "wizard" << 0 << QStringList{firstRun, "kept as"} << kept << true;
    // The prompt of the main phase is answered with the right password once.
    QTest::newRow("encrypted") << "encrypted"
                               << "main" << 0 << QStringList{"Directory: Quorvane at "} << "Password Required" << false;
    // A regular file stands where the data folder should be. The start-up exits with 1, shows no
    // phase window, and reports the path with the root substituted for %ROOT%.
    QTest::newRow("file in the way") << "blocked"
                                     << "none" << 1 << QStringList() << "Application directory unavailable: %ROOT%"
                                     << false;
}

void TestStartup::decisions()
{
    QFETCH(QString, setup);
    QFETCH(QString, phase);
    QFETCH(int, exitCode);
    QFETCH(QStringList, logLines);
    QFETCH(QString, modalText);
    QFETCH(bool, keptAside);

    TestEnv env(TestEnv::UserDataFolder);
    QVERIFY(env.isValid());
    const QString data = env.dataPath();
    const QString config = data + "/config.xml";
    // The start-up makes the data folder itself.
    if (setup == "none" || setup == "blocked")
        QVERIFY(QDir(data).removeRecursively());
    QByteArray original;
    if (setup == "blocked") {
        QVERIFY(TestSupport::writeFile(data, "not a folder"));
    } else if (setup != "none") {
        QVERIFY(QDir().mkpath(data));
        if (setup == "valid")
            original = "<?xml version='1.0' encoding='UTF-8'?><config><admin><dbLoc value=''/></admin></config>";
        else if (setup == "garbage")
            original = "<config><admin>";
        else if (setup == "encrypted")
            original =
                "<?xml version='1.0' encoding='UTF-8'?><config chk=\"vSsar3708Jvp9Szi2NWZZ02Bqp1qRCFpbcTZPdBhnWgs5WtNZ"
                "KnvCXdhztmeD2cmW192CF5bDufKRpayrW/isg==\" enc=\"true\">v0+YR+UDtvbwB4BzVkZiTg==</config>";
        // These two setups make config.xml something other than a file, so original stays empty
        // for them.
        if (setup == "directory")
            QVERIFY(QDir().mkpath(config));
        else if (setup == "fifo")
            QVERIFY(::mkfifo(QFile::encodeName(config).constData(), 0600) == 0);
        else
            QVERIFY(TestSupport::writeFile(config, original));
    }

    // The windows that exist before the run, so that only windows the start-up opens count as a
    // phase.
    const QSet<QWidget *> before = QApplication::topLevelWidgets().toSet();
    QApplication::setQuitOnLastWindowClosed(true);
    QString shownPhase = "none";
    QString shownModal;
    QTimer driver;
    // Runs every 20 ms inside the start-up's own event loops, including those of modal dialogs.
    connect(&driver, &QTimer::timeout, this, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                shownModal += box->text();
            else
                shownModal += modal->windowTitle();
            // The password dialog is found by object name, and its line edit and button box by
            // their child names.
            if (modal->objectName() == "DialogPassword") {
                modal->findChild<QLineEdit *>("lineEdit")->setText("secret");
                QTest::mouseClick(modal->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok),
                                  Qt::LeftButton);
            } else {
                // Any other modal, message box or wizard page dialog alike, is dismissed as if
                // cancelled.
                static_cast<QDialog *>(modal)->reject();
            }
            // Only one modal is handled per tick; phase windows are not looked at while a modal is
            // up.
            return;
        }
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (before.contains(w) || !w->isVisible())
                continue;
            // Once the main window has been seen, the phase stays "main" even if the wizard is
            // also visible.
            if (w->objectName() == "MainWindow")
                shownPhase = "main";
            else if (w->objectName() == "MainWizard" && shownPhase != "main")
                shownPhase = "wizard";
        }
        // Not while the main window's index run goes: the start-up would
        // end the whole process at once, and the run writes into the folder.
        if (shownPhase != "none" && ThreadHandler::runningWorkers() == 0)
            QCoreApplication::quit();
    });
    driver.start(20);

    LogCapture log;
    // Built only for the FIFO setup, after the file exists, so that its grace period covers the
    // start-up alone.
    std::unique_ptr<FifoWatchdog> watchdog(setup == "fifo" ? new FifoWatchdog(config) : nullptr);
    const int code = Startup::run(*qApp);
    driver.stop();
    if (watchdog)
        QVERIFY2(!watchdog->fired(), "start-up waited for a writer of the FIFO");
    // Joins the watchdog thread before the checks, so nothing reopens the FIFO while they run.
    watchdog.reset();
    // Hidden so the next data row's scan of new visible windows does not see this row's windows.
    for (QWidget *w : QApplication::topLevelWidgets())
        w->hide();

    QCOMPARE(code, exitCode);
    // The start-up sets the application icon even on the path that exits with 1.
    QVERIFY(!QApplication::windowIcon().isNull());
    QCOMPARE(shownPhase, phase);
    // QDir::System is needed for a FIFO to be listed; AllEntries brings in a kept directory.
    const QStringList aside =
        QDir(data).entryList({"config.xml.unreadable-*"}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    QCOMPARE(aside.size(), keptAside ? 1 : 0);
    if (modalText.isEmpty())
        QCOMPARE(shownModal, QString());
    else
        QCOMPARE(shownModal, QString(modalText)
                                 .replace("%ROOT%", env.path())
                                 .replace("%CONFIG%", config)
                                 .replace("%KEPT%", data + "/" + aside.value(0)));
    for (const QString &line : logLines)
        QVERIFY2(log.contains(line), qPrintable(line + "\n---\n" + log.lines().join('\n')));
    // A start-up that reaches the main window must not have taken the first-run path as well.
    if (phase == "main")
        QVERIFY(!log.contains("first time through"));
    if (logLines.contains("Directory: Quorvane at "))
        QVERIFY(log.contains("Directory: Quorvane at " + env.path()));

    if (setup != "blocked") {
        QVERIFY(QFileInfo(data).isDir());
        // 0x0077 masks every group and other permission bit (ReadGroup 0x0040 down to ExeOther
        // 0x0001), so the folder must be reachable by its owner alone.
        QCOMPARE(QFileInfo(data).permissions() & 0x0077, QFileDevice::Permissions());
    }
    if (keptAside) {
        // Gone, so the wizard's editors make a new one.
        QVERIFY(!QFileInfo::exists(config));
        const QFileInfo kept(data + "/" + aside.first());
        // The kept entry keeps its kind: a directory stays a directory, and a FIFO is neither file
        // nor directory.
        if (setup == "directory")
            QVERIFY(kept.isDir());
        else if (setup == "fifo")
            QVERIFY(!kept.isFile() && !kept.isDir());
        else
            QCOMPARE(TestSupport::readFile(kept.filePath()), original);
    }
    // A config.xml that loads, plain or encrypted, is left byte for byte as written.
    if (setup == "valid" || setup == "encrypted")
        QCOMPARE(TestSupport::readFile(config), original);
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
