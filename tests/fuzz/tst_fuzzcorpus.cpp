#include "fuzzentry.h"

#include <QDirIterator>
#include <QtTest>

// The fuzzer's entry over its seeds (the message fixtures) and every crash
// input ever found, in the normal build.
class TestFuzzCorpus : public QObject
{
    Q_OBJECT
private slots:
    void seed_data();
    void seed();
};

void TestFuzzCorpus::seed_data()
{
    QTest::addColumn<QString>("path");
    const QStringList folders = QString::fromUtf8(QUORVANE_FUZZ_SEEDS).split('|');
    int count = 0;
    for (const QString &folder : folders) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            const QString path = it.next();
            QTest::newRow(qPrintable(QDir(QUORVANE_SOURCE_DIR).relativeFilePath(path))) << path;
            ++count;
        }
    }
    QVERIFY(count > 10);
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

QTEST_GUILESS_MAIN(TestFuzzCorpus)
#include "tst_fuzzcorpus.moc"
