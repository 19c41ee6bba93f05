/*
 * Turns a JSON value into indented text by walking it recursively and handing the text to a sink
 * in large pieces. Each value is laid out according to its type; containers share one routine for
 * brackets, commas and indentation, which calls back for every item and so drives the recursion.
 * All output passes through one buffer, which goes to the sink when it is full and once more after
 * the outermost value.
 */
#include "util/json_writer.h"


#include "util/packed_string_map.h"

namespace tidelane::util {
namespace {

using Json = nlohmann::ordered_json;

// Gathers small writes so that the sink is called rarely. It keeps a reference to the sink, which
// must outlive it, and its destructor hands nothing over: the last flush() has to be called
// explicitly.
class ChunkedOutput {
public:
    explicit ChunkedOutput(const std::function<void(std::string_view)>& sink) : sink_(sink) {
        buffer_.reserve(kChunk);
    }
    void write_character(char c) {
        buffer_.push_back(c);
        if (buffer_.size() >= kChunk) flush();
    }
    void write(std::string_view text) {
        buffer_.append(text);
        // The size is checked after appending, so a piece can exceed kChunk: 65,530 bytes held
        // plus a text of 100 go out as one piece of 65,630.
        if (buffer_.size() >= kChunk) flush();
    }
    void flush() {
        // The sink gets a view of the buffer, which is cleared right afterwards, so it must use or
        // copy the bytes before it returns.
        if (!buffer_.empty()) sink_(buffer_);
        buffer_.clear();
    }

private:
    static constexpr std::size_t kChunk = 1 << 16;
    const std::function<void(std::string_view)>& sink_;
    std::string buffer_;
};

// The containers are walked here, so that a packed map is written as the object it stands for;
// numbers and every text that needs escaping are written by nlohmann's dump(), whose escaping
// and number formatting this layout follows.
class IndentedWriter {
public:
    explicit IndentedWriter(const std::function<void(std::string_view)>& sink) : output_(sink) {}

    void write(const Json& value) {
        value_at(value, 0);
        // Without this the tail of the document, or all of a short one, would stay in the buffer.
        output_.flush();
    }

private:
    void value_at(const Json& value, std::size_t indent) {
        if (value.is_object()) {
            // Iterating the Json value itself would give the members' values without their names,
            // so the underlying object_t is walked.
            const auto& members = value.get_ref<const Json::object_t&>();
            container_at('{', '}', members, indent, [&](const auto& member) {
                name(member.first);
                value_at(member.second, indent + kStep);
            });
        } else if (value.is_array()) {
            container_at('[', ']', value, indent, [&](const Json& item) { value_at(item, indent + kStep); });
        } else if (is_packed_string_map(value)) {
            // Left to the last branch, this value would come out as dump() shows binary data: an
            // object with "bytes" and "subtype".
            const PackedMembers members(value);
            container_at('{', '}', members, indent, [&](const auto& member) {
                name(member.first);
                // The value may view the iterator's own buffer, so it has to be written before the
                // loop moves on.
                text(member.second);
            });
        } else if (value.is_string()) {
            text(value.get_ref<const std::string&>());
        } else {
            // Numbers, booleans and null end here; dump() writes NaN and infinities as null.
            output_.write(dump(value));
        }
    }

    void name(std::string_view name) {
        text(name);
        output_.write(": ");
    }

    template <typename Range, typename Each>
    void container_at(char open, char close, const Range& range, std::size_t indent, Each each) {
        output_.write_character(open);
        if (range.begin() == range.end()) {
            output_.write_character(close);
            return;
        }
        bool first = true;
        for (const auto& item : range) {
            output_.write(first ? "\n" : ",\n");
            first = false;
            // Items stand one step deeper than the brackets: in a container at indent 2 they start
            // at column 4, and the closing bracket returns to 2.
            blanks(indent + kStep);
            each(item);
        }
        output_.write_character('\n');
        blanks(indent);
        output_.write_character(close);
    }

    void blanks(std::size_t count) {
        // Growing to twice the need makes resizing rare: a count of 2 gives 4 blanks, and a count
        // of 6 then gives 12, enough down to the sixth level.
        if (blanks_.size() < count) blanks_.resize(count * 2, ' ');
        output_.write(std::string_view(blanks_.data(), count));
    }

    void text(std::string_view text) {
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            // A single such byte sends the whole text to dump(). Nothing has been written at this
            // point, so no partial text comes before it.
            if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
                output_.write(dump(Json(std::string(text))));
                return;
            }
        }
        output_.write_character('"');
        output_.write(text);
        output_.write_character('"');
    }

    static std::string dump(const Json& scalar) {
        // The default handler would throw on invalid UTF-8, possibly after earlier pieces had
        // already reached the sink.
        return scalar.dump(-1, ' ', false, Json::error_handler_t::replace);
    }

    static constexpr std::size_t kStep = 2;
    ChunkedOutput output_;
    std::string blanks_;
};

}  // namespace

void write_json(const Json& value, const std::function<void(std::string_view)>& sink) {
    IndentedWriter(sink).write(value);
}

std::string json_text(const Json& value) {
    std::string text;
    write_json(value, [&](std::string_view piece) { text.append(piece); });
    return text;
}

}  // namespace tidelane::util
