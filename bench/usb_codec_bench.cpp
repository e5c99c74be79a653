// The counter codec on one chip's matrix, beside memcpy of the same stream in the same run:
//   decode   "Read matrix" stream -> counts (bit planes to codes, code -> count)
//   encode   counts -> "Set matrix" stream (count -> code, codes to bit planes)
//   lookup   the code -> count table lookup alone, one per pixel: the part no packing can take away
// for the 13-bit and the 14-bit counters, all cache-hot. Then the USB library's whole read-out of a 4-chip
// frame, beside the codec's decode of the same stream alone:
//   read     hwReadMatrix: the "Read matrix" command, the reply taken from the link, parsed and decoded
//            into the caller's buffer (target: at most 1.5 times the decode)
//   timed    the frame of a timed exposure as the device-control library takes it: the start, the frame the
//            box sends by itself taken from the link by the device's monitor thread, the "finished" callback
//            waited for, hwStopAcquisition and hwReadMatrix decoding the frame into the caller's buffer (no
//            target: besides the read-out it holds the exposure's start and the hand-over between two
//            threads, whose cost depends much on the machine)
// The box is the simulated one behind a link that answers these two commands from bytes made once in the
// box's format, so that the figures hold what the library does with a frame and not the simulator's packing.
// Times are CPU time, so that other load on the machine skews them less: of the thread, and for the read-out
// of all threads ("process cpu us", per frame; the table takes it). The table at the end gives each figure
// beside its baseline, as the median and as the least of the repetitions (run with --benchmark_repetitions=N).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/pair_reporter.h"
#include "hwlibs/codec/counter_codec.h"
#include "hwlibs/usb/box_wire.h"
#include "hwlibs/usb/sim/sim_box.h"
#include "hwlibs/usb/usb_device.h"

namespace {

using codec::CounterWidth;
using codec::Layout;

std::vector<uint16_t> randomCounts(CounterWidth w)
{
    std::mt19937 gen(7);
    std::uniform_int_distribution<uint32_t> d(0, codec::stateCount(w) - 1);
    std::vector<uint16_t> counts(codec::kPixelsPerChip);
    for (auto& c : counts)
        c = static_cast<uint16_t>(d(gen));
    return counts;
}

std::vector<uint16_t> randomCodes(CounterWidth w)
{
    std::vector<uint16_t> codes = randomCounts(w);
    codec::convertCodes(codes, codec::Direction::CountToCode, w);
    return codes;
}

void Decode(benchmark::State& state, CounterWidth w)
{
    std::vector<uint8_t> stream(codec::streamSize(1, w, Layout::FromReadout));
    codec::streamFromMatrix(randomCodes(w), 1, w, Layout::FromReadout, stream);
    std::vector<uint16_t> out(codec::kPixelsPerChip);
    for (auto _ : state) {
        if (!codec::decodeMatrix(stream, 1, w, out)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

void Encode(benchmark::State& state, CounterWidth w)
{
    const std::vector<uint16_t> counts = randomCounts(w);
    std::vector<uint8_t> stream(codec::streamSize(1, w, Layout::ToReadout));
    for (auto _ : state) {
        if (!codec::encodeMatrix(counts, 1, w, stream)) {
            state.SkipWithError("encode failed");
            break;
        }
        benchmark::DoNotOptimize(stream.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

// The floor under decoding: only the code -> count lookup of every pixel of a chip, one narrow load and
// store per pixel from a table of the same size (filled from the codec's), the codes read from a buffer
// of eight rows that stays in the first-level cache, as the codec does.
[[gnu::noinline, gnu::optimize("no-tree-vectorize")]] void lookupRow(const uint16_t* in, const uint16_t* table,
                                                                     uint16_t* out)
{
#pragma GCC unroll 16
    for (size_t i = 0; i < 256; ++i)
        out[i] = table[in[i]];
}

void Lookup(benchmark::State& state, CounterWidth w)
{
    std::vector<uint16_t> table(codec::codeCount(w));
    for (uint32_t code = 0; code < table.size(); ++code)
        table[code] = codec::codeToCount(w, static_cast<uint16_t>(code));
    const std::vector<uint16_t> codes = randomCodes(w);
    alignas(64) uint16_t rows[8 * 256];
    std::memcpy(rows, codes.data(), sizeof rows);
    std::vector<uint16_t> out(codec::kPixelsPerChip);
    for (auto _ : state) {
        for (size_t row = 0; row < codec::kRowsPerChip; ++row)
            lookupRow(rows + (row % 8) * 256, table.data(), out.data() + row * 256);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void MemcpyStream(benchmark::State& state, CounterWidth w)
{
    const size_t bytes = codec::streamSize(1, w, Layout::FromReadout);
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// ---- the library's read-out of a 4-chip frame ----

constexpr size_t kChips = 4;
constexpr const char* kProcessCpu = "process cpu us"; // per frame, all threads

// Chip type 1 counts with 13 bits, types 2 and 3 with 14.
int chipTypeOf(CounterWidth w)
{
    return w == CounterWidth::Bits13 ? 1 : 2;
}

std::vector<uint8_t> fourChipStream(CounterWidth w)
{
    std::vector<uint16_t> codes;
    for (size_t chip = 0; chip < kChips; ++chip) {
        const std::vector<uint16_t> one = randomCodes(w);
        codes.insert(codes.end(), one.begin(), one.end());
    }
    std::vector<uint8_t> stream(codec::streamSize(kChips, w, Layout::FromReadout));
    codec::streamFromMatrix(codes, kChips, w, Layout::FromReadout, stream);
    return stream;
}

void put32(std::vector<uint8_t>& out, size_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A link to a simulated box that answers "Read matrix" ('m') and the start of a timed exposure (';') itself,
// in the box's format, with the stream it was given: the exposure its OK, and its frame (as the box sends it
// by itself) from the next poll of the link on, as a frame comes once its exposure ends. Every other command
// goes to the box. Called under the link's command lock only.
class PreparedLink final : public usb::FtLink {
public:
    PreparedLink(std::unique_ptr<usb::FtLink> box, const std::vector<uint8_t>& stream) : box_(std::move(box))
    {
        matrixReply_ = {'m'};
        put32(matrixReply_, stream.size());
        matrixReply_.insert(matrixReply_.end(), stream.begin(), stream.end());
        matrixReply_.insert(matrixReply_.end(), {'O', 'K', usb::wire::kTerminator});
        frameMessage_ = {usb::wire::kFrameMessage, 1, 0, 0, 0, 0, 0, 0, 0};
        put32(frameMessage_, stream.size());
        frameMessage_.insert(frameMessage_.end(), stream.begin(), stream.end());
        frameMessage_.push_back(usb::wire::kTerminator);
    }
    int queueDepth(uint32_t* bytes) override
    {
        if (!pieces_.empty() && at_ == pieces_.front()->size()) {
            pieces_.pop_front();
            at_ = 0;
        }
        if (pieces_.empty())
            return box_->queueDepth(bytes);
        *bytes = static_cast<uint32_t>(pieces_.front()->size() - at_);
        return usb::FT_OK;
    }
    int read(uint8_t* buffer, uint32_t wanted, uint32_t* got) override
    {
        if (pieces_.empty())
            return box_->read(buffer, wanted, got);
        *got = static_cast<uint32_t>(std::min<size_t>(wanted, pieces_.front()->size() - at_));
        std::memcpy(buffer, pieces_.front()->data() + at_, *got);
        at_ += *got;
        return usb::FT_OK;
    }
    int write(const uint8_t* data, uint32_t size, uint32_t* written) override
    {
        if (size >= 1 && (data[0] == 'm' || data[0] == ';')) {
            if (data[0] == 'm')
                pieces_ = {&matrixReply_};
            else
                pieces_ = {&exposureReply_, &frameMessage_};
            at_ = 0;
            *written = size;
            return usb::FT_OK;
        }
        return box_->write(data, size, written);
    }
    int purge() override
    {
        pieces_.clear();
        return box_->purge();
    }
    int close() override { return box_->close(); }

private:
    std::unique_ptr<usb::FtLink> box_;
    std::vector<uint8_t> matrixReply_, frameMessage_;
    const std::vector<uint8_t> exposureReply_{';', 'O', 'K', usb::wire::kTerminator};
    std::deque<const std::vector<uint8_t>*> pieces_; // what the link answers before the box again
    size_t at_ = 0;                                  // read of the first piece
};

// The "finished" events of the device, waited for as the device-control library waits for them.
struct Finished {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
    static int callback(void*, int event, int)
    {
        if (event == HWCB_ACQ_FINISHED) {
            std::lock_guard<std::mutex> guard(instance.m);
            ++instance.count;
            instance.cv.notify_all();
        }
        return 0;
    }
    int seen()
    {
        std::lock_guard<std::mutex> guard(m);
        return count;
    }
    void waitBeyond(int seen)
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return count > seen; });
    }
    static Finished instance;
};
Finished Finished::instance;

class PreparedBackend final : public usb::LinkBackend, public usb::DeviceHost {
public:
    PreparedBackend(std::shared_ptr<usb::sim::SimBox> box, std::vector<uint8_t> stream) : stream_(std::move(stream))
    {
        sim_.setBoxes({std::move(box)});
    }
    int enumerate(std::vector<usb::LinkInfo>* found) override { return sim_.enumerate(found); }
    int open(const usb::LinkInfo& box, std::unique_ptr<usb::FtLink>* link) override
    {
        std::unique_ptr<usb::FtLink> simLink;
        const int status = sim_.open(box, &simLink);
        if (status == usb::FT_OK)
            *link = std::make_unique<PreparedLink>(std::move(simLink), stream_);
        return status;
    }
    HwCallback callback() const override { return &Finished::callback; }
    usb::LinkBackend* backend() override { return this; }

private:
    usb::sim::SimBackend sim_;
    std::vector<uint8_t> stream_;
};

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void readOut(benchmark::State& state, CounterWidth w, bool timed)
{
    usb::sim::BoxConfig config;
    config.chips = static_cast<int>(kChips);
    config.chipType = chipTypeOf(w);
    auto box = std::make_shared<usb::sim::SimBox>(config);
    PreparedBackend backend(box, fourChipStream(w));
    usb::UsbDevice device(0, box->info(), &backend);
    if (device.init() != 0) {
        state.SkipWithError(device.lastError());
        return;
    }
    const _AcqPars pars{1, 0, 1, ACQMODE_MANUAL, 0.001}; // on the hardware timer
    if (timed && device.setAcqPars(&pars) != 0) {
        state.SkipWithError(device.lastError());
        return;
    }
    std::vector<uint16_t> counts(kChips * codec::kPixelsPerChip);
    const double cpu0 = processCpuSeconds();
    for (auto _ : state) {
        if (timed) {
            const int seen = Finished::instance.seen(); // only this thread starts exposures
            if (device.startAcquisition() != 0) {
                state.SkipWithError(device.lastError());
                break;
            }
            Finished::instance.waitBeyond(seen);
            if (device.stopAcquisition() != 0) {
                state.SkipWithError(device.lastError());
                break;
            }
        }
        if (device.readMatrix(counts.data(), static_cast<uint32_t>(counts.size())) != 0) {
            state.SkipWithError(device.lastError());
            break;
        }
        benchmark::DoNotOptimize(counts.data());
    }
    state.counters[kProcessCpu] = benchmark::Counter(
        (processCpuSeconds() - cpu0) * 1e6 / double(std::max<int64_t>(state.iterations(), 1)));
    device.closeDevice();
}

void ReadOut4Chips(benchmark::State& state, CounterWidth w)
{
    readOut(state, w, false);
}

void TimedFrame4Chips(benchmark::State& state, CounterWidth w)
{
    readOut(state, w, true);
}

void Decode4Chips(benchmark::State& state, CounterWidth w)
{
    const std::vector<uint8_t> stream = fourChipStream(w);
    std::vector<uint16_t> out(kChips * codec::kPixelsPerChip);
    for (auto _ : state) {
        if (!codec::decodeMatrix(stream, kChips, w, out)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// Keeps every repetition's CPU time per run name as well, for the medians: the CPU time of all threads where
// a run measured it (the read-out, whose frame the device's monitor thread may take), else the thread's.
class MedianReporter : public bench::PairReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        PairReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                const auto process = r.counters.find(kProcessCpu);
                const double ns = process != r.counters.end() ? process->second.value * 1e3 : r.GetAdjustedCPUTime();
                all[r.run_name.str()].push_back(ns);
                auto [it, added] = least.emplace(r.run_name.str(), ns);
                if (!added)
                    it->second = std::min(it->second, ns);
            }
    }
    double median(const std::string& name)
    {
        std::vector<double>& v = all[name];
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    std::map<std::string, std::vector<double>> all;
    std::map<std::string, double> least;
};

} // namespace

BENCHMARK_CAPTURE(MemcpyStream, 13bit, CounterWidth::Bits13);
BENCHMARK_CAPTURE(Decode, 13bit, CounterWidth::Bits13);
BENCHMARK_CAPTURE(Encode, 13bit, CounterWidth::Bits13);
BENCHMARK_CAPTURE(Lookup, 13bit, CounterWidth::Bits13);
BENCHMARK_CAPTURE(MemcpyStream, 14bit, CounterWidth::Bits14);
BENCHMARK_CAPTURE(Decode, 14bit, CounterWidth::Bits14);
BENCHMARK_CAPTURE(Encode, 14bit, CounterWidth::Bits14);
BENCHMARK_CAPTURE(Lookup, 14bit, CounterWidth::Bits14);
BENCHMARK_CAPTURE(Decode4Chips, 13bit, CounterWidth::Bits13);
BENCHMARK_CAPTURE(ReadOut4Chips, 13bit, CounterWidth::Bits13);
BENCHMARK_CAPTURE(TimedFrame4Chips, 13bit, CounterWidth::Bits13);
BENCHMARK_CAPTURE(Decode4Chips, 14bit, CounterWidth::Bits14);
BENCHMARK_CAPTURE(ReadOut4Chips, 14bit, CounterWidth::Bits14);
BENCHMARK_CAPTURE(TimedFrame4Chips, 14bit, CounterWidth::Bits14);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    struct Pair {
        const char* figure;
        const char* baseline;
        double target;
    } pairs[] = {
        {"Decode/13bit", "MemcpyStream/13bit", 10.0},
        {"Encode/13bit", "MemcpyStream/13bit", 10.0},
        {"Lookup/13bit", "MemcpyStream/13bit", 0.0},
        {"Decode/14bit", "MemcpyStream/14bit", 10.0},
        {"Encode/14bit", "MemcpyStream/14bit", 10.0},
        {"Lookup/14bit", "MemcpyStream/14bit", 0.0},
        {"ReadOut4Chips/13bit", "Decode4Chips/13bit", 1.5},
        {"TimedFrame4Chips/13bit", "Decode4Chips/13bit", 0.0},
        {"ReadOut4Chips/14bit", "Decode4Chips/14bit", 1.5},
        {"TimedFrame4Chips/14bit", "Decode4Chips/14bit", 0.0},
    };
    std::printf("\n%-22s %10s   %-20s %10s %8s %8s %8s\n", "figure (cpu)", "median us", "baseline", "median us",
                "ratio", "least", "target");
    for (const Pair& p : pairs) {
        const double a = reporter.median(p.figure), b = reporter.median(p.baseline);
        const auto la = reporter.least.find(p.figure), lb = reporter.least.find(p.baseline);
        if (a <= 0 || b <= 0 || la == reporter.least.end() || lb == reporter.least.end())
            continue;
        char target[16] = "-";
        if (p.target > 0)
            std::snprintf(target, sizeof target, "%gx", p.target);
        std::printf("%-22s %10.2f   %-20s %10.2f %7.2fx %7.2fx %8s\n", p.figure,
                    a / 1e3, p.baseline, b / 1e3, a / b, la->second / lb->second, target);
    }
    benchmark::Shutdown();
    return 0;
}
