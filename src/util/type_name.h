#pragma once
// Readable names of C++ types, for reports of failures whose kind is only known at run time.
#include <string>
#include <typeinfo>

namespace tidelane::util {

// The demangled name ("std::runtime_error"), or the raw name when it cannot be demangled.
std::string type_name(const std::type_info& type);

// The type of the exception being handled inside a catch block; "unknown" outside one.
std::string current_exception_type_name();

}  // namespace tidelane::util
