/*
 * Words exceptions for people by their dynamic type; failure_text rebuilds a file system error
 * from its operation, its paths and the reason that reason_text gives for its code.
 */
#include "util/failure_text.h"

#include <filesystem>
#include <new>
#include <stdexcept>
#include <string_view>

#include "platform/held_file.h"

namespace tidelane::util {
namespace fs = std::filesystem;

std::string failure_kind(const std::exception& failure) {
    // filesystem_error derives from system_error, so it must be tested first or it would get the
    // more general kind.
    if (dynamic_cast<const fs::filesystem_error*>(&failure)) return "파일 시스템 오류";
    if (dynamic_cast<const std::system_error*>(&failure)) return "시스템 오류";
    if (dynamic_cast<const std::bad_alloc*>(&failure)) return "메모리 부족";
    if (dynamic_cast<const std::logic_error*>(&failure)) return "내부 오류";
    return "오류";
}

std::string reason_text(const std::error_code& error) {
    std::string reason = error.message();
    // Windows' texts end with a line break.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) reason.pop_back();
    if (platform::held_by_another_program(error)) reason += " (다른 프로그램이 파일을 열고 있을 수 있습니다)";
    return reason;
}

std::string failure_text(const std::exception& failure) {
    const auto* file = dynamic_cast<const fs::filesystem_error*>(&failure);
    if (!file) return failure.what();
    // The operation as it was given, without the ": <reason>" that the library adds to it.
    std::string_view operation = file->std::system_error::what();
    // Built from the raw message, not reason_text's trimmed one, because the suffix must match
    // what the library appended.
    const std::string tail = ": " + file->code().message();
    if (operation.ends_with(tail)) operation.remove_suffix(tail.size());
    std::string text(operation);
    // The separator is left out while the text is empty, so the result never starts with ": ".
    if (!file->path1().empty()) text += (text.empty() ? "" : ": ") + file->path1().string();
    if (!file->path2().empty()) text += " -> " + file->path2().string();
    return text + (text.empty() ? "" : ": ") + reason_text(file->code());
}

}  // namespace tidelane::util
