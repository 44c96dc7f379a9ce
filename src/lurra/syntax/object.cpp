/*
 * Turns the bytes at a reader's position into one PDF value, or passes over one without building
 * it, choosing by the first byte. Reading hands over to the matching type, and a dictionary
 * followed by "stream" goes on to become a stream. Skipping is how an array finds its closing
 * bracket, and it recurses through nested values. Outside content streams, the ends found for
 * arrays and dictionaries go into a memo, so reading nested ones level by level need not scan the
 * same bytes again.
 */
#include "lurra/syntax/object.h"

#include <cstring>

#include "lurra/syntax/object/skip_memo.h"

namespace lurra_syntax::object {

using byte_reader::is_regular;

namespace {
// Takes the int that peek gives, which is negative at the end of the data and so no digit.
bool is_digit(int b) { return b >= '0' && b <= '9'; }
bool starts_number(int b) { return b == '+' || b == '-' || b == '.' || is_digit(b); }

// An array or dictionary skipped outside content, through the memo in force
// where it covers the reader.
template <class Skip>
bool skip_compound(Reader& r, Skip skip) {
    SkipMemo* memo = skip_memo();
    // Whether a skip succeeds depends on the nesting already reached and not just on the bytes, so
    // a kept end holds only for a reader the memo covers.
    if (!memo || !memo->covers(r.data, r.nesting, string::LiteralNestingLimit::current())) return skip(r);
    const std::size_t start = r.pos;
    if (auto kept = memo->find(start)) {
        r.pos = kept->end;
        if (kept->end_reached) r.end_reached = true;
        return true;
    }
    const bool reached_before = r.end_reached;
    // The flag is cleared so that the memo records what this skip alone did; an earlier true is
    // put back below.
    r.end_reached = false;
    const bool ok = skip(r);
    // Failures are not kept, so a failing skip runs again in full.
    if (ok) memo->keep({start, r.pos, r.end_reached});
    r.end_reached = r.end_reached || reached_before;
    return ok;
}
}  // namespace

std::optional<Object> Object::read(Reader& r, const ReaderContext& context) {
    const std::size_t start = r.pos;
    const int b = r.peek();
    if (b < 0) return std::nullopt;
    if (starts_number(b)) {
        if (auto n = Number::read(r)) return Object(*n);
        return std::nullopt;
    }
    switch (b) {
        case '/':
            if (auto n = Name::read(r)) return Object(std::move(*n));
            r.pos = start;
            return std::nullopt;
        case '(':
            if (auto s = String::read(r, context)) return Object(std::move(*s));
            r.pos = start;
            return std::nullopt;
        case '<': {
            // A lone "<" at the end could open a string or a dictionary, so the end is reported as
            // reached.
            if (r.remaining() < 2) {
                r.end_reached = true;
                return std::nullopt;
            }
            if (r.data[r.pos + 1] != '<') {
                if (auto s = String::read(r, context)) return Object(std::move(*s));
                r.pos = start;
                return std::nullopt;
            }
            // The dictionary is read once: a stream's body is read on from its
            // end (read again, dictionaries nested in key places, each followed
            // by "stream", would double the work at every level).
            Reader copy = r;
            auto d = Dict::read(copy, context);
            const std::size_t dict_end = copy.pos;
            copy.skip_white_spaces_and_comments();
            // The flag is carried over even when the dictionary fails, since the work was done on
            // the copy.
            r.end_reached |= copy.end_reached;
            if (!d) return std::nullopt;
            if (copy.remaining() >= 6 && std::memcmp(&copy.data[copy.pos], "stream", 6) == 0) {
                r.pos = dict_end;
                auto s = Stream::read_after_dict(r, std::move(*d), start);
                if (!s) {
                    r.pos = start;
                    return std::nullopt;
                }
                return Object(std::move(*s));
            }
            // A plain dictionary also consumes the white space and comments after it: in "<< >> 5"
            // the position ends at 6, on the digit.
            r.pos = copy.pos;
            return Object(std::move(*d));
        }
        case '[':
            if (auto a = Array::read(r, context)) return Object(std::move(*a));
            return std::nullopt;
        case 't':
        case 'f':
            if (auto v = reader::Readable<bool>::read(r, context)) return Object(*v);
            r.pos = start;
            return std::nullopt;
        case 'n':
            if (r.eat("null")) return Object(Null{});
            return std::nullopt;
        default:
            // A delimiter such as "]" starts no value and stays unread, while an unknown word is
            // consumed and reads as null.
            if (!is_regular(static_cast<std::uint8_t>(b))) return std::nullopt;
            r.skip_while(is_regular);
            return Object(Null{});
    }
}

bool Object::skip(Reader& r, bool in_content_stream) {
    const int b = r.peek();
    if (b < 0) return false;
    if (starts_number(b)) return Number::skip(r);
    switch (b) {
        case '/':
            ++r.pos;
            r.skip_while(is_regular);
            return true;
        case '<':
            if (r.peek_at(1) == '<') {
                // Content streams go past the memo, because arrays there are skipped without
                // trying references and an end kept for one mode need not hold for the other.
                if (in_content_stream) return Dict::skip(r, true);
                return skip_compound(r, [](Reader& x) { return Dict::skip(x, false); });
            }
            if (r.peek_at(1) < 0) {
                r.end_reached = true;
                return false;
            }
            return String::skip(r);
        case '(':
            return String::skip(r);
        case '[':
            if (in_content_stream) return Array::skip(r, true);
            return skip_compound(r, [](Reader& x) { return Array::skip(x, false); });
        case 't':
        case 'f':
            return number::skip_bool(r);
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
