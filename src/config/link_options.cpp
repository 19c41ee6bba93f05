/*
 * Reads the settings that shape how files cross between the networks, each reader validating its
 * value whenever it is asked. indexes_transfers and record_folder are derived from the other
 * answers rather than from keys of their own, and check_link_options calls the readers only for
 * the exceptions they throw.
 */
#include "config/link_options.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "config/whole_number.h"
#include "errors.h"
#include "util/text.h"

namespace tidelane {
namespace {

constexpr long long kMostFileMiB = 1 << 20;
constexpr long long kMostKept = 100'000;
constexpr std::size_t kMostExtensionLength = 16;
// The files that travel beside a bundle end so; a bundle named alike would be taken for one of them.
constexpr std::array kCompanionExtensions = {"refs", "sha256", "sig"};

// A key written with no value (null) counts as absent, so callers see nullptr for both. The
// pointer leads into holder and is good only while that object lives unchanged.
const nlohmann::ordered_json* setting(const nlohmann::ordered_json& holder, const char* key) {
    const auto it = holder.is_object() ? holder.find(key) : holder.end();
    return it == holder.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

Link link_kind(const SyncConfig& cfg) {
    const auto* value = setting(cfg, "link");
    if (!value || *value == "shared") return Link::shared;
    if (*value == "one-way") return Link::one_way;
    throw ConfigError(fmt::format("설정 값이 올바르지 않습니다: link (shared, one-way 중 하나여야 합니다): {}", value->dump()));
}

std::optional<std::uint64_t> max_file_bytes(const SyncConfig& cfg) {
    const auto mib = whole_number(cfg, "max_file_mb", "max_file_mb", 1, kMostFileMiB, "MiB");
    // Shifting by 20 turns MiB into bytes: 5 becomes 5,242,880. The upper bound keeps the largest
    // result at 2^40, well inside 64 bits.
    return mib ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*mib) << 20) : std::nullopt;
}

std::string file_extension(const SyncConfig& cfg) {
    const auto* value = setting(cfg, "file_extension");
    if (!value) return "bundle";
    const std::string text = value->is_string() ? value->get<std::string>() : std::string();
    const bool plain = !text.empty() && text.size() <= kMostExtensionLength &&
                       std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c); });
    // Case is folded before the comparison, so SIG is refused just as sig is.
    const bool companion = std::find(kCompanionExtensions.begin(), kCompanionExtensions.end(), util::fold_case(text)) !=
                           kCompanionExtensions.end();
    if (!plain || companion)
        throw ConfigError(fmt::format(
            "설정 값이 올바르지 않습니다: file_extension (점 없이 영문자와 숫자 1~16자, refs, sha256, sig 제외): {}",
            value->dump()));
    return text;
}

std::optional<long long> keep_transfers(const SyncConfig& cfg, const RepoConfig& repo) {
    if (const auto own = whole_number(repo, "keep_transfers", "keep_transfers", 1, kMostKept, "개")) return own;
    return whole_number(cfg, "keep_transfers", "keep_transfers", 1, kMostKept, "개");
}

bool indexes_transfers(const SyncConfig& cfg) {
    // Writing out "bundle" counts as the default here, since only the resulting text is compared.
    return link_kind(cfg) == Link::one_way || max_file_bytes(cfg) || file_extension(cfg) != "bundle";
}

std::filesystem::path record_folder(const SyncConfig& cfg) {
    return config_folder(cfg, link_kind(cfg) == Link::one_way ? "mirror_folder" : "shared_folder");
}

void check_link_options(const SyncConfig& cfg) {
    link_kind(cfg);
    max_file_bytes(cfg);
    file_extension(cfg);
    whole_number(cfg, "keep_transfers", "keep_transfers", 1, kMostKept, "개");
    const auto repos = cfg.find("repos");
    if (repos == cfg.end() || !repos->is_array()) return;
    // Entries are checked here under their numbered key, counted from 1, because keep_transfers
    // would report the bare key and leave the repository unnamed.
    for (std::size_t i = 0; i < repos->size(); ++i)
        whole_number((*repos)[i], "keep_transfers", fmt::format("repos[{}].keep_transfers", i + 1), 1, kMostKept, "개");
}

}  // namespace tidelane
