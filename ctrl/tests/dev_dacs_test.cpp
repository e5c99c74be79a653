// DACs through the C API: checks, the reference derivation, defaults, sending, analog read-back and the
// external DAC, against what the fake hardware received.
#include "dev_fixture.h"

#include <cmath>
#include <vector>

namespace {

using namespace devtest;

// Devices: 0 one type-1 chip, 1 four type-1 chips, 2 one type-2 chip, 3 four type-3 chips.
class DacTest : public DeviceTest {
protected:
    // The base SetUp runs first, so the fake hardware and registry exist before initWith builds
    // the four devices. The counters are static, so the capture-less callbacks can reach them, and
    // they outlive each test, so they are reset here.
    void SetUp() override
    {
        DeviceTest::SetUp();
        dacsChanged = 0;
        extChanged = 0;
        initWith({{1, 1}, {4, 1}, {1, 2}, {4, 3}});
        setCbDacsChanged([](int) { ++dacsChanged; });
        setCbExtDacChanged([](int) { ++extChanged; });
    }

    // Holds what the fake hardware last received for one device: the DAC values, the sense and
    // external-DAC switches, and one code per chip.
    struct Sent {
        std::vector<uint16_t> dacs;
        int senseOn = 0;
        int extDacOn = 0;
        std::vector<int> codes;
    };
    // The buffers allow 64 DAC values and 4 codes. The DAC list is then cut to the count the fake
    // reports, for example 52 for device 1 (4 chips × 13). The codes keep all 4 entries.
    Sent lastSent(int id)
    {
        Sent s;
        s.dacs.resize(64);
        s.codes.resize(4);
        int count = 0;
        control("fake").lastDacs(id, s.dacs.data(), 64, &count, &s.senseOn, &s.extDacOn, s.codes.data(), 4);
        s.dacs.resize(static_cast<size_t>(count));
        return s;
    }
    // Reads every chip at once (chip -1), so size must be the whole device: chips × DACs per chip.
    std::vector<uint16_t> stored(unsigned dev, int size)
    {
        std::vector<uint16_t> v(static_cast<size_t>(size));
        EXPECT_EQ(getDACs(dev, v.data(), size, -1), 0);
        return v;
    }
    // The fake counts its hwSetTvkDACs calls. Comparing the count before and after a call shows
    // whether anything went to the hardware.
    int64_t sends(int id) { return control("fake").counter(id, "calls.hwSetTvkDACs"); }

    // Atomic because the callbacks may be called from a thread other than the one that reads the
    // counts.
    static inline std::atomic<int> dacsChanged{0};
    static inline std::atomic<int> extChanged{0};
};

// Device 2 holds one type-2 chip, which has 15 DACs. Its widths are joined into one string so the
// whole layout is checked at once, and THL at index 6 is one of the two 10-bit DACs.
TEST_F(DacTest, NamesAndWidths)
{
    const char** names = nullptr;
    const int* bits = nullptr;
    int count = 0;
    ASSERT_EQ(getDACsNames(2, &names, &bits, &count), 0);
    ASSERT_EQ(count, 15);
    std::string widths;
    for (int i = 0; i < count; ++i)
        widths += std::to_string(bits[i]) + (i + 1 < count ? "," : "");
    EXPECT_EQ(widths, "8,8,8,8,8,8,10,4,10,4,8,8,8,8,8");
    EXPECT_STREQ(names[6], "THL");
}

// A refused call changes nothing and sends nothing. A value that its DAC cannot hold is refused too, naming
// the DAC, the value and the range: stored, it was saved into DAC files that no load could take.
TEST_F(DacTest, SizeChipAndValueChecks)
{
    // One refused setDACs call: the device, the array size, the chip (-1 for all), the expected
    // message and an optional out-of-range value.
    struct Case {
        unsigned dev;
        int size;
        int chip;
        const char* message;
        int at = -1;        // the value at this position of the array is replaced
        uint16_t value = 0; // by this one
        bool getRefused = true;
    };
    // Sizes follow chips × 13 for type 1. Device 1 wants 52 for all chips and 13 for a single
    // chip. Position 39 of the 52 is chip 3, DAC 0 (39 = 3×13 + 0), which is why DelayN of chip 3
    // is named.
    const Case cases[] = {
        {1, 13, -1, "Invalid DAC values array size, size: 13, required: 52"},
        {1, 52, 0, "Invalid DAC values array size, size: 52, required: 13"},
        {1, 13, 4, "Invalid chip number (4), 4 chips present (0-3)."},
        {0, 13, -2, "Invalid chip number (-2), 1 chips present (0-0)."},
        {0, 13, 1, "Invalid chip number (1), 1 chips present (0-0)."},
        {0, 13, -1, "Invalid value of DAC THL (chip 0): 300, allowed range: 0-255.", 8, 300, false},
        {1, 13, 2, "Invalid value of DAC RefLVDS (chip 2): 256, allowed range: 0-255.", 12, 256, false},
        {1, 52, -1, "Invalid value of DAC DelayN (chip 3): 65535, allowed range: 0-255.", 39, 65535, false},
        {2, 15, 0, "Invalid value of DAC THL (chip 0): 1024, allowed range: 0-1023.", 6, 1024, false},
        {2, 15, -1, "Invalid value of DAC THHCoarse (chip 0): 16, allowed range: 0-15.", 9, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // 7 fits every DAC width, so only the replaced value can be out of range.
        std::vector<uint16_t> values(64, 7);
        if (c.at >= 0)
            values[static_cast<size_t>(c.at)] = c.value;
        // The whole-device size: 52 for four type-1 chips, 15 for one type-2 chip, 13 for one
        // type-1 chip.
        const int all = c.dev == 1 ? 52 : c.dev == 2 ? 15 : 13;
        const auto before = stored(c.dev, all);
        const int64_t sentBefore = sends(static_cast<int>(c.dev));
        EXPECT_EQ(setDACs(c.dev, values.data(), c.size, c.chip, 0, 0), -2);
        int code = 0;
        EXPECT_EQ(deviceMessage(c.dev, &code), c.message);
        EXPECT_EQ(code, -2);
        // Value cases have a valid size and chip, so getDACs would succeed for them. Only the size
        // and chip cases expect getDACs to refuse too.
        if (c.getRefused) {
            EXPECT_EQ(getDACs(c.dev, values.data(), c.size, c.chip), -2);
        }
        EXPECT_EQ(stored(c.dev, all), before);
        EXPECT_EQ(sends(static_cast<int>(c.dev)), sentBefore);
    }
    // A null array is refused like a wrong size.
    EXPECT_EQ(setDACs(0, nullptr, 13, 0, 0, 0), -2);
    // The largest value of each width is taken.
    std::vector<uint16_t> widest = {255, 255, 255, 255, 255, 255, 1023, 15, 1023, 15, 255, 255, 255, 255, 255};
    // Each DAC is set to the top of its width (255, 1023 or 15), so this checks the inclusive
    // upper bound.
    EXPECT_EQ(setDACs(2, widest.data(), 15, -1, 0, 0), 0);
    EXPECT_EQ(stored(2, 15), widest);
}

// Setting one chip still sends the whole device. Chip 2's 13 values land at offsets 26–38 (2 ×
// 13), and the call triggers exactly one change notification.
TEST_F(DacTest, OneChipRowAndAllChips)
{
    std::vector<uint16_t> row(13);
    for (int i = 0; i < 13; ++i)
        row[static_cast<size_t>(i)] = static_cast<uint16_t>(100 + i);
    const int notified = dacsChanged;
    ASSERT_EQ(setDACs(1, row.data(), 13, 2, 0, 0), 0);
    EXPECT_EQ(dacsChanged, notified + 1);
    std::vector<uint16_t> back(13);
    ASSERT_EQ(getDACs(1, back.data(), 13, 2), 0);
    EXPECT_EQ(back, row);
    const Sent sent = lastSent(1);
    ASSERT_EQ(sent.dacs.size(), 52u);
    EXPECT_EQ(std::vector<uint16_t>(sent.dacs.begin() + 26, sent.dacs.begin() + 39), row);
    EXPECT_EQ(sent.senseOn, 0);
    EXPECT_EQ(sent.extDacOn, 0);
    EXPECT_EQ(sent.codes, (std::vector<int>{0, 0, 0, 0}));
}

// setDACRefCoef takes six numbers, one slope/offset pair for each of chips 1–3. Its last argument
// picks the set: 1 for THL, 2 for THH. With flag bit 0, setDACs derives each other chip's THL from
// chip 0's. Chip 1 gets 1×100+10 = 110, chip 2 gets 1×100−300 = −200, clamped to 0, and chip 3
// gets 2×100+0 = 200.
TEST_F(DacTest, ReferenceDerivation)
{
    const double low[] = {1.0, 10.0, 1.0, -300.0, 2.0, 0.0};
    const double high[] = {1.0, 5.0, 1.0, 5.0, 1.0, 5.0};
    ASSERT_EQ(setDACRefCoef(1, const_cast<double*>(low), 6, 1), 0);
    ASSERT_EQ(setDACRefCoef(1, const_cast<double*>(high), 6, 2), 0);
    double back[6] = {};
    ASSERT_EQ(getDACRefCoef(1, back, 6, 1), 0);
    EXPECT_EQ(back[3], -300.0);
    // The set and get size errors have slightly different wording. Each is checked by its own
    // text.
    EXPECT_EQ(setDACRefCoef(1, back, 4, 1), -2);
    EXPECT_EQ(deviceMessage(1), "Invalid array size of ref. coef., size: 4, required: 6");
    EXPECT_EQ(getDACRefCoef(1, back, 5, 1), -2);
    EXPECT_EQ(deviceMessage(1), "Invalid array size for ref. coef., size: 5, required: 6");

    std::vector<uint16_t> dacs(52, 50);
    dacs[8] = 100; // chip 0 THL
    ASSERT_EQ(setDACs(1, dacs.data(), 52, -1, 0, 1), 0);
    const auto result = stored(1, 52);
    EXPECT_EQ(result[8], 100);
    EXPECT_EQ(result[13 + 8], 110);
    EXPECT_EQ(result[26 + 8], 0); // 100 - 300 clamped, not wrapped
    EXPECT_EQ(result[39 + 8], 200);
    EXPECT_EQ(result[13 + 7], 50); // THH untouched without bit 1
    // What is sent is the derived set, not the array the caller passed.
    EXPECT_EQ(lastSent(1).dacs, result);

    // Flag 3 also sets bit 1, so chip 1's THH becomes 1×50+5 = 55 from chip 0's THH of 50, using
    // the THH coefficients.
    ASSERT_EQ(setDACs(1, dacs.data(), 52, -1, 0, 3), 0);
    EXPECT_EQ(stored(1, 52)[13 + 7], 55);
}

// With slope 2 and offset 1, any derived value would be 25, not 12. Finding the stored values
// unchanged shows flag 2 derives nothing on a type-3 device, but the values are still sent once.
TEST_F(DacTest, HighThresholdFlagOnTypeThreeOnlySends)
{
    const double coefs[] = {2.0, 1.0, 2.0, 1.0, 2.0, 1.0};
    ASSERT_EQ(setDACRefCoef(3, const_cast<double*>(coefs), 6, 2), 0);
    std::vector<uint16_t> dacs(56, 12); // within the 4 bits of THLCoarse
    const int64_t before = sends(3);
    ASSERT_EQ(setDACs(3, dacs.data(), 56, -1, 0, 2), 0);
    EXPECT_EQ(stored(3, 56), dacs);
    EXPECT_EQ(sends(3), before + 1);
}

// A single-chip device has no other chips to derive. A null, zero-size coefficient call succeeds,
// and flag 3 leaves the values as given.
TEST_F(DacTest, OneChipDeviceHasNoCoefficients)
{
    EXPECT_EQ(setDACRefCoef(0, nullptr, 0, 1), 0);
    std::vector<uint16_t> dacs(13, 9);
    ASSERT_EQ(setDACs(0, dacs.data(), 13, -1, 0, 3), 0);
    EXPECT_EQ(stored(0, 13), dacs);
}

// Values stay stored when the hardware refuses them, the change is still announced, and a refresh resends.
TEST_F(DacTest, RefusedSendKeepsValues)
{
    FakeControl& fake = control("fake");
    std::vector<uint16_t> dacs(13, 77);
    fake.set(0, "fail.hwSetTvkDACs", -4);
    const int notified = dacsChanged;
    EXPECT_EQ(setDACs(0, dacs.data(), 13, -1, 0, 0), -160);
    int code = 0;
    EXPECT_EQ(deviceMessage(0, &code), "Error occurred while setting Tarvik DACs: injected failure of hwSetTvkDACs");
    EXPECT_EQ(code, -160);
    EXPECT_EQ(dacsChanged, notified + 1);
    EXPECT_EQ(stored(0, 13), dacs);
    fake.set(0, "fail.hwSetTvkDACs", 0);
    // refreshDACs resends the stored values once the hardware accepts them again.
    EXPECT_EQ(refreshDACs(0), 0);
    EXPECT_EQ(dacsChanged, notified + 1); // refresh does not announce
    EXPECT_EQ(lastSent(0).dacs, dacs);

    // The defaults for a type-1 chip replace the stored values.
    EXPECT_EQ(setDACsDefault(0), 0);
    EXPECT_EQ(stored(0, 13), (std::vector<uint16_t>{0, 0, 128, 240, 110, 210, 255, 0, 200, 255, 128, 128, 128}));
}

TEST_F(DacTest, AnalogReadBack)
{
    // The fake senses 10 mV per sense code plus 1 mV per chip, +-1 mV alternating between readings.
    double values[2] = {-1, -1};
    // Arguments: device, output array, its size, DAC index, chip and reading count. A count of 0
    // gives one reading with no deviation, so values[1] is 0. The tolerance allows for the fake's
    // ±1 mV.
    ASSERT_EQ(getSingleDACAnalog(0, values, 2, 8, 0, 0), 0); // THL, sense code 11, one reading
    EXPECT_NEAR(values[0], 0.11, 0.0011);
    EXPECT_EQ(values[1], 0.0);
    const Sent sent = lastSent(0);
    // While sensing, the sense switch is on and chip 0's code is THL's sense code 11.
    EXPECT_EQ(sent.senseOn, 255);
    EXPECT_EQ(sent.codes[0], 11);

    // Two readings of 0.111 and 0.109 average to exactly 0.11, with a deviation of 0.001.
    ASSERT_EQ(getSingleDACAnalog(0, values, 2, 8, 0, 2), 0);
    EXPECT_NEAR(values[0], 0.11, 1e-12);
    EXPECT_NEAR(values[1], 0.001, 1e-9);

    // All chips: deviations follow only when the array holds them; nothing is written past its end.
    std::vector<double> five(5, -7.0);
    // All chips use a chip-major layout: four means first, then four deviations. A size of 5 holds
    // only the means, so element 4 keeps its -7.
    ASSERT_EQ(getSingleDACAnalog(1, five.data(), 5, 8, -1, 2), 0);
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(five[static_cast<size_t>(c)], 0.11 + 0.001 * c, 1e-12);
    EXPECT_EQ(five[4], -7.0);
    std::vector<double> eight(8, -7.0);
    ASSERT_EQ(getSingleDACAnalog(1, eight.data(), 8, 8, -1, 2), 0);
    EXPECT_NEAR(eight[7], 0.001, 1e-9);

    std::vector<double> three(3);
    // All four means must fit, so a size of 3 is refused before the DAC index is looked at.
    EXPECT_EQ(getSingleDACAnalog(1, three.data(), 3, 8, -1, 1), -2);
    EXPECT_EQ(deviceMessage(1), "Invalid DAC values array size, size: 3, required: 4");
    EXPECT_EQ(getSingleDACAnalog(1, eight.data(), 8, 13, -1, 1), -2);
    EXPECT_EQ(deviceMessage(1), "Invalid DAC number (13), 13 DACs present (0-12).");

    // A hardware read failure of -3 is reported as -159.
    control("fake").set(1, "fail.hwGetTvkDacVal", -3);
    EXPECT_EQ(getSingleDACAnalog(1, eight.data(), 8, 8, -1, 1), -159);
    EXPECT_EQ(deviceMessage(1),
              "Error occurred while reading analog value from Tarvik DACs): injected failure of hwGetTvkDacVal");
}

// Device 3 has four type-3 chips with 14 DACs each. senses lists the fake's sense code per DAC, so
// value [c×14 + j] is 0.01×sense + 0.001×c, ±1 mV.
TEST_F(DacTest, AllDacsAnalogLayout)
{
    const int* bits = nullptr;
    const char** names = nullptr;
    int count = 0;
    getDACsNames(3, &names, &bits, &count);
    const int senses[] = {15, 11, 7, 3, 4, 9, 6, 6, 12, 10, 13, 1, 2, 14};
    std::vector<double> values(static_cast<size_t>(4 * count));
    ASSERT_EQ(getDACsAnalog(3, values.data(), 4 * count, -1), 0);
    for (int c = 0; c < 4; ++c)
        for (int j = 0; j < count; ++j)
            EXPECT_NEAR(values[static_cast<size_t>(c * count + j)], 0.01 * senses[j] + 0.001 * c, 0.0011) << c << "/" << j;
    std::vector<double> one(static_cast<size_t>(count));
    // A single chip fills only count values. Chip 2's first DAC reads 0.15 + 0.002.
    ASSERT_EQ(getDACsAnalog(3, one.data(), count, 2), 0);
    EXPECT_NEAR(one[0], 0.15 + 0.002, 0.0011);
    // A count-sized array cannot hold all chips (4 × count), so chip -1 is refused.
    EXPECT_EQ(getDACsAnalog(3, one.data(), count, -1), -2);
}

TEST_F(DacTest, ExternalDac)
{
    FakeControl& fake = control("fake");
    // A negative index is read back as -1, while the value is kept as given.
    ASSERT_EQ(setExtDAC(1, -5, 1.5), 0);
    int index = 0;
    double value = 0;
    ASSERT_EQ(getExtDAC(1, &index, &value), 0);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(value, 1.5);
    EXPECT_EQ(fake.counter(1, "extDac.mV"), -1000);
    EXPECT_EQ(extChanged, 1);

    EXPECT_EQ(setExtDAC(1, 13, 1.0), -2);
    EXPECT_EQ(deviceMessage(1), "Invalid DAC number (13), 13 DACs present (0-12).");

    // Connecting DAC 8 turns on the external-DAC switch and puts THL's sense code on all four
    // chips.
    ASSERT_EQ(setExtDAC(1, 8, 0.75), 0); // drives THL, sense code 11
    EXPECT_EQ(fake.counter(1, "extDac.mV"), 750);
    Sent sent = lastSent(1);
    EXPECT_EQ(sent.extDacOn, 255);
    EXPECT_EQ(sent.codes, (std::vector<int>{11, 11, 11, 11}));
    EXPECT_EQ(extChanged, 2);

    // Sensing another DAC reconnects the external DAC afterwards.
    std::vector<double> values(8);
    // The size is 4, so only the four means are written. After sensing DAC 2, the external-DAC
    // switch and the THL codes are sent again.
    ASSERT_EQ(getSingleDACAnalog(1, values.data(), 4, 2, -1, 1), 0);
    sent = lastSent(1);
    EXPECT_EQ(sent.senseOn, 0);
    EXPECT_EQ(sent.extDacOn, 255);
    EXPECT_EQ(sent.codes, (std::vector<int>{11, 11, 11, 11}));

    // A failed hwSetExtDac (-2) returns -164 and leaves the previous index and value in place.
    fake.set(1, "fail.hwSetExtDac", -2);
    EXPECT_EQ(setExtDAC(1, 2, 3.0), -164);
    EXPECT_EQ(deviceMessage(1), "Error occurred while setting external DAC: injected failure of hwSetExtDac");
    ASSERT_EQ(getExtDAC(1, &index, &value), 0);
    EXPECT_EQ(index, 8);
    EXPECT_EQ(value, 0.75);
}

} // namespace
