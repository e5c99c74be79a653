// The preview window over a fake device, offscreen: frame numbers and Update, following acquisitions,
// service frames, the menus' enabling, file-loaded frames closed, settings and placement kept, and the pixel
// menu's edits with their size check, busy device, chip order and rotated selection.
#include <gtest/gtest.h>

#include <filesystem>

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QtCore/qtestsupport_core.h>
#include <QTimer>
#include <QApplication>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QFocusEvent>
#include <QDropEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>

#include "fake_device_mgr.h"
#include "fake_host.h"
#include "ombrel_test_support.h"
#include "qt_test_support.h"
#include "platform/ini.h"
#include "pluginfw/plugin_window.h"
#include "prev_window.h"
#include "uikit/message_box.h"
#include "uikit/picture.h"
#include "uikit/smart_edit.h"

namespace {

// Runs three rounds of queued events, then the deferred deletions, because outside an event loop
// processEvents alone leaves deleteLater calls pending; tests call it after destroyAllPreviews so
// the windows are really gone before they check what destruction wrote or closed.
void pump()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Counts calls of the error callback that the busy-device part of PixelEditsReachTheDevice
// installs; that part resets it to 0 before each check.
std::atomic<int> gErrors{0};
void countError(uint32_t) { ++gErrors; }

class PreviewDialogTest : public ::testing::Test {
protected:
    // gDev is pointed at this test's fake device before installPreviewWindows, so the manager
    // table the windows use reaches dev from the first call on.
    void SetUp() override
    {
        gDev = &dev;
        // Each service frame is a separate frame of the fake device, made from the value passed to
        // addFrame. The ServiceFrames test shows slot kServiceThl on key 3 and kServiceMask on key
        // 1.
        dev.serviceFrames = {{1, dev.addFrame(1)}, {2, dev.addFrame(0)}, {3, dev.addFrame(12)}, {5, dev.addFrame(2)}};
        installPreviewWindows(&mgr);
        // Every message box is recorded in boxes and answered OK at once, so no modal loop blocks
        // an offscreen test.
        setMessageBoxHandler([this](QWidget*, const QString& text, const QString&, unsigned) {
            boxes.push_back(text.toStdString());
            return int(MSGBOX_IDOK);
        });
    }
    void TearDown() override
    {
        // Windows are destroyed and their deferred deletions run while gDev and the box handler
        // are still set, since destruction may still talk to the device or show a box.
        prevWndService().destroyAllPreviews();
        pump();
        setMessageBoxHandler({});
        gDev = nullptr;
    }
    // Creates a window through the service with the fake device's size and finds it among the
    // top-level widgets by the id create returned. It returns nullptr when no dialog has that id,
    // so callers assert on the result.
    CPreviewDialog* open(int devIndex, const std::string& ini = "")
    {
        PrevCreateRequest r;
        r.devIndex = devIndex;
        r.width = dev.width;
        r.height = dev.height;
        r.iniPath = ini;
        const int id = prevWndService().create(r);
        EXPECT_GT(id, 0);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<CPreviewDialog*>(w); d && int(d->state()->id()) == id)
                return d;
        return nullptr;
    }
    // Replaces the device's acquired frames with new ones made from 10, 20, 30 and so on; a window
    // sees them only on its next refreshFromDevice or auto update.
    void acquire(int frames)
    {
        dev.acqFrames.clear();
        for (int i = 0; i < frames; ++i)
            dev.acqFrames.push_back(dev.addFrame(10 * (i + 1)));
    }

    FakeDevice dev;
    _MgrFuncTable mgr = fakeDeviceTable();
    std::vector<std::string> boxes;
};

TEST_F(PreviewDialogTest, FollowsAcquisitionsAndClampsTheTypedFrame)
{
    CPreviewDialog* w = open(0);
    ASSERT_NE(w, nullptr);
    acquire(3);
    // With AutoUpdate on, a refresh takes the new count and jumps to the last frame, here number
    // 3.
    w->refreshFromDevice();
    EXPECT_EQ(w->frameCount(), 3);
    EXPECT_EQ(w->currentFrame(), 3);
    EXPECT_EQ(w->shownFrameId(), dev.acqFrames[2]);

    auto* edit = w->findChild<CSmartEdit*>("frameEdit");
    const struct {
        const char* typed;
        int shown;
        const char* written;
    } cases[] = {{"0", 1, "1"}, {"2", 2, "2"}, {"99", 3, "3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        edit->setText(c.typed);
        // update() is what applies the number typed in the frame edit; setText alone does not move
        // the frame.
        w->update();
        EXPECT_EQ(w->currentFrame(), c.shown);
        EXPECT_EQ(edit->text().toStdString(), c.written);
        EXPECT_EQ(w->shownFrameId(), dev.acqFrames[size_t(c.shown - 1)]);
    }

    // AutoUpdate off: the count follows, the frame shown stays.
    w->findChild<QCheckBox*>("autoUpdate")->setChecked(false);
    acquire(5);
    w->refreshFromDevice();
    EXPECT_EQ(w->frameCount(), 5);
    EXPECT_EQ(w->currentFrame(), 3);
}

TEST_F(PreviewDialogTest, FreePreviewHasNoDeviceMenusAndNoTimer)
{
    CPreviewDialog* w = open(-1);
    ASSERT_NE(w, nullptr);
    for (QMenu* m : w->findChildren<QMenu*>()) {
        // Emitting aboutToShow makes each menu recompute its enabling as it would before opening;
        // a window with devIndex -1 has no device, so both menus stay disabled.
        if (m->title() == "&Service Frames" || m->title() == "Max Auto Updates") {
            emit m->aboutToShow();
            EXPECT_FALSE(m->isEnabled()) << m->title().toStdString();
        }
    }
    // A window without a device never starts the update timer, and a refresh finds no frames.
    EXPECT_FALSE(w->findChild<QTimer*>()->isActive());
    w->refreshFromDevice();
    EXPECT_EQ(w->frameCount(), 0);

    CPreviewDialog* bound = open(0);
    EXPECT_TRUE(bound->findChild<QTimer*>()->isActive()) << "mode 4 runs a 50 ms timer";
    // In unlimited mode the window is updated by device events instead of polling, so the timer
    // stops.
    bound->setMaxAutoUpdateMode(kAutoUpdateUnlimited);
    EXPECT_FALSE(bound->findChild<QTimer*>()->isActive());
}

// The "Service Frames" items are radio items: the frame shown carries the mark, none while device frames
// are shown; choosing the one shown returns to the device frames.
TEST_F(PreviewDialogTest, ServiceFramesSetTheirLevelsAndReturn)
{
    CPreviewDialog* w = open(0);
    QMenu* menu = nullptr;
    for (QMenu* m : w->findChildren<QMenu*>())
        if (m->title() == "&Service Frames")
            menu = m;
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), kServiceFrameCount);
    // Opens the menu as a user would, so enabling and marks are fresh, then triggers the item at
    // that slot.
    const auto choose = [menu](int slot) {
        emit menu->aboutToShow();
        menu->actions()[slot]->trigger();
    };
    for (QAction* a : menu->actions())
        EXPECT_TRUE(a->isCheckable() && a->actionGroup() && a->actionGroup()->isExclusive())
            << a->text().toStdString() << " has no radio mark";
    const auto marks = [menu] {
        emit menu->aboutToShow();
        std::string shown;
        for (QAction* a : menu->actions())
            shown += a->isChecked() ? 'x' : '-';
        return shown;
    };
    // No mark before any service frame has been chosen.
    EXPECT_EQ(marks(), "-----");
    acquire(2);
    w->refreshFromDevice();
    choose(kServiceThl);
    // kServiceThl sits at slot 2, so its mark is the third character.
    EXPECT_EQ(marks(), "--x--");
    EXPECT_EQ(w->serviceFrameShown(), kServiceThl);
    EXPECT_EQ(w->shownFrameId(), dev.serviceFrames[3]);
    EXPECT_EQ(w->settings().min, 0);
    // The level range follows the service frame's kind; for the THL adjustment of this chip type
    // it is 0..15.
    EXPECT_EQ(w->settings().max, 15) << "THL adj. of chip type 3";
    auto* edit = w->findChild<CSmartEdit*>("frameEdit");
    // While a service frame is shown the frame edit is disabled and holds the frame id, not a
    // frame number.
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_EQ(edit->text().toStdString(), std::to_string(dev.serviceFrames[3])) << "the frame edit shows the id";
    // A new acquisition arriving while a service frame is shown must leave that frame on screen.
    acquire(3);
    w->refreshFromDevice();
    EXPECT_EQ(w->shownFrameId(), dev.serviceFrames[3]) << "a device frame replaced the service frame";
    choose(kServiceMask);
    EXPECT_EQ(marks(), "x----");
    EXPECT_EQ(w->shownFrameId(), dev.serviceFrames[1]);
    // Choosing the item that is already shown toggles back to device frames, and every mark
    // clears.
    choose(kServiceMask);
    EXPECT_EQ(marks(), "-----");
    EXPECT_EQ(w->serviceFrameShown(), -1);
    // Back on device frames the window shows frame number 2 again, the number it had before the
    // service frames. After acquire(3) this is the second of the new frames.
    EXPECT_EQ(w->shownFrameId(), dev.acqFrames[1]);
}

TEST_F(PreviewDialogTest, FileLoadedFramesAreClosedWhenReplacedAndAtTheEnd)
{
    CPreviewDialog* w = open(0);
    acquire(1);
    // Each loaded file opens a frame owned by the window. Loading a second file closes the first,
    // so only one stays open.
    ASSERT_TRUE(w->loadPicture("a.txt"));
    ASSERT_TRUE(w->loadPicture("b.txt"));
    EXPECT_EQ(dev.loadedOpen, 1) << "the replaced file frame stayed open";
    // A failed load leaves the owned frame and the count of open frames as they were.
    EXPECT_FALSE(w->loadPicture("bad.txt"));
    EXPECT_EQ(dev.loadedOpen, 1);
    // Going back to a device frame closes the owned file frame and clears ownedFrameId to 0.
    // Device frames the window did not load stay open.
    w->showFrameNumber(1);
    EXPECT_EQ(dev.loadedOpen, 0);
    EXPECT_EQ(w->ownedFrameId(), 0u);
    EXPECT_TRUE(dev.frames.count(dev.acqFrames[0])) << "a frame not loaded by the window was closed";

    ASSERT_TRUE(w->loadPicture("c.txt"));
    // A file frame still open when the window is destroyed is closed with it.
    prevWndService().destroyAllPreviews();
    pump();
    EXPECT_EQ(dev.loadedOpen, 0);
}

// A fault inside the window's work, whether run by a control, queued by an acquisition event or run by the
// update timer, is reported as a warning box while the window is marked as reporting, and the window goes
// on working.
TEST_F(PreviewDialogTest, FaultsOfItsWorkAreReportedAndTheWindowGoesOn)
{
    CPreviewDialog* w = open(0);
    ASSERT_NE(w, nullptr);
    acquire(2);
    w->refreshFromDevice();
    ASSERT_EQ(w->currentFrame(), 2);
    std::vector<bool> reportingDuring;
    // Each log call records whether the window's state was marked as reporting at that moment; all
    // entries must be true.
    dev.onLog = [&] { reportingDuring.push_back(w->state()->reporting()); };
    // From here on every manager call of the fake device throws with the text "simulated fault".
    dev.managerThrows = true;
    const std::string text =
        "Unhandled exception occurred in Preview UI thread:\nsimulated fault\nConsider restarting program.";

    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == "<")
            b->click(); // frame 1, whose data the manager fails to give
    ASSERT_EQ(dev.logged.size(), 1u);
    w->setMaxAutoUpdateMode(kAutoUpdateUnlimited);
    // The auto update is queued, so nothing is logged until pump runs the queued work: the second
    // route.
    prevWndService().autoUpdateDevicePreviews(0); // queued
    pump();
    ASSERT_EQ(dev.logged.size(), 2u);
    w->setMaxAutoUpdateMode(4); // every 50 ms
    w->state()->requestRefresh();
    // The timer route: mode 4 polls every 50 ms after requestRefresh, so the third log arrives
    // within the wait; the 60 s limit only guards slow machines.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dev.logged.size() == 3; }, 60000));
    dev.onLog = nullptr;
    dev.managerThrows = false;
    ASSERT_EQ(dev.logged.size(), 3u);
    // Each of the three faults is logged once, with the message-box flag and the same wrapped
    // text.
    for (const auto& [flags, logged] : dev.logged) {
        EXPECT_EQ(flags, MGRLOG_MSGBOX);
        EXPECT_EQ(logged, text);
    }
    EXPECT_EQ(reportingDuring, std::vector<bool>(reportingDuring.size(), true));
    EXPECT_FALSE(w->state()->reporting());

    // Once the manager works again, the same window refreshes normally, so no fault left it in a
    // broken state.
    w->refreshFromDevice();
    EXPECT_EQ(w->frameCount(), 2);
    EXPECT_EQ(w->shownFrameId(), dev.acqFrames[1]);
}

// A file dropped on the window is loaded (the first of several); a drop without a local file loads nothing.
TEST_F(PreviewDialogTest, DroppedFileIsLoadedAndShown)
{
    CPreviewDialog* w = open(0);
    ASSERT_NE(w, nullptr);
    // Sends a drag-enter before the drop, as a real drag does, then the drop with the given URLs.
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &enter);
        QDropEvent e(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    };
    // A non-local URL gives no file to load, so no frame is opened.
    drop({QUrl("http://example.invalid/a.txt")});
    EXPECT_EQ(dev.loadedOpen, 0);
    // Of two local files only the first is loaded: one open frame, owned and shown.
    drop({QUrl::fromLocalFile("/data/a.txt"), QUrl::fromLocalFile("/data/b.txt")});
    EXPECT_EQ(dev.loadedOpen, 1);
    EXPECT_NE(w->ownedFrameId(), 0u);
    EXPECT_EQ(w->shownFrameId(), w->ownedFrameId());
}

TEST_F(PreviewDialogTest, SettingsWrittenAtTheEndKeepVisibility)
{
    const std::string dir = ombrel_test::scratchDir("prevdlg-ini");
    const std::string ini = dir + "/p.ini";
    CPreviewDialog* w = open(0, ini);
    // The ini has no Visible key yet and the window is visible after open.
    ASSERT_TRUE(w->isVisible()) << "Visible 1 shows the window";
    w->findChild<QComboBox*>("colorMap")->setCurrentIndex(2);
    prevWndService().destroyAllPreviews();
    pump();
    // Settings reach the ini only when the window is destroyed, so the colour map index 2 appears
    // after destroyAllPreviews and pump.
    EXPECT_EQ(plat::iniRead(ini, "Preview", "ColorMap"), "2");
    // The window is hidden while it is destroyed, yet the ini must keep Visible=1, the state
    // before destruction.
    EXPECT_EQ(plat::iniRead(ini, "Preview", "Visible"), "1") << "the hide for the destruction counted";
    CPreviewDialog* again = open(0, ini);
    EXPECT_EQ(again->settings().colorMap, 2);
}

// On a desktop the window manager frames a preview some time after it shows: the saved outer rectangle is the
// one it comes back in, start after start, not grown by the frame each time (the lower controls would end up
// off the screen).
TEST_F(PreviewDialogTest, SavedSizeHoldsOverRestarts)
{
    const std::string ini = ombrel_test::scratchDir("prevdlg-restarts") + "/p.ini";
    const QRect stored(30, 40, 760, 540);
    // Right and Bottom are exclusive: 30+760 gives 790 and 40+540 gives 580, matching the stored
    // 760x540 rectangle.
    ASSERT_TRUE(ombrel_test::writeFile(ini, "[Preview]\nVisible=1\nShowCmd=1\nLeft=30\nTop=40\nRight=790\nBottom=580\n"));
    const auto saved = [&ini] {
        const char* keys[] = {"Left", "Top", "Right", "Bottom"};
        std::string text;
        for (const char* key : keys)
            text += plat::iniRead(ini, "Preview", key).value_or("-") + " ";
        return text;
    };
    for (int start = 1; start <= 3; ++start) {
        CPreviewDialog* w = open(0, ini);
        ASSERT_NE(w, nullptr);
        // Waits until the window manager has added its frame, so that frameGeometry differs from
        // geometry, and until the outer rectangle equals the stored one.
        EXPECT_TRUE(ombrel_test::processUntil(
            [w, stored] { return w->frameGeometry() != w->geometry() && w->frameGeometry() == stored; },
            std::chrono::seconds(5)))
            << "start " << start << ": " << w->frameGeometry().width() << "x" << w->frameGeometry().height();
        prevWndService().destroyAllPreviews();
        pump();
        // The same four values are saved after every start; growing by the frame would raise Right
        // and Bottom each time.
        EXPECT_EQ(saved(), "30 40 790 580 ") << "start " << start;
    }
}

// The saved placement of section "Preview": the outer rectangle of the normal state is moved onto a screen
// whole (never cut), the window comes back minimised, maximised or else normal, and the rectangle goes back
// to the file as it came (no drift by the frame).
TEST_F(PreviewDialogTest, PlacementComesBackInItsStateAndOnAScreen)
{
    const std::string dir = ombrel_test::scratchDir("prevdlg-place");
    const std::string ini = dir + "/p.ini";
    // All expected positions are measured against the primary screen's available area.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QSize size;
    {
        // A window opened without an ini gives a frame size the window keeps, so stored rectangles
        // of this size are not resized, and the cases compare positions only.
        CPreviewDialog* w = open(0);
        ASSERT_NE(w, nullptr);
        size = w->frameGeometry().size(); // a size the window takes as it is
        prevWndService().destroyAllPreviews();
        pump();
    }
    ASSERT_LE(size.width(), screen.width());
    ASSERT_LE(size.height(), screen.height());
    struct Case {
        const char* name;
        int visible, showCmd;
        QPoint stored; // outer top-left saved
        QPoint pos;    // where it comes back; x -1: flush with the screen's right edge
    } cases[] = {
        {"normal", 1, 1, {30, 40}, {30, 40}},
        {"minimised", 1, 2, {50, 60}, {50, 60}},
        {"maximised", 1, 3, {20, 30}, {20, 30}},
        {"partly off the right edge", 1, 1, {screen.right() - 40, 10}, {-1, 10}},
        {"far up and left", 1, 1, {-5000, -5000}, screen.topLeft()},
        {"a hidden show state shows it normal", 1, 0, {30, 40}, {30, 40}},
        {"not visible", 0, 1, {30, 40}, {30, 40}},
    };
    // Right and bottom in a placement are exclusive, so 1 is taken off for QRect's inclusive
    // corners.
    const auto rectOf = [](const WindowPlacement& p) { return QRect(QPoint(p.left, p.top), QPoint(p.right - 1, p.bottom - 1)); };
    const auto saved = [&ini](const char* key) { return std::stoi(plat::iniRead(ini, "Preview", key).value_or("-1")); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect stored(c.stored, size);
        const std::string keys = "[Preview]\nVisible=" + std::to_string(c.visible) + "\nShowCmd=" +
                                 std::to_string(c.showCmd) + "\nLeft=" + std::to_string(stored.left()) +
                                 "\nTop=" + std::to_string(stored.top()) + "\nRight=" +
                                 std::to_string(stored.left() + size.width()) + "\nBottom=" +
                                 std::to_string(stored.top() + size.height()) + "\n";
        // For x -1 the window ends at the screen's right edge. With a right edge of 1919 and a
        // width of 760, left is 1919+1-760 = 1160.
        const QRect expected(c.pos.x() < 0 ? screen.right() + 1 - size.width() : c.pos.x(), c.pos.y(), size.width(),
                             size.height());
        // A minimised or maximised window has no normal rectangle on screen to compare, so the
        // placement check is skipped for these.
        const bool minMax = c.showCmd == 2 || c.showCmd == 3;
        ASSERT_TRUE(ombrel_test::writeFile(ini, keys));
        CPreviewDialog* w = open(0, ini);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->isVisible(), c.visible != 0);
        EXPECT_EQ(w->isMinimized(), c.showCmd == 2);
        EXPECT_EQ(w->isMaximized(), c.showCmd == 3);
        if (c.visible && !minMax) {
            EXPECT_EQ(rectOf(currentPlacement(w)), expected) << "moved onto the screen whole, not cut";
        }
        prevWndService().destroyAllPreviews();
        pump();
        // ShowCmd 0 is written back as 1; any other value is kept.
        EXPECT_EQ(saved("ShowCmd"), c.showCmd == 0 ? 1 : c.showCmd);
        EXPECT_EQ(QRect(QPoint(saved("Left"), saved("Top")), QPoint(saved("Right") - 1, saved("Bottom") - 1)), expected)
            << "saved as it came";
        if (!minMax)
            continue;
        // Shown normal at last (its frame known only now): the saved rectangle exactly.
        ASSERT_TRUE(ombrel_test::writeFile(ini, keys));
        w = open(0, ini);
        // Minimised and maximised windows are reopened and shown normal, and the rectangle they
        // come back to must equal the saved one.
        w->showNormal();
        EXPECT_EQ(rectOf(currentPlacement(w)), expected);
    }
}

TEST_F(PreviewDialogTest, PixelMenuEnablingAndMarksByChipType)
{
    for (int chipType : {1, 3}) {
        SCOPED_TRACE(chipType);
        dev.chipType = chipType;
        // 64 bytes of 1 make an 8x8 configuration, one byte per pixel in rows of 8.
        dev.cfg.assign(64, 1);
        // Sets the byte of pixel (3, 2), row 2 column 3, which the menu below is opened for. As
        // the checks read it, bits from 2 hold THL adjustment 5, and bits from 6 hold mode 2 on
        // chip type 3, otherwise bits from 5 hold THH adjustment 6.
        dev.cfg[2 * 8 + 3] = uint8_t(1 | (5 << 2) | (chipType == 3 ? 2 << 6 : 6 << 5));
        CPreviewDialog* w = open(0);
        std::unique_ptr<QMenu> menu(w->createPixelMenu(3, 2));
        std::map<std::string, QMenu*> subs;
        for (QAction* a : menu->actions())
            if (a->menu())
                subs[a->text().toStdString()] = a->menu();
        QMenu* thl = subs["Set THL Adj. Bit"];
        ASSERT_EQ(thl->actions().size(), 16);
        // THL adjustment 12 is offered only on chip type 3. Of the THH and Mode submenus only one
        // is enabled for a chip type.
        EXPECT_EQ(thl->actions()[12]->isEnabled(), chipType == 3);
        EXPECT_TRUE(thl->actions()[5]->isChecked());
        EXPECT_TRUE(subs["Set THH Adj. Bit"]->actions()[0]->isEnabled() == (chipType != 3));
        EXPECT_TRUE(subs["Set Mode"]->actions()[0]->isEnabled() == (chipType == 3));
        if (chipType == 3)
            EXPECT_TRUE(subs["Set Mode"]->actions()[2]->isChecked());
        else
            EXPECT_TRUE(subs["Set THH Adj. Bit"]->actions()[6]->isChecked());
    }
}

TEST_F(PreviewDialogTest, PixelEditsReachTheDevice)
{
    CPreviewDialog* w = open(0);
    acquire(1);
    w->refreshFromDevice();
    // Opening the pixel menu selects the pixel (3, 2) that the single-pixel commands act on; the
    // menu itself is not needed.
    w->createPixelMenu(3, 2)->deleteLater();
    const struct {
        PixCommand command;
        double value;
        std::vector<int> changed; // indices whose byte differs from 1 afterwards
        uint8_t to;
    } cases[] = {
        {PixCommand::MaskPixel, 0, {2 * 8 + 3}, 0},
        {PixCommand::MaskColumn, 0, {3, 11, 19, 27, 35, 43, 51, 59}, 0},
        {PixCommand::MaskRow, 0, {16, 17, 18, 19, 20, 21, 22, 23}, 0},
        {PixCommand::SetThl, 12, {2 * 8 + 3}, uint8_t(1 | 12 << 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.command));
        dev.cfg.assign(64, 1);
        ASSERT_EQ(w->runPixelCommand(c.command, c.value), PixCfgResult::Done);
        for (int i = 0; i < 64; ++i) {
            const bool hit = std::find(c.changed.begin(), c.changed.end(), i) != c.changed.end();
            // Any byte not listed must keep its value 1, so each command touches exactly its
            // pixel, column or row.
            EXPECT_EQ(dev.cfg[size_t(i)], hit ? c.to : 1) << i;
        }
    }

    // Busy: the last error, one error callback, nothing written.
    dev.cfg.assign(64, 1);
    // A busy device fails the lock, so the command returns Busy and no configuration is written.
    dev.busy = true;
    gErrors = 0;
    w->state()->setErrorCb(countError);
    const int writes = dev.cfgWrites;
    // The error text names the command: "setting mask" for MaskAll and "setting pix. cfg." for
    // MaskAbove.
    EXPECT_EQ(w->runPixelCommand(PixCommand::MaskAll), PixCfgResult::Busy);
    EXPECT_EQ(w->state()->lastError(), "Cannot lock device for setting mask (another operation in progress).");
    EXPECT_EQ(gErrors, 1);
    EXPECT_EQ(dev.cfgWrites, writes);
    EXPECT_EQ(w->runPixelCommand(PixCommand::MaskAbove, 5), PixCfgResult::Busy);
    EXPECT_EQ(w->state()->lastError(), "Cannot lock device for setting pix. cfg. (another operation in progress).");
    dev.busy = false;

    // Mask... above the maximum writes the configuration back unchanged; below it masks every pixel.
    EXPECT_EQ(w->runPixelCommand(PixCommand::MaskAbove, 1000), PixCfgResult::Done);
    EXPECT_EQ(dev.cfg, std::vector<uint8_t>(64, 1));
    EXPECT_EQ(w->runPixelCommand(PixCommand::MaskAbove, 5), PixCfgResult::Done);
    EXPECT_EQ(dev.cfg, std::vector<uint8_t>(64, 0));
}

// Both threshold dialogs open with the shift threshold; the mask threshold is only what "Mask..." stores.
TEST_F(PreviewDialogTest, CriteriaDialogsOpenWithTheShiftThreshold)
{
    CPreviewDialog* w = open(0);
    w->settings().maskPixVal = 2.5;
    w->settings().thlShiftPixVal = 7;
    // Both dialogs open with thlShiftPixVal, 7, and never with maskPixVal, 2.5.
    EXPECT_EQ(w->criteriaDialog(PixCommand::MaskAbove)->value, 7);
    EXPECT_EQ(w->criteriaDialog(PixCommand::ShiftThlAbove)->value, 7);
    acquire(1);
    w->refreshFromDevice();
    // ShiftThlAbove stores its threshold in both fields, while MaskAbove stores only maskPixVal.
    w->runPixelCommand(PixCommand::ShiftThlAbove, 3);
    EXPECT_EQ(w->settings().maskPixVal, 3);
    EXPECT_EQ(w->settings().thlShiftPixVal, 3);
    w->runPixelCommand(PixCommand::MaskAbove, 4);
    EXPECT_EQ(w->settings().maskPixVal, 4);
    EXPECT_EQ(w->settings().thlShiftPixVal, 3);
}

TEST_F(PreviewDialogTest, FourChipsInChipOrderAreEditedInChipOrder)
{
    // With four chips and no automatic conversion, frames are in chip order, so edits go to the
    // per-chip configuration.
    dev.chipCount = 4;
    dev.autoConvToSM = 0;
    CPreviewDialog* w = open(0);
    w->createPixelMenu(5, 1)->deleteLater();
    ASSERT_EQ(w->runPixelCommand(PixCommand::MaskPixel), PixCfgResult::Done);
    // Pixel (5, 1) is index 1*8+5 = 13 of chipCfg.
    EXPECT_EQ(dev.chipCfg[1 * 8 + 5], 0);
    EXPECT_EQ(dev.cfg, std::vector<uint8_t>(64, 1)) << "the super matrix was edited for a chip-order frame";
}

TEST_F(PreviewDialogTest, SizeMismatchShowsTheBoxAndChangesNothing)
{
    CPreviewDialog* w = open(0);
    // A 4x16 frame has the same 64 pixels as the 8x8 configuration but another shape; showFrameId
    // returns 0 for it.
    dev.width = 4; // a frame of another size
    dev.height = 16;
    ASSERT_EQ(w->showFrameId(dev.addFrame(3)), 0);
    // The device size is restored so only the shown frame differs in shape; the command must then
    // report SizeMismatch and write nothing.
    dev.width = 8;
    dev.height = 8;
    w->createPixelMenu(0, 0)->deleteLater();
    EXPECT_EQ(w->runPixelCommand(PixCommand::MaskAll), PixCfgResult::SizeMismatch);
    EXPECT_EQ(dev.cfg, std::vector<uint8_t>(64, 1));
}

TEST_F(PreviewDialogTest, RotatedSelectionHitsThePixelsSeen)
{
    CPreviewDialog* w = open(0);
    w->resize(900, 700);
    pump();
    acquire(1);
    w->refreshFromDevice();
    // A 90 degree turn makes the display coordinates differ from the frame coordinates.
    w->model().setRotation(90);
    CPicture* p = w->picture();
    // Ctrl+drag over display pixels (0, 7) .. (1, 7): the top left two of the display.
    QPoint a, b;
    // Client points for the corners of the two display pixels. They are moved 2 px inward so the
    // press and release land inside those pixels, not on their borders.
    ASSERT_TRUE(p->pixelToClient(0, 7, a));
    ASSERT_TRUE(p->pixelToClient(2, 6, b));
    a += QPoint(2, 2);
    b -= QPoint(2, 2);
    // With Ctrl held, a press, move and release on the picture make a rectangular selection.
    QMouseEvent press(QEvent::MouseButtonPress, a, p->mapToGlobal(a), Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    QMouseEvent move(QEvent::MouseMove, b, p->mapToGlobal(b), Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, b, p->mapToGlobal(b), Qt::LeftButton, Qt::NoButton, Qt::ControlModifier);
    QApplication::sendEvent(p, &press);
    QApplication::sendEvent(p, &move);
    QApplication::sendEvent(p, &release);
    ASSERT_TRUE(p->selectionShown());
    std::vector<int> expected;
    for (int x = 0; x < 2; ++x) { // display (x, 7) is frame (8 - 7 - 1, x) = (0, x) after the turn
        int fx = x, fy = 7;
        w->model().toFramePoint(fx, fy);
        expected.push_back(fy * 8 + fx);
    }
    // MaskSelected must mask the frame pixels under the selection as seen on screen, computed by
    // the model's own mapping.
    ASSERT_EQ(w->runPixelCommand(PixCommand::MaskSelected), PixCfgResult::Done);
    for (int i = 0; i < 64; ++i) {
        const bool hit = std::find(expected.begin(), expected.end(), i) != expected.end();
        EXPECT_EQ(dev.cfg[size_t(i)], hit ? 0 : 1) << i;
    }
    EXPECT_FALSE(p->selectionShown()) << "the selection stays after Mask Selected";
}

} // namespace

namespace {

TEST_F(PreviewDialogTest, FocusOnALevelEditEndsAutoRangeAndItsLock)
{
    CPreviewDialog* w = open(0);
    for (const char* name : {"minEdit", "maxEdit"}) {
        SCOPED_TRACE(name);
        w->findChild<QCheckBox*>("autoRange")->setChecked(true);
        // Both slider locks are set before focusing, so the check shows which one the focused edit
        // clears.
        w->settings().minSliderLocked = w->settings().maxSliderLocked = 1;
        QFocusEvent in(QEvent::FocusIn);
        QApplication::sendEvent(w->findChild<CSmartEdit*>(name), &in);
        const bool isMin = std::string(name) == "minEdit";
        // Focus on either level edit turns auto range off in settings and in the check box. It
        // clears only that edit's own slider lock: minEdit clears the min lock and keeps the max
        // lock.
        EXPECT_EQ(w->settings().autoRange, 0);
        EXPECT_FALSE(w->findChild<QCheckBox*>("autoRange")->isChecked());
        EXPECT_EQ(w->settings().minSliderLocked, isMin ? 0 : 1);
        EXPECT_EQ(w->settings().maxSliderLocked, isMin ? 1 : 0);
    }
}

} // namespace
