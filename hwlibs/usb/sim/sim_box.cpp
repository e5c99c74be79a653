/*
 * Simulates a readout box behind the FtLink calls. Written bytes gather in rx_ until a whole
 * command is there; handle() then acts on it and queues the reply in tx_, which read() hands out
 * from txHead_. Events that depend on time (a trigger arriving, a timed exposure ending,
 * auto-erase intervals) are produced only by pump(), which runs on each queueDepth() and before
 * each command, so nothing happens while the host does not poll. Every reply leaves through
 * finishReply(), where an injected fault is counted and applied. SimLink ties a link to the box's
 * unplug count, and SimBackend lists and opens the boxes.
 */
#include "sim_box.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "box_commands.h"
#include "platform/clock.h"
#include "tvk_hw.h"

namespace usb::sim {
namespace {

constexpr double kTriggerDelay = 0.002;    // a trigger arrives this long after the box starts waiting
constexpr double kTriggerStopsAfter = 0.02; // in "trigger stops", the stopping trigger arrives after this

// Little-endian, low byte first: put16(v, 0x1234) appends 0x34 then 0x12, and only the low 16 bits
// of x are kept.
void put16(std::vector<uint8_t>& v, unsigned x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

// Four little-endian bytes of the low 32 bits of x; used for the length in front of a matrix
// stream.
void put32(std::vector<uint8_t>& v, size_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Seconds per timer tick for the clock setting of command '3': 125 ns for setting 2 and 50 ns for
// any other, so one second is 8,000,000 or 20,000,000 ticks.
double timerTickSeconds(uint8_t clock)
{
    return clock == 2 ? 1.25e-7 : 5e-8;
}

// The chips' DACs in the order of the DAC block: their widths in bits and the sense codes that put their
// outputs on the sense line, per chip type. A fine DAC and its coarse partner share one code; the line
// then carries the fine one, the first in the row.
struct ChipDacs {
    int count;
    int bits[15];
    int sense[15];
};
// Rows for chip types 1, 2 and 3, chosen by senseReading after clamping the type into that range;
// only the first count entries of a row are used, and the rest are zero.
constexpr ChipDacs kChipDacs[3] = {
    {13, {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8}, {1, 2, 3, 4, 5, 7, 14, 12, 11, 10, 13, 6, 9}},
    {15, {8, 8, 8, 8, 8, 8, 10, 4, 10, 4, 8, 8, 8, 8, 8}, {15, 11, 7, 3, 4, 9, 6, 6, 12, 12, 10, 13, 1, 2, 14}},
    {14, {8, 8, 8, 8, 8, 8, 10, 4, 8, 8, 8, 8, 8, 8}, {15, 11, 7, 3, 4, 9, 6, 6, 12, 10, 13, 1, 2, 14}},
};
constexpr double kSenseFullScale = 1.5; // volts on the sense line of a DAC at its largest code
// A 12-bit ADC over 2.5 V gives about 0.61 mV per step, so the full sense scale of 1.5 V reads as
// 2458.
constexpr double kAdcVoltsPerStep = 2.5 / 4096.0;

} // namespace

// Case is ignored, and so are spaces, underscores and hyphens, so "Flipped Bits", "flipped_bits"
// and "FLIP" all give FlipBits; an unknown name gives Fault::None rather than an error.
Fault faultFromName(const std::string& name)
{
    std::string n;
    for (char c : name)
        if (c != ' ' && c != '_' && c != '-')
            n.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (n == "garbage") return Fault::Garbage;
    if (n == "flip" || n == "flippedbits") return Fault::FlipBits;
    if (n == "stale" || n == "stalereply") return Fault::StaleReply;
    if (n == "partialsync") return Fault::PartialSync;
    if (n == "deviceerror") return Fault::DeviceError;
    if (n == "stall") return Fault::Stall;
    if (n == "shortread") return Fault::ShortRead;
    if (n == "unplug") return Fault::Unplug;
    return Fault::None;
}

// received_ and lastParams_ have 256 entries each, so any uint8_t code indexes them. Every pixel
// starts at count 0, enabled and with test pulses off, and each chip gets a default DAC record.
SimBox::SimBox(BoxConfig config) : config_(std::move(config)), received_(256, 0), lastParams_(256)
{
    const size_t pixels = static_cast<size_t>(config_.chips) * codec::kPixelsPerChip;
    matrix_.assign(pixels, codec::countToCode(width(), 0));
    config8_.assign(pixels, wire::kCfgEnabled | wire::kCfgTestPulseOff);
    dacs_.assign(static_cast<size_t>(config_.chips), wire::DacRecord{});
}

// Opening works only while the box is plugged in. It starts with both directions empty and no
// exposure or pending trigger, and it sets exposures_, which seeds countPattern, back to 0.
int SimBox::open()
{
    std::lock_guard<std::mutex> guard(m_);
    if (!plugged_)
        return FT_DEVICE_NOT_FOUND;
    rx_.clear();
    clearTx();
    exposures_ = 0;
    exposing_ = waitingTrigger_ = false;
    return FT_OK;
}

int SimBox::write(const uint8_t* data, uint32_t size, uint32_t* written)
{
    std::lock_guard<std::mutex> guard(m_);
    *written = 0;
    if (!plugged_)
        return FT_IO_ERROR;
    // Bytes accumulate in rx_, so a command split across several writes is handled once its last
    // parameter byte arrives.
    rx_.insert(rx_.end(), data, data + size);
    *written = size;
    // Complete commands are handled as they arrive; a code of no row is dropped.
    size_t at = 0;
    // at walks through the commands in order; the loop stops at an incomplete command, whose bytes
    // stay in rx_ for the next write.
    while (at < rx_.size()) {
        const uint8_t code = rx_[at];
        // A byte that starts no known command is skipped one at a time, so stray bytes in front of
        // a command do not hold it up.
        if (!findCommand(code)) {
            ++at;
            continue;
        }
        const size_t length = requestLength(code);
        if (rx_.size() - at < 1 + length)
            break;
        handle(code, rx_.data() + at + 1, length);
        at += 1 + length;
        // An Unplug fault inside handle() stops the scan; the bytes after that command stay in rx_
        // until open() clears them.
        if (!plugged_)
            break;
    }
    // at never passes rx_.size(), because it only moves past a command that is complete. Skipped
    // bytes and handled commands are erased together.
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(std::min(at, rx_.size())));
    return FT_OK;
}

int SimBox::queueDepth(uint32_t* bytes)
{
    std::lock_guard<std::mutex> guard(m_);
    *bytes = 0;
    if (!plugged_)
        return FT_IO_ERROR;
    // Polling the queue depth is what moves simulated time on: pump() appends any trigger,
    // interval or frame messages that are due, so a host that never polls never sees a frame.
    pump(plat::monotonicSeconds());
    *bytes = static_cast<uint32_t>(tx_.size() - txHead_);
    return FT_OK;
}

int SimBox::read(uint8_t* buffer, uint32_t wanted, uint32_t* got)
{
    std::lock_guard<std::mutex> guard(m_);
    *got = 0;
    if (!plugged_)
        return FT_IO_ERROR;
    // Hands out at most what is queued from txHead_ on; a read that finds nothing returns FT_OK
    // with zero bytes.
    const size_t n = std::min<size_t>(wanted, tx_.size() - txHead_);
    if (n)
        std::memcpy(buffer, tx_.data() + txHead_, n);
    txHead_ += n;
    // Once everything has been taken the buffer is reset, so the usual complete read keeps tx_
    // small.
    if (txHead_ == tx_.size()) {
        clearTx();
    } else if (txHead_ > (1u << 20) && txHead_ > tx_.size() / 2) { // a slow reader: drop what it took
        tx_.erase(tx_.begin(), tx_.begin() + static_cast<long>(txHead_));
        txHead_ = 0;
    }
    *got = static_cast<uint32_t>(n);
    return FT_OK;
}

// Drops pending request bytes and unread replies but keeps exposure and trigger state, so messages
// that fall due still appear at the next pump.
int SimBox::purge()
{
    std::lock_guard<std::mutex> guard(m_);
    if (!plugged_)
        return FT_IO_ERROR;
    rx_.clear();
    clearTx();
    return FT_OK;
}

// An Unplug with no commands to wait for takes effect at once, as unplug() does. Any other fault
// is armed: it fires in finishReply after afterCommands replies and lasts for repeat replies, at
// least one. Arming replaces a fault already armed.
void SimBox::injectFault(Fault fault, int afterCommands, int repeat)
{
    std::lock_guard<std::mutex> guard(m_);
    if (fault == Fault::Unplug && afterCommands <= 0) {
        plugged_ = false;
        ++unplugs_;
        return;
    }
    fault_ = fault;
    faultAfter_ = std::max(afterCommands, 0);
    faultRepeat_ = std::max(repeat, 1);
}

void SimBox::unplug()
{
    std::lock_guard<std::mutex> guard(m_);
    // Raising unplugs_ kills every SimLink opened before this point, even after plugIn().
    plugged_ = false;
    ++unplugs_;
}

uint64_t SimBox::plugCount() const
{
    // The number of unplugs so far; SimLink compares it with the count taken when the link was
    // opened.
    std::lock_guard<std::mutex> guard(m_);
    return unplugs_;
}

void SimBox::plugIn()
{
    std::lock_guard<std::mutex> guard(m_);
    plugged_ = true;
}

bool SimBox::plugged() const
{
    std::lock_guard<std::mutex> guard(m_);
    return plugged_;
}

// Returns a copy taken under m_, so the caller's vector does not change as the box goes on.
std::vector<uint16_t> SimBox::matrixCodes() const
{
    std::lock_guard<std::mutex> guard(m_);
    return matrix_;
}

std::vector<uint8_t> SimBox::pixelConfigs() const
{
    std::lock_guard<std::mutex> guard(m_);
    return config8_;
}

// Counts every command handled with this code, the sync command included; a byte that starts no
// command is never counted.
uint64_t SimBox::received(uint8_t code) const
{
    std::lock_guard<std::mutex> guard(m_);
    return received_[code];
}

std::vector<uint8_t> SimBox::lastParams(uint8_t code) const
{
    std::lock_guard<std::mutex> guard(m_);
    return lastParams_[code];
}

std::string SimBox::commandLog() const
{
    std::lock_guard<std::mutex> guard(m_);
    // One character per handled command code, in the order the commands arrived.
    return log_;
}

int SimBox::exposures() const
{
    std::lock_guard<std::mutex> guard(m_);
    return exposures_;
}

// The number of parameter bytes after the code. 'S' carries a whole matrix stream, and 'd' carries
// a leading byte plus one DAC record per chip, so both depend on the chip count. Other codes take
// the table's length, where zero or a negative length means none.
size_t SimBox::requestLength(uint8_t code) const
{
    const size_t chips = static_cast<size_t>(config_.chips);
    if (code == 'S')
        return codec::streamSize(chips, width(), codec::Layout::ToReadout);
    if (code == 'd')
        return 1 + wire::kDacBytesPerChip * chips;
    const BoxCommand* c = findCommand(code);
    return c && c->requestLength > 0 ? static_cast<size_t>(c->requestLength) : 0;
}

// Appends to the queue for the host; the callers hold m_.
void SimBox::send(const std::vector<uint8_t>& bytes)
{
    tx_.insert(tx_.end(), bytes.begin(), bytes.end());
}

void SimBox::clearTx()
{
    tx_.clear();
    txHead_ = 0;
}

void SimBox::sendText(const std::string& text)
{
    // A text message has the marker, the text bytes and the terminator, with no length field.
    std::vector<uint8_t> m{wire::kTextMessage};
    m.insert(m.end(), text.begin(), text.end());
    m.push_back(wire::kTerminator);
    send(m);
}

void SimBox::appendMatrix(std::vector<uint8_t>& out) const
{
    const size_t chips = static_cast<size_t>(config_.chips);
    // Writes the 32-bit stream length, then encodes the stream straight into out in the
    // FromReadout layout, which differs from the ToReadout layout that 'S' carries.
    const size_t size = codec::streamSize(chips, width(), codec::Layout::FromReadout);
    put32(out, size);
    const size_t at = out.size();
    out.resize(at + size);
    codec::streamFromMatrix(matrix_, chips, width(), codec::Layout::FromReadout, std::span(out).subspan(at));
}

std::vector<uint8_t> SimBox::scopeBlock() const
{
    // scopeSamples_ is clamped to 1..kMaxScopeSamples, so a count of 0 still produces one sample.
    // The header is the sample count minus one, big-endian, so 300 samples give 0x01, 0x2B.
    const size_t samples = std::clamp<size_t>(scopeSamples_, 1, wire::kMaxScopeSamples);
    std::vector<uint8_t> block;
    block.push_back(static_cast<uint8_t>((samples - 1) >> 8));
    block.push_back(static_cast<uint8_t>(samples - 1));
    for (size_t i = 0; i < samples; ++i) {
        // Each sample is a big-endian 12-bit value; for example, sample 111 gives 4107 % 4096 =
        // 11.
        const unsigned raw = static_cast<unsigned>((i * 37) % 4096); // a saw tooth
        block.push_back(static_cast<uint8_t>(raw >> 8));
        block.push_back(static_cast<uint8_t>(raw));
    }
    return block;
}

void SimBox::sendFrame(double seconds)
{
    // A frame message holds the marker, a 16-bit little-endian frame id that wraps, the exposure
    // in 48-bit ticks (truncated) and the length-prefixed matrix, followed by the terminator. The
    // matrix is encoded directly onto the end of tx_.
    std::vector<uint8_t> m{wire::kFrameMessage};
    put16(m, frameId_++);
    uint8_t t[6];
    codec::putTimer48(t, static_cast<uint64_t>(seconds / timerTickSeconds(clock_)));
    m.insert(m.end(), t, t + 6);
    send(m);
    appendMatrix(tx_);
    tx_.push_back(wire::kTerminator);
}

void SimBox::sendIntervalMeasure(double seconds)
{
    // Called from outside, so unlike the other senders it takes m_ itself. The tick count is
    // rounded to the nearest tick where sendFrame truncates, so 1 µs at 50 ns ticks gives 20 even
    // when the division comes out slightly under.
    std::lock_guard<std::mutex> guard(m_);
    std::vector<uint8_t> m(7, 0);
    m[0] = wire::kIntervalMeasure;
    codec::putTimer48(m.data() + 1, static_cast<uint64_t>(seconds / timerTickSeconds(clock_) + 0.5));
    m.insert(m.end(), {'O', 'K', wire::kTerminator});
    send(m);
}

void SimBox::sendScope()
{
    std::vector<uint8_t> m{wire::kScopeMessage};
    const std::vector<uint8_t> block = scopeBlock();
    m.insert(m.end(), block.begin(), block.end());
    m.push_back(wire::kTerminator);
    send(m);
}

uint16_t SimBox::senseReading() const
{
    // One ADC channel for the box: the line carries chip 0's sensed DAC, at its code's share of the DAC's
    // range (the chip keeps the code's low bits); 0 while no DAC is sensed or the code selects none.
    const wire::DacRecord& chip = dacs_.front();
    if (!chip.senseOn)
        return 0;
    // Any configured chip type picks one of the three rows. The first DAC whose sense code matches
    // wins, and for a fine and coarse pair that is the fine one.
    const ChipDacs& table = kChipDacs[std::clamp(config_.chipType, 1, 3) - 1];
    for (int i = 0; i < table.count; ++i) {
        if (table.sense[i] != chip.sense)
            continue;
        // Example: an 8-bit DAC at code 128 gives 128 * 1.5 / 255 ≈ 0.753 V, which reads as 1234
        // steps. The mask keeps only the DAC's width, so a 4-bit DAC at code 20 is read as 4.
        const unsigned full = (1u << table.bits[i]) - 1;
        const double volts = (chip.dacs[i] & full) * kSenseFullScale / full;
        return static_cast<uint16_t>(std::lround(volts / kAdcVoltsPerStep));
    }
    return 0;
}

void SimBox::countPattern()
{
    // Count (7 row + 3 column + 1000 chip + exposures) mod states in the enabled pixels; the configuration
    // is looked at eight pixels at a time, most of a sparse one being off.
    const codec::CounterWidth w = width();
    const uint32_t states = codec::stateCount(w);
    // kCfgEnabled sits in each of the eight bytes, so a zero AND means all eight pixels are
    // disabled and the group is skipped.
    constexpr uint64_t kEnabledBits = 0x0101010101010101ull * wire::kCfgEnabled;
    for (size_t chip = 0; chip < static_cast<size_t>(config_.chips); ++chip)
        for (size_t row = 0; row < 256; ++row) {
            const size_t rowStart = chip * codec::kPixelsPerChip + row * 256;
            // Example: row 2 of chip 1 after 3 exposures starts at 14 + 1000 + 3 = 1017, modulo
            // states, and column c adds 3c.
            const uint32_t first = static_cast<uint32_t>(7 * row + 1000 * chip + static_cast<size_t>(exposures_)) % states;
            for (size_t col = 0; col < 256; col += 8) {
                uint64_t eight;
                // memcpy reads the eight configuration bytes without alignment concerns; byte
                // order does not matter, because every byte is tested for the same bit.
                std::memcpy(&eight, config8_.data() + rowStart + col, 8);
                if (!(eight & kEnabledBits))
                    continue;
                for (size_t c = col; c < col + 8; ++c)
                    if (config8_[rowStart + c] & wire::kCfgEnabled)
                        matrix_[rowStart + c] = codec::countToCode(w, static_cast<uint16_t>((first + 3 * c) % states));
            }
        }
    // Raised after counting, so the first exposure after open() counts with exposures_ at 0.
    ++exposures_;
}

void SimBox::startExposure(double seconds, bool timed, double now)
{
    // seconds is ignored unless timed. An untimed exposure runs until 'c', 'C', 'G' or a stopping
    // trigger. With auto-erase ticks set, the first interval falls that many ticks after the
    // start.
    exposing_ = true;
    timed_ = timed;
    exposureStart_ = now;
    exposureEnd_ = timed ? now + seconds : 0;
    nextInterval_ = autoEraseTicks_ ? now + double(autoEraseTicks_) * timerTickSeconds(clock_) : 0;
}

void SimBox::finishExposure(double now)
{
    exposing_ = false;
    // The duration runs from the start to the moment the end is noticed. For a timed exposure that
    // is the first pump at or after exposureEnd_, so it can be longer than the time that was set.
    lastDuration_ = now - exposureStart_;
    countPattern();
}

void SimBox::pump(double now)
{
    // Order matters: an arriving trigger starts a timed exposure of timerTicks_[1] ticks, and the
    // checks below may end it in the same call if it is already due.
    if (waitingTrigger_ && now >= triggerAt_) {
        waitingTrigger_ = false;
        sendText("Trigger detected");
        if (trigger_ & 8)
            sendScope();
        startExposure(double(timerTicks_[1]) * timerTickSeconds(clock_), true, now);
    }
    if (!exposing_)
        return;
    if (nextInterval_ > 0 && now >= nextInterval_) {
        sendText("Interval finished");
        // The next interval is counted from now, so several intervals that fell due between polls
        // give a single message.
        nextInterval_ = now + double(autoEraseTicks_) * timerTickSeconds(clock_);
    }
    // In trigger-stops mode the stopping trigger comes kTriggerStopsAfter after the start and ends
    // the exposure with a frame; the return skips the timed check for this call.
    if (triggerStops_ && now >= exposureStart_ + kTriggerStopsAfter) {
        triggerStops_ = false;
        sendText("Trigger detected");
        if (trigger_ & 8)
            sendScope();
        finishExposure(now);
        sendFrame(lastDuration_);
        return;
    }
    if (timed_ && now >= exposureEnd_) {
        finishExposure(now);
        sendFrame(lastDuration_);
    }
}

void SimBox::reply(uint8_t code, const std::vector<uint8_t>& params, const std::string& status)
{
    // A reply is the code, its parameter bytes, the status text and the terminator, built in
    // reply_.
    reply_.assign(1, code);
    reply_.insert(reply_.end(), params.begin(), params.end());
    finishReply(code, status);
}

void SimBox::replyMatrix(uint8_t code)
{
    // A matrix reply carries the length-prefixed stream and always the status OK.
    reply_.assign(1, code);
    appendMatrix(reply_);
    finishReply(code, wire::kStatusOk);
}

void SimBox::finishReply(uint8_t code, const std::string& status)
{
    std::vector<uint8_t>& r = reply_;
    r.insert(r.end(), status.begin(), status.end());
    r.push_back(wire::kTerminator);

    Fault fault = Fault::None;
    // The sync reply (' ') neither counts toward faultAfter_ nor is ever spoilt itself.
    if (code != ' ' && fault_ != Fault::None) {
        // Example: afterCommands 2 and repeat 1 let two replies through untouched, spoil the
        // third, and then disarm the fault.
        if (faultAfter_ > 0) {
            --faultAfter_;
        } else {
            fault = fault_;
            if (--faultRepeat_ <= 0)
                fault_ = Fault::None;
        }
    }
    // A PartialSync fault sends nothing for the spoilt command; the next sync reply then has four
    // extra bytes in front of it.
    if (code == ' ' && partialSyncArmed_) {
        partialSyncArmed_ = false;
        send({'1', '2', '3', '4'});
    }
    switch (fault) {
    case Fault::None:
        send(r);
        break;
    case Fault::Garbage:
        // Five fixed bytes go ahead of the intact reply.
        send({0xF1, 0xF7, 0xFE, 0x99, 0xA5});
        send(r);
        break;
    case Fault::FlipBits:
        // Flips the top bit of the code byte, so the reply names a different code.
        r[0] ^= 0x80;
        send(r);
        break;
    case Fault::StaleReply:
        // The previous reply goes first (a short fixed OK reply if there is none yet), followed by
        // the real one.
        send(lastReply_.empty() ? std::vector<uint8_t>{'_', 'O', 'K', '\r'} : lastReply_);
        send(r);
        break;
    case Fault::PartialSync:
        partialSyncArmed_ = true;
        break;
    case Fault::DeviceError: {
        // The error reply keeps the parameter shape of the code's reply kind, filled with zeros: a
        // fixed count of bytes, a zero text or matrix length, or four zero bytes for a scope or
        // chipboard reply. The error status follows in place of OK.
        const int kind = replyKindOf(code);
        std::vector<uint8_t> e{code};
        if (kind > 0)
            e.insert(e.end(), static_cast<size_t>(kind), 0);
        else if (kind == kReplyText)
            put16(e, 0);
        else if (kind == kReplyMatrix)
            put32(e, 0);
        else if (kind == kReplyScope)
            e.insert(e.end(), {0, 0, 0, 0});
        else if (kind == kReplyChipboard)
            e.insert(e.end(), 4, 0);
        const std::string text = "Device error";
        e.insert(e.end(), text.begin(), text.end());
        e.push_back(wire::kTerminator);
        send(e);
        break;
    }
    case Fault::Stall:
        // Stall sends nothing, so the host's wait runs out.
        break;
    case Fault::ShortRead:
        // Only the first half of the reply is sent, for example 5 of 11 bytes.
        r.resize(r.size() / 2);
        send(r);
        break;
    case Fault::Unplug:
        // Drops what was queued for the host; the scan in write() stops after this command.
        plugged_ = false;
        ++unplugs_;
        clearTx();
        break;
    }
    // lastReply_ keeps this reply as altered by FlipBits or ShortRead, and it is also kept after
    // PartialSync even though it was not sent.
    lastReply_.swap(r); // the next reply is built in the memory of this one's predecessor
}

void SimBox::handle(uint8_t code, const uint8_t* p, size_t size)
{
    // Every command is counted and logged, including the sync, and pump() runs first so that
    // events already due are queued ahead of this reply.
    ++received_[code];
    log_.push_back(static_cast<char>(code));
    lastParams_[code].assign(p, p + size);
    const double now = plat::monotonicSeconds();
    pump(now);
    const codec::CounterWidth w = width();
    switch (code) {
    case ' ': {
        // The sync reply's parameters are the first 36 bytes of wire::kSyncString.
        const std::string body(wire::kSyncString, 36);
        reply(code, std::vector<uint8_t>(body.begin(), body.end()));
        return;
    }
    case 'i':
    case '?':
    case 'f':
    case ',': {
        const std::string text = code == 'i' ? "Tarvik2 USB readout:" + config_.firmware : "OK";
        std::vector<uint8_t> params;
        // A text reply is a 16-bit little-endian length followed by the text; only 'i' carries
        // more than "OK".
        put16(params, static_cast<unsigned>(text.size()));
        params.insert(params.end(), text.begin(), text.end());
        reply(code, params);
        return;
    }
    case '|': {
        std::vector<uint8_t> params(4, 0);
        const std::string& id = config_.chipboardId;
        // An id of at least 9 characters with '-' and 'W' at positions 3 and 4 is split into its
        // letter, its two-digit number and a 16-bit wafer number. For example, "X12-W0345" gives
        // 'X', 12, 0x59, 0x01. Any other id gives four zeros.
        if (id.size() >= 9 && id[3] == '-' && id[4] == 'W') {
            params[0] = static_cast<uint8_t>(id[0]);
            params[1] = static_cast<uint8_t>(std::atoi(id.substr(1, 2).c_str()));
            const unsigned wafer = static_cast<unsigned>(std::atoi(id.substr(5).c_str()));
            params[2] = static_cast<uint8_t>(wafer);
            params[3] = static_cast<uint8_t>(wafer >> 8);
        }
        reply(code, params);
        return;
    }
    case '#':
        reply(code, {static_cast<uint8_t>(config_.chips)});
        return;
    case 'n':
        reply(code, {static_cast<uint8_t>(config_.chipType)});
        return;
    case 'S': {
        std::vector<uint16_t> codes(matrix_.size());
        codec::matrixFromStream({p, size}, static_cast<size_t>(config_.chips), w, codec::Layout::ToReadout, codes);
        matrix_ = codes;
        // Each pixel's configuration is derived from its new code, so 'S' decides which pixels
        // count and which take test pulses.
        for (size_t i = 0; i < codes.size(); ++i)
            config8_[i] = wire::pixelConfig(config_.chipType, codes[i]);
        reply(code, {});
        return;
    }
    case 'E':
        std::fill(matrix_.begin(), matrix_.end(), static_cast<uint16_t>(codec::codeCount(w) - 1));
        reply(code, {});
        return;
    case 'e':
        std::fill(matrix_.begin(), matrix_.end(), codec::countToCode(w, 0));
        reply(code, {});
        return;
    case 'm':
        replyMatrix(code);
        return;
    case 'd': {
        std::vector<wire::DacRecord> records;
        // On a bad block the DACs stay as they were and the reply has two zero bytes and an error
        // status; on success its first byte is the number of chip records.
        if (!wire::parseDacBlock(p, size, &records)) {
            reply(code, {0, 0}, "Bad DAC block");
            return;
        }
        dacs_ = records;
        reply(code, {static_cast<uint8_t>(records.size()), 0});
        return;
    }
    case 'o':
        startExposure(0, false, now);
        reply(code, {});
        return;
    case 'c':
    case 'C':
        // Only an exposure that is running is counted; 'C' then returns the matrix, counted or
        // not.
        if (exposing_)
            finishExposure(now);
        if (code == 'C')
            replyMatrix(code);
        else
            reply(code, {});
        return;
    case '%': {
        std::vector<uint8_t> params(6);
        // The last exposure's duration, truncated to ticks of the current clock setting.
        codec::putTimer48(params.data(), static_cast<uint64_t>(lastDuration_ / timerTickSeconds(clock_)));
        reply(code, params);
        return;
    }
    case 'O': {
        // The pulse train is an exposure of its own: the counters start from 0.
        const uint32_t count = static_cast<uint32_t>(p[1] | (p[2] << 8)) + 1;
        const uint32_t states = codec::stateCount(w);
        std::fill(matrix_.begin(), matrix_.end(), codec::countToCode(w, 0));
        for (size_t chip = 0; chip < static_cast<size_t>(config_.chips); ++chip)
            for (size_t col = 0; col < 256; ++col) {
                // Chip types 2 and up pulse only the columns whose bit (column mod 32) is set in
                // testPulseColumns; type 1 pulses every column.
                if (config_.chipType >= 2 && !(dacs_[chip].testPulseColumns & (1u << (col % 32))))
                    continue;
                for (size_t row = 0; row < 256; ++row) {
                    const size_t i = chip * codec::kPixelsPerChip + row * 256 + col;
                    if (!(config8_[i] & wire::kCfgEnabled) || (config8_[i] & wire::kCfgTestPulseOff))
                        continue;
                    matrix_[i] = codec::countToCode(w, static_cast<uint16_t>(std::min(count, states - 1)));
                }
            }
        replyMatrix(code);
        return;
    }
    case '3':
        clock_ = p[0];
        reply(code, {});
        return;
    case 'b':
        bias_ = p[0];
        reply(code, {});
        return;
    case 'M': {
        uint16_t raw[wire::kAdcChannels] = {};
        // HV reads 16 steps per bias unit, capped at 4095, so bias 200 reads 3200; leakage and the
        // supply channels read fixed values.
        raw[wire::kAdcHv] = static_cast<uint16_t>(std::min(4095, bias_ * 16));
        raw[wire::kAdcLeakage] = 100;
        raw[wire::kAdcDac0] = interfaceDac_[0];
        raw[wire::kAdcDac1] = interfaceDac_[1];
        raw[wire::kAdcTvkSense] = senseReading();
        raw[wire::kAdcBsPreamp] = 500;
        raw[wire::kAdcVcc] = 2000;
        raw[wire::kAdcVdd] = 1800;
        raw[wire::kAdcVddBias] = 1500;
        raw[wire::kAdcTemperature] = 1200;
        std::vector<uint8_t> params;
        for (uint16_t v : raw)
            put16(params, v);
        reply(code, params);
        return;
    }
    case 'A':
        // Little-endian sample count; scopeBlock clamps it when the block is built.
        scopeSamples_ = static_cast<uint16_t>(p[0] | (p[1] << 8));
        reply(code, {});
        return;
    case '$':
        reply(code, scopeBlock());
        return;
    case '>':
        // Only interface DACs 0 and 1 exist; the value is masked to 12 bits, and any other index
        // is ignored but still acknowledged.
        if (p[0] < 2)
            interfaceDac_[p[0]] = static_cast<uint16_t>((p[1] | (p[2] << 8)) & 0xFFF);
        reply(code, {});
        return;
    case 'Z':
    case ';': {
        const uint64_t ticks = codec::getTimer48(p + 1);
        // p[0] chooses the timer: 0 (used by 'g') and 1 (used after a trigger) are stored, and 128
        // sets the auto-erase interval. ';' also starts a timed exposure of these ticks at once.
        if (p[0] < 2)
            timerTicks_[p[0]] = ticks;
        else if (p[0] == 128)
            autoEraseTicks_ = ticks;
        if (code == ';')
            startExposure(double(ticks) * timerTickSeconds(clock_), true, now);
        reply(code, {});
        return;
    }
    case 'g':
        startExposure(double(timerTicks_[0]) * timerTickSeconds(clock_), true, now);
        reply(code, {});
        return;
    case 'G':
        // An abort ends the exposure: the counters keep what they counted.
        if (exposing_)
            finishExposure(now);
        // Also cancels a pending trigger and trigger-stops mode.
        exposing_ = waitingTrigger_ = triggerStops_ = false;
        reply(code, {});
        return;
    case 'Q':
        trigger_ = p[0];
        reply(code, {});
        return;
    case 'l':
        waitingTrigger_ = true;
        // The trigger arrives at the first pump at least kTriggerDelay later.
        triggerAt_ = now + kTriggerDelay;
        reply(code, {});
        return;
    case 'L':
        waitingTrigger_ = false;
        reply(code, {});
        return;
    case '~':
        todo_ = p[0];
        // "Trigger stops": the exposure runs from here until the trigger.
        if (trigger_ & 1) {
            if (!(todo_ & 128) && !(todo_ & 4))
                autoEraseTicks_ = 0;
            startExposure(0, false, now);
            triggerStops_ = true;
        }
        reply(code, {});
        return;
    default: {
        const int kind = replyKindOf(code);
        // Any other code gets zero parameter bytes of its fixed length, or none for other reply
        // kinds, with the status OK.
        reply(code, std::vector<uint8_t>(kind > 0 ? static_cast<size_t>(kind) : 0, 0));
        return;
    }
    }
}

// ---- backend ----

namespace {
// A link to a box; it dies when the box is unplugged, also once the box is plugged in again.
class SimLink final : public FtLink {
public:
    // Records the unplug count at open; any later unplug changes it for good, so the link stays
    // dead even after plugIn().
    explicit SimLink(std::shared_ptr<SimBox> box) : box_(std::move(box)), plugCount_(box_->plugCount()) {}
    int queueDepth(uint32_t* bytes) override
    {
        *bytes = 0;
        return usable() ? box_->queueDepth(bytes) : dead();
    }
    int read(uint8_t* buffer, uint32_t wanted, uint32_t* got) override
    {
        *got = 0;
        return usable() ? box_->read(buffer, wanted, got) : dead();
    }
    int write(const uint8_t* data, uint32_t size, uint32_t* written) override
    {
        *written = 0;
        return usable() ? box_->write(data, size, written) : dead();
    }
    int purge() override { return usable() ? box_->purge() : dead(); }
    int close() override
    {
        // Closing drops the box reference; a second close, or any operation after it, reports an
        // invalid handle.
        if (!box_)
            return FT_INVALID_HANDLE;
        box_.reset();
        return FT_OK;
    }

private:
    bool usable() const { return box_ && box_->plugCount() == plugCount_; }
    // A closed link reports an invalid handle, and a link whose box was unplugged reports an I/O
    // error.
    int dead() const { return box_ ? FT_IO_ERROR : FT_INVALID_HANDLE; }

    std::shared_ptr<SimBox> box_;
    const uint64_t plugCount_;
};
} // namespace

void SimBackend::setBoxes(std::vector<std::shared_ptr<SimBox>> boxes)
{
    std::lock_guard<std::mutex> guard(m_);
    boxes_ = std::move(boxes);
}

std::vector<std::shared_ptr<SimBox>> SimBackend::boxes() const
{
    std::lock_guard<std::mutex> guard(m_);
    return boxes_;
}

int SimBackend::enumerate(std::vector<LinkInfo>* found)
{
    found->clear();
    // Only boxes that are plugged in are listed.
    for (const auto& box : boxes())
        if (box->plugged())
            found->push_back(box->info());
    return FT_OK;
}

int SimBackend::open(const LinkInfo& info, std::unique_ptr<FtLink>* link)
{
    // Boxes are matched by serial alone and the first match is opened, which clears its queues; an
    // unplugged box makes open() report that the device was not found.
    for (const auto& box : boxes())
        if (box->info().serial == info.serial) {
            if (const int status = box->open(); status != FT_OK)
                return status;
            *link = std::make_unique<SimLink>(box);
            return FT_OK;
        }
    return FT_DEVICE_NOT_FOUND;
}

} // namespace usb::sim
