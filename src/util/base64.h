#pragma once
// Standard base64 (RFC 4648, with padding), as HTTP Basic credentials are written.
#include <string>
#include <string_view>

namespace tidelane::util {

std::string base64(std::string_view bytes);

}  // namespace tidelane::util
