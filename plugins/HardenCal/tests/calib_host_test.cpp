// The contexts of all devices over the manager's function table: binding with the default profile, the
// point set-up from a device's frames, and the six registered functions called as other plug-ins call
// them (8-byte input slots, pointers to the caller's output buffers).
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calib_fixture.h"
#include "calib_host.h"
#include "fake_manager.h"
#include "ombrel_test_support.h"

namespace {

using hcal::Status;
using hcaltest::fake;
using hcaltest::kPixels;

// Models a pixel's count rate against thickness: an exponential fall plus a flat background, with
// both coefficients and the background varied by the pixel index so that pixels differ. For
// example, i = 9 and t = 1 give 5090 · exp(−0.39) + 102 ≈ 3548.2.
double exponential(double t, int i)
{
    return (5000.0 + 10.0 * (i % 13)) * std::exp(-(0.3 + 0.01 * (i % 11)) * t) + 100.0 + i % 7;
}

// Counts of every pixel at thickness t over the given exposure time, built from the model above.
// The tests that follow compare a point's shown values with the rate itself, not with these
// counts.
std::vector<double> countsOf(double t, double time)
{
    return hcaltest::countsAt(exponential, t, time);
}

// Every test starts with a fake manager holding devices 0 and 2, their contexts created and the
// six functions registered. Device IDs such as 4, 7 and 9 are left unused so that the tests can
// ask for a missing device.
class HostTest : public testing::Test {
protected:
    void SetUp() override
    {
        // fake() is one object shared by all tests, so whatever a previous test left in it is
        // cleared first.
        fake().reset();
        // The trailing slash matters: the default profile path is this folder with
        // "dummy_<chipboard>_calib.txt" appended directly.
        fake().configs = ombrel_test::scratchDir("hardencal-host") + "/";
        hcaltest::addDevice(0, "H7-W0042");
        hcaltest::addDevice(2, "K1-W0007");
        // Contexts are created before the functions are registered, in the same order
        // InitTvkPlugin uses.
        host.createContexts();
        ASSERT_EQ(host.registerFunctions(), 0);
        // The start-up lines are dropped here, so each test sees only the lines its own calls log.
        fake().log.clear();
    }
    void TearDown() override
    {
        // Removes the profiles a test wrote, along with the scratch folder.
        host.unregisterFunctions();
        std::filesystem::remove_all(fake().configs);
    }

    // Adds one point per thickness, each with a 2 s time and the model's counts, to the device's
    // context. The five default thicknesses run from 0 to 8.
    void calibrate(int devId, std::vector<double> thicknesses = {0.0, 1.0, 2.0, 4.0, 8.0})
    {
        hcal::CalibContext* ctx = host.context(devId);
        ASSERT_NE(ctx, nullptr);
        for (double t : thicknesses)
            ASSERT_EQ(ctx->addPoint(t, 2.0, countsOf(t, 2.0), {}), Status::ok);
    }

    // Calls a registered function the way another plug-in would: input slots first, then an array
    // holding the single output pointer. The -999 return value only marks a function that was
    // never registered; the EXPECT above has already failed in that case.
    int call(const char* name, std::vector<_FuncSlot> in, double* out)
    {
        const _FuncItem* f = fake().function(name);
        EXPECT_NE(f, nullptr) << name;
        if (!f)
            return -999;
        void* outs[1] = {out};
        return f->callback(f->userData, in.data(), outs);
    }
    // The slots are in the order "BH Correction Flt" declares its inputs: DeviceID, FrameIndex,
    // PixelCount, then SourceData.
    int callArray(unsigned dev, unsigned frameIndex, unsigned count, const double* source, double* out)
    {
        return call(hcal::kFuncArray, {tvkSlotUint(dev), tvkSlotUint(frameIndex), tvkSlotUint(count), tvkSlotPtr(source)},
                    out);
    }
    // The show functions take a frame index they ignore, so 0 is passed.
    int callShow(const char* name, unsigned dev, unsigned count, double* out)
    {
        return call(name, {tvkSlotUint(dev), tvkSlotUint(0), tvkSlotUint(count)}, out);
    }

    // This member is declared before host, so it is built first; host keeps a pointer to it.
    const _MgrFuncTable table = hcaltest::fakeTable();
    hcal::CalibHost host{&table};
};

// Each function's plug-in name, description, flags and every in/out parameter's type, count and
// name must match exactly as listed. Any function missing or added makes the test fail.
TEST_F(HostTest, SixFunctionsRegisteredWithTheirParameters)
{
    struct Param {
        uint32_t type;
        int32_t count;
        const char* name;
    };
    struct Want {
        const char* name;
        const char* description;
        std::vector<Param> in;
        std::vector<Param> out;
    };
    // All four show functions share this input list.
    const std::vector<Param> show = {{TYPE_U32, 1, "DeviceID"}, {TYPE_U32, 1, "FrameIndex - dummy"},
                                     {TYPE_U32, 1, "PixelCount"}};
    const Want wants[] = {
        {"BH Correction", "Beam Hardening Correction of selected frame", {{TYPE_U32, 1, "FrameID"}}, {}},
        {"BH Correction Flt",
         "Filter - Beam hardening correction of given data",
         {{TYPE_U32, 1, "DeviceID"}, {TYPE_U32, 1, "FrameIndex"}, {TYPE_U32, 1, "PixelCount"},
          {TYPE_DOUBLE, -1, "SourceData"}},
         {{TYPE_DOUBLE, -1, "CalibrateddData"}}},
        {"BH Correction of Average", "Beam hardening correction of average of all frames", show,
         {{TYPE_DOUBLE, -1, "CalibrateddData"}}},
        {"BHShowMask", "Shows current mask computed from the calibration", show, {{TYPE_DOUBLE, -1, "Mask"}}},
        {"HardenCal.Point", "Shows currently selected calibration point", show, {{TYPE_DOUBLE, -1, "Calib point"}}},
        {"HardenCal.PointErr", "Shows currently selected calibration point sigma", show,
         {{TYPE_DOUBLE, -1, "Calib point"}}},
    };
    // Exactly six functions: neither more nor fewer may be registered.
    ASSERT_EQ(fake().functions.size(), std::size(wants));
    for (const Want& w : wants) {
        SCOPED_TRACE(w.name);
        const _FuncItem* f = fake().function(w.name);
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->plugin, "HardenCal");
        EXPECT_STREQ(f->description, w.description);
        EXPECT_EQ(f->flags, 0u);
        ASSERT_EQ(f->inCount, w.in.size());
        ASSERT_EQ(f->outCount, w.out.size());
        for (size_t k = 0; k < w.in.size(); ++k) {
            EXPECT_EQ(f->in[k].type, w.in[k].type) << k;
            EXPECT_EQ(f->in[k].count, w.in[k].count) << k;
            EXPECT_STREQ(f->in[k].name, w.in[k].name);
        }
        for (size_t k = 0; k < w.out.size(); ++k) {
            EXPECT_EQ(f->out[k].type, w.out[k].type);
            EXPECT_EQ(f->out[k].count, w.out[k].count);
            EXPECT_STREQ(f->out[k].name, w.out[k].name);
        }
    }
    // After unregistering, the fake's function list must be empty.
    host.unregisterFunctions();
    EXPECT_TRUE(fake().functions.empty());
}

TEST_F(HostTest, ContextsBoundAtStartWithTheirDefaultProfile)
{
    // Device 0's calibration saved under its default name; a new host loads it for device 0 only.
    calibrate(0);
    // The profile is saved under the default name built from the chipboard ID, shown in the next
    // check as configs + "dummy_H7-W0042_calib.txt".
    hcal::CalibContext* ctx = host.context(0);
    ASSERT_TRUE(ctx->saveProfile(host.defaultProfilePath(*ctx)));
    EXPECT_EQ(host.defaultProfilePath(*ctx), fake().configs + "dummy_H7-W0042_calib.txt");
    // Device 5 is added with the extra flag; the host cannot read this device's description, as
    // the logged line below shows.
    hcaltest::addDevice(5, "X", true);

    // A second host reading the same fake table binds each device again from whatever profile is
    // on disk.
    hcal::CalibHost second(&table);
    second.createContexts();
    // The device list comes back in ascending ID order and still includes device 5.
    EXPECT_EQ(second.devices(), (std::vector<int>{0, 2, 5}));
    EXPECT_EQ(second.context(0)->points().size(), 5u);
    EXPECT_EQ(second.context(0)->shape().chipboardId, "H7-W0042");
    EXPECT_EQ(second.context(2)->points().size(), 0u);
    EXPECT_TRUE(fake().logged("Can not get description of device with devID=0x5"));
    // Device 5 gets a context even without a description, but that context has no pixels.
    EXPECT_EQ(second.context(5)->pixelCount(), 0);
    EXPECT_EQ(second.context(7), nullptr);
    // Device 2 has no profile yet (nothing was saved for it): no error at start.
    EXPECT_EQ(fake().log.size(), 1u) << fake().lastLine();

    // A default profile that is there but broken still says so.
    const std::string broken = fake().configs + "dummy_K1-W0007_calib.txt";
    // This file holds just a header line, so loading it fails, and the error names the file.
    ASSERT_TRUE(ombrel_test::writeFile(broken, "Calibration config\n"));
    fake().log.clear();
    hcal::CalibHost third(&table);
    third.createContexts();
    EXPECT_TRUE(fake().logged("Error loading calibration configuration file. Read failed: " + broken));
}

// Nothing changed is lost: a calibration changed since it was loaded or saved goes to the default profile,
// which the next start binds; an unchanged one writes nothing; a save that fails names the file and why.
TEST_F(HostTest, ChangedCalibrationSavedToTheDefaultProfile)
{
    hcal::CalibContext& ctx = *host.context(0);
    const std::string profile = fake().configs + "dummy_H7-W0042_calib.txt";
    // An unchanged context reports success and writes no file.
    EXPECT_TRUE(host.saveChanged(ctx));
    EXPECT_FALSE(std::filesystem::exists(profile)) << "nothing changed, nothing written";

    // Adding points marks the context as changed; saving clears the mark and binds the context to
    // the default path.
    calibrate(0, {0.0, 1.0, 2.0});
    ASSERT_TRUE(ctx.modified());
    ASSERT_TRUE(host.saveChanged(ctx));
    EXPECT_FALSE(ctx.modified());
    EXPECT_EQ(ctx.profilePath(), profile);
    // The next start finds all three points, kept in the order they were added.
    hcal::CalibHost next(&table);
    next.createContexts();
    ASSERT_EQ(next.context(0)->points().size(), 3u);
    EXPECT_EQ(next.context(0)->points()[2].thickness, 2.0);

    // The configuration folder gone: the save fails with the file and the system's reason, and the
    // calibration stays marked as changed.
    ASSERT_TRUE(ctx.setMethod(hcal::kLinear));
    // With the folder removed, opening the file fails with ENOENT, and the message carries the
    // system's text for that error.
    std::filesystem::remove_all(fake().configs);
    fake().log.clear();
    EXPECT_FALSE(host.saveChanged(ctx));
    EXPECT_EQ(fake().lastLine(), "Error saving calibration configuration file. Cannot open file: " + profile + " (" +
                                     std::strerror(ENOENT) + ")");
    EXPECT_TRUE(ctx.modified());
}

// The window's correction of the device's last acquisition: the frames summed as for a point, their counts
// over the summed time; the result saved as a frame of doubles of the device's size.
TEST_F(HostTest, LastAcquisitionCorrectedAndSavedAsAFrame)
{
    // Saving before any correction fails with -1 and logs why.
    calibrate(0);
    hcal::CalibContext& ctx = *host.context(0);
    const std::string file = fake().configs + "corrected.txt";
    EXPECT_EQ(host.saveCorrectedFrame(ctx, file, FSAVE_ASCII), -1);
    EXPECT_EQ(fake().lastLine(), "Saving the corrected frame to \"" + file + "\" failed: no frame has been corrected yet.");

    // Each frame holds the model's counts for its own time. Summed, they are the counts of 1.5 s,
    // so dividing by the summed time gives back the rate at thickness 3.
    fake().devices[0].frames = {{countsOf(3.0, 0.5), 0.5}, {countsOf(3.0, 1.0), 1.0}};
    ASSERT_EQ(host.correctLastAcquisition(ctx, 0), 0) << fake().lastLine();
    // The input count goes up once for this one correction.
    EXPECT_EQ(ctx.inputSerial(), 1u);
    std::vector<double> thickness(kPixels), error(kPixels);
    ASSERT_EQ(ctx.currentResult(thickness.data(), error.data(), kPixels), Status::ok);
    for (int i = 0; i < kPixels; ++i)
        ASSERT_NEAR(thickness[static_cast<size_t>(i)], 3.0, 1e-9) << i;
    EXPECT_GT(ctx.errorStats().pixels, 0);

    // The saved frame is a 256 × 256 frame of doubles holding exactly the thickness shown, written
    // with the flags passed in.
    ASSERT_EQ(host.saveCorrectedFrame(ctx, file, FSAVE_ASCII), 0) << fake().lastLine();
    ASSERT_EQ(fake().saved.size(), 1u);
    const ombrel_test::FakeSave& saved = fake().saved[0];
    EXPECT_EQ(saved.file, file);
    EXPECT_EQ(saved.flags, uint32_t(FSAVE_ASCII));
    EXPECT_EQ(saved.frame.type, TYPE_DOUBLE);
    EXPECT_EQ(saved.frame.width, 256u);
    EXPECT_EQ(saved.frame.height, 256u);
    EXPECT_EQ(saved.frame.data, thickness);
    EXPECT_TRUE(fake().frames.empty()) << "the frame made for the save is closed again";

    struct Case {
        const char* what;
        std::vector<hcaltest::FakeDevice::Frame> frames;
        std::string message;
    };
    // Both failures return -1, log their message, and leave the input count at 1.
    const Case cases[] = {
        {"no acquisition", {}, "MakeFramesCorrection: Error getting frames"},
        {"a frame without time",
         {{countsOf(3.0, 0.5), 0.5}, {countsOf(3.0, 0.5), std::nullopt}},
         "MakeFramesCorrection: Couldn't get exposition time for frame = 1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake().devices[0].frames = c.frames;
        fake().log.clear();
        EXPECT_EQ(host.correctLastAcquisition(ctx, 0), -1);
        EXPECT_EQ(fake().lastLine(), c.message);
        EXPECT_EQ(ctx.inputSerial(), 1u) << "the result shown is still the last frame corrected";
    }
}

// The output buffer is 8 entries longer than the frame and prefilled with 5.0, so any write can be
// seen.
TEST_F(HostTest, ArrayCorrectionCorrectsOrZeroesItsOutput)
{
    calibrate(0);
    // Frame index 0 is the only one with a time; frame index 3 does not exist and so has no time
    // to read.
    fake().devices[0].frames = {{countsOf(3.0, 0.5), 0.5}};
    const std::vector<double> source = countsOf(3.0, 0.5);
    std::vector<double> out(kPixels + 8, 5.0);

    // The function returns 0, and every pixel corrects to thickness 3.
    ASSERT_EQ(callArray(0, 0, kPixels, source.data(), out.data()), 0);
    for (int i = 0; i < kPixels; ++i)
        ASSERT_NEAR(out[static_cast<size_t>(i)], 3.0, 1e-9) << i;

    struct Case {
        const char* what;
        unsigned dev;
        unsigned frameIndex;
        unsigned count;
        std::string message;
    };
    // The first case asks for 65,544 pixels, the buffer's whole length, against the calibration's
    // 65,536. Device 9 has no context. Device 2 has a frame but no points.
    const Case cases[] = {
        {"wrong pixel count", 0, 0, kPixels + 8, "MakeArrayCorrection: Incorrect frame size (Frame: 65544, Calib: 65536)"},
        {"device without context", 9, 0, kPixels, "MakeArrayCorrection: Invalid device ID (devID=0x9)"},
        {"frame without time", 0, 3, kPixels, "MakeArrayCorrection: Couldn't get exposition time for frame = 3."},
        {"too few points", 2, 0, kPixels, "Error precomputing parameters values. Not enough calibration points."},
    };
    // Device 2 gets a timed frame, so its failure is the lack of points rather than a missing
    // time.
    fake().devices[2].frames = {{countsOf(3.0, 0.5), 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake().log.clear();
        // The buffer is refilled with 5.0 each time, so every case's zeroing can be seen on its
        // own.
        std::fill(out.begin(), out.end(), 5.0);
        EXPECT_EQ(callArray(c.dev, c.frameIndex, c.count, source.data(), out.data()), 1);
        // Each failure returns 1 and zeroes the caller's whole count, which in the first case
        // includes the 8 entries beyond the calibration's size.
        for (unsigned i = 0; i < c.count; ++i)
            ASSERT_EQ(out[i], 0.0) << i;
        EXPECT_TRUE(fake().logged(c.message)) << fake().lastLine();
    }
}

// A frame is changed in place only when its size, chipboard, time and device's points all fit; any
// refused frame keeps its type and data.
TEST_F(HostTest, FrameCorrectionChangesOnlyAFrameItAccepts)
{
    calibrate(0);
    auto addFrame = [](uint32_t id, uint32_t w, uint32_t h, std::optional<std::string> chipboard,
                       std::optional<double> time) {
        hcaltest::FakeFrame f;
        f.width = w;
        f.height = h;
        f.data.assign(size_t(w) * h, 0.0);
        const std::vector<double> counts = countsOf(3.0, 0.5);
        for (size_t i = 0; i < f.data.size(); ++i)
            f.data[i] = std::round(counts[i % counts.size()]);
        if (chipboard)
            f.setAttrib("ChipboardID", *chipboard);
        if (time)
            f.setAttrib("Acq time", *time);
        fake().frames[id] = f;
    };
    // Frame 1 is the only one that passes. Frame 2 has the wrong size, frame 3 an unknown
    // chipboard, frame 4 no time, frame 5 no chipboard, and frame 6 belongs to a device without
    // points.
    addFrame(1, 256, 256, "H7-W0042", 0.5);
    addFrame(2, 128, 128, "H7-W0042", 0.5);
    addFrame(3, 256, 256, "Z9-W0000", 0.5);
    addFrame(4, 256, 256, "H7-W0042", std::nullopt);
    addFrame(5, 256, 256, std::nullopt, 0.5);
    addFrame(6, 256, 256, "K1-W0007", 0.5); // device 2 has no points

    struct Case {
        uint32_t frame;
        int result;
        std::string message;
    };
    // Size, device and point failures return 1, while failing to read the time, the chipboard or
    // the frame itself returns -1. Frame 77 does not exist.
    const Case refused[] = {
        {2, 1, "MakeFrameCorrection: Incorrect frame size (Frame: 16384, Calib: 65536)"},
        {3, 1, "MakeFrameCorrection: Invalid device ID (devID=0xffffffff)"},
        {4, -1, "MakeFrameCalibration: Couldn't get exposition time for frame = 4."},
        {5, -1, "MakeFrameCalibration: Couldn't get chipboard; frame id = 5."},
        {6, 1, "Error precomputing parameters values. Not enough calibration points."},
        {77, -1, "MakeFrameCalibration: Couldn't get frame information (type/size), frame id = 77."},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.frame);
        fake().log.clear();
        // The key is checked with count first, because frames[c.frame] would insert an empty frame
        // for 77.
        const bool exists = fake().frames.count(c.frame) > 0;
        const auto before = exists ? fake().frames[c.frame].data : std::vector<double>();
        // The frame function has no outputs, so no output buffer is passed.
        EXPECT_EQ(call(hcal::kFuncFrame, {tvkSlotUint(c.frame)}, nullptr), c.result);
        EXPECT_TRUE(fake().logged(c.message)) << fake().lastLine();
        if (exists) {
            EXPECT_EQ(fake().frames[c.frame].type, TYPE_U32) << "a refused frame keeps its type";
            EXPECT_TRUE(fake().frames[c.frame].data == before) << "and its data";
        }
    }

    // The accepted frame becomes a frame of doubles and is left unlocked.
    ASSERT_EQ(call(hcal::kFuncFrame, {tvkSlotUint(1)}, nullptr), 0);
    const hcaltest::FakeFrame& f = fake().frames[1];
    EXPECT_EQ(f.type, TYPE_DOUBLE);
    EXPECT_FALSE(f.locked);
    // Rounded counts: the thickness within what one count changes.
    for (size_t i = 0; i < f.data.size(); ++i)
        ASSERT_NEAR(f.data[i], 3.0, 2e-3) << i;
}

TEST_F(HostTest, ShowFunctionsGiveMaskSelectedPointAndCurrentResult)
{
    calibrate(0);
    hcal::CalibContext& ctx = *host.context(0);
    std::vector<double> out(kPixels, 5.0);
    // With no point selected, both point functions return 1, log the error and zero the output.
    for (const char* name : {hcal::kFuncPoint, hcal::kFuncPointErr}) {
        fake().log.clear();
        EXPECT_EQ(callShow(name, 0, kPixels, out.data()), 1) << name;
        EXPECT_TRUE(fake().logged("GetFramesCorrectionError: Currently no point selected")) << name;
        EXPECT_EQ(out[0], 0.0);
    }
    // Point 1 has thickness 1. At pixel 9 it shows the rate ≈ 3548.2, and its sigma is sqrt(rate ·
    // 2) / 2 ≈ 84.24 / 2 ≈ 42.12, the square root of the 2 s counts divided by the time.
    ctx.selectPoint(1);
    ASSERT_EQ(callShow(hcal::kFuncPoint, 0, kPixels, out.data()), 0);
    EXPECT_NEAR(out[9], exponential(1.0, 9), 1e-9);
    ASSERT_EQ(callShow(hcal::kFuncPointErr, 0, kPixels, out.data()), 0);
    EXPECT_NEAR(out[9], std::sqrt(exponential(1.0, 9) * 2.0) / 2.0, 1e-9);

    // Every pixel comes from the smooth model, and the mask holds 1.0 at all of them.
    ASSERT_EQ(callShow(hcal::kFuncMask, 0, kPixels, out.data()), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), 1.0), kPixels);

    // correct() is called directly with counts at thickness 2.5, which lies between the points at
    // 2 and 4. The average function then returns that stored result: 2.5 at pixel 77.
    const std::vector<double> counts = countsOf(2.5, 1.0);
    ASSERT_EQ(ctx.correct(counts.data(), nullptr, kPixels, 1.0, nullptr, nullptr), Status::ok);
    ASSERT_EQ(callShow(hcal::kFuncAverage, 0, kPixels, out.data()), 0);
    EXPECT_NEAR(out[77], 2.5, 1e-9);

    struct Case {
        const char* name;
        unsigned dev;
        unsigned count;
        std::string message;
    };
    // Device 4 is unknown. A count of 100 does not match 65,536. The mask and point-error
    // functions log under their own prefix.
    const Case cases[] = {
        {hcal::kFuncAverage, 4, kPixels, "MakeFramesCorrection: Invalid device ID (devID=0x4)"},
        {hcal::kFuncAverage, 0, 100, "MakeFramesCorrection: Incorrect frame size (Frame: 100, Calib: 65536)"},
        {hcal::kFuncMask, 0, 100, "GetFramesCorrectionError: Incorrect frame size (Frame: 100, Calib: 65536)"},
        {hcal::kFuncPointErr, 4, kPixels, "GetFramesCorrectionError: Invalid device ID (devID=0x4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        fake().log.clear();
        std::fill(out.begin(), out.end(), 5.0);
        EXPECT_EQ(callShow(c.name, c.dev, c.count, out.data()), 1);
        EXPECT_TRUE(fake().logged(c.message));
        // Only the caller's count is zeroed: the last asked-for entry becomes 0.0, while the one
        // just past it keeps 5.0.
        EXPECT_EQ(out[c.count - 1], 0.0);
        if (c.count < kPixels) {
            EXPECT_EQ(out[c.count], 5.0) << "nothing beyond the caller's count";
        }
    }
}

TEST_F(HostTest, PointSetUpFromTheFramesOfTheLastAcquisition)
{
    hcal::CalibContext& ctx = *host.context(0);
    // A frame filled with a single value, except for pixel 1, which carries a zero count here or a
    // NaN or huge value in the refusals below.
    auto frameOf = [](double a, double b) {
        std::vector<double> v(kPixels, a);
        v[1] = b;
        return v;
    };
    struct Case {
        const char* what;
        std::vector<hcaltest::FakeDevice::Frame> frames;
        std::optional<double> time; // summed; none: the last point's (no time could be read)
        double sigma0;              // at pixel 0
        std::string message;
    };
    // Frames of 0.5 s and 1 s: counts 10, 30 at pixel 0; mean rate 40 / 1.5. Each frame's variance is taken as
    // v t_k, v = (0.5 (80/3 - 20)^2 + 1 (80/3 - 30)^2) / (2 - 1), and the sum's over 1.5 s is 1.5 v.
    const double spread = std::sqrt(1.5 * (0.5 * std::pow(80.0 / 3 - 20, 2) + std::pow(80.0 / 3 - 30, 2)));
    const std::string noTime = "Error getting frame - Couldn't get exposition time for frame=1. Sigma will be set "
                               "to default.";
    // Where fewer than two frames carry a time, sigma is the square root of the summed counts. One
    // frame gives 16 → 4, 10 + 15 → 5, 10 + 6 + 20 → 6 and 10 + 39 → 7. Frames without a time
    // still add their counts, but not their time: 0.25 + 2.0 = 2.25.
    const Case cases[] = {
        {"one frame", {{frameOf(16.0, 0.0), 0.5}}, 0.5, 4.0, ""},
        {"two frames", {{frameOf(10.0, 0.0), 0.5}, {frameOf(30.0, 0.0), 1.0}}, 1.5, spread, ""},
        // The time of a point is the sum of the times read, not a time taken from another point.
        {"a frame without time", {{frameOf(10.0, 0.0), 0.5}, {frameOf(15.0, 0.0), std::nullopt}}, 0.5, 5.0, noTime},
        {"the first of three without time",
         {{frameOf(10.0, 0.0), std::nullopt}, {frameOf(6.0, 0.0), 0.25}, {frameOf(20.0, 0.0), 2.0}},
         2.25,
         6.0,
         "Error getting frame - Couldn't get exposition time for frame=0. Sigma will be set to default."},
        {"no frame with a time",
         {{frameOf(10.0, 0.0), std::nullopt}, {frameOf(39.0, 0.0), std::nullopt}},
         std::nullopt,
         7.0,
         noTime},
    };
    // Each case adds a new point at the next whole thickness, so the points never coincide.
    int thickness = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake().log.clear();
        fake().devices[0].frames = c.frames;
        // The time expected when no frame has one: the last point's time, or 1.0 when there are no
        // points. In the last case this is the 2.25 from the case before it.
        const double lastTime = ctx.points().empty() ? 1.0 : ctx.points().back().time;
        int index = -1;
        ASSERT_EQ(host.setupFromFrames(ctx, 0, thickness, &index), 0);
        hcal::PointData d;
        ASSERT_TRUE(ctx.pointData(index, d));
        EXPECT_EQ(d.info.thickness, thickness);
        EXPECT_DOUBLE_EQ(d.info.time, c.time.value_or(lastTime));
        double sum = 0.0;
        for (const auto& f : c.frames)
            sum += f.counts[0];
        // The stored data is the raw sum of counts, not a rate.
        EXPECT_EQ(d.data[0], sum);
        EXPECT_NEAR(d.sigma[0], c.sigma0, 1e-12);
        // Pixel 1 has zero counts in every frame.
        EXPECT_EQ(d.sigma[1], 0.0) << "no counts, no sigma";
        if (!c.message.empty()) {
            EXPECT_TRUE(fake().logged(c.message));
        }
        ++thickness;
    }
    // Frames that make no point: none at all, or counts that a profile could not hold.
    const size_t taken = ctx.points().size();
    struct Refusal {
        const char* what;
        std::vector<hcaltest::FakeDevice::Frame> frames;
        std::string message;
    };
    // Two values of 1e308 sum to infinity, so the overflow fails the same finiteness check as NaN.
    // Either way no point is added.
    const Refusal refusals[] = {
        {"no frame", {}, "SetupFromFrames: Error getting frames"},
        {"a frame holding NaN",
         {{frameOf(3.0, std::nan("")), 1.0}},
         "Error adding item to calibration. Data array holds a value that is not a finite number (pixel=1)."},
        {"counts that overflow when summed",
         {{frameOf(3.0, 1e308), 1.0}, {frameOf(3.0, 1e308), 1.0}},
         "Error adding item to calibration. Data array holds a value that is not a finite number (pixel=1)."},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        fake().log.clear();
        fake().devices[0].frames = r.frames;
        EXPECT_EQ(host.setupFromFrames(ctx, 0, 9.0), -1);
        EXPECT_TRUE(fake().logged(r.message));
        EXPECT_EQ(ctx.points().size(), taken);
    }
}

// The sigma of a point summed from several frames is the sigma of its summed counts: for Poisson frames,
// sqrt(counts) on average whatever the frames' count and times. Simulated frames of 50 counts/s at every
// pixel; the mean of sigma^2 over the pixels must come to the mean summed count within 2 % (the spread of
// the estimate over 65,536 pixels is below 0.3 %). The form without the scale by the whole time gave
// (K - 1) x 50, a tenth of it and less.
TEST_F(HostTest, SigmaOfFramesSummedIsTheSigmaOfTheSummedCounts)
{
    hcal::CalibContext& ctx = *host.context(0);
    const double rate = 50.0;
    // Three frame sets: ten equal 10 s frames, five frames of mixed times, and two short frames.
    const std::vector<double> times[] = {std::vector<double>(10, 10.0), {5.0, 10.0, 20.0, 2.0, 13.0}, {1.0, 3.0}};
    // A fixed seed makes every run draw the same counts.
    std::mt19937 random(12345);
    int thickness = 1;
    for (const std::vector<double>& frameTimes : times) {
        SCOPED_TRACE(frameTimes.size());
        fake().devices[0].frames.clear();
        for (double t : frameTimes) {
            // Each pixel's count is drawn from a Poisson distribution with mean rate × frame time,
            // so the counts' variance equals their mean.
            std::poisson_distribution<int> counts(rate * t);
            std::vector<double> f(kPixels);
            for (double& v : f)
                v = counts(random);
            fake().devices[0].frames.push_back({std::move(f), t});
        }
        int index = -1;
        ASSERT_EQ(host.setupFromFrames(ctx, 0, thickness++, &index), 0);
        hcal::PointData d;
        ASSERT_TRUE(ctx.pointData(index, d));
        double variance = 0.0, counts = 0.0;
        for (int i = 0; i < kPixels; ++i) {
            variance += d.sigma[static_cast<size_t>(i)] * d.sigma[static_cast<size_t>(i)];
            counts += d.data[static_cast<size_t>(i)];
        }
        // The ratio of summed sigma² to summed counts equals the ratio of their means, and it must
        // be 1 within 2 %.
        EXPECT_NEAR(variance / counts, 1.0, 0.02);
    }
}

} // namespace
