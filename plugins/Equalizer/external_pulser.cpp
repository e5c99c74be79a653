/*
 * Opens the external test pulser library on first use and passes the four pulser calls through to
 * it, each returning -1 while the library is unavailable. configureEqualization ties a threshold
 * equalization to this pulser for the types that need it.
 */
#include "external_pulser.h"

#include <vector>

namespace equalizer {

ExternalPulser::ExternalPulser(const _MgrFuncTable* table, std::string appFolder)
    : table_(table), folder_(std::move(appFolder))
{
}

// Only the first call tries the library; the answer, ready or not, then holds for every later
// call.
bool ExternalPulser::available(bool sayWhyNot)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (!tried_) {
        tried_ = true;
        if (!module_.open(folder_ + "/" + kPulserLibrary)) {
            whyNot_ = module_.error();
        } else {
            // Each symbol is looked up only when the one before it was found, so the first missing
            // one stops the chain; its error becomes the reason, and the library is closed.
            prepare_ = reinterpret_cast<HppPrepareTestPulsesFn>(module_.symbol("HppPrepareTestPulses"));
            if (prepare_)
                setCount_ = reinterpret_cast<HppSetPulseCountFn>(module_.symbol("HppSetPulseCount"));
            if (setCount_)
                getSettings_ = reinterpret_cast<HppGetSettingsFn>(module_.symbol("HppGetSettings"));
            if (getSettings_)
                setSettings_ = reinterpret_cast<HppSetSettingsFn>(module_.symbol("HppSetSettings"));
            if (!setSettings_) {
                whyNot_ = module_.error();
                module_.close();
            }
        }
        ready_ = whyNot_.empty();
    }
    // The reason is logged at most once, and only by a call that asks for it.
    if (!ready_ && sayWhyNot && !said_ && table_ && table_->mgrLogMsg) {
        said_ = true;
        table_->mgrLogMsg("equalizer", "External test pulser library %s is not available: %s.", 0, kPulserLibrary,
                          whyNot_.c_str());
    }
    return ready_;
}

int ExternalPulser::prepare(unsigned devId, int phase, int spacing)
{
    // Each pass-through calls available() with logging on, so the first failing use logs why.
    return available() ? prepare_(devId, phase, spacing) : -1;
}

int ExternalPulser::setPulseCount(unsigned pulses)
{
    return available() ? setCount_(pulses) : -1;
}

int ExternalPulser::getSettings(std::string* text)
{
    if (!text || !available())
        return -1;
    // The call is retried with larger buffers, starting at 4096 bytes and growing fourfold, for 8
    // tries; the last try uses 64 MiB.
    std::vector<char> buffer(4096);
    for (int tries = 0; tries < 8; ++tries, buffer.resize(buffer.size() * 4)) {
        if (getSettings_(buffer.data(), static_cast<unsigned>(buffer.size())) == 0) {
            // The last byte is forced to zero, so the text always ends inside the buffer.
            buffer.back() = '\0';
            *text = buffer.data();
            return 0;
        }
    }
    return -1;
}

int ExternalPulser::setSettings(const std::string& text)
{
    return available() ? setSettings_(text.c_str()) : -1;
}

int configureEqualization(ThEqualization& eq, ExternalPulser& pulser, unsigned devId,
                          const EqualizationSettings& settings, int type, bool twoLevel, int first, int second,
                          int step, std::string* why)
{
    const bool external = type == kThlExtPulser || type == kThhExtPulser;
    if (external && !pulser.available()) {
        if (why)
            *why = "Method " + std::to_string(type) + " (" + methodLabel(type) + ") needs the external test pulser " +
                   kPulserLibrary + ", which is not available.";
        return -1;
    }
    // The equalization's own configure runs first; for an external type the pulser has already
    // been checked.
    if (eq.configure(type, twoLevel, first, second, step, why) != 0)
        return -1;
    if (!external) {
        // Types that do not use the pulser clear any pulser hook left by an earlier configuration.
        eq.setPulserPrepare(nullptr);
        return 0;
    }
    const uint32_t pulses = settings.pulseCount;
    const int spacing = settings.spacing;
    // The hook holds the pulser by reference, so the pulser must outlive the run. Before each
    // phase it sets the pulse count, and it gives -1 without preparing when that fails.
    eq.setPulserPrepare([&pulser, devId, pulses, spacing](int phase) {
        return pulser.setPulseCount(pulses) != 0 ? -1 : pulser.prepare(devId, phase, spacing);
    });
    return 0;
}

} // namespace equalizer
