#pragma once
// The per-repository loop that both pipelines share: every selected entry, each failure of one
// repository turned into its error line, its error result and its record, so the others still
// run; an interrupt passes through and ends the run. With `jobs` above one, that many workers take
// the entries in order, each repository still one git child at a time; the results keep the
// entries' order whatever order the work finished in.
#include <fmt/format.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/config.h"
#include "git/git_runner.h"
#include "log/run_progress.h"
#include "platform/interrupt.h"
#include "types.h"

namespace tidelane {

// One entry: its result, or its failure as an error result with its record written. Throws what
// must end the run (an interrupt, a failure that cannot be recorded).
template <typename Step, typename RecordFailure>
RepoResult run_one_repo(const SelectedRepo& selected, spdlog::logger& log, std::string_view action, Step& step,
                        RecordFailure& record_failure) {
    const auto started = std::chrono::steady_clock::now();
    const auto measured = [&](RepoResult result) {
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const auto moved = progress::RepoInProgress::moved();
        result.bytes = moved.bytes;
        result.parts = moved.parts;
        return result;
    };
    // An entry without a name is shown by its place in the list and has no record to keep.
    const std::string shown = selected.name.value_or(fmt::format("repos[{}]", selected.index));
    const GitProgressLabel progress(shown);
    const progress::RepoInProgress in_progress(shown);
    std::string failure;
    try {
        return measured(step(*selected.entry));
    } catch (const platform::Interrupted&) {
        throw;
    } catch (const std::exception& e) {
        // A git killed by the stop that came meanwhile (a service manager ends the whole group)
        // is no failure of the repository: its record stays as it was.
        platform::throw_if_interrupted();
        failure = e.what();
    }
    log.error(fmt::format("repo '{}' {} 실패: {}", shown, action, failure));
    RepoResult failed;
    failed.repo = shown;
    failed.status = "error";
    failed.error = failure;
    if (selected.name) record_failure(*selected.name, failure);
    return measured(std::move(failed));
}

// `step` (entry) -> RepoResult handles one repository and may run on several threads at once;
// `record_failure` (name, text) writes the failure into the manifest, and is not caught: a failure
// that cannot be recorded must not pass for a handled one. `action` names the work in the error
// line ("처리", "push").
template <typename Step, typename RecordFailure>
void run_each_repo(const std::vector<SelectedRepo>& entries, std::vector<RepoResult>& results, spdlog::logger& log,
                   std::string_view action, Step step, RecordFailure record_failure, int jobs = 1) {
    progress::begin_run(entries.size(), static_cast<std::size_t>(std::max(jobs, 1)));
    if (jobs <= 1 || entries.size() <= 1) {
        for (const auto& selected : entries) {
            platform::throw_if_interrupted();
            results.push_back(run_one_repo(selected, log, action, step, record_failure));
        }
        return;
    }
    std::vector<std::optional<RepoResult>> slots(entries.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ending{false};
    std::exception_ptr first_end;
    std::mutex end_mutex;
    const auto work = [&] {
        while (!ending.load()) {
            const std::size_t i = next.fetch_add(1);
            if (i >= entries.size()) return;
            try {
                platform::throw_if_interrupted();
                slots[i] = run_one_repo(entries[i], log, action, step, record_failure);
            } catch (...) {
                // No worker takes a new entry; the running ones end with their repository (or, on
                // an interrupt, with their git).
                const std::lock_guard lock(end_mutex);
                if (!first_end) first_end = std::current_exception();
                ending.store(true);
            }
        }
    };
    {
        std::vector<std::jthread> workers;
        const auto count = std::min<std::size_t>(static_cast<std::size_t>(jobs), entries.size());
        for (std::size_t w = 1; w < count; ++w) workers.emplace_back(work);
        work();
    }
    for (auto& slot : slots)
        if (slot) results.push_back(std::move(*slot));
    if (first_end) std::rethrow_exception(first_end);
}

}  // namespace tidelane
