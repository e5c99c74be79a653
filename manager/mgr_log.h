// The suite's log: every entry is appended to "log.txt" and queued for the log window. The queue keeps
// the newest kMaxQueued entries (about 11 MB): when a new entry finds it full, the oldest goes, and a
// notice at the queue's front, in the place and with the time of the first entry that went, says at
// once how many went (log.txt keeps them all).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "mgr_ui_hooks.h"
#include "tvk_mgr.h"

// The log's time text: the calendar text with a two-digit day and four fraction digits,
// "Wed Dec 09 08:44:41.0123 2026", into a 64-character buffer. Returns out.
char* logTimeText(double seconds, char* out);

class Log {
public:
    static constexpr size_t kMaxQueued = 10000; // entries, besides the notice of those that went

    // Opens path for appending; when that fails a box says so and entries are only queued.
    explicit Log(MgrUiHooks& ui, std::string path = "log.txt");
    virtual ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Formats and records one entry (flags: _MgrLogFlags). 0, or -1 when no entry could be allocated.
    int logMsg(const char* source, const char* fmt, int flags, ...) __attribute__((format(printf, 3, 5)));
    int vlogMsg(const char* source, const char* fmt, int flags, va_list args);

    // The oldest queued entry or null; it stays valid until popped (only the log window pops), however
    // many entries the queue drops meanwhile.
    LogItem* peekItem();
    // Removes and frees the oldest entry; nothing when the queue is empty.
    void popItem();
    size_t queuedCount() const; // the notice and the peeked entry included
    // Entries dropped from the queue because it was full, since the log was opened.
    size_t droppedCount() const;

    bool hasFile() const { return file_ != nullptr; }

private:
    // Appends to the queue, dropping its oldest entries beyond the bound (m_ held).
    void queue(std::unique_ptr<LogItem> item);
    // Drops the oldest queued entry into the notice at the front (m_ held).
    void dropOldest();

    MgrUiHooks& ui_;
    bool writeFailed_ = false; // guarded by m_
    FILE* file_ = nullptr;
    // Guards writeFailed_, writes to file_, queue_, peeked_, the notice and the counts; nothing else is
    // called while it is held. Recursive without need: nothing taken while it is held comes back to it.
    mutable std::recursive_mutex m_;
    std::deque<std::unique_ptr<LogItem>> queue_;
    // The entry that peekItem handed to the log window: out of the queue, so that no drop frees it while
    // the window reads it; popItem frees it.
    std::unique_ptr<LogItem> peeked_;
    LogItem* notice_ = nullptr; // queue_'s front while it is the notice of dropped entries, else null
    size_t noticeCount_ = 0;    // entries the notice stands for
    size_t dropped_ = 0;        // all entries dropped from the queue
};
