// Cluster finding on 256 x 256 and 512 x 512 frames at 0.1, 1, 10 and 50 % occupancy, random dots and a mix
// of dots, blobs and tracks, 8 neighbours. For each frame, in this order:
//   threshold+init  the pass that every labelling needs: window test and label-map initialisation;
//   label           the first stage of find: labelling with the per-cluster accumulators;
//   measure         the second stage: sort, perimeter, inner count, hull, diameter, Hough when needed, class;
//   find            both stages: what the cluster plug-in runs on every frame (the headline);
//   opencv          the baseline's whole work on the same frame: the window test (inRange) and
//                   connectedComponentsWithStats with its fastest algorithm with statistics in the installed
//                   version (CCL_GRANA, 8-connected, CV_32S labels, one thread), when the benchmark was built
//                   with OpenCV (make bench installs it).
// The table at the end gives, per frame, find beside opencv (the ratio is the figure), and label and
// measure apart. Every figure is the least of its repetitions (--benchmark_repetitions=N).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "hit_frame.h"
#include "pair_reporter.h"
#include "plugins/Clusterer/cluster_find.h"

#ifdef OMBREL_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

std::vector<int16_t> makeFrame(int side, double occupancy, bool mixed)
{
    return bench::hitFrame(side, occupancy, mixed, static_cast<uint32_t>(side * 1000 + occupancy * 100 + mixed));
}

struct Case {
    int side;
    double occupancy;
    bool mixed;
    std::vector<int16_t> frame;
    std::string name() const
    {
        char text[64];
        std::snprintf(text, sizeof text, "%dx%d/%g%%/%s", side, side, occupancy * 100,
                      mixed ? "dots+blobs+tracks" : "dots");
        return text;
    }
};

void thresholdInit(benchmark::State& state, const Case* c)
{
    std::vector<int32_t> labels(c->frame.size());
    const int16_t lo = 1, hi = 32767;
    for (auto _ : state) {
        const int16_t* v = c->frame.data();
        int32_t* l = labels.data();
        for (size_t i = 0; i < labels.size(); ++i)
            l[i] = (v[i] >= lo) & (v[i] <= hi) ? -1 : -2;
        benchmark::DoNotOptimize(labels.data());
        benchmark::ClobberMemory();
    }
}

void labelStage(benchmark::State& state, const Case* c)
{
    ClusterFind<int16_t> finder;
    for (auto _ : state) {
        finder.label(c->side, c->side, c->frame.data());
        benchmark::DoNotOptimize(finder.clusterCount());
    }
    state.counters["clusters"] = finder.clusterCount();
}

void measureStage(benchmark::State& state, const Case* c)
{
    ClusterFind<int16_t> finder;
    for (auto _ : state) {
        state.PauseTiming();
        finder.label(c->side, c->side, c->frame.data());
        state.ResumeTiming();
        finder.measure();
        benchmark::DoNotOptimize(finder.clusterCount());
    }
}

void fullFind(benchmark::State& state, const Case* c)
{
    ClusterFind<int16_t> finder;
    for (auto _ : state) {
        finder.find(c->side, c->side, c->frame.data());
        benchmark::DoNotOptimize(finder.clusterCount());
    }
}

void opencvLabel(benchmark::State& state, const Case* c)
{
#ifdef OMBREL_HAVE_OPENCV
    cv::setNumThreads(1);
    const cv::Mat values(c->side, c->side, CV_16S, const_cast<int16_t*>(c->frame.data()));
    cv::Mat mask, labels, stats, centroids;
    int n = 0;
    for (auto _ : state) {
        cv::inRange(values, 1, 32767, mask); // the finder's window [1, 32767]
        n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S, cv::CCL_GRANA);
        benchmark::DoNotOptimize(n);
    }
    state.counters["clusters"] = n - 1; // label 0 is the background
#else
    (void)c;
    for (auto _ : state) {
    }
    state.SkipWithError("OpenCV not installed: make bench installs libopencv-dev");
#endif
}

std::vector<Case>& cases()
{
    static std::vector<Case> all;
    return all;
}

} // namespace

int main(int argc, char** argv)
{
    for (const int side : {256, 512})
        for (const double occupancy : {0.001, 0.01, 0.1, 0.5})
            for (const bool mixed : {false, true})
                cases().push_back(Case{side, occupancy, mixed, makeFrame(side, occupancy, mixed)});
    for (const Case& c : cases()) {
        const std::string n = c.name();
        benchmark::RegisterBenchmark((n + "/threshold+init").c_str(), thresholdInit, &c)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((n + "/label").c_str(), labelStage, &c)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((n + "/measure").c_str(), measureStage, &c)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((n + "/find").c_str(), fullFind, &c)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((n + "/opencv").c_str(), opencvLabel, &c)->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    bench::PairReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The headline: the plug-in's whole work beside the baseline's whole work, per frame.
    std::printf("\n%-34s %10s %10s %9s %10s %10s\n", "frame", "find us", "opencv us", "x opencv", "label us",
                "measure us");
    for (const Case& c : cases()) {
        const std::string n = c.name();
        auto time = [&](const char* stage) {
            const auto it = reporter.times.find(n + "/" + stage);
            return it == reporter.times.end() ? 0.0 : it->second;
        };
        const double find = time("find"), cv = time("opencv"), label = time("label"), measure = time("measure");
        if (find <= 0)
            continue;
        if (cv > 0)
            std::printf("%-34s %10.1f %10.1f %8.2fx %10.1f %10.1f\n", n.c_str(), find, cv, find / cv, label, measure);
        else
            std::printf("%-34s %10.1f %10s %9s %10.1f %10.1f\n", n.c_str(), find, "-", "-", label, measure);
    }
    benchmark::Shutdown();
    return 0;
}
