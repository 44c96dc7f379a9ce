/*
 * Reads PDF syntax from a byte span into objects, streams and cross-reference tables. Parser is a
 * cursor: its token methods move `pos` past what they matched and leave it where it was on a
 * mismatch, so callers can try one form after another. Containers recurse through direct_object,
 * which limits nesting by `allowance` and the number of values by `budget`; Mismatch lets the
 * caller try something else, while Abort ends the whole value. Containers under construction share
 * thread-local stacks. On top of this, _indirect_object reads a numbered object with its stream
 * data, and xref reads a table of offsets.
 */
#include "carbel/parser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "carbel/log.h"
#include "carbel/reader.h"

namespace carbel::parser {
namespace {

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is no hex digit, so callers test the sign before they combine digits.
int hex_value(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// NUL counts as white space here, while byte 11, the vertical tab, does not.
bool is_white(std::uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

// White space is included, so a name ends at either kind of byte.
bool is_delimiter(std::uint8_t c) {
    switch (c) {
        case '#': case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
            return true;
        default: return is_white(c);
    }
}

bool Parser::starts_with(std::string_view s) const {
    // `pos` may lie past the end of `in` (see _indirect_object), so it is capped before the
    // subtraction, which would otherwise wrap to a huge size.
    return in.size() - std::min(pos, in.size()) >= s.size() && std::memcmp(in.data() + pos, s.data(), s.size()) == 0;
}

bool Parser::tag(std::string_view s) {
    if (!starts_with(s)) return false;
    pos += s.size();
    return true;
}

bool Parser::eol() {
    // The pair comes first so that CR LF counts as one line end, not two.
    if (tag("\r\n")) return true;
    if (at_end()) return false;
    if (in[pos] == '\n' || in[pos] == '\r') {
        ++pos;
        return true;
    }
    return false;
}

bool Parser::comment() {
    if (at_end() || in[pos] != '%') return false;
    std::size_t p = pos + 1;
    while (p < in.size() && in[p] != '\r' && in[p] != '\n') ++p;
    // A comment has to end in a line end. One that runs into the end of the input is not matched,
    // and separator then stops at its '%'.
    if (p >= in.size()) return false;
    const std::size_t save = pos;
    pos = p;
    if (!eol()) {
        pos = save;
        return false;
    }
    return true;
}

// Accepts nothing at all as well, so it can be called between any two tokens. Each pass moves
// `pos` forward or leaves the loop.
void Parser::separator() {
    while (pos < in.size()) {
        if (is_white(in[pos])) {
            ++pos;
            continue;
        }
        if (in[pos] == '%' && comment()) continue;
        break;
    }
}

// Fails without touching `out` or `pos` when there is no digit or the value exceeds `max`. `max`
// must be at least 9, or the subtraction in the overflow test wraps.
bool Parser::unsigned_int(std::uint64_t& out, std::uint64_t max) {
    std::size_t p = pos;
    std::uint64_t v = 0;
    while (p < in.size() && is_digit(in[p])) {
        const unsigned d = in[p] - '0';
        // Tests v * 10 + d > max without computing it. With max 65535 and v 6553, digit 5 passes
        // since 65530 / 10 is 6553; digit 6 fails since 65529 / 10 is 6552.
        if (v > (max - d) / 10) return false;
        v = v * 10 + d;
        ++p;
    }
    if (p == pos) return false;
    out = v;
    pos = p;
    return true;
}

// Reads the two numbers that open both "12 0 obj" and "12 0 R". It also skips the white space
// after them, so the caller can test for the keyword at once.
bool Parser::object_id(ObjectId& out) {
    const std::size_t save = pos;
    std::uint64_t n = 0, g = 0;
    if (!unsigned_int(n, UINT32_MAX)) return false;
    separator();
    if (!unsigned_int(g, UINT16_MAX)) {
        pos = save;
        return false;
    }
    separator();
    out = ObjectId{static_cast<std::uint32_t>(n), static_cast<std::uint16_t>(g)};
    return true;
}

bool Parser::integer(std::int64_t& out) {
    std::size_t p = pos;
    bool neg = false;
    if (p < in.size() && (in[p] == '+' || in[p] == '-')) neg = in[p++] == '-';
    const std::size_t digits = p;
    std::uint64_t v = 0;
    // The negative range reaches one further: 2^63 is allowed after a minus sign, 2^63 - 1
    // otherwise.
    const std::uint64_t max = neg ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    while (p < in.size() && is_digit(in[p])) {
        const unsigned d = in[p] - '0';
        if (v > (max - d) / 10) return false;
        v = v * 10 + d;
        ++p;
    }
    if (p == digits) return false;
    // Negates in unsigned arithmetic, where 2^63 turns into the smallest int64 without a signed
    // overflow.
    out = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
    pos = p;
    return true;
}

// Requires a dot, so "12" is left to integer. "4." and ".5" both pass, a lone "." does not, and an
// exponent is not read.
bool Parser::real(float& out) {
    std::size_t p = pos;
    if (p < in.size() && (in[p] == '+' || in[p] == '-')) ++p;
    const std::size_t int_start = p;
    while (p < in.size() && is_digit(in[p])) ++p;
    const bool int_digits = p > int_start;
    if (p >= in.size() || in[p] != '.') return false;
    ++p;
    const std::size_t frac_start = p;
    while (p < in.size() && is_digit(in[p])) ++p;
    if (!int_digits && p == frac_start) return false;
    // strtof needs a terminated string, which the input span does not offer, so the matched bytes
    // are copied first.
    std::string text(reinterpret_cast<const char*>(in.data() + pos), p - pos);
    if (text == "." || text == "+." || text == "-.") return false;
    out = std::strtof(text.c_str(), nullptr);
    pos = p;
    return true;
}

// Gives the name without its slash. A slash with nothing usable after it is a valid empty name, so
// this returns false only when there is no slash.
bool Parser::name(std::string& out) {
    if (at_end() || in[pos] != '/') return false;
    std::size_t p = pos + 1;
    std::string s;
    while (p < in.size()) {
        const std::uint8_t c = in[p];
        // "#" and two hex digits stand for one byte: "/A#42" gives "AB". A byte decoded this way
        // joins the name even if it is a delimiter. With a malformed escape the name ends just
        // before the '#'.
        if (c == '#') {
            if (p + 2 < in.size()) {
                const int hi = hex_value(in[p + 1]), lo = hex_value(in[p + 2]);
                if (hi >= 0 && lo >= 0) {
                    s += static_cast<char>(hi << 4 | lo);
                    p += 3;
                    continue;
                }
            }
            break;
        }
        if (is_delimiter(c)) break;
        s += static_cast<char>(c);
        ++p;
    }
    out = std::move(s);
    pos = p;
    return true;
}

// Handles one escape and moves past it. It fails only when the backslash is the last byte of the
// input.
bool Parser::escape_sequence(std::vector<std::uint8_t>& out) {
    // pos is at the backslash.
    if (pos + 1 >= in.size()) return false;
    const std::uint8_t c = in[pos + 1];
    if (c >= '0' && c <= '7') {
        std::size_t p = pos + 1;
        unsigned v = 0;
        // Takes up to three octal digits: "\053" gives 43, and in "\0533" the last 3 is an
        // ordinary character. Values above 255 keep their low eight bits, so "\777" gives 255.
        for (int k = 0; k < 3 && p < in.size() && in[p] >= '0' && in[p] <= '7'; ++k, ++p) v = v * 8 + (in[p] - '0');
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        pos = p;
        return true;
    }
    switch (c) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case '\r':
            // An escaped line end adds nothing to the string. CR LF is skipped as a whole, three
            // bytes with the backslash.
            pos += (pos + 2 < in.size() && in[pos + 2] == '\n') ? 3 : 2;
            return true;
        case '\n': pos += 2; return true;
        // For any other character just the backslash is dropped. This covers "\(" and "\)", which
        // therefore do not count towards nesting.
        default: out.push_back(c); break;
    }
    pos += 2;
    return true;
}

// Collects string content up to a ')' that it leaves unread. The result is true however it stops,
// so callers must check for the ')' themselves.
bool Parser::inner_literal_string(std::uint32_t allowance, std::vector<std::uint8_t>& out) {
    while (pos < in.size()) {
        const std::uint8_t c = in[pos];
        if (c == '\\') {
            if (!escape_sequence(out)) return true;  // fits none: the repetition stops
            continue;
        }
        if (c == '\r' || c == '\n') {
            const std::size_t start = pos;
            eol();
            out.insert(out.end(), in.begin() + start, in.begin() + pos);
            continue;
        }
        if (c == '(') {
            if (allowance == 0) return true;
            const std::size_t save = pos;
            const std::size_t mark = out.size();
            ++pos;
            out.push_back('(');
            // Inner parentheses belong to the content: "(a(b)c)" yields "a(b)c". If the inner part
            // does not close, position and output go back to before its '(', and the outer levels
            // then fail as they find '(' where ')' should be.
            inner_literal_string(allowance - 1, out);
            if (!at_end() && in[pos] == ')') {
                ++pos;
                out.push_back(')');
                continue;
            }
            pos = save;
            out.resize(mark);
            return true;
        }
        if (c == ')') return true;
        // Copies a run of plain bytes in one go. The first byte has already been checked above, so
        // the run is never empty and the loop advances.
        const std::size_t start = pos;
        while (pos < in.size()) {
            const std::uint8_t d = in[pos];
            if (d == '\r' || d == '\n' || d == '(' || d == ')' || d == '\\') break;
            ++pos;
        }
        out.insert(out.end(), in.begin() + start, in.begin() + pos);
    }
    return true;
}

bool Parser::literal_string(std::vector<std::uint8_t>& out) {
    if (at_end() || in[pos] != '(') return false;
    const std::size_t save = pos;
    ++pos;
    out.clear();
    inner_literal_string(kStringNesting, out);
    if (at_end() || in[pos] != ')') {
        pos = save;
        out.clear();
        return false;
    }
    ++pos;
    return true;
}

// On failure `pos` has not moved, but `out` may hold the digits read so far.
bool Parser::hexadecimal_string(std::vector<std::uint8_t>& out) {
    if (at_end() || in[pos] != '<') return false;
    std::size_t p = pos + 1;
    std::vector<std::uint8_t>& s = out;
    s.clear();
    int pending = -1;
    while (true) {
        if (p >= in.size()) return false;
        const std::uint8_t c = in[p];
        if (c == '>') break;
        if (is_white(c)) {
            ++p;
            continue;
        }
        const int v = hex_value(c);
        if (v < 0) return false;
        if (pending < 0) pending = v;
        else {
            s.push_back(static_cast<std::uint8_t>(pending << 4 | v));
            pending = -1;
        }
        ++p;
    }
    // An odd last digit counts as if a zero followed: "<9>" gives the single byte 0x90.
    if (pending >= 0) s.push_back(static_cast<std::uint8_t>(pending << 4));
    pos = p + 1;
    return true;
}

namespace {

// Elements and entries of the containers being parsed on this thread, one
// frame per open container (nested ones above): each container is made at
// its close, in one block of its exact size.
std::vector<Object>& element_stack() {
    thread_local std::vector<Object> stack;
    return stack;
}
std::vector<object::DictEntry>& entry_stack() {
    thread_local std::vector<object::DictEntry> stack;
    return stack;
}

// The bytes of the string being parsed on this thread (strings hold no
// other objects, so one buffer serves every level).
object::Bytes& string_scratch() {
    thread_local object::Bytes scratch;
    // Clearing a vector keeps its capacity, so a large buffer is given up by swapping with an
    // empty one. This happens on the next use, when the earlier string has already been copied
    // into its object.
    if (scratch.capacity() > 65536) object::Bytes().swap(scratch);
    return scratch;
}

// Scratch items a thread keeps between parses.
constexpr std::size_t kKeptScratch = 4096;

// Drops a frame's items however its parse ends.
template <class T>
struct Frame {
    std::vector<T>& stack;
    // An index, not a pointer, because the vector may reallocate when this frame or a nested one
    // pushes. A span from items() is stale after a push for the same reason.
    std::size_t base;
    explicit Frame(std::vector<T>& s) : stack(s), base(s.size()) {}
    // Also runs on the early returns for Abort and Mismatch, so the enclosing frame finds the
    // stack ending with its own items.
    ~Frame() {
        stack.resize(base);
        // The outermost frame lets a large scratch go.
        if (base == 0 && stack.capacity() > kKeptScratch) std::vector<T>().swap(stack);
    }
    std::span<T> items() { return std::span<T>(stack).subspan(base); }
};

// Entries a dictionary frame holds before it becomes a dictionary of its
// own (whose key index keeps inserts constant-time).
constexpr std::size_t kFrameEntries = 16;

}  // namespace

// Writes `out` only on Ok. Mismatch puts `pos` back at the '[', while Abort leaves it wherever
// parsing stopped.
Status Parser::array(std::uint32_t allowance, std::uint64_t& budget, object::Array& out) {
    if (at_end() || in[pos] != '[') return Status::Mismatch;
    const std::size_t save = pos;
    ++pos;
    separator();
    Frame<Object> frame(element_stack());
    while (true) {
        Object member;
        const Status st = direct_object(allowance, budget, member);
        if (st == Status::Abort) return st;
        // Both the closing bracket and damaged content end the loop here; the check for ']' below
        // tells them apart. "[1 2 x]" stops at x and is rejected as a whole.
        if (st == Status::Mismatch) break;
        // Pushed only after the member is fully parsed and nested frames are gone, which keeps the
        // items of one array next to each other.
        frame.stack.push_back(std::move(member));
    }
    if (at_end() || in[pos] != ']') {
        pos = save;
        return Status::Mismatch;
    }
    ++pos;
    out = object::Array::from_moved(frame.items());
    return Status::Ok;
}

Status Parser::dictionary(std::uint32_t allowance, std::uint64_t& budget, Dictionary& out) {
    if (!starts_with("<<")) return Status::Mismatch;
    const std::size_t save = pos;
    pos += 2;
    separator();
    Frame<object::DictEntry> frame(entry_stack());
    // Past kFrameEntries the entries move to a dictionary of their own.
    std::optional<Dictionary> large;
    while (!starts_with(">>")) {
        const std::size_t pair_start = pos;
        std::string key;
        if (!name(key)) break;
        separator();
        Object value;
        const Status st = direct_object(allowance, budget, value);
        if (st == Status::Abort) return st;
        if (st == Status::Mismatch) {
            // Going back to the key means the ">>" test below meets a '/' and fails, so a key
            // without a value rejects the whole dictionary.
            pos = pair_start;
            break;
        }
        if (large) {
            large->insert(key, std::move(value));
            continue;
        }
        // A repeated key keeps its place and takes the later value.
        bool repeated = false;
        for (auto& e : frame.items())
            if (e.key == key) {
                e.value = std::move(value);
                repeated = true;
                break;
            }
        if (repeated) continue;
        frame.stack.push_back(object::DictEntry{object::Key(key), std::move(value)});
        // Keeps the linear search for repeated keys short. The 17th distinct key moves all entries
        // to `large`; the frame is then emptied, and later pairs go straight to `large`.
        if (frame.items().size() > kFrameEntries) {
            large.emplace();
            for (auto& e : frame.items()) large->insert(e.key.view(), std::move(e.value));
            frame.stack.resize(frame.base);
        }
    }
    if (!tag(">>")) {
        pos = save;
        return Status::Mismatch;
    }
    if (large) {
        large->shrink_to_fit();
        out = std::move(*large);
    } else {
        // The keys in the frame are already distinct, as repeats were merged on the way in.
        out = Dictionary::from_moved(frame.items());
    }
    return Status::Ok;
}

// The entry for members of containers. It takes one level off `allowance`, skips the white space
// after the value so the container sees the next token, and charges `budget` once the value is
// complete. "[1 2]" read through here costs three: two numbers and the array.
Status Parser::direct_object(std::uint32_t allowance, std::uint64_t& budget, Object& out) {
    if (allowance == 0) return Status::Abort;
    const Status st = direct_objects(allowance - 1, budget, out);
    if (st != Status::Ok) return st;
    separator();
    if (budget == 0) return Status::Abort;
    --budget;
    return Status::Ok;
}

// Chooses the form by the first byte and writes `out` only on Ok. It charges nothing for the value
// itself and leaves the white space after it unread.
Status Parser::direct_objects(std::uint32_t allowance, std::uint64_t& budget, Object& out) {
    if (at_end()) return Status::Mismatch;
    const std::uint8_t c = in[pos];
    switch (c) {
        case 'n':
            if (tag("null")) {
                out = Object(object::Null{});
                return Status::Ok;
            }
            return Status::Mismatch;
        case 't':
            if (tag("true")) {
                out = Object(true);
                return Status::Ok;
            }
            return Status::Mismatch;
        case 'f':
            if (tag("false")) {
                out = Object(false);
                return Status::Ok;
            }
            return Status::Mismatch;
        case '/': {
            std::string n;
            // The result needs no check, as name cannot fail once the slash is there.
            name(n);
            out = Object(object::Name(n));
            return Status::Ok;
        }
        case '(': {
            object::Bytes& s = string_scratch();
            if (!literal_string(s)) return Status::Mismatch;
            out = Object(object::String(s, object::StringForm::Literal));
            return Status::Ok;
        }
        case '<': {
            object::Bytes& s = string_scratch();
            // Tried before the dictionary. On "<<" it gives up at the second '<', which is no hex
            // digit, without moving `pos`.
            if (hexadecimal_string(s)) {
                out = Object(object::String(s, object::StringForm::Hexadecimal));
                return Status::Ok;
            }
            Dictionary d;
            const Status st = dictionary(allowance, budget, d);
            if (st == Status::Ok) out = Object(std::move(d));
            return st;
        }
        case '[': {
            object::Array a;
            const Status st = array(allowance, budget, a);
            if (st == Status::Ok) out = Object(std::move(a));
            return st;
        }
        default: break;
    }
    if (is_digit(c) || c == '+' || c == '-' || c == '.') {
        // A reference has to be tried before a plain number, or "12 0 R" would read as the integer
        // 12. For "1 2 3" object_id succeeds but no "R" follows, so the position is restored.
        if (is_digit(c)) {
            const std::size_t save = pos;
            ObjectId id;
            if (object_id(id) && tag("R")) {
                out = Object(id);
                return Status::Ok;
            }
            pos = save;
        }
        float f;
        // Comes before integer, which would take the 3 of "3.5" and leave ".5" behind.
        if (real(f)) {
            out = Object(f);
            return Status::Ok;
        }
        std::int64_t i;
        if (integer(i)) {
            out = Object(i);
            return Status::Ok;
        }
    }
    return Status::Mismatch;
}

namespace {

// The data of a stream whose Length is wrong, from the one "endstream" that
// closes an object inside the window; nothing when there is none or more.
std::optional<std::pair<std::size_t, std::size_t>> recover_length(Span input, std::size_t data_start,
                                                                  std::size_t window_end) {
    // Testing the order first keeps the unsigned subtraction from wrapping; 9 is the length of
    // "endstream".
    if (window_end < data_start || window_end - data_start < 9) return std::nullopt;
    static constexpr std::string_view kEnd = "endstream";
    std::optional<std::pair<std::size_t, std::size_t>> found;  // (data end, endstream position)
    std::size_t from = data_start;
    while (from + kEnd.size() <= window_end) {
        const void* hit = memmem(input.data() + from, window_end - from, kEnd.data(), kEnd.size());
        if (!hit) break;
        const std::size_t p = static_cast<const std::uint8_t*>(hit) - input.data();
        // Advances before the checks, so each `continue` below moves on to the next hit.
        from = p + 1;
        if (p == data_start) continue;
        const std::uint8_t before = input[p - 1];
        if (before != '\r' && before != '\n') continue;
        Parser tail(input.first(window_end), p + kEnd.size());
        tail.separator();
        // The word may also occur inside the data. It counts only at the start of a line and with
        // "endobj" next, apart from white space and comments.
        if (!tail.tag("endobj")) continue;
        if (tail.pos != window_end && !is_white(input[tail.pos])) continue;
        std::size_t data_end = p - 1;
        // The line end before "endstream" is not data. With data_start 100 and "abc" CR LF before
        // a hit at 105, the data ends at 103. The range check keeps the end from falling below
        // data_start.
        if (p >= data_start + 2 && input[p - 2] == '\r' && input[p - 1] == '\n') data_end = p - 2;
        // A second match makes the boundary ambiguous, so no length is given rather than a guess.
        if (found) return std::nullopt;
        found = std::pair{data_end, p};
    }
    return found;
}

// A stream's data: a range of the reader's file bytes where it can share
// them, else a copy.
object::SharedBytes parsed_stream_data(const reader::Reader* reader, Span data) {
    if (reader) return reader->stream_data(data);
    return object::SharedBytes(object::Bytes(data.begin(), data.end()));
}

}  // namespace

// Reads "n g obj", a value and an optional "endobj". A dictionary is tried first because only a
// dictionary can introduce a stream; any other value is parsed from the same place afterwards.
// Positions are relative to `input`, while `offset` serves only for error reports. `end_distance`
// counts back from the end of `input`.
Result<Parsed> _indirect_object(Span input, std::size_t offset, std::optional<ObjectId> expected,
                                const reader::Reader* reader, Seen& seen, bool recovery,
                                std::optional<std::size_t> end_distance) {
    const auto fail = [&] { return std::unexpected(Error::number(Error::Kind::IndirectObject, offset)); };
    // The object's own syntax (header, dictionary, value, keywords) ends by
    // the boundary: a string or container left open is not read on through
    // the objects after it. Stream data is taken by its Length from `input`.
    const std::size_t syntax_end =
        end_distance ? input.size() - std::min(*end_distance, input.size()) : input.size();
    // The shortened span starts at the same byte as `input`, so p.pos is a valid index into both.
    Parser p(input.first(syntax_end));
    p.separator();
    ObjectId id;
    if (!p.object_id(id) || !p.tag("obj")) return fail();
    p.separator();
    if (expected && *expected != id) return std::unexpected(Error::simple(Error::Kind::ObjectIdMismatch));

    Object result;
    bool have = false;
    const std::size_t value_start = p.pos;
    {
        std::uint64_t budget = kValueBudget;
        Dictionary dict;
        const Status st = p.dictionary(kNestingAllowance, budget, dict);
        if (st == Status::Abort) return fail();
        if (st == Status::Ok) {
            const std::size_t after_dict = p.pos;
            p.separator();
            bool is_stream = false;
            if (p.tag("stream")) {
                while (!p.at_end() && (p.in[p.pos] == ' ' || p.in[p.pos] == '\t')) ++p.pos;
                // Without a line end after the keyword this is no stream, and the dictionary alone
                // becomes the value.
                is_stream = p.eol();
            }
            if (!is_stream) {
                // The direct attempt would read this same dictionary.
                p.pos = after_dict;
                result = Object(std::move(dict));
                have = true;
            } else {
                const std::size_t data_start = p.pos;
                std::optional<std::int64_t> length;
                if (const Object* l = dict.find("Length")) {
                    if (const ObjectId* ref = l->get_if<ObjectId>()) {
                        if (reader) {
                            // A failed lookup is not an error here: `length` stays empty, as it
                            // does without a reader or without a Length entry.
                            auto got = reader->get_object(*ref, seen);
                            if (got)
                                if (auto v = got->as_integer()) length = *v;
                        }
                    } else if (auto v = l->as_integer()) {
                        length = *v;
                    }
                }
                if (!length) {
                    // With no length known, the stream keeps its dictionary and the position where
                    // its data starts, but gets no data here.
                    object::Stream s;
                    s.dictionary = std::move(dict);
                    s.content_offset = data_start;
                    result = Object(std::move(s));
                    have = true;
                } else {
                    if (*length < 0) return fail();
                    const std::size_t left = input.size() - data_start;
                    bool done = false;
                    // The sign was checked above, so the cast keeps the value. A Length beyond the
                    // input skips the direct attempt and leaves the case to recovery.
                    if (static_cast<std::uint64_t>(*length) <= left) {
                        // The length is believed only if "endstream" follows the data, with at
                        // most one line end between. With data at 50 and Length 10, the word must
                        // start at 60 or just after a line end there.
                        Parser q(input, data_start + static_cast<std::size_t>(*length));
                        q.eol();
                        if (q.tag("endstream")) {
                            auto data = parsed_stream_data(reader, input.subspan(data_start, static_cast<std::size_t>(*length)));
                            result = Object(object::Stream(std::move(dict), std::move(data)));
                            // `q` reads all of `input`, so this can put p.pos past the end of
                            // p.in. The calls below allow for that: separator does nothing and tag
                            // finds no match.
                            p.pos = q.pos;
                            done = true;
                        }
                    }
                    if (!done) {
                        if (!recovery || (reader && reader->strict)) return fail();
                        std::size_t window_end = input.size();
                        // A distance larger than the input gives a window end of 0, for which
                        // recover_length finds nothing.
                        if (end_distance) window_end = *end_distance > input.size() ? 0 : input.size() - *end_distance;
                        auto rec = recover_length(input, data_start, window_end);
                        if (!rec) return fail();
                        const std::size_t n = rec->first - data_start;
                        log::warnf("carbel::parser",
                                   "Stream Length is {}, but the unambiguous object boundary gives {} bytes; using the "
                                   "recovered length.",
                                   *length, n);
                        auto data = parsed_stream_data(reader, input.subspan(data_start, rec->first - data_start));
                        result = Object(object::Stream(std::move(dict), std::move(data)));
                        p.pos = rec->second + 9;
                    }
                    have = true;
                }
            }
        }
    }
    if (!have) {
        p.pos = value_start;
        // Starts over with a full budget, since the failed dictionary attempt may have used some.
        std::uint64_t budget = kValueBudget;
        if (p.direct_objects(kNestingAllowance, budget, result) != Status::Ok) return fail();
    }
    p.separator();
    // "endobj" may be absent; the object is accepted either way.
    if (p.tag("endobj")) p.separator();
    return Parsed{id, std::move(result), p.pos};
}

Result<std::pair<ObjectId, Object>> indirect_object(Span buffer, std::size_t offset, std::optional<ObjectId> expected,
                                                    const reader::Reader* reader, Seen& seen, std::size_t end_offset) {
    // Turned into a distance from the end, which stays the same once the front is cut off. With
    // 1000 bytes, offset 200 and end 700 the distance is 300; the remaining 800 bytes then end at
    // 500, the same place.
    const std::size_t end_distance = end_offset > buffer.size() ? 0 : buffer.size() - end_offset;
    auto parsed = _indirect_object(buffer.subspan(offset), offset, expected, reader, seen, true, end_distance);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // The parser saw only the part from `offset` on, so the data position is shifted back to one
    // in `buffer`.
    if (auto* s = parsed->object.get_if<object::Stream>())
        if (s->content_offset) *s->content_offset += offset;
    return std::pair{parsed->id, std::move(parsed->object)};
}

// Reads "xref" and its subsections, and returns them with the position after the last line
// matched. `strict` affects only which line ends an entry may have.
std::optional<std::pair<std::vector<XrefSubsection>, std::size_t>> xref(Span input, bool strict) {
    Parser p(input);
    if (!p.tag("xref")) return std::nullopt;
    p.tag(" ");
    if (!p.eol()) return std::nullopt;
    std::vector<XrefSubsection> subsections;
    while (true) {
        const std::size_t header = p.pos;
        std::uint64_t first = 0, count = 0;
        if (!p.unsigned_int(first, UINT64_MAX) || !p.tag(" ") || !p.unsigned_int(count, UINT32_MAX)) {
            // Text that is no subsection header, such as "trailer", ends the table and stays
            // unread for the caller.
            p.pos = header;
            break;
        }
        p.tag(" ");
        if (!p.eol()) {
            p.pos = header;
            break;
        }
        XrefSubsection sub{first, {}};
        // Lines are 20 bytes: a count beyond what the input can hold is not trusted.
        sub.lines.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, (input.size() - std::min(input.size(), p.pos)) / 20)));
        // Reads as many lines as match, whatever `count` says. A following header such as "10 5"
        // does not pass as a line, because no "n" or "f" comes after its numbers.
        while (true) {
            const std::size_t line = p.pos;
            std::uint64_t off = 0, gen = 0;
            bool ok = p.unsigned_int(off, UINT32_MAX) && p.tag(" ") && p.unsigned_int(gen, UINT32_MAX) && p.tag(" ");
            bool in_use = false;
            if (ok) {
                if (p.tag("n")) in_use = true;
                else if (!p.tag("f")) ok = false;
            }
            if (ok) {
                ok = p.tag(" \r") || p.tag(" \n") || p.tag("\r\n");
                // A single-byte line end gives a 19-byte line, which is accepted only outside
                // strict mode.
                if (!ok && !strict) ok = p.tag("\r") || p.tag("\n");
            }
            if (!ok) {
                p.pos = line;
                break;
            }
            sub.lines.push_back(XrefLine{static_cast<std::uint32_t>(off), static_cast<std::uint32_t>(gen), in_use});
        }
        subsections.push_back(std::move(sub));
    }
    // A header without any lines still counts as a subsection, so an empty table "0 0" is a result
    // and not a failure.
    if (subsections.empty()) return std::nullopt;
    return std::pair{std::move(subsections), p.pos};
}

}  // namespace carbel::parser
