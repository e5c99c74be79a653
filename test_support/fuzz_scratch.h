// Scratch files of a fuzz entry, for the libFuzzer program and the replay test alike: a folder of this
// process in memory (/dev/shm) where the machine has it, else under OMBREL_TEST_TMP (or /tmp), removed when
// the process ends; and the fuzzer's bytes written to a file in it. The entries save files durably, and
// syncing them to a disk would hold a fuzzer to a few hundred inputs a second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace ombrel_fuzz {

// Makes the folder <base>/<tag>-<process id> and returns its path; it is removed at the process's exit.
inline std::string scratchFolder(const std::string& tag)
{
    const char* testTmp = std::getenv("OMBREL_TEST_TMP");
    const std::string base = ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm"
                             : testTmp && *testTmp                  ? testTmp
                                                                    : "/tmp";
    const std::string dir = base + "/" + tag + "-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    struct RemovedAtExit {
        std::vector<std::string> dirs;
        ~RemovedAtExit()
        {
            std::error_code ignored;
            for (const std::string& d : dirs)
                std::filesystem::remove_all(d, ignored);
        }
    };
    static RemovedAtExit made;
    made.dirs.push_back(dir);
    return dir;
}

// Writes the bytes as the whole file at path (an empty file for none).
inline void writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

} // namespace ombrel_fuzz
