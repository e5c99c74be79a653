/*
 * Maps the chip driver's status codes to their texts, and gives the real-time clock and sleep that
 * FtLink links use unless they override now() and pause().
 */
#include "ft_link.h"

#include "platform/clock.h"

namespace usb {

const char* ftStatusText(int status)
{
    // Indexed by status code, so entry n is the text of code n and the order must follow the
    // driver's numbering, with code 18 last; entry 0 is empty because success has no text.
    static const char* const kTexts[] = {"",
                                         "Invalid handle",
                                         "Device not found",
                                         "Device not opened",
                                         "IO error",
                                         "Insuficient resources",
                                         "Invalid parameter",
                                         "Invalid baud rate",
                                         "Device not opened for erase",
                                         "Device not opened for write",
                                         "Failed to write device",
                                         "EEPROM read failed",
                                         "EEPROM write failed",
                                         "EEPROM erase failed",
                                         "EEPROM not present",
                                         "EEPROM not programmed",
                                         "Invalid Args",
                                         "Not supported",
                                         "Other Error"};
    // The table has 19 entries, so any code below 0 or above 18, for example 42 or -1, falls back
    // to the text of FT_OTHER_ERROR.
    if (status < 0 || status >= static_cast<int>(sizeof kTexts / sizeof *kTexts))
        return kTexts[FT_OTHER_ERROR];
    return kTexts[status];
}

double FtLink::now() const
{
    return plat::monotonicSeconds();
}

void FtLink::pause(double seconds)
{
    plat::sleepSeconds(seconds);
}

} // namespace usb
