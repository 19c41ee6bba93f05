/*
 * Runs git's push, ls-remote and fetch against a remote and turns their output into PushedRef and
 * RefMap values. A push goes from git_push_refs, which splits the refspecs into runs that fit a
 * command line, through push_once to _parse_push_report. git_push_delete_leased builds on that
 * path and reads the outcome of its single ref from the report. A refused ref comes back as data,
 * while a run that fails without reporting a ref throws GitError. git_init_borrowing sets up a
 * repository that shares another one's objects.
 */
#include "git/git_push.h"

#include <fmt/format.h>

#include <iterator>
#include <unordered_map>

#include "git/git_runner.h"
#include "log/logging.h"
#include "platform/atomic_file.h"
#include "platform/system_path.h"
#include "util/text.h"

namespace tidelane {
namespace {

namespace fs = std::filesystem;
using util::split_lines;
using util::trim;

std::shared_ptr<spdlog::logger> log() { return logging::get("tidelane.git_bundle"); }

// Pushes fall back to the long limit, while the listing and the fetch below fall back to
// kGitTimeLimit.
int push_time_limit(const GitRemote& target) { return target.time_limit_seconds.value_or(kLongGitTimeLimit); }

// Room for the refspecs and leases of one run: Windows refuses a command line past 32,767
// characters, and the program's path, the URL and the options take their share.
constexpr std::size_t kCommandLineShare = 16'000;

// With an empty expected id the option ends in the colon, which git reads as "the ref must not
// exist yet".
std::string lease_option(const Lease& lease) { return fmt::format("--force-with-lease={}:{}", lease.ref, lease.expected); }

// The part after the last colon: "refs/heads/a:refs/heads/b" gives "refs/heads/b", and the
// deletion ":refs/heads/b" gives the same. A refspec without a colon names its own destination.
std::string destination_of(const std::string& refspec) {
    const auto colon = refspec.rfind(':');
    return colon == std::string::npos ? refspec : refspec.substr(colon + 1);
}

std::vector<PushedRef> push_once(const fs::path& repo_path, const GitRemote& target,
                                 const std::vector<std::string>& refspecs, const std::vector<std::string>& lease_options) {
    std::vector<std::string> args{"push", "--porcelain"};
    args.insert(args.end(), lease_options.begin(), lease_options.end());
    // Ends the options, so that a URL or refspec starting with a dash is not read as one.
    args.push_back("--");
    args.push_back(target.url);
    args.insert(args.end(), refspecs.begin(), refspecs.end());
    GitRunOptions options = network_options(target);
    // A push with a refused ref exits with a failure too. Without this _run_git would throw and
    // the per-ref report would be lost.
    options.exit_code_is_result = true;
    const GitRunResult result = _run_git(args, repo_path.string(), push_time_limit(target), options);
    std::vector<PushedRef> report = _parse_push_report(result.stdout_text);
    // Failed with no ref refused or moved: git failed as a whole, whatever was up to date anyway.
    if (result.returncode != 0 && report.empty()) {
        const std::string_view said = trim(result.stderr_text);
        log()->error(fmt::format("Git 오류 (rc={}): {}", result.returncode, said));
        throw GitError(fmt::format("git push 실패: {}", said));
    }
    // Git's error output covers the whole run, so each refused ref gets the same full text.
    // lease_broken must therefore look for its own ref's name in it.
    for (auto& pushed : report)
        if (pushed.refused()) pushed.git_said = std::string(trim(result.stderr_text));
    return report;
}

}  // namespace

bool PushedRef::lease_broken() const {
    if (!refused()) return false;
    if (summary.find("(stale info)") != std::string::npos) return true;
    // The remote's own compare-and-swap: "cannot lock ref '<ref>': is at <id> but expected <id>".
    const auto at = git_said.find("cannot lock ref '" + ref + "': is at ");
    // Both signs are needed: the summary alone does not say why the update failed, and the error
    // text may speak of another ref. The search for the expected id starts at this ref's own
    // message.
    return summary.find("(failed to update ref)") != std::string::npos && at != std::string::npos &&
           git_said.find(" but expected ", at) != std::string::npos;
}

// Reads lines such as "!\trefs/heads/a:refs/heads/b\t[rejected] (stale info)" into flag '!', ref
// "refs/heads/b" and the trimmed summary. Git's "To <url>" and "Done" lines drop out because their
// second character is no tab. An empty result thus means that no ref was moved or refused.
std::vector<PushedRef> _parse_push_report(const std::string& porcelain) {
    std::vector<PushedRef> report;
    const auto lines = split_lines(porcelain);
    report.reserve(lines.size());
    for (std::string_view line : lines) {
        // Refs already up to date tell no caller anything, and a pattern's push lists thousands.
        if (line.size() < 3 || line[1] != '\t' || line[0] == '=') continue;
        // The search starts behind the flag and its tab. Without a second tab the rest of the line
        // is the refs and the summary stays empty.
        const auto tab = line.find('\t', 2);
        const std::string_view refs = line.substr(2, tab == std::string_view::npos ? std::string_view::npos : tab - 2);
        const auto colon = refs.rfind(':');
        PushedRef pushed;
        pushed.flag = line[0];
        pushed.ref = std::string(colon == std::string_view::npos ? refs : refs.substr(colon + 1));
        if (tab != std::string_view::npos) pushed.summary = std::string(trim(line.substr(tab + 1)));
        report.push_back(std::move(pushed));
    }
    return report;
}

// Runs go one after another and their reports are joined in refspec order. When a later run
// throws, the refs moved by earlier runs stay moved on the remote, and their report does not reach
// the caller.
std::vector<PushedRef> git_push_refs(const fs::path& repo_path, const GitRemote& target,
                                     const std::vector<std::string>& refspecs, const std::vector<Lease>& leases) {
    std::unordered_map<std::string, std::string> lease_of;
    // The key must be spelled just like the refspec's destination, or the lease is not sent. For
    // two leases on one ref, emplace keeps the first.
    for (const auto& lease : leases) lease_of.emplace(lease.ref, lease_option(lease));
    std::vector<PushedRef> report;
    std::vector<std::string> chunk;
    std::vector<std::string> chunk_leases;
    std::size_t length = 0;
    const auto push_chunk = [&] {
        // Covers an empty refspec list, and a first refspec that alone exceeds the share: no push
        // is started without refspecs.
        if (chunk.empty()) return;
        auto part = push_once(repo_path, target, chunk, chunk_leases);
        // A pattern's report lists every ref it matched: thousands, moved rather than copied.
        if (report.empty()) report = std::move(part);
        else report.insert(report.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        chunk.clear();
        chunk_leases.clear();
        length = 0;
    };
    for (const auto& refspec : refspecs) {
        const auto lease = lease_of.find(destination_of(refspec));
        // Each argument counts with one separating blank: a refspec of 50 characters with a lease
        // option of 90 costs 51 + 91 = 142.
        const std::size_t cost = refspec.size() + 1 + (lease == lease_of.end() ? 0 : lease->second.size() + 1);
        // Checked before adding, so a run stays within the share unless a single refspec is longer
        // than that by itself.
        if (length + cost > kCommandLineShare) push_chunk();
        chunk.push_back(refspec);
        // The lease travels in the same run as its refspec, since git checks it only for the refs
        // that run pushes.
        if (lease != lease_of.end()) chunk_leases.push_back(lease->second);
        length += cost;
    }
    // The loop sends a chunk only when the next refspec does not fit, so the last one is still
    // waiting here.
    push_chunk();
    return report;
}

RefMap git_ls_remote(const fs::path& repo_path, const GitRemote& target) {
    const auto result = _run_git({"ls-remote", "--refs", "--heads", "--tags", "--", target.url}, repo_path.string(),
                                 target.time_limit_seconds.value_or(kGitTimeLimit), network_options(target));
    RefMap refs;
    for (std::string_view line : split_lines(result.stdout_text)) {
        // Git prints "<id>\t<ref>", and the pair is stored the other way round, ref first. Lines
        // without a tab are passed over.
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        refs.emplace_back(std::string(trim(line.substr(tab + 1))), std::string(trim(line.substr(0, tab))));
    }
    return refs;
}

bool git_push_delete_leased(const fs::path& repo_path, const GitRemote& target, const std::string& ref,
                            const std::string& id) {
    log()->info(fmt::format("Push 삭제 {} → {}", ref, _mask_url(target.url)));
    // An empty source before the colon asks git to delete the destination. The lease makes that
    // depend on the id the remote holds.
    const auto report = git_push_refs(repo_path, target, {":" + ref}, {{ref, id}});
    for (const auto& pushed : report) {
        if (pushed.ref != ref || !pushed.refused()) continue;
        // The remote no longer holds what was pushed there: gone already, or moved on the closed side.
        if (pushed.lease_broken()) return false;
        throw GitError(fmt::format("git push 실패: {} {}", ref, pushed.summary));
    }
    return true;
}

void git_init_borrowing(const fs::path& dest, const fs::path& lender) {
    // The folder has to exist first, because git init runs inside it.
    fs::create_directories(dest);
    _run_git({"init", "--bare", "--quiet"}, dest.string());
    const fs::path objects = dest / "objects";
    // Relative, so that it reads the same for a git that sees the folders under other names
    // (a Windows build reaching a git of another system).
    std::error_code ec;
    // Git resolves a relative entry against the borrowing objects folder: for /w/s borrowing from
    // /w/r it is "../../r/objects". Where no relative path exists, as between two Windows drives,
    // the absolute one is written. The lender must stay in place as long as the new repository is
    // used.
    fs::path borrowed = fs::relative(platform::absolute_path(lender / "objects"), platform::absolute_path(objects), ec);
    if (ec || borrowed.empty()) borrowed = platform::absolute_path(lender / "objects");
    platform::AtomicFile alternates(objects / "info" / "alternates");
    alternates.write(borrowed.generic_string() + "\n");
    alternates.commit();
}

void git_fetch_refs(const fs::path& repo_path, const GitRemote& source, const std::vector<std::string>& refspecs) {
    std::vector<std::string> args{"fetch", "--no-tags", "--no-write-fetch-head", "--", source.url};
    args.insert(args.end(), refspecs.begin(), refspecs.end());
    _run_git(args, repo_path.string(), source.time_limit_seconds.value_or(kGitTimeLimit), network_options(source));
}

}  // namespace tidelane
