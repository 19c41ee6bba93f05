/*
 * Gathers the regular files of an incoming folder and works out which of them may belong to one
 * repository's push. A walk with its own stack of folders fills the file list, which is then
 * sorted by name; a second pass over that list picks out the ref states, by name alone or by the
 * head of each file. The two queries work on these finished lists and open nothing, so their
 * answers are candidates and no proof of content.
 */
#include "transfer/incoming_files.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/folder_listing.h"
#include "platform/regular_file.h"
#include "util/text.h"

namespace tidelane {
namespace fs = std::filesystem;
namespace {

bool is_plain_name(const std::string& name) {
    // Taken as unsigned char, the bytes of a UTF-8 name are 0x80 or more and pass; as signed char
    // they would be negative and refused like a newline.
    return std::none_of(name.begin(), name.end(), [](unsigned char c) { return c < ' ' || c == 0x7f; });
}

// Checksums and signatures travel beside every file; they are never a bundle, part or ref state.
bool is_companion(const std::string& lower) {
    return lower.ends_with(".sha256") || lower.ends_with(".sig") || lower.find(".sha256.") != std::string::npos ||
           lower.find(".sig.") != std::string::npos;
}

}  // namespace

std::vector<fs::path> IncomingFiles::ref_states_of(const std::string& repository) const {
    // The underscore keeps "app" from claiming "apple_1.refs". The name is searched for anywhere,
    // as a transfer may have put a prefix before it.
    const std::string named = util::fold_case(repository + "_");
    std::vector<fs::path> found;
    for (const auto& state : ref_states)
        if (state.repository == repository ||
            (state.repository.empty() && util::fold_case(state.path.filename().string()).find(named) != std::string::npos))
            found.push_back(state.path);
    return found;
}

std::vector<fs::path> IncomingFiles::candidates_for(const std::string& name, std::uint64_t size) const {
    const std::string lower = util::fold_case(name);
    // For "App_1.bundle" the stem is "app_1", so a delivered "in-app_1.dat" of the right size goes
    // into the second group. A name without a dot is its own stem.
    const std::string stem = lower.substr(0, lower.rfind('.'));
    std::vector<fs::path> exact, holding, sized;
    for (const auto& file : files) {
        if (file.size != size) continue;
        const std::string other = util::fold_case(file.name);
        if (is_companion(other)) continue;
        if (other == lower) exact.push_back(file.path);
        else if (other.find(stem) != std::string::npos) holding.push_back(file.path);
        else sized.push_back(file.path);
    }
    exact.insert(exact.end(), holding.begin(), holding.end());
    exact.insert(exact.end(), sized.begin(), sized.end());
    return exact;
}

IncomingFiles list_incoming_files(const fs::path& folder, bool every_depth, bool by_content) {
    IncomingFiles incoming;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return incoming;
    for (std::vector<fs::path> folders{folder}; !folders.empty();) {
        const fs::path here = std::move(folders.back());
        folders.pop_back();
        for (const auto& entry : platform::list_folder(here)) {
            if (entry.kind == platform::FolderEntry::Kind::folder && every_depth) folders.push_back(entry.path);
            const std::string name = entry.path.filename().string();
            // A file still being written in place (an atomic write's temporary, "<name>.tmp-<random>")
            // is none yet: on a shared link the fetch side may be publishing while this side reads.
            if (entry.kind != platform::FolderEntry::Kind::regular || !is_plain_name(name) ||
                name.find(".tmp-") != std::string::npos)
                continue;
            // A file that went away since the folder was listed is skipped, not an error.
            const auto size = fs::file_size(entry.path, ec);
            if (ec) continue;
            incoming.files.push_back({entry.path, name, size});
        }
    }
    // Ref states and candidates both inherit this order, whatever order the folders were listed
    // in.
    std::sort(incoming.files.begin(), incoming.files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& file : incoming.files) {
        if (!by_content) {
            // One repository's own folder, named as published: the names tell, and nothing is read.
            if (is_ref_state_name(file.name)) incoming.ref_states.push_back({file.path, ""});
            continue;
        }
        const std::string lower = util::fold_case(file.name);
        const bool named = lower.ends_with(".refs");
        if (is_companion(lower) || (!named && file.size > kRefStateFileLimit)) continue;
        std::string head;
        try {
            head = platform::read_regular_file_head(file.path, kRefStateHeaderLimit);
        } catch (const fs::filesystem_error&) {
            // Unreadable, but named like a ref state: kept without a repository, so that
            // ref_states_of() can still find it by name. Under another name it is passed over.
            if (named) incoming.ref_states.push_back({file.path, ""});
            continue;
        }
        if (!starts_like_ref_state(head)) {
            if (named) incoming.ref_states.push_back({file.path, ""});
            continue;
        }
        try {
            incoming.ref_states.push_back({file.path, parse_ref_state_header(head).repository});
        } catch (const std::exception&) {
            // The head starts like a ref state but does not parse, so the file is kept under
            // whatever name it has.
            incoming.ref_states.push_back({file.path, ""});
        }
    }
    return incoming;
}

}  // namespace tidelane
