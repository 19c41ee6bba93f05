#pragma once
// Taking in the bundle that an indexed ref state names: each of its files (the bundle, or its
// parts in order) found among the incoming files by size and SHA-256, copied into this machine's
// own folder as it is hashed, the parts appended one by one to a single private file, and the
// whole checked against the state's hash. Nothing that fails a check reaches git.
#include <filesystem>
#include <optional>
#include <string>

#include "transfer/bundle_intake.h"
#include "transfer/incoming_files.h"
#include "transfer/ref_state.h"

namespace tidelane {

struct AssembledBundle {
    std::optional<PrivateCopy> copy;  // the bundle, whole and as the state describes it
    // Otherwise the file to blame: one that has not arrived, or one whose content is not what the
    // state says (cut short, replaced, of another transfer).
    std::optional<std::string> missing;
    std::optional<std::string> damaged;  // "<file> (<reason>)"
};

// `state` must be indexed and name a bundle.
AssembledBundle assemble_bundle(const RefState& state, const IncomingFiles& incoming,
                                const std::filesystem::path& work_dir);

// The same for any file an indexed state describes: `whole` its name, size and SHA-256, `parts`
// the parts it went out in (none when it went whole).
AssembledBundle assemble_transfer_file(const TransferPart& whole, const std::vector<TransferPart>& parts,
                                       const IncomingFiles& incoming, const std::filesystem::path& work_dir);

}  // namespace tidelane
