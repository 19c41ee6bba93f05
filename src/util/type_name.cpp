/*
 * Turns run-time type information into readable text through the C++ ABI's demangler, falling back
 * to the raw name.
 */
#include "type_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace tidelane::util {

std::string type_name(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so free must release it.
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::string current_exception_type_name() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? type_name(*type) : std::string("unknown");
}

}  // namespace tidelane::util
