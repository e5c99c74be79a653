// TvkDevice: chip configuration files (".tcf"), DAC files (".dacs") and the hardware-specific items that the
// [Interface] section of a configuration file stores.
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include "config_text.h"
#include "device.h"
#include "hwlib.h"
#include "platform/file_write.h"
#include "pluginfw/tvk_utils.h"

namespace {

// Upper bound on the hardware-info items walked, whatever count the library reports; a negative
// count gives no items at all.
constexpr int kMaxHwInfoItems = 4096;
// Starting size of the value buffer; fetchHwInfo grows it when an item needs more and never
// shrinks it, so later items reuse the larger buffer.
constexpr int kItemBufferSize = 1024;
// Largest value buffer fetchHwInfo will allocate: 16 << 20 = 16777216 bytes.
constexpr int kMaxItemBytes = 16 << 20;
// Longest [Interface] value text read from a file or written to one; interfaceSection adds one
// byte for the terminator.
constexpr size_t kMaxItemText = 2048;

const char* const kTarvik = "Tarvik";
const char* const kChip = "Chip";
const char* const kInterface = "Interface";

// "%.5g" without the locale.
std::string formatCoefficient(double value)
{
    char text[64];
    // General format with precision 5 gives the shortest of fixed or scientific form, so 1.0 is
    // written as "1" and 0.123456 as "0.12346", with '.' as the decimal point whatever the locale.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 5);
    return std::string(text, result.ptr);
}

void appendLine(std::string* out, std::string_view key, std::string_view value)
{
    // Writes "key:value" and a newline, the line form that every section of the configuration and
    // DAC files uses.
    out->append(key).append(":").append(value).append("\n");
}

// Whether every value of a FLOAT or DOUBLE item is a finite number (other types: true).
bool allFinite(const HwInfoItem& item, const unsigned char* data)
{
    // The value bytes are read with memcpy, since the buffer has no alignment guarantee for double
    // or float.
    for (uint32_t i = 0; i < item.count; ++i) {
        double v = 0.0;
        if (item.type == TYPE_DOUBLE) {
            std::memcpy(&v, data + i * sizeof(double), sizeof(double));
        } else if (item.type == TYPE_FLOAT) {
            float f = 0.0f;
            std::memcpy(&f, data + i * sizeof(float), sizeof(float));
            v = f;
        } else {
            return true;
        }
        if (!std::isfinite(v))
            return false;
    }
    return true;
}

// An item's name or value that would break the line structure of the file is not stored.
bool fitsOnLine(std::string_view text)
{
    return text.find_first_of("\r\n") == std::string_view::npos;
}

} // namespace

int TvkDevice::readConfigFile(const std::string& path, ConfigText* text, bool* missing)
{
    std::string reason;
    bool absent = false;
    // On failure, load fills reason and tells whether the file is absent rather than unreadable.
    if (!text->load(path, &reason, &absent)) {
        if (missing)
            *missing = absent;
        if (absent && missing) // the caller takes the next file without a word
            return TVK_ERR_CFG_FILE;
        return setMessageF(TVK_ERR_CFG_FILE, "Cannot open config file \"%s\": %s.", path.c_str(), reason.c_str());
    }
    // A file without any of these sections is no configuration: taking it would set every value to
    // its default.
    if (!text->hasSection(kTarvik) && !text->hasSection(sectionName(kChip, 0)) && !text->hasSection(kInterface))
        return setMessageF(TVK_ERR_CFG_FILE, "Config file \"%s\" has none of the sections [%s], [%s0] and [%s].",
                           path.c_str(), kTarvik, kChip, kInterface);
    return 0;
}

int TvkDevice::loadDeviceConfig(const std::string& path)
{
    Lock lock(*this);
    ConfigText text;
    if (const int r = readConfigFile(path, &text))
        return r;
    return applyConfig(text);
}

void TvkDevice::refuseConfigValue(std::string_view key, const std::string& value, const ConfigText& text)
{
    setMessageF(TVK_ERR_CFG_FILE, "Invalid value of \"%.*s\" in config file \"%s\": %s; the value is kept.",
                static_cast<int>(key.size()), key.data(), text.path().c_str(), value.c_str());
}

int TvkDevice::applyConfig(const ConfigText& text)
{
    // A missing key takes its default; a value that the device cannot take is refused with a message
    // and the current value stays. A device being set up has no values yet: the built-in ones stand in.
    if (!initialised_)
        applyBuiltInDefaults();
    // Missing keys take the values used here: polarity 1, CST 0, HW timer 2.
    const int polarity = text.findInt(kTarvik, "Polarity").value_or(1);
    settings_.cst = text.findInt(kTarvik, "CST").value_or(0);
    // Without a mode in the file, the default where the device has it.
    const auto mode = text.findInt(kTarvik, "Acq mode");
    // When the file has no mode, manual mode is tried; if the device's mask lacks it, the current
    // mode stays and no message is set, because the refusal below is reached only when the file
    // named a mode.
    if (isSupportedAcqMode(mode.value_or(ACQMODE_MANUAL), devInfo_.acqModeMask))
        settings_.acqMode = mode.value_or(ACQMODE_MANUAL);
    else if (mode)
        refuseConfigValue("Acq mode", std::to_string(*mode), text);
    const int hwTimer = text.findInt(kTarvik, "HW timer").value_or(2);
    // Any value of 0 or more is taken; a negative one (for example -1) is refused and the current
    // setting stays.
    if (hwTimer >= 0)
        settings_.hwTimer = hwTimer;
    else
        refuseConfigValue("HW timer", std::to_string(hwTimer), text);
    // The raw value is stored, but setPolarity gets 1 only for exactly 1, so a file value of 2 is
    // kept in settings_ while polarity 0 is applied. This runs before the chip sections, whose
    // missing DACs come from defaults_, the defaults kept for the current polarity.
    settings_.polarity = polarity;
    setPolarity(polarity == 1 ? 1 : 0);

    const int count = dacSet_->count;
    for (int chip = 0; chip < settings_.chips; ++chip) {
        const std::string section = sectionName(kChip, chip);
        for (int dac = 0; dac < count; ++dac) {
            // DACs are stored chip after chip: with count 14, chip 2 and DAC 3 sit at 2 * 14 + 3 =
            // 31.
            uint16_t& stored = settings_.dacs[static_cast<size_t>(chip * count + dac)];
            const auto value = text.findInt(section, dacSet_->names[dac]);
            if (!value)
                stored = defaults_[dac];
            else if (dacValueFits(*dacSet_, dac, *value))
                stored = static_cast<uint16_t>(*value);
            else
                refuseConfigValue(section + " " + dacSet_->names[dac], std::to_string(*value), text);
        }
        // Chip 0 is the reference and has no coefficients. Chip c uses the pair at 2 * (c - 1), so
        // chip 1 uses slots 0 and 1 and chip 3 uses slots 4 and 5. Only the first of the two sets
        // is filled from the file.
        if (chip >= 1) {
            refCoefs_[static_cast<size_t>(chip - 1) * 2] = text.findDouble(section, "RefC").value_or(1.0);
            refCoefs_[static_cast<size_t>(chip - 1) * 2 + 1] = text.findDouble(section, "RefO").value_or(0.0);
        }
    }
    // Refused values and failed interface items only leave messages; the load itself still returns
    // 0.
    applyInterfaceItems(text);
    return 0;
}

int TvkDevice::fetchHwInfo(int index, HwInfoItem* item, std::vector<unsigned char>* buffer)
{
    *item = HwInfoItem{};
    // The library writes the value into the caller's buffer and reports through size how many
    // bytes it needs.
    item->data = buffer->data();
    int size = static_cast<int>(buffer->size());
    if (table_->hwGetHwInfo(hwId_, index, item, &size) != 0) {
        // A failure that did not ask for more room is a real failure; the item is skipped and 1 is
        // returned.
        if (size <= static_cast<int>(buffer->size()))
            return 1;
        // A request above kMaxItemBytes is treated like a failed allocation, so a wrong size from
        // the library cannot make the process allocate an unbounded amount.
        if (size > kMaxItemBytes)
            return setMessageF(TVK_ERR_ALLOC, "Allocation of %d bytes failed.", size);
        try {
            buffer->resize(static_cast<size_t>(size));
        } catch (const std::bad_alloc&) {
            return setMessageF(TVK_ERR_ALLOC, "Allocation of %d bytes failed.", size);
        }
        *item = HwInfoItem{};
        item->data = buffer->data();
        if (table_->hwGetHwInfo(hwId_, index, item, &size) != 0)
            return 1;
    }
    // The library's description of the value must fit what was handed to it.
    const int elementSize = item->type <= TYPE_STRING ? typeElementSize(static_cast<int>(item->type)) : 0;
    const uint64_t need = static_cast<uint64_t>(elementSize) * item->count;
    if (elementSize == 0 || item->count == 0 || need > buffer->size() || !item->name || !*item->name)
        return 1;
    return 0;
}

// Calls fn(index, item, value bytes) for every hardware-info item stored in configuration files
// ([Interface]); items that cannot be read are left out. 0, or the first failure of the library.
int TvkDevice::forEachConfigItem(
    const std::function<void(int, const HwInfoItem&, std::vector<unsigned char>&)>& fn)
{
    // The buffer is shared by all items, so fn sees only the current item's bytes, valid until the
    // next fetch.
    const int count = std::min(table_->hwGetHwInfoCount(), kMaxHwInfoItems);
    std::vector<unsigned char> buffer(kItemBufferSize);
    for (int i = 0; i < count; ++i) {
        uint32_t flags = 0;
        // A failure to read the flags ends the whole walk, unlike an unreadable item, which is
        // only skipped.
        if (table_->hwGetHwInfoFlags(hwId_, i, &flags) != 0)
            return setMessageF(TVK_ERR_GENERIC, "Cannot get flags of HW info item with index %d: %s", i,
                               hwError().c_str());
        if (!(flags & HWINFO_CONFIG))
            continue;
        HwInfoItem item{};
        const int got = fetchHwInfo(i, &item, &buffer);
        // A negative result is an error message from fetchHwInfo and stops the walk; 1 only skips
        // this item.
        if (got < 0)
            return got;
        if (got == 0)
            fn(i, item, buffer);
    }
    return 0;
}

int TvkDevice::applyInterfaceItems(const ConfigText& text)
{
    return forEachConfigItem([&](int i, const HwInfoItem& item, std::vector<unsigned char>& buffer) {
        const std::string name = hwText(item.name);
        // The value is looked up by the item's name as the library gives it, and its text is read
        // up to kMaxItemText characters.
        const auto value = text.findRest(kInterface, name, kMaxItemText);
        if (!value)
            return;
        // textToValue parses into the buffer that holds the current value. On failure nothing is
        // sent, so the hardware keeps its value. FLOAT and DOUBLE values that are not finite are
        // refused as well.
        if (textToValue(buffer.data(), value->c_str(), static_cast<int>(item.type), static_cast<int>(item.count)) != 0 ||
            !allFinite(item, buffer.data())) {
            refuseConfigValue(name, *value, text);
            return;
        }
        // Bytes sent are element size times count, for example 4 * 3 = 12 for three 4-byte values.
        const int size = typeElementSize(static_cast<int>(item.type)) * static_cast<int>(item.count);
        if (table_->hwSetHwInfo(hwId_, i, buffer.data(), size) != 0)
            setMessageF(TVK_ERR_HWINFO_SET, "Set interface info for \"%s\" failed: %s", name.c_str(), hwError().c_str());
    });
}

int TvkDevice::interfaceSection(std::string* out)
{
    out->append("[").append(kInterface).append("]\n");
    // kMaxItemText characters plus the terminating zero.
    std::vector<char> textBuffer(kMaxItemText + 1);
    return forEachConfigItem([&](int, const HwInfoItem& item, std::vector<unsigned char>& buffer) {
        if (valueToText(static_cast<int>(item.type), textBuffer.data(), static_cast<int>(textBuffer.size()),
                        buffer.data(), static_cast<int>(item.count)) != 0)
            return;
        const std::string name = hwText(item.name);
        const std::string_view value(textBuffer.data());
        // A name starting with '[' would read as a section header, a colon would be ambiguous in
        // the name:value line, and a line break in the name or value would split the line; such
        // items are left out of the file rather than written damaged.
        if (name.empty() || name[0] == '[' || name.find(':') != std::string::npos || !fitsOnLine(name) ||
            !fitsOnLine(value))
            return;
        appendLine(out, name, value);
    });
}

int TvkDevice::writeTextFile(const std::string& path, const std::string& text)
{
    plat::AtomicFileWriter writer(path);
    std::string error;
    // An open failure gives TVK_ERR_OPEN_WRITE and a commit failure gives TVK_ERR_WRITE, each with
    // the writer's error text; the write step is not checked on its own.
    if (writer.open(&error) != 0)
        return setMessage(TVK_ERR_OPEN_WRITE, error);
    writer.write(text);
    if (writer.commit(&error) != 0)
        return setMessage(TVK_ERR_WRITE, error);
    return 0;
}

int TvkDevice::saveDeviceConfig(const char* path)
{
    // Callers such as saveConfig already hold the device lock; taking it again in the same thread
    // is relied on here and in loadDeviceConfig.
    Lock lock(*this);
    if (!dacSet_)
        return notInitialised();
    std::string file;
    if (path && *path) {
        file = path;
    } else {
        std::error_code ignored;
        // The folder is created only for the device's own file; errors are ignored because a
        // failed write reports its own failure.
        std::filesystem::create_directory(moduleFolder_ + "/configs", ignored);
        file = cfgFile_;
    }
    std::string out;
    out.append("[").append(kTarvik).append("]\n");
    appendLine(&out, "Polarity", std::to_string(settings_.polarity.load()));
    appendLine(&out, "CST", std::to_string(settings_.cst.load()));
    appendLine(&out, "Acq mode", std::to_string(settings_.acqMode.load()));
    appendLine(&out, "HW timer", std::to_string(settings_.hwTimer.load()));
    const int count = dacSet_->count;
    for (int chip = 0; chip < settings_.chips; ++chip) {
        out.append("[").append(sectionName(kChip, chip)).append("]\n");
        for (int dac = 0; dac < count; ++dac)
            appendLine(&out, dacSet_->names[dac], std::to_string(settings_.dacs[static_cast<size_t>(chip * count + dac)]));
        if (chip >= 1) {
            appendLine(&out, "RefC", formatCoefficient(refCoefs_[static_cast<size_t>(chip - 1) * 2]));
            appendLine(&out, "RefO", formatCoefficient(refCoefs_[static_cast<size_t>(chip - 1) * 2 + 1]));
        }
    }
    // The [Interface] section is collected before the write. A failed write is returned first;
    // otherwise a failure from reading the items is returned after the file, without the
    // unreadable items, has been written.
    const int itemsResult = interfaceSection(&out);
    if (const int r = writeTextFile(file, out))
        return r;
    return itemsResult;
}

int TvkDevice::saveConfig(const char* fileName)
{
    Lock lock(*this);
    if (const int r = checkUsable())
        return r;
    return saveDeviceConfig(fileName);
}

int TvkDevice::saveConfigAsDefault()
{
    Lock lock(*this);
    if (const int r = checkUsable())
        return r;
    std::error_code ignored;
    // The configs folder is created here as in saveDeviceConfig's own-file branch, errors ignored.
    std::filesystem::create_directory(moduleFolder_ + "/configs", ignored);
    return saveDeviceConfig(defaultConfigFile().c_str());
}

int TvkDevice::loadConfig(const char* fileName)
{
    Lock lock(*this);
    if (const int r = checkUsable())
        return r;
    // A null or empty name loads the device's own file. A file that cannot be read returns before
    // anything below runs, so nothing is sent.
    if (const int r = loadDeviceConfig(fileName && *fileName ? std::string(fileName) : cfgFile_))
        return r;
    // The acquisition parameters are derived from the new settings before the DACs go to the
    // hardware.
    deriveAcqPars();
    // Arguments: notify clients, route the external DAC, sense off, no per-chip sense codes, no
    // test-pulse columns.
    return sendDacs(true, true, 0, nullptr, 0);
}

int TvkDevice::saveDacsFile(const std::string& name)
{
    Lock lock(*this);
    std::string out;
    // The text holds only the [ChipN] sections, written in the same layout as saveDeviceConfig.
    const int count = dacSet_->count;
    for (int chip = 0; chip < settings_.chips; ++chip) {
        out.append("[").append(sectionName(kChip, chip)).append("]\n");
        for (int dac = 0; dac < count; ++dac)
            appendLine(&out, dacSet_->names[dac], std::to_string(settings_.dacs[static_cast<size_t>(chip * count + dac)]));
    }
    return writeTextFile(name, out);
}

int TvkDevice::loadDacsFile(const std::string& name)
{
    Lock lock(*this);
    ConfigText text;
    std::string error;
    if (!text.load(name, &error))
        return setMessageF(TVK_ERR_OPEN_READ, "Cannot open file \"%s\": %s.", name.c_str(), error.c_str());
    // Every value the file holds for its DAC is taken; a DAC whose value is missing or out of its range
    // keeps the value it has, and the file is reported with each of them.
    std::vector<uint16_t> dacs = settings_.dacs;
    std::string refused;
    int taken = 0;
    const int count = dacSet_->count;
    for (int chip = 0; chip < settings_.chips; ++chip) {
        const std::string section = sectionName(kChip, chip);
        for (int dac = 0; dac < count; ++dac) {
            const auto value = text.findInt(section, dacSet_->names[dac]);
            if (value && dacValueFits(*dacSet_, dac, *value)) {
                dacs[static_cast<size_t>(chip * count + dac)] = static_cast<uint16_t>(*value);
                ++taken;
                continue;
            }
            char what[160];
            if (value)
                std::snprintf(what, sizeof what, "%s of chip %d: %d is outside 0-%d", dacSet_->names[dac], chip, *value,
                              (1 << dacSet_->bits[dac]) - 1);
            else
                std::snprintf(what, sizeof what, "%s of chip %d: no value", dacSet_->names[dac], chip);
            refused += (refused.empty() ? "" : ", ") + std::string(what);
        }
    }
    if (taken == 0) // no DAC file at all: nothing changes
        return setMessageF(TVK_ERR_DAC_FILE, "Invalid format of DACs file\"%s\": it holds no DAC value.", name.c_str());
    // The swap publishes all taken values at once, and the result is sent before any refusal is
    // reported.
    settings_.dacs.swap(dacs);
    const int sent = sendDacs(true, true, 0, nullptr, 0);
    // Refused DACs override the result of sendDacs: the client gets TVK_ERR_DAC_FILE even though
    // the other values were loaded and sent.
    if (!refused.empty())
        return setMessageF(TVK_ERR_DAC_FILE,
                           "Invalid format of DACs file\"%s\": %s; these DACs keep their values, the others were "
                           "loaded.",
                           name.c_str(), refused.c_str());
    return sent;
}

int TvkDevice::getHwInfoCount(int* count)
{
    if (const int r = checkUsable())
        return r;
    if (!count)
        return TVK_ERR_PARAM;
    *count = table_->hwGetHwInfoCount();
    return 0;
}

int TvkDevice::getHwInfoItem(int index, HwInfoItem* item, int* dataSize)
{
    if (const int r = checkUsable())
        return r;
    if (!item || !dataSize)
        return TVK_ERR_PARAM;
    const int before = *dataSize;
    // A failed call that raised *dataSize is also reported as 0: the caller learns the size it
    // needs and calls again with a larger buffer.
    if (table_->hwGetHwInfo(hwId_, index, item, dataSize) == 0 || *dataSize > before)
        return 0;
    return setMessageF(TVK_ERR_HWINFO_GET, "Cannot get HW info item with index %d: %s", index, hwError().c_str());
}

int TvkDevice::setHwInfoItem(int index, const void* data, int dataSize)
{
    Lock lock(*this);
    if (const int r = checkUsable())
        return r;
    // Data and size go to the library unchecked; its failure is reported with the library's own
    // error text.
    if (table_->hwSetHwInfo(hwId_, index, data, dataSize) != 0)
        return setMessageF(TVK_ERR_HWINFO_SET, "Cannot set HW info item with index %d: %s", index, hwError().c_str());
    return 0;
}
