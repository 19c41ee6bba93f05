#pragma once
// A JSON object whose member values are all texts, held as one block of bytes in an ordered_json
// binary value. The manifest keeps every repository's refs this way: a million refs then cost one
// allocation per repository instead of three per ref, and a fraction of the memory. The writer
// writes such a value as the object it stands for; only readers that asked for it produce one.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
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
    // Texts are at most 4 GiB less one byte each.
    static bool can_hold(std::string_view text) { return text.size() <= UINT32_MAX; }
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

// The members of packed bytes in order: each is a length-prefixed name and value.
class PackedMembers {
public:
    using Member = std::pair<std::string_view, std::string_view>;

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Member;
        using difference_type = std::ptrdiff_t;
        using pointer = const Member*;
        using reference = const Member&;

        iterator() = default;
        iterator(const std::uint8_t* at, const std::uint8_t* end) : at_(at), end_(end) { load(); }
        reference operator*() const { return member_; }
        pointer operator->() const { return &member_; }
        // Where the current member starts in the bytes.
        const std::uint8_t* position() const { return at_; }
        iterator& operator++() {
            at_ = next_;
            load();
            return *this;
        }
        bool operator==(const iterator& other) const { return at_ == other.at_; }

    private:
        static std::string_view field(const std::uint8_t*& p) {
            std::uint32_t length = 0;
            std::memcpy(&length, p, sizeof length);
            const char* text = reinterpret_cast<const char*>(p + sizeof length);
            p += sizeof length + length;
            return {text, length};
        }
        void load() {
            if (at_ == end_) return;
            next_ = at_;
            member_.first = field(next_);
            member_.second = field(next_);
        }
        const std::uint8_t* at_ = nullptr;
        const std::uint8_t* end_ = nullptr;
        const std::uint8_t* next_ = nullptr;
        Member member_;
    };

    explicit PackedMembers(const std::vector<std::uint8_t>& bytes)
        : begin_(bytes.data(), bytes.data() + bytes.size()), end_(bytes.data() + bytes.size(), bytes.data() + bytes.size()) {}
    explicit PackedMembers(const nlohmann::ordered_json& packed) : PackedMembers(packed.get_binary()) {}
    iterator begin() const { return begin_; }
    iterator end() const { return end_; }

private:
    iterator begin_;
    iterator end_;
};

}  // namespace tidelane::util
