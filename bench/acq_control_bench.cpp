// A series run by the device control window's acquisition worker (its thread, its refreshes and spacing set,
// the acquisition call) on the simulated detector, beside the same frames acquired by one direct call in the
// same run; 100 frames, no files, at two exposures:
//   0 ms    no wait at all: the time per frame is the acquisition path's own, and the worker's cost shows
//           beside the direct call's in real time as in CPU time
//   10 ms   one step of the simulated detector's timer (the library polls its busy state every 10 ms, so a
//           shorter exposure than that lasts 10 ms anyway): the frames come at the exposure's rate, and the
//           CPU time shows what the path and the worker cost beside it
// Per frame: real time, CPU time of all the process's threads (the worker's too) and the exposure that the
// device measured. The table at the end gives the worker beside the direct call at each exposure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "bench/pair_reporter.h"
#include "bench_device.h"
#include "plugins/TvkCtrlUI/acq_control.h"

namespace {

constexpr int kFrames = 100;

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

_MgrFuncTable directTable()
{
    _MgrFuncTable t{};
    t.version = MGR_INTERFACE_VERSION;
    t.tvkCtrlGetAcqMode = getAcqMode;
    t.tvkCtrlRefreshDACs = refreshDACs;
    t.tvkCtrlRefreshPixelsCfg = refreshPixelsCfg;
    t.tvkCtrlSetAcqSpacing = setAcqSpacing;
    t.tvkCtrlPerformFrameAcq = performFrameAcq;
    t.tvkCtrlPerformIntegralAcq = performIntegralAcq;
    t.tvkCtrlPerformTestPulseAcq = performTestPulseAcq;
    t.tvkCtrlAbortOperation = abortOperation;
    t.tvkCtrlGetFrameID = getFrameID;
    return t;
}

// The exposure the device measured for the last frame, in ms.
double measuredExposureMs()
{
    double acqTime = -1.0;
    uint32_t size = sizeof acqTime;
    getFrameAttrib(0, kFrames - 1, "Acq time", &acqTime, &size, nullptr);
    return acqTime * 1e3;
}

// Runs series (each one call of kFrames frames) and reports the per-frame figures.
template <class Series>
void measure(benchmark::State& state, Series&& series)
{
    // One series first: the timed ones then find the device set up and its frame buffers made, as every
    // series after a window's first does.
    if (!series()) {
        state.SkipWithError("acquisition failed");
        return;
    }
    const double cpu0 = processCpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (!series()) {
            state.SkipWithError("acquisition failed");
            return;
        }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double frames = static_cast<double>(state.iterations()) * kFrames;
    state.counters["frame_ms"] = seconds * 1e3 / frames;
    state.counters["cpu_us"] = (processCpuSeconds() - cpu0) * 1e6 / frames;
    state.counters["exposure_ms"] = measuredExposureMs();
    state.SetItemsProcessed(state.iterations() * kFrames);
}

double exposureOf(const benchmark::State& state) { return static_cast<double>(state.range(0)) * 1e-3; }

void BM_DirectFrameAcq(benchmark::State& state)
{
    bench::OneDummyDevice device("acqctl-direct");
    if (!device.error.empty()) {
        state.SkipWithError(device.error.c_str());
        return;
    }
    const double exposure = exposureOf(state);
    measure(state, [&] { return performFrameAcq(0, kFrames, exposure, 0, nullptr) == 0; });
}

void BM_WorkerSeries(benchmark::State& state)
{
    bench::OneDummyDevice device("acqctl-worker");
    if (!device.error.empty()) {
        state.SkipWithError(device.error.c_str());
        return;
    }
    const _MgrFuncTable t = directTable();
    AcqControl worker(&t);
    worker.setDevIndex(0);
    AcqSettings& s = worker.settings();
    s.acqCount = kFrames;
    s.acqTime = exposureOf(state);
    measure(state, [&] {
        if (!worker.startSeries())
            return false;
        waitForThread(worker);
        return true;
    });
}

} // namespace

BENCHMARK(BM_DirectFrameAcq)->ArgName("exposure_ms")->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WorkerSeries)->ArgName("exposure_ms")->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bench::PairReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nper frame, %d frames per series: real time, CPU time of all threads, exposure measured\n", kFrames);
    std::printf("%-24s %9s %9s %8s   %-14s %9s %9s %8s %7s %7s\n", "figure", "real ms", "cpu us", "exp ms", "baseline",
                "real ms", "cpu us", "exp ms", "real", "cpu");
    for (const char* exposure : {"0", "10"}) {
        const std::string suffix = std::string("/exposure_ms:") + exposure + "/real_time";
        const auto a = reporter.counters.find("BM_WorkerSeries" + suffix);
        const auto b = reporter.counters.find("BM_DirectFrameAcq" + suffix);
        if (a == reporter.counters.end() || b == reporter.counters.end())
            continue;
        auto& x = a->second;
        auto& y = b->second;
        const std::string figure = std::string("worker, ") + exposure + " ms exposures";
        std::printf("%-24s %9.3f %9.1f %8.3f   %-14s %9.3f %9.1f %8.3f %6.2fx %6.2fx\n", figure.c_str(),
                    x["frame_ms"], x["cpu_us"], x["exposure_ms"], "direct call", y["frame_ms"], y["cpu_us"],
                    y["exposure_ms"], x["frame_ms"] / y["frame_ms"], x["cpu_us"] / y["cpu_us"]);
    }
    benchmark::Shutdown();
    return 0;
}
