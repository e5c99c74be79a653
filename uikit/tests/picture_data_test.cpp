// The frame display model against a fake manager: orientation, masks and regions, rendering of every
// kind of value, statistics and fractiles, and the failure paths of showing a frame, which must leave the
// display and the manager's frames as they were.
#include "picture_data.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombrel_test_support.h"

namespace {

// NaN and the infinities stand for pixels a filter may produce. The tests check how they render
// and that they stay out of the statistics.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- a manager's frame store, reached through the function table ----

struct FakeFrame {
    uint32_t width = 0, height = 0;
    std::vector<double> data;
    // Named attributes are held as doubles. fGetFrameAttrib reports each of them as type 9.
    std::map<std::string, std::vector<double>> attribs;
};

// A frame store keyed by id. Each added frame takes nextId and raises it by one, and so do
// filtered copies and loaded frames, so no id is ever reused. The four flags make the matching
// calls fail on demand.
struct FakeManager {
    std::map<uint32_t, FakeFrame> frames;
    uint32_t nextId = 10002;
    bool filterFails = false;
    bool dataFails = false;
    bool sizeFails = false;
    bool loadFails = false;
    // The geometry fGetDevInfo reports for device 0: 4 pixels per row and 12 in all, which gives a
    // 4 x 3 picture.
    int devRowLength = 4, devPixels = 12;
    uint32_t add(uint32_t w, uint32_t h, std::vector<double> data)
    {
        frames[nextId] = FakeFrame{w, h, std::move(data), {}};
        return nextId++;
    }
};
// The table holds plain function pointers with no context argument, so they reach the store
// through this global. The fixture sets it in SetUp and clears it in TearDown.
FakeManager* fake = nullptr;

// Both an unknown id and sizeFails give -200, and in that case the outputs are left unwritten.
int fGetFrameSize(uint32_t id, uint32_t* w, uint32_t* h)
{
    auto it = fake->frames.find(id);
    if (it == fake->frames.end() || fake->sizeFails)
        return -200;
    *w = it->second.width;
    *h = it->second.height;
    return 0;
}

// Only type 9 (the values as doubles) is served. A buffer smaller than the frame gets -4 with
// nothing copied. On success *size is set to the bytes written.
int fGetFrameData(uint32_t id, void* buffer, uint32_t* size, int type)
{
    auto it = fake->frames.find(id);
    if (it == fake->frames.end() || fake->dataFails || type != 9)
        return -200;
    const size_t bytes = it->second.data.size() * sizeof(double);
    if (*size < bytes)
        return -4;
    std::memcpy(buffer, it->second.data.data(), bytes);
    *size = static_cast<uint32_t>(bytes);
    return 0;
}

// Filtering is faked by doubling every value into a new stored frame. The chain number is ignored,
// so any chain filters. It fails with -208 when filterFails is set or the id is unknown.
int fGetFilteredFrame(int, uint32_t id, uint32_t* out)
{
    if (fake->filterFails || !fake->frames.count(id))
        return -208;
    // The copy is taken before nextId is used, so the source frame stays unchanged beside its
    // doubled twin.
    FakeFrame copy = fake->frames[id];
    for (double& v : copy.data)
        v *= 2;
    fake->frames[fake->nextId] = copy;
    *out = fake->nextId++;
    return 0;
}

// Closing erases the frame, so the store's size shows whether the model closed its copies. A
// second close of the same id gives -200.
int fCloseFrame(uint32_t id, uint32_t*)
{
    return fake->frames.erase(id) ? 0 : -200;
}

// Each load adds a new 2 x 2 frame holding 1..4, whatever the file name, unless loadFails is set.
int fLoadFrame(uint32_t* out, const char*)
{
    if (fake->loadFails)
        return -5;
    *out = fake->add(2, 2, {1, 2, 3, 4});
    return 0;
}

// A missing attribute gives -202 and a buffer too small for it gives -4. On success the byte count
// and type 9 are written back.
int fGetFrameAttrib(uint32_t id, const char* name, void* buffer, uint32_t* size, int* type)
{
    auto it = fake->frames.find(id);
    if (it == fake->frames.end())
        return -200;
    auto a = it->second.attribs.find(name);
    if (a == it->second.attribs.end())
        return -202;
    const uint32_t bytes = static_cast<uint32_t>(a->second.size() * sizeof(double));
    if (*size < bytes)
        return -4;
    std::memcpy(buffer, a->second.data(), bytes);
    *size = bytes;
    *type = 9;
    return 0;
}

// Only an existing attribute can be set; otherwise -202 is returned. A new attribute comes only
// through fAddFrameAttrib, which takes a count of values rather than bytes.
int fSetFrameAttrib(uint32_t id, const char* name, const void* data, uint32_t size)
{
    auto it = fake->frames.find(id);
    if (it == fake->frames.end())
        return -200;
    auto a = it->second.attribs.find(name);
    if (a == it->second.attribs.end())
        return -202;
    // size is in bytes, so 16 bytes store two doubles.
    a->second.assign(static_cast<const double*>(data), static_cast<const double*>(data) + size / sizeof(double));
    return 0;
}

int fAddFrameAttrib(uint32_t id, const char* name, const char*, int, const void* data, uint32_t count)
{
    auto it = fake->frames.find(id);
    if (it == fake->frames.end())
        return -200;
    it->second.attribs[name].assign(static_cast<const double*>(data), static_cast<const double*>(data) + count);
    return 0;
}

// Only device 0 exists; any other index gets -102.
int fGetDevInfo(unsigned devIndex, _DevInfo* info)
{
    if (devIndex != 0)
        return -102;
    info->rowLength = fake->devRowLength;
    info->pixelCount = fake->devPixels;
    return 0;
}

// The table is zero-initialised, so each entry not set here stays null. A test that needs the log
// sets mgrLogMsg itself.
_MgrFuncTable makeTable()
{
    _MgrFuncTable t{};
    t.version = MGR_INTERFACE_VERSION;
    t.mgrGetFrameSize = fGetFrameSize;
    t.mgrGetFrameData = fGetFrameData;
    t.mgrGetFilteredFrame = fGetFilteredFrame;
    t.mgrCloseFrame = fCloseFrame;
    t.mgrLoadFrame = fLoadFrame;
    t.mgrGetFrameAttrib = fGetFrameAttrib;
    t.mgrSetFrameAttrib = fSetFrameAttrib;
    t.mgrAddFrameAttrib = fAddFrameAttrib;
    t.tvkCtrlGetDevInfo = fGetDevInfo;
    return t;
}

// ---- a picture that records what it is given ----

class StubPicture : public PictureView {
public:
    // The shared pointer keeps the last image's bytes alive for pixel() checks.
    void setImage(int w, int h, std::shared_ptr<const uint8_t[]> b, int s, bool reset) override
    {
        width = w;
        height = h;
        bits = std::move(b);
        stride = s;
        // A reset puts the zoom over the whole new image and clears the selection. Otherwise both
        // stay as they were.
        if (reset) {
            zoomRect = {0, 0, w, h};
            selectionRect = {};
        }
    }
    void setColorPalette(const ColorPalette* p) override { palette = p; }
    void setLevels(double mn, double mx) override
    {
        levelMin = mn;
        levelMax = mx;
    }
    void repaintNow() override { ++repaints; }
    PixelRect zoom() const override { return zoomRect; }
    PixelRect selection() const override { return selectionRect; }
    void setZoomAndSelection(const PixelRect& z, const PixelRect& s) override
    {
        zoomRect = z;
        selectionRect = s;
    }
    // Each export only records its kind and returns exportResult, so a test can make either export
    // fail.
    int saveEmf(const char*, int, int, int, int) override
    {
        exports.push_back("emf");
        return exportResult;
    }
    int saveBitmap(const char*, int, int, int, int) override
    {
        exports.push_back("bitmap");
        return exportResult;
    }
    std::string exportError() const override { return exportWhy; }
    void showMessage(const std::string& text) override { messages.push_back(text); }

    // (B, G, R) of image pixel (x, y), row 0 at the bottom.
    std::vector<int> pixel(int x, int y) const
    {
        // Rows are stored bottom-up, 3 bytes per pixel and stride bytes per row, so row y begins
        // at (height - 1 - y) * stride. For example, with height 1000, y = 999 is the first stored
        // row.
        const uint8_t* p = bits.get() + static_cast<size_t>(height - 1 - y) * stride + 3 * x;
        return {p[0], p[1], p[2]};
    }

    // exportResult is returned by both exports; exportWhy is the reason exportError gives.
    int width = 0, height = 0, stride = 0, repaints = 0, exportResult = 0;
    std::vector<std::string> exports; // "emf" or "bitmap", one a call
    std::string exportWhy;
    std::shared_ptr<const uint8_t[]> bits;
    const ColorPalette* palette = nullptr;
    double levelMin = 0, levelMax = 0;
    PixelRect zoomRect, selectionRect;
    std::vector<std::string> messages;
};

// Each test gets a fresh store and table. The table is built before SetUp, which is harmless
// because its functions touch fake only when called.
class PictureDataTest : public testing::Test {
protected:
    void SetUp() override { fake = &manager; }
    void TearDown() override { fake = nullptr; }

    FakeManager manager;
    _MgrFuncTable table = makeTable();
};

// ---- orientation ----

TEST_F(PictureDataTest, EveryOrientationShowsTheFramePixelThatToFramePointNames)
{
    // 3 x 2, distinct values: frame(x, y) = 10 y + x.
    const std::vector<double> frame = {0, 1, 2, 10, 11, 12};
    // A 3 x 2 frame whose every pixel holds a different value, so any misplaced pixel shows up.
    const uint32_t id = manager.add(3, 2, frame);
    const std::vector<uint16_t> frameMask = {1, 1, 0, 1, 1, 1}; // pixel (2, 0) masked
    // All eight orientations: four quarter turns, each with and without mirroring.
    for (int rotation : {0, 90, 180, 270})
        for (bool mirror : {false, true}) {
            SCOPED_TRACE(testing::Message() << rotation << (mirror ? " mirrored" : ""));
            PictureData model(&table);
            StubPicture picture;
            model.setPicture(&picture);
            ASSERT_EQ(model.showFrame(id), 0);
            ASSERT_EQ(model.addRegions(1), 0);
            ASSERT_TRUE(model.region(1)->setRect(1, 0, 2, 1)); // frame pixels (1, 0) and (2, 0)
            picture.selectionRect = {0, 1, 1, 1};               // frame pixel (0, 1)
            // The mask is given in the frame's order with a pixel count that must match the frame.
            ASSERT_EQ(model.setMask(frameMask.data(), true, frameMask.size()), 0);
            ASSERT_EQ(model.setRotation(rotation), 0);
            if (mirror)
                model.toggleMirror();

            // A quarter or three-quarter turn swaps the sides, giving a 2 x 3 display; the picture
            // is resized to match.
            const int W = model.width(), H = model.height();
            EXPECT_EQ(W, rotation % 180 ? 2 : 3);
            EXPECT_EQ(picture.width, W);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    // toFramePoint turns display coordinates into frame coordinates in place. Each
                    // display pixel's value and mask must equal the frame's at that point, so
                    // values() and mask() are laid out in display order.
                    int fx = x, fy = y;
                    model.toFramePoint(fx, fy);
                    EXPECT_EQ(model.values()[y * W + x], frame[fy * 3 + fx]) << x << "," << y;
                    EXPECT_EQ(model.mask()[y * W + x], frameMask[fy * 3 + fx]) << x << "," << y;
                }
            // getFrameData returns the values in the frame's own order, whatever the orientation.
            std::vector<double> back(6);
            model.getFrameData(back.data());
            EXPECT_EQ(back, frame);

            // The region and the picture's selection were set before turning and turn with the
            // display. Mapped back, they must still cover the same frame pixels.
            PixelRect r = model.region(1)->rect();
            model.toFrameRect(r.x, r.y, r.w, r.h);
            EXPECT_EQ(r, (PixelRect{1, 0, 2, 1}));
            PixelRect s = picture.selectionRect;
            model.toFrameRect(s.x, s.y, s.w, s.h);
            EXPECT_EQ(s, (PixelRect{0, 1, 1, 1}));
            // Region 1 holds values 1 and 2, and the 2 sits on the masked pixel.
            EXPECT_EQ(model.region(1)->max(), 1) << "the masked pixel is left out";

            // A new frame of the same size arrives in the same orientation, regions kept.
            const uint32_t second = manager.add(3, 2, {5, 6, 7, 8, 9, 10});
            // A second frame of the same size keeps the orientation and region 1's frame
            // rectangle.
            ASSERT_EQ(model.showFrame(second), 0);
            model.getFrameData(back.data());
            EXPECT_EQ(back, (std::vector<double>{5, 6, 7, 8, 9, 10}));
            r = model.region(1)->rect();
            model.toFrameRect(r.x, r.y, r.w, r.h);
            EXPECT_EQ(r, (PixelRect{1, 0, 2, 1}));
        }
}

TEST_F(PictureDataTest, RotationStepsFromTheCurrentAngle)
{
    const uint32_t id = manager.add(3, 2, {0, 1, 2, 10, 11, 12});
    // b goes to 180 directly; a gets there through 90. Their values must match.
    PictureData a(&table), b(&table);
    ASSERT_EQ(a.showFrame(id), 0);
    ASSERT_EQ(b.showFrame(id), 0);
    ASSERT_EQ(a.setRotation(90), 0);
    ASSERT_EQ(a.setRotation(180), 0); // a further quarter turn, not back from 0
    ASSERT_EQ(b.setRotation(180), 0);
    EXPECT_EQ(std::vector<double>(a.values(), a.values() + 6), std::vector<double>(b.values(), b.values() + 6));
    // Angles other than quarter turns are refused with -1, and the current angle is kept.
    EXPECT_EQ(a.setRotation(45), -1);
    EXPECT_EQ(a.rotation(), 180);
}

TEST_F(PictureDataTest, QuarterTurnOfALongFrameGetsAnImageOfTheNewShape)
{
    // A 1000 x 1 ramp. Turned, it becomes a 1 x 1000 image, which tests that the image buffer is
    // reshaped rather than reused.
    std::vector<double> line(1000);
    for (int i = 0; i < 1000; ++i)
        line[i] = i;
    const uint32_t id = manager.add(1000, 1, line);
    PictureData model(&table);
    StubPicture picture;
    model.setPicture(&picture);
    model.setColorMap(ColorPalette::Gray);
    ASSERT_EQ(model.showFrame(id), 0);
    for (int angle : {90, 270, 0, 270}) {
        ASSERT_EQ(model.setRotation(angle), 0);
        model.setRange(0, 999, false, false); // renders every row: ASan sees any write past the image
        EXPECT_EQ(picture.width, model.width());
        // Each row is 3 bytes per pixel rounded up to a multiple of 4. Width 1 gives (3 + 3) & ~3
        // = 4, and width 1000 gives 3000.
        EXPECT_EQ(picture.stride, (3 * picture.width + 3) & ~3);
    }
    // The last turn is 270, leaving a column 1000 high. With grey over 0..999, value 999 renders
    // white.
    EXPECT_EQ(picture.height, 1000);
    EXPECT_EQ(picture.pixel(0, 999), (std::vector<int>{255, 255, 255})) << "frame pixel 999 at the top";
}

// ---- rendering ----

TEST_F(PictureDataTest, RenderGivesEveryValueAnEntryOfTheTable)
{
    // 0 and 10 are the range's ends; then NaN, +inf, -inf, a value just above 10, one below 0, and
    // the middle value 5.
    const uint32_t id = manager.add(8, 1, {0, 10, kNaN, kInf, -kInf, 10.0001, -1, 5});
    PictureData model(&table);
    StubPicture picture;
    model.setPicture(&picture);
    model.setColorMap(ColorPalette::Gray);
    ASSERT_EQ(model.showFrame(id), 0);
    // pixel() gives bytes as (B, G, R), so {0, 255, 0} is green and {0, 0, 255} is red.
    const std::vector<int> green = {0, 255, 0}, red = {0, 0, 255}, white = {255, 255, 255}, black = {0, 0, 0};
    // With warnings, NaN and values below the range are green and values above it red. Without
    // them, NaN is black and out-of-range values clamp to the ends. In both cases 5 maps to (5 -
    // 0) / 10 * 255 = 127.5, which truncates to 127.
    const struct {
        bool warnings;
        std::vector<std::vector<int>> expected;
    } cases[] = {
        {true, {black, white, green, red, green, red, green, {127, 127, 127}}},
        {false, {black, white, black, white, black, white, black, {127, 127, 127}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warnings ? "with warnings" : "without");
        model.setRange(0, 10, c.warnings, c.warnings);
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(picture.pixel(x, 0), c.expected[x]) << "pixel " << x;
    }
    // The bounds given are passed on to the picture as its levels.
    EXPECT_EQ(picture.levelMin, 0);
    EXPECT_EQ(picture.levelMax, 10);

    // Bounds that leave no range, NaN bounds and ranges near the smallest doubles: black or clamped.
    const struct {
        double min, max;
        bool black;
    } ranges[] = {
        {5, 5, true}, {kNaN, 10, true}, {0, kNaN, true}, {10, 0, true},
        {0, 5e-324, false}, {-5e-13, 5e-13, false}, {-kInf, kInf, false},
    };
    // An empty, reversed or NaN range must paint every pixel black. The other ranges, from the
    // smallest subnormal width up to the whole line of doubles, only have to render, since the
    // check is skipped for them.
    for (const auto& r : ranges) {
        SCOPED_TRACE(testing::Message() << r.min << " .. " << r.max);
        model.setRange(r.min, r.max, false, false);
        for (int x = 0; r.black && x < 8; ++x)
            EXPECT_EQ(picture.pixel(x, 0), black);
    }
}

// Values on and beside every step edge (k x step, one ulp either way) go to the step their quotient
// names: the rendering and the histogram take no shortcut that moves a value by one step.
TEST_F(PictureDataTest, ValuesBesideStepEdgesLandInTheStepOfTheirQuotient)
{
    const struct {
        double min, max;
        int map;
    } cases[] = {
        {0, 300, ColorPalette::Gray}, {0.1, 0.7, ColorPalette::Jet}, {-1e6, 3e6, ColorPalette::Hot},
        {850, 1150, ColorPalette::Cool}, {-5e-13, 5e-13, ColorPalette::Gray}, {1e300, 1.7e308, ColorPalette::Gray},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << " .. " << c.max);
        PictureData model(&table);
        StubPicture picture;
        model.setPicture(&picture);
        ASSERT_EQ(model.setColorMap(c.map), 0);
        // top is the last palette entry; entry k starts at min + k * step.
        const int top = model.palette()->colorCount() - 1;
        // The histogram has kBinCount bins, the last one holding the maximum, so its width divides
        // the range by kBinCount - 1.
        const double step = (c.max - c.min) / top, binWidth = (c.max - c.min) / (RegionHistogram::kBinCount - 1);
        // Both ends plus the double just below max.
        std::vector<double> values = {c.min, c.max, std::nextafter(c.max, -kInf)};
        for (double s : {step, binWidth})
            for (int k = 0; k <= top; ++k) {
                const double v = c.min + k * s;
                // Each step and bin edge, with its neighbours one ulp either way, kept only when
                // inside the range.
                for (double w : {std::nextafter(v, -kInf), v, std::nextafter(v, kInf)})
                    if (w >= c.min && w <= c.max)
                        values.push_back(w);
            }
        ASSERT_EQ(model.showFrame(manager.add(static_cast<uint32_t>(values.size()), 1, values)), 0);
        model.setRange(c.min, c.max, false, false);
        std::vector<double> bins(RegionHistogram::kBinCount, 0);
        for (size_t x = 0; x < values.size(); ++x) {
            const double v = values[x];
            // The expected entry comes from the same division the value would get, so the
            // expectation follows the rounded quotient. A value one ulp under an edge whose
            // quotient rounds up to the edge belongs to the upper step.
            const double q = (v - c.min) / step;
            const int entry = v == c.max || q >= top ? top : static_cast<int>(q);
            const uint8_t* colour = model.palette()->entry(entry);
            ASSERT_EQ(picture.pixel(static_cast<int>(x), 0), (std::vector<int>{colour[0], colour[1], colour[2]}))
                << std::hexfloat << v << " should take entry " << entry;
            // Bins are found the same way, with any quotient at or past the last index put in the
            // last bin.
            const double b = (v - c.min) / binWidth;
            bins[b >= RegionHistogram::kBinCount - 1 ? RegionHistogram::kBinCount - 1 : static_cast<int>(b)] += 1;
        }
        // Region 0's display histogram over the same range must hold exactly these counts and
        // count every value.
        const RegionHistogram& h = model.region(0)->displayHistogram(c.min, c.max);
        EXPECT_EQ(std::vector<double>(h.bins(), h.bins() + RegionHistogram::kBinCount), bins);
        EXPECT_EQ(h.counted(), static_cast<int>(values.size()));
    }
}

TEST_F(PictureDataTest, MaskedPixelsTakeTheMaskColourAndLeaveTheStatistics)
{
    const uint32_t id = manager.add(2, 2, {1, 2, 3, 4});
    PictureData model(&table);
    StubPicture picture;
    model.setPicture(&picture);
    model.setColorMap(ColorPalette::Jet);
    ASSERT_EQ(model.showFrame(id), 0);
    // Row 0 holds pixels 0 and 1 and row 1 holds pixels 2 and 3 of the 2 x 2 frame.
    const uint16_t mask[] = {0x100, 1, 1, 0}; // only the low byte counts: pixels 0 and 3 masked
    EXPECT_EQ(model.setMask(mask, true, 3), -1) << "a mask of another size";
    ASSERT_EQ(model.setMask(mask, true, 4), 0);
    model.setRange(0, 4, false, false);
    // The masked pixel shows 255 in its first (blue) byte.
    EXPECT_EQ(picture.pixel(0, 0), (std::vector<int>{255, 0, 0}));
    // The masked values 1 and 4 drop out, leaving 2..3.
    EXPECT_EQ(model.getRegionMin(0), 2);
    EXPECT_EQ(model.getRegionMax(0), 3);
    SelectionRegion* r = model.region(0);
    // A region with no counted pixel reports 0 for every statistic rather than NaN or an extreme.
    ASSERT_TRUE(r->setRect(0, 0, 1, 1)); // only a masked pixel
    EXPECT_EQ(r->min(), 0);
    EXPECT_EQ(r->max(), 0);
    EXPECT_EQ(r->total(), 0);
    EXPECT_EQ(r->mean(), 0);
    EXPECT_EQ(r->stdDev(), 0);
    // Switching the mask off puts value 1 back into the same region, with no new rectangle needed.
    ASSERT_EQ(model.setMask(nullptr, false, 0), 0);
    EXPECT_EQ(r->max(), 1);

    // A mask belongs to frames of its size: a frame of another size drops it, also one whose size matches
    // the turned display (the mask would otherwise lie across the new frame turned by a quarter).
    const struct {
        const char* name;
        int rotation;
        uint32_t nextWidth, nextHeight;
    } sizes[] = {{"another size", 0, 4, 2}, {"the turned display's size", 90, 2, 3}};
    // In both cases the next frame leaves no pixel masked.
    for (const auto& c : sizes) {
        PictureData m(&table);
        ASSERT_EQ(m.showFrame(manager.add(3, 2, {1, 2, 3, 4, 5, 6})), 0) << c.name;
        const uint16_t six[] = {0, 1, 1, 1, 1, 1};
        ASSERT_EQ(m.setMask(six, true, 6), 0) << c.name;
        ASSERT_EQ(m.setRotation(c.rotation), 0) << c.name;
        const uint32_t next = manager.add(c.nextWidth, c.nextHeight, std::vector<double>(c.nextWidth * c.nextHeight, 7));
        ASSERT_EQ(m.showFrame(next), 0) << c.name;
        EXPECT_FALSE(m.maskOn()) << c.name;
        EXPECT_EQ(m.getRegionMin(0), 7) << c.name << ": no pixel masked";
    }
}

// ---- statistics ----

TEST_F(PictureDataTest, StatisticsOfConstantSpreadAndNaNRegions)
{
    // One model shows each frame in turn, so each block also checks that statistics are recomputed
    // for a new frame.
    PictureData model(&table);
    // A constant region: the standard deviation is exactly 0, never NaN from rounding.
    const uint32_t constant = manager.add(7, 3, std::vector<double>(21, 1e8 + 0.1));
    ASSERT_EQ(model.showFrame(constant), 0);
    EXPECT_EQ(model.region(0)->stdDev(), 0);
    EXPECT_DOUBLE_EQ(model.region(0)->mean(), 1e8 + 0.1);
    // The median of a constant region is the value itself, exactly.
    EXPECT_EQ(model.getRegionFractile(0.5, 0), 1e8 + 0.1);

    // 0..65535 once each: the 1 % fractile lies within one bin of 655.
    std::vector<double> ramp(65536);
    // 65536 values in one 256 x 256 frame; the 1 % fractile is 0.01 * 65535 ≈ 655.
    for (int i = 0; i < 65536; ++i)
        ramp[i] = i;
    ASSERT_EQ(model.showFrame(manager.add(256, 256, ramp)), 0);
    // The bin width is 65535 / 255 ≈ 257, which is how far a fractile read from bins may stray.
    const double bin = 65535.0 / 255;
    EXPECT_NEAR(model.getRegionFractile(0.01, 0), 655, bin);
    EXPECT_NEAR(model.getRegionFractile(0.99, 0), 64880, bin);
    // The 0 and 1 fractiles are the exact minimum and maximum, not bin edges.
    EXPECT_EQ(model.getRegionFractile(0, 0), 0);
    EXPECT_EQ(model.getRegionFractile(1, 0), 65535);
    // A uniform spread over 65536 values has a standard deviation of about 65536 / √12 ≈ 18919.
    EXPECT_NEAR(model.region(0)->stdDev(), 65536 / std::sqrt(12.0), 1);

    // NaN pixels are not binned: the fractile walks stay inside the bins.
    std::vector<double> holes(100, kNaN);
    // 98 NaN pixels and two values, so almost the whole frame is left out.
    holes[3] = 1;
    holes[50] = 2;
    ASSERT_EQ(model.showFrame(manager.add(10, 10, holes)), 0);
    for (double p : {0.01, 0.3, 0.5, 0.7, 0.99}) {
        const double f = model.getRegionFractile(p, 0);
        EXPECT_TRUE(f >= 1 && f <= 2) << p << " gives " << f;
    }
    EXPECT_EQ(model.getRegionMin(0), 1);
    EXPECT_EQ(model.getRegionMax(0), 2);
    EXPECT_EQ(model.getRegionMin(5), 0) << "no such region";

    // An infinite pixel (a filter that divided by 0) leaves no bins over the region's range: every
    // fractile is still a level within it, never NaN (which would paint the whole frame black).
    const struct {
        const char* name;
        std::vector<double> values;
    } infinite[] = {
        {"+inf", {1, 2, 3, kInf}},
        {"-inf", {-kInf, 1, 2, 3}},
        {"both", {-kInf, 1, kNaN, kInf}},
    };
    for (const auto& c : infinite) {
        // The region's min and max give the range every fractile must stay within.
        ASSERT_EQ(model.showFrame(manager.add(4, 1, c.values)), 0) << c.name;
        for (double p : {0.01, 0.5, 0.95, 0.99}) {
            const double f = model.getRegionFractile(p, 0);
            EXPECT_TRUE(f >= model.getRegionMin(0) && f <= model.getRegionMax(0)) << c.name << ": " << p << " gives " << f;
        }
    }
}

TEST_F(PictureDataTest, DisplayHistogramCountsWhatLiesInItsRange)
{
    // Range 1..3 has width 2 / 255. The value 0 and NaN fall outside, 1 lands in bin 0, 2 in bin
    // 127 (127.5 truncated), and 3 in the last bin.
    const uint32_t id = manager.add(5, 1, {0, 1, 2, 3, kNaN});
    PictureData model(&table);
    ASSERT_EQ(model.showFrame(id), 0);
    const RegionHistogram& h = model.region(0)->displayHistogram(1, 3);
    EXPECT_EQ(h.counted(), 3);
    EXPECT_EQ(h.bins()[0], 1);
    EXPECT_EQ(h.bins()[255], 1) << "the maximum lands in the last bin";
}

// The histograms of a region of whole values come from one count of those values, taken once for the
// fractiles and the display: they hold what counting the pixels gives (the bin of (v - min) / width, the
// maximum in the last bin) for any range, for each new frame, with masked pixels and NaN holes left out.
// Regions whose values are not all whole, or spread too wide, are counted pixel by pixel.
TEST_F(PictureDataTest, HistogramsOfWholeValuesHoldWhatThePixelsGive)
{
    constexpr int kSide = 16;
    // Builds a 16 x 16 frame from a function of (x, y).
    auto frameOf = [](auto value) {
        std::vector<double> v(kSide * kSide);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                v[static_cast<size_t>(y * kSide + x)] = value(x, y);
        return v;
    };
    const struct {
        const char* name;
        std::vector<double> values;
        bool masked;
    } cases[] = {
        {"whole counts", frameOf([](int x, int y) { return double((7 * x + 3 * y) % 50); }), false},
        {"the next frame's counts", frameOf([](int x, int y) { return double((5 * x + 11 * y) % 37 + 100); }), false},
        {"negative whole values", frameOf([](int x, int y) { return double((5 * x + y) % 40 - 20); }), false},
        {"masked pixels and NaN holes",
         frameOf([](int x, int y) { return (x + y) % 9 == 0 ? kNaN : double(x * y % 31); }), true},
        {"one value that is not whole", frameOf([](int x, int y) { return x == 3 && y == 4 ? 2.5 : double((x + y) % 20); }),
         false},
        {"a flat region", frameOf([](int, int) { return 1000.0; }), false},
        {"a spread wider than a count of it pays", frameOf([](int x, int y) { return x * y * 10.0; }), false},
        // 1e-20 less the minimum -3 rounds to the whole 3: a count would take it for 0.
        {"a tiny value beside whole ones",
         frameOf([](int x, int y) { return x == 0 && y == 0 ? 1e-20 : double((x + y) % 9 - 3); }), false},
    };
    // One model shows each case in turn, so each count is checked against a replaced frame and
    // mask.
    PictureData model(&table);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(model.showFrame(manager.add(kSide, kSide, c.values)), 0);
        // The mask keeps every pixel whose index is not a multiple of 7. It is switched on only
        // for the masked case, and set for each case so that no earlier mask lingers.
        std::vector<uint16_t> mask(c.values.size());
        for (size_t i = 0; i < mask.size(); ++i)
            mask[i] = i % 7 != 0;
        ASSERT_EQ(model.setMask(mask.data(), c.masked, mask.size()), 0);
        SelectionRegion* r = model.region(0);
        const double lo = r->min(), hi = r->max(); // the statistics first, as the preview takes them
        // A fractile is asked before the display histograms, so they are checked after the
        // counting the fractiles need.
        model.getRegionFractile(0.5, 0);
        // The ranges are: the region's own range; narrower bounds off whole values; a wider range;
        // a zero-width range; a half-unit range; and one starting 1e-20 past lo + 3. In the
        // tiny-value case lo is -3, so that range starts at 1e-20: it admits the 1e-20 pixel in
        // bin 0 but leaves out every 0.
        const std::pair<double, double> ranges[] = {{lo, hi}, {lo + 2.5, hi - 3.25}, {lo - 10, hi + 10},
                                                    {hi, hi}, {lo + 1, lo + 1.5}, {lo + 3 + 1e-20, hi}};
        for (const auto& [min, max] : ranges) {
            const double width = (max - min) / (RegionHistogram::kBinCount - 1);
            std::vector<double> bins(RegionHistogram::kBinCount, 0);
            int counted = 0;
            // A zero-width range expects every bin empty and nothing counted.
            for (size_t i = 0; i < c.values.size() && width > 0; ++i) {
                const double v = c.values[i];
                // The negated test also drops NaN, because every comparison with NaN is false.
                if ((c.masked && !mask[i]) || !(v >= min && v <= max))
                    continue;
                const double b = (v - min) / width;
                bins[b >= RegionHistogram::kBinCount - 1 ? RegionHistogram::kBinCount - 1 : static_cast<int>(b)] += 1;
                ++counted;
            }
            const RegionHistogram& h = r->displayHistogram(min, max);
            EXPECT_EQ(std::vector<double>(h.bins(), h.bins() + RegionHistogram::kBinCount), bins) << min << " .. " << max;
            EXPECT_EQ(h.counted(), counted) << min << " .. " << max;
        }
    }
}

// ---- showing frames ----

TEST_F(PictureDataTest, FailingShowsLeaveTheStoreAndTheDisplayAsTheyWere)
{
    const uint32_t first = manager.add(2, 1, {1, 2});
    const uint32_t other = manager.add(3, 1, {4, 5, 6});
    PictureData model(&table);
    StubPicture picture;
    model.setPicture(&picture);
    // Frames are shown through the faked chain, so each value doubles.
    model.setFilterChain(7);
    ASSERT_EQ(model.showFrame(first), 0);
    EXPECT_EQ(model.values()[1], 4) << "the filtered copy is shown";
    // The count includes the two frames and the filtered copy of the first.
    const size_t stored = manager.frames.size();

    const struct {
        const char* name;
        // A pointer to member picks which store flag to raise.
        bool FakeManager::*fault;
    } faults[] = {{"data", &FakeManager::dataFails}, {"size", &FakeManager::sizeFails}};
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        manager.*f.fault = true;
        // A hundred failed shows in a row: any copy or frame each one left behind would grow the
        // store.
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(model.showFrame(other), -1);
        manager.*f.fault = false;
        // The model and the picture keep the earlier 2-wide filtered frame.
        EXPECT_EQ(manager.frames.size(), stored) << "no copy left behind";
        EXPECT_EQ(model.width(), 2);
        EXPECT_EQ(model.values()[1], 4);
        EXPECT_EQ(picture.width, 2);
    }
    // An unknown id is refused with -1.
    EXPECT_EQ(model.showFrame(999), -1);

    // A chain that fails shows the frame itself; the earlier copy is closed once replaced.
    manager.filterFails = true;
    // The failed chain leaves the unfiltered 4, 5, 6 on show.
    ASSERT_EQ(model.showFrame(other), 0);
    EXPECT_EQ(model.values()[0], 4);
    EXPECT_EQ(manager.frames.size(), stored - 1);
}

TEST_F(PictureDataTest, NewSizeKeepsTheRegionCountAndRefusesHugeSizes)
{
    PictureData model(&table);
    // Device 0 reports 4 per row and 12 pixels, giving a 4 x 3 picture.
    ASSERT_EQ(model.bindDevice(0), 0);
    EXPECT_EQ(model.width(), 4);
    EXPECT_EQ(model.height(), 3);
    // Device 1 is refused by the store with -102, and -1 is refused as well; both give -1.
    EXPECT_EQ(model.bindDevice(1), -1);
    EXPECT_EQ(model.bindDevice(-1), -1);
    // Two regions are added to region 0, making three.
    ASSERT_EQ(model.addRegions(2), 0);
    ASSERT_EQ(model.showFrame(manager.add(5, 2, std::vector<double>(10, 1))), 0);
    // The added region 2 comes back spanning the whole new 5 x 2 frame.
    EXPECT_EQ(model.regionCount(), 3);
    EXPECT_EQ(model.region(2)->rect(), (PixelRect{0, 0, 5, 2}));

    EXPECT_EQ(model.setSize(1 << 15, 1 << 14), -1); // 2^29 pixels
    EXPECT_EQ(model.setSize(-1, 5), -1);
    EXPECT_EQ(model.width(), 5) << "a refused size changes nothing";
    // A stored frame of the refused size is refused by showFrame too.
    manager.frames[manager.nextId] = FakeFrame{1u << 15, 1u << 14, {}, {}};
    EXPECT_EQ(model.showFrame(manager.nextId++), -1);
}

TEST_F(PictureDataTest, CountRateAndFrameRangeAttributes)
{
    const uint32_t id = manager.add(2, 1, {10, 20});
    // An acquisition time of 2 with the count rate on divides each value by it, so 20 becomes 10.
    manager.frames[id].attribs["Acq time"] = {2.0};
    // With loading of the frame range on, the stored "Preview range" becomes the model's range
    // 3..7.
    manager.frames[id].attribs["Preview range"] = {3, 7};
    const uint32_t bare = manager.add(2, 1, {10, 20});
    PictureData model(&table);
    model.setCountRate(true);
    model.setLoadFrameRange(true);
    model.setSaveFrameRange(true);
    ASSERT_EQ(model.showFrame(id), 0);
    // The second pixel, 20, becomes 20 / 2 = 10.
    EXPECT_EQ(model.values()[1], 10);
    EXPECT_TRUE(model.hasFrameRange());
    EXPECT_EQ(model.rangeMin(), 3);
    EXPECT_EQ(model.rangeMax(), 7);
    ASSERT_EQ(model.setRotation(90), 0);
    model.toggleMirror();
    ASSERT_EQ(model.showFrame(id), 0);
    EXPECT_EQ(std::vector<double>(model.values(), model.values() + 2), (std::vector<double>{5, 10}))
        << "turned and mirrored back to the frame's order, in counts per second";
    ASSERT_EQ(model.setRotation(0), 0);
    model.toggleMirror();
    ASSERT_EQ(model.showFrame(bare), 0);
    // The bare frame has no acquisition time and no stored range.
    EXPECT_EQ(model.values()[1], 20) << "no acquisition time: unscaled";
    EXPECT_FALSE(model.hasFrameRange());
    // With saving of the range on, setRange writes the range to the shown frame. The attribute is
    // added through fAddFrameAttrib the first time and then updated in place.
    EXPECT_EQ(model.setRange(1, 9, false, false), 0);
    EXPECT_EQ(manager.frames[bare].attribs["Preview range"], (std::vector<double>{1, 9})) << "added when missing";
    EXPECT_EQ(model.setRange(2, 8, false, false), 0);
    EXPECT_EQ(manager.frames[bare].attribs["Preview range"], (std::vector<double>{2, 8}));
}

TEST_F(PictureDataTest, LoadedFrameThatCannotBeShownIsClosed)
{
    PictureData model(&table);
    std::vector<std::string> boxes;
    model.setMessageHandler([&](const std::string& t) { boxes.push_back(t); });
    uint32_t loaded = 0;
    // The loaded frame is shown and its new id is handed back.
    ASSERT_EQ(model.loadFrameFile("a.txt", &loaded), 0);
    EXPECT_NE(loaded, 0u);
    const size_t stored = manager.frames.size();
    // The next load succeeds in the store, but its data cannot be read, so showing it fails.
    manager.dataFails = true;
    EXPECT_EQ(model.loadFrameFile("b.txt", &loaded), -1);
    // The failed load hands back 0 and closes its frame, leaving the store's size unchanged.
    EXPECT_EQ(loaded, 0u);
    EXPECT_EQ(manager.frames.size(), stored);
    manager.dataFails = false;
    manager.loadFails = true;
    EXPECT_EQ(model.loadFrameFile("c.txt"), -1);
    // The data failure told the user too, so the load failure is the second message.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], "Reading frame from file \"c.txt\" failed");
}

// ---- saving ----

std::string scratch(const std::string& name)
{
    // A scratch folder of its own, apart from the one the image tests use.
    static const std::string dir = ombrel_test::scratchDir("uikit-core");
    return dir + "/" + name;
}

std::string readAll(const std::string& path)
{
    return ombrel_test::readFile(path);
}

// The manager's log, as the failures of saving write it.
std::vector<std::string> logged;

// Matches the variadic log entry of the table. It formats the message into at most 1023 characters
// and records it, so a test can compare the log with what the picture shows.
int logInto(const char*, const char* fmt, int type, ...)
{
    va_list args;
    va_start(args, type);
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    logged.push_back(text);
    return 0;
}

TEST_F(PictureDataTest, TextExportKeepsEveryValueExactly)
{
    // 0.1 + 0.2 must come out as 0.30000000000000004, which needs 17 significant digits. NaN must
    // come out as "nan".
    const uint32_t id = manager.add(3, 2, {1, 0.5, 1e-7, 0.1 + 0.2, 123456789, kNaN});
    // The log entry is set before the model is built from the table.
    table.mgrLogMsg = logInto;
    logged.clear();
    PictureData model(&table);
    StubPicture picture;
    model.setPicture(&picture);
    ASSERT_EQ(model.showFrame(id), 0);
    const std::string path = scratch("frame.txt");
    ASSERT_EQ(model.saveImage(path.c_str(), 0, 0, 0, 0), 0); // no image format: text
    EXPECT_EQ(readAll(path), "1 0.5 1e-07\n0.30000000000000004 123456789 nan\n");

    // A failed export keeps the old file and says so.
    const std::string under = path + "/x.txt";
    // Writing under a regular file treated as a folder cannot open, so the export returns -1 and
    // shows the reason.
    EXPECT_EQ(model.saveText(under.c_str()), -1);
    ASSERT_EQ(picture.messages.size(), 1u);
    EXPECT_NE(picture.messages[0].find("Cannot open file \"" + under + "\" for writing: "), std::string::npos);

    // ".emf" in any case is the picture's metafile, an image format its bitmap, anything else the text
    // form; a failed export is told with the reason the picture gives.
    const struct {
        const char* name;
        int pictureResult;
        const char* why;
        const char* exported; // "" : the text form
        const char* box;      // null: none
    } cases[] = {
        {"a.png", 0, "", "bitmap", nullptr},
        {"a.EMF", 0, "", "emf", nullptr},
        {"a.emf", 0, "", "emf", nullptr},
        {"a.svg", 0, "", "", nullptr},
        {"a.png", -1, "", "bitmap", "Saving of image file failed."},
        {"a.Emf", -1, "Cannot write the metafile \"x\": why.", "emf",
         "Saving of image file failed.\nCannot write the metafile \"x\": why."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stub's result and reason for this case; the records are cleared before the call.
        picture.exportResult = c.pictureResult;
        picture.exportWhy = c.why;
        picture.exports.clear();
        picture.messages.clear();
        logged.clear();
        // saveImage returns what the picture's export returned.
        EXPECT_EQ(model.saveImage(scratch(c.name).c_str(), 10, 10, 2, 7), c.pictureResult);
        EXPECT_EQ(picture.exports, *c.exported ? std::vector<std::string>{c.exported} : std::vector<std::string>{});
        EXPECT_EQ(picture.messages, c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
        EXPECT_EQ(logged, picture.messages) << "what the user is told is in the log too";
    }
    // The unknown ".svg" name fell back to the text form.
    EXPECT_EQ(readAll(scratch("a.svg")), "1 0.5 1e-07\n0.30000000000000004 123456789 nan\n");
    // Without a picture, saveImage refuses with -1, even for a text path.
    model.setPicture(nullptr);
    EXPECT_EQ(model.saveImage(path.c_str(), 1, 1, 0, 0), -1);
}

} // namespace
