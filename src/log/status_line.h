#pragma once
// The text of the live view's one line, e.g.
// "[3/12] 2 실행 중: app (fetch 0:12), lib (bundle 0:03) · 45.2 MB · 남은 시간 약 1분".
#include <cstddef>
#include <string>

#include "log/run_progress.h"

namespace tidelane {

// At most `columns` wide (a Hangul syllable takes two): running repositories that do not fit are
// counted instead of named ("외 3"), and what still does not fit is cut off.
std::string status_line_text(const ProgressSnapshot& progress, std::size_t columns);

}  // namespace tidelane
