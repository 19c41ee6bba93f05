#include "git/busy_host.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "util/text.h"

namespace tidelane {
namespace {

using util::split_lines;
using util::trim;

// curl's words for a connection the host (or a proxy before it) reset: on Linux, on Windows, and
// from the GnuTLS build of Debian's git inside a TLS connection.
constexpr std::array kResetTexts = {"Connection reset by peer", "Connection was reset", "GnuTLS recv error (-54)"};

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Whether `text` holds `prefix` followed by 429 and no further digit.
bool names_429(std::string_view text, std::string_view prefix) {
    const std::string code = std::string(prefix) + "429";
    for (auto at = text.find(code); at != std::string_view::npos; at = text.find(code, at + 1)) {
        const auto after = at + code.size();
        if (after == text.size() || std::isdigit(static_cast<unsigned char>(text[after])) == 0) return true;
    }
    return false;
}

// What the host wrote in its answer, which git shows as "remote: " lines.
bool host_said_rate_limit(std::string_view git_said) {
    for (std::string_view line : split_lines(git_said)) {
        line = trim(line);
        if (!line.starts_with("remote:")) continue;
        const std::string lower = lower_ascii(line);
        if (lower.find("rate limit") != std::string::npos || lower.find("rate-limit") != std::string::npos) return true;
    }
    return false;
}

// The seconds of a Retry-After value; nothing for an HTTP date or anything else.
std::optional<long long> delta_seconds(std::string_view value) {
    value = trim(value);
    constexpr std::size_t kMostDigits = 9;
    if (value.empty() || value.size() > kMostDigits ||
        !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return std::nullopt;
    return std::stoll(std::string(value));
}

}  // namespace

bool host_turned_away(std::string_view git_said) {
    if (names_429(git_said, "returned error: ") || names_429(git_said, "RPC failed; HTTP ")) return true;
    if (std::any_of(kResetTexts.begin(), kResetTexts.end(),
                    [&](const char* text) { return git_said.find(text) != std::string_view::npos; }))
        return true;
    return host_said_rate_limit(git_said);
}

std::optional<long long> retry_after_seconds(std::string_view trace) {
    constexpr std::string_view kReceived = "<= Recv header: ";
    std::optional<long long> asked;
    for (std::string_view line : split_lines(trace)) {
        const auto at = line.find(kReceived);
        if (at == std::string_view::npos) continue;
        const std::string_view header = line.substr(at + kReceived.size());
        // Each response starts with its status line and forgets what an earlier one asked.
        if (header.starts_with("HTTP/")) asked.reset();
        const auto colon = header.find(':');
        if (colon != std::string_view::npos && lower_ascii(trim(header.substr(0, colon))) == "retry-after")
            asked = delta_seconds(header.substr(colon + 1));
    }
    return asked;
}

std::optional<long long> host_pause_seconds(int attempt, std::optional<long long> asked) {
    if (attempt < 1 || attempt >= kHostAttempts) return std::nullopt;
    const long long grown = 1LL << attempt;
    const long long pause = std::max(grown, asked.value_or(0));
    if (pause > kLongestHostPause) return std::nullopt;
    return pause;
}

}  // namespace tidelane
