// The syncs of the file layer as a test sees them: recorded in order (the path each descriptor was open
// on; a whole file system's sync as "syncfs <folder>"), and the sync of one chosen path failing as a disk
// that cannot write would: that file's own sync fails, and so does the sync of a file system holding it,
// which reports the write-back errors of every file on it. Alive in a fixture, it replaces fsync and syncfs
// for the whole process.
#pragma once

#include "platform/file_write.h"

#include <cerrno>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace ombrel_test {

class SyncRecorder {
public:
    SyncRecorder()
    {
        plat::setSyncFunctionForTests(&record);
        plat::setFileSystemSyncFunctionForTests(&recordFileSystem);
        take();
    }
    ~SyncRecorder()
    {
        plat::setSyncFunctionForTests(nullptr);
        plat::setFileSystemSyncFunctionForTests(nullptr);
        failOn({});
    }
    SyncRecorder(const SyncRecorder&) = delete;
    SyncRecorder& operator=(const SyncRecorder&) = delete;

    // The sync of this path fails with EIO from now on (empty: none fails).
    static void failOn(std::string path)
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        state().failing = std::move(path);
    }
    // The syncs since the last call, in order.
    static std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        return std::move(state().synced);
    }
    static size_t count()
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        return state().synced.size();
    }

private:
    struct State {
        std::mutex mutex; // guards synced and failing
        std::vector<std::string> synced;
        std::string failing;
    };
    static State& state()
    {
        static State s;
        return s;
    }
    static int record(int fd, const char* path)
    {
        {
            std::lock_guard<std::mutex> guard(state().mutex);
            state().synced.emplace_back(path);
            if (state().failing == path) {
                errno = EIO;
                return -1;
            }
        }
        return ::fsync(fd);
    }
    static int recordFileSystem(int fd, const char* folder)
    {
        {
            std::lock_guard<std::mutex> guard(state().mutex);
            state().synced.push_back(std::string("syncfs ") + folder);
            if (!state().failing.empty() && state().failing.rfind(std::string(folder) + "/", 0) == 0) {
                errno = EIO;
                return -1;
            }
        }
        return ::syncfs(fd);
    }
};

} // namespace ombrel_test
