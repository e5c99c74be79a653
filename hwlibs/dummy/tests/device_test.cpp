// The simulated devices through the function table: settings file and enumeration, device description,
// hardware-info items, refused ids, indices and sizes, exposure timing, the read-out arithmetic, test
// pulses and the digital test.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dummy_library.h"
#include "platform/ini.h"
#include "pluginfw/tvk_utils.h"
#include "wait_until.h"

#include <sys/stat.h>

using namespace hwdummytest;

namespace {

// A library with one device whose input is a constant image of the given value.
struct OneDevice {
    // Writes the image before initAll because hwInit opens the device's input file, and a device
    // whose file is missing fails to open (see DeviceWithoutItsImageIsNamedAtTheEnd).
    // dummy_2000.txt is the file device 0 reads by default, so afterwards every exposure of device
    // 0 starts from kPixels copies of value.
    explicit OneDevice(int16_t value) : lib(iniWithCount(1))
    {
        std::vector<int16_t> image(kPixels, value);
        char err[4096];
        // A failure here is only an EXPECT, so the next line still runs and shows whether the
        // device opened anyway.
        EXPECT_EQ(writeAsciiI16File(lib.path("dummy_2000.txt").c_str(), image.data(), kPixels, kWidth, err), 0);
        EXPECT_EQ(lib.initAll(), std::vector<int>{0});
    }
    DummyLibrary lib;
    const _HwFuncTable& hw() const { return lib.hw(); }
};

// Builds a pixel configuration that masks every third pixel and leaves the others enabled. Pixels
// 0, 3, 6, … get 0xFE, which clears bit 0, and all others keep 0xFF. The tests then expect a pixel
// to read 0 exactly when cfg[i] & 1 is 0, so pixels 1 and 2 count and pixel 3 reads 0.
std::vector<uint8_t> maskEveryThirdPixel()
{
    std::vector<uint8_t> cfg(kPixels, 0xFF);
    for (uint32_t i = 0; i < kPixels; i += 3)
        cfg[i] = 0xFE; // bit 0 clear: the pixel does not count
    return cfg;
}

// Counts that the read-out must give for an input value with the measured exposure (noise off).
uint16_t expectedCount(int16_t value, double elapsed, double timeElement)
{
    // Models the read-out as input × elapsed/timeElement, clamped to 1999999999 and cut to an
    // integer, then folded modulo 8001 into 0..8000. For example, 1000 × 0.05/0.1 gives 500, and
    // 20000 × 0.02/0.02 gives 20000 % 8001 = 3998. A negative product gives 0, and so does a NaN
    // such as 0 × infinity, because both comparisons are then false.
    const double product = value * (elapsed / timeElement);
    uint32_t v = 0;
    if (product >= 1999999999.0)
        v = 1999999999u;
    else if (product > 0)
        v = static_cast<uint32_t>(product);
    // The clamp value itself folds to 1999999999 % 8001 = 6031, which is what any product at or
    // above the limit reads.
    return static_cast<uint16_t>(v % 8001);
}

// With no settings file, hwGetFirst returns 1 (no device, which is not an error). Loading also
// creates the file with Count and Unique both set to 0.
TEST(DummySettings, MissingFileGivesNoDeviceAndGetsBothKeys)
{
    DummyLibrary lib(std::nullopt);
    int id = -1;
    EXPECT_EQ(lib.hw().hwGetFirst(&id), 1);
    EXPECT_EQ(plat::iniRead(lib.iniPath(), "Dummy", "Count"), "0");
    EXPECT_EQ(plat::iniRead(lib.iniPath(), "Dummy", "Unique"), "0");
}

// A settings file that is there but cannot be read is named with its reason when the devices are looked
// for (before, the devices were just missing), and it is left as it is.
TEST(DummySettings, UnreadableFileIsNamedWithItsReason)
{
    // Each case makes tvkHwDummy.ini unreadable in its own way and gives the reason the general
    // error text must carry.
    const struct {
        const char* what;
        void (*make)(const std::string& path);
        const char* reason;
    } cases[] = {
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "it is not a regular file"},
        {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "it is not a regular file"},
        {"above 64 MB",
         [](const std::string& p) {
             // The file starts as a valid two-device ini and is then grown one byte past 64 MiB.
             // This shows that the size limit refuses it, not its content.
             writeAll(p, iniWithCount(2));
             std::filesystem::resize_file(p, (std::uintmax_t(64) << 20) + 1); // sparse: no disk used
         },
         "it is larger than 64 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh folder with its own copy of the library. The expected message
        // names folder + "/tvkHwDummy.ini", so the settings file is the one beside that copy.
        const std::string folder = ombrel_test::scratchDir(std::string("hwdummy-unreadable-") + c.what);
        std::filesystem::copy_file(HWDUMMY_LIBRARY_PATH, folder + "/tvkHwDummy.so");
        const std::string ini = folder + "/tvkHwDummy.ini";
        c.make(ini);
        // The type and size are recorded before loading so the checks after unload can show the
        // library left the file as it was. The size is 0 for the FIFO and the folder, so only the
        // large file gets the size check.
        const auto type = std::filesystem::status(ini).type();
        const auto size = std::filesystem::is_regular_file(ini) ? std::filesystem::file_size(ini) : 0;
        DummyLibrary lib(DummyLibrary::InFolder{folder});
        int id = -1;
        // An unreadable file gives kHwError, not the 1 that a missing file gives, so callers can
        // tell the two apart.
        EXPECT_EQ(lib.hw().hwGetFirst(&id), kHwError);
        EXPECT_EQ(std::string(lib.hw().hwGetLastErrorGeneral()),
                  "Cannot read the settings file \"" + ini + "\": " + c.reason + ".");
        // Unloading first means anything the library writes back at unload would already show in
        // the checks below.
        lib.unload();
        EXPECT_EQ(std::filesystem::status(ini).type(), type);
        if (size) {
            EXPECT_EQ(std::filesystem::file_size(ini), size);
        }
        std::filesystem::remove_all(folder);
    }
}

// Lower-case section and key names still count as Dummy/Count, and the rewrite adds Unique. It
// keeps the leading comment line.
TEST(DummySettings, KeysAreWrittenBackAtLoadKeepingOtherLines)
{
    DummyLibrary lib(std::string("; simulated detectors\n[dummy]\ncount = 2\n"));
    const std::string text = readAll(lib.iniPath());
    EXPECT_NE(text.find("; simulated detectors"), std::string::npos);
    EXPECT_EQ(plat::iniRead(lib.iniPath(), "Dummy", "Count"), "2");
    EXPECT_EQ(plat::iniRead(lib.iniPath(), "Dummy", "Unique"), "0");
    // Count 2 from the lower-case key gives two devices that open.
    EXPECT_EQ(lib.initAll(), (std::vector<int>{0, 1}));
}

// Sets a time element of 2.5 on device 0 before raising Count, to see whether re-enumeration keeps
// the existing device object.
TEST(DummyEnumeration, RaisingCountAddsDevicesAndKeepsTheOld)
{
    DummyLibrary lib(iniWithCount(1));
    const auto& hw = lib.hw();
    ASSERT_EQ(lib.initAll(), std::vector<int>{0});
    ASSERT_EQ(lib.setDouble(0, kTimeElement, 2.5), 0);

    ASSERT_EQ(plat::writeProfileString("Dummy", "Count", "3", lib.iniPath().c_str()), 0);
    // Re-reading the settings adds ids 1 and 2. The new devices get chipboard ids 2000 + id, so
    // 2001 and 2002.
    EXPECT_EQ(lib.initAll(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(lib.get<double>(0, kTimeElement), 2.5) << "device 0 was replaced";
    for (int id : {1, 2}) {
        _DevInfo info{};
        ASSERT_EQ(hw.hwGetDevInfo(id, &info), 0);
        EXPECT_STREQ(info.chipboardId, std::to_string(2000 + id).c_str());
    }

    // Lowering Count removes nothing.
    ASSERT_EQ(plat::writeProfileString("Dummy", "Count", "1", lib.iniPath().c_str()), 0);
    // Enumeration still yields all three devices after Count drops to 1, so devices are only ever
    // added.
    EXPECT_EQ(lib.initAll(), (std::vector<int>{0, 1, 2}));
}

// A Count of 100000 is capped at 64 devices, ids 0 to 63. The enumeration that runs past the cap
// ends with kHwError, not 1, and the message names the limit.
TEST(DummyEnumeration, DeviceCountIsCappedWithAMessage)
{
    DummyLibrary lib(iniWithCount(100000));
    const auto& hw = lib.hw();
    int id = -1;
    int found = 0;
    int r = hw.hwGetFirst(&id);
    for (; r == 0; r = hw.hwGetNext(&id))
        ++found;
    EXPECT_EQ(found, 64);
    EXPECT_EQ(r, kHwError) << "the cap must be reported";
    EXPECT_NE(std::string(hw.hwGetLastErrorGeneral()).find("limit of 64"), std::string::npos)
        << hw.hwGetLastErrorGeneral();
    _DevInfo info{};
    // Id 63 is the last valid device, and 64 is refused like any unknown id.
    EXPECT_EQ(hw.hwGetDevInfo(63, &info), 0);
    EXPECT_EQ(hw.hwGetDevInfo(64, &info), kHwError);
}

TEST(DummyEnumeration, NegativeCountGivesNoDevice)
{
    DummyLibrary lib(iniWithCount(-3));
    int id = -1;
    // A negative Count is treated like 0: hwGetFirst reports no device with 1.
    EXPECT_EQ(lib.hw().hwGetFirst(&id), 1);
}

// The device-control library opens each device as it is enumerated and drops one that fails. A device
// whose input image is missing must not vanish without a word: the end of the enumeration names the file.
TEST(DummyEnumeration, DeviceWithoutItsImageIsNamedAtTheEnd)
{
    // Only device 0's image exists at first, so devices 1 and 2 fail in hwInit.
    DummyLibrary lib(iniWithCount(3, 1)); // each device reads its own dummy_<chipboard id>.txt
    const auto& hw = lib.hw();
    std::vector<int16_t> image(kPixels, 10);
    char err[4096];
    auto writeImage = [&](const char* name) {
        ASSERT_EQ(writeAsciiI16File(lib.path(name).c_str(), image.data(), kPixels, kWidth, err), 0) << err;
    };
    // Enumerates as the device-control library does; returns the ids that opened and the last result.
    auto enumerate = [&](int* last) {
        std::vector<int> opened;
        int id = -1;
        int r = hw.hwGetFirst(&id);
        for (; r == 0; r = hw.hwGetNext(&id))
            if (hw.hwInit(id) == 0)
                opened.push_back(id);
        *last = r;
        return opened;
    };
    writeImage("dummy_2000.txt");

    int last = 0;
    // The enumeration ends with kHwError instead of the usual 1 because devices failed to open.
    // The general error text carries one entry per failed device, with its chipboard id and the
    // missing file.
    EXPECT_EQ(enumerate(&last), std::vector<int>{0});
    EXPECT_EQ(last, kHwError);
    const std::string report = hw.hwGetLastErrorGeneral();
    for (const char* expected : {"Simulated device 2001: Cannot open file", "dummy_2001.txt",
                                 "Simulated device 2002: Cannot open file", "dummy_2002.txt"})
        EXPECT_NE(report.find(expected), std::string::npos) << expected << " missing from: " << report;

    // Only what failed in this enumeration is named.
    writeImage("dummy_2001.txt");
    EXPECT_EQ(enumerate(&last), (std::vector<int>{0, 1}));
    EXPECT_EQ(last, kHwError);
    EXPECT_EQ(std::string(hw.hwGetLastErrorGeneral()).find("dummy_2001.txt"), std::string::npos);
    EXPECT_NE(std::string(hw.hwGetLastErrorGeneral()).find("dummy_2002.txt"), std::string::npos);

    writeImage("dummy_2002.txt");
    EXPECT_EQ(enumerate(&last), (std::vector<int>{0, 1, 2}));
    // With every image present, the enumeration ends with the plain 1 that means no more devices.
    EXPECT_EQ(last, 1);
}

// Checks the description of device 1 and the table entries that have no visible effect on the
// simulation.
TEST(DummyDevice, DescriptionAndTable)
{
    DummyLibrary lib(iniWithCount(2));
    const auto& hw = lib.hw();
    // The table's size field equals sizeof(_HwFuncTable), so a caller can check the table layout
    // it was given.
    EXPECT_EQ(hw.size, sizeof(_HwFuncTable));
    lib.initAll();
    _DevInfo info{};
    ASSERT_EQ(hw.hwGetDevInfo(1, &info), 0);
    // 65536 pixels with a row length of 256 is 256 rows of 256, which matches kPixels used
    // throughout.
    EXPECT_EQ(info.pixelCount, 65536);
    EXPECT_EQ(info.rowLength, 256);
    EXPECT_EQ(info.chipCount, 1);
    EXPECT_EQ(info.chipRows, 1);
    EXPECT_EQ(info.chipType, 1);
    EXPECT_STREQ(info.chipboardId, "2001");
    EXPECT_STREQ(info.interfaceName, "dummy");
    EXPECT_EQ(info.acqModeMask, 1u);
    EXPECT_EQ(info.callbackSupported, 0);
    EXPECT_EQ(info.clockMHz, 100.0);
    EXPECT_EQ(info.hwTimerMax, 1000000.0);
    EXPECT_EQ(info.hwTimerStep, 0.01);
    EXPECT_EQ(info.maxTestPulseCount, 10000u);
    EXPECT_EQ(info.maxTestPulseHeight, 1.2);
    EXPECT_EQ(info.maxTestPulsePeriod, 0.00001);
    EXPECT_EQ(info.reserved, 0.0);
    EXPECT_EQ(info.extDacMax, 5.0);
    // 0.0012210012… is 5.0/4095 within the 1e-15 tolerance, that is, extDacMax spread over 4095
    // steps.
    EXPECT_NEAR(info.extDacStep, 0.0012210012210012, 1e-15);

    // There are seven hw-info items, which ItemsDescribeThemselves lists one by one.
    EXPECT_EQ(hw.hwGetHwInfoCount(), 7);
    double v = 0;
    EXPECT_EQ(hw.hwGetTvkDacVal(0, 0, &v), 0);
    EXPECT_EQ(v, 1.0);
    const uint16_t dacs[14] = {};
    // Fourteen DAC values are accepted here, and TableEntriesExportedByName passes thirteen. Both
    // sizes succeed.
    EXPECT_EQ(hw.hwSetTvkDACs(0, dacs, 14, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(hw.hwSetExtDac(0, 1.0), 0);
    EXPECT_EQ(hw.hwGeneralReset(0), 0);
    EXPECT_EQ(hw.hwSetCb(nullptr), 0);
    EXPECT_EQ(hw.hwSetCbTag(0, nullptr), 0);
    EXPECT_EQ(hw.hwCloseDevice(0), 0);
}

// Besides its table, the library exports the general error text and the DAC functions by name; they answer
// as the table's entries do.
TEST(DummyDevice, TableEntriesExportedByName)
{
    // Looks up the exported functions by name and checks that they behave like the table entries.
    DummyLibrary lib(iniWithCount(1));
    lib.initAll();
    plat::Module module; // the loaded library once more
    // Opening the library file again gives the already loaded instance, so the exported functions
    // share its state with lib.hw().
    ASSERT_TRUE(module.open(lib.path("tvkHwDummy.so"))) << module.error();
    const auto general = reinterpret_cast<const char* (*)()>(module.symbol("hwGetGlobalLastError"));
    const auto setDacs = reinterpret_cast<decltype(_HwFuncTable::hwSetTvkDACs)>(module.symbol("hwSetTvkDACs"));
    const auto dacValue = reinterpret_cast<decltype(_HwFuncTable::hwGetTvkDacVal)>(module.symbol("hwGetTvkDacVal"));
    ASSERT_TRUE(general && setDacs && dacValue) << module.error();
    const uint16_t dacs[13] = {};
    EXPECT_EQ(setDacs(0, dacs, 13, 0, 0, nullptr, 0), 0);
    double v = 0;
    EXPECT_EQ(dacValue(0, 0, &v), 0);
    EXPECT_EQ(v, 1.0);
    // With one device, id 5 is unknown. The exported general-error function then shows "Invalid HW
    // ID".
    EXPECT_EQ(dacValue(5, 0, &v), kHwError);
    EXPECT_STREQ(general(), "Invalid HW ID");
    // The exported function and the table entry return the same pointer, so both read one shared
    // general-error buffer.
    EXPECT_EQ(general(), lib.hw().hwGetLastErrorGeneral());
    EXPECT_EQ(setDacs(-1, dacs, 13, 0, 0, nullptr, 0), kHwError);
    EXPECT_STREQ(general(), "Invalid HW ID");
}

// With two devices, ids 2 and 5 are past the end, and -1 and INT32_MIN are negative. Every
// function must refuse each of them.
TEST(DummyDevice, UnknownIdsAreRefusedByEveryFunction)
{
    DummyLibrary lib(iniWithCount(2));
    const auto& hw = lib.hw();
    lib.initAll();
    uint32_t flags = 0;
    HwInfoItem item{};
    int size = 0;
    _DevInfo info{};
    _AcqPars pars{0, 0, 1, 1, 0.1};
    double d = 0;
    int busy = 0;
    uint8_t cfg[1] = {};
    uint16_t counts[1] = {};
    // Each entry wraps one table function with valid-looking other arguments, so only the id can
    // cause the refusal.
    const std::vector<std::pair<const char*, std::function<int(int)>>> calls = {
        {"hwInit", [&](int id) { return hw.hwInit(id); }},
        {"hwGetHwInfoFlags", [&](int id) { return hw.hwGetHwInfoFlags(id, 0, &flags); }},
        {"hwGetHwInfo", [&](int id) { return hw.hwGetHwInfo(id, 0, &item, &size); }},
        {"hwSetHwInfo", [&](int id) { return hw.hwSetHwInfo(id, 0, &flags, 4); }},
        {"hwGetDevInfo", [&](int id) { return hw.hwGetDevInfo(id, &info); }},
        {"hwGetAcqTime", [&](int id) { return hw.hwGetAcqTime(id, &d); }},
        {"hwSetAcqPars", [&](int id) { return hw.hwSetAcqPars(id, &pars); }},
        {"hwStartAcquisition", [&](int id) { return hw.hwStartAcquisition(id); }},
        {"hwStopAcquisition", [&](int id) { return hw.hwStopAcquisition(id); }},
        {"hwTestPulses", [&](int id) { return hw.hwTestPulses(id, 1.0, 1e-6, 10); }},
        {"hwSetTvkDACs", [&](int id) { return hw.hwSetTvkDACs(id, nullptr, 0, 0, 0, nullptr, 0); }},
        {"hwGetTvkDacVal", [&](int id) { return hw.hwGetTvkDacVal(id, 0, &d); }},
        {"hwSetExtDac", [&](int id) { return hw.hwSetExtDac(id, 0.5); }},
        {"hwSetPixelsCfg", [&](int id) { return hw.hwSetPixelsCfg(id, cfg, 1); }},
        {"hwResetMatrix", [&](int id) { return hw.hwResetMatrix(id); }},
        {"hwReadMatrix", [&](int id) { return hw.hwReadMatrix(id, counts, 1); }},
        {"hwWriteMatrix", [&](int id) { return hw.hwWriteMatrix(id, counts, 1); }},
        {"hwGeneralReset", [&](int id) { return hw.hwGeneralReset(id); }},
        {"hwCheckBusy", [&](int id) { return hw.hwCheckBusy(id, &busy); }},
    };
    for (const auto& [name, call] : calls) {
        for (int id : {2, 5, -1, INT32_MIN}) {
            EXPECT_EQ(call(id), kHwError) << name << " with id " << id;
            // hwGetLastError accepts an unknown id too, and it returns the same "Invalid HW ID"
            // text as the general error.
            EXPECT_STREQ(hw.hwGetLastError(id), "Invalid HW ID") << name << " with id " << id;
            EXPECT_STREQ(hw.hwGetLastErrorGeneral(), "Invalid HW ID");
        }
    }
}

// Checks the name, description, type, count and flags of each of the seven items, then the default
// values after hwInit.
TEST(DummyHwInfo, ItemsDescribeThemselves)
{
    DummyLibrary lib(iniWithCount(1));
    const auto& hw = lib.hw();
    lib.initAll();
    const struct {
        const char* name;
        const char* description;
        uint32_t type, count, flags;
    } items[] = {
        {"Version", "Dummy HW version", TYPE_U32, 1, 0},
        {"Poisson noise", "Simulate Poisson noise", TYPE_BOOL, 1, 7},
        {"Time element", "Size of time element for acquisition simulation", TYPE_DOUBLE, 1, 3},
        {"Data file name", "Data file name for first image", TYPE_CHAR, 512, 3},
        {"Data file count", "Number of input data files (for images)", TYPE_U32, 1, 3},
        {"Cache count", "Number of input data files which can be cached", TYPE_U32, 1, 3},
        {"Image counter", "Number of next image", TYPE_U32, 1, 2},
    };
    for (int i = 0; i < 7; ++i) {
        // 512 bytes is enough for the largest item, the 512-character file name, so every item
        // fits.
        char data[512];
        HwInfoItem item{};
        item.data = data;
        int size = sizeof data;
        ASSERT_EQ(hw.hwGetHwInfo(0, i, &item, &size), 0) << i;
        EXPECT_STREQ(item.name, items[i].name);
        EXPECT_STREQ(item.description, items[i].description);
        EXPECT_EQ(item.type, items[i].type) << i;
        EXPECT_EQ(item.count, items[i].count) << i;
        EXPECT_EQ(item.flags, items[i].flags) << i;
        // lib.flags must agree with the flags reported in the item description.
        EXPECT_EQ(lib.flags(0, i), items[i].flags) << i;
    }
    EXPECT_EQ(lib.get<uint32_t>(0, kVersion), 2u);
    EXPECT_EQ(lib.get<int32_t>(0, kPoissonNoise), 1);
    EXPECT_EQ(lib.get<double>(0, kTimeElement), 1.0);
    // The default file name is dummy_2000.txt, kept relative to the library's folder.
    EXPECT_EQ(lib.fileName(0), "dummy_2000.txt") << "the default name after hwInit, relative to the library";
    EXPECT_EQ(lib.get<uint32_t>(0, kDataFileCount), 1u);
    EXPECT_EQ(lib.get<uint32_t>(0, kCacheCount), 1u);
    EXPECT_EQ(lib.get<uint32_t>(0, kImageCounter), 0u);
}

// Checks that bad item indices, buffer sizes, values and unterminated names are refused and leave
// the items unchanged.
TEST(DummyHwInfo, RefusesBadIndicesSizesAndBuffers)
{
    DummyLibrary lib(iniWithCount(1));
    const auto& hw = lib.hw();
    lib.initAll();
    // Index 7 is one past the last item, and 8, -1 and INT32_MIN are further out. The flags, get
    // and set calls all refuse them. The error text quotes the index back, for example "Invalid
    // index (-1) of hw specific info item.".
    for (int index : {7, 8, -1, INT32_MIN}) {
        uint32_t flags = 0;
        EXPECT_EQ(hw.hwGetHwInfoFlags(0, index, &flags), kHwError);
        EXPECT_STREQ(hw.hwGetLastError(0), ("Invalid index (" + std::to_string(index) +
                                            ") of hw specific info item.").c_str());
        HwInfoItem item{};
        int size = 0;
        EXPECT_EQ(hw.hwGetHwInfo(0, index, &item, &size), kHwError);
        EXPECT_EQ(hw.hwSetHwInfo(0, index, &flags, 4), kHwError);
    }

    // A 4-byte buffer for the 512-character name: described, the need reported, nothing copied.
    char small[4] = {'x', 'x', 'x', 'x'};
    HwInfoItem item{};
    item.data = small;
    int size = sizeof small;
    // A too-small buffer returns kHwErrorBufferSmall and writes the needed size, 512, into size.
    // It still fills in the item description.
    EXPECT_EQ(hw.hwGetHwInfo(0, kDataFileName, &item, &size), kHwErrorBufferSmall);
    EXPECT_EQ(size, 512);
    EXPECT_STREQ(item.name, "Data file name");
    EXPECT_EQ(item.type, static_cast<uint32_t>(TYPE_CHAR));
    EXPECT_EQ(std::string(small, 4), "xxxx");
    EXPECT_STREQ(hw.hwGetLastError(0), "Invalid size of buffer for hw specific info item data.");

    // Setting with the wrong size changes nothing.
    const double te = 3.0;
    // The double item needs 8 bytes, so passing 4 is refused and 1.0 stays.
    EXPECT_EQ(hw.hwSetHwInfo(0, kTimeElement, &te, 4), kHwError);
    EXPECT_STREQ(hw.hwGetLastError(0), "Invalid size of data for hw specific info item.");
    EXPECT_EQ(lib.get<double>(0, kTimeElement), 1.0);

    // A time element that is negative or no finite number is refused (0 serves the image as read).
    for (const double bad : {-1.0, -1e-300, std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(hw.hwSetHwInfo(0, kTimeElement, &bad, 8), kHwError);
        EXPECT_NE(std::string(hw.hwGetLastError(0)).find("time element"), std::string::npos);
        EXPECT_EQ(lib.get<double>(0, kTimeElement), 1.0);
    }

    // An item that is not writable is left alone, and that is no failure.
    EXPECT_EQ(lib.setU32(0, kVersion, 7), 0);
    EXPECT_EQ(lib.get<uint32_t>(0, kVersion), 2u);

    // A name without its terminating zero is refused.
    const std::string before = lib.fileName(0);
    // 512 bytes of 'a' fill the whole field with no zero, so the name cannot end inside it and is
    // refused.
    char unterminated[512];
    std::memset(unterminated, 'a', sizeof unterminated);
    EXPECT_EQ(hw.hwSetHwInfo(0, kDataFileName, unterminated, sizeof unterminated), kHwError);
    EXPECT_EQ(lib.fileName(0), before);
}

// A cache count of 5,000,000 is reported as an error, yet the stored value becomes the limit of
// 1024 instead of staying unchanged.
TEST(DummyHwInfo, CacheCountIsCappedWithAMessage)
{
    OneDevice d(10);
    EXPECT_EQ(d.lib.setU32(0, kCacheCount, 5000000), kHwError);
    EXPECT_NE(std::string(d.hw().hwGetLastError(0)).find("limit of 1024"), std::string::npos)
        << d.hw().hwGetLastError(0);
    EXPECT_EQ(d.lib.get<uint32_t>(0, kCacheCount), 1024u);
    std::vector<uint16_t> counts;
    EXPECT_EQ(d.lib.readImage(0, counts), 0) << "the input stays usable";
    EXPECT_EQ(counts[0], 10);
}

TEST(DummyAcquisition, ExposureIsTimedByTheDevice)
{
    // Uses a 0.2 s manual exposure, so the device, not the caller, ends it.
    OneDevice d(100);
    const auto& hw = d.hw();
    const _AcqPars pars{0, 0, 1, ACQMODE_MANUAL, 0.2};
    ASSERT_EQ(hw.hwSetAcqPars(0, &pars), 0);
    const auto beforeStart = std::chrono::steady_clock::now();
    ASSERT_EQ(hw.hwStartAcquisition(0), 0);
    const auto started = std::chrono::steady_clock::now();
    int busy = 0;
    ASSERT_EQ(hw.hwCheckBusy(0, &busy), 0);
    double t = 0;
    ASSERT_EQ(hw.hwGetAcqTime(0, &t), 0);
    // The exposure is surely running only if both questions came within its time (a loaded machine may
    // have run this thread later).
    if (std::chrono::steady_clock::now() - beforeStart < std::chrono::milliseconds(200)) {
        EXPECT_EQ(busy, 1);
        EXPECT_EQ(t, -1.0) << "an exposure is running";
    }
    // Polls until busy clears, or until hwCheckBusy fails so the wait cannot hang. The next line
    // then confirms the call itself succeeded.
    EXPECT_TRUE(ombrel_test::waitUntil([&] { return hw.hwCheckBusy(0, &busy) != 0 || !busy; }));
    EXPECT_EQ(hw.hwCheckBusy(0, &busy), 0);
    // A 10 ms allowance below 0.2 s covers clock granularity between the two time sources.
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 0.19);
    ASSERT_EQ(hw.hwStopAcquisition(0), 0);
    ASSERT_EQ(hw.hwGetAcqTime(0, &t), 0);
    // After the stop, the measured time is at least the requested 0.2 s and below the test's wait
    // limit.
    EXPECT_GE(t, 0.2);
    EXPECT_LT(t, std::chrono::duration<double>(ombrel_test::kWaitLimit).count());
    // A second stop keeps the measured time.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(hw.hwStopAcquisition(0), 0);
    double again = 0;
    ASSERT_EQ(hw.hwGetAcqTime(0, &again), 0);
    EXPECT_EQ(again, t);
}

TEST(DummyAcquisition, OnlyManualModeIsAccepted)
{
    OneDevice d(100);
    // Every mode other than 1 (manual) is refused, including 0 and -1. The per-device error reads
    // "Invalid acq mode.".
    for (int mode : {2, 4, 8, 16, 0, -1}) {
        const _AcqPars pars{0, 0, 1, mode, 0.1};
        EXPECT_EQ(d.hw().hwSetAcqPars(0, &pars), kHwError);
        EXPECT_STREQ(d.hw().hwGetLastError(0), "Invalid acq mode.");
    }
    EXPECT_EQ(d.hw().hwSetAcqPars(0, nullptr), kHwError);
}

// Each case runs a fresh device with a masked third of the pixels, noise off and a chosen time
// element. Every pixel must match expectedCount.
TEST(DummyReadout, ScalesByExposureMasksAndFolds)
{
    const struct {
        int16_t value;
        double exposure;
        double timeElement;
    } cases[] = {
        {1000, 0.05, 0.1},       // about half the image
        {20000, 0.02, 0.02},     // about 20000, folded into 0..8000
        {-500, 0.02, 0.01},      // negative input counts nothing
        {30000, 0.001, 1e-12},   // a huge factor is limited before the conversion
        {7, 0.001, 5e-324},      // an infinite factor too
        {0, 0.001, 5e-324},      // 0 x infinity
    };
    for (const auto& c : cases) {
        OneDevice d(c.value);
        const auto cfg = maskEveryThirdPixel();
        ASSERT_EQ(d.hw().hwSetPixelsCfg(0, cfg.data(), kPixels), 0);
        // With noise off, every enabled pixel gets the same value, so the test can compare them
        // exactly.
        ASSERT_EQ(d.lib.setBool(0, kPoissonNoise, false), 0);
        ASSERT_EQ(d.lib.setDouble(0, kTimeElement, c.timeElement), 0);
        std::vector<uint16_t> counts;
        double elapsed = 0;
        ASSERT_EQ(d.lib.exposeAndRead(0, c.exposure, counts, &elapsed), 0) << d.hw().hwGetLastError(0);
        // The expected value uses the elapsed time the device reports, not the requested exposure,
        // because the device times the exposure itself.
        const uint16_t expected = expectedCount(c.value, elapsed, c.timeElement);
        EXPECT_LE(expected, 8000);
        for (uint32_t i = 0; i < kPixels; ++i)
            ASSERT_EQ(counts[i], (cfg[i] & 1) ? expected : 0) << "value " << c.value << ", pixel " << i;
        if (c.value == 1000) {
            EXPECT_GE(counts[1], 500) << "at least half the value";
        }
        if (c.value == 30000) {
            // 1999999999 % 8001 is 6031, the value every product at or above the clamp folds to.
            EXPECT_EQ(counts[1], 1999999999u % 8001);
        }
    }
}

TEST(DummyReadout, EveryInputValueFollowsTheFormula)
{
    // Every i16 value once, in an order that mixes neighbours, so that each group of pixels the read-out
    // handles at once holds negatives, values that fold and values that do not.
    DummyLibrary lib(iniWithCount(1));
    // 40503 is odd, so i × 40503 mod 65536 is a one-to-one map of 0..65535. Cast to int16_t, the
    // image holds each 16-bit value exactly once.
    std::vector<int16_t> image(kPixels);
    for (uint32_t i = 0; i < kPixels; ++i)
        image[i] = static_cast<int16_t>((i * 40503u) & 0xFFFF);
    lib.initAll();
    // The file holds the 65536 values as raw native-order bytes, 131072 in all. The device reads
    // this file instead of dummy_2000.txt once setFileName points at it.
    writeAll(lib.path("all.bin"), std::string(reinterpret_cast<const char*>(image.data()), kPixels * 2));
    ASSERT_EQ(lib.setFileName(0, lib.path("all.bin")), 0) << lib.hw().hwGetLastError(0);
    const auto cfg = maskEveryThirdPixel();
    ASSERT_EQ(lib.hw().hwSetPixelsCfg(0, cfg.data(), kPixels), 0);
    ASSERT_EQ(lib.setBool(0, kPoissonNoise, false), 0);
    // With the 0.001 s exposure, the factors are about 0.25, 1, 3.3 and 1e6. They cover scaling
    // down, no scaling, scaling up with folding, and clamping.
    for (double timeElement : {0.004, 0.001, 0.0003, 1e-9}) {
        ASSERT_EQ(lib.setDouble(0, kTimeElement, timeElement), 0);
        std::vector<uint16_t> counts;
        double elapsed = 0;
        ASSERT_EQ(lib.exposeAndRead(0, 0.001, counts, &elapsed), 0) << lib.hw().hwGetLastError(0);
        for (uint32_t i = 0; i < kPixels; ++i)
            ASSERT_EQ(counts[i], (cfg[i] & 1) ? expectedCount(image[i], elapsed, timeElement) : 0)
                << "value " << image[i] << ", time element " << timeElement;
    }
}

TEST(DummyReadout, WithoutTimeElementTheImageIsServedAsRead)
{
    // Every pixel, masked ones included, reads the input value 1234 unchanged through readImage.
    // Neither scaling nor the mask applies on this path.
    OneDevice d(1234);
    const auto cfg = maskEveryThirdPixel();
    ASSERT_EQ(d.hw().hwSetPixelsCfg(0, cfg.data(), kPixels), 0);
    std::vector<uint16_t> counts;
    ASSERT_EQ(d.lib.readImage(0, counts), 0);
    for (uint32_t i = 0; i < kPixels; ++i)
        ASSERT_EQ(counts[i], 1234) << i;
}

TEST(DummyReadout, ReadsAfterResetOrASecondReadGiveZeros)
{
    OneDevice d(100);
    std::vector<uint16_t> counts;
    ASSERT_EQ(d.lib.readImage(0, counts), 0);
    ASSERT_EQ(counts[5], 100);
    // No new exposure: the counters were read.
    std::vector<uint16_t> again(kPixels, 1);
    // A read with no new exposure gives zeros: reading the counters clears them.
    ASSERT_EQ(d.hw().hwReadMatrix(0, again.data(), kPixels), 0);
    EXPECT_EQ(again, std::vector<uint16_t>(kPixels, 0));
    // An exposure whose counters are reset before the read.
    ASSERT_EQ(d.hw().hwStartAcquisition(0), 0);
    ASSERT_EQ(d.hw().hwStopAcquisition(0), 0);
    // A reset between the stop and the read clears the exposure's counts, so zeros come back.
    ASSERT_EQ(d.hw().hwResetMatrix(0), 0);
    again.assign(kPixels, 1);
    ASSERT_EQ(d.hw().hwReadMatrix(0, again.data(), kPixels), 0);
    EXPECT_EQ(again, std::vector<uint16_t>(kPixels, 0));
}

TEST(DummyReadout, RefusesBuffersOfAnotherSize)
{
    OneDevice d(100);
    const auto& hw = d.hw();
    std::vector<uint16_t> big(kPixels * 2, 7);
    // Only exactly 65536 counts is accepted. Every other count, including 0 and twice the size, is
    // refused, and the error names 65536 pixels.
    for (uint32_t n : {0u, 1u, kPixels - 1, kPixels + 1, kPixels * 2}) {
        EXPECT_EQ(hw.hwReadMatrix(0, big.data(), n), kHwError) << n;
        EXPECT_NE(std::string(hw.hwGetLastError(0)).find("65536 pixels"), std::string::npos);
    }
    EXPECT_EQ(hw.hwReadMatrix(0, nullptr, kPixels), kHwError);
    // Because big was pre-filled with 7s, this check shows the refused reads wrote nothing.
    EXPECT_EQ(big, std::vector<uint16_t>(kPixels * 2, 7)) << "a refused read writes nothing";

    std::vector<uint8_t> cfg(kPixels + 1, 0);
    for (uint32_t n : {0u, kPixels - 1, kPixels + 1})
        EXPECT_EQ(hw.hwSetPixelsCfg(0, cfg.data(), n), kHwError) << n;
    EXPECT_EQ(hw.hwSetPixelsCfg(0, nullptr, kPixels), kHwError);
    // The configuration was not changed by the refused calls: every pixel still counts test pulses.
    ASSERT_EQ(hw.hwTestPulses(0, 1.0, 1e-5, 5), 0);
    std::vector<uint16_t> counts(kPixels, 0);
    ASSERT_EQ(hw.hwReadMatrix(0, counts.data(), kPixels), 0);
    EXPECT_EQ(counts, std::vector<uint16_t>(kPixels, 5));

    // A write one value too long is refused, and so is a null buffer. WrittenMatrixIsReadBack
    // shows a shorter write is accepted.
    EXPECT_EQ(hw.hwWriteMatrix(0, big.data(), kPixels + 1), kHwError);
    EXPECT_EQ(hw.hwWriteMatrix(0, nullptr, 5), kHwError);
}

TEST(DummyTestPulses, EnabledPixelsReadThePulseCount)
{
    const struct {
        uint32_t count;
        uint16_t stored;
    } cases[] = {{100, 100}, {8000, 8000}, {8001, 1}, {8002, 1}, {0, 1}, {16003, 1}, {10000, 1999}};
    for (const auto& c : cases) {
        OneDevice d(500);
        const auto cfg = maskEveryThirdPixel();
        ASSERT_EQ(d.hw().hwSetPixelsCfg(0, cfg.data(), kPixels), 0);
        // The reset clears the counters before the pulses, so what is read comes only from the
        // pulses.
        ASSERT_EQ(d.hw().hwResetMatrix(0), 0);
        ASSERT_EQ(d.hw().hwTestPulses(0, 1.0, 1e-5, c.count), 0);
        // Pre-filling with 7 shows that masked pixels are written as 0, not left alone.
        std::vector<uint16_t> counts(kPixels, 7);
        ASSERT_EQ(d.hw().hwReadMatrix(0, counts.data(), kPixels), 0);
        for (uint32_t i = 0; i < kPixels; ++i)
            ASSERT_EQ(counts[i], (cfg[i] & 1) ? c.stored : 0) << "count " << c.count << ", pixel " << i;
    }
}

TEST(DummyTestPulses, PulsesAfterAnExposureGiveThePulseCount)
{
    OneDevice d(500);
    const auto& hw = d.hw();
    std::vector<uint16_t> counts;
    ASSERT_EQ(d.lib.readImage(0, counts), 0);
    ASSERT_EQ(counts[0], 500);

    // The reset clears the counts from the image read above, so only the pulses remain.
    ASSERT_EQ(hw.hwResetMatrix(0), 0);
    ASSERT_EQ(hw.hwTestPulses(0, 1.0, 1e-5, 100), 0);
    counts.assign(kPixels, 7);
    ASSERT_EQ(hw.hwReadMatrix(0, counts.data(), kPixels), 0);
    // All pixels read 100, not the 500 of the earlier exposure.
    EXPECT_EQ(counts, std::vector<uint16_t>(kPixels, 100)) << "an earlier exposure must not be served again";
    ASSERT_EQ(hw.hwReadMatrix(0, counts.data(), kPixels), 0);
    EXPECT_EQ(counts, std::vector<uint16_t>(kPixels, 0));
    // The image counter stays at the 1 left by the single readImage, so the test pulses did not
    // use an input image.
    EXPECT_EQ(d.lib.get<uint32_t>(0, kImageCounter), 1u) << "the pulses used no image";
}

TEST(DummyDigitalTest, WrittenMatrixIsReadBack)
{
    OneDevice d(500);
    const auto& hw = d.hw();
    // After an exposure and after test pulses, a write still wins.
    std::vector<uint16_t> counts;
    // An exposure and test pulses come first, so the write below must override both.
    ASSERT_EQ(d.lib.readImage(0, counts), 0);
    ASSERT_EQ(hw.hwTestPulses(0, 1.0, 1e-5, 10), 0);

    // A fixed seed gives the same pattern on every run, with values in 0..8000.
    std::mt19937 gen(7);
    std::vector<uint16_t> pattern(kPixels);
    for (auto& v : pattern)
        v = static_cast<uint16_t>(gen() % 8001);
    ASSERT_EQ(hw.hwWriteMatrix(0, pattern.data(), kPixels), 0);
    counts.assign(kPixels, 0);
    ASSERT_EQ(hw.hwReadMatrix(0, counts.data(), kPixels), 0);
    EXPECT_EQ(counts, pattern);
    double t = -5;
    ASSERT_EQ(hw.hwGetAcqTime(0, &t), 0);
    // After a matrix write, the acquisition time reads 0.
    EXPECT_EQ(t, 0.0);

    // A shorter write replaces only its part.
    std::vector<uint16_t> head(100, 4321);
    // Writing 100 values replaces pixels 0 to 99 and leaves pixel 100 onward as the earlier
    // pattern.
    ASSERT_EQ(hw.hwWriteMatrix(0, head.data(), 100), 0);
    ASSERT_EQ(hw.hwReadMatrix(0, counts.data(), kPixels), 0);
    EXPECT_EQ(counts[99], 4321);
    EXPECT_EQ(counts[100], pattern[100]);
}

} // namespace
