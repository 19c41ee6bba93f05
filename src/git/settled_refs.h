#pragma once
// Whether a local repository's refs still stand as this program last left them, told without a git
// run: a listing of thousands of refs costs a repository's cycle as much as a small fetch. Git keeps
// refs as loose files under refs/ and in packed-refs; every change of one writes a loose file or
// rewrites packed-refs. So no loose ref and a packed-refs byte for byte as noted mean no ref moved.
// The note also binds the caller's own file that lists the refs as they were then, which the
// caller may read in place of git's listing while the note holds.
#include <filesystem>

namespace tidelane {

// Whether `repo`'s refs are those noted with `listing` as it now stands. Any doubt (no note, a
// loose ref, a file that cannot be read, another ref storage than these files) is a no.
bool refs_known_settled(const std::filesystem::path& repo, const std::filesystem::path& listing);

// Notes the refs as they now stand, with `listing`, the caller's file that holds them. A note that
// cannot be written only costs the next run a listing.
void note_refs_settled(const std::filesystem::path& repo, const std::filesystem::path& listing);

}  // namespace tidelane
