/*
 * Runs a command-and-reply protocol with a box over a byte link. execute sends a command byte with
 * its parameters, and waitForReply pulls units from a receive buffer (in_, read position pos_,
 * dump mark dumped_) through receiveUnit. Background text, frame and scope messages, and interval
 * replies the box sends unasked, go to the message sink. Replies are parsed by the command's reply
 * kind, followed by a status string ended by the terminator. A wrong, unknown or late unit
 * triggers resynchronise, which sends a space and then discards input until the sync string
 * arrives. The recursive command_ mutex serialises commands and guards the link and buffer, while
 * state_ guards only the last recorded error.
 */
#include "box_link.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/text_format.h"
#include "box_wire.h"

namespace usb {
namespace {

using plat::format;

// Raises the calling thread to the highest priority for one exchange and restores it; a refusal (no
// right to raise it) is ignored.
class TopPriority {
public:
    // -20 is the highest nice priority. getpriority may legitimately return -1, so errno is
    // cleared first and checked afterwards to detect a failure. A thread already at -20 is left
    // alone, and raised_ records whether the destructor must restore the old value.
    TopPriority() : tid_(static_cast<id_t>(gettid()))
    {
        errno = 0;
        old_ = getpriority(PRIO_PROCESS, tid_);
        raised_ = errno == 0 && old_ != -20 && setpriority(PRIO_PROCESS, tid_, -20) == 0;
    }
    ~TopPriority()
    {
        if (raised_)
            setpriority(PRIO_PROCESS, tid_, old_);
    }
    TopPriority(const TopPriority&) = delete;
    TopPriority& operator=(const TopPriority&) = delete;

private:
    id_t tid_;
    int old_ = 0;
    bool raised_ = false;
};

// A scoped counter: increments the given atomic on entry and decrements it when the scope ends,
// including on early return. execute, drain and resynchronise use it on nesting_.
struct Nesting {
    std::atomic<int>& n;
    explicit Nesting(std::atomic<int>& counter) : n(counter) { ++n; }
    ~Nesting() { --n; }
};

// Maps bytes 0x20 to 0x7E to themselves and everything else to '.', so a %c in error text never
// prints a control byte.
char printable(uint8_t c)
{
    return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
}

} // namespace

// sent_ holds 256 counters, one for every possible first byte of a packet, so transmit can index
// it with any uint8_t.
BoxLink::BoxLink(std::unique_ptr<FtLink> link, LinkLog* log, MessageSink sink)
    : link_(std::move(link)), log_(log), sink_(std::move(sink)), retries_(wire::kDefaultRetries),
      timeout_(wire::kDefaultTimeout), syncTimeout_(wire::kSyncTimeout), sent_(256, 0)
{
}

BoxLink::~BoxLink()
{
    close();
}

// Reports whether the link exists and answers a queue-depth query.
bool BoxLink::alive()
{
    std::lock_guard<std::recursive_mutex> lock(command_);
    uint32_t depth = 0;
    return link_ && link_->queueDepth(&depth) == FT_OK;
}

// Closing twice is harmless: once link_ is reset, later calls return FT_OK without touching the
// link.
int BoxLink::close()
{
    std::lock_guard<std::recursive_mutex> lock(command_);
    if (!link_)
        return FT_OK;
    const int status = link_->close();
    link_.reset();
    return status;
}

int BoxLink::errorType() const
{
    std::lock_guard<std::mutex> guard(state_);
    return errorType_;
}

std::string BoxLink::errorText() const
{
    std::lock_guard<std::mutex> guard(state_);
    return errorText_;
}

void BoxLink::clearError()
{
    std::lock_guard<std::mutex> guard(state_);
    errorType_ = 0;
    errorText_.clear();
}

// Only types at or above kGeneralError replace the stored error. Every report goes to the log when
// there is one.
void BoxLink::report(int type, const std::string& text)
{
    if (type >= kGeneralError) {
        std::lock_guard<std::mutex> guard(state_);
        errorType_ = type;
        errorText_ = text;
    }
    if (log_)
        log_->message(type, text);
}

uint64_t BoxLink::transmissions(uint8_t code) const
{
    // The const method still needs the command lock to read sent_ consistently with transmit, so
    // it casts away const on the mutex.
    std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(command_));
    return sent_[code];
}

// Sends a packet in one write and counts it by its first byte. A packet whose write fails is still
// counted.
bool BoxLink::transmit(const uint8_t* data, size_t size)
{
    if (!link_) {
        report(kBadHandle, "Can't transmit - " + std::string(ftStatusText(FT_INVALID_HANDLE)));
        return false;
    }
    if (size > 0)
        ++sent_[data[0]];
    if (log_ && log_->dumpsPackets())
        log_->packet(true, data, size, size ? commandName(data[0]) : std::string());
    uint32_t written = 0;
    const int status = link_->write(data, static_cast<uint32_t>(size), &written);
    if (status != FT_OK || written != size) {
        // A short write with an OK status is reported as FT_IO_ERROR, so the message never shows a
        // success text.
        report(kTransmissionFailed, "Can't transmit - " + std::string(ftStatusText(status ? status : FT_IO_ERROR)));
        return false;
    }
    return true;
}

// Drops what is parsed and dumped; the piece being parsed stays whole for its dump.
void BoxLink::compact()
{
    // Erases bytes that are both parsed and dumped, either when all buffered bytes are done or
    // when more than 64 KiB have piled up. pos_ moves back by the same amount. For example, with
    // 100 bytes buffered and dumped_ = pos_ = 100, in_ empties and pos_ becomes 0. Bytes from
    // dumped_ onward stay, so offsets measured from dumped_ survive.
    if (dumped_ > 0 && (dumped_ == in_.size() || dumped_ > 65536)) {
        in_.erase(in_.begin(), in_.begin() + static_cast<long>(dumped_));
        pos_ -= dumped_;
        dumped_ = 0;
    }
}

void BoxLink::dumpTaken(const char* label, size_t length)
{
    // Dumps the taken but not yet dumped bytes, from dumped_ to pos_, cut to at most length of
    // them. For example, with dumped_ 10, pos_ 30 and length 5, bytes 10 to 14 are dumped and
    // dumped_ becomes 15. The mark advances even when no log dumps.
    const size_t end = pos_ - dumped_ > length ? dumped_ + length : pos_;
    if (end > dumped_ && log_ && log_->dumpsPackets())
        log_->packet(false, in_.data() + dumped_, end - dumped_, label);
    dumped_ = end;
}

double BoxLink::now() const
{
    // Uses the link's clock and pause when a link exists, and the platform's otherwise, so
    // deadlines and sleeps stay on one time base.
    return link_ ? link_->now() : plat::monotonicSeconds();
}

void BoxLink::pause(double seconds)
{
    if (link_)
        link_->pause(seconds);
    else
        plat::sleepSeconds(seconds);
}

// Moves everything the link has queued into in_. An empty queue returns true without reading.
// Every failure sets linkFailed_, which receiveUnit uses to tell a broken link from silence.
bool BoxLink::fill()
{
    if (!link_) {
        linkFailed_ = true;
        report(kBadHandle, "Can't receive - " + std::string(ftStatusText(FT_INVALID_HANDLE)));
        return false;
    }
    uint32_t depth = 0;
    if (const int status = link_->queueDepth(&depth); status != FT_OK) {
        linkFailed_ = true;
        report(kNotResponding, "Can't determine queue depth - " + std::string(ftStatusText(status)));
        return false;
    }
    if (depth == 0)
        return true;
    // Compacting before growing keeps in_ from growing without bound over a long session.
    compact();
    const size_t old = in_.size();
    in_.resize(old + depth);
    uint32_t got = 0;
    const int status = link_->read(in_.data() + old, depth, &got);
    // On error the buffer shrinks back to its old size. min guards against a reported count larger
    // than the requested depth.
    in_.resize(old + (status == FT_OK ? std::min<size_t>(got, depth) : 0));
    if (status != FT_OK) {
        linkFailed_ = true;
        report(kNotResponding, "Can't receive - " + std::string(ftStatusText(status)));
        return false;
    }
    return true;
}

// Polls until bytes are available past pos_ or the deadline passes, and pauses only after a poll
// that brought nothing new. A deadline of 0 allows exactly one poll, since now() >= 0 right after
// the first fill. With quiet set, the timeout is not reported.
bool BoxLink::need(size_t bytes, double deadline, bool quiet)
{
    for (int polls = 0; available() < bytes; ++polls) {
        const size_t before = available();
        if (!fill())
            return false;
        if (available() >= bytes)
            return true;
        if (now() >= deadline) {
            if (!quiet)
                report(kTimeoutError,
                       format("Received just %zu of %zu bytes (retries=%d).", available(), bytes, polls));
            return false;
        }
        if (available() == before)
            pause(wire::kEmptyPollSleep);
    }
    return true;
}

// Dumps what was taken under the pending label, then resynchronises. The failure is reported as
// kBadResponse if the resync succeeded, or kFatalError if not. Always returns false so callers can
// return its result.
bool BoxLink::failParse(const char* what)
{
    dumpTaken(pending_);
    const bool ok = resynchronise();
    report(ok ? kBadResponse : kFatalError, format("%s. Resynchronization %s.", what, ok ? "OK" : "failed"));
    return false;
}

// Collects status bytes until the terminator. A status longer than kMaxStatusText is treated like
// a missing terminator.
bool BoxLink::readStatus(double deadline, std::string* status)
{
    status->clear();
    for (;;) {
        if (!need(1, deadline))
            return failParse("Missing response terminator");
        const uint8_t c = take();
        if (c == wire::kTerminator)
            return true;
        if (status->size() >= wire::kMaxStatusText)
            return failParse("Missing response terminator");
        status->push_back(static_cast<char>(c));
    }
}

// The parameters of a reply by the command's reply kind, then its status; the code is already taken.
bool BoxLink::parseReply(uint8_t code, double deadline, Reply* reply, uint8_t expected)
{
    reply->code = code;
    reply->params.clear();
    const BoxCommand* command = findCommand(code);
    const char* name = command ? command->name : "";
    pending_ = name;
    const int kind = replyKindOf(code);
    size_t length = 0;
    // A positive kind is itself the parameter length.
    if (kind > 0) {
        length = static_cast<size_t>(kind);
    } else if (kind == kReplyText) {
        if (!need(2, deadline))
            return failParse("Reception of string parameter failed");
        // The text length is two bytes, low byte first. For example, 0x10 0x01 gives 0x0110 = 272
        // bytes.
        length = take();
        length |= size_t{take()} << 8;
        if (length > wire::kMaxTextParameter)
            return failParse("Reception of string parameter failed");
        // The length field is dumped under the command's name, and the text that follows under
        // "String message.".
        dumpTaken(name);
        pending_ = "String message.";
    } else if (kind == kReplyMatrix) {
        if (!need(4, deadline))
            return failParse("Too short response");
        // The matrix length is four bytes, low byte first.
        for (int i = 0; i < 4; ++i)
            length |= size_t{take()} << (8 * i);
        if (length > wire::maxMatrixStream())
            return failParse("Unknown response received");
    } else if (kind == kReplyScope) {
        if (!need(2, deadline))
            return failParse("Too short response");
        // The first two bytes hold the sample count minus one, high byte first, and are only
        // peeked, not taken. For example, 0x00 0x03 means 4 samples, so 2 + 2 × 4 = 10 parameter
        // bytes including those two.
        const size_t samples = ((size_t{in_[pos_]} << 8) | in_[pos_ + 1]) + 1;
        if (samples > wire::kMaxScopeSamples)
            return failParse("Unknown response received");
        length = 2 + 2 * samples;
    } else if (kind == kReplyChipboard) {
        length = 4;
    }
    if (!need(length, deadline))
        return failParse(kind > 0 ? "Missing response parameters" : "Too short response");
    // The matrix of the reply awaited stays where it is for the caller's sink, until the status says OK.
    const bool toSink = kind == kReplyMatrix && reply->matrixSink && code == expected;
    if (!toSink)
        reply->params.assign(in_.begin() + static_cast<long>(pos_), in_.begin() + static_cast<long>(pos_ + length));
    // Offsets are kept from dumped_ because readStatus may call fill and so compact. That moves
    // pos_ and the data but never erases bytes at or after dumped_.
    const size_t streamAt = pos_ - dumped_; // compact() keeps this distance
    pos_ += length;
    if (kind == kReplyText) {
        dumpTaken(pending_);
        pending_ = name;
    }
    const size_t beforeStatus = pos_ - dumped_; // and this one
    if (!readStatus(deadline, &reply->status))
        return false;
    if (toSink && reply->status == wire::kStatusOk)
        reply->matrixSink({in_.data() + dumped_ + streamAt, length});
    // On an error status, the parameters are dumped under the command's name, and the status bytes
    // separately as "Error message.".
    if (reply->status != wire::kStatusOk)
        dumpTaken(name, beforeStatus);
    dumpTaken(reply->status == wire::kStatusOk ? name : "Error message.");
    return true;
}

// Parses one background message after its marker byte and hands it to the sink. Text runs up to
// the terminator. A frame has a 12-byte header: 2-byte id and 4-byte length, both low byte first,
// with a 6-byte timer between them. A scope message uses the same peeked sample count as scope
// replies. Frame and scope data must be followed by the terminator.
bool BoxLink::parseMessage(uint8_t marker, double deadline)
{
    static constexpr const char* kBegin = "Background message begining.";
    static constexpr const char* kEnd = "Background message end.";
    pending_ = kBegin;
    BoxMessage m;
    if (marker == wire::kTextMessage) {
        m.kind = BoxMessage::Text;
        dumpTaken(kBegin);
        pending_ = kEnd;
        for (;;) {
            if (!need(1, deadline))
                return failParse("Unexpected end of background message");
            const uint8_t c = take();
            if (c == wire::kTerminator)
                break;
            if (m.text.size() >= wire::kMaxMessageText)
                return failParse("Error receiving background message text");
            m.text.push_back(static_cast<char>(c));
        }
    } else {
        m.kind = marker == wire::kFrameMessage ? BoxMessage::Frame : BoxMessage::Scope;
        size_t length = 0;
        if (m.kind == BoxMessage::Frame) {
            if (!need(12, deadline))
                return failParse("Background message reception failed");
            m.frameId = static_cast<uint16_t>(take() | (take() << 8));
            uint8_t t[6];
            for (auto& b : t)
                b = take();
            m.ticks = codec::getTimer48(t);
            for (int i = 0; i < 4; ++i)
                length |= size_t{take()} << (8 * i);
            if (length > wire::maxMatrixStream())
                return failParse("Background message reception failed");
            dumpTaken(kBegin);
        } else {
            if (!need(2, deadline))
                return failParse("Background message reception failed");
            const size_t samples = ((size_t{in_[pos_]} << 8) | in_[pos_ + 1]) + 1;
            if (samples > wire::kMaxScopeSamples)
                return failParse("Background message reception failed");
            length = 2 + 2 * samples;
            dumpTaken(kBegin);
        }
        pending_ = kEnd;
        // The +1 requires the trailing terminator to be buffered as well.
        if (!need(length + 1, deadline))
            return failParse("Unexpected end of background message");
        // A frame's stream is handed over where it lies: nothing reads the link before the sink returns.
        if (m.kind == BoxMessage::Frame)
            m.stream = {in_.data() + pos_, length};
        else
            m.data.assign(in_.begin() + static_cast<long>(pos_), in_.begin() + static_cast<long>(pos_ + length));
        pos_ += length;
        if (take() != wire::kTerminator)
            return failParse("Unexpected end of background message");
    }
    dumpTaken(kEnd);
    // A frame's stream points into in_, so it is valid only while the sink runs.
    if (sink_)
        sink_(std::move(m));
    return true;
}

// One reply or message; Unit::None when nothing arrived before the deadline (or at once, when
// waitForFirst is false).
BoxLink::Unit BoxLink::receiveUnit(double deadline, Reply* reply, bool waitForFirst, uint8_t expected)
{
    // Cleared here so that only a failure during this unit turns a None into Failed.
    linkFailed_ = false;
    if (!need(1, waitForFirst ? deadline : 0.0, true)) // silence between units is no short reception
        return linkFailed_ ? Unit::Failed : Unit::None;
    const uint8_t first = take();
    if (first == wire::kTextMessage || first == wire::kFrameMessage || first == wire::kScopeMessage)
        return parseMessage(first, deadline) ? Unit::Message : Unit::Failed;
    // A first byte that is neither a message marker nor a known command is dumped under its name
    // and triggers a resync.
    if (!findCommand(first)) {
        dumpTaken(commandName(first).c_str());
        failParse("Unknown response received");
        return Unit::Failed;
    }
    if (!parseReply(first, deadline, reply, expected))
        return Unit::Failed;
    // Interval replies that were not awaited become messages. A failed one is reported as a device
    // error, but still returns Message so that waitForReply keeps waiting for its own reply.
    if (first != wire::kIntervalMeasure || expected == first)
        return Unit::Reply;
    // An interval the box measured and reports by itself.
    if (reply->status != wire::kStatusOk) {
        report(kDeviceError, format("Error \"%s\" reported by device performing command \"%s\"", reply->status.c_str(),
                                    commandName(first).c_str()));
        return Unit::Message;
    }
    BoxMessage m;
    m.kind = BoxMessage::Interval;
    m.ticks = codec::getTimer48(reply->params.data());
    if (sink_)
        sink_(std::move(m));
    return Unit::Message;
}

// Loops over units until the reply to code arrives. Messages are skipped. A reply to another
// command, or the deadline passing, leads to a resync and false. A timeout of 0 or less means the
// default timeout_.
bool BoxLink::waitForReply(uint8_t code, double timeout, Reply* reply)
{
    const double deadline = now() + (timeout > 0 ? timeout : timeout_);
    for (;;) {
        const Unit unit = receiveUnit(deadline, reply, true, code);
        if (unit == Unit::Message)
            continue;
        if (unit == Unit::Failed)
            return false;
        if (unit == Unit::Reply) {
            if (reply->code == code)
                return true;
            const Reply got = *reply;
            const bool ok = resynchronise();
            report(ok ? kBadResponse : kFatalError,
                   format("Got response to different command: '%c' [0x%02x] = \"%s\", istead of '%c' [0x%02x] = "
                          "\"%s\". Resynchronization %s.",
                          printable(got.code), got.code, commandName(got.code).c_str(), printable(code), code,
                          commandName(code).c_str(), ok ? "OK" : "failed"));
            return false;
        }
        if (now() >= deadline) {
            const bool ok = resynchronise();
            report(ok ? kTimeoutError : kFatalError,
                   format("Timeout. Not received response to '%c' [0x%02x] = \"%s\". Resynchronization %s.",
                          printable(code), code, commandName(code).c_str(), ok ? "OK" : "failed"));
            return false;
        }
    }
}

bool BoxLink::resynchronise(double timeout, double interByteTimeout)
{
    std::lock_guard<std::recursive_mutex> lock(command_);
    Nesting nest(nesting_);
    ++resyncs_;
    // The sync request is a single space, and the command table's entry for that byte labels the
    // dumped bytes.
    const uint8_t sync = ' ';
    if (!transmit(&sync, 1)) {
        report(kTransmissionFailed, "Can't synchronize");
        return false;
    }
    const double total = timeout > 0 ? timeout : syncTimeout_;
    // A short inter-byte timeout, under 30 ms, means no idle pause, so an empty poll falls back to
    // kEmptyPollSleep. Otherwise empty polls sleep 10 ms.
    const double idle = interByteTimeout > 0 && interByteTimeout < 0.03 ? 0.0 : 0.010;
    const double deadline = now() + total;
    const char* label = findCommand(sync)->name;
    size_t matched = 0;
    for (;;) {
        while (available() > 0) {
            const uint8_t c = take();
            if (c == static_cast<uint8_t>(wire::kSyncString[matched])) {
                if (++matched == wire::kSyncLength) {
                    dumpTaken(label);
                    compact();
                    return true;
                }
            } else {
                // The byte that broke a partial match may itself begin the string.
                matched = c == static_cast<uint8_t>(wire::kSyncString[0]) ? 1 : 0;
            }
        }
        // Discarded bytes are dumped and compacted on each pass, so a long stream of noise never
        // fills the buffer.
        dumpTaken(label);
        compact();
        if (now() >= deadline)
            break;
        const size_t before = available();
        if (!fill())
            break;
        if (available() == before)
            pause(idle > 0 ? idle : wire::kEmptyPollSleep);
    }
    report(kFatalError, "Searched string not detected.");
    report(kFatalError, "Synchronization failed");
    return false;
}

// Sends a command with the thread at top priority and retries up to attempts times. A transmit
// failure, a missing or wrong reply and a device error each use one attempt. A device error on a
// command with a matrix reply ends at once. Returns true only on status OK. A negative retries or
// timeout selects the defaults, and a zero timeout reaches waitForReply, which also uses the
// default.
bool BoxLink::execute(uint8_t code, const uint8_t* params, size_t size, Reply* reply, int retries, double timeout)
{
    std::lock_guard<std::recursive_mutex> lock(command_);
    TopPriority priority;
    Nesting nest(nesting_);
    Reply local;
    Reply& r = reply ? *reply : local;
    const int attempts = retries > 0 ? retries : retries_;
    const double wait = timeout >= 0 ? timeout : timeout_;
    const std::string name = commandName(code);
    // Parameters longer than a matrix stream, or a size given without data, are refused before
    // anything is sent.
    if (size > wire::maxMatrixStream() || (size && !params)) {
        report(kBadParameter, format("Command \"%s\" failed.", name.c_str()));
        return false;
    }
    std::vector<uint8_t> packet{code};
    if (size)
        packet.insert(packet.end(), params, params + size);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!transmit(packet.data(), packet.size())) {
            report(errorType(), format("Command \"%s\" failed.", name.c_str()));
            continue;
        }
        if (!waitForReply(code, wait, &r))
            continue;
        if (r.status == wire::kStatusOk) {
            report(kMessage, format("Command \"%s\" performed OK.", name.c_str()));
            return true;
        }
        if (attempt == 0)
            report(kDeviceError, format("Error \"%s\" reported by device performing command \"%s\"", r.status.c_str(),
                                        name.c_str()));
        else
            report(kDeviceError, format("Retry %d of %d. Error \"%s\" reported by device performing command \"%s\"",
                                        attempt + 1, attempts, r.status.c_str(), name.c_str()));
        if (replyKindOf(code) == kReplyMatrix)
            return false;
    }
    return false;
}

// Reads whatever the box has already queued, without waiting for more. Messages go to the sink and
// stray replies force a resync. Returns true once nothing is left, or false when the link fails.
bool BoxLink::drain()
{
    std::lock_guard<std::recursive_mutex> lock(command_);
    Nesting nest(nesting_);
    for (;;) {
        Reply stray;
        const Unit unit = receiveUnit(now() + timeout_, &stray, false, 0);
        if (unit == Unit::None)
            return true;
        if (unit == Unit::Failed)
            return false;
        if (unit == Unit::Reply) {
            const bool ok = resynchronise();
            report(ok ? kBadResponse : kFatalError,
                   format("Unexpected command response: [%c = 0x%02x .. \"%s\"]. Resynchronization %s.",
                          printable(stray.code), stray.code, commandName(stray.code).c_str(), ok ? "OK" : "failed"));
        }
    }
}

// Drops both the link's queues and the local buffer. pos_ and dumped_ go back to 0 so they stay
// within the now empty in_.
void BoxLink::purge()
{
    std::lock_guard<std::recursive_mutex> lock(command_);
    if (link_)
        link_->purge();
    in_.clear();
    pos_ = dumped_ = 0;
}

} // namespace usb
