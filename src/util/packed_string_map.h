#pragma once
// A JSON object whose member values are all texts, held as one block of bytes in an ordered_json
// binary value. The manifest keeps every repository's refs this way: a million refs then cost one
// allocation per repository instead of three per ref, and under a third of the memory (an object
// id of lower-case hex digits is kept as the bytes they spell). The writer writes such a value as
// the object it stands for; only readers that asked for it produce one.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

namespace tidelane::util {

inline constexpr std::uint64_t kPackedStringMapSubtype = 0x7D;

bool is_packed_string_map(const nlohmann::ordered_json& value);

// Gathers members in order; the caller keeps names unique.
class PackedStringMapBuilder {
public:
    void add(std::string_view name, std::string_view value);
    bool empty() const { return bytes_.empty(); }
    std::size_t size_in_bytes() const { return bytes_.size(); }
    // The members gathered so far, as a packed value; the builder is empty afterwards.
    nlohmann::ordered_json take();
    void clear() { bytes_.clear(); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// The members of packed bytes in order. A member's name views the bytes themselves; its value
// may view the iterator's own buffer, so it is valid until the iterator moves on.
class PackedMembers {
public:
    using Member = std::pair<std::string_view, std::string_view>;
    static constexpr std::size_t kMaxHexDigits = 64;

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Member;
        using difference_type = std::ptrdiff_t;
        using pointer = const Member*;
        using reference = const Member&;

        iterator() = default;
        iterator(const std::uint8_t* at, const std::uint8_t* end) : at_(at), end_(end) { load(); }
        iterator(const iterator& other) : at_(other.at_), end_(other.end_) { load(); }
        iterator& operator=(const iterator& other) {
            if (this == &other) return *this;
            at_ = other.at_;
            end_ = other.end_;
            load();
            return *this;
        }
        reference operator*() const { return member_; }
        pointer operator->() const { return &member_; }
        iterator& operator++() {
            at_ = next_;
            load();
            return *this;
        }
        bool operator==(const iterator& other) const { return at_ == other.at_; }
        // Where the member starts in the bytes.
        const std::uint8_t* position() const { return at_; }

    private:
        void load();
        const std::uint8_t* at_ = nullptr;
        const std::uint8_t* end_ = nullptr;
        const std::uint8_t* next_ = nullptr;
        Member member_;
        std::array<char, kMaxHexDigits> digits_{};
    };

    explicit PackedMembers(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    explicit PackedMembers(const nlohmann::ordered_json& packed) : PackedMembers(packed.get_binary()) {}
    iterator begin() const { return {bytes_.data(), bytes_.data() + bytes_.size()}; }
    iterator end() const { return {bytes_.data() + bytes_.size(), bytes_.data() + bytes_.size()}; }

private:
    const std::vector<std::uint8_t>& bytes_;
};

}  // namespace tidelane::util
