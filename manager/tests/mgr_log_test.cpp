// The log: the exact entry text in "log.txt", the queue for the log window, the flags and the failures
// of the file.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <regex>
#include <sstream>
#include <thread>

#include "mgr_test_support.h"
#include "pluginfw/tvk_utils.h"

using mgrtest::MsgBox;
using mgrtest::RecordingUi;

namespace {

// Each test gets its own scratch folder named after the test, so one test's log.txt never holds
// another's entries; ui_ collects the boxes and windows the tests inspect afterwards.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ =
            mgrtest::scratchDir(std::string("log-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        path_ = dir_ + "/log.txt";
    }

    std::string dir_;
    std::string path_;
    RecordingUi ui_;
};

TEST_F(LogTest, AnEntryReadsTimeSourceAndMessageInTheFileAndTheQueue)
{
    Log log(ui_, path_);
    // before and after bracket the call, so the entry's time must fall between them.
    const double before = getPreciseTime();
    // The third argument holds the flags, and 0 asks for no system error text, box or window; the
    // arguments after it fill the format.
    ASSERT_EQ(log.logMsg("tvkctrlui", "Device %u: %s", 0, 3u, "ready"), 0);
    const double after = getPreciseTime();

    const std::string file = mgrtest::readFile(path_);
    // The regex captures the time text as group 1 so it can be compared with the queued item's
    // timeText; ^ and $ require the file to hold this one entry, ending in an empty line.
    std::smatch m;
    // [Wed Dec 09 08:44:41.0123 2026]\nsource:\nmessage\n\n
    const std::regex entry(R"(^\[([A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d\.\d{4} \d{4})\]\n)"
                           R"(tvkctrlui:\nDevice 3: ready\n\n$)");
    ASSERT_TRUE(std::regex_match(file, m, entry)) << file;

    LogItem* item = log.peekItem();
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->source, "tvkctrlui");
    EXPECT_STREQ(item->message, "Device 3: ready");
    EXPECT_EQ(m[1].str(), item->timeText);
    EXPECT_GE(item->time, before);
    EXPECT_LE(item->time, after);
    char expectedText[64];
    // logTimeText fills the given buffer and returns it; the item's text must equal what it gives
    // for the item's own time.
    EXPECT_STREQ(item->timeText, logTimeText(item->time, expectedText));
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_TRUE(ui_.windows.empty());
}

TEST_F(LogTest, TheQueueKeepsEntriesOldestFirstUntilPopped)
{
    Log log(ui_, path_);
    EXPECT_EQ(log.peekItem(), nullptr);
    // Popping before any entry exists must leave the queue empty and not fail.
    log.popItem(); // nothing to pop: no effect
    for (int i = 0; i < 3; ++i)
        log.logMsg("m", "entry %d", 0, i);
    LogItem* first = log.peekItem();
    EXPECT_EQ(log.peekItem(), first) << "peeking does not consume";
    // The three entries come back oldest first, and the queue is empty afterwards.
    EXPECT_EQ(mgrtest::drainMessages(log), (std::vector<std::string>{"entry 0", "entry 1", "entry 2"}));
    EXPECT_EQ(log.queuedCount(), 0u);
}

// The time text of an entry has a two-digit day: "Wed Dec 09 08:44:41.0123 2026" (the calendar text
// writes "Dec  9").
TEST(LogTimeText, DayOfTheMonthHasTwoDigits)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // All cases are read in UTC. In the third, .99999 gives .9999, whereas rounding would give 60
    // seconds and roll the text over to Feb 01.
    const struct {
        double seconds;
        const char* expected;
    } cases[] = {
        {1796805881.0123, "Wed Dec 09 08:44:41.0123 2026"},
        {0.0, "Thu Jan 01 00:00:00.0000 1970"},
        {1769903999.99999, "Sat Jan 31 23:59:59.9999 2026"}, // the fraction truncated, never rounded up
    };
    for (const auto& c : cases) {
        char out[64];
        EXPECT_STREQ(logTimeText(c.seconds, out), c.expected);
    }
    // out starts as "x", so an empty result shows that a NaN time writes an empty string rather
    // than leaving the buffer as it was.
    char out[64] = "x";
    EXPECT_STREQ(logTimeText(std::nan(""), out), "") << "no time, no text";
}

// A log window that does not keep up (or a flood of entries at start-up) must not let the queue grow
// without end: the oldest entries go (log.txt keeps them), a notice in their place says at once how many
// went, and the entry the window holds stays valid whatever goes meanwhile.
TEST_F(LogTest, AFullQueueDropsTheOldestBehindANotice)
{
    Log log(ui_, path_);
    // With kMaxQueued + 5 entries, entries 0 to 4 go and entries 5 to bound + 4 stay, so the queue
    // holds bound entries plus one notice.
    const size_t bound = Log::kMaxQueued;
    const double before = getPreciseTime();
    for (size_t i = 0; i < bound + 5; ++i)
        ASSERT_EQ(log.logMsg("flood", "entry %zu", 0, i), 0);
    EXPECT_EQ(log.queuedCount(), bound + 1) << "the newest entries and the notice";
    EXPECT_EQ(log.droppedCount(), 5u);

    const char* const fiveMissing =
        "5 log entries are missing here: the log window's queue was full (log.txt holds them).";
    LogItem* notice = log.peekItem();
    ASSERT_NE(notice, nullptr);
    EXPECT_STREQ(notice->source, "tvkmgr");
    EXPECT_STREQ(notice->message, fiveMissing);
    // The notice carries the time of entry 0, which was logged after before.
    EXPECT_GE(notice->time, before) << "the time of the first entry that went";

    // The window holds the notice while more entries come: it stays as it was; the next drop starts a new
    // notice in front of the entries that remain.
    log.logMsg("flood", "one more", 0);
    // One more entry drops entry 5, yet the notice pointer the window holds keeps its address and
    // text.
    EXPECT_EQ(log.peekItem(), notice);
    EXPECT_STREQ(notice->message, fiveMissing);
    log.popItem();
    std::vector<std::string> rest = mgrtest::drainMessages(log);
    // After the old notice is popped, the queue holds a new notice, entries 6 to bound + 4 (bound
    // - 1 of them) and "one more", which is bound + 1 in all.
    ASSERT_EQ(rest.size(), bound + 1);
    EXPECT_EQ(rest[0], "1 log entry is missing here: the log window's queue was full (log.txt holds it).");
    EXPECT_EQ(rest[1], "entry 6");
    EXPECT_EQ(rest.back(), "one more");
    EXPECT_EQ(log.droppedCount(), 6u);

    const std::string file = mgrtest::readFile(path_);
    // Entries dropped from the queue are still in the file, each on its own line.
    for (const std::string& text : {std::string("entry 0"), std::string("entry 5"), std::string("one more")})
        EXPECT_NE(file.find("\n" + text + "\n"), std::string::npos) << text << " is in the file";
    log.logMsg("flood", "later", 0);
    // With room in the queue again, no notice is added.
    EXPECT_EQ(mgrtest::drainMessages(log), std::vector<std::string>{"later"}) << "a notice comes only with a drop";
}

TEST_F(LogTest, LongTextsAreCutToTheirFields)
{
    Log log(ui_, path_);
    // The source is cut to 31 characters and the message to 1023.
    const std::string longSource(40, 's');
    const std::string longMessage(2000, 'm');
    log.logMsg(longSource.c_str(), "%s", 0, longMessage.c_str());
    // errno is set just before the call because MGRLOG_SYSERROR appends the text for the current
    // errno, here "No such file or directory (2)".
    errno = ENOENT;
    log.logMsg("src", "%s", MGRLOG_SYSERROR, longMessage.c_str());
    const std::string nearlyFull(1000, 'n');
    errno = ENOENT;
    // 1000 characters plus the 44-character system error part give 1044, and the cut to 1023 keeps
    // only the first 23 characters of that part.
    log.logMsg("src", "%s", MGRLOG_SYSERROR, nearlyFull.c_str());

    LogItem* item = log.peekItem();
    EXPECT_EQ(std::string(item->source), longSource.substr(0, 31));
    EXPECT_EQ(std::string(item->message), longMessage.substr(0, 1023));
    log.popItem();
    item = log.peekItem();
    // The message already fills the field, so none of the system error part is kept.
    EXPECT_EQ(std::string(item->message), longMessage.substr(0, 1023)) << "the system error part is cut first";
    log.popItem();
    item = log.peekItem();
    const std::string expected = nearlyFull + " System error: No such file or directory (2)";
    EXPECT_EQ(std::string(item->message), expected.substr(0, 1023));
}

TEST_F(LogTest, FlagsAddTheSystemErrorABoxAndAMessageWindow)
{
    // Each case expects the queued text and whether a warning box or a message window was asked
    // for; a box shows the same text as the queue.
    struct Case {
        int flags;
        std::string message;
        bool box;
        bool window;
    } cases[] = {
        {0, "Cannot open plugin x.so.", false, false},
        {MGRLOG_SYSERROR, "Cannot open plugin x.so. System error: No such file or directory (2)", false, false},
        {MGRLOG_MSGBOX, "Cannot open plugin x.so.", true, false},
        {MGRLOG_SYSERROR | MGRLOG_MSGBOX, "Cannot open plugin x.so. System error: No such file or directory (2)", true,
         false},
        {MGRLOG_MSGWINDOW, "Cannot open plugin x.so.", false, true},
    };
    for (const Case& c : cases) {
        // A fresh ui and Log per case, so the counts of boxes and windows start at zero.
        RecordingUi ui;
        Log log(ui, path_);
        errno = ENOENT;
        ASSERT_EQ(log.logMsg("tvkmgr", "Cannot open plugin %s.", c.flags, "x.so"), 0);
        EXPECT_EQ(mgrtest::drainMessages(log), std::vector<std::string>{c.message}) << c.flags;
        ASSERT_EQ(ui.boxes.size(), c.box ? 1u : 0u) << c.flags;
        if (c.box) {
            EXPECT_EQ(ui.boxes[0].text, c.message);
            EXPECT_EQ(ui.boxes[0].caption, "tvkmgr");
            EXPECT_EQ(ui.boxes[0].kind, MsgBoxKind::Warning);
        }
        ASSERT_EQ(ui.windows.size(), c.window ? 1u : 0u) << c.flags;
        if (c.window) {
            EXPECT_EQ(ui.windows[0].caption, "tvkmgr");
        }
    }
}

// The message window and the entry each format the same arguments: one va_list read twice would give
// the window (or the entry) garbage.
TEST_F(LogTest, AMessageWindowShowsTheSameTextAsTheQueueAndTheFile)
{
    Log log(ui_, path_);
    // A mix of strings, ints, a double and a long long: if a va_list were read twice, the later
    // arguments would come out wrong in one of the outputs.
    ASSERT_EQ(log.logMsg("equalizer", "%s %d %.3f %s %u %s %lld %s", MGRLOG_MSGWINDOW, "Scan", -7, 2.5, "of", 42u,
                         "devices", 1234567890123LL, "done"),
              0);
    const std::string expected = "Scan -7 2.500 of 42 devices 1234567890123 done";
    ASSERT_EQ(ui_.windows.size(), 1u);
    EXPECT_EQ(ui_.windows[0].text, expected);
    EXPECT_EQ(ui_.windows[0].caption, "equalizer");
    // The file holds the same text after the source line.
    EXPECT_NE(mgrtest::readFile(path_).find("equalizer:\n" + expected + "\n\n"), std::string::npos);
    EXPECT_EQ(mgrtest::drainMessages(log), std::vector<std::string>{expected});
}

TEST_F(LogTest, WithoutItsFileTheLogStillQueues)
{
    // The folder does not exist, so the file cannot be opened, and the constructor asks for one
    // error box.
    Log log(ui_, dir_ + "/no/such/folder/log.txt");
    EXPECT_FALSE(log.hasFile());
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text, "Cannot open log file!");
    EXPECT_EQ(ui_.boxes[0].caption, "Error");
    EXPECT_EQ(log.logMsg("src", "still %s", 0, "queued"), 0);
    EXPECT_EQ(mgrtest::drainMessages(log), std::vector<std::string>{"still queued"});
    // Entries logged without a file add no further box.
    EXPECT_EQ(ui_.boxes.size(), 1u);
}

TEST_F(LogTest, AFailingFileIsReportedOncePerRunOfFailures)
{
    // /dev/full opens, but every write to it fails, so each of the three entries fails to reach
    // the file.
    Log log(ui_, "/dev/full");
    ASSERT_TRUE(log.hasFile());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(log.logMsg("src", "entry %d", 0, i), 0);
    const auto boxes = ui_.boxesCopy();
    // Three failures in a row give a single box, and the entries are still queued.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot write to log file");
    EXPECT_EQ(boxes[0].caption, "Logging error");
    EXPECT_EQ(boxes[0].kind, MsgBoxKind::Error);
    EXPECT_EQ(log.queuedCount(), 3u);
}

TEST_F(LogTest, AppendsToAnExistingFile)
{
    mgrtest::writeFile(path_, "earlier\n");
    {
        Log log(ui_, path_);
        log.logMsg("src", "later", 0);
    }
    const std::string file = mgrtest::readFile(path_);
    // rfind at position 0 checks for a prefix: the earlier text stays first and the new entry
    // begins right after it with '['.
    EXPECT_EQ(file.rfind("earlier\n[", 0), 0u) << file;
    EXPECT_NE(file.find("src:\nlater\n\n"), std::string::npos);
}

// Entries from several threads appear whole, in the file and in the queue in the same order.
TEST_F(LogTest, ThreadsLogWholeEntriesInOneOrder)
{
    Log log(ui_, path_);
    // 4 threads of 200 entries each give 800 entries in all.
    constexpr int kThreads = 4;
    constexpr int kEntries = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kEntries; ++i)
                log.logMsg("thread", "t%d e%d", 0, t, i);
        });
    // The log window drains meanwhile.
    std::vector<std::string> queued;
    // Only this thread touches queued until it is joined; it stops once it has taken all 800
    // entries.
    std::thread drain([&] {
        while (queued.size() < kThreads * kEntries) {
            if (LogItem* item = log.peekItem()) {
                queued.push_back(item->message);
                log.popItem();
            } else {
                std::this_thread::yield();
            }
        }
    });
    for (auto& t : threads)
        t.join();
    drain.join();

    std::vector<std::string> inFile;
    std::istringstream file(mgrtest::readFile(path_));
    std::string line;
    // The file is read in groups of four lines per entry: the time line, the source line, the
    // message and the empty line; a torn entry breaks the pattern.
    while (std::getline(file, line)) {
        ASSERT_EQ(line.front(), '[');
        std::getline(file, line);
        ASSERT_EQ(line, "thread:");
        std::getline(file, line);
        inFile.push_back(line);
        std::getline(file, line);
        ASSERT_TRUE(line.empty());
    }
    // Equal lists show that the file and the queue hold the entries in one order.
    EXPECT_EQ(inFile, queued);
    EXPECT_EQ(inFile.size(), static_cast<size_t>(kThreads * kEntries));
}

} // namespace
