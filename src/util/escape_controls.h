#pragma once
// Text that someone else wrote (a shared folder's file names, a manifest, git's output), made safe
// to show on one line of a terminal or a log.
#include <string>
#include <string_view>

namespace tidelane::util {

// Control characters shown as escapes: C0 and DEL as \xNN, C1 (U+0080..U+009F, where ESC's
// single-byte cousin CSI starts terminal commands) as \uNNNN. Line breaks included, so the text
// cannot start a line of its own, and ESC, so it cannot drive the terminal.
std::string escape_controls(std::string_view text);

// Whether `text` holds a C0 control character or DEL.
bool has_controls(std::string_view text);

}  // namespace tidelane::util
