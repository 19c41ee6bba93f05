#pragma once
// Pushes to a remote, each told ref by ref from git's porcelain report, so that a ref the remote
// or git refused is told apart from a push that failed as a whole; and what a guarded push needs
// besides: the remote's listing, and a scratch repository to take refs of the remote into.
#include <filesystem>
#include <string>
#include <vector>

#include "types.h"

namespace tidelane {

// One ref of a push, as git reported it.
struct PushedRef {
    std::string ref;      // the remote's ref
    char flag = ' ';      // git's: ' ' fast-forward, '+' forced, '-' deleted, '*' new, '=' up to date, '!' refused
    std::string summary;  // "[rejected] (fetch first)", "[remote rejected] (failed to update ref)", ...
    std::string git_said;  // for a refused ref: what git and the remote said on the error output
    bool refused() const { return flag == '!'; }
    // Refused because the remote no longer held what the lease expected there: seen by git before
    // it sent anything, or by the remote when another push took the ref in between.
    bool lease_broken() const;
};

// Updates the remote's `ref` only while it holds `expected` ("": while it has no such ref).
struct Lease {
    std::string ref;
    std::string expected;
};

// The report lines ("<flag>\t<src>:<dst>\t<summary>") of `git push --porcelain`'s output, less
// those of refs that were up to date already.
std::vector<PushedRef> _parse_push_report(const std::string& porcelain);

// Pushes `refspecs`, each forced only where a lease names its ref: otherwise git refuses what is
// no fast-forward, and the remote refuses a ref that moved since it advertised it. Many refspecs
// go in several runs, so that no command line grows past what Windows allows. GitError when git
// failed as a whole (no report), as it does for an unreachable remote or a refused credential.
std::vector<PushedRef> git_push_refs(const std::filesystem::path& repo_path, const GitRemote& target,
                                     const std::vector<std::string>& refspecs, const std::vector<Lease>& leases = {});

// The remote's branches and tags (no peeled entries), in one listing.
RefMap git_ls_remote(const std::filesystem::path& repo_path, const GitRemote& target);

// Deletes `ref` on the remote while it still holds `id` (a lease); false, with the remote left as
// it is, when it does not (gone already, or moved by someone else).
bool git_push_delete_leased(const std::filesystem::path& repo_path, const GitRemote& target, const std::string& ref,
                            const std::string& id);

// A new bare repository at `dest` that reads the objects of `lender` without copying them: a
// fetch into it brings only what the lender lacks, and the lender itself is never written.
void git_init_borrowing(const std::filesystem::path& dest, const std::filesystem::path& lender);

// Fetches `refspecs` ("<remote ref>:<local ref>") from the remote into the repository; no tags
// beside them.
void git_fetch_refs(const std::filesystem::path& repo_path, const GitRemote& source,
                    const std::vector<std::string>& refspecs);

}  // namespace tidelane
