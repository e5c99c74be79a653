// The device-control library with one hardware library in a scratch folder of its own, reached through a
// manager function table as a plug-in sees it: the device slots the test binds are the library's own
// functions, the rest comes from the shared fake manager (fake_mgr_table.h), its log first. No Qt.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_mgr_table.h"
#include "ombrel_test_modules.h"
#include "ombrel_test_support.h"
#include "platform/module.h"

namespace ombrel_test {

class CtrlLibraryRig {
public:
    // appDir: the built application folder (libTvkCtrl.so, configs/); hwLibrary is copied as
    // hwlibs/<hwName>.so with hwIni as its settings. The shared fake starts empty.
    CtrlLibraryRig(const std::string& tag, const std::string& appDir, const std::string& hwLibrary,
                   const std::string& hwName, const std::string& hwIni)
    {
        namespace fs = std::filesystem;
        folder_ = scratchDir(tag);
        fs::create_directories(folder_ + "/hwlibs");
        fs::copy_file(appDir + "/libTvkCtrl.so", folder_ + "/libTvkCtrl.so");
        if (fs::exists(appDir + "/configs"))
            fs::copy(appDir + "/configs", folder_ + "/configs", fs::copy_options::recursive);
        fs::copy_file(hwLibrary, folder_ + "/hwlibs/" + hwName + ".so");
        if (!writeFile(folder_ + "/hwlibs/" + hwName + ".ini", hwIni))
            throw std::runtime_error("cannot write the hardware library's settings");
        if (!ctrl_.open(folder_ + "/libTvkCtrl.so"))
            throw std::runtime_error(ctrl_.error());
        FakeMgr::get().reset();
        table_.version = MGR_INTERFACE_VERSION;
        table_.mgrLogMsg = FakeMgr::mgrLogMsg;
    }
    ~CtrlLibraryRig()
    {
        reinterpret_cast<int (*)()>(symbol("exitTvkCtrl"))();
        keepLoaded(std::move(ctrl_));
    }
    CtrlLibraryRig(const CtrlLibraryRig&) = delete;
    CtrlLibraryRig& operator=(const CtrlLibraryRig&) = delete;

    const _MgrFuncTable* table() const { return &table_; }
    const std::string& folder() const { return folder_; }

    // The log as "<source>: <text>" lines.
    static std::vector<std::string> log() { return FakeMgr::get().logLines(); }

protected:
    // The slot becomes the library's function of that name.
    template <class Fn>
    void bind(Fn _MgrFuncTable::*slot, const char* name)
    {
        table_.*slot = reinterpret_cast<Fn>(symbol(name));
    }
    // Starts the library, once the table is complete.
    void start()
    {
        if (reinterpret_cast<int (*)()>(symbol("initTvkCtrl"))() != 0)
            throw std::runtime_error("the device-control library did not start");
    }
    void* symbol(const char* name)
    {
        return ombrel_test::symbolOf<void*>(ctrl_, name);
    }

    std::string folder_;
    plat::Module ctrl_;
    _MgrFuncTable table_{};
};

} // namespace ombrel_test
