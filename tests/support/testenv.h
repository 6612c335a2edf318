#ifndef TESTENV_H
#define TESTENV_H

#include "testsupport.h"

#include <QFlags>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class Debug;
class QObject;

// What a test needs around the code it tests, made one way: a temporary
// folder (removed with the TestEnv), a settings object with the program's
// defaults whose files lie in that folder, the log, and a capture of every
// line logged while the TestEnv lives (passed on to the test's output).
// Make it in a test function, init() or initTestCase(): QtTest installs
// its message handler when it starts, and a capture made before that sees
// nothing.
class TestEnv
{
public:
    enum Option {
        NoOptions = 0,
        // The per-user data folder, AppDefaults::dataDir() (where QSettings
        // keeps its INI file), is made inside the folder, for code that
        // builds its own settings from the defaults; "config" and "initDir"
        // lie there as in the program, "define" and "imagesDir" beside the
        // test program. The settings path is process-wide and stays: one
        // such TestEnv at a time.
        UserDataFolder = 0x1,
        // An empty archive folder, archivePath().
        ArchiveFolder = 0x2,
    };
    Q_DECLARE_FLAGS(Options, Option)

    explicit TestEnv(Options options = NoOptions);
    ~TestEnv();
    TestEnv(const TestEnv &) = delete;
    TestEnv &operator=(const TestEnv &) = delete;

    // False when a folder could not be made.
    bool isValid() const { return valid; }
    QString path() const { return dir.path(); }
    QString file(const QString &name) const { return dir.filePath(name); }
    // The data folder: path()/Quorvane with UserDataFolder, else path().
    QString dataPath() const { return data; }
    // path()/archive (made with ArchiveFolder).
    QString archivePath() const { return file(QStringLiteral("archive")); }
    // The settings object's "config": config.xml in the data folder.
    QString configPath() const;
    // Writes config.xml: the given sections, then an admin section whose
    // dbLoc is archivePath().
    bool writeConfig(const QString &sections = QString()) const;

    QObject *appProps() const { return props.get(); }
    Debug *debug() const { return logger.get(); }
    LogCapture &log() { return capture; }

private:
    QTemporaryDir dir;
    QString data;
    bool valid = false;
    LogCapture capture{LogCapture::PassOn};
    std::unique_ptr<QObject> props;
    std::unique_ptr<Debug> logger;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TestEnv::Options)

#endif
