#pragma once
// Folders removed with everything in them.
#include <filesystem>

namespace tidelane::platform {

// Deletes `dir` and everything below it, read-only files included: git makes its object files
// read-only, and Windows refuses to delete a read-only file. Nothing there is no error; a failure
// throws std::filesystem::filesystem_error.
void remove_tree(const std::filesystem::path& dir);

}  // namespace tidelane::platform
