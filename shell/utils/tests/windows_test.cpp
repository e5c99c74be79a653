// The log window (10000 rows, trimmed in one step, collecting while hidden, a burst through the manager's
// log), message windows asked for from many threads at once, the managed-items window over a populated
// plug-in registry, and the splash with its "Disable" setting.
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTreeWidget>

#include <algorithm>
#include <cstdarg>
#include <set>
#include <thread>

#include "item_listing_dlg.h"
#include "log_dlg.h"
#include "message_dlg.h"
#include "manager/mgr_log.h"
#include "manager/mgr_ui_hooks.h"
#include "platform/ini.h"
#include "tray_dlg.h"
#include "tvk_mgr_utils.h"
#include "utils_test_support.h"

namespace {

using utilstest::UtilsTest;

// The last five characters are the year part that fromItem strips.
const char kTime[] = "Wed Dec 09 08:44:41.0123 2026";

// ---- log window ----

TEST_F(UtilsTest, LogKeepsTheNewest10000RowsAndTrimsInOneStep)
{
    CTvkLogDlg& log = *app().logDlg();
    int removals = 0;
    // Counts removal signals to prove that each tick trims at most once.
    QObject::connect(&log.model(), &QAbstractItemModel::rowsRemoved, [&] { ++removals; });
    LogTableModel& model = log.model();

    // The cases run in order on the same model and entry counter, so each one starts from the
    // previous one's rows.
    struct Case {
        int queued;         // entries queued before the tick
        size_t rows;        // rows afterwards
        int firstEntry;     // number of the oldest row's entry
        int removalsSoFar;  // removal steps so far
    } cases[] = {
        {9999, 9999, 1, 0},
        {2, 10000, 2, 1},          // 10001 entries: the first is gone
        {25000, 10000, 25002, 2},  // a burst larger than the table: one removal
        {0, 10000, 25002, 2},
    };
    // Numbers every queued entry, so a row's message tells which entry it came from.
    int next = 1;
    for (const Case& c : cases) {
        for (int i = 0; i < c.queued; ++i, ++next)
            fake.queueLog(kTime, "src", "entry " + std::to_string(next));
        // Calls the tick directly instead of waiting for the timer.
        log.OnTimer();
        ASSERT_EQ(model.rowCount(), static_cast<int>(c.rows)) << "after " << c.queued;
        EXPECT_EQ(model.row(0).message.toStdString(), "entry " + std::to_string(c.firstEntry));
        EXPECT_EQ(model.row(c.rows - 1).message.toStdString(), "entry " + std::to_string(next - 1));
        EXPECT_EQ(removals, c.removalsSoFar);
        EXPECT_TRUE(fake.queue.empty()) << "every queued entry is taken";
    }
    EXPECT_EQ(model.row(0).time, "Wed Dec 09 08:44:41.0123") << "the year is not shown";
    EXPECT_EQ(model.row(0).source, "src");
}

// ---- the manager's log through the log window ----

Log* gLog = nullptr; // the log behind logTable()

// The entries of the internal table that the log window drains, as the manager fills them.
const _IntFuncTable& logTable()
{
    // Only the last two entries, peek and pop, are filled, and they are what OnTimer calls. The
    // lambdas read gLog on each call, so one static table serves every case.
    static const _IntFuncTable table = {
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        []() -> LogItem* { return gLog->peekItem(); },
        []() { gLog->popItem(); },
    };
    return table;
}

// A burst of entries between two ticks of the window: it shows the newest 10000, one entry after the
// other ("10001 entries leave 10000 rows, the first entry gone"), whatever the log's queue dropped on the
// way; log.txt keeps every entry.
TEST_F(UtilsTest, ABurstOfLogEntriesLeavesTheNewestRows)
{
    const struct {
        const char* what;
        int before; // entries shown before the burst
        int burst;
    } cases[] = {
        {"10001 entries", 0, 10001},
        {"as many as the queue holds", 0, 10000},
        {"10001 after rows already shown", 5, 10001},
        {"twice as many as the queue holds", 0, 20000},
    };
    CTvkLogDlg& window = *app().logDlg();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes its own log file, so the entries are counted per case.
        const std::string path = dir + "/log" + std::to_string(++n) + ".txt";
        Log log(headlessUiHooks(), path);
        gLog = &log;
        // Installs this case's log, so the window's timer drains it.
        app().setIntFuncTable(&logTable());
        // Clicking Clear empties rows left over from the previous case.
        window.findChild<QPushButton*>("clearButton")->click();
        const LogTableModel& rows = window.model();
        // Checks the row count and that the last row holds the newest entry.
        const auto shows = [&](int count, int last) {
            return rows.rowCount() == count &&
                   rows.row(static_cast<size_t>(count) - 1).message.toStdString() == "entry " + std::to_string(last);
        };

        int next = 1;
        for (; next <= c.before; ++next)
            log.logMsg("burst", "entry %d", 0, next);
        if (c.before > 0) {
            // The earlier rows must be on screen before the burst, so the burst has to push them
            // out.
            ASSERT_TRUE(utilstest::processUntil([&] { return shows(c.before, c.before); }));
        }
        for (int i = 0; i < c.burst; ++i, ++next)
            log.logMsg("burst", "entry %d", 0, next);
        const int total = next - 1;
        // For example, 5 shown entries plus a burst of 10001 give a total of 10006 and 10000 rows,
        // starting at entry 7.
        const int expectedRows = std::min(total, static_cast<int>(LogTableModel::kMaxRows));
        ASSERT_TRUE(utilstest::processUntil([&] { return shows(expectedRows, total); })) << rows.rowCount();
        // Checks every row, so any gap or reordering within the newest entries fails.
        for (int row = 0; row < expectedRows; ++row)
            ASSERT_EQ(rows.row(static_cast<size_t>(row)).message.toStdString(),
                      "entry " + std::to_string(total - expectedRows + 1 + row))
                << "row " << row;
        EXPECT_EQ(log.queuedCount(), 0u);

        // Uninstalls the table before log goes out of scope, so no later tick calls into a
        // destroyed Log.
        app().setIntFuncTable(nullptr);
        gLog = nullptr;
        const std::string file = utilstest::readAll(path);
        size_t entries = 0;
        // Counts each "entry " that starts a line in the file.
        for (size_t at = file.find("\nentry "); at != std::string::npos; at = file.find("\nentry ", at + 1))
            ++entries;
        EXPECT_EQ(entries, static_cast<size_t>(total)) << "log.txt keeps every entry";
    }
}

TEST_F(UtilsTest, LogCollectsWhileHiddenAndClears)
{
    CTvkLogDlg& log = *app().logDlg();
    // The window starts hidden, yet OnTimer still fills its model.
    ASSERT_FALSE(log.isVisible());
    fake.queueLog(kTime, "tvkmgr", "first");
    fake.queueLog(kTime, "tvkmgr", "second");
    log.OnTimer();
    EXPECT_EQ(log.model().rowCount(), 2);
    EXPECT_EQ(logShowWindow(1), 0);
    EXPECT_TRUE(log.isVisible());
    // The view shows the same model that the hidden window had already filled.
    EXPECT_EQ(log.list()->model()->rowCount(), 2);

    log.findChild<QPushButton*>("clearButton")->click();
    EXPECT_EQ(log.model().rowCount(), 0);
    fake.queueLog(kTime, "tvkmgr", "after clearing");
    log.OnTimer();
    ASSERT_EQ(log.model().rowCount(), 1);
    EXPECT_EQ(log.model().row(0).message, "after clearing");

    log.close();
    EXPECT_FALSE(log.isVisible()) << "closing hides";
    // Closing keeps the same dialog, so a later show finds the rows already collected.
    EXPECT_EQ(app().logDlg(), &log) << "and keeps the window";
}

TEST_F(UtilsTest, WindowsAskedForAfterTheLibraryEndedReportFailure)
{
    // After the library ends, each show call returns -1. InitInstance restores the application for
    // the rest of the fixture.
    app().ExitInstance();
    EXPECT_EQ(logShowWindow(1), -1);
    EXPECT_EQ(logShowWindow(0), -1);
    EXPECT_EQ(managedItemsShowWindow(), -1);
    ASSERT_TRUE(app().InitInstance());
    EXPECT_EQ(logShowWindow(0), 0);
}

TEST_F(UtilsTest, LogReadsOddRecordsSafely)
{
    LogItem item{};
    // source and message are filled to capacity without a terminating zero, so only fromItem's
    // bounded read stops at the field size.
    std::memset(item.source, 'S', sizeof item.source); // not terminated
    std::snprintf(item.timeText, sizeof item.timeText, "abc");
    std::memset(item.message, 'M', sizeof item.message);
    const LogRow row = LogTableModel::fromItem(item);
    EXPECT_EQ(row.source.size(), 32);
    EXPECT_EQ(row.message.size(), 1024);
    // "abc" has three characters, fewer than the five stripped, so the time is empty.
    EXPECT_TRUE(row.time.isEmpty()) << "shorter than the year part";
}

TEST_F(UtilsTest, LogMessageColumnFillsTheWindow)
{
    CTvkLogDlg& log = *app().logDlg();
    log.show();
    log.resize(2000, 400);
    // The expected width uses the initial time width and the module width, as widenMessageColumn
    // does, not the columns' current widths.
    const int fill = log.list()->viewport()->width() - log.initialTimeWidth() - CTvkLogDlg::kModuleWidth;
    EXPECT_GT(fill, CTvkLogDlg::kMessageWidth);
    EXPECT_EQ(log.list()->columnWidth(2), fill);
    log.resize(500, 300);
    // Shrinking the window leaves the column at its widest width.
    EXPECT_EQ(log.list()->columnWidth(2), fill) << "it never narrows";
}

// ---- message windows ----

int callShowMsgWindow(const char* title, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // Forwards the variadic arguments as a va_list, the form that showMsgWindow takes.
    const int result = showMsgWindow(title, fmt, args);
    va_end(args);
    return result;
}

std::vector<CMessageDlg*> messageWindows()
{
    std::vector<CMessageDlg*> open;
    // Counts only visible message dialogs among the top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dlg = qobject_cast<CMessageDlg*>(w); dlg && dlg->isVisible())
            open.push_back(dlg);
    return open;
}

TEST_F(UtilsTest, MessageWindowsAskedForFromSixteenThreadsAllAppear)
{
    constexpr int kThreads = 16;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([i, &failures] {
            // The calls come from worker threads, so the test waits below for the windows to
            // appear.
            if (callShowMsgWindow("Worker", "Message %d from a worker thread", i) != 0)
                ++failures;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_TRUE(utilstest::processUntil([] { return messageWindows().size() == kThreads; }));
    std::set<QString> textsSeen;
    for (CMessageDlg* dlg : messageWindows()) {
        EXPECT_EQ(dlg->windowTitle(), "Worker");
        textsSeen.insert(dlg->text());
    }
    // Sixteen distinct texts show that each thread got its own window and none was merged or lost.
    EXPECT_EQ(textsSeen.size(), static_cast<size_t>(kThreads));
    EXPECT_TRUE(textsSeen.count("Message 15 from a worker thread"));

    // Each closes by itself.
    messageWindows().front()->findChild<QPushButton*>()->click();
    ASSERT_TRUE(utilstest::processUntil([] { return messageWindows().size() == kThreads - 1; }));
}

TEST_F(UtilsTest, MessageWindowTextHasNoLengthLimit)
{
    const std::string longText(5000, 'x');
    // 5000 characters plus "|end" make the 5004 checked below.
    ASSERT_EQ(callShowMsgWindow("Long", "%s|end", longText.c_str()), 0);
    const std::vector<CMessageDlg*> open = messageWindows();
    ASSERT_EQ(open.size(), 1u) << "on the GUI thread the window opens at once";
    EXPECT_EQ(open.front()->text().size(), 5004);
    EXPECT_TRUE(open.front()->text().endsWith("|end"));
}

// ---- managed-items window ----

int noopFunction(void*, const _FuncSlot*, void* const*)
{
    return 0;
}
void noopMenu(void*) {}
void firstSubscriber(intptr_t) {}
void secondSubscriber(intptr_t) {}
int attribValue(uint32_t, void*, uint32_t*)
{
    return 0;
}

// The manager's records of two test plug-ins with one item of every kind and some edge cases, beside the
// pseudo plug-ins that every manager has.
class ManagedItemsTest : public UtilsTest {
protected:
    void SetUp() override
    {
        UtilsTest::SetUp();
        // The fixture's chain lookup answers from the fake registry, which supplies the chain
        // texts below.
        app().setChainInfoFunc(
            [](int chainId, _FilterChainDesc* out) { return utilstest::gFake->chainInfo(chainId, out); });

        // The plugins are added out of alphabetical order, so the tree's sorting is what the test
        // below sees.
        fake.addPlugin("tvkmgr");
        fake.addPlugin("tvkctrl");
        utilstest::FakePlugin& beta = fake.addPlugin("beta");
        utilstest::FakePlugin& alpha = fake.addPlugin("alpha");

        alpha.functions.push_back({"Median", "Median does things", {}, {}, noopFunction});
        beta.functions.push_back({"Fit",
                                  "Fit does things",
                                  {{TYPE_I32, 1, "count"}, {TYPE_DOUBLE, 4, "values"}},
                                  {{TYPE_STRING, 1, "name"}},
                                  noopFunction});

        // The listing shows the id from menuId_, the 3, and the user pointer 42 as plain text.
        alpha.menuItems.push_back({"Open", "Tools|Alpha", static_cast<uint32_t>(menuId_), 3, noopMenu,
                                   reinterpret_cast<void*>(42)});

        alpha.events.push_back({"Done", "Fired when done", {firstSubscriber, secondSubscriber}});
        alpha.events.push_back({"Idle", "Nobody listens", {}});

        alpha.frameAttribs.push_back({"Temp", "Temperature", TYPE_DOUBLE, 5, attribValue});

        alpha.chains.push_back({"Clean", 1});
        alpha.chains.push_back({"Empty", 2});
        // Chain 1 lists two '|'-terminated filters and shows as "2 filters: alpha:Median
        // alpha:Median". Chain 2 is empty and shows "0 filters:".
        fake.chainTexts = {{1, "alpha:Median|alpha:Median|"}, {2, ""}};
    }

    CItemListingDlg& open()
    {
        EXPECT_EQ(managedItemsShowWindow(), 0);
        return *app().itemListing();
    }

    // Returns the root of the named plugin, or that root's category child when a category is
    // given. Otherwise it returns null.
    static QTreeWidgetItem* find(QTreeWidget* tree, const QString& plugin, const QString& category = {})
    {
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* root = tree->topLevelItem(i);
            if (root->text(0) != plugin)
                continue;
            if (category.isEmpty())
                return root;
            for (int c = 0; c < root->childCount(); ++c)
                if (root->child(c)->text(0) == category)
                    return root->child(c);
        }
        return nullptr;
    }

    // Missing cells read as empty strings, so a short row still compares cell by cell.
    static std::vector<QStringList> rows(QTableWidget* list)
    {
        std::vector<QStringList> result;
        for (int r = 0; r < list->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < list->columnCount(); ++c)
                row.push_back(list->item(r, c) ? list->item(r, c)->text() : QString());
            result.push_back(row);
        }
        return result;
    }

    std::vector<QStringList> select(CItemListingDlg& dlg, const QString& plugin, const QString& category)
    {
        QTreeWidgetItem* item = find(dlg.tree(), plugin, category);
        EXPECT_NE(item, nullptr) << plugin.toStdString() << " / " << category.toStdString();
        if (!item)
            return {};
        // Making the item current is what fills the list.
        dlg.tree()->setCurrentItem(item);
        return rows(dlg.list());
    }

    int menuId_ = 7;
};

TEST_F(ManagedItemsTest, TreeListsEveryPluginWithItsCategoriesInOrder)
{
    CItemListingDlg& dlg = open();
    QStringList roots;
    for (int i = 0; i < dlg.tree()->topLevelItemCount(); ++i)
        roots.push_back(dlg.tree()->topLevelItem(i)->text(0));
    // Sorted by name, whatever the order in which the plugins were added.
    EXPECT_EQ(roots, (QStringList{"alpha", "beta", "tvkctrl", "tvkmgr"}));
    QStringList children;
    QTreeWidgetItem* alpha = find(dlg.tree(), "alpha");
    for (int c = 0; c < alpha->childCount(); ++c)
        children.push_back(alpha->child(c)->text(0));
    EXPECT_EQ(children, (QStringList{"Created events", "Created filters", "Registered (offered) functions",
                                     "Registered frame attributes", "Registered menu items"}));

    dlg.tree()->setCurrentItem(alpha);
    // Selecting a plugin node instead of a category leaves no columns.
    EXPECT_EQ(dlg.list()->columnCount(), 0) << "a plug-in item shows an empty list";
}

TEST_F(ManagedItemsTest, RowsOfEachCategory)
{
    CItemListingDlg& dlg = open();
    const QString fitAddress = addressText(reinterpret_cast<const void*>(&noopFunction));
    struct Case {
        const char* plugin;
        const char* category;
        std::vector<QStringList> rows;
    } cases[] = {
        {"beta",
         "Registered (offered) functions",
         {{"beta", "Fit", "Fit does things", "2 param.: [1 x i32: count][4 x double: values]",
           "1 param.: [1 x string: name]", fitAddress}}},
        {"alpha",
         "Registered menu items",
         {{"alpha", "Open", "Tools|Alpha", QString::number(menuId_), "3",
           addressText(reinterpret_cast<const void*>(&noopMenu)), "42"}}},
        {"alpha",
         "Registered frame attributes",
         {{"alpha", "Temp", "Temperature", "double", addressText(reinterpret_cast<const void*>(&attribValue)), "5"}}},
        {"alpha",
         "Created events", // newest at the top
         {{"alpha", "Idle", "Nobody listens", "0 callbacks:"},
          {"alpha", "Done", "Fired when done",
           "2 callbacks: " + addressText(reinterpret_cast<const void*>(&firstSubscriber)) + " " +
               addressText(reinterpret_cast<const void*>(&secondSubscriber))}}},
        {"alpha",
         "Created filters",
         {{"alpha", "Empty", "0 filters:"}, {"alpha", "Clean", "2 filters: alpha:Median alpha:Median"}}},
        {"beta", "Created events", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(select(dlg, c.plugin, c.category), c.rows) << c.plugin << " / " << c.category;

    select(dlg, "beta", "Registered (offered) functions");
    EXPECT_EQ(dlg.list()->horizontalHeaderItem(5)->text(), "Function Address");
    EXPECT_EQ(dlg.list()->item(0, 5)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
}

TEST_F(ManagedItemsTest, LongCategoryTextsAreReachableInTheNarrowTree)
{
    CItemListingDlg& dlg = open();
    QTreeWidgetItem* alpha = find(dlg.tree(), "alpha");
    ASSERT_NE(alpha, nullptr);
    alpha->setExpanded(true);
    QApplication::processEvents();
    QTreeWidgetItem* functions = find(dlg.tree(), "alpha", "Registered (offered) functions");
    ASSERT_NE(functions, nullptr);
    // Two indentation levels bring the category text to its start in the tree.
    const int textRight = 2 * dlg.tree()->indentation() +
                          dlg.tree()->fontMetrics().horizontalAdvance(functions->text(0));
    ASSERT_GT(textRight, dlg.tree()->viewport()->width()) << "the tree is narrower than the text";
    EXPECT_GE(dlg.tree()->columnWidth(0), textRight) << "the text is not cut; the tree scrolls instead";
}

TEST_F(ManagedItemsTest, ColumnWidthsSurviveSwitchingCategories)
{
    CItemListingDlg& dlg = open();
    select(dlg, "beta", "Registered (offered) functions");
    // The functions category starts with a width of 500 for column 3, and events start with 300.
    EXPECT_EQ(dlg.list()->columnWidth(3), 500);
    dlg.list()->setColumnWidth(3, 333);
    select(dlg, "alpha", "Created events");
    EXPECT_EQ(dlg.list()->columnWidth(3), 300);
    select(dlg, "alpha", "Registered (offered) functions");
    // A width set by the user is kept per category and comes back when that category is selected
    // again.
    EXPECT_EQ(dlg.list()->columnWidth(3), 333);
    EXPECT_EQ(dlg.columnWidths(ItemCategory::Functions)[3], 333);
}

TEST_F(ManagedItemsTest, OpeningTwiceShowsOneWindowAndReopeningRereads)
{
    CItemListingDlg* first = &open();
    EXPECT_EQ(&open(), first);
    first->close();
    // Closing destroys the listing, so the next open builds a new window and rereads the registry,
    // which now includes gamma.
    ASSERT_TRUE(utilstest::processUntil([this] { return app().itemListing() == nullptr; }));

    fake.addPlugin("gamma");
    CItemListingDlg& second = open();
    EXPECT_NE(find(second.tree(), "gamma"), nullptr);
}

TEST_F(ManagedItemsTest, AWindowOfARemovedPluginShowsNoRows)
{
    CItemListingDlg& dlg = open();
    ASSERT_TRUE(fake.removePlugin("alpha"));
    EXPECT_TRUE(select(dlg, "alpha", "Created events").empty());
    // A removed plugin leaves the category's header columns but no rows.
    EXPECT_EQ(dlg.list()->columnCount(), 4) << "the columns still show";
}

// ---- splash ----

TEST_F(UtilsTest, SplashShowsForAboutFourSecondsAndRemembersDisable)
{
    CTrayDlg& tray = *app().tray();
    EXPECT_FALSE(tray.splashDisabled());
    EXPECT_TRUE(tray.isVisible());
    // The splash stays through three ticks and hides on the fourth.
    for (int tick = 1; tick <= 3; ++tick) {
        tray.OnSplashTimer();
        EXPECT_TRUE(tray.isVisible()) << "after tick " << tick;
    }
    tray.OnSplashTimer();
    EXPECT_FALSE(tray.isVisible());

    tray.disableBox()->setChecked(true);
    app().ExitInstance();
    // ExitInstance stores the checkbox in the ini file as 1.
    EXPECT_EQ(plat::getProfileInt("Splash screen", "Disable", -1, iniPath.c_str()), 1);
    ASSERT_TRUE(app().InitInstance());
}

class DisabledSplashTest : public UtilsTest {
protected:
    // Writes the ini file before the application starts, so the splash reads Disable = 1 at
    // startup.
    void prepareIni() override { utilstest::writeAll(iniPath, "[Plugins]\n\n[Splash screen]\nDisable = 1\n"); }
};

TEST_F(DisabledSplashTest, ADisabledSplashNeverShows)
{
    CTrayDlg& tray = *app().tray();
    EXPECT_TRUE(tray.splashDisabled());
    EXPECT_TRUE(tray.disableBox()->isChecked());
    EXPECT_FALSE(tray.isVisible());
    tray.disableBox()->setChecked(false);
    app().ExitInstance();
    // Only the value changes, and every other line of the file stays as written.
    EXPECT_EQ(utilstest::readAll(iniPath), "[Plugins]\n\n[Splash screen]\nDisable = 0\n") << "other lines kept";
    ASSERT_TRUE(app().InitInstance());
}

} // namespace
