#pragma once
// YAML text to plain data: mappings, sequences and scalars typed like a YAML 1.1 safe loader.
//
// - Plain scalars: null (~, null, Null, NULL, empty), bool (yes/no/on/off/true/false in lower, title
//   and upper case; y and n stay text), int (sign, _, 0b, 0x, leading-0 octal, base 60 such as 1:30),
//   float (needs a "."; the exponent sign may be left out; .inf/-.inf/.nan in any listed case),
//   timestamps (kept as their text; impossible dates are errors); anything else is text. Quoted and
//   block scalars are text.
// - An integer beyond the signed 64-bit range becomes the nearest floating-point number.
// - Mapping keys are scalars only, kept as the key's original text (`1:` gives the key "1").
//   Duplicate keys: last value, first position. Merge keys `<<` take a mapping or a list of
//   mappings, whose entries stand where the `<<` stands; explicit keys win, then the earlier
//   merged mapping. A quoted "<<" is an ordinary key.
// - Tags: only tag:yaml.org,2002: str, int, float, bool, null, map, seq, timestamp and the
//   non-specific "!" are accepted; every other tag (application objects, !!binary, !!set, ...) fails.
// - One document at most (an empty stream gives null); nesting deeper than 1000 levels fails.
// - Aliases are copied into the result; what all copies add up to is bounded, so that an alias
//   bomb fails quickly instead of eating memory.
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace tidelane {

// Text that is not UTF-8, not well-formed YAML, or outside the plain data above; the message names
// the place ("... at line L, column C"). `offset`: the byte of the text at which the parser stopped,
// when it is known, so that a caller can say what stands there.
struct YamlError : std::runtime_error {
    explicit YamlError(const std::string& message, std::size_t at = std::string::npos)
        : std::runtime_error(message), offset(at) {}
    std::size_t offset;
};

nlohmann::ordered_json parse_yaml(std::string_view text);

}  // namespace tidelane
