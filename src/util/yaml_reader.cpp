/*
 * Builds an ordered JSON value from YAML text by pulling libyaml events one at a time. A scalar,
 * an alias or a collection that has just closed becomes a Node, which deliver puts into the frame
 * on top of the stack, or into the root when no collection is open. Mapping entries wait as slots
 * until their mapping closes, because merging needs to know the explicit keys first. Anchored
 * nodes are copied into a table for later aliases, and one running total bounds the copying for
 * the whole text. Problems in the text are thrown as YamlError.
 */
#include "util/yaml_reader.h"

#include "util/yaml_scalar.h"

#include <fmt/format.h>
#include <yaml.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tidelane {
namespace {

using json = nlohmann::ordered_json;

// Bounds the frame stack and, through Node::height, the depth of finished values, so recursive
// walks such as charge_walk stay this shallow too.
constexpr std::size_t kMaxDepth = 1000;
// What anchors, aliases and merges may copy in all, as estimated bytes: far more than any real
// configuration needs, far less than an alias bomb would take.
constexpr std::size_t kCopyBudget = std::size_t{64} << 20;
// A flat charge per value, so that nulls, numbers and empty collections also use up the budget.
constexpr std::size_t kNodeCost = 64;
constexpr std::string_view kStandardTagPrefix = "tag:yaml.org,2002:";

// libyaml counts lines and columns from zero, people from one.
std::string at(const yaml_mark_t& mark) {
    return fmt::format(" at line {}, column {}", mark.line + 1, mark.column + 1);
}

// Reader errors carry only a byte offset; count lines and characters up to it.
std::string at_offset(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    return fmt::format(" at line {}, column {} (byte {})", line, column, offset);
}

YamlError parser_error(const yaml_parser_t& parser, std::string_view text) {
    std::string problem = parser.problem ? parser.problem : "unknown problem";
    switch (parser.error) {
    case YAML_MEMORY_ERROR:
        return YamlError("out of memory while reading YAML");
    case YAML_READER_ERROR:
        // libyaml sets problem_value to -1 when there is no offending byte or character to show.
        if (parser.problem_value != -1) problem += fmt::format(" #x{:02X}", parser.problem_value);
        return YamlError(problem + at_offset(text, parser.problem_offset), parser.problem_offset);
    default: {
        std::string message = problem + at(parser.problem_mark);
        // The context says what was being parsed and where that began; it goes before the problem
        // itself, each with its own position.
        if (parser.context) message = std::string(parser.context) + at(parser.context_mark) + ": " + message;
        return YamlError(message, parser.problem_mark.index);
    }
    }
}

class Parser {
public:
    explicit Parser(std::string_view text) {
        if (!yaml_parser_initialize(&parser_)) throw YamlError("out of memory while reading YAML");
        // Setting the encoding turns off libyaml's own detection, so UTF-16 input is rejected
        // instead of decoded.
        yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
        // libyaml keeps the pointer and reads the text in place, so the text must outlive the
        // parser.
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    ~Parser() { yaml_parser_delete(&parser_); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    yaml_parser_t* get() { return &parser_; }

private:
    yaml_parser_t parser_;
};

// Owns the strings inside one libyaml event. Pointers taken from it die with it, so whatever must
// last longer has to be copied.
class Event {
public:
    Event() = default;
    ~Event() { yaml_event_delete(&event_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    yaml_event_t* get() { return &event_; }

private:
    // Zeroed so that the destructor can delete it even if the parser never filled it.
    yaml_event_t event_{};
};

// The standard kind of a tag ("str", "map", ...), "!" for the non-specific tag, empty for none.
std::string_view tag_kind(const yaml_char_t* raw, const yaml_mark_t& mark) {
    if (!raw) return {};
    std::string_view tag(reinterpret_cast<const char*>(raw));
    if (tag == "!") return tag;
    // The returned view points into the event's own tag text and lasts only as long as the event.
    // "tag:yaml.org,2002:int" yields "int".
    if (tag.starts_with(kStandardTagPrefix)) {
        std::string_view kind = tag.substr(kStandardTagPrefix.size());
        for (std::string_view known : {"str", "int", "float", "bool", "null", "map", "seq", "timestamp"})
            if (kind == known) return kind;
        throw YamlError("the tag !!" + std::string(kind) + " is not allowed" + at(mark));
    }
    throw YamlError("the tag " + std::string(tag) + " is not allowed" + at(mark));
}

// The length is passed along because an escaped scalar may contain NUL bytes.
std::string text_of(const char* data, std::size_t length) { return data ? std::string(data, length) : std::string(); }

// A finished node on its way into its parent.
struct Node {
    json value;
    std::optional<std::string> key_text;  // scalars: the text as written, used when it is a key
    bool merge_key = false;               // the plain, untagged scalar <<
    std::size_t height = 0;               // collections nested in it, itself included
};

struct MappingSlot {
    std::string key;
    json value;
    bool merge;  // `value` is a mapping or a list of mappings to merge in
};

// A collection still open. Sequences fill `items`; mappings use `slots` and the pending fields,
// where a set pending_key means that the next node is its value.
struct Frame {
    bool mapping = false;
    std::string anchor;
    yaml_mark_t mark{};
    json items = json::array();
    std::vector<MappingSlot> slots;
    std::optional<std::string> pending_key;
    bool pending_merge = false;
    std::size_t child_height = 0;
};

// Good for one build only: the root is moved out at the end, and the anchors and the copy total
// are not reset.
class DocumentBuilder {
public:
    explicit DocumentBuilder(std::string_view text) : text_(text) {}

    json build() {
        Parser parser(text_);
        int documents = 0;
        while (true) {
            // Declared inside the loop so that each event is freed before the next one is parsed.
            Event event;
            if (!yaml_parser_parse(parser.get(), event.get())) throw parser_error(*parser.get(), text_);
            const yaml_event_t& e = *event.get();
            switch (e.type) {
            case YAML_STREAM_END_EVENT:
                // If no node was delivered, root_ is still the null it started as.
                return std::move(root_);
            case YAML_DOCUMENT_START_EVENT:
                if (++documents > 1) throw YamlError("more than one document" + at(e.start_mark));
                break;
            case YAML_SCALAR_EVENT:
                on_scalar(e);
                break;
            case YAML_ALIAS_EVENT:
                on_alias(e);
                break;
            case YAML_SEQUENCE_START_EVENT:
                start_collection(false, e.data.sequence_start.anchor, e.data.sequence_start.tag, e.start_mark);
                break;
            case YAML_MAPPING_START_EVENT:
                start_collection(true, e.data.mapping_start.anchor, e.data.mapping_start.tag, e.start_mark);
                break;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                end_collection();
                break;
            default:
                break;
            }
        }
    }

private:
    void on_scalar(const yaml_event_t& e) {
        const auto& s = e.data.scalar;
        std::string text = text_of(reinterpret_cast<const char*>(s.value), s.length);
        std::string_view kind = tag_kind(s.tag, e.start_mark);
        Node node;
        try {
            if (kind.empty() && s.style == YAML_PLAIN_SCALAR_STYLE) {
                node.value = resolve_plain_scalar(text);
                node.merge_key = text == "<<";
            } else if (kind.empty() || kind == "!" || kind == "str") {
                node.value = text;
            } else if (kind == "map" || kind == "seq") {
                throw YamlError("the tag !!" + std::string(kind) + " cannot be given to a scalar" + at(e.start_mark));
            } else {
                node.value = construct_tagged_scalar(kind, text);
            }
        } catch (const std::invalid_argument& error) {
            // The scalar functions know no position, so it is added here. The YamlError thrown
            // inside the try is a runtime_error and passes this handler by.
            throw YamlError(error.what() + at(e.start_mark));
        }
        // Moved only after the value has been built from it. The key 0x10 thus stays "0x10",
        // although its value resolved to 16.
        node.key_text = std::move(text);
        // Must come before deliver, which takes the node away.
        remember(s.anchor, node, e.start_mark);
        deliver(std::move(node), e.start_mark);
    }

    void on_alias(const yaml_event_t& e) {
        std::string name = reinterpret_cast<const char*>(e.data.alias.anchor);
        auto found = anchors_.find(name);
        // A collection enters the table only when it closes, so an alias inside it cannot refer to
        // it: it finds an earlier anchor of that name or fails here. No value can therefore
        // contain itself.
        if (found == anchors_.end()) throw YamlError("alias to an undefined anchor '" + name + "'" + at(e.start_mark));
        // The open frames and the copied value's own height add up: with 600 collections open, an
        // anchored value of height 401 is refused.
        const Node& anchored = found->second;
        // Aliases inside aliases could otherwise nest far deeper than any text does.
        if (stack_.size() + anchored.height > kMaxDepth)
            throw YamlError(fmt::format("nesting deeper than {} levels", kMaxDepth) + at(e.start_mark));
        // Charged before the copy is made, so a copy over budget is never allocated.
        charge(anchored.value, e.start_mark);
        deliver(Node{anchored.value, anchored.key_text, false, anchored.height}, e.start_mark);
    }

    void start_collection(bool mapping, const yaml_char_t* anchor, const yaml_char_t* tag, const yaml_mark_t& mark) {
        std::string_view kind = tag_kind(tag, mark);
        std::string_view expected = mapping ? "map" : "seq";
        if (!kind.empty() && kind != "!" && kind != expected)
            throw YamlError("the tag !!" + std::string(kind) + " cannot be given to a " +
                            (mapping ? "mapping" : "sequence") + at(mark));
        // Collections written as keys are refused at their start. An alias that stands for a
        // collection gets past this point and is refused in deliver.
        if (awaiting_key()) throw YamlError("a mapping key must be a scalar" + at(mark));
        if (stack_.size() >= kMaxDepth)
            throw YamlError(fmt::format("nesting deeper than {} levels", kMaxDepth) + at(mark));
        Frame frame;
        frame.mapping = mapping;
        // Copied because the start event is gone by the time the collection ends.
        frame.anchor = anchor ? reinterpret_cast<const char*>(anchor) : "";
        frame.mark = mark;
        stack_.push_back(std::move(frame));
    }

    void end_collection() {
        // Popped before delivery, so that deliver finds the parent on top instead of the
        // collection itself.
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        Node node;
        node.value = frame.mapping ? finish_mapping(frame) : std::move(frame.items);
        // Scalars have height 0, so [] has 1 and [[]] has 2.
        node.height = frame.child_height + 1;
        if (!frame.anchor.empty())
            remember(reinterpret_cast<const yaml_char_t*>(frame.anchor.c_str()), node, frame.mark);
        deliver(std::move(node), frame.mark);
    }

    bool awaiting_key() const {
        return !stack_.empty() && stack_.back().mapping && !stack_.back().pending_key;
    }

    // In a mapping, nodes alternate between key and value. For `a: 1` the first call stores "a" in
    // pending_key; the second appends the slot and clears pending_key for the next key.
    void deliver(Node node, const yaml_mark_t& mark) {
        if (stack_.empty()) {
            root_ = std::move(node.value);
            return;
        }
        Frame& top = stack_.back();
        top.child_height = std::max(top.child_height, node.height);
        if (!top.mapping) {
            top.items.push_back(std::move(node.value));
        } else if (!top.pending_key) {
            // Only scalars, and aliases to them, carry key_text.
            if (!node.key_text) throw YamlError("a mapping key must be a scalar" + at(mark));
            top.pending_key = std::move(node.key_text);
            top.pending_merge = node.merge_key;
        } else {
            if (top.pending_merge && !is_merge_source(node.value))
                throw YamlError("the value of a merge key << must be a mapping or a list of mappings" + at(mark));
            top.slots.push_back(MappingSlot{std::move(*top.pending_key), std::move(node.value), top.pending_merge});
            top.pending_key.reset();
        }
    }

    static bool is_merge_source(const json& value) {
        if (value.is_object()) return true;
        if (!value.is_array()) return false;
        for (const auto& item : value)
            if (!item.is_object()) return false;
        // An empty list also passes and merges nothing.
        return true;
    }

    // Explicit keys win over merged ones, earlier merged mappings over later ones; a repeated
    // key keeps its first position and takes its last value.
    json finish_mapping(Frame& frame) {
        // Collected in a pass of its own, because a merge may stand before the explicit key that
        // beats it. In `{<<: {a: 1, b: 2}, a: 3}` the merge skips a and adds b, then a is
        // appended, giving b: 2, a: 3.
        std::unordered_set<std::string> explicit_keys;
        for (const auto& slot : frame.slots)
            if (!slot.merge) explicit_keys.insert(slot.key);
        json result = json::object();
        // Appending straight to the underlying vector avoids a linear key search per insertion;
        // `position` alone then keeps the keys unique.
        auto& entries = result.get_ref<json::object_t&>();
        std::unordered_map<std::string, std::size_t> position;
        for (auto& slot : frame.slots) {
            if (!slot.merge) {
                // An index stays valid when the vector grows, unlike a pointer or iterator. For a:
                // 1, b: 2, a: 3 the last value goes to index 0, so the order stays a, b.
                auto [it, fresh] = position.try_emplace(slot.key, entries.size());
                if (fresh) entries.emplace_back(slot.key, std::move(slot.value));
                else (entries.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(slot.value);
                continue;
            }
            const json* sources = &slot.value;
            // A single mapping is wrapped in a list so that one loop serves both forms.
            json single = json::array();
            if (slot.value.is_object()) {
                single.push_back(std::move(slot.value));
                sources = &single;
            }
            for (const auto& source : *sources) {
                for (const auto& [key, value] : source.items()) {
                    // The position check lets the earlier source win: merging [{a: 1}, {a: 2}]
                    // keeps 1.
                    if (explicit_keys.count(key) || position.count(key)) continue;
                    // Merging copies the value once more, on top of what anchor and alias were
                    // charged.
                    charge(value, frame.mark, key.size());
                    position.emplace(key, entries.size());
                    entries.emplace_back(key, value);
                }
            }
        }
        return result;
    }

    void remember(const yaml_char_t* anchor, const Node& node, const yaml_mark_t& mark) {
        if (!anchor) return;
        charge(node.value, mark);
        // A reused anchor name replaces the old node; aliases already resolved keep their copies.
        // Storing false for merge_key makes an alias to << an ordinary key.
        anchors_.insert_or_assign(reinterpret_cast<const char*>(anchor), Node{node.value, node.key_text, false, node.height});
    }

    // Counts a copy of `value` (and `extra` bytes) against the budget.
    void charge(const json& value, const yaml_mark_t& mark, std::size_t extra = 0) {
        copied_ += extra;
        charge_walk(value, mark);
    }

    // Adds up the estimated size of a value: {"ab": "xyz"} costs 64 + 2 + 64 + 3 = 133 bytes. The
    // limit is tested at every node, so the walk itself stops soon after the budget is spent.
    void charge_walk(const json& value, const yaml_mark_t& mark) {
        copied_ += kNodeCost;
        if (value.is_string()) copied_ += value.get_ref<const std::string&>().size();
        if (copied_ > kCopyBudget)
            throw YamlError(fmt::format("anchors and aliases expand to more than {} MiB", kCopyBudget >> 20) + at(mark));
        if (value.is_object()) {
            for (const auto& [key, item] : value.items()) {
                copied_ += key.size();
                charge_walk(item, mark);
            }
        } else if (value.is_array()) {
            for (const auto& item : value) charge_walk(item, mark);
        }
    }

    std::string_view text_;
    json root_;
    std::vector<Frame> stack_;
    std::unordered_map<std::string, Node> anchors_;
    // One total for the whole text, never lowered.
    std::size_t copied_ = 0;
};

}  // namespace

nlohmann::ordered_json parse_yaml(std::string_view text) { return DocumentBuilder(text).build(); }

}  // namespace tidelane
