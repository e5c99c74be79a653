// Preview windows in a running manager on the simulated detector (a scratch app folder): a bound preview
// follows an acquisition made in a worker, "Unlimited" updates queue one refresh at most however many
// acquisitions complete, a free preview never refreshes itself, and a pixel masked from the preview reaches
// the device's mask service frame through the "PixCfg" event.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>

#include "qt_test_support.h"
#include "fake_host.h"
#include "ombrel_test_modules.h"
#include "ombrel_test_support.h"
#include "platform/module.h"
#include "prev_window.h"
#include "uikit/message_box.h"

namespace {

namespace fs = std::filesystem;

using ombrel_test::processUntil;

using ombrel_test::symbolOf;

// Each test runs against a scratch folder made the working directory. It holds copies of the
// manager, the control library, the dummy hardware library and the test table plug-in. These three
// free functions are subscribed to the matching tvkctrl events, and each passes the event's device
// number to the preview service. Tests create previews through the call helpers and find their
// dialogs among the top-level widgets. They run acquisitions on a worker thread while the GUI
// thread pumps events with processUntil. TearDown reverses SetUp: previews are destroyed and
// deleted before the callbacks are unregistered and the manager exits.
void onAcqCompleted(intptr_t dev) { prevWndService().autoUpdateDevicePreviews(int(dev)); }
void onDevChanged(intptr_t dev) { prevWndService().rebindDevicePreviews(int(dev)); }
void onPixCfg(intptr_t dev) { prevWndService().pixCfgChangedPreviews(int(dev)); }

// The manager with the simulated detector; the previews of this program are driven by its table and
// subscribed to its events as the plug-in's entry subscribes them.
class PreviewApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = ombrel_test::scratchDir("preview-app");
        oldCwd_ = fs::current_path();
        fs::create_directories(dir_ + "/hwlibs");
        fs::create_directories(dir_ + "/plugins");
        for (const char* file : {"libTvkManager.so", "libTvkCtrl.so"})
            fs::copy_file(fs::path(PREV_APP_DIR) / file, dir_ + "/" + file);
        if (fs::exists(PREV_APP_DIR "/configs"))
            fs::copy(PREV_APP_DIR "/configs", dir_ + "/configs", fs::copy_options::recursive);
        fs::copy_file(PREV_APP_DIR "/hwlibs/tvkHwDummy.so", dir_ + "/hwlibs/tvkHwDummy.so");
        fs::copy_file(PREV_APP_DIR "/hwlibs/dummy_2000.txt", dir_ + "/hwlibs/dummy_2000.txt");
        // Count=1 makes the dummy library expose a single device, which is the device 0 every test
        // uses.
        ASSERT_TRUE(ombrel_test::writeFile(dir_ + "/hwlibs/tvkHwDummy.ini", "[Dummy]\nCount=1\nUnique=0\n"));
        fs::copy_file(PREV_TABLE_PLUGIN, dir_ + "/plugins/prevtest_table.so");
        // The plug-in path here is relative, so the working directory must be switched to dir_
        // before the manager is opened.
        ASSERT_TRUE(ombrel_test::writeFile(dir_ + "/tvkmanager.ini", "[Plugins]\nplugins/prevtest_table.so\n"));
        fs::current_path(dir_);
        ASSERT_TRUE(manager_.open(dir_ + "/libTvkManager.so")) << manager_.error();
        // Null UI hooks are installed before mgrInitManager runs.
        symbolOf<int (*)(void*, const void*)>(manager_, "mgrSetUiHooks")(nullptr, nullptr);
        ASSERT_EQ(symbolOf<int (*)()>(manager_, "mgrInitManager")(), 0);
        plat::Module table;
        ASSERT_TRUE(table.open(dir_ + "/plugins/prevtest_table.so")) << table.error();
        t_ = symbolOf<const _MgrFuncTable* (*)()>(table, "previewTestTable")();
        // The table module is kept loaded after the local goes out of scope, because t_ points at
        // a table it exports.
        ombrel_test::keepLoaded(std::move(table));
        ASSERT_NE(t_, nullptr);
        installPreviewWindows(t_);
        t_->mgrRegisterCallback("tvkctrl", "AcqCompleted", onAcqCompleted);
        t_->mgrRegisterCallback("tvkctrl", "TvkDevChanged", onDevChanged);
        t_->mgrRegisterCallback("tvkctrl", "PixCfg", onPixCfg);
        // Every message box is answered with OK at once, so no modal box can block a test.
        setMessageBoxHandler([](QWidget*, const QString&, const QString&, unsigned) { return int(MSGBOX_IDOK); });
    }
    void TearDown() override
    {
        // Previews are destroyed and their deferred deletions flushed before the callbacks that
        // reach them are unregistered.
        prevWndService().destroyAllPreviews();
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (t_) {
            t_->mgrUnregisterCallback("tvkctrl", "AcqCompleted", onAcqCompleted);
            t_->mgrUnregisterCallback("tvkctrl", "TvkDevChanged", onDevChanged);
            t_->mgrUnregisterCallback("tvkctrl", "PixCfg", onPixCfg);
        }
        if (manager_.isOpen()) {
            symbolOf<int (*)()>(manager_, "mgrExitManager")();
            symbolOf<int (*)()>(manager_, "mgrUnloadManager")();
            // The manager is exited and unloaded through its own entry points, but its module
            // stays mapped in the process.
            ombrel_test::keepLoaded(std::move(manager_));
        }
        setMessageBoxHandler({});
        // The original directory is restored last, after the manager has shut down inside the
        // scratch folder.
        fs::current_path(oldCwd_);
    }
    // Walks the registered events from first to next until a call returns non-zero, and returns -1
    // when no tvkctrl event has that name.
    int eventId(const char* name) const
    {
        _EventDesc desc{};
        int id = 0;
        for (int rc = t_->mgrGetRegFirstCBEvent(&id, &desc); rc == 0; rc = t_->mgrGetRegNextCBEvent(&id, &desc))
            if (std::string(desc.plugin) == "tvkctrl" && std::string(desc.name) == name)
                return id;
        return -1;
    }
    // Returns null when no top-level preview dialog has a state with this id.
    static CPreviewDialog* windowOf(uint32_t id)
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<CPreviewDialog*>(w); d && d->state()->id() == id)
                return d;
        return nullptr;
    }
    // An acquisition in a worker while this (GUI) thread pumps: its result.
    int acquire(int frames)
    {
        // The value 1 means still running. The worker stores the acquisition's result in this
        // atomic, and the GUI thread polls it for up to 60 seconds.
        std::atomic<int> rc{1};
        // The acquisition runs off the GUI thread, so the previews' event handling can go on while
        // it is in progress.
        std::thread worker([&] { rc = t_->tvkCtrlPerformFrameAcq(0, frames, 0.001, 0, ""); });
        processUntil([&] { return rc != 1; }, std::chrono::seconds(60));
        worker.join();
        return rc;
    }

    std::string dir_;
    fs::path oldCwd_;
    plat::Module manager_;
    const _MgrFuncTable* t_ = nullptr;
};

TEST_F(PreviewApp, BoundPreviewFollowsTheAcquisition)
{
    uint32_t id = 0;
    ASSERT_EQ(callCreateDev(0, &id), 0);
    ASSERT_EQ(callIdValue(PrevWndShow, id, tvkSlotInt(1)), 0);
    CPreviewDialog* w = windowOf(id);
    ASSERT_NE(w, nullptr);
    uint32_t free = 0;
    ASSERT_EQ(callCreate(64, 64, true, "", &free), 0);
    CPreviewDialog* freeWindow = windowOf(free);

    ASSERT_EQ(acquire(3), 0);
    uint32_t third = 0;
    // Frame index 2 is the last of the three frames acquired.
    ASSERT_EQ(t_->tvkCtrlGetFrameID(0, 2, &third), 0);
    EXPECT_TRUE(processUntil([&] { return w->currentFrame() == 3 && w->shownFrameId() == third; }))
        << "frame " << w->currentFrame() << " of " << w->frameCount();
    // The free preview is not bound to the device, so the acquisition events must not refresh it.
    EXPECT_EQ(freeWindow->refreshRuns(), 0) << "a free preview refreshed itself";
}

TEST_F(PreviewApp, UnlimitedUpdatesQueueOneRefreshAtMost)
{
    uint32_t id = 0;
    ASSERT_EQ(callCreateDev(0, &id), 0);
    CPreviewDialog* w = windowOf(id);
    w->setMaxAutoUpdateMode(kAutoUpdateUnlimited);
    ASSERT_EQ(acquire(1), 0);
    // The refresh caused by the first acquisition is allowed to finish before the baseline count
    // is taken.
    processUntil([&] { return w->refreshRuns() >= 1; });
    const int before = w->refreshRuns();
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i)
            t_->mgrSetCBEvent(eventId("AcqCompleted"), 0);
    });
    worker.join(); // nothing pumped meanwhile: every refresh asked for is still queued
    EXPECT_TRUE(processUntil([&] { return w->refreshRuns() > before; }));
    // Extra pumping gives any further queued refreshes the chance to run. A count of exactly
    // before + 1 shows the thousand events were merged into one refresh.
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    EXPECT_EQ(w->refreshRuns(), before + 1) << "more than one refresh was queued";
}

TEST_F(PreviewApp, MaskedPixelReachesTheMaskServiceFrame)
{
    uint32_t id = 0;
    ASSERT_EQ(callCreateDev(0, &id), 0);
    CPreviewDialog* w = windowOf(id);
    ASSERT_EQ(acquire(1), 0);
    processUntil([&] { return w->frameCount() == 1; });
    w->chooseServiceFrame(kServiceMask);
    ASSERT_EQ(w->serviceFrameShown(), kServiceMask);
    uint32_t maskFrame = 0;
    // Service frame 1 is read as the mask frame that the preview should now be showing.
    ASSERT_EQ(t_->mgrGetServiceFrame(0, 1, &maskFrame), 0);
    EXPECT_EQ(w->shownFrameId(), maskFrame);
    const int width = w->model().width();
    // Values are stored row by row. For example, with a width of 256, pixel (10, 20) sits at index
    // 20 × 256 + 10 = 5130.
    auto shownAt = [&](int x, int y) { return w->model().values()[size_t(y) * size_t(width) + size_t(x)]; };
    // A value of 1 means the pixel starts unmasked in the mask frame.
    ASSERT_EQ(shownAt(10, 20), 1);

    std::unique_ptr<QMenu> menu(w->createPixelMenu(10, 20));
    QAction* mask = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == "Mask Pixel")
            mask = a;
    ASSERT_NE(mask, nullptr);
    mask->trigger();
    EXPECT_TRUE(processUntil([&] { return shownAt(10, 20) == 0; })) << "the service frame shown did not follow";
    // The pixel next to it must remain 1, so only the chosen pixel was masked.
    EXPECT_EQ(shownAt(11, 20), 1);
    std::vector<double> data(size_t(width) * size_t(w->model().height()));
    // The byte count tells mgrGetFrameData how large the destination buffer is.
    uint32_t bytes = uint32_t(data.size() * sizeof(double));
    ASSERT_EQ(t_->mgrGetFrameData(maskFrame, data.data(), &bytes, 9), 0);
    // Reads the device's own mask frame directly, rather than the preview's model, to confirm that
    // the mask reached the device.
    EXPECT_EQ(data[size_t(20) * size_t(width) + 10], 0);
}

} // namespace
