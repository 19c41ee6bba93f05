#pragma once
// The address a repository's own configuration gives one of its remotes, as git reads that file.
// The program wants it to be exactly the configured URL: what an older version or a killed run
// left there (a second URL, a push URL, a URL rewrite) may carry a credential, or send git
// elsewhere.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tidelane {

struct RemoteUrlConfig {
    std::vector<std::optional<std::string>> urls;  // remote.<name>.url, in order; nothing: a line without a value
    bool push_urls = false;                        // any remote.<name>.pushurl
    // The url.<base> sections whose insteadOf or pushInsteadOf rewrites the URL the remote should have.
    std::vector<std::string> rewrites;

    bool holds_only(const std::string& url) const;
};

// What the repository's own configuration ("local" scope, includes not followed) holds for the
// remote `name` that bears on `url`: one git run, whose output is not logged.
RemoteUrlConfig read_remote_url_config(const std::filesystem::path& repo_path, const std::string& name,
                                       const std::string& url);

// Makes that configuration hold `url` as the remote's one URL and nothing that would make git use
// another: runs git only for what `found` (read before) shows to differ.
void settle_remote_url(const std::filesystem::path& repo_path, const std::string& name, const std::string& url,
                       const RemoteUrlConfig& found);

// Whether the repository's configuration file is, byte for byte, the one that note_remote_url_settled
// last found holding `url` for the remote `name`: then git need not be asked again, a run per
// repository and cycle. Any change to the file, by git or anyone, asks again.
bool remote_url_known_settled(const std::filesystem::path& repo_path, const std::string& name,
                              const std::string& url);

// Notes the configuration file as it now stands as settled for `name` and `url`, in a small file of
// the repository's own folder that names neither. A note that cannot be written only costs the
// next run a reading.
void note_remote_url_settled(const std::filesystem::path& repo_path, const std::string& name, const std::string& url);

}  // namespace tidelane
