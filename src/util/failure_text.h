#pragma once
// Failures as a person reads them: the kind in plain words and the text, never a C++ type name
// nor a library's decoration.
#include <exception>
#include <string>
#include <system_error>

namespace tidelane::util {

// "파일 시스템 오류", "시스템 오류", "메모리 부족", "내부 오류" (a fault of the program) or "오류".
std::string failure_kind(const std::exception& failure);

// The kind of a failure that is no std::exception.
inline constexpr const char* kUnknownFailureKind = "알 수 없는 오류";

// The failure's text; a file system failure as "<operation>: <path>[ -> <path>]: <reason>".
std::string failure_text(const std::exception& failure);

// The operating system's reason for `error`, with a note when another program may hold the file.
std::string reason_text(const std::error_code& error);

}  // namespace tidelane::util
