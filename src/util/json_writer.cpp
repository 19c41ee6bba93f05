#include "util/json_writer.h"

#include <memory>

namespace tidelane::util {
namespace {

using Json = nlohmann::ordered_json;

class ChunkedOutput : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit ChunkedOutput(const std::function<void(std::string_view)>& sink) : sink_(sink) {
        buffer_.reserve(kChunk);
    }
    void write_character(char c) override {
        buffer_.push_back(c);
        if (buffer_.size() >= kChunk) flush();
    }
    void write_characters(const char* s, std::size_t length) override {
        buffer_.append(s, length);
        if (buffer_.size() >= kChunk) flush();
    }
    void flush() {
        if (!buffer_.empty()) sink_(buffer_);
        buffer_.clear();
    }

private:
    static constexpr std::size_t kChunk = 1 << 16;
    const std::function<void(std::string_view)>& sink_;
    std::string buffer_;
};

}  // namespace

void write_json(const Json& value, const std::function<void(std::string_view)>& sink) {
    auto output = std::make_shared<ChunkedOutput>(sink);
    nlohmann::detail::serializer<Json> serializer(output, ' ', nlohmann::detail::error_handler_t::replace);
    serializer.dump(value, true, false, 2);
    output->flush();
}

std::string json_text(const Json& value) {
    std::string text;
    write_json(value, [&](std::string_view piece) { text.append(piece); });
    return text;
}

}  // namespace tidelane::util
