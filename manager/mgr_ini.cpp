#include "mgr_ini.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_read.h"
#include "platform/file_write.h"
#include "platform/ini.h"
#include "platform/syserror.h"
#include "tvk_types.h"

namespace {

constexpr size_t kChunk = 1 << 20; // the file is read in pieces of this size into one buffer

bool endsSection(std::string_view line)
{
    return !line.empty() && line.front() == '[';
}

// As the platform's readers word a failed read.
std::string cannotRead(const std::string& path, int err)
{
    return "Cannot read file \"" + path + "\": " + plat::systemErrorText(err) + ".";
}

// Opens the ini file for a pass over its bytes: a descriptor, or -1. A file that does not exist sets
// *missing (its readers take it as empty); one that is no regular file (a FIFO, a device) or is larger
// than the readers' cap is refused like one that cannot be read, errorText saying why, so that it is
// never taken for an empty file either.
int openIni(const std::string& path, bool* missing, std::string* errorText)
{
    *missing = false;
    plat::ReadOutcome outcome = plat::ReadOutcome::Failed;
    const int fd = plat::openRegularFile(path, &outcome, errorText);
    if (fd < 0) {
        *missing = outcome == plat::ReadOutcome::Missing;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        if (errorText)
            *errorText = cannotRead(path, err);
        return -1;
    }
    if (static_cast<unsigned long long>(st.st_size) > plat::kMaxInputFileBytes) {
        std::string ignored;
        plat::readOpenedFile(fd, path, ignored, errorText); // closes fd and says why
        return -1;
    }
    return fd;
}

// Hands the bytes of the open file to feed piece by piece until the end or until feed returns false, and
// closes the file. 0, or -5 when a read fails (errorText says why).
template <class Feed>
int readPieces(int fd, const std::string& path, Feed&& feed, std::string* errorText)
{
    const std::unique_ptr<char[]> buffer(new char[kChunk]);
    int result = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), kChunk);
        if (n > 0) {
            if (!feed(std::string_view(buffer.get(), static_cast<size_t>(n))))
                break;
            continue;
        }
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errorText)
            *errorText = cannotRead(path, errno);
        result = TVK_ERR_OPEN_READ;
        break;
    }
    ::close(fd);
    return result;
}

// Cuts pieces of a file into lines (without their LF; a CR before it stays): onLine gets each line once
// it is whole, a line cut by the end of a piece when the next piece completes it.
class LineSplitter {
public:
    // false once onLine returned false (the rest of the piece is left).
    template <class OnLine>
    bool feed(std::string_view piece, OnLine&& onLine)
    {
        for (size_t pos = 0; pos < piece.size();) {
            const size_t newline = piece.find('\n', pos);
            if (newline == std::string_view::npos) {
                carry_.append(piece.substr(pos));
                return true;
            }
            std::string_view line = piece.substr(pos, newline - pos);
            if (!carry_.empty()) {
                carry_.append(line);
                line = carry_;
            }
            const bool more = onLine(line);
            carry_.clear();
            pos = newline + 1;
            if (!more)
                return false;
        }
        return true;
    }
    // The last line when the file does not end with a line break.
    template <class OnLine>
    void finish(OnLine&& onLine)
    {
        if (!carry_.empty())
            onLine(std::string_view(carry_));
        carry_.clear();
    }

private:
    std::string carry_;
};

} // namespace

int readIniSection(const std::string& section, const std::string& iniPath, std::vector<std::string>& lines,
                   std::string* errorText, size_t maxLines, std::string* rest)
{
    if (!rest)
        maxLines = SIZE_MAX;
    else
        rest->clear();
    std::lock_guard<std::mutex> fileLock(plat::iniFileMutex());
    bool missing = false;
    const int fd = openIni(iniPath, &missing, errorText);
    if (fd < 0)
        return missing ? 0 : TVK_ERR_OPEN_READ;

    // The file is read piece by piece: a large one costs one pass over its bytes, never a copy of it.
    const std::string header = "[" + section + "]";
    bool inSection = false;
    bool ended = false;
    int count = 0;
    std::vector<std::string> found;
    const auto onLine = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!inSection) {
            inSection = line == header; // only the first section of that name
            return true;
        }
        if (endsSection(line)) {
            ended = true;
            return false;
        }
        if (line.empty())
            return true;
        if (static_cast<size_t>(count) >= maxLines) {
            rest->append(line);
            rest->push_back('\n');
            return true;
        }
        found.emplace_back(line);
        ++count;
        return true;
    };
    LineSplitter splitter;
    const int read = readPieces(
        fd, iniPath, [&](std::string_view piece) { return splitter.feed(piece, onLine); }, errorText);
    if (read != 0) {
        if (rest)
            rest->clear();
        return read; // nothing appended: a file that could not be read whole is not taken
    }
    if (!ended)
        splitter.finish(onLine);
    lines.insert(lines.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    return count;
}

int writeIniSection(const std::string& iniPath, const std::string& section, const std::vector<std::string>& lines,
                    std::string* errorText, std::string_view rest)
{
    const IniSectionUpdate update{section, lines, rest};
    return writeIniSections(iniPath, std::span<const IniSectionUpdate>(&update, 1), errorText);
}

namespace {

// Copies the ini file into the writer line by line in one pass, putting each update in place of the
// first section of its name and after the end for those that have none. The file is read in chunks into
// one small buffer and written on in runs, so that a large file costs a read and a write of its bytes.
class SectionCopier {
public:
    SectionCopier(plat::AtomicFileWriter& writer, std::vector<const IniSectionUpdate*> updates)
        : writer_(writer), pending_(std::move(updates))
    {
        for (const IniSectionUpdate* update : pending_)
            longestHeader_ = std::max(longestHeader_, update->section.size() + 4); // "[", "]", CR LF
    }

    // The next bytes of the file.
    void feed(std::string_view chunk)
    {
        size_t run = 0; // start of the bytes not yet written or dropped
        for (size_t pos = 0; pos < chunk.size();) {
            if (lineStart_) {
                lineStart_ = false;
                if (chunk[pos] == '[') { // a line that ends the current section and may start one
                    flushRun(chunk, run, pos);
                    skipping_ = false;
                    inBracketLine_ = true;
                    bracketLine_.clear();
                    bracketLineLong_ = false;
                }
            }
            const size_t newline = chunk.find('\n', pos);
            const size_t end = newline == std::string_view::npos ? chunk.size() : newline + 1;
            if (inBracketLine_) {
                collect(chunk.substr(pos, end - pos));
                run = end;
                if (newline != std::string_view::npos)
                    endBracketLine();
            } else if (skipping_) {
                run = end; // a line of a replaced section goes
            }
            pos = end;
            lineStart_ = newline != std::string_view::npos;
        }
        if (!inBracketLine_ && !skipping_)
            flushRun(chunk, run, chunk.size());
    }

    // The end of the file: a last line without newline, then the sections that were not found.
    void finish()
    {
        if (inBracketLine_)
            endBracketLine();
        for (const IniSectionUpdate* update : pending_) {
            if (last_ != '\n')
                put("\n");
            putSection(*update);
        }
        writer_.write(gathered_.data(), gathered_.size());
        gathered_.clear();
    }

private:
    static constexpr size_t kGather = 64 * 1024;

    void flushRun(std::string_view chunk, size_t from, size_t to)
    {
        if (to > from && !skipping_)
            put(chunk.substr(from, to - from));
    }

    // Keeps a line that begins with '[' until its end: long enough to be one of the headers, it is kept
    // in full, else it is written as it comes.
    void collect(std::string_view piece)
    {
        if (bracketLineLong_) {
            put(piece);
            return;
        }
        bracketLine_.append(piece);
        if (bracketLine_.size() > longestHeader_) {
            put(bracketLine_);
            bracketLineLong_ = true;
        }
    }

    void endBracketLine()
    {
        inBracketLine_ = false;
        if (bracketLineLong_)
            return;
        std::string_view text = bracketLine_;
        if (!text.empty() && text.back() == '\n')
            text.remove_suffix(1);
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        const auto match = std::find_if(pending_.begin(), pending_.end(), [&](const IniSectionUpdate* update) {
            return text.size() == update->section.size() + 2 && text.front() == '[' && text.back() == ']' &&
                   text.substr(1, text.size() - 2) == update->section;
        });
        if (match == pending_.end()) {
            put(bracketLine_);
            return;
        }
        putSection(**match);
        pending_.erase(match);
        skipping_ = true;
    }

    void putSection(const IniSectionUpdate& update)
    {
        put("[" + update.section + "]\n");
        for (const std::string& line : update.lines) {
            put(line);
            put("\n");
        }
        put(update.rest);
        if (last_ != '\n')
            put("\n");
    }

    // Small pieces are gathered, large ones go out as they are.
    void put(std::string_view piece)
    {
        if (piece.empty())
            return;
        last_ = piece.back();
        if (piece.size() < kGather) {
            gathered_.append(piece);
            if (gathered_.size() < kGather)
                return;
            piece = {};
        }
        writer_.write(gathered_.data(), gathered_.size());
        gathered_.clear();
        writer_.write(piece.data(), piece.size());
    }

    plat::AtomicFileWriter& writer_;
    std::vector<const IniSectionUpdate*> pending_; // not placed yet, in order
    size_t longestHeader_ = 0;
    bool lineStart_ = true;
    bool skipping_ = false;      // inside a replaced section
    bool inBracketLine_ = false; // inside a line that begins with '['
    bool bracketLineLong_ = false;
    std::string bracketLine_;
    std::string gathered_;
    char last_ = '\n'; // the last byte written; '\n' also at the start
};

} // namespace

int writeIniSections(const std::string& iniPath, std::span<const IniSectionUpdate> updates, std::string* errorText)
{
    // Sections whose lines would break the file's line structure are left out. A name given twice counts
    // once, where it first comes, with the later lines.
    std::vector<const IniSectionUpdate*> accepted;
    std::string refused;
    for (const IniSectionUpdate& update : updates) {
        const auto broken = std::find_if(update.lines.begin(), update.lines.end(), [](const std::string& line) {
            return line.find_first_of("\r\n") != std::string::npos;
        });
        if (broken != update.lines.end()) {
            refused += (refused.empty() ? "" : " ") + ("Section [" + update.section +
                                                        "] was not written: a line holds a line break: \"" +
                                                        *broken + "\".");
            continue;
        }
        const auto same = std::find_if(accepted.begin(), accepted.end(),
                                       [&](const IniSectionUpdate* u) { return u->section == update.section; });
        if (same != accepted.end())
            *same = &update;
        else
            accepted.push_back(&update);
    }
    const int refusal = refused.empty() ? 0 : TVK_ERR_PARAM;
    if (!refused.empty() && errorText)
        *errorText = refused;
    if (accepted.empty())
        return refusal;

    std::lock_guard<std::mutex> fileLock(plat::iniFileMutex());
    bool missing = false;
    std::string openError;
    const int fd = openIni(iniPath, &missing, &openError);
    if (fd < 0 && !missing) {
        if (errorText)
            *errorText = openError;
        return TVK_ERR_OPEN_READ; // an unreadable file is never taken for an empty one
    }

    plat::AtomicFileWriter writer(iniPath);
    if (const int result = writer.open(errorText)) {
        if (fd >= 0)
            ::close(fd);
        return result;
    }
    SectionCopier copier(writer, std::move(accepted));
    if (fd >= 0) {
        const int read = readPieces(
            fd, iniPath,
            [&](std::string_view piece) {
                copier.feed(piece);
                return true;
            },
            errorText);
        if (read != 0) {
            writer.discard();
            return read;
        }
    }
    copier.finish();
    if (const int result = writer.commit(errorText))
        return result;
    return refusal;
}

std::string iniSectionsNotWritten(std::span<const IniSectionUpdate> updates, int result, const std::string& error)
{
    if (result == TVK_ERR_PARAM)
        return error;
    std::string text = updates.size() == 1 ? "Section " : "Sections ";
    for (size_t i = 0; i < updates.size(); ++i) {
        if (i > 0)
            text += i + 1 == updates.size() ? " and " : ", ";
        text += "[" + updates[i].section + "]";
    }
    return text + (updates.size() == 1 ? " was" : " were") + " not written: " + error;
}
