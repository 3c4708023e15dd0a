// A strict reader of one JSON text, for checking what the tools print for scripts. It
// takes the whole grammar of RFC 8259 except that it refuses what the tools promise never
// to print: a byte outside printable ASCII, and a \u escape at or above U+0100 (each
// \u00NN is read back as the byte NN).
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// Value holds a vector of Member and Member holds a Value, so Member is named here first;
// std::vector accepts a type that is completed later. Value::find reads Member's fields, so its
// body has to wait until Member is complete.
struct Member;

struct Value {
    enum class Type { Null, Boolean, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<Value> items;
    std::vector<Member> members;  // in the order read

    bool is(Type t) const { return type == t; }
    // The member of that name, or nullptr (also when this is no object).
    const Value* find(const std::string& name) const;
};

struct Member {
    std::string key;
    Value value;
};

// A linear scan in reading order, so of two members with the same key the first is found. A value
// that is no object has no members and falls through to nullptr. The pointer leads into this Value
// and lasts only as long as its members stay unchanged.
inline const Value* Value::find(const std::string& name) const {
    for (const Member& m : members)
        if (m.key == name) return &m.value;
    return nullptr;
}

// Recursive descent over one view of the text, with i_ as the shared position that each helper
// moves past what it accepts. A failure does not move i_ back: false travels up through all
// callers to read(), which drops the half-built value. The text must outlive the Reader, and one
// Reader serves one read().
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    // The value, when the text is exactly one JSON value (blanks around it allowed).
    std::optional<Value> read() {
        Value v;
        skipBlanks();
        if (!value(v)) return std::nullopt;
        skipBlanks();
        // Anything left over refuses the text: "1 2" stops with i_ at 2 of 3.
        if (i_ != s_.size()) return std::nullopt;
        return v;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
    int depth_ = 0;

    bool more() const { return i_ < s_.size(); }
    // At the end this gives '\0', which starts no JSON value and is no digit, so callers need no
    // separate test for the end.
    char peek() const { return more() ? s_[i_] : '\0'; }
    bool take(char c) {
        if (!more() || s_[i_] != c) return false;
        ++i_;
        return true;
    }
    bool word(std::string_view w) {
        // Near the end substr returns a shorter piece, which then compares unequal, so "tru" is
        // refused. What follows the word is left to the caller: in "truex" the x is neither a
        // separator nor the end.
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }
    void skipBlanks() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++i_;
    }
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    bool value(Value& v) {
        // Bounds the recursion. The innermost value counts too: 64 nested arrays are read if the
        // last is empty, but a number inside them is the 65th level and fails.
        if (++depth_ > 64) return false;
        bool ok = false;
        switch (peek()) {
            case '{': ok = object(v); break;
            case '[': ok = array(v); break;
            case '"':
                v.type = Value::Type::String;
                ok = string(v.text);
                break;
            case 't':
                v.type = Value::Type::Boolean;
                v.boolean = true;
                ok = word("true");
                break;
            case 'f':
                v.type = Value::Type::Boolean;
                // Callers pass a fresh Value, so false and Null are already in place from the
                // defaults.
                ok = word("false");
                break;
            case 'n': ok = word("null"); break;
            default: ok = number(v);
        }
        --depth_;
        return ok;
    }

    // value() has already seen the brace, so the first take cannot fail. After a comma a key is
    // required, which refuses {"a":1,}. Repeated keys are all kept.
    bool object(Value& v) {
        v.type = Value::Type::Object;
        take('{');
        skipBlanks();
        if (take('}')) return true;
        for (;;) {
            std::string key;
            Value member;
            skipBlanks();
            if (!string(key)) return false;
            skipBlanks();
            if (!take(':')) return false;
            skipBlanks();
            if (!value(member)) return false;
            v.members.push_back(Member{std::move(key), std::move(member)});
            skipBlanks();
            if (take('}')) return true;
            if (!take(',')) return false;
        }
    }

    // Built like object(): after a comma value() must succeed, so in [1,] the bracket reaches
    // number() and is refused.
    bool array(Value& v) {
        v.type = Value::Type::Array;
        take('[');
        skipBlanks();
        if (take(']')) return true;
        for (;;) {
            Value item;
            skipBlanks();
            if (!value(item)) return false;
            v.items.push_back(std::move(item));
            skipBlanks();
            if (take(']')) return true;
            if (!take(',')) return false;
        }
    }

    bool string(std::string& out) {
        if (!take('"')) return false;
        while (more()) {
            const auto c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return true;
            if (c < 0x20 || c >= 0x7F) return false;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (!more()) return false;
            const char e = s_[i_++];
            switch (e) {
                case '"':
                case '\\':
                case '/': out += e; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    // Checked before the loop, which reads four characters without testing for the
                    // end.
                    if (i_ + 4 > s_.size()) return false;
                    unsigned code = 0;
                    for (int k = 0; k < 4; ++k) {
                        const char h = s_[i_++];
                        const int d = digit(h)                 ? h - '0'
                                      : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                                      : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                                               : -1;
                        if (d < 0) return false;
                        code = code * 16 + static_cast<unsigned>(d);
                    }
                    if (code >= 0x100) return false;
                    out += static_cast<char>(code);
                    break;
                }
                default: return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number(Value& v) {
        const std::size_t start = i_;
        take('-');
        // The empty branch ends the whole part after a single 0, so "012" leaves "12" unread for
        // the caller to refuse.
        if (take('0')) {
        } else if (digit(peek())) {
            while (digit(peek())) ++i_;
        } else {
            return false;
        }
        if (take('.')) {
            if (!digit(peek())) return false;
            while (digit(peek())) ++i_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++i_;
            if (peek() == '+' || peek() == '-') ++i_;
            if (!digit(peek())) return false;
            while (digit(peek())) ++i_;
        }
        v.type = Value::Type::Number;
        // strtod needs a terminated string, which a view does not promise, so the checked
        // characters are copied. A number too large for a double, such as 1e999, reads as infinity
        // and does not fail.
        v.number = std::strtod(std::string(s_.substr(start, i_ - start)).c_str(), nullptr);
        return true;
    }
};

inline std::optional<Value> parse(std::string_view text) { return Reader(text).read(); }

}  // namespace json
