#ifndef CONNECTIONTEST_H
#define CONNECTIONTEST_H

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class AcctDetails;
class Debug;
class RunStop;

// The account editor's connection test, on a thread of its own: the editor
// keeps painting and answering while a server takes its time. The thread
// ends by itself. cancel(), and the destructor, raise the test's stop, which
// ends its waits for the server (the name lookup's too) within moments, and
// drop its result.
class ConnectionTest : public QObject
{
    Q_OBJECT
public:
    // What the thread runs: true when it connected and logged in, else
    // *cause says why. Its waits for the server end once stop is raised.
    using Job = std::function<bool(RunStop *stop, QString *cause)>;

    // The account handler's test of these details (a copy), bounded by
    // AcctHandler::connectionTestMs. debug must outlive the thread.
    static Job accountTest(const AcctDetails &details, Debug *debug);

    // Starts job on a new thread.
    explicit ConnectionTest(const Job &job, QObject *parent = nullptr);
    ~ConnectionTest() override;
    ConnectionTest(const ConnectionTest &) = delete;
    ConnectionTest &operator=(const ConnectionTest &) = delete;

    void cancel();

signals:
    // Once, in this object's thread, unless the test was cancelled first.
    void finished(bool connected, QString cause);

private:
    struct Shared;
    // Shared with the thread, which may outlive this object.
    std::shared_ptr<Shared> shared;
    bool cancelled = false;
};

#endif
