/*
 * Numbers a repository's transfers from two sources, the counter file and the ref states in the
 * bundle folder, so that either can make up for the other. next_transfer_sequence only reads;
 * until store_transfer_sequence or a new ref state records its number, another call gives the same
 * one.
 */
#include "transfer/transfer_sequence.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "platform/atomic_file.h"
#include "platform/folder_listing.h"
#include "platform/regular_file.h"
#include "transfer/ref_state.h"
#include "util/text.h"

namespace tidelane {
namespace fs = std::filesystem;
namespace {

long long stored_count(const fs::path& counter_file) {
    try {
        const std::string text = platform::read_regular_file(counter_file, 64);
        const std::string_view digits = util::trim(text);
        long long value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The whole trimmed text must be a number that fits: "41\n" gives 41, while "41x" or empty
        // text gives 0, which leaves the decision to the ref states.
        return error == std::errc() && end == digits.data() + digits.size() ? value : 0;
    } catch (const fs::filesystem_error&) {
        return 0;
    }
}

}  // namespace

long long next_transfer_sequence(const fs::path& counter_file, const fs::path& bundle_dir, const std::string& repository) {
    long long highest = stored_count(counter_file);
    for (const auto& entry : platform::list_folder(bundle_dir)) {
        if (entry.kind != platform::FolderEntry::Kind::regular || !is_ref_state_name(entry.path.filename().string()))
            continue;
        try {
            // The header is enough: a state of thousands of refs is not read whole for its number.
            const RefState state =
                parse_ref_state_header(platform::read_regular_file_head(entry.path, kRefStateHeaderLimit));
            // The repository named in the header decides, not the file name. With a count of 5 and
            // a state at 7 the result is 8; with neither it is 1.
            if (state.repository == repository) highest = std::max(highest, state.sequence);
        } catch (const std::exception&) {
            // Damaged or foreign: it counts for nothing here, and the push side refuses it.
        }
    }
    return highest + 1;
}

void store_transfer_sequence(const fs::path& counter_file, long long sequence) {
    fs::create_directories(counter_file.parent_path());
    platform::AtomicFile file(counter_file);
    file.write(fmt::format("{}\n", sequence));
    file.sync();
    file.commit();
}

}  // namespace tidelane
