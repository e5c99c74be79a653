/*
 * Carries the board-specific side of the kit's Library. The enumeration probes each board number
 * through the card, adds a record for each new board and reports problems found at start through
 * the general error. discover() runs under the kit's enumeration lock, which is what guards
 * known_; endOfList() and the version text feed hwGetNext and the devices' items.
 */
#include "dorvel_library.h"

#include <cstdio>
#include <new>

#include "dorvel_device.h"

namespace dorvel {

// Accepted type codes map to fixed board names; any other code makes discover skip the board.
const char* boardNameOfType(int16_t typeCode)
{
    switch (typeCode) {
    case 68:
        return "PXI-6533";
    case 211:
        return "PCI-DIO-32HS";
    case 215:
        return "DAQCard-6533";
    case 216:
        return "PCI-6534";
    default:
        return nullptr;
    }
}

std::string driverVersionText(uint32_t raw)
{
    char text[32];
    // Major version from the bits above 8, then two nibbles: raw 0x712 gives 7, 1 and 2, printed
    // "7.12"; a nibble above 9 prints as two digits.
    std::snprintf(text, sizeof text, "%d.%d%d", static_cast<int>(raw >> 8), static_cast<int>((raw >> 4) & 0xF),
                  static_cast<int>(raw & 0xF));
    return text;
}

DorvelLibrary::DorvelLibrary(std::shared_ptr<DioCard> card, std::shared_ptr<DebugLog> log, std::string iniPath)
    : Library(kErrGeneric), card_(std::move(card)), log_(std::move(log)), iniPath_(std::move(iniPath))
{
}

DorvelLibrary::DorvelLibrary(std::shared_ptr<DioCard> card, std::shared_ptr<DebugLog> log, std::string iniPath,
                             std::string unreadable, std::string countCut)
    : DorvelLibrary(std::move(card), std::move(log), std::move(iniPath))
{
    unreadable_ = std::move(unreadable);
    countCut_ = std::move(countCut);
}

int DorvelLibrary::itemCount()
{
    return kHwInfoCount;
}

int DorvelLibrary::endOfList()
{
    // The board-count cut replaces the normal end, after every device has been handed out.
    if (!countCut_.empty())
        return hwkit::setGeneralError(kErrGeneric, "%s", countCut_.c_str());
    return HW_NO_MORE_DEVICES;
}

// Board probing over every board number; boards already known keep their record and id. A backend with
// no board set up has no devices (no error: a user without the card is not told of it at every start).
int DorvelLibrary::discover()
{
    // An unreadable settings file makes every hwGetFirst fail before any probing.
    if (!unreadable_.empty())
        return hwkit::setGeneralError(kErrGeneric, "%s", unreadable_.c_str());
    if (!card_->hasBoards())
        return 0; // nothing set up: no devices and nothing to report
    uint32_t raw = 0;
    // The version is read once per discovery and passed, raw and as text, to each new device.
    if (const int16_t status = card_->driverVersion(&raw))
        return hwkit::setGeneralError(kErrNidaq, "Nidaq call of %s failed, error code: %d",
                                      dioCallName(DioCall::Version), status);
    const std::string version = driverVersionText(raw);
    bool found = false;
    for (uint16_t board = 1; board <= kMaxBoardNumber; ++board) {
        int16_t type = 0;
        // A board number that fails to initialise is skipped, not reported.
        if (card_->initBoard(board, &type) != 0)
            continue;
        const char* name = boardNameOfType(type);
        if (!name)
            continue;
        found = true;
        // A board seen before counts as found but gets no second record, so its first id holds.
        if (known_[board])
            continue;
        try {
            addDevice(std::make_unique<DorvelDevice>(DeviceContext{card_, log_, iniPath_, raw, version}, board, name));
        } catch (const std::bad_alloc&) {
            return hwkit::setGeneralError(kErrMemory, "Memory allocation of %d bytes failed.",
                                          static_cast<int>(sizeof(DorvelDevice)));
        }
        // Marked only after addDevice succeeded, so after a failed allocation the next hwGetFirst
        // tries this board again.
        known_[board] = true;
    }
    // found counts old boards too; the error arises only when no board number answers with an
    // accepted type code.
    if (!found)
        return hwkit::setGeneralError(kErrNoCard, "No National Instruments card for Tarvik-2 was found.");
    return 0;
}

} // namespace dorvel
