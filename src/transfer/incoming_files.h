#pragma once
// The files a push looks through. On a shared link they are the repository's own folder; on a
// one-way link a transfer system delivers them, perhaps all into one folder or into folders of its
// own, perhaps renamed (a prefix, a suffix, another letter case). A ref state is then known by its
// content, and a bundle or part by its size and the SHA-256 that its signed ref state gives.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "transfer/ref_state.h"

namespace tidelane {

struct IncomingFile {
    std::filesystem::path path;
    std::string name;
    std::uint64_t size = 0;
};

struct IncomingRefState {
    std::filesystem::path path;
    std::string repository;  // from its header; empty when its head is none of a ref state's
};

struct IncomingFiles {
    std::vector<IncomingFile> files;
    // Every file named like a ref state or starting like one, in name order.
    std::vector<IncomingRefState> ref_states;

    // The ref states of `repository`, and those whose head could not be read as any (a damaged
    // file, a notice in place of a quarantined one) and whose name holds "<repository>_", to be
    // refused by name.
    std::vector<std::filesystem::path> ref_states_of(const std::string& repository) const;

    // The files that may be the one the fetch side published as `name` with this size: the same
    // name in any letter case first, then names that hold its stem, then any other of the size.
    std::vector<std::filesystem::path> candidates_for(const std::string& name, std::uint64_t size) const;
};

// The regular files of `folder` (with `every_depth`, of its folders too; links are never
// followed). With `by_content` (a transfer may have renamed them) ref states are known by their
// heads as well as by name, and carry the repository their header names; without it by name
// alone, nothing read (the repository left empty). An absent folder holds nothing.
IncomingFiles list_incoming_files(const std::filesystem::path& folder, bool every_depth, bool by_content);

}  // namespace tidelane
