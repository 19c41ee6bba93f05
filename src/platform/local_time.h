#pragma once
// The calendar conversions of the C library that differ between platforms.
#include <ctime>

namespace tidelane::platform {

// The local broken-down reading of `seconds`; std::runtime_error when out of range.
std::tm local_tm(std::time_t seconds);

// The UTC broken-down reading of `seconds`; std::runtime_error when out of range.
std::tm utc_tm(std::time_t seconds);

// The inverse of utc_tm: a broken-down reading taken as UTC.
std::time_t from_utc_tm(std::tm reading);

}  // namespace tidelane::platform
