/*
 * Drives one probing run across a wafer. run opens the station port, the optional preview and the
 * supplies, walks the dies through runDies and testDie, and on every way out raises the needles,
 * closes what it opened and sends runEnded. Each station command goes through command, which turns
 * a failure into a box via fail and stays silent on an abort. Every step returns false or -1 so
 * its caller stops at once. The window learns of the run only through the ProbeUi calls on ui_,
 * and the destructor requests an abort before it waits for the run.
 */
#include "probe_run.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "daq_ini_guard.h"
#include "platform/numbers.h"

namespace probing {

namespace {

// Message-box type bits, combined with | and passed to ProbeUi::messageBox.
constexpr unsigned kBoxOk = 0x0;
constexpr unsigned kBoxError = 0x10;
constexpr unsigned kBoxInformation = 0x40;
constexpr int kContactTries = 3;     // digital tests of a DAQ-card device before the chip test
constexpr int kCurrentReadCode = -1; // the code shown when the supply cannot be read
constexpr const char* kDorvel = "dorvel";

} // namespace

// Empty when the run may start; otherwise the first reason in this order, so a missing output
// folder is reported before a bad wafer name.
std::string refusalOf(const RunConfig& cfg)
{
    if (cfg.chip.outputDir.empty())
        return "Choose the output folder first.";
    if (!validWaferName(cfg.waferName))
        return "The wafer name must not be empty and must not contain '/' or \"..\".";
    return {};
}

ProbeRun::ProbeRun(const _MgrFuncTable* table, unsigned devId, ProbeUi* ui) : t_(table), dev_(devId), ui_(ui) {}

// The abort flag is raised before the wait, so a run held in a station command, a pause or a box
// returns instead of keeping the destructor waiting.
ProbeRun::~ProbeRun()
{
    requestAbort();
    waitForThread(*this);
}

// Forwards only to the device's own abort, and only when the manager table provides that entry;
// the run's abort flag is not touched here.
void ProbeRun::abort()
{
    if (t_->tvkCtrlAbortOperation)
        t_->tvkCtrlAbortOperation(dev_);
}

// Always returns false, so callers can write return fail(...) or rc == 0 || fail(...). The box
// waits with the run's abort flag.
bool ProbeRun::fail(const std::string& message, int code)
{
    ui_->messageBox(message + " (error code: " + std::to_string(code) + ")", kBoxOk | kBoxError, abortFlag());
    return false;
}

// True only on kStationDone. An abort returns false without a box because the run is ending
// anyway; any other code shows failure with that code appended, e.g. "Move up failed, aborting...
// (error code: <rc>)".
bool ProbeRun::command(const std::string& text, int code, const char* failure)
{
    const int rc = station_.command(text, code, abortFlag());
    if (rc == kStationDone)
        return true;
    if (rc != kStationAborted)
        fail(failure, rc);
    return false;
}

// Sleeps in 10 ms slices so an abort is seen within about one slice; false when aborted. A zero or
// negative time skips the loop and only checks the flag.
bool ProbeRun::pause(double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (abortRequested())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !abortRequested();
}

// Loads the VISA library only while viOpen is unset, then opens each supply whose GPIB address is
// positive. Failures are shown as results and the run goes on without that supply; readCurrent and
// the die's current readings then find it closed.
void ProbeRun::openSupplies()
{
    const StationSettings& s = cfg_.station;
    if (s.gpibVDDA <= 0 && s.gpibVDDD <= 0)
        return;
    if (!visa_.viOpen && !visa_.open(s.visaLibrary)) {
        ui_->result("Power supply", visa_.error());
        return;
    }
    if (s.gpibVDDA > 0 && !vdda_.open(&visa_, s.gpibVDDA))
        ui_->result("Power supply", vdda_.error());
    if (s.gpibVDDD > 0 && !vddd_.open(&visa_, s.gpibVDDD))
        ui_->result("Power supply", vddd_.error());
}

// Reads the analog supply only; a closed or unreadable supply shows a box, and the false return
// ends the run.
bool ProbeRun::readCurrent(double* mA)
{
    if (vdda_.isOpen() && vdda_.currentMa(mA))
        return true;
    return fail("Reading of current value failed, aborting...", kCurrentReadCode);
}

// Returns 0 when every die was visited, 1 after an abort and -1 on a failure, including a port
// that does not open. runEnded is sent on both ways out, so the window always leaves its running
// state.
int ProbeRun::run()
{
    progress_ = RunProgress{};
    std::string error;
    // A DAQ-card ini left changed by an earlier run is put back first; a failure here is only
    // reported.
    if (DaqIniGuard::restoreLeftover(cfg_.daqIniPath, &error) != 0)
        ui_->result("DAQ-card settings", error);
    const std::string trace = cfg_.station.traceFile.empty() ? cfg_.chip.outputDir + "/probecom_trace.txt"
                                                             : cfg_.station.traceFile;
    if (!station_.open(cfg_.station.comPort, cfg_.station.comBaud, cfg_.station.comTimeout, trace)) {
        fail(station_.error(), kStationPortError);
        ui_->runEnded();
        return -1;
    }
    depScan_.bind(t_);
    if (cfg_.chip.showPreview)
        preview_.open(t_, dev_);
    openSupplies();
    const int rc = runDies();
    preview_.close();
    // A flag that is never raised, so this last move-up runs to its end even after the run was
    // aborted.
    const std::atomic<bool> never{false};
    station_.command("prbup", kAwaitUp, never); // the needles leave the wafer on every way out
    station_.close();
    vdda_.close();
    vddd_.close();
    ui_->runEnded();
    return rc;
}

// total is tested plus remaining: 12 tested and 88 left show as "12/100" in the window.
void ProbeRun::reportProgress(const WaferMap& map)
{
    progress_.tested = map.tested();
    progress_.total = map.tested() + map.remaining();
    progress_.mapText = map.text();
    progress_.mapColumns = map.columns();
    ui_->progress(progress_);
}

int ProbeRun::runDies()
{
    _DevInfo info{};
    // Set once per run; prepareDevice takes the DAQ-card path only when the device's interface
    // name equals kDorvel.
    dorvel_ = t_->tvkCtrlGetDevInfo(dev_, &info) == 0 && info.interfaceName &&
              std::strcmp(info.interfaceName, kDorvel) == 0;
    WaferMap map(cfg_.station.waferCols, cfg_.station.waferRows);
    reportProgress(map);
    int column = -1;
    int row = -1;
    while (map.nextDie(cfg_.station.dirReversed != 0, &column, &row)) {
        const int chipClass = testDie(map, column, row);
        // One die's failure ends the whole run; an abort gives 1 so that run can tell it apart
        // from a failure.
        if (chipClass < 0)
            return abortRequested() ? 1 : -1;
        // chipClass is an index, so every class testDie returns, kNoClass included, must lie
        // within classCounts.
        ++progress_.classCounts[static_cast<size_t>(chipClass)];
        reportProgress(map);
        std::string error;
        // The map files are rewritten after each die, so a run that ends early leaves them
        // matching the dies tested; a write failure is shown and logged but does not stop the run.
        if (map.writeFiles(cfg_.chip.outputDir, cfg_.waferName, cfg_.station.showChipClass != 0,
                           cfg_.station.showMeasCurrent != 0, &error) != 0) {
            ui_->result("Wafer map", error);
            if (t_->mgrLogMsg)
                t_->mgrLogMsg("tvkprobing", "Device %u: wafer map: %s", 0, dev_, error.c_str());
        }
    }
    return 0;
}

// testDie has already lowered the needles once, so this adds upDownCount - 1 up/down cycles: 3
// gives two more, and 1 or less gives none.
bool ProbeRun::contactByTouchDowns()
{
    for (int n = 1; n < cfg_.station.upDownCount; ++n)
        if (!command("prbup", kAwaitUp, "Move up failed, aborting...") ||
            !command("prbdn", kAwaitDown, "Move down failed, aborting..."))
            return false;
    return true;
}

// Lowers the needles until the analog current reaches the condition: 1 reached, 0 not within the
// steps, -1 the run ends.
int ProbeRun::currentSearch()
{
    double mA = 0;
    if (!readCurrent(&mA))
        return -1;
    // Each step lowers once and reads again, at most maxOvdSteps times. With 4, a current still
    // below currentCondition after the fourth step returns 0; a first reading already at the
    // condition returns 1 without moving.
    for (int step = 0; mA < cfg_.station.currentCondition; ++step) {
        if (step >= cfg_.station.maxOvdSteps)
            return 0;
        if (!command("prbdn", kAwaitDown, "Move down failed, aborting...") || !readCurrent(&mA))
            return -1;
    }
    return 1;
}

// Runs upDownCount + 1 passes. Each pass needs contact and then lowers fixedOvdCount more steps,
// and between passes the needles go up and down in touch-down mode. Returns 1 when every pass made
// contact, 0 when a pass found none, -1 when the run ends.
int ProbeRun::contactByCurrent()
{
    const StationSettings& s = cfg_.station;
    for (int pass = 0; pass <= s.upDownCount; ++pass) {
        if (!command("prbtdm(ovd)", kAwaitMode, "Overdrive settings failed, aborting..."))
            return -1;
        const int found = currentSearch();
        if (found <= 0)
            return found;
        for (int k = 0; k < s.fixedOvdCount; ++k)
            if (!command("prbdn", kAwaitDown, "Move down failed, aborting..."))
                return -1;
        if (pass < s.upDownCount &&
            !(command("prbtdm(td)", kAwaitMode, "Overdrive settings failed, aborting...") &&
              command("prbup", kAwaitUp, "Move up failed, aborting...") &&
              command("prbdn", kAwaitDown, "Move down failed, aborting...")))
            return -1;
    }
    return 1;
}

bool ProbeRun::reconnect()
{
    // A non-zero code becomes a box, and false, through fail.
    const int rc = t_->tvkCtrlReconnectTvk(dev_);
    return rc == 0 || fail("Reconnecting the device failed, aborting...", rc);
}

// The device made ready for the chip test; false: the run ends.
bool ProbeRun::prepareDevice()
{
    // Only a device with the kDorvel interface gets the DAQ-card settings and the digital contact
    // checks; any other is only reconnected.
    if (!dorvel_)
        return reconnect();
    // The guard lives until this method returns, so the reconnect and the digital tests run after
    // guard.force has applied waferType.
    DaqIniGuard guard(cfg_.daqIniPath);
    if (guard.force(cfg_.station.waferType) != 0)
        return fail(guard.error(), -1);
    if (!reconnect())
        return false;
    // With current feedback, contact was already judged by current, so the digital tests are
    // skipped.
    if (cfg_.station.feedback)
        return true;
    if (!command("prbtdm(td)", kAwaitMode, "Overdrive settings failed, aborting..."))
        return false;
    // Up to kContactTries digital tests, with a fresh touch-down, settling time and reconnect
    // between them; after the last failing try the die is tested anyway.
    for (int attempt = 1;; ++attempt) {
        int good = 0;
        if (t_->tvkCtrlPerformDigitalTest(dev_, &good, nullptr, 0, 0.0) == 0 || attempt >= kContactTries)
            return true; // the chip test reports a digital test that still fails
        if (!command("prbup", kAwaitUp, "Move up failed, aborting...") ||
            !command("prbdn", kAwaitDown, "Move down failed, aborting...") || !pause(cfg_.settleSeconds) || !reconnect())
            return false;
    }
}

// One die; its class (kNoClass when none), or -1 when the run ends.
int ProbeRun::testDie(WaferMap& map, int column, int row)
{
    const StationSettings& s = cfg_.station;
    // The station counts columns and rows from 1, so column 0, row 2 is sent as "prbcr(1,3)". The
    // needles rise before the move and come down once in touch-down mode.
    if (!command("prbup", kAwaitUp, "Move up failed, aborting...") ||
        !command("prbcr(" + std::to_string(column + 1) + "," + std::to_string(row + 1) + ")", kAwaitMoveXY,
                 "Move XY failed, aborting...") ||
        !command("prbpos", kAwaitPos, "Getting XY failed, aborting...") ||
        !command("prbtdm(td)", kAwaitMode, "Overdrive settings failed, aborting...") ||
        !command("prbdn", kAwaitDown, "Move down failed, aborting..."))
        return -1;
    // Without feedback, contact comes from repeated touch-downs; with feedback and a positive
    // maxOvdSteps, from current search; feedback with maxOvdSteps 0 uses neither.
    if (!s.feedback) {
        if (!contactByTouchDowns())
            return -1;
    } else if (s.maxOvdSteps > 0) {
        const int contact = contactByCurrent();
        if (contact < 0)
            return -1;
        if (contact == 0) { // no contact: no test on this die
            if (!command("prbup", kAwaitUp, "Move up failed, aborting..."))
                return -1;
            // A die without contact is still recorded, with current -1, so the map marks it and
            // the loop moves on.
            map.record(column, row, kNoClass, -1);
            return kNoClass;
        }
    }
    DieContext die{cfg_.waferName, dieTestName(cfg_.waferName, column, row)};
    // An open supply that cannot be read records -1; a closed one leaves the field as DieContext
    // starts it.
    if (vdda_.isOpen() && !vdda_.currentMa(&die.currentVdda))
        die.currentVdda = -1;
    if (vddd_.isOpen() && !vddd_.currentMa(&die.currentVddd))
        die.currentVddd = -1;
    // The box holds this thread until it is closed or aborted; the flag is checked afterwards
    // because the box alone does not end the run.
    if (s.showVerifyDlg) {
        ui_->messageBox("Verify the analog current!", kBoxOk | kBoxInformation, abortFlag());
        if (abortRequested())
            return -1;
    }
    // Settling, device preparation and the abort check all come before the chip test, so no test
    // starts on an aborted run.
    if (!pause(cfg_.settleSeconds) || !prepareDevice() || abortRequested())
        return -1;
    ChipTest test(t_, dev_, cfg_.chip, &depScan_, &preview_, ui_, abortFlag());
    const int chipClass = test.run(die);
    // An abort during the test discards its class, and the die is not recorded.
    if (abortRequested())
        return -1;
    map.record(column, row, chipClass, die.currentVdda);
    return chipClass;
}

} // namespace probing
