// The calibration context: device arrays, points, settings, correction, filling and statistics.
#include "calib_context.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "calib_curves.h"
#include "calib_impl.h"
#include "pluginfw/file_names.h"

namespace hcal {

namespace {

// Bytes above which allocateVector refuses a per-pixel array; 0 means no limit. Being atomic and
// process-wide, it is read without any context's mutex.
std::atomic<size_t> gAllocationLimit{0};
// addPoint refuses a new point once the list already holds this many.
std::atomic<int> gPointLimit{kMaxPoints};
// Read only in bind, so a context keeps the chip side it was bound with after a later change.
std::atomic<int> gChipSide{kChipSide};

// sqrt of counts, 0 where there are (almost) none.
double poissonSigma(double counts)
{
    // Negative counts and NaN also fail the comparison and give 0.
    return counts > 1e-200 ? std::sqrt(counts) : 0.0;
}

// poissonSigma of a whole frame, the same bits. Two roots at a time where the processor has the
// instructions: one root at a time, a frame's took about half as long as a logarithm per pixel.
void poissonSigmas(const double* counts, double* sigma, size_t n)
{
    // Shared by the paired loop and the scalar tail: for n = 5, the SSE2 loop does 0..3 and the
    // tail does 4.
    size_t i = 0;
#if defined(__SSE2__)
    const __m128d floor = _mm_set1_pd(1e-200);
    for (; i + 2 <= n; i += 2) {
        // Unaligned loads, because vector storage and callers' pointers need not be 16-byte
        // aligned. A negative count's root is NaN, but its compare mask is all zero bits, so the
        // store is +0.0, as in poissonSigma.
        const __m128d v = _mm_loadu_pd(counts + i);
        // The root where above the floor, else 0 (NaN included, whose compare is false).
        _mm_storeu_pd(sigma + i, _mm_and_pd(_mm_sqrt_pd(v), _mm_cmpgt_pd(v, floor)));
    }
#endif
    for (; i < n; ++i)
        sigma[i] = poissonSigma(counts[i]);
}

} // namespace

int methodParamCount(int method)
{
    // Any value other than kLinear gives 3, including an out-of-range method.
    return method == kLinear ? 2 : 3;
}

template <class T>
static bool allocateVector(std::vector<T>& v, size_t count)
{
    // The limit is checked in bytes before anything is tried: with a limit of 1000, 200 doubles
    // (1600 bytes) are refused.
    const size_t limit = gAllocationLimit.load();
    if (limit != 0 && count * sizeof(T) > limit)
        return false;
    try {
        // Built in a local and swapped in only on success, so on failure v keeps its old contents;
        // new elements are zero.
        std::vector<T> fresh(count);
        v.swap(fresh);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

bool allocateArray(std::vector<double>& v, size_t count)
{
    return allocateVector(v, count);
}

bool allocateMask(std::vector<uint8_t>& v, size_t count)
{
    return allocateVector(v, count);
}

void CalibContext::setPointLimitForTests(int points)
{
    // Zero, negative or too large values restore kMaxPoints: 300 gives 256, 5 gives 5.
    gPointLimit.store(points > 0 && points < kMaxPoints ? points : kMaxPoints);
}

void CalibContext::setChipSideForTests(int side)
{
    gChipSide.store(side > 0 && side < kChipSide ? side : kChipSide);
}

void CalibContext::setAllocationLimitForTests(size_t bytes)
{
    gAllocationLimit.store(bytes);
}

// Impl holds the mutex and all state; the log sink is moved into it.
CalibContext::CalibContext(LogSink log) : d_(std::make_unique<Impl>(std::move(log))) {}

CalibContext::~CalibContext() = default;

// ---- device ----

Status CalibContext::bind(int devId, const DeviceShape& shape)
{
    std::lock_guard lock(d_->mutex);
    const int side = gChipSide.load();
    const int chipPixels = side * side;
    // Chips must divide evenly into rows, and chips x chipPixels must fit an int, because pixels
    // is stored as int: with side 256, at most INT_MAX / 65536 = 32767 chips.
    if (shape.chips <= 0 || shape.rows <= 0 || shape.chips % shape.rows != 0 || shape.chips > INT_MAX / chipPixels) {
        d_->message("Error initializing calibration - Invalid device shape (chips: " + std::to_string(shape.chips) +
                    ", rows: " + std::to_string(shape.rows) + ")");
        return Status::refused;
    }
    const size_t pixels = static_cast<size_t>(shape.chips) * chipPixels;
    // Every array is allocated into a local first, so a failed allocation returns with the
    // context's arrays, points and settings untouched.
    std::vector<double> input, inputSigma, corrected, error;
    std::vector<uint8_t> mask;
    if (!allocateArray(input, pixels) || !allocateArray(inputSigma, pixels) || !allocateArray(corrected, pixels) ||
        !allocateArray(error, pixels) || !allocateMask(mask, pixels)) {
        d_->message("Error initializing calibration - Couldn't allocate memory for buffers");
        return Status::noMemory;
    }
    // Every pixel counts as good until a fit marks some bad.
    std::fill(mask.begin(), mask.end(), uint8_t{1});
    Impl& c = *d_;
    c.devId = devId;
    c.shape = shape;
    c.pixels = static_cast<int>(pixels);
    c.chipPixels = chipPixels;
    // For 4 chips in 2 rows with side 256: width 256 x 2 = 512, height 256 x 2 = 512.
    c.width = side * (shape.chips / shape.rows);
    c.height = side * shape.rows;
    c.input.swap(input);
    c.inputSigma.swap(inputSigma);
    c.corrected.swap(corrected);
    c.error.swap(error);
    c.mask.swap(mask);
    // No frame taken yet: serial 0 tells callers the result holds no input.
    c.inputTime = 1.0;
    c.inputSerial = 0;
    // The old points' arrays have the old pixel count, so they are dropped and the selection is
    // cleared with them.
    c.points.clear();
    c.selected = -1;
    c.profilePath.clear();
    c.modified = false;
    c.invalidateFit();
    return Status::ok;
}

int CalibContext::devId() const
{
    std::lock_guard lock(d_->mutex);
    return d_->devId;
}

DeviceShape CalibContext::shape() const
{
    std::lock_guard lock(d_->mutex);
    return d_->shape;
}

int CalibContext::pixelCount() const
{
    std::lock_guard lock(d_->mutex);
    return d_->pixels;
}

int CalibContext::width() const
{
    std::lock_guard lock(d_->mutex);
    return d_->width;
}

int CalibContext::height() const
{
    std::lock_guard lock(d_->mutex);
    return d_->height;
}

// ---- settings ----

int CalibContext::method() const
{
    std::lock_guard lock(d_->mutex);
    return d_->method;
}

bool CalibContext::setMethod(int method)
{
    // Checked before locking; on false nothing changes, not even modified.
    if (method < 0 || method >= kMethodCount)
        return false;
    std::lock_guard lock(d_->mutex);
    // Setting the same method leaves modified and the fit alone.
    if (d_->method != method) {
        d_->method = method;
        d_->modified = true;
        d_->invalidateFit(); // another method marks other pixels bad
    }
    return true;
}

bool CalibContext::extrapolate() const
{
    std::lock_guard lock(d_->mutex);
    return d_->extrapolate;
}

void CalibContext::setExtrapolate(bool on)
{
    std::lock_guard lock(d_->mutex);
    // These three settings drop only resultValid, not the fit, so the next ensureResult redoes the
    // correction and filling. modified is left alone, since a profile holds method and points
    // only.
    if (d_->extrapolate != on)
        d_->resultValid = false;
    d_->extrapolate = on;
}

bool CalibContext::errorByDerivative() const
{
    std::lock_guard lock(d_->mutex);
    return d_->errorByDerivative;
}

void CalibContext::setErrorByDerivative(bool on)
{
    std::lock_guard lock(d_->mutex);
    if (d_->errorByDerivative != on)
        d_->resultValid = false;
    d_->errorByDerivative = on;
}

bool CalibContext::fillBadPixels() const
{
    std::lock_guard lock(d_->mutex);
    return d_->fillBadPixels;
}

void CalibContext::setFillBadPixels(bool on)
{
    std::lock_guard lock(d_->mutex);
    if (d_->fillBadPixels != on)
        d_->resultValid = false;
    d_->fillBadPixels = on;
}

bool CalibContext::modified() const
{
    std::lock_guard lock(d_->mutex);
    return d_->modified;
}

int CalibContext::selectedPoint() const
{
    std::lock_guard lock(d_->mutex);
    return d_->selected;
}

void CalibContext::selectPoint(int index)
{
    std::lock_guard lock(d_->mutex);
    // Any index outside the current list, including a stale one, selects none.
    d_->selected = index >= 0 && index < static_cast<int>(d_->points.size()) ? index : -1;
}

// ---- points ----

int CalibContext::Impl::findPoint(double thickness) const
{
    // Exact comparison of doubles: 1.0 and 1.0000001 count as different thicknesses.
    for (size_t i = 0; i < points.size(); ++i)
        if (points[i]->thickness == thickness)
            return static_cast<int>(i);
    return -1;
}

int CalibContext::Impl::insertPoint(std::unique_ptr<Point> p)
{
    // Keeps points sorted by ascending thickness. An equal thickness would go after its twin, but
    // addPoint refuses duplicates first.
    const auto at = std::upper_bound(points.begin(), points.end(), p->thickness,
                                     [](double t, const std::unique_ptr<Point>& q) { return t < q->thickness; });
    const int index = static_cast<int>(at - points.begin());
    points.insert(at, std::move(p));
    return index;
}

Status CalibContext::addPoint(double thickness, double time, std::vector<double> data, std::vector<double> sigma,
                              int* index)
{
    std::lock_guard lock(d_->mutex);
    Impl& c = *d_;
    // Unbound means pixels is 0, so no size check could pass.
    if (c.pixels == 0)
        return Status::notBound;
    // sigma is either empty (derived below) or exactly one value per pixel.
    if (data.size() != static_cast<size_t>(c.pixels) || (!sigma.empty() && sigma.size() != data.size()))
        return Status::badSize;
    // A profile holds finite numbers only: a point holding anything else could be saved but never loaded.
    for (const auto& [values, what] : {std::pair{&data, "Data"}, std::pair{&sigma, "Sigma"}}) {
        const auto bad = std::find_if(values->begin(), values->end(), [](double v) { return !std::isfinite(v); });
        // An empty sigma has nothing to check and passes.
        if (bad != values->end()) {
            c.message(std::string("Error adding item to calibration. ") + what +
                      " array holds a value that is not a finite number (pixel=" +
                      std::to_string(bad - values->begin()) + ").");
            return Status::refused;
        }
    }
    const size_t n = c.points.size();
    // Only a thickness or time <= 0 is replaced; NaN is refused below with infinity.
    if (thickness <= 0.0) {
        // Continues the list's mean spacing: thicknesses 0, 2, 5 (n = 3) give 5 + (5 - 0) / 2 =
        // 7.5; a single point at 3 gives 4; an empty list gives 0.
        if (n == 0)
            thickness = 0.0;
        else if (n == 1)
            thickness = c.points[0]->thickness + 1.0;
        else
            thickness = c.points[n - 1]->thickness +
                        (c.points[n - 1]->thickness - c.points[0]->thickness) / static_cast<double>(n - 1);
    }
    if (time <= 0.0)
        time = n == 0 ? 1.0 : c.points[n - 1]->time;
    // NaN fails the <= 0 tests above unreplaced, so it is caught here along with infinities.
    if (!std::isfinite(thickness) || !std::isfinite(time)) {
        c.message("Error adding item to calibration. Invalid thickness or time.");
        return Status::refused;
    }
    // The duplicate check runs on the final thickness, after any replacement.
    if (c.findPoint(thickness) >= 0) {
        c.message("Error adding item to calibration. Item with the same value already exists.");
        return Status::refused;
    }
    // No more than a profile holds, so that whatever is saved loads again.
    if (n >= static_cast<size_t>(gPointLimit.load())) {
        c.message("Error adding item to calibration. A calibration holds at most " +
                  std::to_string(gPointLimit.load()) + " items.");
        return Status::refused;
    }
    std::unique_ptr<Point> p;
    // Every step that can throw runs before the list changes, so noMemory leaves the context as it
    // was. The reserve means the later insert needs no reallocation.
    try {
        p = std::make_unique<Point>();
        if (sigma.empty()) {
            // allocateArray reports failure by false; throwing joins it to the same handler.
            if (!allocateArray(sigma, data.size()))
                throw std::bad_alloc();
            poissonSigmas(data.data(), sigma.data(), data.size());
        }
        // The new point inherits the last point's name.
        p->name = n == 0 ? std::string() : c.points[n - 1]->name;
        c.points.reserve(n + 1);
    } catch (const std::bad_alloc&) {
        c.message("Error adding item to calibration. Cannot allocate memory for new item");
        return Status::noMemory;
    }
    p->thickness = thickness;
    p->time = time;
    p->data = std::move(data);
    p->sigma = std::move(sigma);
    // On failure p is freed here, before the list is touched.
    if (!Impl::completePoint(*p)) {
        c.message("Error initializing calibration item. Cannot allocate memory.");
        return Status::noMemory;
    }
    const int at = c.insertPoint(std::move(p));
    // Keeps the same point selected: with selection 2 and a new point at 1, the selection becomes
    // 3.
    if (c.selected >= at)
        ++c.selected;
    c.modified = true;
    c.invalidateFit();
    if (index)
        *index = at;
    return Status::ok;
}

Status CalibContext::removePoint(int index)
{
    std::lock_guard lock(d_->mutex);
    Impl& c = *d_;
    if (index < 0 || index >= static_cast<int>(c.points.size()))
        return Status::refused;
    c.points.erase(c.points.begin() + index);
    // Removing the selected point selects none; a later selection moves down one, for example 3
    // becomes 2 after removing 1.
    if (c.selected == index)
        c.selected = -1;
    else if (c.selected > index)
        --c.selected;
    c.modified = true;
    c.invalidateFit();
    return Status::ok;
}

std::vector<PointInfo> CalibContext::points() const
{
    std::lock_guard lock(d_->mutex);
    std::vector<PointInfo> out;
    out.reserve(d_->points.size());
    for (const auto& p : d_->points)
        out.push_back({p->name, p->thickness, p->time});
    return out;
}

bool CalibContext::pointData(int index, PointData& out) const
{
    std::lock_guard lock(d_->mutex);
    if (index < 0 || index >= static_cast<int>(d_->points.size()))
        return false;
    const Point& p = *d_->points[static_cast<size_t>(index)];
    out.info = {p.name, p.thickness, p.time};
    // Full copies of both arrays, made under the lock.
    out.data = p.data;
    out.sigma = p.sigma;
    return true;
}

// ---- results ----

Status CalibContext::correct(const double* counts, const double* sigma, int pixels, double time, double* thickness,
                             double* error)
{
    std::lock_guard lock(d_->mutex);
    Impl& c = *d_;
    if (c.pixels == 0)
        return Status::notBound;
    // counts is required; sigma is optional.
    if (pixels != c.pixels || !counts)
        return Status::badSize;
    // The negated comparison also refuses NaN.
    if (!(time > 0.0) || !std::isfinite(time))
        return Status::refused;
    // The frame is kept in the context, so currentResult can redo it after a setting changes
    // without the caller sending it again.
    std::copy(counts, counts + pixels, c.input.begin());
    if (sigma)
        std::copy(sigma, sigma + pixels, c.inputSigma.begin());
    else
        poissonSigmas(counts, c.inputSigma.data(), static_cast<size_t>(pixels));
    c.inputTime = time;
    // Counts every accepted frame, even one whose fit then fails.
    ++c.inputSerial;
    // A new input always forces recomputation, even when the previous result was valid.
    c.resultValid = false;
    const Status s = c.ensureResult(true);
    // The outputs are copied whatever the status, so the caller's buffers must hold pixels values
    // each.
    if (thickness)
        std::copy(c.corrected.begin(), c.corrected.end(), thickness);
    if (error)
        std::copy(c.error.begin(), c.error.end(), error);
    return s;
}

uint64_t CalibContext::inputSerial() const
{
    std::lock_guard lock(d_->mutex);
    return d_->inputSerial;
}

Status CalibContext::currentResult(double* thickness, double* error, int pixels, bool logRefusal)
{
    std::lock_guard lock(d_->mutex);
    Impl& c = *d_;
    if (c.pixels == 0)
        return Status::notBound;
    if (pixels != c.pixels)
        return Status::badSize;
    // Recomputes only if a setting or point changed since the last result; the stored input is
    // reused.
    const Status s = c.ensureResult(logRefusal);
    if (thickness)
        std::copy(c.corrected.begin(), c.corrected.end(), thickness);
    if (error)
        std::copy(c.error.begin(), c.error.end(), error);
    return s;
}

Status CalibContext::mask(double* out, int pixels)
{
    std::lock_guard lock(d_->mutex);
    Impl& c = *d_;
    if (c.pixels == 0)
        return Status::notBound;
    if (pixels != c.pixels)
        return Status::badSize;
    const Status s = c.prepareFit();
    // With too few points the mask is still returned: all good or whatever prepareFit left.
    if (s != Status::ok && s != Status::notEnoughPoints)
        return s;
    if (out)
        for (int i = 0; i < pixels; ++i)
            out[i] = c.mask[static_cast<size_t>(i)] ? 1.0 : 0.0;
    return Status::ok;
}

Status CalibContext::selectedPointRate(double* out, int pixels, bool sigma)
{
    std::lock_guard lock(d_->mutex);
    Impl& c = *d_;
    if (c.pixels == 0)
        return Status::notBound;
    if (pixels != c.pixels)
        return Status::badSize;
    // selected is kept in range by selectPoint, addPoint and removePoint, so a non-negative value
    // indexes a point.
    if (c.selected < 0)
        return Status::refused;
    const Point& p = *c.points[static_cast<size_t>(c.selected)];
    const std::vector<double>& v = sigma ? p.sigma : p.data;
    if (out)
        for (int i = 0; i < pixels; ++i)
            out[i] = v[static_cast<size_t>(i)] / p.time;
    return Status::ok;
}

double CalibContext::thicknessAt(int pixel, double rate)
{
    std::lock_guard lock(d_->mutex);
    Impl& c = *d_;
    // Also kNoValue when no fit can be made, too few points included.
    if (pixel < 0 || pixel >= c.pixels || c.prepareFit() != Status::ok)
        return kNoValue;
    return c.thicknessAt(pixel, rate);
}

int CalibContext::badPixelCount()
{
    std::lock_guard lock(d_->mutex);
    // The status is ignored; badCount is whatever the last fit left.
    d_->prepareFit();
    return d_->badCount;
}

ErrorStats CalibContext::errorStats()
{
    std::lock_guard lock(d_->mutex);
    Impl& c = *d_;
    ErrorStats st;
    // Unbound or without a result, the stats stay all zero with pixels 0.
    if (c.pixels == 0 || c.ensureResult() != Status::ok)
        return st;
    double sum = 0.0;
    for (size_t i = 0; i < c.error.size(); ++i) {
        const double e = c.error[i];
        // Bad pixels and pixels without a value are left out of every statistic.
        if (!c.mask[i] || e == kNoValue)
            continue;
        // The first included pixel seeds both min and max.
        if (st.pixels == 0 || e < st.min)
            st.min = e;
        if (st.pixels == 0 || e > st.max)
            st.max = e;
        sum += e;
        ++st.pixels;
    }
    // Mean 0 when no pixel entered.
    st.mean = st.pixels > 0 ? sum / st.pixels : 0.0;
    return st;
}

// ---- the correction ----

Status CalibContext::Impl::ensureResult(bool logRefusal)
{
    // The result is cached until an input, setting, point or method change clears resultValid.
    if (resultValid)
        return Status::ok;
    const Status fit = prepareFit(logRefusal);
    if (fit != Status::ok)
        return fit; // prepareFit zeroed the outputs where it says so
    correctInput();
    // Filling runs on the corrected frame only when the setting is on, and after the whole
    // correction, so neighbours hold final values.
    if (fillBadPixels)
        fillHoles(corrected.data(), error.data(), mask.data(), width, height);
    resultValid = true;
    return Status::ok;
}

// Pixels without a usable value (bad, no value, no positive error) get the weighted mean of their valid
// neighbours, passes repeating while they fill something. Each pass looks only at the pixels still
// waiting, and takes its neighbours from the state before the pass (Jacobi), so that the result does not
// depend on the order of the pixels.
void fillHoles(double* value, double* error, const uint8_t* mask, int width, int height)
{
    // width x height equals the bound pixel count.
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    auto isHole = [&](size_t at) {
        // The negated comparison also catches a NaN error, along with zero and negative ones.
        return !mask[at] || value[at] == kNoValue || error[at] == kNoValue || !(error[at] > 0.0);
    };
    // Most frames have no hole: nothing is allocated before the first.
    size_t first = 0;
    while (first < pixels && !isHole(first))
        ++first;
    if (first == pixels)
        return;
    std::vector<int> waiting;
    std::vector<uint8_t> hole(pixels, 0);
    // Pixels before first were already seen not to be holes.
    for (size_t at = first; at < pixels; ++at) {
        if (isHole(at)) {
            // Holes that no pass can fill keep kNoValue in both arrays.
            value[at] = kNoValue;
            error[at] = kNoValue;
            hole[at] = 1;
            waiting.push_back(static_cast<int>(at));
        }
    }
    struct Fill {
        int pixel;
        double value;
        double error;
    };
    std::vector<Fill> fills;
    while (!waiting.empty()) {
        fills.clear();
        for (const int i : waiting) {
            const int x = i % width;
            const int y = i / width;
            int looked = 0;
            int valid = 0;
            double sumW = 0.0;
            double sumV = 0.0;
            // The 3x3 window is clipped at the frame's borders, so looked is 8 inside, 5 at an
            // edge and 3 in a corner.
            for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, height - 1); ++ny)
                for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, width - 1); ++nx) {
                    const size_t at = static_cast<size_t>(ny) * static_cast<size_t>(width) + static_cast<size_t>(nx);
                    if (nx == x && ny == y)
                        continue;
                    ++looked;
                    if (hole[at])
                        continue;
                    const double w = 1.0 / error[at];
                    ++valid;
                    sumW += w;
                    sumV += w * value[at];
                }
            // At least 3/8 of the neighbours inside the frame (8, 5 at an edge, 3 in a corner) are valid.
            if (valid > 0 && valid * 8 >= looked * 3) {
                const double v = sumV / sumW;
                // The value is the inverse-error weighted mean, and the error is the harmonic mean
                // of the neighbours' errors. Values 10 and 20 with errors 1 and 3 give sumW = 4/3,
                // v = 12.5 and e = 1.5.
                const double e = valid / sumW;
                if (std::isfinite(v) && std::isfinite(e) && e > 0.0)
                    fills.push_back({i, v, e});
            }
        }
        // A pass that fills nothing ends the loop; each other pass removes at least one pixel from
        // waiting, so the loop always ends.
        if (fills.empty())
            break;
        // Applied only after the whole pass, so no pixel in a pass reads a value filled in the
        // same pass.
        for (const Fill& f : fills) {
            const size_t at = static_cast<size_t>(f.pixel);
            value[at] = f.value;
            error[at] = f.error;
            hole[at] = 0;
        }
        std::erase_if(waiting, [&](int i) { return !hole[static_cast<size_t>(i)]; });
    }
}

// ---- profiles ----

std::string CalibContext::defaultProfilePath(const std::string& configsDir) const
{
    std::lock_guard lock(d_->mutex);
    // configsDir is used as given, so it must end with its own separator.
    return configsDir + safeFileNamePart(d_->shape.interfaceName) + "_" + safeFileNamePart(d_->shape.chipboardId) +
           "_calib.txt";
}

std::string CalibContext::profilePath() const
{
    std::lock_guard lock(d_->mutex);
    return d_->profilePath;
}

} // namespace hcal
