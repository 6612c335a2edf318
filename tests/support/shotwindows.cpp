// What scripts/screenshots cannot reach by driving the program (not a test).
// It reads the program's data folder as the program does (XDG_CONFIG_HOME),
// define.xml and the backgrounds beside build/app/quorvane.
//   shot-windows archive            stores messages for Home and Work
//   shot-windows encrypt PASSWORD   encrypts config.xml under PASSWORD
//   shot-windows change-waiting OUT.png
//                                   Change Password after a valid OK, on a
//                                   copy of config.xml: nobody answers
//   shot-windows browse-busy OUT.png
//                                   the browse window while Home and Work run
//   shot-windows browse-busy-box OUT.png
//                                   the same, Work clicked: the warning box
// A picture's command prints the window's title.
#include "accthandler.h"
#include "appdefaults.h"
#include "appprops.h"
#include "browse.h"
#include "config.h"
#include "debug.h"
#include "dialogpasswordchange.h"
#include "handleremail.h"
#include "testmessages.h"

#include <QApplication>
#include <QBuffer>
#include <QDialogButtonBox>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

namespace {
// main sets both once, before any command runs, and every helper hands them on to the program's
// classes. They stay null until then.
QObject *appProps = nullptr;
Debug *debug = nullptr;

// Prints the reason after the tool's name and returns 1, so a command can end with return
// fail(...) and main passes that out as the exit status.
int fail(const QString &text)
{
    std::fprintf(stderr, "shot-windows: %s\n", qPrintable(text));
    return 1;
}

// A small landscape: a picture a message may carry inline.
QByteArray landscapePng()
{
    // 240 by 150 matches the width and height the Home message's img tag gives, so the picture
    // fills its box unscaled.
    QImage image(240, 150, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 150);
    sky.setColorAt(0, QColor(70, 130, 200));
    sky.setColorAt(1, QColor(190, 220, 245));
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(250, 210, 80));
    painter.drawEllipse(QPointF(180, 40), 18, 18);
    painter.setBrush(QColor(70, 140, 70));
    // Both ellipses reach below the image, and the first one past its left edge, so only their
    // upper arcs show, as two overlapping hills.
    painter.drawEllipse(QRectF(-60, 95, 240, 120));
    painter.setBrush(QColor(50, 115, 60));
    painter.drawEllipse(QRectF(90, 105, 230, 110));
    painter.end();
    // Encodes the PNG into memory, since the bytes go straight into a test message as an inline
    // image.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Writes the messages into acct.sqlite in the archive folder. It returns true only if storeBundle
// reports every message stored: with three messages, a count of 2 fails.
bool store(const QString &archive, const QString &acct, const QList<QByteArray> &messages)
{
    // A connection name per account keeps the Home and Work databases from replacing each other's
    // connection.
    const QString connection = QStringLiteral("shots-") + acct;
    bool stored = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(archive + QLatin1Char('/') + acct + QStringLiteral(".sqlite"));
        if (db.open()) {
            // The account handler's setup runs on the open database before HandlerEmail stores
            // anything into it.
            AcctHandler(appProps, debug).acctHandler_sqlHandlerSetup(acct, db);
            HandlerEmail handler(appProps, debug, nullptr, db, acct, archive);
            stored = handler.handlerEmail_storeBundle(messages, QStringLiteral("INBOX"), archive) == messages.size();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return stored;
}

int archive(Config &config)
{
    const QString folder = config.configDbLoc();
    const QList<QByteArray> home = {
        TestMessage(QStringLiteral("Photos from the lake"))
            .from("Anna Berg <anna@example.org>")
            .date("Sat, 07 Mar 2026 18:12:00 +0100")
            .html("<p>Hi,</p><p>the view from the cabin on Saturday:</p>"
                  "<p><img src=\"cid:lake@example.org\" width=\"240\" height=\"150\"></p>"
                  "<p>The route is attached. See you soon!<br>Anna</p>")
            .inlineImage("lake@example.org", landscapePng())
            .attach(QStringLiteral("route.txt"), "Parking at the north gate, then 4 km along the shore.\r\n",
                    "text/plain")
            .bytes(),
        TestMessage(QStringLiteral("Invoice 2026-031"))
            .from("Billing <billing@example.net>")
            .date("Mon, 02 Mar 2026 09:30:00 +0100")
            .text("Dear customer,\r\n\r\nyour invoice for February is ready.\r\n")
            .bytes(),
        TestMessage(QStringLiteral("Lunch on Friday?"))
            .from("Tom Weber <tom@example.com>")
            .date("Wed, 04 Mar 2026 12:05:00 +0100")
            .text("Shall we meet at noon?\r\n")
            .bytes(),
    };
    const QList<QByteArray> work = {
        TestMessage(QStringLiteral("Quarterly report"))
            .from("Finance <finance@work.example>")
            .date("Tue, 03 Mar 2026 08:00:00 +0100")
            .text("The figures for the first quarter are attached.\r\n")
            .attach(QStringLiteral("q1.csv"), "month,total\r\njan,120\r\nfeb,135\r\n", "text/csv")
            .bytes(),
        TestMessage(QStringLiteral("Meeting notes")).from("Lea <lea@work.example>").text("Notes below.\r\n").bytes(),
    };
    // Home goes first. If it fails, Work is not tried; either way one message names the folder.
    if (!store(folder, QStringLiteral("Home"), home) || !store(folder, QStringLiteral("Work"), work))
        return fail(QStringLiteral("the messages could not be stored in %1").arg(folder));
    return 0;
}

int encrypt(Config &config, const QString &password)
{
    // The password goes into the settings first, and the admin keys ask for config.xml encrypted
    // and the database left plain. configSaveAdmin then writes to the config path. As with
    // configLoad in main, true means failure.
    AppProps::set(appProps, SettingsKey::passwd, password);
    config.admin.insert(QLatin1String(AdminKey::encryptAdmin), QStringLiteral("true"));
    config.admin.insert(QLatin1String(AdminKey::encryptDb), QStringLiteral("false"));
    if (config.configSaveAdmin(AppProps::text(appProps, SettingsKey::config)))
        return fail(QStringLiteral("config.xml could not be encrypted"));
    return 0;
}

bool save(QWidget *window, const QString &out)
{
    // The title goes to stdout, as the usage promises. grab renders the widget itself, so other
    // windows on the screen cannot cover the picture.
    std::printf("%s\n", qPrintable(window->windowTitle()));
    return window->grab().save(out);
}

// Shows the window, lets it settle, then saves it.
int shoot(QWidget *window, const QString &out)
{
    window->show();
    bool saved = false;
    // The timer fires inside exec, once the window has been shown and laid out. It saves and ends
    // the loop, so exec returns and saved holds the result. The by-reference capture relies on
    // exec not returning before that.
    QTimer::singleShot(500, window, [&] {
        saved = save(window, out);
        QApplication::quit();
    });
    QApplication::exec();
    return saved ? 0 : fail(QStringLiteral("%1 could not be written").arg(out));
}

int changeWaiting(const QString &out)
{
    // The valid OK stores config.xml under the new password: a copy takes it.
    QTemporaryDir copy;
    const QString path = copy.filePath(QStringLiteral("config.xml"));
    // Saving the new password rewrites config.xml, so the settings' config key is pointed at a
    // temporary copy before Config and the dialog read it; the real file stays as it was.
    if (!copy.isValid() || !QFile::copy(AppProps::text(appProps, SettingsKey::config), path))
        return fail(QStringLiteral("config.xml could not be copied"));
    AppProps::set(appProps, SettingsKey::config, path);
    Config config(appProps, debug);
    config.configLoad(path);
    DialogPasswordChange dialog(appProps, debug, &config);
    dialog.findChild<QLineEdit *>(QStringLiteral("lineEdit_new"))->setText(QStringLiteral("n3w-Secret"));
    dialog.findChild<QLineEdit *>(QStringLiteral("lineEdit_verify"))->setText(QStringLiteral("n3w-Secret"));
    dialog.show();
    // OK is clicked before the loop starts, so the picture, taken 500 ms later in shoot, shows the
    // dialog as it stands after that click.
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
    return shoot(&dialog, out);
}

int browseBusy(Config &config, const QString &out, bool clickBusy)
{
    Browse browse(appProps, debug, &config, {QStringLiteral("Home"), QStringLiteral("Work")});
    // Home gets a status update before the window shows, so the picture draws it with that status.
    browse.browse_statusUpdate(QStringLiteral("Home"), 42);
    if (!clickBusy)
        return shoot(&browse, out);

    // The box runs its own loop: it is taken from there, then cancelled.
    browse.show();
    bool saved = false;
    // The lookup waits 800 ms, then matches the Work row by exact text at any depth. With no such
    // row the loop ends with saved false, and the command fails.
    QTimer::singleShot(800, &browse, [&] {
        const QList<QTreeWidgetItem *> rows =
            browse.findChild<QTreeWidget *>()->findItems(QStringLiteral("Work"), Qt::MatchExactly | Qt::MatchRecursive);
        if (rows.isEmpty()) {
            QApplication::quit();
            return;
        }
        // This timer is armed before the click because the click opens a modal box whose own loop
        // blocks the call. The timer fires inside that loop and finds the box as the active modal
        // widget.
        QTimer::singleShot(500, &browse, [&] {
            QWidget *box = QApplication::activeModalWidget();
            if (box) {
                // The box over the window, where it stands on the screen.
                QPixmap shot = browse.grab();
                QPainter painter(&shot);
                // grab renders each widget alone, so the box is painted onto the window's picture
                // at its offset. A box at (400,300) over a window at (250,200) lands at (150,100).
                painter.drawPixmap(box->geometry().topLeft() - browse.geometry().topLeft(), box->grab());
                painter.end();
                std::printf("%s\n", qPrintable(box->windowTitle()));
                saved = shot.save(out);
                // Closing the box ends its loop, so the click returns, and the quit queued just
                // after ends the outer exec.
                box->close();
            }
            QApplication::quit();
        });
        browse.browse_acctClicked(rows.first(), 0);
    });
    QApplication::exec();
    return saved ? 0 : fail(QStringLiteral("no warning box, or %1 could not be written").arg(out));
}
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    const QString command = args.value(0);
    // archive takes no argument and every other command exactly one. Any other count prints the
    // usage and exits with 2, apart from the 1 that failures return.
    if (args.size() != (command == QLatin1String("archive") ? 1 : 2)) {
        std::fprintf(stderr, "usage: shot-windows archive | encrypt PASSWORD | change-waiting OUT.png |\n"
                             "       browse-busy OUT.png | browse-busy-box OUT.png\n");
        return 2;
    }
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quorvane")));
    // appProps is a child of app, so it lives as long as the application. AppDefaults fills it
    // from a build-time app folder.
    appProps = new QObject(&app);
    AppDefaults defaults(appProps, QStringLiteral(QUORVANE_APP_DIR));
    Debug log(appProps);
    // log lives in main's frame, so debug stays valid for every command run below.
    debug = &log;

    Config config(appProps, debug);
    // configLoad returns true on failure. The message names the config path from the settings.
    if (config.configLoad(AppProps::text(appProps, SettingsKey::config)))
        return fail(QStringLiteral("%1 could not be read").arg(AppProps::text(appProps, SettingsKey::config)));
    if (command == QLatin1String("archive"))
        return archive(config);
    if (command == QLatin1String("encrypt"))
        return encrypt(config, args.at(1));

    // The look of config.xml, as the main window applies it to every window.
    config.configReadLook();
    config.configLookDefaults();
    config.configApplyLook(QStringLiteral("#MainWindow"));
    if (command == QLatin1String("change-waiting"))
        return changeWaiting(args.at(1));
    if (command == QLatin1String("browse-busy"))
        return browseBusy(config, args.at(1), false);
    if (command == QLatin1String("browse-busy-box"))
        return browseBusy(config, args.at(1), true);
    return fail(QStringLiteral("unknown command %1").arg(command));
}
