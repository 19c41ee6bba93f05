/*
 * Keeps the record of applied transfers twice: as the exact file text and as sets for lookup. The
 * constructor fills both from disk, and add() extends both before save() replaces the file whole.
 * The newest ref state lives in a second file that keep_state() and kept_state() handle
 * independently of that record.
 */
#include "transfer/applied_transfers.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/regular_file.h"

namespace tidelane {
namespace fs = std::filesystem;
namespace {

// One line per transfer applied; years of cycles stay far below this.
constexpr std::size_t kLimit = 64 << 20;

}  // namespace

fs::path applied_state_file(const fs::path& local_repo) { return local_repo / "tidelane-applied-state"; }

AppliedTransfers::AppliedTransfers(fs::path local_repo)
    : path_(local_repo / "tidelane-applied"), state_path_(applied_state_file(local_repo)) {
    try {
        text_ = platform::read_regular_file(path_, kLimit);
    } catch (const fs::filesystem_error& e) {
        // Only a missing file means an empty record. Any other read error must surface, or
        // transfers already applied would look new.
        if (e.code() != std::errc::no_such_file_or_directory) throw;
    }
    // "<sequence> <sha256> <file>" lines; a line that is not one (a torn write cannot happen, the
    // file is replaced whole) is passed over.
    std::istringstream lines(text_);
    for (std::string line; std::getline(lines, line);) {
        // Only the first two blanks separate fields, so a file name may hold blanks: "7 ab12 my
        // repo.refs" gives 7, "ab12" and "my repo.refs".
        const size_t first = line.find(' ');
        const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos) continue;
        long long sequence = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + first, sequence);
        // The number must fill the whole field; "12x" parses as 12 but stops early and is passed
        // over.
        if (error != std::errc() || end != line.data() + first) continue;
        taken_.emplace(sequence, line.substr(first + 1, second - first - 1));
        files_.insert(line.substr(second + 1));
        // The maximum is taken, so the order of the lines does not matter.
        last_sequence_ = std::max(last_sequence_, sequence);
    }
}

void AppliedTransfers::add(long long sequence, const std::string& digest, const std::string& file) {
    // Appending to the loaded text, not rebuilding it from the sets, preserves lines the
    // constructor passed over.
    text_ += fmt::format("{} {} {}\n", sequence, digest, file);
    taken_.emplace(sequence, digest);
    files_.insert(file);
    last_sequence_ = std::max(last_sequence_, sequence);
    save();
}

void AppliedTransfers::keep_state(const std::string& state_text) const {
    platform::AtomicFile file(state_path_);
    file.write(state_text);
    file.sync();
    file.commit();
}

std::optional<RefState> AppliedTransfers::kept_state() const {
    try {
        return parse_ref_state(platform::read_regular_file(state_path_, kRefStateFileLimit));
    } catch (const fs::filesystem_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory) return std::nullopt;
        throw;
    }
}

void AppliedTransfers::save() const {
    platform::AtomicFile file(path_);
    file.write(text_);
    file.sync();
    file.commit();
}

}  // namespace tidelane
