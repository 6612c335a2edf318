/*
 * Lets the user set the archive folder kept under the admin key dbLoc. The line edit starts at the
 * stored folder, or at the data folder when none is stored, and Browse fills it from the Qt folder
 * dialog or from the chooser that tests install. OK writes the choice into config->admin, warns
 * when the typed text names no folder, and saves. When saving fails the map is put back as it was,
 * so Cancel and a failed save both leave it unchanged.
 */
#include "dialogarchive.h"
#include "ui_dialogarchive.h"

#include "appprops.h"
#include "config.h"
#include "configedit.h"
#include "debug.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace {
// Shared by every dialog of this class; while it is empty, Browse uses the Qt folder dialog.
DialogArchive::DirectoryChooser directoryChooser;

// The folder as it will be read later, whatever the current folder is then.
QString absoluteFolder(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}
}

DialogArchive::DialogArchive(QObject *appProps, Debug *debug, Config *config)
    : QDialog(nullptr)
    , ui(new Ui::DialogArchive)
    , appProps(appProps)
    , debug(debug)
    , config(config)
{
    Debug::wire(this, debug);
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setDefault(true);
    ui->lineEdit_loc->setText(storedLocation());
}

DialogArchive::~DialogArchive() = default;

void DialogArchive::setDirectoryChooser(DirectoryChooser chooser)
{
    directoryChooser = std::move(chooser);
}

QString DialogArchive::storedLocation() const
{
    // Read without Config::configDbLoc, which fills the map: Cancel must
    // leave the map as it was.
    const QString stored = config->admin.value(QLatin1String(AdminKey::dbLoc));
    return stored.isEmpty() ? AppProps::text(appProps, SettingsKey::initDir) : stored;
}

void DialogArchive::on_pushButton_browse_clicked()
{
    const QString caption = tr("Archive Directory");
    const QString start = storedLocation();
    const QString dir = directoryChooser
                            ? directoryChooser(this, caption, start)
                            : QFileDialog::getExistingDirectory(this, caption, start, QFileDialog::ShowDirsOnly);
    // Only a null text counts as cancelled, and it keeps both the line edit and picked as they
    // were.
    if (dir.isNull())
        return;
    picked = dir;
    ui->lineEdit_loc->setText(dir);
}

// The form has hidden the dialog already.
void DialogArchive::on_buttonBox_accepted()
{
    const QString typed = ui->lineEdit_loc->text();
    const QString key = QLatin1String(AdminKey::dbLoc);
    const QMap<QString, QString> before = config->admin;
    const bool typedFolder = !typed.isEmpty() && QFileInfo(typed).isDir();
    // The choice goes in this order: an empty text clears the entry, a typed existing folder wins,
    // and otherwise a folder picked with Browse is used if it still exists. For example, typing
    // "nosuch" after browsing to /home/a/mail stores /home/a/mail and still shows the warning
    // below. When none of these holds, the entry stays as it was.
    if (typed.isEmpty())
        config->admin.insert(key, QString()); // read as the data folder
    else if (typedFolder)
        config->admin.insert(key, absoluteFolder(typed));
    else if (!picked.isEmpty() && QFileInfo(picked).isDir())
        config->admin.insert(key, absoluteFolder(picked));

    if (!typed.isEmpty() && !typedFolder) {
        QMessageBox box(QMessageBox::Warning, AppProps::text(appProps, SettingsKey::appName),
                        tr("Directory '%1' does not exist; it was not stored.").arg(typed), QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    // What could not be stored is not in effect either.
    if (!ConfigEdit::saveAdmin(config, appProps, this))
        config->admin = before;
}
