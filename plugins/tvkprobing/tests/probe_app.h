// The probing plug-in in the real manager, offscreen, for the plug-in's tests: a scratch program folder
// with the manager, the device-control library, a hardware library and the plug-in (and the equalizer
// when asked), the device's window opened through its menu item, message boxes recorded instead of shown.
//
// The device-control library stays loaded from one test app to the next (it is found by its name), and
// with it the hardware libraries of the first app: a test program keeps to one kind of hardware.
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "manager/tvk_manager.h"
#include "ombrel_test_modules.h"
#include "ombrel_test_support.h"
#include "platform/module.h"
#include "qt_test_support.h"
#include "station_sim.h"
#include "tvk_mgr.h"
#include "uikit/message_box.h"

namespace probetest {

namespace fs = std::filesystem;

inline std::mutex g_boxMutex;
inline std::vector<std::string> g_boxes; // guarded by g_boxMutex

inline std::string modelIni(int dead)
{
    return "[Model]\nDevices = 1\nChips = 1\nType = 1\nInterface = dorvel\nDead = " + std::to_string(dead) + "\n";
}

// The device under test: the detector model calling itself "dorvel" (its pixels answer to their
// thresholds), or the DAQ-card library on one simulated card.
enum class Hardware { Model, DaqCard };

class ProbeApp {
public:
    explicit ProbeApp(bool withEqualizer, Hardware hardware = Hardware::Model) : oldCwd_(fs::current_path())
    {
        dir_ = ombrel_test::scratchDir("probing-app");
        fs::create_directories(dir_ + "/hwlibs");
        fs::create_directories(dir_ + "/out");
        for (const char* file : {"libTvkManager.so", "libTvkCtrl.so"})
            fs::copy_file(fs::path(APP_DIR) / file, dir_ + "/" + file);
        fs::copy(APP_DIR "/configs", dir_ + "/configs", fs::copy_options::recursive);
        std::string daqIni = ombrel_test::readFile(DORVEL_INI_PATH);
        if (hardware == Hardware::Model) {
            fs::copy_file(HWMODEL_LIBRARY_PATH, dir_ + "/hwlibs/tvkHwModel.so");
            ombrel_test::writeFile(dir_ + "/hwlibs/tvkHwModel.ini", modelIni(0));
        } else {
            fs::copy_file(DORVEL_LIBRARY_PATH, dir_ + "/hwlibs/tvkHwDorvel.so");
            const size_t cards = daqIni.find("\nCards = 0\n");
            if (cards == std::string::npos)
                throw std::runtime_error("no \"Cards = 0\" line in " DORVEL_INI_PATH);
            daqIni.replace(cards, 11, "\nCards = 1\n");
        }
        ombrel_test::writeFile(dir_ + "/hwlibs/tvkHwDorvel.ini", daqIni);
        fs::copy_file(PROBING_PATH, dir_ + "/tvkprobing.so");
        std::string plugins = "[Plugins]\n";
        if (withEqualizer) {
            fs::copy_file(EQUALIZER_PATH, dir_ + "/Equalizer.so");
            plugins += "Equalizer.so\n";
        }
        ombrel_test::writeFile(dir_ + "/tvkmanager.ini", plugins + "tvkprobing.so\n");
        iniBefore_ = ombrel_test::readFile(dir_ + "/hwlibs/tvkHwDorvel.ini");
        fs::current_path(dir_);
        if (!lib_.open(dir_ + "/libTvkManager.so"))
            throw std::runtime_error(lib_.error());
        call<int (*)(MgrUiHooks*, const MgrUtilsEntries*)>("mgrSetUiHooks")(nullptr, nullptr);
        if (call<int (*)()>("mgrInitManager")() != 0)
            throw std::runtime_error("the manager did not start");
        if (!plugin_.open(dir_ + "/tvkprobing.so")) // the manager's copy: the same module
            throw std::runtime_error(plugin_.error());
        const MessageBoxHandler handler = [](QWidget*, const QString& text, const QString&, unsigned) {
            std::lock_guard<std::mutex> guard(g_boxMutex);
            g_boxes.push_back(text.toStdString());
            return static_cast<int>(MSGBOX_IDOK);
        };
        reinterpret_cast<void (*)(const MessageBoxHandler*)>(plugin_.symbol("tvkprobingSetMessageBoxHandler"))(&handler);
        reinterpret_cast<void (*)(double)>(plugin_.symbol("tvkprobingSetSettleSeconds"))(0.05);
    }
    ~ProbeApp() { exit(); }

    void exit()
    {
        if (exited_)
            return;
        exited_ = true;
        QApplication::processEvents();
        call<int (*)()>("mgrExitManager")();
        call<int (*)()>("mgrUnloadManager")();
        fs::current_path(oldCwd_);
        ombrel_test::keepLoaded(std::move(plugin_));
        ombrel_test::keepLoaded(std::move(lib_));
    }

    template <class Fn>
    Fn call(const char* name)
    {
        return ombrel_test::symbolOf<Fn>(lib_, name);
    }

    // Opens the device's window through its menu item, as the tray menu does.
    QWidget* openWindow()
    {
        char path[MGR_MENU_NAME_SIZE] = {};
        call<int (*)(unsigned, char*)>("mgrGetTvkMenuPath")(0, path);
        char name[MGR_MENU_NAME_SIZE] = {};
        int id = 0;
        auto first = call<int (*)(int*, char*)>("mgrGetFirstMenuItem");
        auto next = call<int (*)(int*, char*)>("mgrGetNextMenuItem");
        for (int rc = first(&id, name); rc == 0; rc = next(&id, name)) {
            const std::string n = name;
            if (n.find(path) != std::string::npos && n.find("Wafer probing") != std::string::npos)
                call<int (*)(int)>("mgrCallMenuItemByID")(id);
        }
        QWidget* window = nullptr;
        ombrel_test::processUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->windowTitle().startsWith("Wafer probing 0 ("))
                    window = w;
            return window != nullptr;
        });
        return window;
    }

    const std::string& dir() const { return dir_; }
    // The plug-in's settings file of device 0: "tvkprobing_<chip-board id>.ini" in the configuration folder.
    std::string settingsFile()
    {
        _DevInfo info{};
        if (call<int (*)(unsigned, _DevInfo*)>("tvkCtrlGetDevInfo")(0, &info) != 0)
            throw std::runtime_error("no device 0");
        return dir_ + "/configs/tvkprobing_" + info.chipboardId + ".ini";
    }
    bool daqIniUntouched() const
    {
        const std::string ini = dir_ + "/hwlibs/tvkHwDorvel.ini";
        return ombrel_test::readFile(ini) == iniBefore_ && !fs::exists(ini + "_backup_");
    }

private:
    std::string dir_;
    fs::path oldCwd_;
    std::string iniBefore_;
    bool exited_ = false;
    plat::Module lib_;
    plat::Module plugin_;
};

inline void type(QWidget* window, const char* key, const std::string& text)
{
    QLineEdit* edit = window->findChild<QLineEdit*>(key);
    ASSERT_NE(edit, nullptr) << key;
    edit->setText(QString::fromStdString(text));
}

inline QPushButton* startButton(QWidget* window)
{
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == "Start Probing" || b->text() == "Abort Probing")
            return b;
    return nullptr;
}

// Pumps events until the run has ended (the button says "Start Probing" again); false after 120 s.
inline bool waitForRunEnd(QWidget* window)
{
    QPushButton* button = startButton(window);
    return ombrel_test::processUntil([button] { return button->text() == "Start Probing"; }, std::chrono::seconds(120));
}

// The value of a line of the result list; empty when there is no such line.
inline std::string resultOf(QWidget* window, const char* line)
{
    const auto found = window->findChild<QTreeWidget*>()->findItems(line, Qt::MatchExactly, 0);
    return found.size() == 1 ? found[0]->text(1).toStdString() : std::string();
}

// The boxes shown since the last call.
inline std::vector<std::string> takeBoxes()
{
    std::lock_guard<std::mutex> guard(g_boxMutex);
    return std::exchange(g_boxes, {});
}

// The settings of a quick run: the station's port, a few dies, no verify box, a coarse dependency scan.
inline void setUpRun(QWidget* w, const ProbeApp& app, const probetest::StationSim& station, int columns, int rows)
{
    type(w, "COMPort", station.port());
    type(w, "COMTimeout", "60000"); // the station answers at once; only a hang waits this long
    type(w, "WaferCols", std::to_string(columns));
    type(w, "WaferRows", std::to_string(rows));
    type(w, "ShowVerifyDlg", "0");
    type(w, "ShowChipClass", "1");
    type(w, "OutputDir", app.dir() + "/out");
    type(w, "DepScanStep", "128");
    type(w, "WaferName", "W1");
}

} // namespace probetest
