#pragma once
// Finds an object's members by name while a reader gathers them: open addressing over
// (hash, position + 1), names compared only on a hash hit and fetched by the caller, so that no
// name is copied; the table's storage is kept for the next object.
#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace tidelane::util {

class NameIndex {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    template <typename NameAt>
    std::size_t find(std::size_t hash, std::string_view name, NameAt name_at) const {
        if (slots_.empty()) return npos;
        for (std::size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            const auto& [h, at] = slots_[i];
            if (at == 0) return npos;
            if (h == hash && name_at(at - 1) == name) return at - 1;
        }
    }

    void add(std::size_t hash, std::size_t position) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        place(hash, position);
        ++count_;
    }

    void clear() {
        slots_.clear();
        count_ = 0;
    }

private:
    void grow() {
        spare_.swap(slots_);
        slots_.assign(std::max<std::size_t>(64, spare_.size() * 2), {0, 0});
        for (const auto& [hash, at] : spare_) {
            if (at != 0) place(hash, at - 1);
        }
        spare_.clear();
    }

    void place(std::size_t hash, std::size_t position) {
        std::size_t i = hash & (slots_.size() - 1);
        while (slots_[i].second != 0) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = {hash, position + 1};
    }

    std::vector<std::pair<std::size_t, std::size_t>> slots_, spare_;
    std::size_t count_ = 0;
};

}  // namespace tidelane::util
