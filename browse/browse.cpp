#include "browse.h"

#include "acctdetails.h"
#include "appprops.h"
#include "columnfit.h"
#include "config.h"
#include "debug.h"
#include "handlerdef.h"
#include "sqlite.h"
#include "ui_browse.h"

#include <QCloseEvent>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QStyle>
#include <QThread>
#include <QWebPage>
#include <QWebView>

#include <algorithm>
#include <numeric>

namespace {
Browse::PrintDialog printDialog;
Browse::PdfFileChooser pdfFileChooser;

const int statusMs = 10000;
// How often the message table's columns are fitted while a fill runs.
const int fillFitMs = 500;

const QString acctKey = QStringLiteral("acct");
const QString handlerKey = QStringLiteral("handler");
const QString defKey = QStringLiteral("def");
const QString typeKey = QStringLiteral("type");

// The list's records, owned one by one.
template<typename T> std::vector<std::unique_ptr<T>> owned(const QList<T *> &list)
{
    std::vector<std::unique_ptr<T>> records;
    for (T *record : list)
        records.emplace_back(record);
    return records;
}

// An account is busy while its status is neither empty nor "Done!".
bool busy(const QTreeWidgetItem *row)
{
    const QString status = row->text(1);
    return !status.isEmpty() && status != Browse::tr("Done!");
}
}

Browse::Browse(QObject *appProps, Debug *debug, Config *config, QStringList processing, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::Browse)
    , appProps(appProps)
    , debug(debug)
    , config(config)
{
    Debug::wire(this, debug);

    defineConfig.reset(new Config(appProps, debug));
    defineConfig->configLoad(AppProps::text(appProps, SettingsKey::define));

    QList<AcctDetails *> accts;
    config->configReadAccts(&accts);
    acctList = owned(accts);
    QList<HandlerDef *> defs;
    defineConfig->configReadDefs(&defs);
    handlerList = owned(defs);

    ui->setupUi(this);
    setWindowTitle(AppProps::text(appProps, SettingsKey::appName));
    ui->save->hide();
    // The style sheet leaves the view's background transparent, over the
    // panel. The view marks itself opaque with every page it gets (each
    // message brings a new one), and an opaque widget that paints nothing
    // shows stale pixels: the previous message after the view was emptied.
    browse_seeThroughView();
    connect(ui->webView, &QWebView::loadStarted, this, &Browse::browse_seeThroughView);

    ui->actionSave_as_PDF->setIcon(QIcon(QStringLiteral(":/pdf")));
    ui->actionExport_to_Excel->setIcon(QIcon(QStringLiteral(":/excel")));
    ui->actionPrint->setIcon(QIcon(QStringLiteral(":/print")));
    ui->actionClose->setIcon(QIcon(QStringLiteral(":/close")));
    connect(ui->actionSave_as_PDF, &QAction::triggered, this, &Browse::actionSavePdf);
    connect(ui->actionPrint, &QAction::triggered, this, &Browse::actionPrint);
    connect(ui->actionClose, &QAction::triggered, this, &Browse::actionClose);
    connect(ui->toolButton_pdf, &QToolButton::clicked, this, &Browse::actionSavePdf);
    connect(ui->toolButton_printer, &QToolButton::clicked, this, &Browse::actionPrint);
    ui->actionSave_as_PDF->setShortcut(QKeySequence::Save);
    ui->actionExport_to_Excel->setShortcut(QKeySequence(tr("Ctrl+E")));
    ui->actionPrint->setShortcut(QKeySequence::Print);
    ui->actionClose->setShortcut(QKeySequence(tr("Ctrl+C")));
    // Ctrl+C closes the window, except over a selection in the message view.
    ui->webView->installEventFilter(this);

    config->configLoad(AppProps::text(appProps, SettingsKey::config));
    config->configReadLook();
    config->configLookDefaults();
    config->configApplyLook(QStringLiteral("#Browse"));

    ui->splitter_2->setSizes({520, 200});
    // Every title, date, size and folder whole in the window's width, with
    // no horizontal scroll bar: Subject takes what is left; where that is
    // too little, Subject, To and From give way, the widest first (elided on
    // their one line), so that the subject is never the one cut short for a
    // long address. Fitted anew on every fill, resize and look.
    const int subject = 0, to = 1, from = 2;
    ui->tableWidget->setWordWrap(false);
    tableFit = ColumnFit::install(ui->tableWidget, {subject}, {{subject, to, from}}, ColumnFit::Rows::OneLine);

    ui->pushButton->setIcon(QIcon(QStringLiteral(":/quorvane")));
    connect(ui->pushButton, &QPushButton::clicked, this, &Browse::browse_backToScheduler);

    browse_fillTree(processing);

    connect(ui->treeWidget, &QTreeWidget::itemClicked, this, &Browse::browse_acctClicked);
    connect(ui->tableWidget, &QTableWidget::itemClicked, this, &Browse::browse_detailClicked);
    connect(ui->tableWidget, &QTableWidget::currentItemChanged, this, &Browse::browse_detailChanged);
    connect(ui->save, &QPushButton::clicked, this, &Browse::browse_detailSave);
}

Browse::~Browse() = default;

void Browse::setPrintDialog(PrintDialog dialog)
{
    printDialog = std::move(dialog);
}

void Browse::setPdfFileChooser(PdfFileChooser chooser)
{
    pdfFileChooser = std::move(chooser);
}

void Browse::log(const QString &text)
{
    emit debugSig(QtDebugMsg, QDateTime::currentDateTime(), text);
}

void Browse::browse_seeThroughView()
{
    ui->webView->setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void Browse::browse_fillTree(const QStringList &processing)
{
    // Sizes follow from the look's font.
    ensurePolished();
    // The types that have accounts, in define.xml order.
    QStringList types;
    for (const auto &def : handlerList) {
        const QString type = def->attributes->value(typeKey);
        for (const auto &acct : acctList) {
            if (def->attributes->value(defKey) == acct->value(handlerKey)) {
                if (!types.contains(type))
                    types << type;
                break;
            }
        }
    }

    auto addAccountRow = [&](QTreeWidgetItem *typeRow, const QString &name, const QString &icon) {
        auto *row = new QTreeWidgetItem(typeRow);
        if (!icon.isEmpty())
            row->setIcon(0, QIcon(icon));
        row->setText(0, name);
        if (processing.contains(name)) {
            row->setText(1, tr("Processing..."));
            row->setToolTip(1, tr("Calculating status..."));
            row->setForeground(1, QBrush(QColor(QStringLiteral("green"))));
            qDebug() << "PROCESSING: " << name;
        }
    };
    auto finishTypeRow = [&](QTreeWidgetItem *typeRow) {
        typeRow->setExpanded(true);
        ui->treeWidget->resizeColumnToContents(0);
        ui->treeWidget->resizeColumnToContents(1);
    };

    for (const QString &type : qAsConst(types)) {
        auto *typeRow = new QTreeWidgetItem(ui->treeWidget);
        typeRow->setText(0, type);
        for (const auto &acct : acctList) {
            for (const auto &def : handlerList) {
                const QString defId = def->attributes->value(defKey);
                if (defId != acct->value(handlerKey) || def->attributes->value(typeKey) != type)
                    continue;
                addAccountRow(typeRow, acct->value(acctKey), HandlerDef::iconResource(defId, type));
            }
        }
        finishTypeRow(typeRow);
    }

    // Accounts of a type define.xml no longer has are still archived: they
    // come last, under a row of their own. Without any type at all the
    // definitions are missing, not the types, and the tree stays empty.
    QTreeWidgetItem *unknownRow = nullptr;
    for (const auto &acct : acctList) {
        const bool known = std::any_of(handlerList.begin(), handlerList.end(), [&](const auto &def) {
            return def->attributes->value(defKey) == acct->value(handlerKey);
        });
        if (known || handlerList.empty())
            continue;
        if (!unknownRow) {
            unknownRow = new QTreeWidgetItem(ui->treeWidget);
            unknownRow->setText(0, tr("Unknown account type"));
        }
        addAccountRow(unknownRow, acct->value(acctKey), QString());
    }
    if (unknownRow)
        finishTypeRow(unknownRow);

    browse_fitTree();
    // The pane fits the tree once the window shows (near enough from the
    // start), and the two again, alike, after every new look.
    ui->treeWidget->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContentsOnFirstShow);
    ui->treeWidget->installEventFilter(this);
    treeFit.setSingleShot(true);
    treeFit.setInterval(0);
    connect(&treeFit, &QTimer::timeout, this, [this] { browse_fitTreePane(browse_fitTree()); });
}

int Browse::browse_fitTree()
{
    // The names whole, and a status beside them with room left for a
    // vertical scroll bar. The status column stretches to the tree's
    // width: its texts are measured, not its width.
    QTreeWidget *tree = ui->treeWidget;
    tree->resizeColumnToContents(0);
    const int texts = static_cast<QAbstractItemView *>(tree)->sizeHintForColumn(1);
    const int status = qMax(texts, tree->fontMetrics().horizontalAdvance(tr("Processing...")) +
                                       tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree) + 12);
    tree->setColumnWidth(1, status);
    return tree->columnWidth(0) + status + 2 * tree->frameWidth();
}

void Browse::browse_fitTreePane(int treeWidth)
{
    const QList<int> sizes = ui->splitter->sizes();
    const int total = std::accumulate(sizes.begin(), sizes.end(), 0);
    // Not laid out yet: the splitter gives the pane its width as it shows.
    if (!ui->splitter->isVisible() || total <= 0)
        return;
    // As the window opens: the tree as wide as its columns, the messages
    // the rest.
    const int pane = qMin(total, treeWidth + ui->left->width() - ui->treeWidget->width());
    ui->splitter->setSizes({pane, total - pane});
}

void Browse::browse_statusUpdate(QString acct, qint8 percent)
{
    QString text;
    QString tip;
    if (percent == 100) {
        text = tr("Done!");
        tip = tr("Processing complete.");
    } else if (percent < 100) {
        text = tr("%1%").arg(int(percent));
        tip = tr("%1% of processing complete.").arg(int(percent));
    }
    // 101 to 127 clear the status, and with it the busy mark.
    for (int t = 0; t < ui->treeWidget->topLevelItemCount(); ++t) {
        QTreeWidgetItem *typeRow = ui->treeWidget->topLevelItem(t);
        for (int a = 0; a < typeRow->childCount(); ++a) {
            QTreeWidgetItem *row = typeRow->child(a);
            if (row->text(0) != acct)
                continue;
            row->setText(1, text);
            row->setToolTip(1, tip);
            row->setForeground(1, QBrush(QColor(QStringLiteral("green"))));
        }
    }
}

void Browse::browse_acctClicked(QTreeWidgetItem *item, int col)
{
    if (!item || ignoredWhileReading())
        return;
    const QString clicked = item->text(col);

    // The only guard against reading an account its run is writing: the
    // user decides.
    for (const auto &acct : acctList) {
        if (acct->value(acctKey) != clicked)
            continue;
        for (int t = 0; t < ui->treeWidget->topLevelItemCount(); ++t) {
            QTreeWidgetItem *typeRow = ui->treeWidget->topLevelItem(t);
            for (int a = 0; a < typeRow->childCount(); ++a) {
                QTreeWidgetItem *row = typeRow->child(a);
                if (row->text(0) != clicked || !busy(row))
                    continue;
                const QMessageBox::StandardButton answer =
                    QMessageBox::warning(this, tr("Account processing..."),
                                         tr("Displaying the account currently may cause a restart.  Continue?"),
                                         QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
                if (answer != QMessageBox::Ok)
                    return;
            }
        }
    }

    ui->webView->setHtml(QString(), QUrl());
    log(QStringLiteral(" CLICKED: %1 - %2").arg(QString::number(col), clicked));
    browse_acctClear();

    for (const auto &acct : acctList) {
        if (acct->value(acctKey) != clicked)
            continue;
        acctName = clicked;
        log(QStringLiteral("Account selected: %1").arg(acctName));
        ui->statusbar->showMessage(QStringLiteral("Processing account '%1'").arg(acctName), statusMs);
        // The read fills only once the database is open and its server type
        // known; until then no row of the previous account may stand under
        // this one.
        ui->tableWidget->setRowCount(0);
        {
            // The fill turns the event loop once per page: measuring the
            // columns for each page cost far more than reading them.
            tableFit->setPace(fillFitMs);
            const auto paceBack = qScopeGuard([this] { tableFit->setPace(0); });
            browse_read(
                [this](Sqlite &sqlite) { sqlite.sqlite_handlerBrowse(ui->statusbar, ui->tableWidget, ui->widget); });
        }
        // The fill's widths cut titles and folders: the columns are
        // fitted to the window instead (see the constructor).
        ui->tableWidget->horizontalHeader()->setStretchLastSection(false);
        tableFit->fit();
    }
}

void Browse::browse_acctClear()
{
    if (!ui->save->isHidden())
        ui->save->hide();
}

void Browse::browse_detailClicked(QTableWidgetItem *item)
{
    browse_loadDetail(item);
}

void Browse::browse_detailChanged(QTableWidgetItem *current, QTableWidgetItem *)
{
    if (current)
        browse_loadDetail(current);
}

void Browse::browse_loadDetail(QTableWidgetItem *item)
{
    if (!item || ignoredWhileReading())
        return;
    detailId = item->data(Qt::UserRole).toLongLong();
    ui->save->hide();
    const QString id = QString::number(detailId);
    browse_read([this, &id](Sqlite &sqlite) {
        sqlite.sqlite_handlerBrowseDetails(id, ui->webView, ui->detailsWidget, ui->save);
    });
}

void Browse::browse_detailSave()
{
    if (ignoredWhileReading())
        return;
    const QString id = QString::number(detailId);
    browse_read(
        [this, &id](Sqlite &sqlite) { sqlite.sqlite_handlerBrowseDetailsSave(id, ui->details, ui->statusbar); });
}

bool Browse::ignoredWhileReading()
{
    // The fill's progress dialog lets events in between its pages, and once
    // Abort has closed it a click reaches this window before the fill has
    // returned: a read started then would replace the table and the
    // connection under the one still going.
    if (reading)
        log(QStringLiteral("Browse: a click during a read is ignored"));
    return reading;
}

void Browse::browse_read(const std::function<void(Sqlite &)> &read)
{
    const QScopedValueRollback<bool> inRead(reading, true);
    QThread thread;
    Sqlite sqlite(appProps, debug, &thread, acctName);
    read(sqlite);
}

void Browse::browse_backToScheduler()
{
    close();
}

void Browse::actionPrint()
{
    QPrinter printer(QPrinter::HighResolution);
    bool accepted;
    if (printDialog) {
        accepted = printDialog(&printer);
    } else {
        QPrintDialog dialog(&printer, nullptr);
        accepted = dialog.exec() == QDialog::Accepted;
    }
    if (!accepted)
        return;
    // After the dialog: these replace any margins chosen in it.
    printer.setPageMargins(QMarginsF(1, 1, 1, 1), QPageLayout::Inch);
    ui->webView->print(&printer);
    if (printer.printerState() == QPrinter::Error)
        log(QStringLiteral("actionPrint: printing failed"));
}

QString Browse::browse_pdfFileName()
{
    if (pdfFileChooser)
        return pdfFileChooser();
    // A dialog object rather than getSaveFileName: with the default suffix
    // its overwrite question names the file that is written.
    QFileDialog dialog(nullptr, tr("Save File"), QString(), tr("Pdf File(*.pdf)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

void Browse::actionSavePdf()
{
    QString fileName = browse_pdfFileName();
    if (!fileName.isEmpty() && QFileInfo(fileName).suffix().isEmpty()) {
        fileName += QStringLiteral(".pdf");
        // The dialog asked about the name without the suffix (it adds none
        // below a folder with a dot in its name): ask about this one.
        if (QFileInfo::exists(fileName)) {
            QMessageBox box(QMessageBox::Warning, tr("Save File"),
                            tr("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(fileName).fileName()),
                            QMessageBox::Yes | QMessageBox::No, this);
            box.setTextFormat(Qt::PlainText);
            box.setDefaultButton(QMessageBox::No);
            if (box.exec() != QMessageBox::Yes)
                return;
        }
    }
    qDebug() << "Print file name is " << fileName;
    if (fileName.isEmpty())
        return;

    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(fileName);
    ui->webView->print(&printer);
    if (printer.printerState() != QPrinter::Error)
        return;
    const QString text = tr("The PDF file %1 could not be written.").arg(fileName);
    log(QStringLiteral("actionSavePdf: %1").arg(text));
    QMessageBox box(QMessageBox::Warning, AppProps::text(appProps, SettingsKey::appName), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void Browse::actionClose()
{
    close();
}

void Browse::actionExportExcel()
{
}

void Browse::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!shownOnce) {
        shownOnce = true;
        treeFit.start();
    }
}

// The window does not delete itself: the main window releases it.
void Browse::closeEvent(QCloseEvent *event)
{
    emit browse_close();
    event->accept();
}

bool Browse::eventFilter(QObject *watched, QEvent *event)
{
    // The tree takes a new look's font and style one after the other.
    if (watched == ui->treeWidget && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        treeFit.start();
    // Return, Enter and Space open the account as a click does; a held key
    // does not open it again and again.
    if (watched == ui->treeWidget && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool opens = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space;
        if (opens && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (!key->isAutoRepeat() && ui->treeWidget->currentItem())
                browse_acctClicked(ui->treeWidget->currentItem(), 0);
            return true;
        }
    }
    if (watched == ui->webView && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        auto *key = static_cast<QKeyEvent *>(event);
        // The view is one stop of Tab: the page would take Tab from link to
        // link, through every link of a long message, before letting go.
        // Its parent moves the focus on from the view, as for any widget.
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && event->type() == QEvent::KeyPress && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            QCoreApplication::sendEvent(ui->webView->parentWidget(), event);
            return true;
        }
        if (key->matches(QKeySequence::Copy) && ui->webView->hasSelection()) {
            if (event->type() == QEvent::KeyPress)
                ui->webView->triggerPageAction(QWebPage::Copy);
            event->accept();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
