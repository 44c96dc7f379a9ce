#include "cos/parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "cos/parse_memo.h"
#include "cos/plain_number.h"
#include "cos/utf8.h"
#include "platform/cpu_features.h"

namespace dovel_cos::parser {

using object::Array;
using object::Dict;
using object::Name;
using object::Object;
using object::ObjRef;
using object::PdfString;

namespace {

constexpr const auto& kClass = kByteClasses;
constexpr ByteClass kRegular = kRegularByte, kSpace = kSpaceByte;

constexpr int hex_value(std::uint8_t b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}

// The value of each hex digit byte; 0xFF for every other byte.
constexpr std::array<std::uint8_t, 256> kHexDigit = [] {
    std::array<std::uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        const int v = hex_value(static_cast<std::uint8_t>(b));
        t[b] = v < 0 ? 0xFF : static_cast<std::uint8_t>(v);
    }
    return t;
}();

using plain::is_digit;

std::string_view as_text(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

std::unexpected<CosError> fail(std::string message, std::size_t pos) {
    return std::unexpected(CosError::syntax(std::move(message), pos));
}

// Reads a whole decimal floating-point text (optional sign, digits with an
// optional period, optional exponent, or inf/infinity/nan in any case).
std::optional<double> parse_float(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string_view body = s;
    if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
    if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (end != s.data() + s.size()) {
        // from_chars takes no leading '+'.
        if (s[0] != '+') return std::nullopt;
        auto r = std::from_chars(s.data() + 1, s.data() + s.size(), v);
        if (r.ptr != s.data() + s.size()) return std::nullopt;
        ec = r.ec;
    }
    if (ec == std::errc::result_out_of_range) {
        std::string copy(s);
        v = std::strtod(copy.c_str(), nullptr);  // gives +-HUGE_VAL or 0 as appropriate
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    // Only the words inf, infinity and nan (not nan(...)) are accepted.
    if (std::isnan(v) && body.size() != 3) return std::nullopt;
    return v;
}

// A token holding a period: the longest valid decimal prefix, else 0.0.
double real_prefix(std::string_view s) {
    while (!s.empty() && s[0] == '+') s.remove_prefix(1);
    std::string collapsed;
    if (s.find("--") != std::string_view::npos) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            collapsed.push_back(s[i]);
            if (s[i] == '-' && i + 1 < s.size() && s[i + 1] == '-') ++i;
        }
        s = collapsed;
    }
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    auto digits = [&s](std::size_t& k) {
        std::size_t n = 0;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k, ++n;
        return n;
    };
    std::size_t n = digits(i);
    if (i < s.size() && s[i] == '.') {
        std::size_t k = i + 1;
        std::size_t m = digits(k);
        if (n + m > 0) {
            i = k;
            n += m;
        }
    }
    if (n == 0) return 0.0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t k = i + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (digits(k) > 0) i = k;
    }
    return parse_float(s.substr(0, i)).value_or(0.0);
}

using plain::plain_number;

}  // namespace

// Out of line: the rare plain decimal of many digits.
std::optional<plain::PlainNumber> plain::converted_plain(const std::uint8_t* p, std::size_t start,
                                                         std::size_t end) {
    PlainNumber n;
    const char* first = reinterpret_cast<const char*>(p + start);
    const char* last = reinterpret_cast<const char*>(p + end);
    auto [stop, ec] = std::from_chars(first, last, n.value);
    if (ec != std::errc() || stop != last) return std::nullopt;
    n.real = true;
    n.end = end;
    return n;
}


std::string quoted(ByteView token) {
    std::string out = "\"";
    object::Decode d(token, object::Decode::Mode::Utf8Lossy);
    while (auto c = d.next()) {
        char32_t ch = *c;
        if (ch == '"' || ch == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(ch));
        } else if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F) || ch == 0xAD ||
                   (ch >= 0x200B && ch <= 0x200F) || ch == 0x2028 || ch == 0x2029 ||
                   ch == 0xFEFF) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(ch));
        } else {
            utf8::append(ch, out);
        }
    }
    out.push_back('"');
    return out;
}

namespace {

// Idle lexer buffers of this thread. A few are kept (lexers nest when a
// stream length is resolved while an object is read), each only while its
// buffers stay small; the rest are freed.
constexpr std::size_t kPooledScratch = 4;
constexpr std::size_t kPooledItems = 1024;
constexpr std::size_t kPooledBytes = 16384;

struct ScratchPool {
    std::vector<Lexer::Scratch*> idle;
    ScratchPool() { idle.reserve(kPooledScratch); }
    ~ScratchPool();
};
// Set once this thread's pool is gone, so a lexer ending later frees its
// buffers itself.
thread_local bool pool_gone = false;

ScratchPool& pool() {
    thread_local ScratchPool p;
    return p;
}

ScratchPool::~ScratchPool() {
    for (Lexer::Scratch* s : idle) delete s;
    idle.clear();
    pool_gone = true;
}

void release_scratch(Lexer::Scratch* s) {
    if (!s) return;
    s->items.clear();
    s->entries.clear();
    s->bytes.clear();
    s->plain.clear();
    if (pool_gone || s->items.capacity() > kPooledItems || s->entries.capacity() > kPooledItems ||
        s->bytes.capacity() > kPooledBytes || s->plain.capacity() > kPooledItems) {
        delete s;
        return;
    }
    ScratchPool& p = pool();
    if (p.idle.size() >= kPooledScratch) {
        delete s;
        return;
    }
    p.idle.push_back(s);
}

}  // namespace

Lexer::~Lexer() { release_scratch(scratch_); }

Lexer& Lexer::operator=(const Lexer& o) {
    data = o.data;
    pos = o.pos;
    count = o.count;
    memo = nullptr;
    return *this;
}

Lexer& Lexer::operator=(Lexer&& o) noexcept {
    if (this != &o) {
        data = o.data;
        pos = o.pos;
        count = o.count;
        memo = o.memo;
        nested = o.nested;
        release_scratch(std::exchange(scratch_, std::exchange(o.scratch_, nullptr)));
    }
    return *this;
}

Lexer::Scratch& Lexer::scratch() {
    if (!scratch_) {
        if (!pool_gone && !pool().idle.empty()) {
            scratch_ = pool().idle.back();
            pool().idle.pop_back();
        } else {
            scratch_ = new Scratch();
        }
    }
    return *scratch_;
}

void Lexer::skip_ws() { pos = plain::skip_blank(data.data(), data.size(), pos); }

ByteView Lexer::token() {
    const std::size_t start = pos;
    const std::uint8_t* p = data.data();
    const std::size_t n = data.size();
    std::size_t i = start;
    while (i < n && kClass[p[i]] == kRegular) ++i;
    pos = i;
    return data.subspan(start, i - start);
}

bool Lexer::eat_keyword(std::string_view keyword) {
    skip_ws();
    std::size_t k = keyword.size();
    if (data.size() - pos < k) return false;
    for (std::size_t i = 0; i < k; ++i) {
        if (data[pos + i] != static_cast<std::uint8_t>(keyword[i])) return false;
    }
    if (pos + k < data.size() && kClass[data[pos + k]] == kRegular) return false;
    pos += k;
    return true;
}

CosError Lexer::err(std::size_t position) const {
    return CosError::syntax("unterminated array", position);
}

std::expected<Object, CosError> Lexer::object() {
    count = 0;
    return object_depth(0);
}

std::expected<Object, CosError> Lexer::object_depth(std::uint32_t depth) {
    if (depth > kMaxDepth) {
        if (memo) ++memo->limit_events;
        return fail("nesting too deep", pos);
    }
    if (count < std::numeric_limits<std::uint64_t>::max()) ++count;
    if (count > kMaxObjects) return fail("object too large", pos);
    skip_ws();
    if (at_end()) return fail("unexpected end of data", data.size());
    std::uint8_t b = data[pos];
    switch (b) {
        case '(': {
            ++pos;
            auto s = literal_string();
            if (!s) return std::unexpected(std::move(s.error()));
            return Object(std::move(*s));
        }
        case '<':
            if (pos + 1 < data.size() && data[pos + 1] == '<') {
                pos += 2;
                return dict_body(depth);
            } else {
                ++pos;
                auto s = hex_string();
                if (!s) return std::unexpected(std::move(s.error()));
                return Object(std::move(*s));
            }
        case '[':
            ++pos;
            return array_body(depth);
        case '/':
            ++pos;
            return Object(name_body());
        case '+':
        case '-':
        case '.':
            return number();
        default:
            if (is_digit(b)) return number();
            return keyword();
    }
}

std::expected<Object, CosError> Lexer::keyword() {
    std::size_t start = pos;
    ByteView t = token();
    if (t.empty()) {
        ++pos;
        return fail(fmt::format("unexpected byte 0x{:02x}", data[start]), start);
    }
    std::string_view s = as_text(t);
    if (s == "true") return Object(true);
    if (s == "false") return Object(false);
    if (s == "null") return Object();
    return fail(fmt::format("unexpected keyword {}", quoted(t)), start);
}

namespace {

// With the lexer just after the non-negative integer `n`: takes
// "<generation> R" when it follows (the position after it) and gives the
// reference; otherwise the position is unchanged.
std::optional<ObjRef> reference_after(Lexer& lx, std::int64_t n) {
    const auto ref = plain::reference_after(lx.data.data(), lx.data.size(), lx.pos, n);
    if (!ref) return std::nullopt;
    lx.pos = ref->end;
    return ref->ref;
}

// plain_number_object's reading into a plain item: false, the position
// unchanged, where that gives nothing.
bool plain_number_item(Lexer& lx, Lexer::PlainItem& item) {
    const auto n = plain_number(lx.data.data(), lx.data.size(), lx.pos);
    if (!n) return false;
    lx.pos = n->end;
    item.generation = 0;
    if (n->real) {
        item.kind = Object::Kind::Real;
        item.real = n->value;
        return true;
    }
    if (n->integer >= 0) {
        if (const auto ref = reference_after(lx, n->integer)) {
            item.kind = Object::Kind::Reference;
            item.integer = ref->num;
            item.generation = ref->generation;
            return true;
        }
    }
    item.kind = Object::Kind::Integer;
    item.integer = n->integer;
    return true;
}

// plain_number_item for an element of an array: the integer `next` holds is
// taken as it was read.
bool element_item(Lexer& lx, Lexer::PlainItem& item, plain::NextInteger& next) {
    std::int64_t integer = 0;
    if (lx.pos == next.start) {
        integer = next.value;
        lx.pos = next.end;
    } else {
        const auto n = plain_number(lx.data.data(), lx.data.size(), lx.pos);
        if (!n) return false;
        lx.pos = n->end;
        if (n->real) {
            item.generation = 0;
            item.kind = Object::Kind::Real;
            item.real = n->value;
            return true;
        }
        integer = n->integer;
    }
    item.generation = 0;
    if (integer >= 0) {
        // The look-ahead notes the integer after this one when it is no
        // generation.
        if (const auto ref = plain::reference_after(lx.data.data(), lx.data.size(), lx.pos, integer, &next)) {
            lx.pos = ref->end;
            item.kind = Object::Kind::Reference;
            item.integer = ref->ref.num;
            item.generation = ref->ref.generation;
            return true;
        }
    }
    item.kind = Object::Kind::Integer;
    item.integer = integer;
    return true;
}

}  // namespace

std::optional<Object> Lexer::plain_number_object() {
    PlainItem item;
    if (!plain_number_item(*this, item)) return std::nullopt;
    switch (item.kind) {
        case Object::Kind::Real: return Object(item.real);
        case Object::Kind::Reference:
            return Object(ObjRef{static_cast<std::uint32_t>(item.integer), item.generation});
        default: return Object(item.integer);
    }
}

std::expected<Object, CosError> Lexer::number() {
    const std::size_t start = pos;
    if (auto n = plain_number_object()) return std::move(*n);
    ByteView t = token();
    if (!utf8::valid(t)) return fail("bad number", pos);
    std::string_view s = as_text(t);
    if (s.find('.') != std::string_view::npos) return Object(real_prefix(s));
    std::string_view rest = s;
    while (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
    if (rest.starts_with("--")) rest.remove_prefix(1);
    if (!rest.empty() && rest != "-") {
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
        if (ec == std::errc() && end == rest.data() + rest.size()) {
            return n >= 0 ? reference_or_integer(n) : Object(n);
        }
        if (auto r = parse_float(rest)) return Object(*r);
    }
    return fail(fmt::format("bad number {}", quoted(t)), start);
}

Object Lexer::reference_or_integer(std::int64_t n) {
    if (const auto ref = reference_after(*this, n)) return Object(*ref);
    return Object(n);
}

namespace {

// Runs a container's loop with the memo, which learns from how it ends.
template <class Loop>
std::expected<Object, CosError> settled(Lexer& lexer, Loop loop) {
    const std::size_t mark = lexer.memo->mark();
    auto result = loop();
    lexer.memo->settle(mark, result ? nullptr : &result.error(), lexer.pos, lexer.count);
    return result;
}

// A container at the deepest level refuses every element and value: it
// steps over bytes to where its loop can end or fail.
void step_to_stop(Lexer& lexer, ParseMemo::Kind kind) {
    const std::size_t stop = lexer.memo->scan(kind, lexer.data, lexer.pos);
    if (stop != lexer.pos) ++lexer.memo->limit_events;
    lexer.pos = stop;
}

// At the top of a container's loop: the failure an earlier parse found from
// here, with the lexer taken to where it stopped; otherwise the position is
// passed, to be remembered if the container fails.
std::optional<CosError> recall(Lexer& lexer, ParseMemo::Kind kind, std::uint32_t depth) {
    ParseMemo& memo = *lexer.memo;
    auto known = memo.find(kind, lexer.pos, depth, lexer.count);
    if (!known) {
        memo.pass(kind, lexer.pos, depth, lexer.count);
        return std::nullopt;
    }
    lexer.pos = known->end;
    lexer.count += known->objects;
    if (known->limited) ++memo.limit_events;
    return *known->error;
}

}  // namespace

std::expected<Object, CosError> Lexer::array_body(std::uint32_t depth) {
    if (!memo) return array_items<false>(depth);
    return settled(*this, [&] { return array_items<true>(depth); });
}

namespace {

// Appends the element as the object it was read as.
void append_plain(Array& items, const Lexer::PlainItem& item) {
    switch (item.kind) {
        case Object::Kind::Real: items.emplace_back(item.real); break;
        case Object::Kind::Reference:
            items.emplace_back(ObjRef{static_cast<std::uint32_t>(item.integer), item.generation});
            break;
        default: items.emplace_back(item.integer); break;
    }
}

}  // namespace

template <bool Remembering>
std::expected<Object, CosError> Lexer::array_items(std::uint32_t depth) {
    Scratch& buffers = scratch();
    std::vector<Object>& pending = buffers.items;
    std::vector<PlainItem>& plain = buffers.plain;
    const std::size_t base = pending.size();
    const std::size_t plain_base = plain.size();
    // Whether every element so far is in `plain` (none in `pending`).
    bool all_plain = true;
    plain::NextInteger next;
    auto unwind = [&] {
        pending.resize(base);
        plain.resize(plain_base);
    };
    // Moves the plain elements over to `pending`, before an element of
    // another kind (or a nested container, which uses `plain` itself).
    auto to_objects = [&] {
        if (!all_plain) return;
        all_plain = false;
        for (std::size_t i = plain_base; i < plain.size(); ++i) append_plain(pending, plain[i]);
        plain.resize(plain_base);
    };
    for (;;) {
        if (Remembering && depth == kMaxDepth) step_to_stop(*this, ParseMemo::kArray);
        skip_ws();
        if (at_end()) {
            unwind();
            return std::unexpected(err(data.size()));
        }
        if (data[pos] == ']') {
            ++pos;
            Array items;
            if (all_plain) {
                items.reserve(plain.size() - plain_base);
                for (std::size_t i = plain_base; i < plain.size(); ++i) append_plain(items, plain[i]);
            } else {
                auto first = std::make_move_iterator(pending.begin() + static_cast<std::ptrdiff_t>(base));
                items = Array(first, std::make_move_iterator(pending.end()));
            }
            unwind();
            return Object(std::move(items));
        }
        if (Remembering && depth < kMaxDepth) {
            if (auto known = recall(*this, ParseMemo::kArray, depth)) {
                unwind();
                return std::unexpected(std::move(*known));
            }
        }
        // Elements are mostly plain numbers: read as `object_depth` reads
        // them, with its depth and object count checks, without its dispatch.
        if (depth < kMaxDepth && count < kMaxObjects) {
            if (all_plain) {
                PlainItem item;
                if (element_item(*this, item, next)) {
                    ++count;
                    plain.push_back(item);
                    continue;
                }
            } else if (auto n = plain_number_object()) {
                ++count;
                pending.push_back(std::move(*n));
                continue;
            }
            // A name, read as `object_depth` reads it.
            if (data[pos] == '/') {
                to_objects();
                ++count;
                ++pos;
                pending.emplace_back(name_body());
                continue;
            }
        }
        to_objects();
        std::size_t before = pos;
        auto item = object_depth(depth + 1);
        if (item) {
            pending.push_back(std::move(*item));
        } else if (count > kMaxObjects || pos != before) {
            unwind();
            return std::unexpected(std::move(item.error()));
        } else {
            ++pos;
        }
    }
}

namespace {

// A dictionary key read as `name_body` reads a name: one without a '#'
// escape, the common kind, held straight from the bytes.
object::Key key_body(Lexer& lx) {
    const std::uint8_t* p = lx.data.data();
    const std::size_t n = lx.data.size();
    const std::size_t start = lx.pos;
    std::size_t i = start;
    while (i < n && kClass[p[i]] == kRegular && p[i] != '#') ++i;
    if (i < n && p[i] == '#') return object::Key(lx.name_body().bytes);
    lx.pos = i;
    return object::Key(std::string_view(reinterpret_cast<const char*>(p + start), i - start));
}

}  // namespace

std::expected<Object, CosError> Lexer::dict_body(std::uint32_t depth) {
    if (!memo) return dict_entries<false>(depth);
    return settled(*this, [&] { return dict_entries<true>(depth); });
}

template <bool Remembering>
std::expected<Object, CosError> Lexer::dict_entries(std::uint32_t depth) {
    std::vector<Dict::Entry>& pending = scratch().entries;
    const std::size_t base = pending.size();
    auto unwind = [&pending, base] { pending.resize(base); };
    for (;;) {
        if (Remembering && depth == kMaxDepth) step_to_stop(*this, ParseMemo::kDict);
        skip_ws();
        if (at_end()) {
            unwind();
            return fail("unterminated dictionary", data.size());
        }
        std::uint8_t b = data[pos];
        if (b == '>' && pos + 1 < data.size() && data[pos + 1] == '>') {
            pos += 2;
            // One block of the final size, the entries moved in.
            auto first = std::make_move_iterator(pending.begin() + static_cast<std::ptrdiff_t>(base));
            std::vector<Dict::Entry> entries(first, std::make_move_iterator(pending.end()));
            unwind();
            return Object(Dict::from_pairs(std::move(entries)));
        }
        if (Remembering && depth < kMaxDepth) {
            if (auto known = recall(*this, ParseMemo::kDict, depth)) {
                unwind();
                return std::unexpected(std::move(*known));
            }
        }
        if (b == '/') {
            ++pos;
            object::Key key = key_body(*this);
            skip_ws();
            if (pos + 1 < data.size() && data[pos] == '>' && data[pos + 1] == '>') {
                pending.emplace_back(std::move(key), Object());
                continue;
            }
            // Names and plain numbers, the most common values, read as
            // `object_depth` reads them, with its depth and object count
            // checks, without its dispatch.
            if (depth < kMaxDepth && count < kMaxObjects && pos < data.size()) {
                const std::uint8_t v = data[pos];
                if (v == '/') {
                    ++count;
                    ++pos;
                    pending.emplace_back(std::move(key), Object(name_body()));
                    continue;
                }
                if (is_digit(v) || v == '-') {
                    if (auto n = plain_number_object()) {
                        ++count;
                        pending.emplace_back(std::move(key), std::move(*n));
                        continue;
                    }
                }
            }
            auto value = object_depth(depth + 1);
            if (!value) {
                unwind();
                return std::unexpected(std::move(value.error()));
            }
            if (nested && value->kind() == Object::Kind::Dictionary) take_nested_stream(*this, *value);
            pending.emplace_back(std::move(key), std::move(*value));
            continue;
        }
        std::size_t before = pos;
        const bool read = junk_reads(depth + 1);
        if (count > kMaxObjects) {
            unwind();
            return fail("object too large", pos);
        }
        // "obj" and "endobj" never stand inside a dictionary: one that is
        // still open there (or holds stray bytes that stopped there) is
        // unterminated, rather than read on through the objects that follow
        // (each of them then parsed again to the end of the file).
        if (!read) {
            std::size_t start = pos;
            while (start > before && kClass[data[start - 1]] == kRegular) --start;
            std::string_view t = as_text(data.subspan(start, pos - start));
            if (t == "endobj" || t == "obj") {
                unwind();
                return fail("unterminated dictionary", start);
            }
        }
        if (pos == before) ++pos;
    }
}

// Reads an object where a dictionary expects a key, as `object_depth` reads
// it (the same position after it and the same objects counted), telling only
// whether it read: the message of a failed keyword, which nobody reads here,
// is not composed (binary data holds such junk at nearly every byte).
bool Lexer::junk_reads(std::uint32_t depth) {
    const std::uint8_t b = data[pos];
    const bool keyword_start = b != '(' && b != '<' && b != '[' && b != '/' && b != '+' && b != '-' && b != '.' &&
                               !is_digit(b);
    if (depth > kMaxDepth || !keyword_start) return object_depth(depth).has_value();
    if (count < std::numeric_limits<std::uint64_t>::max()) ++count;
    if (count > kMaxObjects) return false;
    const std::string_view t = as_text(token());
    if (t.empty()) {
        ++pos;
        return false;
    }
    return t == "true" || t == "false" || t == "null";
}

Name Lexer::name_body() {
    const std::uint8_t* p = data.data();
    const std::size_t n = data.size();
    const std::size_t start = pos;
    std::size_t i = start;
    while (i < n && kClass[p[i]] == kRegular && p[i] != '#') ++i;
    Name name{std::string(reinterpret_cast<const char*>(p + start), i - start)};
    while (i < n && kClass[p[i]] == kRegular) {
        std::uint8_t b = p[i];
        if (b == '#' && i + 2 < n && hex_value(p[i + 1]) >= 0 && hex_value(p[i + 2]) >= 0) {
            name.bytes.push_back(static_cast<char>(hex_value(p[i + 1]) * 16 + hex_value(p[i + 2])));
            i += 3;
        } else {
            name.bytes.push_back(static_cast<char>(b));
            ++i;
        }
    }
    pos = i;
    return name;
}

std::expected<PdfString, CosError> Lexer::literal_string() {
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    std::vector<std::uint8_t>& out = scratch().bytes;
    out.clear();
    int depth = 1;
    while (pos < n) {
        // Copy the run of ordinary bytes in one go.
        std::size_t run = pos;
        while (run < n && p[run] != '(' && p[run] != ')' && p[run] != '\\' && p[run] != '\r') ++run;
        out.insert(out.end(), p + pos, p + run);
        pos = run;
        if (pos >= n) break;
        std::uint8_t b = p[pos++];
        if (b == '(') {
            ++depth;
            out.push_back(b);
        } else if (b == ')') {
            if (--depth == 0) return PdfString(std::vector<std::uint8_t>(out.begin(), out.end()));
            out.push_back(b);
        } else if (b == '\r') {
            if (pos < n && p[pos] == '\n') ++pos;
            out.push_back('\n');
        } else {  // backslash
            if (pos >= n) break;
            std::uint8_t e = p[pos++];
            switch (e) {
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case '\n': break;
                case '\r':
                    if (pos < n && p[pos] == '\n') ++pos;
                    break;
                default:
                    if (e >= '0' && e <= '7') {
                        unsigned v = e - '0';
                        for (int k = 0; k < 2 && pos < n && p[pos] >= '0' && p[pos] <= '7'; ++k) {
                            v = v * 8 + (p[pos++] - '0');
                        }
                        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
                    } else {
                        out.push_back(e);
                    }
            }
        }
    }
    return fail("unterminated string", n);
}

namespace {

#if defined(__x86_64__)
// The 32 bytes at `in` decoded as 16 pairs of hex digits into `out`, where
// all 32 are digits: 32. Otherwise nothing is written, and what is given is
// the number of digits they start with.
__attribute__((target("avx2"))) std::size_t hex_pairs_avx2(const std::uint8_t* in,
                                                           std::uint8_t* out) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i lower = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
    // Signed comparisons: bytes from 0x80 are below every digit.
    const __m256i digit = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8('0' - 1)),
                                           _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), v));
    const __m256i letter = _mm256_and_si256(_mm256_cmpgt_epi8(lower, _mm256_set1_epi8('a' - 1)),
                                            _mm256_cmpgt_epi8(_mm256_set1_epi8('f' + 1), lower));
    const auto valid =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(digit, letter)));
    if (valid != 0xFFFFFFFFu) return static_cast<std::size_t>(std::countr_one(valid));
    // A digit's value is its low four bits, plus nine for a letter.
    const __m256i values = _mm256_add_epi8(_mm256_and_si256(v, _mm256_set1_epi8(0x0F)),
                                           _mm256_and_si256(letter, _mm256_set1_epi8(9)));
    // Each pair as high * 16 + low in 16 bits, then narrowed in order.
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi16(0x0110));
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(pairs, pairs), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    return 32;
}
#endif

}  // namespace

std::expected<PdfString, CosError> Lexer::hex_string() {
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    std::vector<std::uint8_t>& out = scratch().bytes;
    out.clear();
    // A terminated string is decoded in one pass over its digits, two at a
    // time where two digits stand together; an unterminated one byte by byte
    // (its first bad digit, else its end, is the error).
    if (const void* close = pos < n ? std::memchr(p + pos, '>', n - pos) : nullptr) {
        const std::size_t end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(close) - p);
        out.resize((end - pos) / 2 + 1);
        std::uint8_t* w = out.data();
        int high = -1;
        std::size_t i = pos;
#if defined(__x86_64__)
        // Runs of 32 digits standing together are decoded 16 pairs at a
        // time; past a run that breaks off, the loop below reads up to the
        // byte that broke it.
        const bool vector = dovel_platform::cpu_features().avx2;
        std::size_t scalar_until = pos;
#endif
        while (i < end) {
#if defined(__x86_64__)
            if (vector && high < 0 && i >= scalar_until && end - i >= 32) {
                const std::size_t read = hex_pairs_avx2(p + i, w);
                if (read == 32) {
                    w += 16;
                    i += 32;
                    continue;
                }
                scalar_until = i + read + 1;
            }
#endif
            if (high < 0 && i + 1 < end) {
                const std::uint8_t a = kHexDigit[p[i]], b = kHexDigit[p[i + 1]];
                if ((a | b) < 16) {
                    *w++ = static_cast<std::uint8_t>(a << 4 | b);
                    i += 2;
                    continue;
                }
            }
            const std::uint8_t b = p[i++];
            if (kClass[b] == kSpace) continue;
            const std::uint8_t v = kHexDigit[b];
            if (v >= 16) {
                pos = i;
                return fail("invalid hex digit", pos);
            }
            if (high < 0) {
                high = v;
            } else {
                *w++ = static_cast<std::uint8_t>(high << 4 | v);
                high = -1;
            }
        }
        if (high >= 0) *w++ = static_cast<std::uint8_t>(high << 4);
        pos = end + 1;
        return PdfString(std::vector<std::uint8_t>(out.data(), w), true);
    }
    while (pos < n) {
        std::uint8_t b = p[pos++];
        if (kClass[b] == kSpace) continue;
        if (hex_value(b) < 0) return fail("invalid hex digit", pos);
    }
    return fail("unterminated hex string", n);
}

}  // namespace dovel_cos::parser
