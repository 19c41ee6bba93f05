#pragma once
// What the push side has applied of a repository's transfers, kept on its own side (beside the
// local repository, never in the shared folder, which others can write): the last sequence number
// it applied, and which ref-state files, by name and by content, it took. No older transfer can
// then be brought back to move a ref backwards, and files already handled are not read again.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "transfer/ref_state.h"

namespace tidelane {

// `<local_repo>/tidelane-applied-state`, where the newest state the local refs were set to is kept.
std::filesystem::path applied_state_file(const std::filesystem::path& local_repo);

class AppliedTransfers {
public:
    // Reads `<local_repo>/tidelane-applied`; none yet is a repository that took no ref state.
    explicit AppliedTransfers(std::filesystem::path local_repo);

    long long last_sequence() const { return last_sequence_; }
    bool took_file(const std::string& file) const { return files_.count(file) > 0; }
    // Whether the transfer `sequence` with this content (its SHA-256) is one that was applied.
    bool took(long long sequence, const std::string& digest) const { return taken_.count({sequence, digest}) > 0; }

    // Records a ref state as applied, written whole at once.
    void add(long long sequence, const std::string& digest, const std::string& file);

    // The newest state the local refs were set to, kept whole (in applied_state_file), so that
    // what it no longer lists can still be pruned by a run after one that was cut short.
    // Kept as the text of the checked ref-state file it was read from.
    void keep_state(const std::string& state_text) const;
    std::optional<RefState> kept_state() const;

private:
    void save() const;

    std::filesystem::path path_;
    std::filesystem::path state_path_;
    long long last_sequence_ = 0;
    std::set<std::string> files_;
    std::set<std::pair<long long, std::string>> taken_;
    std::string text_;
};

}  // namespace tidelane
