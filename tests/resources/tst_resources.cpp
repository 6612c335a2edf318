/*
 * Checks that the compiled-in image resources load and that the step images are exactly the
 * wizard's size. It also checks that every file in the background folder decodes as an image.
 */
#include <QDir>
#include <QImage>
#include <QtTest>

class TestResources : public QObject
{
    Q_OBJECT
private slots:
    void iconLoads_data();
    void iconLoads();
    void backgroundsAreImages();
};

void TestResources::iconLoads_data()
{
    QTest::addColumn<QString>("name");
    // The wizard's step labels and their done overlay are fixed at 115 x 115,
    // so those images must fill them exactly; an empty size means any.
    QTest::addColumn<QSize>("size");
    // A default QSize is invalid, so iconLoads skips the size compare for these.
    const QSize any;
    const QSize step(115, 115);
    const QList<QPair<const char *, QSize>> icons = {
        {"add", any},          {"change", any},   {"close", any},        {"excel", any},        {"help", any},
        {"lightGreen", any},   {"lightRed", any}, {"lock", any},         {"look", any},         {"options", any},
        {"pdf", any},          {"print", any},    {"quorvane", any},     {"refresh", any},      {"request", any},
        {"save", any},         {"search", any},   {"step1", step},       {"step1_hover", step}, {"step2", step},
        {"step2_hover", step}, {"step3", step},   {"step3_hover", step}, {"step_check", step},  {"subtract", any},
        {"tooltip", any},      {"undo", any},
    };
    // One data row per name, so a failure names the icon that broke.
    for (const auto &icon : icons)
        QTest::newRow(icon.first) << QString::fromLatin1(icon.first) << icon.second;
}

void TestResources::iconLoads()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    const QImage image(":/" + name);
    QVERIFY2(!image.isNull(), qPrintable(":/" + name + " does not load"));
    if (size.isValid())
        QCOMPARE(image.size(), size);
}

// The look editor offers whatever lies in this folder as a background.
void TestResources::backgroundsAreImages()
{
    const QDir dir(QUORVANE_SOURCE_DIR "/resources/bkgd");
    // Hidden entries are listed too, so no stray file escapes the check.
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden);
    // An empty folder would let the loop below pass without checking anything.
    QVERIFY(!files.isEmpty());
    for (const QString &file : files)
        QVERIFY2(!QImage(dir.filePath(file)).isNull(), qPrintable(file + " is not an image"));
}

QTEST_GUILESS_MAIN(TestResources)
#include "tst_resources.moc"
