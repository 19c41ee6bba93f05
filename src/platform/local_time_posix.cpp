/*
 * Wraps the C library's re-entrant time conversions, turning a null result into an exception.
 */
#include "platform/local_time.h"

#include <stdexcept>

namespace tidelane::platform {

std::tm local_tm(std::time_t seconds) {
    std::tm reading{};
    if (!localtime_r(&seconds, &reading)) throw std::runtime_error("local time out of range");
    return reading;
}

std::tm utc_tm(std::time_t seconds) {
    std::tm reading{};
    if (!gmtime_r(&seconds, &reading)) throw std::runtime_error("local time out of range");
    return reading;
}

// timegm may normalise the fields it is given, here those of the by-value copy.
std::time_t from_utc_tm(std::tm reading) { return timegm(&reading); }

}  // namespace tidelane::platform
