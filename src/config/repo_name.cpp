/*
 * Judges a repository name by a chain of checks in which the first failure supplies the reason, so
 * their order decides the message when a name breaks several rules. Nothing is corrected or
 * shortened; the name either passes as it stands or is refused.
 */
#include "config/repo_name.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "util/escape_controls.h"
#include "util/text.h"

namespace tidelane {
namespace {

constexpr std::string_view kWindowsReserved = "<>:\"/\\|?*";

// Windows takes these for devices whatever follows after a dot; "¹²³" count as digits there.
bool is_device_name(std::string_view name) {
    // Only the part before the first dot counts, less its trailing blanks: "NUL .txt" comes down
    // to nul.
    std::string_view stem = name.substr(0, name.find('.'));
    while (stem.ends_with(' ')) stem.remove_suffix(1);
    const std::string lower = util::fold_case(stem);
    if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
    if (!lower.starts_with("com") && !lower.starts_with("lpt")) return false;
    // The superscripts take more than one byte in UTF-8, so whole strings are compared, not single
    // characters. COM1 leaves "1" and is a device name; COM10 leaves "10" and is not.
    constexpr std::array<std::string_view, 12> kDigits = {"1", "2", "3", "4", "5", "6", "7", "8", "9",
                                                          "\u00b9", "\u00b2", "\u00b3"};
    const std::string_view digit = std::string_view(lower).substr(3);
    return std::find(kDigits.begin(), kDigits.end(), digit) != kDigits.end();
}

}  // namespace

std::optional<std::string> repo_name_fault(std::string_view name) {
    if (name.empty()) return "빈 이름입니다";
    if (name == "." || name == "..") return "현재 폴더나 상위 폴더를 가리킵니다";
    if (util::has_controls(name)) return "제어 문자가 있습니다";
    if (const auto at = name.find_first_of(kWindowsReserved); at != std::string_view::npos)
        return fmt::format("Windows 파일 이름에 쓸 수 없는 문자 {}가 있습니다", name[at]);
    if (is_device_name(name)) return "Windows의 장치 이름(CON, PRN, AUX, NUL, COM1~9, LPT1~9)입니다";
    if (name.ends_with('.') || name.ends_with(' ')) return "점이나 공백으로 끝납니다 (Windows는 끝의 점과 공백을 버립니다)";
    return std::nullopt;
}

std::string shown_repo_name(std::string_view name) { return fmt::format("'{}'", util::escape_controls(name)); }

}  // namespace tidelane
