// Fuzz entry: the manager's line sections of an arbitrary tvkmanager.ini. Its sections are read; then
// [Plugins] is replaced, which must read back exactly and leave the lines of another section as they were;
// and the three sections of Exit written in one go must give the bytes of three writes one after another.
// Built as a libFuzzer target with clang; the kept inputs are replayed by an ordinary test.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_scratch.h"
#include "mgr_ini.h"

namespace {

const std::string& iniFile()
{
    static const std::string file = ombrel_fuzz::scratchFolder("mgr-ini-fuzz") + "/tvkmanager.ini";
    return file;
}

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> section(const std::string& name)
{
    std::vector<std::string> lines;
    readIniSection(name, iniFile(), lines);
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& file = iniFile();
    ombrel_fuzz::writeFile(file, data, size);
    (void)section("Filter instances");
    const std::vector<std::string> chains = section("Filter chains");
    const std::vector<std::string> plugins = {"a.so", "plugins/b.so"};
    if (writeIniSection(file, "Plugins", plugins) == 0) {
        if (section("Plugins") != plugins)
            std::abort();
        if (section("Filter chains") != chains)
            std::abort();
    }

    const std::vector<std::string> instances = {"{p:f:i}", "gain:2"};
    const std::vector<std::string> chain = {"{p:c}", "p:f:i"};
    const IniSectionUpdate updates[] = {{"Plugins", plugins, "rest.so\n"}, {"Filter instances", instances},
                                        {"Filter chains", chain}};
    ombrel_fuzz::writeFile(file, data, size);
    int oneByOne = 0;
    for (const IniSectionUpdate& u : updates)
        if (oneByOne == 0)
            oneByOne = writeIniSection(file, u.section, {u.lines.begin(), u.lines.end()}, nullptr, u.rest);
    const std::string expected = contentOf(file);
    ombrel_fuzz::writeFile(file, data, size);
    const int together = writeIniSections(file, updates);
    if ((oneByOne == 0) != (together == 0) || (together == 0 && contentOf(file) != expected))
        std::abort();
    return 0;
}
