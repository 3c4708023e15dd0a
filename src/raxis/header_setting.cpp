/*
 * Converts values given by a caller into the stored form of a header field, and a stored field
 * back into printable text. setField takes the kind from the field's row and hands each element to
 * a converter, which returns a refusal or nothing. Results gather in a scratch buffer that reaches
 * the block only after every element has passed. The block is addressed through the row's offset
 * and length alone, so the row must belong to the block passed in. Nothing is remembered between
 * calls.
 */
#include "raxis/header_setting.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "raxis/header_checks.hpp"

namespace raxis {

namespace {

FieldRefusal refusal(FieldRefusal::Kind kind, std::string_view name, std::string_view says) {
    return FieldRefusal{kind, std::string(name) + " " + std::string(says)};
}

// Without a precision, to_chars gives the fewest digits that read back as the same double. That is
// at most 24 characters, so the buffer suffices and the error code needs no check.
std::string shortest(double v) {
    char text[32];
    const auto printed = std::to_chars(text, text + sizeof text, v);
    return std::string(text, printed.ptr);
}

// A float needs its own overload: 0.1f prints as 0.1 here, but widened to double it would print as
// 0.10000000149011612.
std::string shortest(float v) {
    char text[32];
    const auto printed = std::to_chars(text, text + sizeof text, v);
    return std::string(text, printed.ptr);
}

// A double is refused even when its value is whole, such as 3.0. For int16, 40000 is a Range
// refusal because the limits are -32768 and 32767.
template <class T>
std::optional<FieldRefusal> wholeNumber(const GivenElement& given, std::string_view name, T& out) {
    const std::int64_t* whole = std::get_if<std::int64_t>(&given);
    if (!whole) return refusal(FieldRefusal::Kind::Type, name, "takes whole numbers");
    // The limits are widened to int64 so that the comparison comes before the narrowing cast.
    constexpr std::int64_t low = std::numeric_limits<T>::min(), high = std::numeric_limits<T>::max();
    if (*whole < low || *whole > high)
        return refusal(FieldRefusal::Kind::Range, name,
                       "must lie within " + std::string(sizeof(T) == 2 ? "int16" : "int32") + "'s range, " +
                           std::to_string(low) + " to " + std::to_string(high));
    out = static_cast<T>(*whole);
    return std::nullopt;
}

std::optional<FieldRefusal> realNumber(const GivenElement& given, std::string_view name, float& out) {
    double value = 0.0;
    if (const double* real = std::get_if<double>(&given))
        value = *real;
    else if (const std::int64_t* whole = std::get_if<std::int64_t>(&given))
        value = static_cast<double>(*whole);
    else
        return refusal(FieldRefusal::Kind::Type, name, "takes real numbers");
    // Tested ahead of float32Of, which also gives none for NaN and infinities; otherwise these
    // would be reported as Range instead of Value.
    if (!std::isfinite(value))
        return refusal(FieldRefusal::Kind::Value, name, "must be a finite number, not " + shortest(value));
    const std::optional<float> single = float32Of(value);
    if (!single) {
        const std::string largest = shortest(static_cast<double>(std::numeric_limits<float>::max()));
        return refusal(FieldRefusal::Kind::Range, name,
                       "must lie within float32's range, -" + largest + " to " + largest);
    }
    out = *single;
    return std::nullopt;
}

std::optional<FieldRefusal> text(const GivenElement& given, const HeaderField& field, std::string_view name, char* at) {
    const std::string* bytes = std::get_if<std::string>(&given);
    if (!bytes) return refusal(FieldRefusal::Kind::Type, name, "takes a text");
    for (std::size_t i = 0; i < bytes->size(); ++i) {
        const auto c = static_cast<unsigned char>((*bytes)[i]);
        // A text ends at its first NUL, so one inside would cut it short.
        if (c == 0) return refusal(FieldRefusal::Kind::Value, name, "must not hold a NUL character");
        // Every character before this one is ASCII, so its byte index is its index.
        if (c >= 0x80)
            return refusal(FieldRefusal::Kind::Value, name,
                           "takes ASCII text only; the character at index " + std::to_string(i) + " is not ASCII");
    }
    // Every byte is known to be ASCII by now, so bytes and characters count the same. A text that
    // fills the field exactly is accepted and is stored without a closing NUL.
    if (bytes->size() > field.length())
        return refusal(
            FieldRefusal::Kind::Value, name,
            "takes at most " + std::to_string(field.length()) + " characters, not " + std::to_string(bytes->size()));
    std::memset(at, 0, field.length());
    std::memcpy(at, bytes->data(), bytes->size());
    trimTextField(at, field.length());
    return std::nullopt;
}

}  // namespace

// An empty key finds nothing, because unlisted rows are skipped. The pointer leads into the
// constant table, so it stays valid.
const HeaderField* listedField(std::string_view key) {
    for (const HeaderField& f : ipHeaderFields)
        if (f.listed() && f.key == key) return &f;
    return nullptr;
}

// Only the offset is compared, so the answer has meaning just for rows of IpHeader's table.
bool describesLayout(const HeaderField& field) {
    for (const std::size_t offset :
         {offsetof(IpHeader, xPixels), offsetof(IpHeader, zPixels), offsetof(IpHeader, recordLength),
          offsetof(IpHeader, recordCount), offsetof(IpHeader, rato)})
        if (field.offset == offset) return true;
    return false;
}

std::optional<float> float32Of(double value) {
    // Written as a negated <= so that NaN, which fails every comparison, is turned away too. The
    // limit is tested before the cast, since converting a double beyond float's range is
    // undefined.
    if (!(std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max()))) return std::nullopt;
    return static_cast<float>(value);
}

std::optional<FieldRefusal> setField(void* block, const HeaderField& field, std::span<const GivenElement> values,
                                     std::string_view name) {
    auto* at = static_cast<unsigned char*>(block) + field.offset;
    if (field.isText()) {
        // For a text, count is its length in characters, so one value is expected here, not
        // field.count of them.
        if (values.size() != 1) return refusal(FieldRefusal::Kind::Type, name, "takes one text");
        // Checked whole before anything is written.
        std::vector<char> made(field.length());
        if (auto refused = text(values[0], field, name, made.data())) return refused;
        std::memcpy(at, made.data(), made.size());
        return std::nullopt;
    }
    if (values.size() != field.count)
        return refusal(FieldRefusal::Kind::Value, name,
                       "takes " + std::to_string(field.count) + (field.count == 1 ? " number" : " numbers") + ", not " +
                           std::to_string(values.size()));
    std::vector<unsigned char> made(field.length());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Element i starts at i times the element size: in a run of five Int16, element 3 lies at
        // byte 6 of 10.
        unsigned char* element = made.data() + i * elementSize(field.kind);
        std::optional<FieldRefusal> refused;
        switch (field.kind) {
            case FieldKind::Text: break;
            case FieldKind::Int16: {
                std::int16_t v = 0;
                refused = wholeNumber(values[i], name, v);
                // Also runs after a refusal, but then only the scratch buffer gets the zero, and
                // the loop returns below.
                std::memcpy(element, &v, sizeof v);
                break;
            }
            case FieldKind::Int32: {
                std::int32_t v = 0;
                refused = wholeNumber(values[i], name, v);
                std::memcpy(element, &v, sizeof v);
                break;
            }
            case FieldKind::Float32: {
                float v = 0.0f;
                refused = realNumber(values[i], name, v);
                std::memcpy(element, &v, sizeof v);
                break;
            }
        }
        if (refused) return refused;
    }
    std::memcpy(at, made.data(), made.size());
    return std::nullopt;
}

std::string shownValue(const void* block, const HeaderField& field) {
    if (field.isText()) return std::string(textOf(block, field));
    std::string shown;
    for (std::size_t i = 0; i < field.count; ++i) {
        if (i > 0) shown += ", ";
        const FieldValue v = valueOf(block, field, i);
        // valueOf widens an Int16 to int32, so the other branch serves both whole-number kinds.
        if (const float* real = std::get_if<float>(&v))
            shown += shortest(*real);
        else
            shown += std::to_string(std::get<std::int32_t>(v));
    }
    return shown;
}

}  // namespace raxis
