#include "mainwizardlook.h"
#include "ui_mainwizardlook.h"

#include "appprops.h"
#include "config.h"
#include "configedit.h"
#include "debug.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QScopedValueRollback>

namespace {
MainWizardLook::FileChooser &fileChooser()
{
    static MainWizardLook::FileChooser chooser;
    return chooser;
}
}

MainWizardLook::MainWizardLook(QObject *appProps, Debug *debug, Config *config)
    : QDialog(nullptr)
    , ui(new Ui::MainWizardLook)
    , appProps(appProps)
    , debug(debug)
    , config(config)
{
    // What Cancel puts back: the look of the windows already open.
    lookCurBefore = config->lookCur;
    lookDefBefore = config->lookDef;
    sheetBefore = qApp->styleSheet();
    selectorsBefore = AppProps::text(appProps, SettingsKey::bkgd);

    // From here on the by-name slots run on every change of their widgets,
    // the changes made below included: settingControls keeps them from
    // storing what the controls show until the user changes something.
    ui->setupUi(this);
    Debug::wire(this, debug);
    setWindowTitle(AppProps::text(appProps, SettingsKey::appName));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const QString path = AppProps::text(appProps, SettingsKey::config);
    unreadable = config->configLoad(path) && QFileInfo::exists(path);
    config->configReadLook();

    // The default look is this dialog's own appearance, where the file has none.
    Config::Look &def = config->lookDef;
    const QString defaults[][2] = {
        {QStringLiteral("font"), font().family()},
        // The size the windows are drawn in, so that opening the editor
        // changes nothing on screen.
        {QStringLiteral("size"), QString::number(Config::appFontPixelSize())},
        {QStringLiteral("bkgd"), palette().brush(QPalette::Current, QPalette::Window).color().name()},
        {QStringLiteral("style"), styleSheet()},
    };
    for (const auto &entry : defaults) {
        if (def.value(entry[0]).isEmpty())
            def.insert(entry[0], entry[1]);
    }
    config->configLookDefaults();

    const Config::Look &cur = config->lookCur;
    ui->fontComboBox->setCurrentFont(QFont(cur.value(QStringLiteral("font"))));
    ui->spinBox->setValue(cur.value(QStringLiteral("size")).toInt());
    ui->lineEdit->setText(cur.value(QStringLiteral("bkgd")));

    grpRepe.reset(new QButtonGroup);
    grpVert.reset(new QButtonGroup);
    grpHori.reset(new QButtonGroup);
    for (QAbstractButton *button : {ui->radio_repe1, ui->radio_repe2, ui->radio_repe3, ui->radio_repe4})
        grpRepe->addButton(button);
    for (QAbstractButton *button : {ui->radio_vert1, ui->radio_vert2, ui->radio_vert3})
        grpVert->addButton(button);
    for (QAbstractButton *button : {ui->radio_hori1, ui->radio_hori2, ui->radio_hori3})
        grpHori->addButton(button);
    const auto clicked = QOverload<QAbstractButton *>::of(&QButtonGroup::buttonClicked);
    connect(grpRepe.get(), clicked, this, &MainWizardLook::radio_grpRepe);
    connect(grpVert.get(), clicked, this, &MainWizardLook::radio_grpVert);
    connect(grpHori.get(), clicked, this, &MainWizardLook::radio_grpHori);

    radio_setRepe();
    radio_setVert();
    radio_setHori();
    // Tab enters a group at its checked button, not its first: Space there
    // would choose the first. Arrows then move the stop along, as Qt does.
    for (QButtonGroup *group : {grpRepe.get(), grpVert.get(), grpHori.get()}) {
        for (QAbstractButton *button : group->buttons()) {
            if (group->checkedButton() && button != group->checkedButton())
                button->setFocusPolicy(Qt::FocusPolicy(button->focusPolicy() & ~Qt::TabFocus));
        }
    }
    applyLook();
    updateReset();
    settingControls = false;
    connect(this, &QDialog::rejected, this, &MainWizardLook::restoreShown);
}

MainWizardLook::~MainWizardLook() = default;

void MainWizardLook::setFileChooser(FileChooser chooser)
{
    fileChooser() = std::move(chooser);
}

void MainWizardLook::applyLook()
{
    config->configApplyLook(QStringLiteral("#MainWizardLook"));
}

void MainWizardLook::restoreShown()
{
    config->lookCur = lookCurBefore;
    config->lookDef = lookDefBefore;
    AppProps::set(appProps, SettingsKey::bkgd, selectorsBefore);
    // Set again only when changed: every window is polished anew.
    if (qApp->styleSheet() != sheetBefore)
        qApp->setStyleSheet(sheetBefore);
}

void MainWizardLook::updateReset()
{
    const Config::Look &cur = config->lookCur;
    const Config::Look &def = config->lookDef;
    const bool atDefault =
        cur.value(QStringLiteral("size")) == def.value(QStringLiteral("size")) &&
        shownFamily(cur.value(QStringLiteral("font"))) == shownFamily(def.value(QStringLiteral("font")));
    // Checking it runs the reset, unless the editor moves the box itself.
    ui->checkBox->setChecked(atDefault);
}

QString MainWizardLook::shownFamily(const QString &family) const
{
    // As the font box picks its entry for a font.
    const QString resolved = QFontInfo(QFont(family)).family();
    const QString withFoundry = resolved + QStringLiteral(" [");
    for (int i = 0; i < ui->fontComboBox->count(); ++i) {
        const QString entry = ui->fontComboBox->itemText(i);
        if (entry == resolved || entry.startsWith(withFoundry))
            return entry;
    }
    return resolved;
}

QString MainWizardLook::plainFamily(const QString &entry)
{
    // As QFontDatabase names such a family.
    const int open = entry.lastIndexOf(QLatin1String(" ["));
    if (open > 0 && entry.endsWith(QLatin1Char(']')))
        return entry.left(open);
    return entry;
}

bool MainWizardLook::backgroundExists(const QString &text) const
{
    if (text.isEmpty())
        return false;
    // A relative name is one from the images folder, as the style sheet reads
    // it; the current folder belongs to the archive runs.
    if (QDir::isRelativePath(text))
        return QFileInfo(QDir(AppProps::text(appProps, SettingsKey::imagesDir)), text).exists();
    return QFileInfo::exists(text);
}

void MainWizardLook::on_fontComboBox_currentIndexChanged(QString text)
{
    if (settingControls)
        return;
    config->lookCur.insert(QStringLiteral("font"), plainFamily(text));
    applyLook();
    updateReset();
}

void MainWizardLook::on_spinBox_valueChanged(QString)
{
    if (settingControls)
        return;
    // The value, not the text: the text carries the locale's digits.
    const int size = ui->spinBox->value();
    config->lookCur.insert(QStringLiteral("size"), QString::number(size));
    // Typing "12" passes through "1": too small to apply.
    if (size <= 5)
        return;
    applyLook();
    updateReset();
}

void MainWizardLook::on_lineEdit_textEdited(QString text)
{
    if (!backgroundExists(text))
        return;
    config->lookCur.insert(QStringLiteral("bkgd"), text);
    applyLook();
}

void MainWizardLook::on_pushButton_clicked()
{
    const QString caption = tr("Background Image");
    const QString dir = AppProps::text(appProps, SettingsKey::imagesDir);
    const QString filter = tr("All files (*.*)");
    const QString chosen = fileChooser() ? fileChooser()(this, caption, dir, filter)
                                         : QFileDialog::getOpenFileName(this, caption, dir, filter);
    if (chosen.isEmpty())
        return;
    ui->lineEdit->setText(chosen);
    config->lookCur.insert(QStringLiteral("bkgd"), chosen);
    applyLook();
}

void MainWizardLook::on_checkBox_toggled(bool checked)
{
    if (!checked || settingControls)
        return;
    // Moving the font box and the size box below stores nothing and must
    // not start the reset again.
    const QScopedValueRollback<bool> guard(settingControls, true);
    Config::Look &cur = config->lookCur;
    const Config::Look &def = config->lookDef;
    // The default family as the windows name it, shown by its entry.
    const QString family = def.value(QStringLiteral("font"));
    cur.insert(QStringLiteral("font"), family);
    ui->fontComboBox->setCurrentFont(QFont(family));
    cur.insert(QStringLiteral("size"), def.value(QStringLiteral("size")));
    ui->spinBox->setValue(def.value(QStringLiteral("size")).toInt());
    applyLook();
    ui->checkBox->setChecked(true);
    const QString icon = QStringLiteral(":/quorvane");
    ui->lineEdit->setText(icon);
    on_lineEdit_textEdited(icon);
}

void MainWizardLook::on_buttonBox_accepted()
{
    // accept() has run already: the form connects it first.
    // config.xml did not read when the editor opened, so the document is the
    // empty template: read the file again, and leave one that still does not
    // read as it is (ConfigEdit tells the user).
    if (unreadable && !ConfigEdit::load(config, appProps, this))
        return;
    config->configWriteLook();
    if (!ConfigEdit::save(config, appProps, this))
        return;
    emit mainwizardlook_completed();
}

void MainWizardLook::radio_grpRepe(QAbstractButton *button)
{
    const QString text = button->text();
    QString value = QStringLiteral("no-repeat");
    if (text == QLatin1String("Both"))
        value = QStringLiteral("repeat-xy");
    else if (text == QLatin1String("Horizontal"))
        value = QStringLiteral("repeat-x");
    else if (text == QLatin1String("Vertical"))
        value = QStringLiteral("repeat-y");
    config->lookCur.insert(QStringLiteral("repe"), value);
    applyLook();
}

void MainWizardLook::radio_grpVert(QAbstractButton *button)
{
    config->lookCur.insert(QStringLiteral("vert"), button->text().toLower());
    applyLook();
}

void MainWizardLook::radio_grpHori(QAbstractButton *button)
{
    config->lookCur.insert(QStringLiteral("hori"), button->text().toLower());
    applyLook();
}

void MainWizardLook::radio_setRepe()
{
    const QString repe = config->lookCur.value(QStringLiteral("repe"));
    const QString pairs[][2] = {
        {QStringLiteral("Both"), QStringLiteral("repeat-xy")},
        {QStringLiteral("Horizontal"), QStringLiteral("repeat-x")},
        {QStringLiteral("Vertical"), QStringLiteral("repeat-y")},
        {QStringLiteral("None"), QStringLiteral("no-repeat")},
    };
    for (QAbstractButton *button : grpRepe->buttons()) {
        for (const auto &pair : pairs) {
            if (button->text() == pair[0] && repe == pair[1])
                button->setChecked(true);
        }
    }
}

void MainWizardLook::radio_setVert()
{
    const QString vert = config->lookCur.value(QStringLiteral("vert"));
    for (QAbstractButton *button : grpVert->buttons()) {
        if (button->text().toLower() == vert)
            button->setChecked(true);
    }
}

void MainWizardLook::radio_setHori()
{
    const QString hori = config->lookCur.value(QStringLiteral("hori"));
    for (QAbstractButton *button : grpHori->buttons()) {
        if (button->text().toLower() == hori)
            button->setChecked(true);
    }
}
