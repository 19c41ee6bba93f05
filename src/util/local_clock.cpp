/*
 * Turns instants into a zone-free count of local microseconds and formats such counts. The zone is
 * applied once, in local_micros; the formatting functions break the count down as if it were UTC,
 * so the zone is not applied a second time.
 */
#include "util/local_clock.h"

#include <fmt/format.h>

#include <ctime>

#include "platform/local_time.h"

namespace tidelane::util {
namespace {

// Floor division, so that readings before 1970 keep a fraction in [0, divisor).
std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
    std::int64_t q = value / divisor;
    // C++ division cuts toward zero: -1 / 1'000'000 is 0 with remainder -1. The step down gives
    // -1, which leaves a fraction of 999,999.
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) --q;
    return q;
}

}  // namespace

LocalMicros local_micros(std::chrono::system_clock::time_point when) {
    const auto micros =
        std::chrono::floor<std::chrono::microseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = floor_div(micros, kMicrosPerSecond);
    // The local reading read back as if it were UTC: the clock's own count.
    const std::time_t wall = platform::from_utc_tm(platform::local_tm(seconds));
    // The fraction is taken from the original count, since the conversion through std::tm carries
    // whole seconds only.
    return static_cast<LocalMicros>(wall) * kMicrosPerSecond + (micros - seconds * kMicrosPerSecond);
}

LocalMicros local_now() { return local_micros(std::chrono::system_clock::now()); }

std::string format_local(LocalMicros when, const char* strftime_format) {
    const std::time_t seconds = floor_div(when, kMicrosPerSecond);
    const std::tm reading = platform::utc_tm(seconds);
    char text[128];
    // When the result and its terminator do not fit into the buffer, strftime returns 0 and the
    // caller gets an empty string.
    const std::size_t n = std::strftime(text, sizeof text, strftime_format, &reading);
    return std::string(text, n);
}

std::string format_local_with_micros(LocalMicros when, const char* strftime_format) {
    std::string text = format_local(when, strftime_format);
    const std::int64_t micros = when - floor_div(when, kMicrosPerSecond) * kMicrosPerSecond;
    // Padding to six digits keeps the place value: 5 microseconds become ".000005".
    if (micros != 0) text += fmt::format(".{:06d}", micros);
    return text;
}

std::string format_local_seconds_micros(LocalMicros when) { return format_local_with_micros(when, "%Y-%m-%d %H:%M:%S"); }

}  // namespace tidelane::util
