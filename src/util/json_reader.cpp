#include "util/json_reader.h"

#include <fmt/format.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tidelane::util {
namespace {

using Json = nlohmann::ordered_json;

class DocumentBuilder {
public:
    Json take_result() { return std::move(root_); }
    const std::string& failure() const { return failure_; }

    bool null() { return put(Json(nullptr)) != nullptr; }
    bool boolean(bool value) { return put(Json(value)) != nullptr; }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)) != nullptr; }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)) != nullptr; }
    bool number_float(Json::number_float_t value, const std::string&) { return put(Json(value)) != nullptr; }
    bool string(std::string& value) { return put(Json(std::move(value))) != nullptr; }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))) != nullptr; }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        stack_.back().key = std::move(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        failure_ = error.what();
        return false;
    }

private:
    // Below this many members a linear scan finds repeated names faster than building an index.
    static constexpr std::size_t kIndexFrom = 16;

    struct Frame {
        Json* value;
        std::string key;
        std::unordered_map<std::string, std::size_t> index;
    };

    bool open(Json container) {
        if (stack_.size() >= kMaxJsonDepth) {
            failure_ = fmt::format("nesting deeper than {} levels", kMaxJsonDepth);
            return false;
        }
        Json* placed = put(std::move(container));
        stack_.push_back(Frame{placed, {}, {}});
        return true;
    }

    bool close() {
        if (Json* value = stack_.back().value; value->is_object()) value->get_ref<Json::object_t&>().shrink_to_fit();
        stack_.pop_back();
        return true;
    }

    // Places a value where the parser stands and returns it (it stays put while it is filled:
    // only the innermost open container grows).
    Json* put(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Frame& frame = stack_.back();
        if (frame.value->is_array()) {
            auto& array = frame.value->get_ref<Json::array_t&>();
            array.push_back(std::move(value));
            return &array.back();
        }
        auto& members = frame.value->get_ref<Json::object_t&>();
        if (const auto at = find_member(frame, members)) {
            (members.begin() + static_cast<std::ptrdiff_t>(*at))->second = std::move(value);
            return &(members.begin() + static_cast<std::ptrdiff_t>(*at))->second;
        }
        if (!frame.index.empty()) frame.index.emplace(frame.key, members.size());
        members.emplace_back(std::move(frame.key), std::move(value));
        if (frame.index.empty() && members.size() >= kIndexFrom) {
            for (std::size_t i = 0; i < members.size(); ++i) frame.index.emplace((members.begin() + static_cast<std::ptrdiff_t>(i))->first, i);
        }
        return &members.back().second;
    }

    static std::optional<std::size_t> find_member(const Frame& frame, const Json::object_t& members) {
        if (!frame.index.empty()) {
            const auto it = frame.index.find(frame.key);
            if (it == frame.index.end()) return std::nullopt;
            return it->second;
        }
        for (std::size_t i = 0; i < members.size(); ++i) {
            if ((members.begin() + static_cast<std::ptrdiff_t>(i))->first == frame.key) return i;
        }
        return std::nullopt;
    }

    Json root_;
    std::vector<Frame> stack_;
    std::string failure_;
};

template <typename Parse>
Json read_with(bool starts_with_ef, Parse&& parse) {
    DocumentBuilder builder;
    if (!parse(builder)) throw JsonReadError(builder.failure());
    // The only way text that starts with 0xEF parses is after a byte-order mark that the parser skipped.
    if (starts_with_ef) throw JsonReadError("text starts with a UTF-8 byte-order mark");
    return builder.take_result();
}

}  // namespace

Json read_json(std::istream& in) {
    const bool starts_with_ef = in.rdbuf() && in.rdbuf()->sgetc() == 0xEF;
    return read_with(starts_with_ef, [&](DocumentBuilder& builder) {
        return Json::sax_parse(in, &builder, Json::input_format_t::json, true, false);
    });
}

Json read_json(std::string_view text) {
    const bool starts_with_ef = !text.empty() && static_cast<unsigned char>(text.front()) == 0xEF;
    return read_with(starts_with_ef, [&](DocumentBuilder& builder) {
        return Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
    });
}

}  // namespace tidelane::util
