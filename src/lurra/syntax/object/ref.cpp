#include "lurra/syntax/object/ref.h"

#include "lurra/syntax/object/number.h"

namespace lurra_syntax::object {

using byte_reader::is_regular;

namespace {

bool ref_is_digit(int b) { return b >= '0' && b <= '9'; }

// An optional single sign, digits, then the end or a byte that is neither
// "." nor regular. On failure the position goes back to the token's start.
bool skip_plain_integer(Reader& r) {
    const std::size_t start = r.pos;
    const int b = r.peek_at(0);
    if (b == '+' || b == '-') ++r.pos;
    const std::size_t digits = r.pos;
    while (r.pos < r.data.size() && ref_is_digit(r.data[r.pos])) ++r.pos;
    const int next = r.peek_at(0);
    if (r.pos == digits || (next >= 0 && (next == '.' || is_regular(static_cast<std::uint8_t>(next))))) {
        r.pos = start;
        return false;
    }
    return true;
}

// Two numbers and a keyword, read or skipped.
template <class Num>
bool pair_then(Reader& r, Num num, char keyword0, const char* keyword) {
    (void)keyword0;
    if (!num(r)) return false;
    r.skip_white_spaces_and_comments();
    if (!num(r)) return false;
    r.skip_white_spaces_and_comments();
    return r.eat(keyword);
}

}  // namespace

std::optional<ObjectIdentifier> ObjectIdentifier::read(Reader& r) {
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
    if (!r.eat("obj")) return std::nullopt;
    return ObjectIdentifier{*num, *gen};
}

bool ObjectIdentifier::skip(Reader& r) { return pair_then(r, skip_plain_integer, 'o', "obj"); }

namespace ref {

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

// Most arrays a page walk steps over are lists of references: the keyword
// is checked as one byte, leaving the reader as the general pair reading
// leaves it.
bool ObjRef::skip(Reader& r) {
    if (!skip_plain_integer(r)) return false;
    r.skip_white_spaces_and_comments();
    if (!skip_plain_integer(r)) return false;
    r.skip_white_spaces_and_comments();
    if (r.pos >= r.data.size()) {
        r.end_reached = true;
        return false;
    }
    if (r.data[r.pos] != 'R') return false;
    ++r.pos;
    return true;
}

}  // namespace ref
}  // namespace lurra_syntax::object
