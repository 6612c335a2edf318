#include "modaldriver.h"
#include "warningtrap.h"
#include "windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

// What a shell command prints, trimmed; empty when it failed.
QByteArray output(const char *command)
{
    QByteArray text;
    if (FILE *pipe = popen(command, "r")) {
        char buffer[4096];
        size_t got = 0;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, int(got));
        if (pclose(pipe) != 0)
            text.clear();
    }
    return text.trimmed();
}

// The desktop's fonts and rules, plus a second copy of the file of its
// default sans family that fontconfig scans under another foundry: the
// family is then listed twice ("Family [Foundry]"), as some desktops list
// theirs. Set before the application starts, so that Qt reads no other.
bool installTwoFoundries(const QString &dir, QString *error)
{
    const QString file = QString::fromLocal8Bit(output("fc-match -f '%{file}' sans-serif"));
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        *error = QStringLiteral("fc-match names no file for sans-serif");
        return false;
    }
    const QString fonts = dir + QStringLiteral("/fonts/");
    if (!QDir().mkpath(fonts) || !QDir().mkpath(dir + QStringLiteral("/cache")) ||
        !QFile::copy(file, fonts + QFileInfo(file).fileName())) {
        *error = QStringLiteral("cannot copy %1 to %2").arg(file, fonts);
        return false;
    }
    const QString config =
        QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                       "  <cachedir>%1/cache</cachedir>\n"
                       "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
                       "  <dir>%2</dir>\n"
                       "  <match target=\"scan\">\n"
                       "    <test name=\"file\" compare=\"contains\"><string>%2</string></test>\n"
                       "    <edit name=\"foundry\" mode=\"assign\"><string>quorvanetest</string></edit>\n"
                       "  </match>\n</fontconfig>\n")
            .arg(dir.toHtmlEscaped(), fonts.toHtmlEscaped());
    const QString path = dir + QStringLiteral("/fonts.conf");
    if (!TestSupport::writeFile(path, config.toUtf8())) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    qputenv("FONTCONFIG_FILE", QFile::encodeName(path));
    return true;
}

}

// The look editor on a desktop whose default sans family fontconfig lists
// under two foundries, at the application's font as the platform hands it
// over: opening it, Cancel and Ok untouched change nothing the user sees,
// nothing in memory and nothing in config.xml.
class TestFoundryLook : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void openingChangesNothing();

private:
    // Opens the look editor from the main window's menu; inEditor closes it.
    static void changeLook(const Fixture &f, const std::function<void(QDialog *)> &inEditor);
    static QDomElement section(const QByteArray &file, const QString &name);

    std::unique_ptr<WarningTrap> trap;
    QString family; // the application font's, as the font box lists it twice
};

void TestFoundryLook::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    trap.reset(new WarningTrap);
    // The font resolves to one of the two: "Family [Foundry]".
    const QString resolved = QFontInfo(QApplication::font()).family();
    family = resolved.left(resolved.indexOf(" ["));
    const QStringList listed = QFontDatabase().families().filter(
        QRegularExpression(QStringLiteral("^%1 \\[.*\\]$").arg(QRegularExpression::escape(family))));
    QVERIFY2(listed.size() == 2, qPrintable(resolved + ": " + listed.join(", ")));
}

void TestFoundryLook::changeLook(const Fixture &f, const std::function<void(QDialog *)> &inEditor)
{
    ModalDriver driver;
    driver.handle(inEditor);
    f.find<QAction>("actionChange_Look")->trigger();
    QVERIFY(driver.done());
}

QDomElement TestFoundryLook::section(const QByteArray &file, const QString &name)
{
    QDomDocument doc;
    doc.setContent(file);
    return doc.documentElement().firstChildElement(name);
}

void TestFoundryLook::openingChangesNothing()
{
    Fixture f(accounts({"Home", "Work"}) + alarms({alarm(1, "Home", "Daily", {{"tod", "083000"}}),
                                                   alarm(2, "Home,Work", "Weekly", {{"tod", "180000"}})}));
    QVERIFY(f.ok);
    MainWindow *window = f.open();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTest::qWait(100);
    const QImage before = window->grab().toImage();
    QStringList seen; // what differed while an editor was open, and how it closed
    auto closeWith = [&](QDialogButtonBox::StandardButton button, const QString &name) {
        return [&, button, name](QDialog *editor) {
            auto *fonts = editor->findChild<QFontComboBox *>("fontComboBox");
            // The family's entry names a foundry: the case at hand.
            if (!fonts->currentText().startsWith(family + " ["))
                seen << name + ": font box shows " + fonts->currentText();
            if (window->grab().toImage() != before)
                seen << name + ": the main window changed as the editor opened";
            QTest::mouseClick(editor->findChild<QDialogButtonBox *>()->button(button), Qt::LeftButton);
        };
    };

    // Ok on a file without a look, as the wizard's last step leaves it:
    // the look stored is the one shown, under the plain family name.
    changeLook(f, closeWith(QDialogButtonBox::Ok, "first Ok"));
    QCOMPARE(seen, QStringList());
    QTRY_VERIFY(window->grab().toImage() == before);
    const QByteArray stored = f.file();
    QCOMPARE(section(stored, "look_cur").firstChildElement("font").text(), f.config->lookCur.value("font"));
    QVERIFY2(!f.config->lookCur.value("font").contains('['), qPrintable(f.config->lookCur.value("font")));
    const Config::Look cur = f.config->lookCur;
    const Config::Look def = f.config->lookDef;

    changeLook(f, closeWith(QDialogButtonBox::Cancel, "Cancel"));
    QCOMPARE(seen, QStringList());
    QTRY_VERIFY(window->grab().toImage() == before);
    QCOMPARE(f.file(), stored);
    QCOMPARE(f.config->lookCur, cur);
    QCOMPARE(f.config->lookDef, def);

    changeLook(f, closeWith(QDialogButtonBox::Ok, "second Ok"));
    QCOMPARE(seen, QStringList());
    QTRY_VERIFY(window->grab().toImage() == before);
    QCOMPARE(f.file(), stored);
    QCOMPARE(f.config->lookCur, cur);
}

int main(int argc, char *argv[])
{
    QTemporaryDir fonts;
    QString error;
    if (!fonts.isValid() || !installTwoFoundries(fonts.path(), &error)) {
        fprintf(stderr, "tst_foundrylook: %s\n", qPrintable(error));
        return 1;
    }
    QApplication app(argc, argv);
    TestFoundryLook test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_foundrylook.moc"
