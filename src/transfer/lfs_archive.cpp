/*
 * Packs Git LFS objects into a ustar archive and unpacks such an archive into an object store,
 * hashing the content both ways. The writer streams header, content and padding of each object
 * into an atomic file that is committed only after the end blocks. The reader accepts just this
 * layout, not tar in general: it turns each header into an oid and a size, and counts down the
 * bytes left in the file so that no entry can claim more than there is. Storing walks the archive
 * twice, first without output, then with a target file for each object the store lacks.
 */
#include "transfer/lfs_archive.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include "git/lfs_pointer.h"
#include "platform/atomic_file.h"
#include "platform/fd_read_buffer.h"
#include "platform/regular_file.h"
#include "platform/sha256.h"
#include "transfer/bundle_parts.h"
#include "util/path_text.h"
#include "util/text.h"

namespace tidelane {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kChunk = 1 << 20;
constexpr std::string_view kObjectsPrefix = "lfs/objects/";

// Field offsets and lengths of a ustar header.
constexpr std::size_t kName = 0, kNameLength = 100;
constexpr std::size_t kMode = 100, kUid = 108, kGid = 116, kSize = 124, kMtime = 136, kChecksum = 148;
constexpr std::size_t kTypeflag = 156, kLinkname = 157, kMagic = 257, kVersion = 263;
constexpr std::size_t kUname = 265, kGname = 297, kDevmajor = 329, kDevminor = 337, kPrefix = 345, kPrefixLength = 155;

using Block = std::array<char, kBlock>;

[[noreturn]] void bad(const std::string& what) { throw std::runtime_error("LFS 묶음 파일이 올바르지 않습니다: " + what); }

// The writer puts this name into headers and the reader rebuilds it to compare. With a 64-digit
// oid it has 12 + 2 + 1 + 2 + 1 + 64 = 82 characters, which fits the 100-byte name field, so the
// prefix field can stay empty.
std::string entry_name(const std::string& oid) {
    return fmt::format("{}{}/{}/{}", kObjectsPrefix, oid.substr(0, 2), oid.substr(2, 2), oid);
}

// "<digits>\0" right-aligned in a field of `length` bytes, in octal.
void put_octal(Block& block, std::size_t at, std::size_t length, std::uint64_t value) {
    // The width only pads and never cuts, so the value must fit in length - 1 octal digits. Mode
    // 0644 in 8 bytes becomes "0000644" and a NUL.
    const std::string digits = fmt::format("{:0{}o}", value, length - 1);
    std::memcpy(block.data() + at, digits.data(), length - 1);
    block[at + length - 1] = '\0';
}

unsigned header_checksum(const Block& block) {
    unsigned sum = 0;
    // The checksum field counts as eight blanks whatever it holds, so the sum is the same before
    // the field is filled and when a reader works it out again.
    for (std::size_t i = 0; i < kBlock; ++i)
        sum += (i >= kChecksum && i < kChecksum + 8) ? ' ' : static_cast<unsigned char>(block[i]);
    return sum;
}

Block header_for(const std::string& oid, std::uint64_t size) {
    Block block{};
    const std::string name = entry_name(oid);
    std::memcpy(block.data() + kName, name.data(), name.size());
    put_octal(block, kMode, 8, 0644);
    put_octal(block, kUid, 8, 0);
    put_octal(block, kGid, 8, 0);
    put_octal(block, kSize, 12, size);
    put_octal(block, kMtime, 12, 0);
    block[kTypeflag] = '0';
    // Six bytes take the literal's closing NUL along; entry_of() compares it too.
    std::memcpy(block.data() + kMagic, "ustar", 6);
    std::memcpy(block.data() + kVersion, "00", 2);
    put_octal(block, kDevmajor, 8, 0);
    put_octal(block, kDevminor, 8, 0);
    // Has to follow every other field, as the sum covers them all. Six digits are enough: 512 *
    // 255 = 130560 is 377000 in octal.
    const std::string checksum = fmt::format("{:06o}", header_checksum(block));
    std::memcpy(block.data() + kChecksum, checksum.data(), 6);
    block[kChecksum + 6] = '\0';
    block[kChecksum + 7] = ' ';
    return block;
}

// The text of a NUL-terminated field (the whole field when it has no NUL).
std::string_view field(const Block& block, std::size_t at, std::size_t length) {
    const std::string_view raw(block.data() + at, length);
    return raw.substr(0, raw.find('\0'));
}

// An octal field: digits, then NULs or blanks to its end.
std::optional<std::uint64_t> octal(const Block& block, std::size_t at, std::size_t length) {
    std::string_view raw(block.data() + at, length);
    const std::size_t end = raw.find_first_not_of("01234567");
    // At least one digit must come first and at least one byte must follow the digits, so an empty
    // field, leading blanks and a field filled with digits to its last byte are all refused.
    if (end == 0 || end == std::string_view::npos) return std::nullopt;
    if (raw.find_first_not_of(std::string_view("\0 ", 2), end) != std::string_view::npos) return std::nullopt;
    // Eleven octal digits are 33 bits, so the sum below cannot overflow.
    if (end > 11) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : raw.substr(0, end)) value = value * 8 + static_cast<std::uint64_t>(c - '0');
    return value;
}

bool all_zero(const Block& block) {
    return std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; });
}

// The oid an entry's name gives; refuses every other name.
std::string oid_of_name(std::string_view name) {
    if (!name.starts_with(kObjectsPrefix)) bad("허용되지 않는 이름: " + std::string(name));
    const std::string_view rest = name.substr(kObjectsPrefix.size());
    const std::size_t last = rest.rfind('/');
    const std::string_view oid = last == std::string_view::npos ? std::string_view() : rest.substr(last + 1);
    // Comparing the whole rebuilt name refuses what a check of the last piece alone would let
    // through, such as "..", an extra folder, or two folder names that are not the first four
    // digits of the oid.
    if (!is_lfs_oid(oid) || entry_name(std::string(oid)) != name) bad("허용되지 않는 이름: " + std::string(name));
    return std::string(oid);
}

class ArchiveReader {
public:
    explicit ArchiveReader(const fs::path& archive)
        : fd_(platform::open_regular_file(archive)), buffer_(fd_.get()), in_(&buffer_), left_(fs::file_size(archive)) {
        if (!fd_) throw fs::filesystem_error("LFS 묶음 파일이 없습니다", archive, std::make_error_code(std::errc::no_such_file_or_directory));
    }

    // Each entry checked and its bytes handed to `sink_for(oid)` when that gives a file; the file is
    // committed only once the bytes hash to the oid.
    std::vector<std::string> walk(const std::function<std::unique_ptr<platform::AtomicFile>(const std::string&)>& sink_for) {
        std::vector<std::string> oids;
        std::unordered_set<std::string> seen;
        std::vector<char> chunk(kChunk);
        for (;;) {
            const Block header = next_block("끝 블록 없이 끝났습니다 (잘린 파일)");
            if (all_zero(header)) {
                expect_end();
                return oids;
            }
            const auto [oid, size] = entry_of(header);
            if (!seen.insert(oid).second) bad("같은 개체가 두 번 들어 있습니다: " + oid);
            // Rounds up to whole blocks: 513 becomes 1024, while 512 and 0 stay as they are.
            // entry_of() has capped the size, so the addition cannot overflow.
            const std::uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
            // Checked before the sink is asked for, so a header that claims too much creates no
            // file.
            if (padded > left_) bad("개체가 파일 끝을 넘습니다 (잘린 파일): " + oid);
            std::unique_ptr<platform::AtomicFile> sink = sink_for(oid);
            platform::Sha256 hash;
            for (std::uint64_t todo = size; todo > 0;) {
                const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(todo, chunk.size()));
                read_exact(chunk.data(), want, oid);
                hash.update(chunk.data(), static_cast<std::size_t>(want));
                if (sink) sink->write(std::string_view(chunk.data(), static_cast<std::size_t>(want)));
                todo -= static_cast<std::uint64_t>(want);
            }
            if (hash.hex_digest() != oid) bad("내용의 SHA-256이 이름과 다릅니다: " + oid);
            // Padding is no part of the object: it is read past only after the digest was taken
            // over exactly `size` bytes.
            if (padded > size) read_exact(chunk.data(), static_cast<std::streamsize>(padded - size), oid);
            left_ -= padded;
            if (sink) {
                sink->sync();
                sink->commit();
            }
            oids.push_back(oid);
        }
    }

private:
    Block next_block(const char* short_text) {
        // Both the size taken at opening and the stream must yield a full block. A tail shorter
        // than 512 bytes is therefore refused, and so is a file that shrinks while it is read.
        if (left_ < kBlock) bad(short_text);
        Block block;
        in_.read(block.data(), kBlock);
        if (in_.gcount() != static_cast<std::streamsize>(kBlock)) bad(short_text);
        left_ -= kBlock;
        return block;
    }

    void read_exact(char* to, std::streamsize count, const std::string& oid) {
        in_.read(to, count);
        if (in_.gcount() != count) bad("개체가 파일 끝을 넘습니다 (잘린 파일): " + oid);
    }

    // A second zero block, then nothing but zeros.
    void expect_end() {
        if (!all_zero(next_block("끝 블록 없이 끝났습니다 (잘린 파일)"))) bad("끝 블록 뒤에 내용이 있습니다");
        // Tar tools may fill an archive with further zero blocks up to their record size, so these
        // are accepted.
        while (left_ > 0) {
            if (!all_zero(next_block("끝 블록 뒤에 내용이 있습니다"))) bad("끝 블록 뒤에 내용이 있습니다");
        }
    }

    static std::pair<std::string, std::uint64_t> entry_of(const Block& header) {
        const auto checksum = octal(header, kChecksum, 8);
        // Comes first, so that a damaged header is reported as such and not as a wrong name or
        // size.
        if (!checksum || *checksum != header_checksum(header)) bad("머리 블록의 체크섬이 다릅니다");
        if (std::string_view(header.data() + kMagic, 6) != std::string_view("ustar\0", 6) ||
            std::string_view(header.data() + kVersion, 2) != "00")
            bad("ustar 형식이 아닙니다");
        const std::string_view name = field(header, kName, kNameLength);
        // A NUL type is the older tar mark for a regular file. Links, folders and extension
        // headers all have other types and end the walk here.
        if (header[kTypeflag] != '0' && header[kTypeflag] != '\0') bad("일반 파일이 아닌 항목: " + std::string(name));
        // Tar joins a prefix in front of the name, so with one present the name checked below
        // would not be the entry's whole name.
        if (!field(header, kLinkname, 100).empty() || !field(header, kPrefix, kPrefixLength).empty())
            bad("허용되지 않는 이름: " + std::string(name));
        std::string oid = oid_of_name(name);
        const auto size = octal(header, kSize, 12);
        if (!size || *size > kLfsObjectLimit) bad("크기가 올바르지 않습니다: " + oid);
        return {std::move(oid), *size};
    }

    // The order of these members matters: the buffer is built from the descriptor and the stream
    // from the buffer, and they are destroyed in reverse.
    platform::UniqueFd fd_;
    platform::FdReadBuffer buffer_;
    std::istream in_;
    std::uint64_t left_;
};

}  // namespace

fs::path lfs_object_path(const fs::path& lfs_dir, const std::string& oid) {
    return lfs_dir / "objects" / util::path_of(oid.substr(0, 2)) / util::path_of(oid.substr(2, 2)) / util::path_of(oid);
}

std::string lfs_archive_name(const std::string& transfer_file, const std::string& extension) {
    // "app_1.bundle" with "tar" gives "app_1_lfs.tar"; a name without a dot is kept whole before
    // the suffix.
    const std::size_t dot = transfer_file.rfind('.');
    return fmt::format("{}_lfs.{}", transfer_file.substr(0, dot), extension);
}

bool is_lfs_archive_name(const std::string& name) {
    std::string stem = util::fold_case(name.substr(0, name.rfind('.')));
    // "App_LFS_part001.tar" has the folded stem "app_lfs_part001"; cutting at the last "_part"
    // leaves "app_lfs", which the test below accepts.
    if (is_part_name(name)) stem.erase(stem.rfind("_part"));
    return stem.ends_with("_lfs");
}

// The caller must list each oid once, because the reader refuses an archive that holds one twice.
std::uint64_t write_lfs_archive(const std::vector<LfsObjectFile>& objects, const fs::path& archive) {
    platform::AtomicFile out(archive);
    std::uint64_t written = 0;
    std::vector<char> chunk(kChunk);
    const auto put = [&](const char* data, std::size_t size) {
        out.write(std::string_view(data, size));
        written += size;
    };
    for (const auto& object : objects) {
        if (!is_lfs_oid(object.oid)) throw std::runtime_error("LFS 개체 이름이 올바르지 않습니다: " + object.oid);
        const platform::UniqueFd fd = platform::open_regular_file(object.file);
        if (!fd) throw std::runtime_error("LFS 개체 파일이 없습니다: " + object.oid);
        // The header goes out with this size before the content is read. A file that gets shorter
        // meanwhile fails the read below, and changed bytes fail the hash; both throw before the
        // commit.
        const std::uint64_t size = fs::file_size(object.file);
        if (size > kLfsObjectLimit) throw std::runtime_error("LFS 개체가 너무 큽니다 (8 GiB 이상): " + object.oid);
        const Block header = header_for(object.oid, size);
        put(header.data(), header.size());
        platform::FdReadBuffer buffer(fd.get());
        std::istream in(&buffer);
        platform::Sha256 hash;
        for (std::uint64_t todo = size; todo > 0;) {
            const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(todo, chunk.size()));
            in.read(chunk.data(), want);
            if (in.gcount() != want) throw std::runtime_error("LFS 개체를 끝까지 읽지 못했습니다: " + object.oid);
            hash.update(chunk.data(), static_cast<std::size_t>(want));
            put(chunk.data(), static_cast<std::size_t>(want));
            todo -= static_cast<std::uint64_t>(want);
        }
        if (hash.hex_digest() != object.oid)
            throw std::runtime_error("LFS 개체의 SHA-256이 이름과 다릅니다 (저장소의 LFS 파일이 손상됨): " + object.oid);
        const Block padding{};
        // A size of 513 gets 511 zero bytes; a multiple of 512, or an empty object, gets none.
        if (size % kBlock) put(padding.data(), kBlock - size % kBlock);
    }
    const Block end{};
    // Two zero blocks end a tar. With no objects they are the whole archive, and 1024 is returned.
    put(end.data(), end.size());
    put(end.data(), end.size());
    out.sync();
    out.commit();
    return written;
}

std::vector<std::string> store_lfs_archive(const fs::path& archive, const fs::path& lfs_dir) {
    // Read twice: nothing is stored before every entry passed.
    ArchiveReader(archive).walk([](const std::string&) { return nullptr; });
    // The archive is opened anew, so this pass repeats every check, and each object is committed
    // once its own bytes have hashed right. An entry without a sink is still read and hashed, and
    // its oid is still among those returned.
    return ArchiveReader(archive).walk([&](const std::string& oid) -> std::unique_ptr<platform::AtomicFile> {
        const fs::path target = lfs_object_path(lfs_dir, oid);
        std::error_code ec;
        // An object already stored was checked when it came; its name is its content.
        if (fs::is_regular_file(target, ec)) return nullptr;
        fs::create_directories(target.parent_path());
        return std::make_unique<platform::AtomicFile>(target);
    });
}

}  // namespace tidelane
