/*
 * Turns objects into PDF syntax, appended to a buffer that the functions here do not clear.
 * serialize picks a writer by the value's type, and arrays, dictionaries and streams call back
 * into it for their contents. The indirect-object functions wrap that text in its "obj" and
 * "endobj" lines, one of them leaving out a stream's data for the caller to place. PrintTo shows
 * objects through the same path. The one state kept between calls is a per-thread count of reals
 * written the short way.
 */
#include "cos/writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>

namespace dovel_cos::writer {

using object::Array;
using object::Dict;
using object::Name;
using object::Null;
using object::Object;
using object::ObjRef;
using object::PdfString;
using object::Stream;

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void put(std::string_view s, Buffer& out) { out.insert(out.end(), s.begin(), s.end()); }

// Marks the bytes a name can't hold as they are: those outside 0x21-0x7E, the delimiters, and "#"
// itself, which would otherwise read as the start of an escape.
constexpr std::array<bool, 256> make_name_escapes() {
    std::array<bool, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = b < 0x21 || b > 0x7E;
    for (char c : std::string_view("#%()/<>[]{}")) t[static_cast<std::uint8_t>(c)] = true;
    return t;
}
constexpr auto kNameEscape = make_name_escapes();

bool plain(std::uint8_t b) { return (b >= 0x20 && b <= 0x7E) || b == 0x09 || b == 0x0A || b == 0x0D; }

// Two digits per byte and the two brackets give the reserved size.
void write_hex(std::span<const std::uint8_t> bytes, Buffer& out) {
    out.reserve(out.size() + bytes.size() * 2 + 2);
    out.push_back('<');
    for (std::uint8_t b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    out.push_back('>');
}

// Both parentheses are escaped wherever they stand, so it need not be checked whether they
// balance.
void write_literal(std::span<const std::uint8_t> bytes, Buffer& out) {
    out.push_back('(');
    for (std::uint8_t b : bytes) {
        switch (b) {
            case '\b': put("\\b", out); break;
            case '\t': put("\\t", out); break;
            case '\n': put("\\n", out); break;
            case '\f': put("\\f", out); break;
            case '\r': put("\\r", out); break;
            case '(': put("\\(", out); break;
            case ')': put("\\)", out); break;
            case '\\': put("\\\\", out); break;
            default:
                if (b < 0x20 || b > 0x7E) {
                    out.push_back('\\');
                    // Three octal digits are written even for small values, so that a digit that
                    // follows is not taken into the escape. 0xE9 becomes \351.
                    out.push_back(static_cast<std::uint8_t>('0' + (b >> 6)));
                    out.push_back(static_cast<std::uint8_t>('0' + ((b >> 3) & 7)));
                    out.push_back(static_cast<std::uint8_t>('0' + (b & 7)));
                } else {
                    out.push_back(b);
                }
        }
    }
    out.push_back(')');
}

// Writes the significant digits d1 d2 ... (d1 non-zero) scaled so that d1
// stands at 10^exponent, always with a decimal point.
void write_positional(std::string_view digits, int exponent, Buffer& out) {
    const auto n = static_cast<int>(digits.size());
    // The zeros fill the places between the point and d1: "5" with exponent -3 gives 0.005.
    if (exponent < 0) {
        put("0.", out);
        out.insert(out.end(), static_cast<std::size_t>(-exponent - 1), '0');
        put(digits, out);
    } else if (exponent + 1 >= n) {
        // All digits stand before the point: "15" with exponent 3 gives "1500.", the final point
        // marking it as a real.
        put(digits, out);
        out.insert(out.end(), static_cast<std::size_t>(exponent + 1 - n), '0');
        out.push_back('.');
    } else {
        // The point falls inside the digits: "125" with exponent 0 gives 1.25.
        put(digits.substr(0, static_cast<std::size_t>(exponent + 1)), out);
        out.push_back('.');
        put(digits.substr(static_cast<std::size_t>(exponent + 1)), out);
    }
}

void write_integer(std::int64_t v, Buffer& out) {
    if (v < 0) {
        out.push_back('-');
        // Negating as unsigned gives the right magnitude even for the smallest int64, whose
        // positive value does not fit the signed type.
        write_digits(0 - static_cast<std::uint64_t>(v), out);
    } else {
        write_digits(static_cast<std::uint64_t>(v), out);
    }
}

// The stream's dictionary and "stream" line, everything before its data.
void write_stream_head(const Stream& s, Buffer& out) {
    // The dictionary with /Length set to the data size: replaced in place,
    // or appended last when absent.
    auto data = s.data.view();
    const Object length(static_cast<std::int64_t>(data.size()));
    bool seen = false;
    put("<<", out);
    for (const auto& [key, value] : s.dict) {
        write_name(key, out);
        out.push_back(' ');
        // The stored value is ignored in favour of the real data size, while the key keeps its
        // place among the others.
        if (key == "Length") {
            seen = true;
            serialize(length, out);
        } else {
            serialize(value, out);
        }
    }
    if (!seen) {
        put("/Length ", out);
        serialize(length, out);
    }
    put(">>", out);
    put("\nstream\n", out);
}

void write_stream(const Stream& s, Buffer& out) {
    write_stream_head(s, out);
    auto data = s.data.view();
    out.insert(out.end(), data.begin(), data.end());
    // The line break before "endstream" is not part of the data and is not counted in /Length.
    put("\nendstream", out);
}

void write_array(const Array& a, Buffer& out) {
    out.push_back('[');
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Without the space, neighbours such as 1 and 2 would run together as 12.
        if (i) out.push_back(' ');
        serialize(a[i], out);
    }
    out.push_back(']');
}

void write_ref(ObjRef r, Buffer& out) {
    write_digits(r.num, out);
    out.push_back(' ');
    write_digits(r.generation, out);
    put(" R", out);
}

}  // namespace

void write_digits(std::uint64_t value, Buffer& out) {
    // The largest 64-bit value has 20 digits, so the conversion can't run out of room and its
    // error code is ignored.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    out.insert(out.end(), buf, end);
}

namespace {

// Reals of at most this many decimals below 2^31 (most numbers content
// holds) find their shortest exact digits by scaling: below 2^31 a double's
// spacing is under half of 10^-6, so at most one number of k decimals reads
// back as the value, and the first k that has one gives the shortest digits
// the general conversion finds.
constexpr int kShortDecimals = 6;
constexpr double kPowersOfTen[kShortDecimals + 1] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
// One counter per thread, so counting needs no lock and a reader sees its own thread's number.
thread_local std::uint64_t t_short_reals = 0;

bool write_short_real(double v, Buffer& out) {
    const double a = std::fabs(v);
    if (!(a < 2147483648.0)) return false;
    // Starts at one decimal because write_real has already dealt with whole numbers in this range.
    for (int k = 1; k <= kShortDecimals; ++k) {
        // For 0.25, one decimal gives 2 and 0.2, which differs; two decimals give 25 and 25 / 100,
        // which matches.
        const double r = std::nearbyint(a * kPowersOfTen[k]);
        if (r == 0 || r / kPowersOfTen[k] != a) continue;
        const auto scaled = static_cast<std::uint64_t>(r);
        // A last zero means a shorter form read back too: the general
        // conversion decides.
        if (scaled % 10 == 0) return false;
        char digits[24];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, scaled);
        (void)ec;
        const auto n = static_cast<int>(end - digits);
        // Nothing is appended before this point, so that after a false return write_real can write
        // the number from the start, sign included.
        if (v < 0) out.push_back('-');
        // The scaled digits have k decimals, so the first stands at n - 1 - k: 12.5 is "125" with
        // k = 1, hence exponent 1.
        write_positional(std::string_view(digits, static_cast<std::size_t>(n)), n - 1 - k, out);
        ++t_short_reals;
        return true;
    }
    return false;
}

}  // namespace

std::uint64_t short_reals_written() { return t_short_reals; }

// Tries the cheapest form first: 0 for infinities and NaN, an integer without a point for whole
// values, then the short decimal form, and last the general conversion.
void write_real(double v, Buffer& out) {
    if (!std::isfinite(v)) {
        out.push_back('0');
        return;
    }
    // The bound keeps the integer form within 32 bits. A larger whole value such as 4294967296
    // falls through and is written with a point, as a real.
    if (std::trunc(v) == v && std::fabs(v) <= 2147483647.0) {
        write_integer(static_cast<std::int64_t>(v), out);
        return;
    }
    if (write_short_real(v, out)) return;
    // The shortest digits that read back exactly, then laid out without an
    // exponent.
    char sci[32];
    auto [end, ec] = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    (void)ec;
    std::string_view t(sci, static_cast<std::size_t>(end - sci));
    if (t[0] == '-') {
        out.push_back('-');
        t.remove_prefix(1);
    }
    std::size_t e = t.find('e');
    int exponent = 0;
    // from_chars does not accept a leading plus, so it is stepped over. 1.5e-07 gives digits "15"
    // and exponent -7, laid out as 0.00000015.
    std::from_chars(t.data() + e + 1 + (t[e + 1] == '+'), t.data() + t.size(), exponent);
    // The shortest form of a double has at most 17 significant digits, which fit here.
    char digits[24];
    std::size_t n = 0;
    for (char c : t.substr(0, e)) {
        if (c != '.') digits[n++] = c;
    }
    write_positional(std::string_view(digits, n), exponent, out);
}

void write_string(const PdfString& s, Buffer& out) {
    std::size_t not_plain = 0;
    for (std::uint8_t b : s.bytes) not_plain += !plain(b);
    std::size_t length = s.bytes.empty() ? 1 : s.bytes.size();
    // Hex is used on request or when more than a quarter of the bytes are not plain: one such byte
    // in four stays literal, two make it hex.
    if (s.hex || not_plain * 4 > length) {
        write_hex(s.bytes, out);
    } else {
        write_literal(s.bytes, out);
    }
}

void write_name(std::string_view name, Buffer& out) {
    out.push_back('/');
    for (char c : name) {
        auto b = static_cast<std::uint8_t>(c);
        // For example the name "A B" is written as /A#20B.
        if (kNameEscape[b]) {
            out.push_back('#');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        } else {
            out.push_back(b);
        }
    }
}

void write_dict(const Dict& dict, Buffer& out) {
    put("<<", out);
    // Keys come out in the dictionary's own iteration order.
    for (const auto& [key, value] : dict) {
        write_name(key, out);
        out.push_back(' ');
        serialize(value, out);
    }
    put(">>", out);
}

// The types are matched exactly, so a bool is not taken for an integer. The last branch takes the
// remaining type, a reference. Nested containers recurse, so the call depth follows the nesting of
// the object.
void serialize(const Object& object, Buffer& out) {
    object.visit([&out](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) {
            put("null", out);
        } else if constexpr (std::is_same_v<T, bool>) {
            put(x ? "true" : "false", out);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            write_integer(x, out);
        } else if constexpr (std::is_same_v<T, double>) {
            write_real(x, out);
        } else if constexpr (std::is_same_v<T, PdfString>) {
            write_string(x, out);
        } else if constexpr (std::is_same_v<T, Name>) {
            write_name(x.bytes, out);
        } else if constexpr (std::is_same_v<T, Array>) {
            write_array(x, out);
        } else if constexpr (std::is_same_v<T, Dict>) {
            write_dict(x, out);
        } else if constexpr (std::is_same_v<T, Stream>) {
            write_stream(x, out);
        } else {
            write_ref(x, out);
        }
    });
}

void write_indirect(std::uint32_t num, std::uint16_t generation, const Object& object,
                    Buffer& out) {
    write_digits(num, out);
    out.push_back(' ');
    write_digits(generation, out);
    put(" obj\n", out);
    serialize(object, out);
    put("\nendobj\n", out);
}

// Writes a stream object without its data and returns the offset in `out` where the data belongs.
// No value means that the object was not a stream and is already complete.
std::optional<std::size_t> write_indirect_around_data(std::uint32_t num, std::uint16_t generation,
                                                      const Object& object, Buffer& out) {
    const Stream* s = object.as_stream();
    if (!s) {
        write_indirect(num, generation, object, out);
        return std::nullopt;
    }
    write_digits(num, out);
    out.push_back(' ');
    write_digits(generation, out);
    put(" obj\n", out);
    write_stream_head(*s, out);
    // Counted from the start of the whole buffer, including what was there before the call. It
    // holds until something is inserted ahead of it.
    const std::size_t at = out.size();
    // Must match the endings of write_stream and write_indirect, so that putting the data in at
    // the offset gives the same bytes as write_indirect.
    put("\nendstream\nendobj\n", out);
    return at;
}

}  // namespace dovel_cos::writer

namespace dovel_cos::object {

namespace {

void print_syntax(const writer::Buffer& out, std::ostream* os) {
    // Caps what is shown, so that a large stream does not flood the output; the dots tell that
    // text was cut.
    constexpr std::size_t kMaxShown = 2000;
    std::size_t n = std::min(out.size(), kMaxShown);
    os->write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(n));
    if (n < out.size()) *os << "...";
}

}  // namespace

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Object. Failed comparisons then show PDF syntax.
void PrintTo(const Object& object, std::ostream* os) {
    writer::Buffer out;
    writer::serialize(object, out);
    print_syntax(out, os);
}

void PrintTo(const Dict& dict, std::ostream* os) {
    writer::Buffer out;
    writer::write_dict(dict, out);
    print_syntax(out, os);
}

}  // namespace dovel_cos::object
