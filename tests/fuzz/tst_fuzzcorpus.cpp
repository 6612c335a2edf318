#include "fuzzentry.h"

#include <QDirIterator>
#include <QtTest>

namespace {
// A row for every file of the folders; how many.
int addRows(const QStringList &folders)
{
    QTest::addColumn<QString>("path");
    int count = 0;
    for (const QString &folder : folders) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            const QString path = it.next();
            QTest::newRow(qPrintable(QDir(QUORVANE_SOURCE_DIR).relativeFilePath(path))) << path;
            ++count;
        }
    }
    return count;
}
}

// The fuzzers' entries over their seeds (the message fixtures; the slice
// target's parts) and every crash input ever found, in the normal build.
class TestFuzzCorpus : public QObject
{
    Q_OBJECT
private slots:
    void seed_data();
    void seed();
    void sliceSeed_data();
    void sliceSeed();
};

void TestFuzzCorpus::seed_data()
{
    QVERIFY(addRows(QString::fromUtf8(QUORVANE_FUZZ_SEEDS).split('|')) > 10);
}

void TestFuzzCorpus::seed()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    FuzzEntry::run(bytes);
    // A few mutations the fuzzer would try first: cut short, line endings.
    FuzzEntry::run(bytes.left(bytes.size() / 2));
    QByteArray lf = bytes;
    FuzzEntry::run(lf.replace("\r\n", "\n"));
    QByteArray cr = bytes;
    FuzzEntry::run(cr.replace("\n", "\r"));
}

void TestFuzzCorpus::sliceSeed_data()
{
    QVERIFY(addRows({QStringLiteral(QUORVANE_SLICE_SEEDS)}) > 3);
}

void TestFuzzCorpus::sliceSeed()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    FuzzEntry::slices(bytes);
    // The same part with the other line ends, and cut short.
    QByteArray lf = bytes;
    FuzzEntry::slices(lf.replace("\r\n", "\n"));
    FuzzEntry::slices(bytes.left(bytes.size() / 2));
}

QTEST_GUILESS_MAIN(TestFuzzCorpus)
#include "tst_fuzzcorpus.moc"
