#pragma once
// Which refs travel: the `refs` patterns (top level, or a repository's own list instead), where "*"
// stands for any run of characters ("/" included) and a leading "!" excludes. A ref travels when
// no exclusion matches it and, if the list includes anything, an inclusion does. Without a list
// every ref travels.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "types.h"

namespace tidelane {

class RefFilter {
public:
    // The filter of one repository. ConfigError, naming `shown`, when a list is no list of patterns.
    static RefFilter of(const SyncConfig& cfg, const RepoConfig& repo);

    // Checks one `refs` value where it stands (`shown` names it in the error).
    static void check(const nlohmann::ordered_json& holder, const std::string& shown);

    bool chooses(std::string_view ref) const;
    // The refs that travel, in their order; nothing when there is no list (every ref travels).
    std::optional<RefMap> chosen(const RefMap& refs) const;

private:
    std::vector<std::string> include_;
    std::vector<std::string> exclude_;
    bool listed_ = false;
};

}  // namespace tidelane
