// Header fields set to values a caller gives, checked against the field's row of the table:
// its kind (a number's range, a float32's finiteness, a text's length and characters) and
// its count. A value is held as a read header holds it (host order, texts cleaned up), so
// that what is set is what a later read gives back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "raxis/ip_header.hpp"

namespace raxis {

// One element as given: a whole number, a real number, or a text's bytes.
using GivenElement = std::variant<std::int64_t, double, std::string>;

// Why a value is not set, and the kind of error it is for a caller that has kinds: a value
// of the wrong kind (Type), a number beyond its field's range (Range), anything else (Value).
struct FieldRefusal {
    enum class Kind { Type, Range, Value };
    Kind kind;
    std::string message;
};

// The listed field of block 1 with this key; null for any other key.
const HeaderField* listedField(std::string_view key);

// Whether a field says how the pixels are stored (image size, records, rato): such a field
// cannot change without the pixels being encoded again.
bool describesLayout(const HeaderField& field);

// The float32 nearest to value, ties to even; none for NaN, an infinity or a magnitude above
// float32's largest.
std::optional<float> float32Of(double value);

// Sets the field of block (IpHeader, or any block the row belongs to) to values, one element
// each for a run of numbers, one for a text. A whole number is accepted for a Float32 field. A
// text takes ASCII without NUL, at most the field's length; trailing blanks are dropped, as a
// read drops them. `name` is the caller's name for the field, for the refusal. Nothing is
// changed when the values are refused.
std::optional<FieldRefusal> setField(void* block, const HeaderField& field, std::span<const GivenElement> values,
                                     std::string_view name);

// A field's value as raxis-info would show it: a float32 as its shortest decimal, a text up
// to its first NUL; the elements of a run separated by ", ".
std::string shownValue(const void* block, const HeaderField& field);

}  // namespace raxis
