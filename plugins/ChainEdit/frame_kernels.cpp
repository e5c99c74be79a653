/*
 * Carries out the kernels declared in the header on plain buffers: crop checking and copying,
 * conversion of clock counts to nanoseconds, energy calibration from time over threshold, masking
 * by a configuration bit, and one tab-separated statistics line per frame. Each function works
 * only on the buffers and sizes it is given and keeps no state, so calls are independent of each
 * other. statisticsLine takes its mean and total from frameSums and lists pixels with the same
 * invalid-value test, so the sums and the listed pixels skip exactly the same values.
 */
#include "frame_kernels.h"

#include <cstring>

#include "platform/numbers.h"

namespace chainedit {

bool cropFits(const CropRect& r, uint32_t width, uint32_t height)
{
    // A start below 1 or a size below 1 is rejected before the end test, so a negative width
    // cannot pull the end back inside the frame.
    if (r.left < 1 || r.bottom < 1 || r.width < 1 || r.height < 1)
        return false;
    // The ends are summed in 64 bits, so left 2147483647 with width 2147483647 cannot wrap to a
    // small sum; left 200, width 57 ends at column 256 and fits a width of 256.
    return int64_t(r.left) - 1 + r.width <= int64_t(width) && int64_t(r.bottom) - 1 + r.height <= int64_t(height);
}

void cropCopy(const void* src, uint32_t width, size_t elementSize, const CropRect& r, void* dst)
{
    const auto* from = static_cast<const unsigned char*>(src);
    auto* to = static_cast<unsigned char*>(dst);
    const size_t rowBytes = size_t(r.width) * elementSize;
    for (int32_t y = 0; y < r.height; ++y) {
        // bottom is 1-based, so bottom 1 with y 0 reads frame row 0; crop row y lands at y x
        // rowBytes in dst, with rows packed and no gaps.
        const size_t row = size_t(r.bottom - 1 + y);
        std::memcpy(to + size_t(y) * rowBytes, from + (row * width + size_t(r.left - 1)) * elementSize, rowBytes);
    }
}

// A clone for each vector width; the widest the processor has is picked when the library loads.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void countsToTime(double* data, size_t n, double clockMHz)
{
    // The factor is computed once per call; 100 MHz gives 10 ns per count.
    const double factor = 1000.0 / clockMHz;
    for (size_t i = 0; i < n; ++i)
        data[i] *= factor;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void countsToTime(const uint32_t* counts, double* ns, size_t n, double clockMHz)
{
    const double factor = 1000.0 / clockMHz;
    for (size_t i = 0; i < n; ++i)
        ns[i] = static_cast<double>(counts[i]) * factor;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void countsToTime(const int16_t* counts, double* ns, size_t n, double clockMHz)
{
    const double factor = 1000.0 / clockMHz;
    for (size_t i = 0; i < n; ++i)
        ns[i] = static_cast<double>(counts[i]) * factor;
}

double srnEnergy(double tot, double a, double b, double c, double t)
{
    // The negated comparisons also send a not-a-number tot or a to 0, and a > 0 keeps the division
    // by 2a below away from zero.
    if (!(tot > 0) || !(a > 0))
        return 0;
    // B and C come from multiplying TOT = aE + b - c / (E - t) through by (E - t) and gathering
    // the powers of E.
    const double B = b - a * t - tot;
    const double C = tot * t - b * t - c;
    const double D = B * B - 4 * a * C;
    // A negative or not-a-number discriminant means there is no real energy.
    if (!(D >= 0))
        return 0;
    const double s = std::sqrt(D);
    // The larger root (a > 0), in the form that does not subtract nearly equal numbers.
    const double e = B <= 0 ? (s - B) / (2 * a) : (2 * C) / (-B - s);
    // Infinite inputs can give an infinite or not-a-number root; those become 0 as well.
    return std::isfinite(e) ? e : 0;
}

void srnCalibrate(double* tot, const double* a, const double* b, const double* c, const double* t, size_t n)
{
    // tot is overwritten in place; every array must hold n elements.
    for (size_t i = 0; i < n; ++i)
        tot[i] = srnEnergy(tot[i], a[i], b[i], c[i], t[i]);
}

namespace {

template <class T>
void maskPixels(T* data, const uint8_t* config, size_t n, T value)
{
    // Only bit 0 decides: 0xFE is masked even though its other bits are set.
    for (size_t i = 0; i < n; ++i)
        data[i] = (config[i] & 1) ? data[i] : value;
}

} // namespace

void applyMask(int16_t* data, const uint8_t* config, size_t n, int16_t value)
{
    maskPixels(data, config, n, value);
}

void applyMask(uint32_t* data, const uint8_t* config, size_t n, uint32_t value)
{
    maskPixels(data, config, n, value);
}

void applyMask(double* data, const uint8_t* config, size_t n, double value)
{
    maskPixels(data, config, n, value);
}

namespace {

// Whether v is the invalid value. Not-a-number never equals itself: as the invalid value it marks the
// pixels that are not numbers.
bool isInvalid(double v, double invalid)
{
    // The not-a-number branch is needed because NaN == NaN is false.
    return v == invalid || (std::isnan(invalid) && std::isnan(v));
}

} // namespace

FrameSums frameSums(const double* data, size_t n, double invalid)
{
    FrameSums sums;
    for (size_t i = 0; i < n; ++i) {
        if (!isInvalid(data[i], invalid)) {
            sums.total += data[i];
            ++sums.counted;
        }
    }
    return sums;
}

std::string statisticsLine(const StatFields& fields, uint32_t recordIndex, const std::string& timeStamp,
                           const double* data, uint32_t width, uint32_t height, double invalid)
{
    // The product is taken in size_t, so a large width x height does not wrap in 32 bits.
    const size_t n = size_t(width) * height;
    const FrameSums sums = frameSums(data, n, invalid);
    // Each field is followed by a tab except the last; an empty first field still takes its column.
    std::string line;
    // first is cleared by any field, even an empty one, so an empty time stamp still gets its tab
    // and gives "7\t\t2.5".
    bool first = true;
    auto add = [&](const std::string& field) {
        if (!first)
            line += '\t';
        line += field;
        first = false;
    };
    if (fields.recordIndex)
        add(std::to_string(recordIndex));
    if (fields.timeStamp)
        add(timeStamp);
    if (fields.mean)
        add(plat::formatDouble(sums.mean()));
    if (fields.total)
        add(plat::formatDouble(sums.total));
    // pixelPositions has an effect only here; pixels go row by row, and x is the column.
    if (fields.pixelCounts) {
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const double v = data[size_t(y) * width + x];
                // The same test frameSums uses, so the listed pixels are exactly the ones counted.
                if (isInvalid(v, invalid))
                    continue;
                if (fields.pixelPositions)
                    add(std::to_string(x) + " " + std::to_string(y) + " " + plat::formatDouble(v));
                else
                    add(plat::formatDouble(v));
            }
        }
    }
    return line;
}

} // namespace chainedit
