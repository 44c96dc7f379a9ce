#include "lurra/syntax/object.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace lurra_syntax::object {

using byte_reader::is_regular;
using byte_reader::is_white_space;
using byte_reader::NESTING_LIMIT;

namespace {

constexpr double kPowersOf10[20] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
constexpr double kMaxFinite = std::numeric_limits<double>::max();

bool is_digit(int b) { return b >= '0' && b <= '9'; }

int hex_value(int b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}

// The two-byte sign prefix of both number grammars; true when negative.
bool read_signs(Reader& r, bool& any) {
    bool negative = false;
    any = false;
    for (int k = 0; k < 2; ++k) {
        int b = r.peek_at(0);
        if (b != '+' && b != '-') break;
        negative |= b == '-';
        any = true;
        ++r.pos;
    }
    return negative;
}

// Runs of digits and "-" (the skip grammar's body).
void skip_digits_and_minus(Reader& r) {
    r.skip_while([](std::uint8_t b) { return is_digit(b) || b == '-'; });
}

// Increases the shared nesting counter; false at the limit.
bool enter(Reader& r) {
    if (r.nesting >= NESTING_LIMIT) return false;
    ++r.nesting;
    return true;
}

// A value inside an array or dictionary: in content, one object; otherwise a
// reference first, then one object.
bool skip_value(Reader& r, bool in_content_stream) {
    if (in_content_stream) return Object::skip(r, true);
    std::size_t start = r.pos;
    if (ObjRef::skip(r)) return true;
    r.pos = start;
    return Object::skip(r, false);
}

}  // namespace

bool operator==(const Number& a, const Number& b) {
    if (a.is_integer != b.is_integer) return false;
    return a.is_integer ? a.integer == b.integer : a.real == b.real;
}

std::optional<Number> Number::read(Reader& r) {
    const std::size_t start = r.pos;
    bool signed_ = false;
    const bool negative = read_signs(r, signed_);
    std::uint64_t mantissa = 0;
    int dropped = 0, fraction = 0;
    bool point = false, digit = false;
    for (;;) {
        int b = r.peek();
        if (b < 0) break;
        if (is_digit(b)) {
            ++r.pos;
            digit = true;
            unsigned d = static_cast<unsigned>(b - '0');
            if (mantissa <= (UINT64_MAX - d) / 10) {
                mantissa = mantissa * 10 + d;
                if (point) ++fraction;
            } else if (!point) {
                ++dropped;
            }
        } else if (b == '.' && !point) {
            ++r.pos;
            point = true;
        } else if (b == '-' && digit) {
            r.skip_while([](std::uint8_t c) { return is_digit(c) || c == '-'; });
            break;
        } else {
            break;
        }
    }
    if (!digit) {
        if (negative || point) return Number::of_integer(0);
        r.pos = start;
        return std::nullopt;
    }
    int next = r.peek_at(0);
    if (next >= 0 && is_regular(static_cast<std::uint8_t>(next))) {
        r.pos = start;
        return std::nullopt;
    }
    const double v = static_cast<double>(mantissa);
    if (!point && dropped == 0) {
        if (mantissa <= static_cast<std::uint64_t>(INT64_MAX))
            return Number::of_integer(negative ? -static_cast<std::int64_t>(mantissa)
                                               : static_cast<std::int64_t>(mantissa));
        if (negative && mantissa == static_cast<std::uint64_t>(INT64_MAX) + 1)
            return Number::of_integer(INT64_MIN);
        return Number::of_real(negative ? -v : v);
    }
    double w = dropped > 0 ? v * std::pow(10.0, dropped) : v;
    if (!std::isfinite(w)) w = kMaxFinite;
    if (point && fraction > 0)
        w /= fraction < 20 ? kPowersOf10[fraction] : std::pow(10.0, fraction);
    return Number::of_real(negative ? -w : w);
}

bool Number::skip(Reader& r) {
    if (r.peek() < 0) return false;
    bool signed_ = false;
    read_signs(r, signed_);
    int b = r.peek();
    if (b < 0) return false;
    if (b == '-' || is_digit(b)) {
        skip_digits_and_minus(r);
        if (r.peek_at(0) == '.') {
            ++r.pos;
            skip_digits_and_minus(r);
        }
    } else if (b == '.') {
        ++r.pos;
        skip_digits_and_minus(r);
    } else {
        return signed_ && (is_white_space(static_cast<std::uint8_t>(b)) || b == '(' || b == '<');
    }
    int next = r.peek();
    return next < 0 || !is_regular(static_cast<std::uint8_t>(next));
}

std::optional<std::int32_t> read_i32(Reader& r) {
    auto n = Number::read(r);
    if (!n) return std::nullopt;
    std::int64_t v;
    if (n->is_integer) {
        v = n->integer;
    } else if (std::isnan(n->real)) {
        v = 0;
    } else if (n->real >= 9.2233720368547758e18) {
        v = INT64_MAX;
    } else if (n->real <= -9.2233720368547758e18) {
        v = INT64_MIN;
    } else {
        v = static_cast<std::int64_t>(n->real);
    }
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

bool operator==(const ByteText& a, const ByteText& b) {
    Bytes x = a.bytes(), y = b.bytes();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
}

std::optional<Name> Name::new_escaped(Bytes raw) {
    std::vector<std::uint8_t> out;
    out.reserve(raw.size());
    for (std::size_t k = 0; k < raw.size(); ++k) {
        if (raw[k] != '#') {
            out.push_back(raw[k]);
            continue;
        }
        if (k + 2 >= raw.size()) return std::nullopt;
        int hi = hex_value(raw[k + 1]), lo = hex_value(raw[k + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        k += 2;
    }
    return Name{ByteText::owned(std::move(out))};
}

std::optional<Name> Name::read(Reader& r) {
    if (r.peek() != '/') return std::nullopt;
    std::size_t start = ++r.pos;
    r.skip_while(is_regular);
    Bytes run = r.data.subspan(start, r.pos - start);
    if (std::memchr(run.data(), '#', run.size()) == nullptr) return Name{ByteText::borrowed(run)};
    return new_escaped(run);
}

bool Name::is(const char* text) const {
    Bytes b = bytes();
    std::size_t n = std::strlen(text);
    return b.size() == n && std::memcmp(b.data(), text, n) == 0;
}

namespace {

// Finds the end of a literal string; the content is [content_start, end - 1).
bool skip_literal(Reader& r) {
    ++r.pos;  // "("
    int depth = 1;
    while (r.pos < r.data.size()) {
        std::uint8_t b = r.data[r.pos++];
        if (b == '\\') {
            if (r.pos >= r.data.size()) break;
            ++r.pos;
        } else if (b == '(') {
            ++depth;
        } else if (b == ')' && --depth == 0) {
            return true;
        }
    }
    r.end_reached = true;
    return false;
}

bool skip_hex(Reader& r) {
    ++r.pos;  // "<"
    while (r.pos < r.data.size()) {
        std::uint8_t b = r.data[r.pos];
        if (b == '>') {
            ++r.pos;
            return true;
        }
        if (hex_value(b) < 0 && !is_white_space(b)) return false;
        ++r.pos;
    }
    r.end_reached = true;
    return false;
}

std::vector<std::uint8_t> unescape_literal(Bytes c) {
    std::vector<std::uint8_t> out;
    out.reserve(c.size());
    auto skip_breaks = [&](std::size_t& k) {
        while (k < c.size() && (c[k] == '\r' || c[k] == '\n')) ++k;
    };
    for (std::size_t k = 0; k < c.size();) {
        std::uint8_t b = c[k];
        if (b == '\r' || b == '\n') {
            out.push_back('\n');
            skip_breaks(k);
            continue;
        }
        if (b != '\\' || k + 1 >= c.size()) {
            out.push_back(b);
            ++k;
            continue;
        }
        std::uint8_t e = c[k + 1];
        k += 2;
        switch (e) {
            case 'n': out.push_back(10); break;
            case 'r': out.push_back(13); break;
            case 't': out.push_back(9); break;
            case 'b': out.push_back(8); break;
            case 'f': out.push_back(12); break;
            case '\r':
            case '\n': skip_breaks(k); break;
            default:
                if (e >= '0' && e <= '7') {
                    unsigned v = e - '0';
                    for (int n = 0; n < 2 && k < c.size() && c[k] >= '0' && c[k] <= '7'; ++n)
                        v = v * 8 + (c[k++] - '0');
                    if (v <= 0377) out.push_back(static_cast<std::uint8_t>(v));
                } else {
                    out.push_back(e);
                }
        }
    }
    return out;
}

}  // namespace

bool String::skip(Reader& r) {
    int b = r.peek();
    if (b == '(') return skip_literal(r);
    if (b == '<') return skip_hex(r);
    return false;
}

std::optional<String> String::read(Reader& r) {
    const std::size_t start = r.pos;
    int b = r.peek();
    if (b == '(') {
        if (!skip_literal(r)) return std::nullopt;
        Bytes c = r.data.subspan(start + 1, r.pos - start - 2);
        bool plain = std::none_of(c.begin(), c.end(),
                                  [](std::uint8_t x) { return x == '\\' || x == '\r' || x == '\n'; });
        if (plain) return String{ByteText::borrowed(c)};
        return String{ByteText::owned(unescape_literal(c))};
    }
    if (b != '<' || !skip_hex(r)) return std::nullopt;
    Bytes c = r.data.subspan(start + 1, r.pos - start - 2);
    std::vector<std::uint8_t> out;
    out.reserve(c.size() / 2 + 1);
    int high = -1;
    for (std::uint8_t x : c) {
        int v = hex_value(x);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0) out.push_back(static_cast<std::uint8_t>(high * 16));
    return String{ByteText::owned(std::move(out))};
}

std::optional<ObjRef> ObjRef::read(Reader& r) {
    const std::size_t start = r.pos;
    auto num = read_i32(r);
    if (!num) {
        r.pos = start;
        return std::nullopt;
    }
    r.skip_white_spaces_and_comments();
    auto gen = read_i32(r);
    if (!gen) return std::nullopt;
    r.skip_white_spaces_and_comments();
    if (r.peek() != 'R') return std::nullopt;
    ++r.pos;
    return ObjRef{*num, *gen};
}

namespace {

bool skip_plain_integer(Reader& r) {
    const std::size_t start = r.pos;
    int b = r.peek_at(0);
    if (b == '+' || b == '-') ++r.pos;
    std::size_t digits = r.pos;
    while (r.pos < r.data.size() && is_digit(r.data[r.pos])) ++r.pos;
    int next = r.peek_at(0);
    if (r.pos == digits || (next >= 0 && (next == '.' || is_regular(static_cast<std::uint8_t>(next))))) {
        r.pos = start;
        return false;
    }
    return true;
}

}  // namespace

bool ObjRef::skip(Reader& r) {
    if (!skip_plain_integer(r)) return false;
    r.skip_white_spaces_and_comments();
    if (!skip_plain_integer(r)) return false;
    r.skip_white_spaces_and_comments();
    if (r.peek() != 'R') return false;
    ++r.pos;
    return true;
}

bool Array::skip(Reader& r, bool in_content_stream) {
    if (r.peek() != '[') return false;
    ++r.pos;
    if (!enter(r)) return false;
    bool ok = false;
    for (;;) {
        r.skip_white_spaces_and_comments();
        int b = r.peek();
        if (b < 0) break;
        if (b == ']') {
            ++r.pos;
            ok = true;
            break;
        }
        if (!skip_value(r, in_content_stream)) break;
    }
    --r.nesting;
    return ok;
}

std::optional<Array> Array::read(Reader& r, ReaderContext context) {
    const std::size_t start = r.pos;
    if (!skip(r, context.in_content_stream)) {
        r.pos = start;
        return std::nullopt;
    }
    return Array{r.data.subspan(start + 1, r.pos - start - 2), context};
}

std::vector<std::optional<Object>> Array::elements() const {
    std::vector<std::optional<Object>> out;
    Reader r(content);
    for (;;) {
        r.skip_white_spaces_and_comments();
        if (r.at_end()) break;
        std::size_t start = r.pos;
        if (ObjRef::read(r)) {
            out.emplace_back();
            continue;
        }
        r.pos = start;
        auto o = Object::read(r, context);
        if (!o || r.pos == start) break;
        out.push_back(std::move(o));
    }
    return out;
}

std::size_t Array::size() const { return elements().size(); }

bool operator==(const Array& a, const Array& b) {
    return a.content.size() == b.content.size() &&
           std::equal(a.content.begin(), a.content.end(), b.content.begin());
}

std::optional<Dict> Dict::read_inner(Reader& r, ReaderContext context, bool opening,
                                     const char* closing) {
    const std::size_t start = r.pos;
    if (!enter(r)) return std::nullopt;
    struct Leave {
        Reader& r;
        ~Leave() { --r.nesting; }
    } leave{r};
    if (opening && !r.eat("<<")) return std::nullopt;
    auto repr = std::make_shared<Repr>();
    repr->context = context;
    repr->inline_image = !opening;
    for (;;) {
        r.skip_white_spaces_and_comments();
        if (r.eat(closing)) break;
        std::size_t key_pos = r.pos;
        auto key = Name::read(r);
        if (!key) {
            r.pos = key_pos;
            if (!opening || !Object::read(r, context)) return std::nullopt;
            continue;
        }
        r.skip_white_spaces_and_comments();
        std::size_t value = r.pos;
        Bytes k = key->bytes();
        std::vector<std::uint8_t> kb(k.begin(), k.end());
        auto it = std::find_if(repr->index.begin(), repr->index.end(),
                               [&](const auto& e) { return e.first == kb; });
        if (it != repr->index.end()) {
            it->second = value - start;
        } else {
            repr->index.emplace_back(std::move(kb), value - start);
        }
        if (!skip_value(r, context.in_content_stream)) {
            r.pos = value;
            return std::nullopt;
        }
    }
    repr->text = r.data.subspan(start, r.pos - start);
    Dict d;
    d.repr_ = std::move(repr);
    return d;
}

bool Dict::skip(Reader& r, bool in_content_stream) {
    if (!r.eat("<<")) return false;
    if (!enter(r)) return false;
    bool ok = false;
    for (;;) {
        r.skip_white_spaces_and_comments();
        if (r.eat(">>")) {
            ok = true;
            break;
        }
        int b = r.peek();
        if (b < 0) break;
        if (b == '/') {
            ++r.pos;
            r.skip_while(is_regular);
            r.skip_white_spaces_and_comments();
            if (!skip_value(r, in_content_stream)) break;
        } else if (!Object::skip(r, in_content_stream)) {
            break;
        }
    }
    --r.nesting;
    return ok;
}

const std::pair<std::vector<std::uint8_t>, std::size_t>* Dict::find(const char* key) const {
    if (!repr_) return nullptr;
    std::size_t n = std::strlen(key);
    for (const auto& e : repr_->index)
        if (e.first.size() == n && std::memcmp(e.first.data(), key, n) == 0) return &e;
    return nullptr;
}

bool Dict::contains_key(const char* key) const { return find(key) != nullptr; }

std::optional<Object> Dict::get(const char* key) const {
    const auto* e = find(key);
    if (!e) return std::nullopt;
    Reader r(repr_->text.subspan(e->second));
    if (ObjRef::read(r)) return std::nullopt;  // detached: references lead nowhere
    r.pos = 0;
    r.end_reached = false;
    return Object::read(r, repr_->context);
}

Bytes Dict::text() const { return repr_ ? repr_->text : Bytes(); }

bool operator==(const Dict& a, const Dict& b) {
    Bytes x = a.text(), y = b.text();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
}

bool operator==(const Stream& a, const Stream& b) {
    return a.dict == b.dict && a.data.size() == b.data.size() &&
           std::equal(a.data.begin(), a.data.end(), b.data.begin());
}

std::optional<Object> Object::read(Reader& r, ReaderContext context) {
    const std::size_t start = r.pos;
    int b = r.peek();
    if (b < 0) return std::nullopt;
    if (b == '+' || b == '-' || b == '.' || is_digit(b)) {
        if (auto n = Number::read(r)) return Object(*n);
        return std::nullopt;
    }
    switch (b) {
        case '/':
            if (auto n = Name::read(r)) return Object(std::move(*n));
            return std::nullopt;
        case '(':
            if (auto s = String::read(r)) return Object(std::move(*s));
            r.pos = start;
            return std::nullopt;
        case '<': {
            if (r.remaining() < 2) {
                r.end_reached = true;
                return std::nullopt;
            }
            if (r.data[r.pos + 1] != '<') {
                if (auto s = String::read(r)) return Object(std::move(*s));
                r.pos = start;
                return std::nullopt;
            }
            Reader copy = r;
            auto d = Dict::read(copy, context);
            copy.skip_white_spaces_and_comments();
            r.end_reached |= copy.end_reached;
            if (!d) return std::nullopt;
            // A stream needs its document to find its length; without one
            // (the detached context) it cannot be read.
            if (copy.remaining() >= 6 && std::memcmp(&copy.data[copy.pos], "stream", 6) == 0)
                return std::nullopt;
            r.pos = copy.pos;
            return Object(std::move(*d));
        }
        case '[':
            if (auto a = Array::read(r, context)) return Object(*a);
            return std::nullopt;
        case 't':
        case 'f':
            if (r.eat("true")) return Object(true);
            if (r.eat("false")) return Object(false);
            r.pos = start;
            return std::nullopt;
        case 'n':
            if (r.eat("null")) return Object(Null{});
            return std::nullopt;
        default:
            if (!is_regular(static_cast<std::uint8_t>(b))) return std::nullopt;
            r.skip_while(is_regular);
            return Object(Null{});
    }
}

bool Object::skip(Reader& r, bool in_content_stream) {
    int b = r.peek();
    if (b < 0) return false;
    if (b == '+' || b == '-' || b == '.' || is_digit(b)) return Number::skip(r);
    switch (b) {
        case '/':
            ++r.pos;
            r.skip_while(is_regular);
            return true;
        case '<':
            if (r.peek_at(1) == '<') return Dict::skip(r, in_content_stream);
            if (r.peek_at(1) < 0) {
                r.end_reached = true;
                return false;
            }
            return String::skip(r);
        case '(':
            return String::skip(r);
        case '[':
            return Array::skip(r, in_content_stream);
        case 't':
            return r.eat("true");
        case 'f':
            return r.eat("false");
        case 'n':
            if (r.eat("null")) return true;
            break;
        default:
            break;
    }
    if (!is_regular(static_cast<std::uint8_t>(b))) return false;
    r.skip_while(is_regular);
    return true;
}

}  // namespace lurra_syntax::object
