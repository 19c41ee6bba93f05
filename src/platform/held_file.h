#pragma once
// Files that another program holds open for a moment: an antivirus scanner, a backup, an indexer,
// Explorer's preview. Windows refuses to delete or replace such a file meanwhile, or to open one
// held without read sharing; a Windows share mounted on Linux (CIFS) answers the same with EBUSY.
// Those refusals are tried again for a few seconds before they count.
#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>

namespace tidelane::platform {

// Long enough for a scanner or a backup to let go of a file, short enough for a run to go on.
inline constexpr std::chrono::milliseconds kHeldFileWait{5000};

// Whether `error` is the refusal of a file that another program holds open.
bool held_by_another_program(const std::error_code& error);

// Calls `attempt` until it reports no error, an error other than a held file's, or `wait` has
// passed; returns its last error.
std::error_code retry_while_held(const std::function<std::error_code()>& attempt,
                                 std::chrono::milliseconds wait = kHeldFileWait);

// Deletes a file, trying again while another program holds it; a file that is not there is no
// error. Throws std::filesystem::filesystem_error when it cannot be deleted.
void remove_file(const std::filesystem::path& file, std::chrono::milliseconds wait = kHeldFileWait);

}  // namespace tidelane::platform
