#include "browsereader.h"

#include "archivepaths.h"
#include "debug.h"
#include "displaytext.h"
#include "messagedisplay.h"
#include "messagestore.h"
#include "messageviewpage.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QProgressDialog>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTableWidget>
#include <QWebFrame>
#include <QWebView>

#include <climits>
#include <memory>

namespace {
BrowseReader::DirectoryChooser directoryChooser;
BrowseReader::PageObserver pageObserver;

const int statusMs = 10000;
const qint64 pageIds = 100;

// Sorting and the table's signals stay off while the rows are written, so
// no row moves between its cells and no half-filled row is reported as
// current; both come back however the fill ends.
class FillGuard
{
public:
    explicit FillGuard(QTableWidget *table)
        : table(table)
        , sorting(table->isSortingEnabled())
        , blocked(table->blockSignals(true))
    {
        table->setSortingEnabled(false);
    }
    ~FillGuard()
    {
        table->setSortingEnabled(sorting);
        table->blockSignals(blocked);
    }

private:
    QTableWidget *table;
    bool sorting;
    bool blocked;
};

// The status once a fill has ended: how many messages the table shows,
// and, where the user stopped the fill, of how many. It stays until the
// next text.
void showFilled(QStatusBar *status, const QString &acct, int shown, int stoppedOf = -1)
{
    const int total = stoppedOf < 0 ? shown : stoppedOf;
    const QString messages = total == 1 ? QStringLiteral("message") : QStringLiteral("messages");
    // One arg() call: an account name may hold "%2".
    if (stoppedOf < 0)
        status->showMessage(QStringLiteral("Account '%1': %2 %3 shown").arg(acct, QString::number(shown), messages));
    else
        status->showMessage(QStringLiteral("Account '%1': %2 of %3 %4 shown")
                                .arg(acct, QString::number(shown), QString::number(total), messages));
}

// Where Save All Attachments put the files; it stays until the next text.
void showSaved(QStatusBar *status, const QString &acct, int saved, int total, const QString &folder)
{
    const QString attachments = total == 1 ? QStringLiteral("attachment") : QStringLiteral("attachments");
    // One arg() call: an account name or a folder may hold "%2".
    if (saved == total)
        status->showMessage(
            QStringLiteral("Account '%1': %2 %3 saved to %4").arg(acct, QString::number(saved), attachments, folder));
    else
        status->showMessage(QStringLiteral("Account '%1': %2 of %3 %4 saved to %5; the others could not be written "
                                           "there")
                                .arg(acct, QString::number(saved), QString::number(total), attachments, folder));
}

// The natural height of one line of text in the application's style.
int lineRowHeight()
{
    QTableWidget probe(1, 1);
    probe.setItem(0, 0, new QTableWidgetItem(QStringLiteral("Xg")));
    probe.resizeRowsToContents();
    return probe.rowHeight(0);
}

QTableWidgetItem *cell(const QString &id, const QVariant &display)
{
    auto *item = new QTableWidgetItem;
    item->setData(Qt::UserRole, id);
    if (display.isValid())
        item->setData(Qt::DisplayRole, display);
    return item;
}
}

QDateTime BrowseReader::storedDateTime(const QString &text)
{
    // The form storing writes is read here; anything else goes through
    // fromString. Its parser converts to local time several times per
    // value, and each conversion asks the file system for the time zone:
    // most of a large table's fill went there.
    int field[6] = {0, 0, 0, 0, 0, 0};
    static const char separator[] = {'/', '/', ' ', ':', ':'};
    int f = 0;
    int digits = 0;
    bool plain = !text.isEmpty();
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            field[f] = field[f] * 10 + (c.unicode() - '0');
            if (++digits > (f == 2 ? 4 : 2)) {
                plain = false;
                break;
            }
        } else if (f < 5 && c == QLatin1Char(separator[f]) && digits > 0 && (f != 2 || digits == 4)) {
            ++f;
            digits = 0;
        } else {
            plain = false;
            break;
        }
    }
    if (plain && f == 5 && digits > 0) {
        const QDate date(field[2], field[0], field[1]);
        const QTime time(field[3], field[4], field[5]);
        if (date.isValid() && time.isValid()) {
            const QDateTime value(date, time, Qt::LocalTime);
            if (value.isValid())
                return value;
        }
    }
    return QDateTime::fromString(text, QStringLiteral("M/d/yyyy H:m:s"));
}

BrowseReader::BrowseReader(Debug *debug, QSqlDatabase db, const QString &acctName, const QString &archiveDir)
    : QObject(nullptr)
    , db(db)
    , acctName(acctName)
    , archiveDir(archiveDir)
{
    Debug::wire(this, debug);
}

BrowseReader::~BrowseReader() = default;

void BrowseReader::setDirectoryChooser(DirectoryChooser chooser)
{
    directoryChooser = std::move(chooser);
}

void BrowseReader::setPageObserver(PageObserver observer)
{
    pageObserver = std::move(observer);
}

void BrowseReader::log(QtMsgType type, const QString &text)
{
    emit debugSig(type, QDateTime::currentDateTime(), text);
}

QString BrowseReader::messageFolder(const QString &folder, const QString &key) const
{
    // Never against the current folder: other windows change it.
    if (archiveDir.isEmpty() || QDir::isRelativePath(archiveDir))
        return QString();
    return ArchivePaths::messageFolder(archiveDir, acctName, folder, key);
}

void BrowseReader::getTable(QStatusBar *status, QTableWidget *table, QWidget *parent)
{
    log(QtDebugMsg, QStringLiteral("handlerEmail_getTable"));

    FillGuard guard(table);
    // Another account's rows never stay under this one.
    table->setRowCount(0);

    QSqlQuery maxQuery(db);
    maxQuery.prepare(QStringLiteral("SELECT max(id) FROM data"));
    if (!maxQuery.exec()) {
        log(QtWarningMsg, QStringLiteral("Email CheckDb: %1").arg(maxQuery.lastError().text()));
        return;
    }
    if (!maxQuery.first())
        return;
    const qint64 maxId = maxQuery.value(0).toLongLong();
    maxQuery.finish();
    log(QtDebugMsg, QStringLiteral(" maxId: %1").arg(maxId));
    if (maxId <= 0) {
        showFilled(status, acctName, 0);
        return;
    }

    // The dialog's range is an int; the ids are not.
    const int scale = maxId > INT_MAX ? int(maxId / INT_MAX + 1) : 1;
    QProgressDialog progress(tr("Loading account '%1'").arg(acctName), tr("Abort"), 0, int(maxId / scale), parent);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);

    table->setColumnCount(6);
    table->setHorizontalHeaderLabels({tr("Subject"), tr("To"), tr("From"), tr("Date"), tr("Size"), tr("Folder")});
    const int widths[] = {220, 190, 190, 100, 60};
    for (int column = 0; column < 5; ++column)
        table->setColumnWidth(column, widths[column]);
    table->horizontalHeader()->setStretchLastSection(true);

    QSqlQuery countQuery(db);
    countQuery.prepare(QStringLiteral("SELECT count(*) FROM data"));
    if (!countQuery.exec()) {
        log(QtWarningMsg, QStringLiteral("Email CheckDb: %1").arg(countQuery.lastError().text()));
        return;
    }
    if (!countQuery.first())
        return;
    const int count = countQuery.value(0).toInt();
    countQuery.finish();
    log(QtDebugMsg, QStringLiteral(" count: %1").arg(count));
    table->setRowCount(count);
    table->verticalHeader()->setDefaultSectionSize(lineRowHeight());

    int row = 0;
    for (qint64 start = 0; start <= maxId; start += pageIds) {
        const qint64 percent = start * 100 / maxId;
        // One arg() call: an account name may hold "%2".
        status->showMessage(QStringLiteral("Processing account '%1' - %2%").arg(acctName, QString::number(percent)),
                            statusMs);
        log(QtDebugMsg, QStringLiteral("Process: %1/%2").arg(start).arg(maxId));

        progress.setValue(int(start / scale));
        if (pageObserver)
            pageObserver(&progress, start);
        if (progress.wasCanceled()) {
            table->setRowCount(row);
            showFilled(status, acctName, row, count);
            return;
        }

        QSqlQuery page(db);
        page.prepare(QStringLiteral("SELECT id, folder, emailSubject, emailTo, emailFrom, emailDatetime, emailSize "
                                    "FROM data WHERE id >= :start AND id < :finish"));
        page.bindValue(QStringLiteral(":start"), start);
        page.bindValue(QStringLiteral(":finish"), start + pageIds);
        if (!page.exec()) {
            log(QtWarningMsg, QStringLiteral("Email CheckDb: %1").arg(page.lastError().text()));
            table->setRowCount(row);
            return;
        }
        // Rows stored after the count was taken wait for the next fill.
        while (page.next() && row < count) {
            QString value[7];
            for (int i = 0; i < 7; ++i)
                value[i] = page.value(i).toString();
            const QString &id = value[0];
            // A mailbox name or header can hold line breaks; a cell shows one line.
            auto text = [](const QString &s) { return s.isEmpty() ? QVariant() : QVariant(DisplayText::printable(s)); };
            const QVariant date = value[5].isEmpty() ? QVariant() : QVariant(storedDateTime(value[5]));
            const QVariant size = value[6].isEmpty() ? QVariant() : QVariant(value[6].toInt(nullptr, 10));

            table->setItem(row, 0, cell(id, text(value[2])));
            table->setItem(row, 1, cell(id, text(value[3])));
            table->setItem(row, 2, cell(id, text(value[4])));
            table->setItem(row, 3, cell(id, date));
            table->setItem(row, 4, cell(id, size));
            table->setItem(row, 5, cell(id, text(value[1])));
            ++row;
        }
    }
    // Fewer rows than counted: none is left without items.
    table->setRowCount(row);
    progress.setValue(progress.maximum());
    showFilled(status, acctName, row);
}

void BrowseReader::getDetails(const QString &id, QWebView *view, QPushButton *saveButton)
{
    log(QtDebugMsg, QStringLiteral("handlerEmail_getDetails"));

    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT msg, key, folder FROM data WHERE id=:id"));
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec()) {
        log(QtWarningMsg, QStringLiteral("Details: Email ID: %1").arg(query.lastError().text()));
        return;
    }
    if (!query.first())
        return;
    const QByteArray msg = MessageStore::messageBytes(query.value(0));
    const QString folder = messageFolder(query.value(2).toString(), query.value(1).toString());
    query.finish();

    const QString html = MessageDisplay::html(msg, folder);

    // A page of its own for each message: its files are the only ones it
    // may load, and nothing of the previous message's page lives on. The
    // view deletes its previous page when that was its child.
    auto *page = new MessageViewPage(folder, view);
    view->setPage(page);
    view->setHtml(html, QUrl());

    const QStringList files = folder.isEmpty() ? QStringList() : MessageDisplay::savedFiles(folder);
    if (files.isEmpty())
        return;
    log(QtDebugMsg, QStringLiteral(" Files: %1").arg(files.join(QStringLiteral(", "))));
    saveButton->setIcon(QIcon(QStringLiteral(":/save")));
    saveButton->setText(tr("&Save All Attachments"));
    saveButton->setToolTip(files.join(QLatin1Char('\n')));
    saveButton->show();
}

void BrowseReader::getDetailsSave(const QString &id, QWidget *parent, QStatusBar *status)
{
    log(QtDebugMsg, QStringLiteral("handlerEmail_getDetailsSave"));

    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT key, folder FROM data WHERE id=:id"));
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec()) {
        log(QtWarningMsg, QStringLiteral("DetailsSave: Email ID: %1").arg(query.lastError().text()));
        return;
    }
    if (!query.first())
        return;
    const QString folder = messageFolder(query.value(1).toString(), query.value(0).toString());
    query.finish();
    const QStringList sources = folder.isEmpty() ? QStringList() : MessageDisplay::savedFiles(folder);

    const QString caption = tr("Save to...");
    const QString chosen = directoryChooser ? directoryChooser(parent, caption, QDir::homePath())
                                            : QFileDialog::getExistingDirectory(parent, caption, QDir::homePath(),
                                                                                QFileDialog::ShowDirsOnly);
    if (chosen.isNull())
        return;
    log(QtWarningMsg, QStringLiteral("DetailsSave: Save Attachments: %1").arg(sources.join(QStringLiteral(", "))));

    const QString targetDir = QDir(chosen).absolutePath();
    int saved = 0;
    for (const QString &name : sources)
        saved += copyOut(folder + QLatin1Char('/') + name, targetDir, name) ? 1 : 0;
    showSaved(status, acctName, saved, sources.size(), QDir::toNativeSeparators(targetDir));
}

bool BrowseReader::copyOut(const QString &source, const QString &targetDir, const QString &fileName)
{
    // Whether a name is taken is asked at the copy itself, not of a listing
    // made before: an earlier copy of this export may have taken it.
    const QFileInfo info(fileName);
    const QString base = info.baseName();
    const QString suffix = info.suffix();
    QString name = fileName;
    for (qint64 n = 0;; ++n) {
        const QString target = targetDir + QLatin1Char('/') + name;
        if (!QFileInfo::exists(target) && !QFileInfo(target).isSymLink()) {
            if (QFile::copy(source, target))
                return true;
            if (!QFileInfo::exists(target) && !QFileInfo(target).isSymLink()) {
                log(QtWarningMsg, QStringLiteral("DetailsSave: copy failed: %1 to %2").arg(source, target));
                return false;
            }
        }
        name = QStringLiteral("%1_(%2).%3").arg(base, QString::number(n), suffix);
    }
}
