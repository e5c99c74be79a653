// Hardware libraries and the device registry: loading, refusing, enumerating, finding new devices,
// reconnecting, and the answers for indices that name no device.
#include "dev_fixture.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "blocked_save_cases.h"
#include "platform/syserror.h"

namespace {

using namespace devtest;

// One info message as read back inside the callback: the index the callback got, and the code and
// text stored there at that moment.
struct Event {
    int index;
    int code;
    std::string text;
};

// Guards events; callbacks come from the test thread only here.
std::mutex eventsMutex;
std::vector<Event> events;

// Reads the message right away, because a later message would overwrite it. A null text is stored
// as empty, so substring checks still work.
void recordInfo(int index)
{
    int code = 0;
    const char* text = nullptr;
    getInfoMsg(index, &code, &text);
    std::lock_guard<std::mutex> guard(eventsMutex);
    events.push_back({index, code, text ? text : ""});
}

// These lists are globals because the callbacks receive only an index. SetUp clears them for each
// test.
std::vector<int> newDevices;
void recordNew(int index) { newDevices.push_back(index); }
std::vector<int> changedDevices;
void recordChanged(int index) { changedDevices.push_back(index); }
std::vector<int> started;
void recordStart(int index) { started.push_back(index); }

// Installs the info-message recorder for every test. The other callbacks are set only by the tests
// that check them.
class RegistryTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        events.clear();
        newDevices.clear();
        changedDevices.clear();
        started.clear();
        setCbInfoMsg(recordInfo);
    }

    // Only the chipboard id is asked for. The other outputs are null, and the id buffer holds 64
    // bytes.
    static std::string chipboardId(unsigned dev)
    {
        char id[64] = "";
        EXPECT_EQ(getTarvikInfo(dev, nullptr, nullptr, id, nullptr), 0);
        return id;
    }

    // True when any recorded message has this code and contains part.
    static bool hasEvent(int code, const std::string& part)
    {
        for (const Event& e : events)
            if (e.code == code && e.text.find(part) != std::string::npos)
                return true;
        return false;
    }
};

// Devices from both libraries share one index list, in load order: a's two, then b's one.
// getNextTvk returns 1 past the last.
TEST_F(RegistryTest, TwoLibrariesShareOneIndexList)
{
    addLibrary("a", fakeIni({{1, 1, "A0"}, {4, 2, "A1"}}));
    addLibrary("b", fakeIni({{1, 3, "B0"}}));
    ASSERT_EQ(initTvkCtrl(), 0);

    unsigned dev = 99;
    int count = -1;
    ASSERT_EQ(getFirstTvk(&dev, &count), 0);
    EXPECT_EQ(count, 3);
    std::vector<std::string> ids;
    // The loop starts from the index getFirstTvk gave and stops at the first non-zero getNextTvk.
    for (int r = 0; r == 0; r = getNextTvk(&dev))
        ids.push_back(chipboardId(dev));
    EXPECT_EQ(ids, (std::vector<std::string>{"A0", "A1", "B0"}));
    EXPECT_EQ(getNextTvk(&dev), 1);

    int chips = 0;
    int rows = 0;
    ASSERT_EQ(getTarvikInfo(1, &chips, &rows, nullptr, nullptr), 0);
    EXPECT_EQ(chips, 4);
    EXPECT_EQ(rows, 2);
    int code = -1;
    // The library message keeps the last library's summary. The earlier summary is seen only
    // through the info callback.
    EXPECT_EQ(libraryMessage(&code), "Number of successfully initialized devices (" + root() + "/hwlibs/b.so): 1");
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(hasEvent(0, "/hwlibs/a.so): 2"));
}

// Each refused library gets its own message: -103 when it cannot be loaded, -104 when its entry
// point, table size or table contents fail. The good library still gives its device.
TEST_F(RegistryTest, RefusedLibrariesAreReportedAndSkipped)
{
    addLibrary("good", fakeIni({{1, 1, "G0"}}));
    addLibrary("small", fakeIni({{1, 1}}, "TableSize=8\n"));
    addLibrary("holey", fakeIni({{1, 1}}, "MissingFunction=1\n"));
    addLibrary("noentry", "", FAKEHW_NOENTRY_PATH);
    writeFile(root() + "/hwlibs/garbage.so", "not a library");
    writeFile(root() + "/hwlibs/readme.txt", "not looked at");
    ASSERT_EQ(initTvkCtrl(), 0);

    int count = 0;
    unsigned dev = 0;
    ASSERT_EQ(getFirstTvk(&dev, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(chipboardId(dev), "G0");
    EXPECT_TRUE(hasEvent(-103, "Cannot load library " + root() + "/hwlibs/garbage.so ("));
    EXPECT_TRUE(hasEvent(-104, "Initialization of HW library " + root() + "/hwlibs/noentry.so has failed ("));
    EXPECT_TRUE(hasEvent(-104, "small.so has failed (function table of 8 bytes, " +
                                   std::to_string(sizeof(_HwFuncTable)) + " required)."));
    EXPECT_TRUE(hasEvent(-104, "holey.so has failed (hwCheckBusy is missing from its function table)."));
    // A refused library gets no device summary.
    EXPECT_FALSE(hasEvent(0, "small.so"));
}

// Finding no library is not an init failure. The code -101 goes into the library message, and
// enumeration returns 1 with a count of 0.
TEST_F(RegistryTest, NoLibraryFound)
{
    ASSERT_EQ(initTvkCtrl(), 0);
    int code = 0;
    EXPECT_EQ(libraryMessage(&code), "No HW library (" + root() + "/hwlibs/*.so) was found");
    EXPECT_EQ(code, -101);
    unsigned dev = 5;
    int count = -1;
    EXPECT_EQ(getFirstTvk(&dev, &count), 1);
    EXPECT_EQ(count, 0);
}

// Before initTvkCtrl, enumeration returns -1 and the library message has code -100.
TEST_F(RegistryTest, NotInitialised)
{
    unsigned dev = 0;
    EXPECT_EQ(getFirstTvk(&dev, nullptr), -1);
    int code = 0;
    EXPECT_EQ(libraryMessage(&code), "Tarvik control library was not initialized.");
    EXPECT_EQ(code, -100);
    EXPECT_EQ(getNextTvk(&dev), -1);
}

TEST_F(RegistryTest, EnumerationResults)
{
    struct Case {
        const char* what;
        const char* extra;
        int devices;
        bool error; // "Device initialization error" reported before the summary
    };
    // A library with nothing set up (no device, no error) says nothing: no summary of 0 devices at a
    // first start.
    const Case cases[] = {
        {"hwGetFirst fails", "FirstResult=-5\n", 0, true},
        {"hwGetFirst says no devices", "FirstResult=1\n", 0, false},
        {"hwGetNext fails after two", "NextResult=-7\n", 2, true},
        {"normal end", "", 2, false},
    };
    // Each case restarts the library with different enumeration answers from the fake. Events are
    // cleared after loading, so only this start's messages count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exitTvkCtrl();
        addLibrary("fake", fakeIni({{1, 1}, {1, 1}}, c.extra));
        events.clear();
        ASSERT_EQ(initTvkCtrl(), 0);
        unsigned dev = 0;
        int count = -1;
        getFirstTvk(&dev, &count);
        EXPECT_EQ(count, c.devices);
        const std::string summary = "Number of successfully initialized devices (" + root() + "/hwlibs/fake.so): " +
                                    std::to_string(c.devices);
        if (!c.error && c.devices == 0) {
            // events.front() is evaluated only when the expectation fails, and then events is not
            // empty.
            EXPECT_TRUE(events.empty()) << events.front().text;
            continue;
        }
        ASSERT_EQ(events.size(), c.error ? 2u : 1u);
        if (c.error) {
            EXPECT_EQ(events[0].code, -104);
            EXPECT_EQ(events[0].text, "Device initialization error: injected enumeration failure");
        }
        EXPECT_EQ(events.back().code, 0);
        EXPECT_EQ(events.back().text, summary);
        EXPECT_EQ(libraryMessage(), summary);
    }
}

// A device that cannot be made is refused whole and named with its reason: a chip type without DAC tables,
// a chip count that no frame holds (a frame has one chip or two rows of two), a device whose hwInit fails.
TEST_F(RegistryTest, DevicesThatCannotBeMadeAreNotRegistered)
{
    // Eight devices from one library. Only "OK" (1) and "Four" (6) can be made, and they take
    // indices 0 and 1 with no gaps.
    addLibrary("fake", fakeIni({{1, 7, "T7"},
                                {1, 1, "OK"},
                                {0, 1, "NoChips"},
                                {1, 1, "Dead", "fake", 31, 0, true},
                                {2, 1, "Two"},
                                {3, 2, "Three"},
                                {4, 1, "Four"},
                                {5, 1, "Five"}}));
    ASSERT_EQ(initTvkCtrl(), 0);
    std::vector<std::string> ids;
    unsigned dev = 0;
    int count = 0;
    for (int r = getFirstTvk(&dev, &count); r == 0; r = getNextTvk(&dev))
        ids.push_back(chipboardId(dev));
    EXPECT_EQ(ids, (std::vector<std::string>{"OK", "Four"}));
    const char* const refusals[] = {
        "Device initialization error: Unsupported chip type: 7 (supported: 1, 2, 3). (device 0 of fake.so)",
        "Device initialization error: Unsupported chip count: 0 (a frame holds 1 or 4 chips). (device 2 of fake.so)",
        "Device initialization error: device does not answer (device 3 of fake.so)",
        "Device initialization error: Unsupported chip count: 2 (a frame holds 1 or 4 chips). (device 4 of fake.so)",
        "Device initialization error: Unsupported chip count: 3 (a frame holds 1 or 4 chips). (device 5 of fake.so)",
        "Device initialization error: Unsupported chip count: 5 (a frame holds 1 or 4 chips). (device 7 of fake.so)",
    };
    for (const char* text : refusals)
        EXPECT_TRUE(hasEvent(-104, text)) << text;
    // Device 0 (bad chip type) and device 4 (bad chip count) were opened and then closed by the
    // library.
    EXPECT_EQ(control("fake").counter(0, "closed"), 1); // the refused device was closed again
    EXPECT_EQ(control("fake").counter(4, "closed"), 1);
}

// The fake now reports three devices. findNewTvks appends the two unknown ones at indices 1 and 2,
// calls the callback once for each, and keeps D0 in place. A second search finds nothing new.
TEST_F(RegistryTest, FindNewAppends)
{
    setCbTvkDevNew(recordNew);
    addLibrary("fake", fakeIni({{1, 1, "D0"}}));
    ASSERT_EQ(initTvkCtrl(), 0);
    setIni("fake", fakeIni({{1, 1, "D0"}, {4, 3, "D1"}, {1, 2, "D2"}}));
    EXPECT_EQ(findNewTvks(), 0);
    EXPECT_EQ(newDevices, (std::vector<int>{1, 2}));
    EXPECT_EQ(chipboardId(1), "D1");
    EXPECT_EQ(chipboardId(2), "D2");
    newDevices.clear();
    EXPECT_EQ(findNewTvks(), 0);
    EXPECT_TRUE(newDevices.empty());
    int count = 0;
    unsigned dev = 0;
    getFirstTvk(&dev, &count);
    EXPECT_EQ(count, 3);
}

// Reconnecting replaces the device object in the same slot. The spacing of 7 returns to 1, and the
// fake gets a new tag.
TEST_F(RegistryTest, ReconnectRefillsTheSameSlot)
{
    setCbTvkDevChanged(recordChanged);
    setCbAcqStart(recordStart);
    initWith({{1, 1, "R0"}, {1, 1, "R1"}});
    FakeControl& fake = control("fake");
    ASSERT_EQ(setAcqSpacing(1, 7), 0);
    void* oldTag = fake.tag(1);
    ASSERT_NE(oldTag, nullptr);

    EXPECT_EQ(reconnectTvk(1), 0);
    EXPECT_EQ(changedDevices, (std::vector<int>{1}));
    EXPECT_EQ(chipboardId(1), "R1");
    int spacing = 0;
    EXPECT_EQ(getAcqSpacing(1, &spacing), 0);
    EXPECT_EQ(spacing, 1); // a new device object
    void* newTag = fake.tag(1);
    EXPECT_NE(newTag, oldTag);

    // Hardware events reach the new object only; the old tag finds nothing.
    fake.fireTag(oldTag, HWCB_ACQ_STARTED);
    EXPECT_TRUE(started.empty());
    fake.fire(1, HWCB_ACQ_STARTED);
    EXPECT_EQ(started, (std::vector<int>{1}));

    // Index 2 names no device.
    EXPECT_EQ(reconnectTvk(2), -102);
}

// A failed hwInit (-9) makes reconnect return -1. The slot stays, but DAC calls answer -110 until
// a later reconnect succeeds. setAcqSpacing still succeeds meanwhile.
TEST_F(RegistryTest, FailedReconnectKeepsAnUninitialisedDevice)
{
    initWith({{1, 1}});
    FakeControl& fake = control("fake");
    fake.set(0, "fail.hwInit", -9);
    EXPECT_EQ(reconnectTvk(0), -1);
    EXPECT_EQ(setDACsDefault(0), -110);
    int code = 0;
    EXPECT_EQ(deviceMessage(0, &code), "Error - Tarvik was not properly initialized.");
    EXPECT_EQ(code, -110);
    EXPECT_EQ(setAcqSpacing(0, 2), 0);
    fake.set(0, "fail.hwInit", 0);
    EXPECT_EQ(reconnectTvk(0), 0);
    EXPECT_EQ(setDACsDefault(0), 0);
}

// Every device function answers -102 for the index just past the registry and leaves the messages alone.
TEST_F(RegistryTest, IndexAtTheEndNamesNoDevice)
{
    // slotCount is the first index past the registry, here 2.
    initWith({{1, 1}, {4, 2}});
    const unsigned end = DeviceRegistry::instance().slotCount();
    ASSERT_EQ(end, 2u);
    // This creates a message on device 0 first, so the check below shows the -102 answers leave it
    // alone.
    ASSERT_EQ(setAcqSpacing(0, 0), -2);
    const std::string before = deviceMessage(0);
    const std::string libBefore = libraryMessage();

    int i = 0;
    uint32_t u = 0;
    double d = 0;
    uint16_t dacs[64] = {};
    double values[64] = {};
    std::vector<uint8_t> cfg(65536);
    _DevInfo info{};
    HwInfoItem item{};
    const char** names = nullptr;
    const int* bits = nullptr;
    const char* text = nullptr;
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"reconnectTvk", [&] { return reconnectTvk(end); }},
        {"getInfoMsg", [&] { return getInfoMsg(static_cast<int>(end), &i, &text); }},
        {"tryLockDevice", [&] { return tryLockDevice(end, &i, 0); }},
        {"releaseDevice", [&] { return releaseDevice(end); }},
        {"getLockOwnerID", [&] { return getLockOwnerID(end, &u); }},
        {"getDevInfo", [&] { return getDevInfo(end, &info); }},
        {"getTarvikInfo", [&] { return getTarvikInfo(end, &i, &i, nullptr, nullptr); }},
        {"initTvkDevice", [&] { return initTvkDevice(end, nullptr); }},
        {"reviveTvkDevice", [&] { return reviveTvkDevice(end); }},
        {"setPolarity", [&] { return setPolarity(end, 1); }},
        {"getPolarity", [&] { return getPolarity(end, &i); }},
        {"setCST", [&] { return setCST(end, 1); }},
        {"getCST", [&] { return getCST(end, &i); }},
        {"setAcqMode", [&] { return setAcqMode(end, 1); }},
        {"getAcqMode", [&] { return getAcqMode(end, &i); }},
        {"setHwTimer", [&] { return setHwTimer(end, 1); }},
        {"getHwTimer", [&] { return getHwTimer(end, &i); }},
        {"setAcqSpacing", [&] { return setAcqSpacing(end, 1); }},
        {"getAcqSpacing", [&] { return getAcqSpacing(end, &i); }},
        {"setAutoConvToSM", [&] { return setAutoConvToSM(end, 1); }},
        {"getAutoConvToSM", [&] { return getAutoConvToSM(end, &i); }},
        {"setDACsDefault", [&] { return setDACsDefault(end); }},
        {"setDACs", [&] { return setDACs(end, dacs, 13, 0, 0, 0); }},
        {"getDACs", [&] { return getDACs(end, dacs, 13, 0); }},
        {"getSingleDACAnalog", [&] { return getSingleDACAnalog(end, values, 2, 0, 0, 1); }},
        {"getDACsAnalog", [&] { return getDACsAnalog(end, values, 13, 0); }},
        {"refreshDACs", [&] { return refreshDACs(end); }},
        {"getDACsNames", [&] { return getDACsNames(end, &names, &bits, &i); }},
        {"setDACRefCoef", [&] { return setDACRefCoef(end, values, 0, 1); }},
        {"getDACRefCoef", [&] { return getDACRefCoef(end, values, 0, 1); }},
        {"setExtDAC", [&] { return setExtDAC(end, -1, 0.0); }},
        {"getExtDAC", [&] { return getExtDAC(end, &i, &d); }},
        {"setPixelsCfg", [&] { return setPixelsCfg(end, cfg.data(), 65536, 0); }},
        {"getPixelsCfg", [&] { return getPixelsCfg(end, cfg.data(), 65536, 0); }},
        {"resetPixelsCfg", [&] { return resetPixelsCfg(end, -1); }},
        {"refreshPixelsCfg", [&] { return refreshPixelsCfg(end); }},
        {"loadPixelsCfg", [&] { return loadPixelsCfg(end, nullptr, 0); }},
        {"savePixelsCfg", [&] { return savePixelsCfg(end, "x.bpc", 0); }},
        {"loadPixelsCfgAscii", [&] { return loadPixelsCfgAscii(end, nullptr, nullptr, nullptr, nullptr, 0); }},
        {"savePixelsCfgAscii", [&] { return savePixelsCfgAscii(end, nullptr, nullptr, nullptr, nullptr, 0); }},
        {"loadTvkCfg", [&] { return loadTvkCfg(end, "x.tcf"); }},
        {"saveTvkCfg", [&] { return saveTvkCfg(end, ""); }},
        {"saveTvkCfgAsDefault", [&] { return saveTvkCfgAsDefault(end); }},
        {"getHwInfoCount", [&] { return getHwInfoCount(end, &i); }},
        {"getHwInfoItem", [&] { return getHwInfoItem(end, 0, &item, &i); }},
        {"setHwInfoItem", [&] { return setHwInfoItem(end, 0, &i, 4); }},
    };
    // Every function gets the same index and must answer -102.
    for (const auto& [name, call] : calls)
        EXPECT_EQ(call(), -102) << name;
    EXPECT_EQ(deviceMessage(0), before);
    EXPECT_EQ(libraryMessage(), libBefore);
    // A save to a relative name for a missing device must not create the file.
    EXPECT_FALSE(std::filesystem::exists("x.bpc"));
}

// The device keeps its own copies of the texts that the library gave: they outlive the library.
TEST_F(RegistryTest, DeviceTextsOutliveTheLibrary)
{
    // A 70-character id does not fit 64 bytes: 63 characters and the terminator are kept. The
    // buffer is pre-filled with 'x' to show the terminator is written.
    const std::string longId(70, 'k');
    initWith({{1, 1, longId, "usbbox"}});
    char id[64];
    char iface[64];
    std::memset(id, 'x', sizeof id);
    ASSERT_EQ(getTarvikInfo(0, nullptr, nullptr, id, iface), 0);
    EXPECT_EQ(std::string(id), std::string(63, 'k'));
    EXPECT_STREQ(iface, "usbbox");
    _DevInfo info{};
    ASSERT_EQ(getDevInfo(0, &info), 0);
    // A null info pointer is refused with -1.
    EXPECT_EQ(getDevInfo(0, nullptr), -1);
    exitTvkCtrl(); // unloads the library
    EXPECT_STREQ(info.interfaceName, "usbbox");
    EXPECT_EQ(std::string(info.chipboardId), std::string(63, 'k'));
}

// Names from hardware go into file names: separators and unsafe characters are dropped.
TEST_F(RegistryTest, ConfigFileNamesAreSafe)
{
    // Id "../../x:y*z" keeps its dots and letters and becomes "....xyz". Interface "us/b" becomes
    // "usb", and the two are joined as "usb_....xyz".
    initWith({{1, 1, "../../x:y*z", "us/b"}});
    exitTvkCtrl(); // writes the device's files
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root() + "/configs"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"usb_....xyz.bpc", "usb_....xyz.tcf"}));
    EXPECT_FALSE(std::filesystem::exists(root() + "/x:y*z.tcf"));
}

// Settings that cannot be saved when the devices close (exit, reconnect) are said: exitTvkCtrl returns the
// code of the first failed save, and the library message names every file that was not saved with the
// system's reason; the old files stay as they were. Before, exit returned 0 and the only trace was the
// info callback for device indices that no longer named a device (code 0, an empty text).
TEST_F(RegistryTest, SettingsThatCannotBeSavedAreSaid)
{
    addLibrary("fake", fakeIni({{1, 1, "F0"}, {4, 1, "F1"}}));
    const std::string configs = root() + "/configs";
    const std::string oldText = "[Tarvik]\nCST:1\n";
    using Block = std::shared_ptr<void>; // undone when the last copy goes
    struct Case {
        const char* what;
        int code;
        std::vector<std::string> files; // the files not saved, in the configs folder
        int err;                        // the system's error
        std::function<Block(const std::string&)> block;
    };
    // The unwritable folder and the file-size limit affect all four files. A folder in place of
    // fake_F0.tcf affects only that file, so the other three are saved.
    const Case cases[] = {
        {"configs folder cannot be written", TVK_ERR_OPEN_WRITE,
         {"fake_F0.tcf", "fake_F0.bpc", "fake_F1.tcf", "fake_F1.bpc"}, ombrel_test::unwritableFolderError(),
         [](const std::string& dir) -> Block {
             if (!ombrel_test::setFolderWritable(dir, false))
                 return nullptr;
             return Block(nullptr, [dir](void*) { ombrel_test::setFolderWritable(dir, true); });
         }},
        {"disk full", TVK_ERR_WRITE, {"fake_F0.tcf", "fake_F0.bpc", "fake_F1.tcf", "fake_F1.bpc"}, EFBIG,
         [](const std::string&) -> Block { return std::make_shared<FileSizeLimit>(64); }},
        {"a folder in the place of one file", TVK_ERR_OPEN_WRITE, {"fake_F0.tcf"}, EISDIR,
         [](const std::string& dir) -> Block {
             std::filesystem::remove(dir + "/fake_F0.tcf");
             std::filesystem::create_directory(dir + "/fake_F0.tcf");
             return std::make_shared<int>(0);
         }},
    };
    // The same cases run through both ways of closing devices. Only exit returns the failing code.
    // The reconnect lambda turns success into 0.
    const struct {
        const char* what;
        int (*close)();
        bool isExit;
    } roads[] = {
        {"exit", [] { return exitTvkCtrl(); }, true},
        {"reconnect", [] { return reconnectTvk(0) == 0 && reconnectTvk(1) == 0 ? 0 : -1; }, false},
    };
    for (const auto& road : roads) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(road.what) + ", " + c.what);
            // A fresh folder with old .tcf files for both devices lets the checks show that failed
            // saves leave them unchanged.
            std::filesystem::remove_all(configs);
            std::filesystem::create_directories(configs);
            for (const char* name : {"fake_F0.tcf", "fake_F1.tcf"})
                writeFile(configs + "/" + name, oldText);
            ASSERT_EQ(initTvkCtrl(), 0);
            // Cleared after init, so only messages from the closing are counted.
            events.clear();
            int result = 0;
            int code = 0;
            std::string text;
            {
                // The block lives only in this scope, so the folder and limit are back to normal
                // before files are read and before the exit below.
                const Block blocked = c.block(configs);
                if (!blocked) {
                    std::printf("skipped: the file system cannot refuse writing into a folder\n");
                    // The skipped round still closes the library, so the next round's initTvkCtrl
                    // starts clean.
                    exitTvkCtrl();
                    continue;
                }
                result = road.close();
                libraryMessage(&code);
            }
            // Index -1 marks library messages, which hold the per-file save reports.
            for (const Event& e : events) // what the library said, one message per closing
                if (e.index == -1)
                    text += e.text + "\n";
            EXPECT_EQ(result, road.isExit ? c.code : 0);
            EXPECT_EQ(code, c.code);
            for (const std::string& name : c.files) {
                const std::string path = configs + "/" + name;
                EXPECT_NE(text.find("\"" + path + "\""), std::string::npos) << name << " in: " << text;
                // A .tcf that is still a regular file must keep its old text. The .bpc files did
                // not exist, and the folder that replaced fake_F0.tcf is not a regular file, so
                // neither may appear as one.
                if (name.find(".tcf") != std::string::npos && std::filesystem::is_regular_file(path)) {
                    EXPECT_EQ(readFile(path), oldText) << name;
                } else {
                    EXPECT_FALSE(std::filesystem::is_regular_file(path)) << name;
                }
            }
            EXPECT_NE(text.find(plat::systemErrorText(c.err)), std::string::npos) << text;
            if (c.files.size() == 1) {
                EXPECT_TRUE(std::filesystem::is_regular_file(configs + "/fake_F0.bpc")) << "the other file is saved";
            }
            // Every message said came with its text.
            for (const Event& e : events)
                EXPECT_FALSE(e.text.empty()) << "message of " << e.index << " without a text";
            // At least one message carries the code and says a file was not saved.
            EXPECT_TRUE(hasEvent(c.code, "was not saved"));
            // Closes everything so the next round starts from a new initTvkCtrl.
            exitTvkCtrl();
        }
    }
}

} // namespace
