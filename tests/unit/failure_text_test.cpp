/*
 * Checks how an exception becomes a kind and a text for the user, from a table with a row for each
 * sort of failure. File errors are expected as message, path or paths and system reason, not as
 * the what() of the standard library.
 */
#include "util/failure_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "errors.h"

namespace {
namespace fs = std::filesystem;
using tidelane::util::failure_kind;
using tidelane::util::failure_text;

// Asked of the library at run time, since the wording of these reasons differs between platforms.
std::string os_reason(std::errc code) { return std::make_error_code(code).message(); }

TEST(FailureText, KindsInPlainWordsAndFileFailuresWithoutTheLibrarysDecoration) {
    const struct {
        // A reference keeps the dynamic type that has to be told apart; a copy into std::exception
        // would slice it. The temporaries in the braces live as long as the array. Order matters
        // to the code under test: filesystem_error is a system_error and that is a runtime_error,
        // yet the three have different kinds here.
        const std::exception& failure;
        std::string kind;
        std::string text;
    } cases[] = {
        {fs::filesystem_error("cannot remove", "/s/b/a 1.bundle", std::make_error_code(std::errc::permission_denied)),
         "파일 시스템 오류", "cannot remove: /s/b/a 1.bundle: " + os_reason(std::errc::permission_denied)},
        {fs::filesystem_error("cannot rename", "/s/m.json.tmp-1", "/s/m.json",
                              std::make_error_code(std::errc::read_only_file_system)),
         "파일 시스템 오류", "cannot rename: /s/m.json.tmp-1 -> /s/m.json: " + os_reason(std::errc::read_only_file_system)},
        {fs::filesystem_error("", "/s/m.json", std::make_error_code(std::errc::io_error)), "파일 시스템 오류",
         "/s/m.json: " + os_reason(std::errc::io_error)},
        // Another program's hold is named as the likely cause.
        {fs::filesystem_error("cannot remove", "/s/x", std::error_code(EBUSY, std::generic_category())),
         "파일 시스템 오류",
         "cannot remove: /s/x: " + os_reason(std::errc::device_or_resource_busy) +
             " (다른 프로그램이 파일을 열고 있을 수 있습니다)"},
        {std::system_error(std::make_error_code(std::errc::no_child_process), "wait"), "시스템 오류",
         "wait: " + os_reason(std::errc::no_child_process)},
        {std::bad_alloc(), "메모리 부족", std::bad_alloc().what()},
        {std::out_of_range("vector"), "내부 오류", "vector"},
        {std::runtime_error("manifest 파일이 일반 파일이 아닙니다"), "오류", "manifest 파일이 일반 파일이 아닙니다"},
        {tidelane::GitError("git push 실패: x"), "오류", "git push 실패: x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_kind(c.failure), c.kind) << c.text;
        EXPECT_EQ(failure_text(c.failure), c.text);
    }
}

}  // namespace
