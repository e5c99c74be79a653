// Per-frame cost of performFrameAcq on the simulated detector with zero exposure, at 1 and at 1000 frames per
// call, beside memcpy of one 256 x 256 i16 frame in the same run:
//   noise off   exposure, read-out of the cached image, frame creation, attributes, callbacks, and the
//               release of the previous call's frames
//   noise on    the same with a Poisson sample per pixel
// In both the counts have a mean near 1000 (count_mean shows it).
// Each iteration is one acquisition of the given number of frames kept in memory, made by the benchmark's
// thread or (thread:1) by a thread started for the call, as the device control window's acquisition worker
// makes its calls. frame_us is its real time per frame, cpu_us the CPU time of all the process's threads per
// frame. The table at the end gives the 1000-frame cost beside the 1-frame cost (target: at most 1.3 times
// it: a long call must not pay more per frame for its frames' memory), beside the same calls each made after
// closeFrames (every frame in fresh memory: what the reuse of the previous call's frame buffers saves), and
// beside the memcpy of one frame.
// The device-control library runs on a private copy of tvkHwDummy.so in a scratch module folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench/pair_reporter.h"
#include "ctrl/tvk_ctrl.h"
#include "pluginfw/tvk_utils.h"
#include "bench_device.h"

namespace {

constexpr uint32_t kPixels = 65536;
constexpr int kCalibrationFrames = 16;
constexpr int kItemPoissonNoise = 1;
constexpr int kItemTimeElement = 2;

bench::OneDummyDevice& setup()
{
    static bench::OneDummyDevice s("acq-bench");
    return s;
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Mean count of the first `frames` frames of the last acquisition.
double acquisitionMean(int frames)
{
    std::vector<int16_t> data(kPixels);
    double sum = 0;
    for (int f = 0; f < frames; ++f) {
        if (getFrame16(0, data.data(), kPixels, f) != 0)
            return -1.0;
        sum += std::accumulate(data.begin(), data.end(), 0.0);
    }
    return sum / (static_cast<double>(kPixels) * frames);
}

// Zero exposures last well below a microsecond and vary: the time element is brought to their typical
// length under the same load, so that the counts keep a mean near the image's 1000. Once per noise setting.
void calibrate(bool noise)
{
    static int calibrated = -1;
    const int32_t noiseOn = noise ? 1 : 0;
    setHwInfoItem(0, kItemPoissonNoise, &noiseOn, sizeof noiseOn);
    if (calibrated == noiseOn)
        return;
    double timeElement = 1e-6;
    for (int round = 0; round < 6; ++round) {
        setHwInfoItem(0, kItemTimeElement, &timeElement, sizeof timeElement);
        performFrameAcq(0, kCalibrationFrames, 0.0, 0, nullptr);
        const double mean = acquisitionMean(kCalibrationFrames);
        if (mean > 0)
            timeElement *= mean / 1000.0;
    }
    setHwInfoItem(0, kItemTimeElement, &timeElement, sizeof timeElement);
    calibrated = noiseOn;
}

// One call of frames frames, in a thread of its own when asked.
int acquireOnce(int frames, bool ownThread)
{
    if (!ownThread)
        return performFrameAcq(0, frames, 0.0, 0, nullptr);
    int rc = -1;
    std::thread call([&rc, frames] { rc = performFrameAcq(0, frames, 0.0, 0, nullptr); });
    call.join();
    return rc;
}

// Acquisitions of state.range(1) frames per call, each in a thread of its own when state.range(2) is set;
// with fresh set, each call is preceded by closeFrames, which gives the frames' memory back, so that every
// frame is made in fresh memory.
void acquire(benchmark::State& state, bool fresh)
{
    auto& s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const bool noise = state.range(0) != 0;
    const int frames = static_cast<int>(state.range(1));
    const bool ownThread = state.range(2) != 0;
    calibrate(noise);
    // One call first, so that every timed call releases a previous call's frames of the same count.
    acquireOnce(frames, ownThread);
    const double cpu0 = processCpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (fresh)
            closeFrames(0);
        if (acquireOnce(frames, ownThread) != 0) {
            state.SkipWithError("performFrameAcq failed");
            return;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double count = static_cast<double>(state.iterations()) * frames;
    state.counters["frame_us"] = seconds * 1e6 / count;
    state.counters["cpu_us"] = (processCpuSeconds() - cpu0) * 1e6 / count;
    state.counters["count_mean"] = acquisitionMean(std::min(frames, kCalibrationFrames));
    state.SetItemsProcessed(state.iterations() * frames);
}

void BM_FrameAcq(benchmark::State& state) { acquire(state, false); }
void BM_FrameAcqFresh(benchmark::State& state) { acquire(state, true); }

// Baseline: copying one i16 frame.
void BM_MemcpyFrame(benchmark::State& state)
{
    std::vector<int16_t> src(kPixels, 7), dst(kPixels);
    const double cpu0 = processCpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kPixels * sizeof(int16_t));
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.counters["frame_us"] = seconds * 1e6 / static_cast<double>(state.iterations());
    state.counters["cpu_us"] = (processCpuSeconds() - cpu0) * 1e6 / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MemcpyFrame);
BENCHMARK(BM_FrameAcq)
    ->ArgNames({"noise", "frames", "thread"})
    ->ArgsProduct({{0, 1}, {1, 1000}, {0}})
    ->ArgsProduct({{0}, {1, 1000}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FrameAcqFresh)
    ->ArgNames({"noise", "frames", "thread"})
    ->Args({0, 1000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bench::PairReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    struct Pair {
        const char* figure;
        const char* run;
        const char* baseline;
        const char* baselineRun;
        const char* target;
    };
    const Pair pairs[] = {
        {"noise off, 1000 frames/call", "BM_FrameAcq/noise:0/frames:1000/thread:0/real_time",
         "noise off, 1 frame/call", "BM_FrameAcq/noise:0/frames:1/thread:0/real_time", "1.3x"},
        {"noise on, 1000 frames/call", "BM_FrameAcq/noise:1/frames:1000/thread:0/real_time",
         "noise on, 1 frame/call", "BM_FrameAcq/noise:1/frames:1/thread:0/real_time", "1.3x"},
        {"thread/call, 1000 frames/call", "BM_FrameAcq/noise:0/frames:1000/thread:1/real_time",
         "thread/call, 1 frame/call", "BM_FrameAcq/noise:0/frames:1/thread:1/real_time", "1.3x"},
        {"noise off, 1000 frames/call", "BM_FrameAcq/noise:0/frames:1000/thread:0/real_time",
         "... in fresh memory (closeFrames)", "BM_FrameAcqFresh/noise:0/frames:1000/thread:0/real_time", ""},
        {"noise off, 1 frame/call", "BM_FrameAcq/noise:0/frames:1/thread:0/real_time", "memcpy of one frame",
         "BM_MemcpyFrame", ""},
        {"noise off, 1000 frames/call", "BM_FrameAcq/noise:0/frames:1000/thread:0/real_time", "memcpy of one frame",
         "BM_MemcpyFrame", ""},
    };
    std::printf("\nper frame: real time and CPU time of all threads\n%-28s %9s %9s   %-34s %9s %9s %7s %7s %7s\n",
                "figure", "real us", "cpu us", "baseline", "real us", "cpu us", "real", "cpu", "target");
    for (const Pair& p : pairs) {
        const auto a = reporter.counters.find(p.run);
        const auto b = reporter.counters.find(p.baselineRun);
        if (a == reporter.counters.end() || b == reporter.counters.end())
            continue;
        auto& x = a->second;
        auto& y = b->second;
        std::printf("%-28s %9.2f %9.2f   %-34s %9.2f %9.2f %6.2fx %6.2fx %7s\n", p.figure, x["frame_us"], x["cpu_us"],
                    p.baseline, y["frame_us"], y["cpu_us"], x["frame_us"] / y["frame_us"], x["cpu_us"] / y["cpu_us"],
                    p.target);
    }
    benchmark::Shutdown();
    return 0;
}
