// One QApplication for the widget tests of a test program, with a runtime folder of its own (without one Qt
// warns, and the tests make every warning fatal), on the headless platform unless the run chose another (the
// desktop runs of test_support/desktop_run.sh choose X11).
//
// A run with QT_FATAL_WARNINGS gets the strict message handler of qt_test_support.h instead: Qt's own rule
// would also end the test on the headless platform's notes on what it cannot do, which come whenever a shown
// window's minimum size changes (a status line that wraps), so that a test would fail by its timing.
//
// Text is measured in the fonts the project installs (fonts-dejavu-core, scripts/setup.sh), whatever other
// fonts the machine has: fontconfig sees only that folder, so every family a widget asks for ("Arial", the
// default sans) resolves to the same font on every machine, and the application font is set from it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

#include "qt_test_support.h"

namespace {

constexpr const char* kTestFontFolder = "/usr/share/fonts/truetype/dejavu";
constexpr const char* kTestFontFamily = "DejaVu Sans";
constexpr int kTestFontPoints = 9;

// A fontconfig file that knows only the project's font folder, its cache in the runtime folder.
void useProjectFontsOnly(const std::string& runtimeDir)
{
    const std::string file = runtimeDir + "/fonts.conf";
    std::ofstream out(file);
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
        << "  <dir>" << kTestFontFolder << "</dir>\n"
        << "  <cachedir>" << runtimeDir << "/fontconfig</cachedir>\n</fontconfig>\n";
    if (out.flush())
        setenv("FONTCONFIG_FILE", file.c_str(), 1);
}

class QtTestEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsEmpty("QT_FATAL_WARNINGS")) {
            qunsetenv("QT_FATAL_WARNINGS"); // read by Qt at its first warning, which has not come yet
            ombrel_test::strictQtMessages();
        }
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        char pattern[] = "/tmp/ombrel-test-runtime-XXXXXX";
        if (mkdtemp(pattern)) {
            runtimeDir_ = pattern;
            setenv("XDG_RUNTIME_DIR", pattern, 1);
            useProjectFontsOnly(runtimeDir_);
        }
        ASSERT_TRUE(std::filesystem::is_directory(kTestFontFolder))
            << kTestFontFolder << " is missing: scripts/setup.sh installs fonts-dejavu-core";
        app_ = new QApplication(argc_, argv_);
        QApplication::setFont(QFont(QString::fromLatin1(kTestFontFamily), kTestFontPoints));
    }
    void TearDown() override
    {
        delete app_;
        app_ = nullptr;
        std::error_code ignored;
        if (!runtimeDir_.empty())
            std::filesystem::remove_all(runtimeDir_, ignored);
    }

private:
    int argc_ = 1;
    char name_[16] = "ombrel_tests";
    char* argv_[2] = {name_, nullptr};
    QApplication* app_ = nullptr;
    std::string runtimeDir_;
};

[[maybe_unused]] testing::Environment* const qtEnvironment =
    testing::AddGlobalTestEnvironment(new QtTestEnvironment);

} // namespace
