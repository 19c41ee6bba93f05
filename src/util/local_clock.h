#pragma once
// Local wall-clock time as a plain count of microseconds, without zone: the time a person reads
// off the clock, so that "now minus N days" moves the clock's reading back, as it would on paper.
#include <chrono>
#include <cstdint>
#include <string>

namespace tidelane::util {

// Microseconds of local wall-clock time since 1970-01-01 00:00:00 on that clock.
using LocalMicros = std::int64_t;

inline constexpr LocalMicros kMicrosPerSecond = 1'000'000;
inline constexpr LocalMicros kMicrosPerDay = 86'400 * kMicrosPerSecond;

// The local reading of a point in time, its fraction cut to whole microseconds.
LocalMicros local_micros(std::chrono::system_clock::time_point when);

LocalMicros local_now();

// strftime of the reading's whole seconds ("%Y%m%d_%H%M%S", ...).
std::string format_local(LocalMicros when, const char* strftime_format);

// strftime of the whole seconds, with ".ffffff" added when the microseconds are not zero.
std::string format_local_with_micros(LocalMicros when, const char* strftime_format);

// "YYYY-MM-DD HH:MM:SS", with ".ffffff" added when the microseconds are not zero.
std::string format_local_seconds_micros(LocalMicros when);

}  // namespace tidelane::util
