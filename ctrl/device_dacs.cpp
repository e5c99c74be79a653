// TvkDevice: DAC values of all chips, the reference derivation, analog read-back and the external DAC.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "device.h"

int TvkDevice::sendDacs(bool notifyChange, bool routeExtDac, int senseOn, const int* dacCodes,
                        uint32_t testPulseColumns)
{
    // Each chip gets one code per DAC; an extDacOn of 255 asks the hardware to connect the
    // external DAC. Only dacCodes[0], the first chip's code, is compared with the external DAC's
    // sense code.
    const int chips = settings_.chips;
    const int extIndex = settings_.extDacIndex;
    int extDacOn = extIndex >= 0 && dacCodes && dacCodes[0] == dacSet_->senseCodes[extIndex] ? 255 : 0;
    const bool callerCodes = dacCodes != nullptr;
    std::vector<int> extCodes;
    // With an external DAC set, every chip gets that DAC's sense code. For example, extIndex 2,
    // senseCodes[2] = 7 and three chips gives {7, 7, 7}. The caller's codes, when given, still
    // take precedence.
    if (routeExtDac && extIndex >= 0) {
        extCodes.assign(static_cast<size_t>(chips), dacSet_->senseCodes[extIndex]);
        if (!dacCodes) {
            dacCodes = extCodes.data();
            extDacOn = 255;
        }
    }
    const int count = settings_.dacValueCount();
    int result = 0;
    if (table_->hwSetTvkDACs(hwId_, settings_.dacs.data(), count, senseOn, extDacOn, dacCodes, testPulseColumns))
        result = setMessageF(TVK_ERR_DAC_SEND, "Error occurred while setting Tarvik DACs: %s", hwError().c_str());
    // Listeners are told even when the send failed, since the stored values have already changed.
    if (notifyChange)
        notify(&CtrlCallbacks::dacsChanged);
    // Keeps the external DAC connected when the caller's codes selected another DAC.
    if (result == 0 && routeExtDac && extIndex >= 0 && callerCodes && extDacOn == 0) {
        if (table_->hwSetTvkDACs(hwId_, settings_.dacs.data(), count, 0, 255, extCodes.data(), testPulseColumns))
            result = setMessageF(TVK_ERR_DAC_SEND, "Error occurred while setting Tarvik DACs: %s", hwError().c_str());
    }
    return result;
}

int TvkDevice::setDACsDefault()
{
    Lock lock(*this);
    if (const int r = checkUsable())
        return r;
    const int count = dacSet_->count;
    // Each chip's slice starts at chip * count: with 10 DACs, chip 2 takes entries 20 to 29 from
    // the same defaults.
    for (int chip = 0; chip < settings_.chips; ++chip)
        std::copy_n(defaults_, count, settings_.dacs.begin() + chip * count);
    return sendDacs(true, true, 0, nullptr, 0);
}

// The checks shared by the DAC array calls: a usable device, a chip index or -1 for all chips, and an
// array of exactly the DACs of that chip or of all chips. Called with the device lock held.
int TvkDevice::checkDacArray(const void* data, int size, int chip)
{
    if (const int r = checkUsable())
        return r;
    if (const int r = checkChip(chip))
        return r;
    // An example with 4 chips and 10 DACs each: chip -1 needs 40 values, any single chip needs 10.
    // A larger array is refused like a smaller one.
    const int required = chip == -1 ? settings_.chips * dacSet_->count : dacSet_->count;
    if (size != required || !data)
        return setMessageF(TVK_ERR_PARAM, "Invalid DAC values array size, size: %d, required: %d", data ? size : 0, required);
    return 0;
}

int TvkDevice::setDACs(const uint16_t* dacs, int size, int chip, int refChip, int refFlags)
{
    Lock lock(*this);
    if (const int r = checkDacArray(dacs, size, chip))
        return r;
    const int count = dacSet_->count;
    const int chips = settings_.chips;
    // A value the DAC cannot hold is refused here: stored, it would be saved into a file that no load
    // could take.
    for (int i = 0; i < size; ++i) {
        // The chip comes from i / count when chip is -1. For example, with 10 DACs, i = 23 is DAC
        // 3 of chip 2.
        const int dac = i % count;
        if (!dacValueFits(*dacSet_, dac, dacs[i]))
            return setMessageF(TVK_ERR_PARAM, "Invalid value of DAC %s (chip %d): %d, allowed range: 0-%d.",
                               dacSet_->names[dac], chip == -1 ? i / count : chip, dacs[i],
                               (1 << dacSet_->bits[dac]) - 1);
    }
    // All values are checked before this copy, so a refused array leaves every stored value as it
    // was.
    std::copy_n(dacs, size, settings_.dacs.begin() + (chip == -1 ? 0 : chip * count));
    // Reference derivation runs only over a full array of all chips, with a valid reference chip
    // and at least two chips. Bit 1 selects the thlIndex DAC, bit 2 the thhIndex DAC when the set
    // has one.
    if (chip == -1 && refFlags != 0 && refChip >= 0 && refChip < chips && chips > 1) {
        // refCoefs_ holds two sets of 2 * (chips - 1) values each, so with 4 chips the second set
        // starts at 6.
        const size_t setSize = static_cast<size_t>(chips - 1) * 2;
        if (refFlags & 1)
            deriveFromReference(settings_.dacs.data(), chips, *dacSet_, dacSet_->thlIndex, refChip, refCoefs_.data());
        if ((refFlags & 2) && dacSet_->thhIndex >= 0)
            deriveFromReference(settings_.dacs.data(), chips, *dacSet_, dacSet_->thhIndex, refChip,
                                refCoefs_.data() + setSize);
    }
    return sendDacs(true, true, 0, nullptr, 0);
}

int TvkDevice::getDACs(uint16_t* dacs, int size, int chip)
{
    Lock lock(*this);
    if (const int r = checkDacArray(dacs, size, chip))
        return r;
    const int count = dacSet_->count;
    // The stored values are returned; nothing is read from the hardware.
    std::copy_n(settings_.dacs.begin() + (chip == -1 ? 0 : chip * count), size, dacs);
    return 0;
}

int TvkDevice::refreshDACs()
{
    Lock lock(*this);
    if (const int r = checkUsable())
        return r;
    // The stored values are resent without notifying listeners.
    return sendDacs(false, true, 0, nullptr, 0);
}

int TvkDevice::getSingleDACAnalog(double* values, int size, int dacIndex, int chip, int samples)
{
    Lock lock(*this);
    if (const int r = checkUsable())
        return r;
    if (const int r = checkChip(chip))
        return r;
    const int count = dacSet_->count;
    if (dacIndex < 0 || dacIndex >= count)
        return setMessageF(TVK_ERR_PARAM, "Invalid DAC number (%d), %d DACs present (0-%d).", dacIndex, count, count - 1);
    const int chips = settings_.chips;
    // Only a minimum is set: for a single chip, a size of 2 or more also receives the deviation.
    const int required = chip == -1 ? chips : 1;
    if (size < required || !values)
        return setMessageF(TVK_ERR_PARAM, "Invalid DAC values array size, size: %d, required: %d", values ? size : 0, required);

    const int sense = dacSet_->senseCodes[dacIndex];
    const std::vector<int> codes(static_cast<size_t>(chips), sense);
    const int extIndex = settings_.extDacIndex;
    // The sense input of every chip is switched on and pointed at dacIndex. The external DAC stays
    // connected only when it shares that sense code.
    const int extDacOn = extIndex >= 0 && dacSet_->senseCodes[extIndex] == sense ? 255 : 0;
    if (table_->hwSetTvkDACs(hwId_, settings_.dacs.data(), settings_.dacValueCount(), 255, extDacOn, codes.data(), 0))
        return setMessageF(TVK_ERR_DAC_SEND, "Error occurred while setting Tarvik DACs: %s", hwError().c_str());

    // A sample count below 1 still takes one reading.
    const int n = std::max(samples, 1);
    // The population deviation is sqrt(mean of squares minus squared mean). Readings 1.0 and 3.0
    // give sum 4 and squares 10, so the mean is 2 and the deviation is sqrt(5 - 4) = 1.
    auto readChip = [&](int c, double* mean, double* deviation) -> int {
        double sum = 0.0;
        double squares = 0.0;
        for (int i = 0; i < n; ++i) {
            double v = 0.0;
            if (table_->hwGetTvkDacVal(hwId_, c, &v))
                return setMessageF(TVK_ERR_SENSE, "Error occurred while reading analog value from Tarvik DACs): %s",
                                   hwError().c_str());
            sum += v;
            squares += v * v;
        }
        *mean = sum / n;
        // Rounding can make the difference slightly negative; the deviation is then 0, never NaN.
        *deviation = std::sqrt(std::max(0.0, squares / n - *mean * *mean));
        return 0;
    };

    // A single-chip read returns here, without the resend that follows an all-chip read.
    if (chip != -1) {
        double mean = 0.0;
        double deviation = 0.0;
        if (const int r = readChip(chip, &mean, &deviation))
            return r;
        values[0] = mean;
        if (size >= 2)
            values[1] = deviation;
        return 0;
    }
    // Deviations follow the means only when the caller's array holds both.
    const bool withDeviations = size >= 2 * chips;
    // Means fill values[0..chips-1] and deviations values[chips..2*chips-1]. With 3 chips a size
    // of 6 receives deviations, while a size of 5 does not.
    for (int c = 0; c < chips; ++c) {
        double mean = 0.0;
        double deviation = 0.0;
        if (const int r = readChip(c, &mean, &deviation))
            return r;
        values[c] = mean;
        if (withDeviations)
            values[chips + c] = deviation;
    }
    // The stored codes are resent so that the sense routing of the external DAC replaces the one
    // set for this read.
    if (extIndex >= 0 && extIndex != dacIndex)
        return sendDacs(false, true, 0, nullptr, 0);
    return 0;
}

int TvkDevice::getDACsAnalog(double* values, int size, int chip)
{
    Lock lock(*this);
    if (const int r = checkDacArray(values, size, chip))
        return r;
    const int count = dacSet_->count;
    const int chips = settings_.chips;
    // perChip is passed with size chips, which is below 2 * chips, so only means come back.
    std::vector<double> perChip(static_cast<size_t>(chips));
    for (int j = 0; j < count; ++j) {
        if (chip != -1) {
            // getSingleDACAnalog takes the device lock again while it is held here.
            if (const int r = getSingleDACAnalog(&values[j], 1, j, chip, 1))
                return r;
            continue;
        }
        if (const int r = getSingleDACAnalog(perChip.data(), chips, j, -1, 1))
            return r;
        // The result is laid out chip by chip, like the DAC values: with 10 DACs, DAC 3 of chip 2
        // lands in values[23].
        for (int c = 0; c < chips; ++c)
            values[c * count + j] = perChip[static_cast<size_t>(c)];
    }
    return 0;
}

int TvkDevice::getDACsNames(const char*** names, const int** bitWidths, int* dacCount)
{
    // No lock is taken. The returned pointers refer to dacSet_'s own arrays, and any output
    // pointer may be null.
    if (const int r = checkUsable())
        return r;
    if (names)
        *names = dacSet_->names;
    if (bitWidths)
        *bitWidths = dacSet_->bits;
    if (dacCount)
        *dacCount = dacSet_->count;
    return 0;
}

int TvkDevice::setDACRefCoef(const double* coefs, int size, int set)
{
    Lock lock(*this);
    if (const int r = checkUsable())
        return r;
    // With a single chip the size is 0, and a null array is then accepted with nothing copied.
    const int required = 2 * (settings_.chips - 1);
    if (size != required || (!coefs && size > 0))
        return setMessageF(TVK_ERR_PARAM, "Invalid array size of ref. coef., size: %d, required: %d", size, required);
    // Set 1 is the first half, used for the thlIndex DAC in setDACs; any other set number selects
    // the second half, used for the thhIndex DAC.
    if (size > 0)
        std::copy_n(coefs, size, refCoefs_.begin() + (set == 1 ? 0 : required));
    return 0;
}

int TvkDevice::getDACRefCoef(double* coefs, int size, int set)
{
    Lock lock(*this);
    if (const int r = checkUsable())
        return r;
    const int required = 2 * (settings_.chips - 1);
    if (size != required || (!coefs && size > 0))
        return setMessageF(TVK_ERR_PARAM, "Invalid array size for ref. coef., size: %d, required: %d", size, required);
    // Set 1 reads the first half and any other number the second, matching setDACRefCoef.
    if (size > 0)
        std::copy_n(refCoefs_.begin() + (set == 1 ? 0 : required), size, coefs);
    return 0;
}

int TvkDevice::setExtDAC(int dacIndex, double value)
{
    Lock lock(*this);
    if (const int r = checkUsable())
        return r;
    const int count = dacSet_->count;
    // A negative index is accepted and means disconnect: the hardware gets -1.0 and the index is
    // stored as -1.
    if (dacIndex >= count)
        return setMessageF(TVK_ERR_PARAM, "Invalid DAC number (%d), %d DACs present (0-%d).", dacIndex, count, count - 1);
    if (table_->hwSetExtDac(hwId_, dacIndex >= 0 ? value : -1.0))
        return setMessageF(TVK_ERR_EXT_DAC, "Error occurred while setting external DAC: %s", hwError().c_str());
    // Settings change only after the hardware accepted the value; the value is kept even for a
    // disconnect.
    settings_.extDacValue = value;
    settings_.extDacIndex = dacIndex >= 0 ? dacIndex : -1;
    // The resend routes every chip's sense code to the new external DAC. Listeners hear of the
    // change only when that resend succeeded.
    if (const int r = sendDacs(false, true, 0, nullptr, 0))
        return r;
    notify(&CtrlCallbacks::extDacChanged);
    return 0;
}

int TvkDevice::getExtDAC(int* dacIndex, double* value)
{
    Lock lock(*this);
    if (const int r = checkUsable())
        return r;
    // Either output pointer may be null to skip it.
    if (dacIndex)
        *dacIndex = settings_.extDacIndex;
    if (value)
        *value = settings_.extDacValue;
    return 0;
}
