/*
 * Shows a log table that the manager's log fills by polling. A 500 ms timer on the GUI thread
 * drains the manager's queue through the peek and pop entries of its function table. Each item is
 * converted with fromItem, and the whole batch is handed to the model in one append. The model
 * keeps at most kMaxRows rows and drops the oldest ones in a single removal. Closing the dialog
 * only hides it, so rows keep arriving while it is hidden, and Clear resets the model.
 */
#include "log_dlg.h"

#include <algorithm>
#include <iterator>

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableView>
#include <QThread>

#include "app_icon.h"
#include "utils_app.h"

// ---- LogTableModel ----

int LogTableModel::rowCount(const QModelIndex& parent) const
{
    // The model is flat: a valid parent has no children, and only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int LogTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant LogTableModel::data(const QModelIndex& index, int role) const
{
    // Only display text is given. Any other role or a stale row index yields an empty variant.
    if (role != Qt::DisplayRole || !index.isValid() || static_cast<size_t>(index.row()) >= rows_.size())
        return {};
    const LogRow& row = rows_[static_cast<size_t>(index.row())];
    switch (index.column()) {
    case 0:
        return row.time;
    case 1:
        return row.source;
    case 2:
        return row.message;
    default:
        return {};
    }
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and non-display roles fall back to the base class.
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char* const titles[] = {"Time", "Module", "Message"};
    return section >= 0 && section < 3 ? QString::fromLatin1(titles[section]) : QVariant();
}

void LogTableModel::append(std::deque<LogRow>&& rows)
{
    // The incoming batch is first cut to its newest kMaxRows, so the drop below never exceeds the
    // rows already held.
    if (rows.size() > kMaxRows)
        rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(kMaxRows));
    // An empty batch emits no signals at all.
    if (rows.empty())
        return;
    const size_t total = rows_.size() + rows.size();
    // The oldest rows go in one beginRemoveRows/endRemoveRows pair. For example, with 9999 rows
    // held and 2 arriving against a 10000 cap, drop is 1: row 0 is removed and the new rows land
    // at 9999 and 10000 after the shift.
    if (total > kMaxRows) {
        const size_t drop = total - kMaxRows; // never more than the rows already there
        beginRemoveRows(QModelIndex(), 0, static_cast<int>(drop) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(drop));
        endRemoveRows();
    }
    const int first = static_cast<int>(rows_.size());
    // The insert range is announced before the move, so attached views see the rows appended at
    // the end.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
    std::move(rows.begin(), rows.end(), std::back_inserter(rows_));
    endInsertRows();
}

void LogTableModel::clear()
{
    // A reset instead of a row removal, because every row goes at once.
    beginResetModel();
    rows_.clear();
    endResetModel();
}

LogRow LogTableModel::fromItem(const LogItem& item)
{
    // The record comes from another library: read each field only up to its size.
    const std::string time = boundedText(item.timeText);
    // Strips the last five characters, the year part, so "Wed Dec 09 08:44:41.0123 2026" shows as
    // "Wed Dec 09 08:44:41.0123". A text of five characters or fewer gives an empty time.
    const size_t keep = time.size() > 5 ? time.size() - 5 : 0;
    return {QString::fromUtf8(time.data(), static_cast<qsizetype>(keep)),
            QString::fromStdString(boundedText(item.source)), QString::fromStdString(boundedText(item.message))};
}

// ---- CTvkLogDlg ----

CTvkLogDlg::CTvkLogDlg() : CResizeableDlg(nullptr, Qt::Window)
{
    // The dialog and its timer are created only on the application's thread, which is where
    // OnTimer's callbacks then run.
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    setWindowTitle(QStringLiteral("Tarvik Log"));
    setWindowIcon(appIcon());
    resize(672, 380);

    list_ = new QTableView(this);
    list_->setObjectName(QStringLiteral("logList"));
    list_->setGeometry(8, 8, 656, 330);
    list_->setModel(&model_);
    list_->setShowGrid(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setWordWrap(false);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed row heights of one text line plus 4 pixels.
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 4);
    list_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list_->horizontalHeader()->setStretchLastSection(false);
    // The time column is wide enough for a sample timestamp plus 12 pixels, but never narrower
    // than kTimeWidth. timeWidth_ keeps this width for widenMessageColumn.
    const int timeText = list_->fontMetrics().horizontalAdvance(QStringLiteral("Wed Dec 09 08:44:41.0123"));
    timeWidth_ = std::max(kTimeWidth, timeText + 12);
    list_->setColumnWidth(0, timeWidth_);
    list_->setColumnWidth(1, kModuleWidth);
    list_->setColumnWidth(2, kMessageWidth);

    clear_ = new QPushButton(QStringLiteral("Clear"), this);
    clear_->setObjectName(QStringLiteral("clearButton"));
    clear_->setGeometry(584, 346, 80, 26);
    connect(clear_, &QPushButton::clicked, this, &CTvkLogDlg::OnClear);

    OnInitDialog();
    // The timer is independent of visibility, so the log is drained while the window is hidden.
    timer_.setInterval(500);
    connect(&timer_, &QTimer::timeout, this, &CTvkLogDlg::OnTimer);
    timer_.start();
}

CTvkLogDlg::~CTvkLogDlg()
{
    // The timer is stopped first, so no tick reaches a dialog being destroyed.
    timer_.stop();
}

void CTvkLogDlg::initLayout()
{
    // The table stretches with the dialog, while the Clear button follows the bottom-right corner.
    addDlgItem(list_, ANCHOR_STRETCH_W | ANCHOR_STRETCH_H);
    addDlgItem(clear_, ANCHOR_MOVE_X | ANCHOR_MOVE_Y);
}

void CTvkLogDlg::OnTimer()
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    const _IntFuncTable* table = CTvkMgrUtilsApp::instance().intFuncTable();
    // Without a function table or either log entry there is nothing to drain, and the tick does
    // nothing.
    if (!table || !table->intPeekLogItem || !table->intPopLogItem)
        return;
    std::deque<LogRow> batch;
    // Each item is converted before it is popped, and the queue is drained completely on every
    // tick.
    while (const LogItem* item = table->intPeekLogItem()) {
        batch.push_back(LogTableModel::fromItem(*item));
        table->intPopLogItem();
        // Rows that the table would drop at once are not kept even for the moment.
        if (batch.size() > LogTableModel::kMaxRows)
            batch.pop_front();
    }
    // One append per tick means at most one removal and one insertion signal, however large the
    // burst.
    model_.append(std::move(batch));
}

void CTvkLogDlg::OnClear()
{
    model_.clear();
}

void CTvkLogDlg::resizeEvent(QResizeEvent* event)
{
    CResizeableDlg::resizeEvent(event);
    // A minimized window leaves the message column as it is.
    if (!isMinimized())
        widenMessageColumn();
}

void CTvkLogDlg::widenMessageColumn()
{
    // The message column fills what the first two leave, taken at their initial widths.
    const int fill = list_->viewport()->width() - timeWidth_ - kModuleWidth;
    // max keeps the column from narrowing when the window shrinks.
    list_->setColumnWidth(2, std::max(list_->columnWidth(2), fill));
}

void CTvkLogDlg::closeEvent(QCloseEvent* event)
{
    // The close is refused and the window is hidden, so the dialog object and its collected rows
    // survive.
    event->ignore();
    hide();
}

void CTvkLogDlg::keyPressEvent(QKeyEvent* event)
{
    // Return, Enter and Escape are consumed here and never reach the base dialog's key handling.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        CResizeableDlg::keyPressEvent(event);
    }
}
