// Safe replacement of files: temporary file in the same folder, every write checked, fsync, close, rename.
#include "platform/file_write.h"

#include "platform/syserror.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <pthread.h>
#include <set>
#include <signal.h>
#include <system_error>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace plat {

namespace {

constexpr char kTempMark[] = ".~tmp";

std::atomic<unsigned> tempCounter{0};
std::atomic<SyncFunction> syncFunction{nullptr};
std::atomic<SyncFunction> fileSystemSyncFunction{nullptr};
thread_local SyncBatch* currentBatch = nullptr;

// Writes every byte to fd: 0, or the system's error number of the failure.
int writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int syncDescriptor(int fd, const std::string& path)
{
    if (const SyncFunction fn = syncFunction.load())
        return fn(fd, path.c_str());
    return ::fsync(fd);
}

// This process's id for the temporary names, asked of the system once (a system call costs as much as
// the file operations of a small file); a forked child asks again.
std::atomic<pid_t> cachedPid{0};

pid_t processId()
{
    static const int forkHook = ::pthread_atfork(nullptr, nullptr, [] { cachedPid.store(0); });
    (void)forkHook;
    pid_t pid = cachedPid.load();
    if (pid == 0) {
        pid = ::getpid();
        cachedPid.store(pid);
    }
    return pid;
}

void setError(std::string* errorText, std::string text)
{
    if (errorText)
        *errorText = std::move(text);
}

std::string openMessage(const std::string& path, int err)
{
    return "Cannot open file \"" + path + "\" for writing: " + systemErrorText(err) + ".";
}

std::string writeMessage(const std::string& path, int err)
{
    return "Error occurred while writing to file \"" + path + "\": " + systemErrorText(err) + ".";
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// What open needs to know of the file to replace, from one lstat when it is not a link: the file its path
// names (a symbolic link is followed, so that the file it names is replaced and the link stays; a dangling
// link is replaced itself) and, when that file exists, its status. Returns 0 or errno.
int inspectTarget(const std::string& path, std::string* target, struct stat* st, bool* exists)
{
    *target = path;
    *exists = ::lstat(path.c_str(), st) == 0;
    if (!*exists)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(st->st_mode))
        return 0;
    char resolved[PATH_MAX];
    *exists = false;
    if (!realpath(path.c_str(), resolved))
        return 0;
    *target = resolved;
    *exists = ::stat(resolved, st) == 0;
    return 0;
}

// The target's path with its file name cut to a length that leaves room for the temporary suffix
// within the longest name a folder entry may have.
std::string temporaryStem(const std::string& target)
{
    constexpr size_t kStemChars = 128;
    const size_t slash = target.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    return target.substr(0, nameStart + std::min(kStemChars, target.size() - nameStart));
}

// Makes a rename in the folder durable. Returns 0 or errno; a folder that cannot be opened for reading
// and file systems that cannot sync a folder (EINVAL) are not an error.
int syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int err = syncDescriptor(fd, folder) == 0 ? 0 : errno;
    ::close(fd);
    return err == EINVAL ? 0 : err;
}

// Syncs the whole file system that holds the folder open on fd; 0 or errno. Since Linux 5.8 it also reports
// the write-back errors of every file on it since fd was opened.
int syncFileSystem(int fd, const std::string& folder)
{
    const SyncFunction fn = fileSystemSyncFunction.load();
    const int r = fn ? fn(fd, folder.c_str()) : ::syncfs(fd);
    return r == 0 ? 0 : errno;
}

// Whether a sync of the file system under fd reports the write-back errors of every file on it, and makes
// them durable with their folders. The kernel records a file's write-back error for its file system since
// 5.8; the local file systems named here keep their files in the page cache and commit everything on a
// sync. A network or user-space file system may keep data elsewhere, and an overlay's files fail in the
// file system below it: their files are synced each.
bool syncReportsEveryFile(int fd)
{
    static const bool kernelReports = [] {
        utsname names {};
        unsigned major = 0, minor = 0;
        if (::uname(&names) != 0 || std::sscanf(names.release, "%u.%u", &major, &minor) != 2)
            return false;
        return major > 5 || (major == 5 && minor >= 8);
    }();
    struct statfs fs {};
    if (!kernelReports || ::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        return true;
    default:
        return false;
    }
}

// Opens a file that was closed after it was put in place, to sync it: -1 with errno when it cannot be.
// A write-back error that no one has seen yet is still reported to a descriptor opened after it.
int openForSync(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) // a file its owner may write but not read
        return ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    return fd;
}

// The pid in a temporary file's name "<stem>.~tmp<pid>.<n>"; 0 when the name is not one.
pid_t temporaryOwner(const char* name)
{
    const std::string text(name);
    const size_t mark = text.rfind(kTempMark);
    if (mark == std::string::npos || mark == 0)
        return 0;
    size_t i = mark + sizeof kTempMark - 1;
    long long pid = 0;
    const size_t pidStart = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i - pidStart < 10; ++i)
        pid = pid * 10 + (text[i] - '0');
    if (i == pidStart || i >= text.size() || text[i] != '.' || pid <= 0 || pid > INT_MAX)
        return 0;
    const size_t counterStart = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    return i > counterStart && i == text.size() ? static_cast<pid_t>(pid) : 0;
}

// Folders (device, inode) already cleared of stale temporary files by this process: each is scanned once,
// so that writing many files into a large folder does not read it again and again.
std::mutex clearedMutex; // guards clearedFolders; nothing else is called while it is held
std::set<std::pair<dev_t, ino_t>> clearedFolders;

// Removes the temporary files that processes which no longer run left in folder. A file stays when its
// pid is running (a live save in flight, or a pid since reused: then it goes once that process has ended),
// when it belongs to another user or is not a regular file. A process of another pid namespace that shares
// the folder is not seen; its save then fails at the rename and reports it.
void removeStaleTemporaries(const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return;
    {
        std::lock_guard<std::mutex> guard(clearedMutex);
        if (!clearedFolders.emplace(st.st_dev, st.st_ino).second)
            return;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    const pid_t self = processId();
    const uid_t user = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t owner = temporaryOwner(entry->d_name);
        if (owner == 0 || owner == self)
            continue;
        struct stat file {};
        if (::fstatat(dirFd, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode) ||
            file.st_uid != user)
            continue;
        if (::kill(owner, 0) == 0 || errno != ESRCH) // running, or running as someone we may not signal
            continue;
        (void)::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

} // namespace

AtomicFileWriter::AtomicFileWriter(std::string path) : path_(std::move(path)) {}

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
}

int AtomicFileWriter::open(std::string* errorText)
{
    discard();
    error_ = 0;
    written_ = 0;
    struct stat st {};
    bool exists = false;
    if (const int err = inspectTarget(path_, &target_, &st, &exists)) {
        setError(errorText, openMessage(path_, err));
        return -6;
    }
    // A folder (or a link to one) cannot be replaced by a file: refused before anything is written, so
    // that a save of several files never puts one in place and then fails at another.
    if (exists && S_ISDIR(st.st_mode)) {
        setError(errorText, openMessage(path_, EISDIR));
        return -6;
    }
    // A file that exists but could not be opened for writing (read-only) is not replaced: the rename
    // alone would get past its permissions.
    if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
        setError(errorText, openMessage(path_, errno));
        return -6;
    }
    // O_EXCL: never write through a file or link that someone else put at the temporary name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tmp = temporaryStem(target_) + kTempMark + std::to_string(processId()) + "." +
                          std::to_string(tempCounter.fetch_add(1));
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            tmpPath_ = std::move(tmp);
            if (exists) // keep the replaced file's permissions
                (void)::fchmod(fd_, st.st_mode & 07777);
            clearFolderOnce();
            return 0;
        }
        if (errno != EEXIST) {
            setError(errorText, openMessage(path_, errno));
            return -6;
        }
    }
    setError(errorText, openMessage(path_, EEXIST));
    return -6;
}

// In a batch scope, a series writes its files into one folder: the folder's look-up for stale temporary
// files is made at the first file and skipped for the others. The batch watches the folder from before
// its first file there is written.
void AtomicFileWriter::clearFolderOnce()
{
    std::string folder = folderOf(target_);
    SyncBatch* const batch = currentBatch;
    if (batch && batch->clearedFolder_ == folder)
        return;
    removeStaleTemporaries(folder);
    if (batch) {
        batch->watch(folder);
        batch->clearedFolder_ = std::move(folder);
    }
}

bool AtomicFileWriter::write(const void* data, size_t size)
{
    if (error_)
        return false;
    if (fd_ < 0) {
        error_ = EBADF;
        return false;
    }
    error_ = writeAll(fd_, data, size);
    if (error_ == 0)
        written_ += size;
    return error_ == 0;
}

int AtomicFileWriter::finishTemporary(std::string* errorText)
{
    int err = error_;
    if (!err && fd_ < 0)
        err = EBADF;
    if (!err && !currentBatch && syncDescriptor(fd_, tmpPath_) != 0)
        err = errno;
    // In a batch the descriptor goes to the batch with the file put in place: the few files of a frame are
    // synced through it, without opening them again.
    if (fd_ >= 0 && (err || !currentBatch)) {
        const int closed = ::close(fd_);
        if (closed != 0 && !err)
            err = errno;
        fd_ = -1;
    }
    if (err) {
        setError(errorText, writeMessage(path_, err));
        discard();
        return -8;
    }
    return 0;
}

int AtomicFileWriter::checkReplaceable(std::string* errorText)
{
    struct stat st {};
    if (tmpPath_.empty() || ::lstat(target_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return 0; // what else stops the rename is reported by it
    setError(errorText, writeMessage(path_, EISDIR));
    discard();
    return -8;
}

int AtomicFileWriter::putInPlace(std::string* errorText)
{
    if (tmpPath_.empty() || ::rename(tmpPath_.c_str(), target_.c_str()) != 0) {
        setError(errorText, writeMessage(path_, tmpPath_.empty() ? EBADF : errno));
        discard();
        return -8;
    }
    tmpPath_.clear();
    if (SyncBatch* const batch = currentBatch) {
        const int fd = fd_;
        fd_ = -1;
        batch->record(target_, written_, fd);
    } else if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    return 0;
}

int AtomicFileWriter::commit(std::string* errorText)
{
    if (finishTemporary(errorText) != 0 || putInPlace(errorText) != 0)
        return -8;
    if (!currentBatch)
        (void)syncFolder(folderOf(target_));
    return 0;
}

int commitTogether(AtomicFileWriter* const* writers, size_t count, std::string* errorText)
{
    auto discardFrom = [&](size_t first) {
        for (size_t i = first; i < count; ++i)
            if (writers[i])
                writers[i]->discard();
    };
    // The write-back of every temporary is started first, so that the disk gets them at once and the
    // syncs that follow mostly wait for work already under way.
    if (!currentBatch)
        for (size_t i = 0; i < count; ++i)
            if (writers[i] && writers[i]->fd_ >= 0 && !writers[i]->error_)
                (void)::sync_file_range(writers[i]->fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    for (size_t i = 0; i < count; ++i) {
        if (writers[i] && writers[i]->finishTemporary(errorText) != 0) {
            discardFrom(0);
            return -8;
        }
    }
    // Every target after the first must still be replaceable before the first is renamed (a folder made
    // at a target's name since open): a save that fails then leaves every old file as it was. The first
    // one's rename finds it itself, before anything is in place.
    bool first = true;
    for (size_t i = 0; i < count; ++i) {
        if (!writers[i])
            continue;
        if (first) {
            first = false;
            continue;
        }
        if (writers[i]->checkReplaceable(errorText) != 0) {
            discardFrom(0);
            return -8;
        }
    }
    std::vector<std::string> folders; // each once, in the order first seen
    int result = 0;
    for (size_t i = 0; i < count && result == 0; ++i) {
        if (!writers[i])
            continue;
        if (writers[i]->putInPlace(errorText) != 0) {
            discardFrom(i + 1);
            result = -8;
            break;
        }
        std::string folder = folderOf(writers[i]->target_);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    }
    if (!currentBatch) // what was renamed is made durable, also when a later rename failed
        for (const std::string& folder : folders)
            (void)syncFolder(folder);
    return result;
}

void AtomicFileWriter::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tmpPath_.empty()) {
        ::unlink(tmpPath_.c_str());
        tmpPath_.clear();
    }
}

int appendWhole(const std::string& path, const void* data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    const off_t before = ::lseek(fd, 0, SEEK_END);
    int error = writeAll(fd, data, size);
    if (error != 0 && before >= 0 && ::ftruncate(fd, before) != 0) {
        // The cut failed too: the first error is the one reported.
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

int replaceFile(const std::string& path, const void* data, size_t size, std::string* errorText)
{
    AtomicFileWriter writer(path);
    const int opened = writer.open(errorText);
    if (opened != 0)
        return opened;
    writer.write(data, size); // a failure is kept and reported by commit
    return writer.commit(errorText);
}

namespace {

// The sync worker of the process: batches tell it the bytes they put in place, and it syncs their file
// systems whenever SyncBatch::kPassBytes came since its last pass. A sync of the whole file system writes
// many files in large passes; starting each file's write-back on its own, or syncing each file, keeps the
// disk busier for the same bytes. It holds no file and reports nothing: a batch's flush makes its files
// durable and reports their errors, so no batch ever waits for the worker, and batches do without it when
// it could not be started or has ended.
class SyncWorker {
public:
    void start(); // without its thread the worker only counts
    void stop();  // ends the thread after the pass in progress; stays stopped
    void fed(const SyncBatch* batch, const std::string& folder, uint64_t bytes);
    void settled(const SyncBatch* batch); // the batch makes its files durable itself now

private:
    struct Pending {
        const SyncBatch* batch;
        std::vector<std::string> folders; // each once
        uint64_t bytes;                   // since the last pass
    };
    void run();
    static void pass(const std::vector<std::string>& folders);

    std::mutex mutex_; // guards the members below; nothing else is called while it is held
    std::condition_variable wake_;
    std::vector<Pending> pending_; // one per batch that fed the worker since the batch's last flush
    uint64_t total_ = 0;           // the bytes of pending_
    bool stopping_ = false;
    std::thread thread_;
};

void SyncWorker::start()
{
    try {
        thread_ = std::thread(&SyncWorker::run, this);
        ::pthread_setname_np(thread_.native_handle(), "file-sync");
    } catch (const std::system_error&) {
        // No thread: the batches' flushes do all the work.
    }
}

void SyncWorker::stop()
{
    std::thread ending;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
        ending = std::move(thread_);
    }
    wake_.notify_all();
    if (ending.joinable())
        ending.join();
}

void SyncWorker::fed(const SyncBatch* batch, const std::string& folder, uint64_t bytes)
{
    bool due = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.batch == batch; });
        if (it == pending_.end())
            it = pending_.insert(pending_.end(), Pending{batch, {}, 0});
        if (std::find(it->folders.begin(), it->folders.end(), folder) == it->folders.end())
            it->folders.push_back(folder);
        it->bytes += bytes;
        total_ += bytes;
        due = total_ >= SyncBatch::kPassBytes && !stopping_;
    }
    if (due)
        wake_.notify_one();
}

void SyncWorker::settled(const SyncBatch* batch)
{
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.batch == batch; });
    if (it == pending_.end())
        return;
    total_ -= it->bytes;
    pending_.erase(it);
}

void SyncWorker::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || total_ >= SyncBatch::kPassBytes; });
        if (stopping_)
            return;
        try {
            std::vector<std::string> folders;
            for (Pending& p : pending_) {
                if (p.bytes == 0)
                    continue;
                for (const std::string& folder : p.folders)
                    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
                        folders.push_back(folder);
                p.bytes = 0;
            }
            total_ = 0;
            lock.unlock();
            pass(folders);
        } catch (const std::bad_alloc&) {
            // This pass is left out, and what it would have written is no longer counted; the batches'
            // flushes make it durable.
            if (!lock.owns_lock())
                lock.lock();
            for (Pending& p : pending_)
                p.bytes = 0;
            total_ = 0;
        }
        if (!lock.owns_lock())
            lock.lock();
    }
}

// One sync of each file system that holds one of the folders.
void SyncWorker::pass(const std::vector<std::string>& folders)
{
    std::vector<dev_t> done;
    for (const std::string& folder : folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0)
            continue;
        if (::fstat(fd, &st) == 0 && std::find(done.begin(), done.end(), st.st_dev) == done.end()) {
            done.push_back(st.st_dev);
            (void)syncFileSystem(fd, folder); // a batch's flush reports the failures of its files
        }
        ::close(fd);
    }
}

// The worker is made by the first batch that is fed, lives as long as the process (or this library), and
// is ended by workerEnd when the process exits or the library is unloaded, after the objects of the
// libraries that use this one (made after it), which may still flush batches: its thread must not outlive
// the code it runs. Batches after that do without it. A forked child, which has no copy of the thread,
// makes its own worker.
std::atomic<SyncWorker*> theWorker{nullptr};
std::atomic<bool> workerEnded{false};
SyncWorker* parentsWorker = nullptr; // in a forked child: the parent's, whose thread is not here

SyncWorker* syncWorker()
{
    SyncWorker* worker = theWorker.load();
    if (worker || workerEnded.load())
        return worker;
    static const int forkHook =
        ::pthread_atfork(nullptr, nullptr, [] { parentsWorker = theWorker.exchange(nullptr); });
    (void)forkHook;
    std::unique_ptr<SyncWorker> made;
    try {
        made = std::make_unique<SyncWorker>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    made->start();
    if (!theWorker.compare_exchange_strong(worker, made.get())) {
        made->stop(); // another thread made it first
        return worker;
    }
    worker = made.release();
    if (workerEnded.load()) // the process began to exit meanwhile
        worker->stop();
    return worker;
}

struct WorkerEnd {
    ~WorkerEnd()
    {
        workerEnded.store(true);
        if (SyncWorker* const worker = theWorker.exchange(nullptr)) {
            worker->stop();
            delete worker;
        }
    }
} workerEnd;

// Syncs a file that was closed after it was put in place: 0 or errno (a file that is gone has nothing
// left to sync).
int syncClosedFile(const std::string& path)
{
    const int fd = openForSync(path);
    if (fd < 0)
        return errno == ENOENT ? 0 : errno;
    const int err = syncDescriptor(fd, path) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

} // namespace

SyncBatch::SyncBatch() = default;

SyncBatch::~SyncBatch()
{
    flush();
}

SyncBatch::Folder* SyncBatch::watch(const std::string& folder)
{
    for (Folder& f : folders_)
        if (f.path == folder)
            return &f;
    Folder& f = folders_.emplace_back();
    f.path = folder;
    f.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return &f;
}

void SyncBatch::add(const std::string& file, uint64_t bytes)
{
    record(file, bytes, -1);
}

// Keeps a file's descriptor while the batch holds no more than kFewFiles files (they are synced through
// it), in place of one of an earlier version of the file (replaced since); closes it otherwise. A failed
// close is that file's failure.
void SyncBatch::keepOrClose(File& file, int fd)
{
    if (fd < 0)
        return;
    if (files_.size() <= kFewFiles)
        std::swap(file.fd, fd);
    if (fd >= 0 && ::close(fd) != 0 && !file.error)
        file.error = errno;
}

void SyncBatch::record(const std::string& file, uint64_t bytes, int fd)
{
    std::string folder = folderOf(file);
    const bool watched =
        std::any_of(folders_.begin(), folders_.end(), [&](const Folder& f) { return f.path == folder; });
    File* entry = nullptr;
    try {
        if (recorded_.insert(file).second) { // a file appended to again and again is synced once
            files_.push_back(File{file, !watched, -1, 0});
            entry = &files_.back();
            if (files_.size() == kFewFiles + 1) // from now on one sync of the file system: no descriptor needed
                for (File& kept : files_)
                    keepOrClose(kept, std::exchange(kept.fd, -1));
        } else {
            entry = &*std::find_if(files_.begin(), files_.end(), [&](const File& f) { return f.path == file; });
        }
        if (!watched)
            watch(folder);
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        throw;
    }
    keepOrClose(*entry, fd);
    if (SyncWorker* const worker = syncWorker())
        worker->fed(this, folder, bytes);
}

SyncBatch* SyncBatch::active()
{
    return currentBatch;
}

int SyncBatch::syncEach(std::string* failed)
{
    int first = 0;
    for (File& file : files_) {
        int err = file.error;
        if (file.fd >= 0) {
            if (syncDescriptor(file.fd, file.path) != 0 && !err)
                err = errno;
            if (::close(file.fd) != 0 && !err)
                err = errno;
            file.fd = -1;
        } else if (const int synced = syncClosedFile(file.path); !err) {
            err = synced;
        }
        if (err && !first) {
            first = err;
            *failed = file.path;
        }
    }
    for (const Folder& folder : folders_) {
        int err = 0;
        if (folder.fd < 0)
            err = syncFolder(folder.path);
        else if (syncDescriptor(folder.fd, folder.path) != 0 && errno != EINVAL)
            err = errno;
        if (err && !first) {
            first = err;
            *failed = folder.path;
        }
    }
    return first;
}

int SyncBatch::syncFileSystems(std::string* failed)
{
    // One sync per file system, on the descriptor opened there first: it reports every write-back error
    // since the batch began to write there. Only an error, or a file system whose sync does not report
    // them all, makes every file and folder sync on its own, to learn which failed.
    bool eachOnItsOwn = false;
    std::vector<dev_t> done;
    for (const Folder& folder : folders_) {
        struct stat st {};
        if (folder.fd < 0 || ::fstat(folder.fd, &st) != 0 || !syncReportsEveryFile(folder.fd)) {
            eachOnItsOwn = true;
            if (folder.fd < 0)
                continue;
        }
        if (std::find(done.begin(), done.end(), st.st_dev) != done.end())
            continue;
        done.push_back(st.st_dev);
        if (syncFileSystem(folder.fd, folder.path) != 0)
            eachOnItsOwn = true;
    }
    if (eachOnItsOwn)
        return syncEach(failed);
    // A file that failed to close, or was written before the batch watched its folder (an append) and may
    // have failed before that, is reported on its own.
    for (const File& file : files_) {
        int err = file.error;
        if (!err && file.ownSync)
            err = syncClosedFile(file.path);
        if (err) {
            *failed = file.path;
            return err;
        }
    }
    return 0;
}

void SyncBatch::forget()
{
    for (File& file : files_)
        if (file.fd >= 0)
            ::close(file.fd);
    for (Folder& folder : folders_)
        if (folder.fd >= 0)
            ::close(folder.fd);
    files_.clear();
    recorded_.clear();
    folders_.clear();
    clearedFolder_.clear();
}

int SyncBatch::flush(std::string* errorText)
{
    if (SyncWorker* const worker = theWorker.load())
        worker->settled(this);
    if (files_.empty()) {
        forget();
        return 0;
    }
    std::string failed;
    const int err = files_.size() <= kFewFiles ? syncEach(&failed) : syncFileSystems(&failed);
    forget();
    if (!err)
        return 0;
    setError(errorText, writeMessage(failed, err));
    return -8;
}

SyncBatch::Scope::Scope(SyncBatch& batch) : previous_(currentBatch)
{
    currentBatch = &batch;
}

SyncBatch::Scope::~Scope()
{
    currentBatch = previous_;
}

void setSyncFunctionForTests(SyncFunction fn)
{
    syncFunction.store(fn);
}

void setFileSystemSyncFunctionForTests(SyncFunction fn)
{
    fileSystemSyncFunction.store(fn);
}

} // namespace plat
