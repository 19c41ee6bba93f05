#pragma once
// How a failure that nobody handled is shown: its kind (the exception's type) and its text.
#include <exception>
#include <string>

namespace tidelane {

// Readable type name of the exception, e.g. "std::filesystem::__cxx11::filesystem_error".
std::string failure_kind(const std::exception& e);

// "<kind>: <text>"
std::string failure_report(const std::exception& e);

}  // namespace tidelane
