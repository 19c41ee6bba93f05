/*
 * Checks that type names come out demangled, from a typeid and from the exception being handled,
 * and that outside a handler the latter gives "unknown".
 */
#include "util/type_name.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "errors.h"

TEST(TypeName, DemangledNamesOfTypesAndTheCurrentException) {
    EXPECT_EQ(tidelane::util::type_name(typeid(std::runtime_error)), "std::runtime_error");
    EXPECT_EQ(tidelane::util::type_name(typeid(tidelane::ConfigError)), "tidelane::ConfigError");
    try {
        throw 7;
    } catch (...) {
        EXPECT_EQ(tidelane::util::current_exception_type_name(), "int");
    }
    EXPECT_EQ(tidelane::util::current_exception_type_name(), "unknown");
}
