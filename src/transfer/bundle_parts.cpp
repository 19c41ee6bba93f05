/*
 * Names the numbered parts of a bundle and publishes a bundle whole or cut into such parts.
 * Cutting reads the private file once from front to back: the same bytes feed the hash of the
 * whole and the current part, which is finished in the work folder, handed to
 * publish_transfer_file and deleted before the next is begun. The returned parts therefore stand
 * in the order in which they join up again.
 */
#include "transfer/bundle_parts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <istream>
#include <stdexcept>
#include <vector>

#include "log/run_progress.h"
#include "platform/atomic_file.h"
#include "platform/fd_read_buffer.h"
#include "platform/regular_file.h"
#include "platform/sha256.h"
#include "transfer/bundle_file.h"
#include "util/path_text.h"

namespace tidelane {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::string_view kPartMark = "_part";

// A file of the work folder that goes with the object.
struct WorkFile {
    fs::path path;
    ~WorkFile() {
        std::error_code ec;
        // The error code keeps the destructor from throwing, also when the part was never
        // committed and no file is there.
        fs::remove(path, ec);
    }
};

}  // namespace

std::string part_file_name(const std::string& bundle_file, std::size_t number) {
    const size_t dot = bundle_file.rfind('.');
    // Part 1 of "x.bundle" is "x_part001.bundle"; three digits are a minimum, so part 1000 keeps
    // all four. Without a dot, substr takes the whole name and nothing follows the number.
    return fmt::format("{}{}{:03d}{}", bundle_file.substr(0, dot), kPartMark, number,
                       dot == std::string::npos ? "" : bundle_file.substr(dot));
}

bool is_part_name(const std::string& name) {
    const size_t dot = name.rfind('.');
    const std::string stem = name.substr(0, dot);
    const size_t digits = stem.find_last_not_of("0123456789") + 1;
    // For "x_part001", digits is 6, where the number starts. A stem of digits alone gives npos +
    // 1, which is 0, and fails the last test, so the substr below cannot start before the stem.
    if (digits == stem.size() || stem.size() - digits < 3 || digits < kPartMark.size()) return false;
    std::string mark = stem.substr(digits - kPartMark.size(), kPartMark.size());
    std::transform(mark.begin(), mark.end(), mark.begin(), [](unsigned char c) { return std::tolower(c); });
    return mark == kPartMark;
}

PublishedBundle publish_bundle(const fs::path& private_file, const fs::path& published, const fs::path& work_dir,
                               std::optional<std::uint64_t> max_bytes,
                               const std::optional<fs::path>& signing_key) {
    PublishedBundle out;
    out.size = fs::file_size(private_file);
    // A bundle of exactly max_bytes still goes whole.
    if (!max_bytes || out.size <= *max_bytes) {
        out.sha256 = publish_transfer_file(private_file, published, signing_key);
        return out;
    }
    const platform::UniqueFd fd = platform::open_regular_file(private_file);
    if (!fd) throw fs::filesystem_error("번들이 없습니다", private_file, std::make_error_code(std::errc::no_such_file_or_directory));
    platform::FdReadBuffer buffer(fd.get());
    std::istream in(&buffer);
    platform::Sha256 whole;
    std::vector<char> chunk(kChunk);
    const std::string bundle_file = published.filename().string();
    // With 2500 bytes and a limit of 1000, the parts are 1000, 1000 and 500 bytes, numbered 1 to
    // 3.
    for (std::uint64_t done = 0; done < out.size;) {
        const std::string file = part_file_name(bundle_file, out.parts.size() + 1);
        // Declared outside the inner block, so the part outlives its writer and is removed after
        // publication, or when something throws.
        const WorkFile part{work_dir / util::path_of(file)};
        const std::uint64_t size = std::min(*max_bytes, out.size - done);
        {
            platform::AtomicFile written(part.path);
            for (std::uint64_t left = size; left > 0;) {
                const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, chunk.size()));
                in.read(chunk.data(), want);
                // The sizes come from the file size taken at the start; a short read must stop
                // here, or a part would be smaller than recorded.
                if (in.gcount() != want)
                    throw std::runtime_error(fmt::format("번들을 나누는 중 읽지 못했습니다: {}", private_file.string()));
                whole.update(chunk.data(), static_cast<std::size_t>(want));
                written.write(std::string_view(chunk.data(), static_cast<std::size_t>(want)));
                left -= static_cast<std::uint64_t>(want);
            }
            written.sync();
            // The part has to stand under its own name before publish_transfer_file reads it.
            written.commit();
        }
        out.parts.push_back({file, size, publish_transfer_file(part.path, published.parent_path() / util::path_of(file), signing_key)});
        done += size;
    }
    out.sha256 = whole.hex_digest();
    progress::report_parts(out.parts.size());
    return out;
}

}  // namespace tidelane
