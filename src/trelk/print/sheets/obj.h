// The print reader's objects. Every token is kept in its source form so that
// the spool writer can put it back byte for byte: numbers as their text,
// strings with their delimiters and escapes, names with #xx decoded.
// `Obj::int` is spelled `Obj::int_`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace trelk_print::sheets {

struct Obj;

struct Null {
    friend bool operator==(const Null&, const Null&) = default;
};
struct Bool {
    bool value = false;
    friend bool operator==(const Bool&, const Bool&) = default;
};
// The token's source text, never converted while reading.
struct Number {
    std::string text;
    friend bool operator==(const Number&, const Number&) = default;
};
// The bytes after the slash, #xx escapes decoded.
struct Name {
    std::string bytes;
    friend bool operator==(const Name&, const Name&) = default;
};
// The raw token including its delimiters, ( ... ) or < ... >.
struct String {
    std::string raw;
    friend bool operator==(const String&, const String&) = default;
};
using Array = std::vector<Obj>;
// Ordered entries: key bytes (without the slash) and value. Keys are unique;
// the order is the order the writer writes them back in.
using Dict = std::vector<std::pair<std::string, Obj>>;
struct Ref {
    std::uint32_t num = 0;
    std::uint16_t gen = 0;
    friend bool operator==(const Ref&, const Ref&) = default;
};

// One object: the alternative's index is its tag.
struct Obj : std::variant<Null, Bool, Number, Name, String, Array, Dict, Ref> {
    using variant::variant;

    // The value of a Number written as an optional sign and decimal digits
    // within the signed 64-bit range; none for anything else.
    std::optional<std::int64_t> int_() const;

    template <class T>
    const T* as() const {
        return std::get_if<T>(this);
    }
    template <class T>
    T* as() {
        return std::get_if<T>(this);
    }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(*this);
    }
    bool is_name(std::string_view n) const {
        const Name* p = as<Name>();
        return p && p->bytes == n;
    }
    friend bool operator==(const Obj& a, const Obj& b) {
        return static_cast<const variant&>(a) == static_cast<const variant&>(b);
    }
};

// Normalised: llx <= urx, lly <= ury.
struct Rect {
    double llx = 0, lly = 0, urx = 0, ury = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The value of the first entry with this key, or null.
const Obj* get(const Dict& entries, std::string_view key);

// A Number's text as a finite float: an optional sign, digits and at most one
// decimal point (0.5, -.5, 612.); none otherwise.
std::optional<double> real(const Number& n);

// The writer's text of a float: four decimals, trailing zeros and point
// dropped, -0 as 0, a non-finite value as 0.
std::string number(double x);

// [llx lly urx ury] as four Numbers written with `number`.
Obj rect_obj(const Rect& r);

}  // namespace trelk_print::sheets
