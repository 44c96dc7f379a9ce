#include "forms/read/raw_field.h"

#include <array>
#include <string_view>

#include "cos/parser.h"

namespace dovel_forms::read {

namespace {

using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using Bytes = std::span<const std::uint8_t>;

// Digits of a number token the reading takes on: 18 always fit a signed
// 64-bit integer.
constexpr std::size_t kMaxRawDigits = 18;
// Digits of an object or generation number in a header or reference.
constexpr std::size_t kMaxRawRefDigits = 10;

bool raw_space(std::uint8_t b) { return dovel_cos::parser::is_whitespace(b); }
bool raw_regular(std::uint8_t b) { return dovel_cos::parser::is_regular(b); }
bool raw_digit(std::uint8_t b) { return static_cast<std::uint8_t>(b - '0') < 10; }
bool raw_hex(std::uint8_t b) { return raw_digit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F'); }

// The bytes of one object being stepped through: a position and the end.
// Every step reads through local copies of the two, which keeps the loops
// over the bytes tight.
struct RawCursor {
    const std::uint8_t* p;
    const std::uint8_t* e;

    // Steps over white space and comments; false at the end of the data.
    [[gnu::always_inline]] bool blank() {
        const std::uint8_t* q = p;
        while (true) {
            while (q != e && raw_space(*q)) ++q;
            if (q == e) {
                p = q;
                return false;
            }
            if (*q != '%') break;
            while (q != e && *q != '\n' && *q != '\r') ++q;
        }
        p = q;
        return true;
    }

    // An unsigned decimal run of at most `max` digits ending before a byte
    // that is not regular (or the end); its value.
    std::optional<std::uint64_t> unsigned_run(std::size_t max) {
        const std::uint8_t* q = p;
        const std::uint8_t* limit = static_cast<std::size_t>(e - q) > max ? q + max : e;
        std::uint64_t v = 0;
        while (q != limit && raw_digit(*q)) v = v * 10 + (*q++ - '0');
        if (q == p || (q != e && raw_regular(*q))) return std::nullopt;
        p = q;
        return v;
    }

    // After an unsigned integer token: the rest of a reference ("G R"
    // behind plain white space); moves past it and answers the generation.
    std::optional<std::uint16_t> ref_tail() {
        const std::uint8_t* q = p;
        if (q == e || !raw_space(*q)) return std::nullopt;
        do ++q;
        while (q != e && raw_space(*q));
        // Looked over first without reading the value: behind most numbers
        // comes another number, not a reference's generation.
        const std::uint8_t* g = q;
        while (q != e && raw_digit(*q)) ++q;
        if (q == g || static_cast<std::size_t>(q - g) > kMaxRawRefDigits || q == e || !raw_space(*q))
            return std::nullopt;
        const std::uint8_t* g_end = q;
        do ++q;
        while (q != e && raw_space(*q));
        if (q == e || *q != 'R' || (q + 1 != e && raw_regular(q[1]))) return std::nullopt;
        std::uint64_t gen = 0;
        for (const std::uint8_t* d = g; d != g_end; ++d) gen = gen * 10 + (*d - '0');
        if (gen > 0xFFFF) return std::nullopt;
        p = q + 1;
        return static_cast<std::uint16_t>(gen);
    }

    // After the object number of a header: " G obj" with plain white space,
    // "obj" ending before a byte that is not regular; the generation.
    std::optional<std::uint16_t> header_tail() {
        const std::uint8_t* q = p;
        if (q == e || !raw_space(*q)) return std::nullopt;
        while (q != e && raw_space(*q)) ++q;
        RawCursor g{q, e};
        auto gen = g.unsigned_run(kMaxRawRefDigits);
        if (!gen || *gen > 0xFFFF) return std::nullopt;
        q = g.p;
        if (q == e || !raw_space(*q)) return std::nullopt;
        while (q != e && raw_space(*q)) ++q;
        if (e - q < 3 || q[0] != 'o' || q[1] != 'b' || q[2] != 'j' || (e - q > 3 && raw_regular(q[3])))
            return std::nullopt;
        p = q + 3;
        return static_cast<std::uint16_t>(*gen);
    }

    // "N G R" separated by plain white space; moves past it.
    std::optional<ObjRef> ref() {
        RawCursor c = *this;
        auto num = c.unsigned_run(kMaxRawRefDigits);
        if (!num || *num > 0xFFFFFFFFull) return std::nullopt;
        auto gen = c.ref_tail();
        if (!gen) return std::nullopt;
        p = c.p;
        return ObjRef{static_cast<std::uint32_t>(*num), *gen};
    }

    // A regular token the object parser reads as a number, a reference or
    // one of the keywords true, false and null; moves past it.
    bool plain_token() {
        const std::uint8_t* start = p;
        const std::uint8_t* q = p;
        while (q != e && raw_digit(*q)) ++q;
        if (q != start && (q == e || !raw_regular(*q))) {
            // A whole number; one of at most 10 digits may start a reference.
            const auto digits = static_cast<std::size_t>(q - start);
            p = q;
            if (digits <= kMaxRawRefDigits && ref_tail()) {
                std::uint64_t num = 0;
                for (const std::uint8_t* d = start; d != q; ++d) num = num * 10 + (*d - '0');
                return num <= 0xFFFFFFFFull;
            }
            return digits <= kMaxRawDigits;
        }
        while (q != e && raw_regular(*q)) ++q;
        p = q;
        const std::string_view t(reinterpret_cast<const char*>(start), static_cast<std::size_t>(q - start));
        if (t == "true" || t == "false" || t == "null") return true;
        std::size_t i = 0;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t digits = 0;
        bool dot = false;
        for (; i < t.size(); ++i) {
            if (t[i] >= '0' && t[i] <= '9') {
                ++digits;
            } else if (t[i] == '.' && !dot) {
                dot = true;
            } else {
                return false;
            }
        }
        return digits > 0 && digits <= kMaxRawDigits;
    }

    // An integer token ([+-]digits), as the Ff value; moves past it.
    std::optional<std::int64_t> integer_token() {
        RawCursor c = *this;
        bool negative = false;
        if (c.p != e && (*c.p == '+' || *c.p == '-')) {
            negative = *c.p == '-';
            ++c.p;
        }
        auto v = c.unsigned_run(kMaxRawDigits);
        if (!v) return std::nullopt;
        p = c.p;
        const auto s = static_cast<std::int64_t>(*v);
        return negative ? -s : s;
    }

    // A literal string from its "(": nested brackets balance, a backslash
    // takes the next byte along.
    bool literal_string() {
        const std::uint8_t* q = p + 1;
        // Most strings hold neither brackets nor backslashes.
        while (q != e && *q != ')' && *q != '(' && *q != '\\') ++q;
        if (q != e && *q == ')') {
            p = q + 1;
            return true;
        }
        q = p;
        int depth = 0;
        while (q != e) {
            const std::uint8_t b = *q++;
            if (b == '\\') {
                if (q == e) return false;
                ++q;
            } else if (b == '(') {
                ++depth;
            } else if (b == ')') {
                if (--depth == 0) {
                    p = q;
                    return true;
                }
            }
        }
        return false;
    }

    // A hexadecimal string from its "<": only hex digits and white space.
    bool hex_string() {
        const std::uint8_t* q = p + 1;
        while (q != e) {
            const std::uint8_t b = *q++;
            if (b == '>') {
                p = q;
                return true;
            }
            if (!raw_hex(b) && !raw_space(b)) return false;
        }
        return false;
    }

    // A name from its "/": at least one regular byte, no # escape; its bytes.
    std::optional<std::string_view> name() {
        const std::uint8_t* start = p + 1;
        const std::uint8_t* q = start;
        while (q != e && raw_regular(*q)) {
            if (*q == '#') return std::nullopt;
            ++q;
        }
        if (q == start) return std::nullopt;
        p = q;
        return std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(q - start));
    }

    bool next_is(char c) const { return p != e && *p == static_cast<std::uint8_t>(c); }
    bool next_two(char c) const { return e - p >= 2 && p[0] == static_cast<std::uint8_t>(c) && p[1] == static_cast<std::uint8_t>(c); }
};

enum class Key : std::uint8_t { Other, Ff, Parent, Kids };

// Whether `k` holds the bytes of `word` (of the same length), compared in
// place: most keys differ at their first byte.
template <std::size_t N>
bool raw_is(std::string_view k, const char (&word)[N]) {
    for (std::size_t i = 0; i + 1 < N; ++i)
        if (k[i] != word[i]) return false;
    return true;
}

Key key_of(std::string_view k) {
    switch (k.size()) {
        case 2: return raw_is(k, "Ff") ? Key::Ff : Key::Other;
        case 4: return raw_is(k, "Kids") ? Key::Kids : Key::Other;
        case 6: return raw_is(k, "Parent") ? Key::Parent : Key::Other;
        default: return Key::Other;
    }
}

// The Kids value at the top level: a reference, or an array of references
// only.
bool kids_value(RawCursor& c, RawFieldEntries& out, bool want) {
    if (!c.next_is('[')) {
        auto r = c.ref();
        if (!r) return false;
        out.kids_array = *r;
        return true;
    }
    ++c.p;
    while (true) {
        if (!c.blank()) return false;
        if (c.next_is(']')) {
            ++c.p;
            return true;
        }
        auto r = c.ref();
        if (!r) return false;
        if (want) out.kids.push_back(*r);
    }
}

// Steps over an array or dictionary value, checking the nesting; the
// cursor at its first byte.
bool skip_nested(RawCursor& c) {
    // Open containers: true for a dictionary, with whether a key comes next.
    std::array<bool, kMaxRawFieldDepth> dict{};
    std::array<bool, kMaxRawFieldDepth> key_next{};
    int depth = 0;
    while (true) {
        if (depth > 0 && !c.blank()) return false;
        if (c.p == c.e) return false;
        const std::uint8_t b = *c.p;
        const bool in_dict = depth > 0 && dict[depth - 1];
        if (in_dict && key_next[depth - 1]) {
            if (b == '>') {
                if (!c.next_two('>')) return false;
                c.p += 2;
                --depth;
            } else if (b == '/') {
                if (!c.name()) return false;
                key_next[depth - 1] = false;
                continue;
            } else {
                return false;
            }
        } else if (c.next_two('<')) {
            if (depth == kMaxRawFieldDepth) return false;
            c.p += 2;
            dict[depth] = true;
            key_next[depth] = true;
            ++depth;
            continue;
        } else if (b == '[') {
            if (depth == kMaxRawFieldDepth) return false;
            ++c.p;
            dict[depth] = false;
            ++depth;
            continue;
        } else if (b == ']') {
            if (depth == 0 || in_dict) return false;
            ++c.p;
            --depth;
        } else if (b == '(') {
            if (!c.literal_string()) return false;
        } else if (b == '<') {
            if (!c.hex_string()) return false;
        } else if (b == '/') {
            if (!c.name()) return false;
        } else if (raw_regular(b)) {
            if (!c.plain_token()) return false;
        } else {
            return false;  // ) { } or a lone >
        }
        // One value ended (or a container closed, itself a value).
        if (depth == 0) return true;
        if (dict[depth - 1]) key_next[depth - 1] = true;
    }
}

// Steps over one value of any kind other than a top-level key's; the
// cursor at its first byte. Names, strings and numbers, most values of a
// field dictionary, are taken at once.
bool skip_value(RawCursor& c) {
    const std::uint8_t b = *c.p;
    if (b == '/') return c.name().has_value();
    if (b == '(') return c.literal_string();
    if (raw_regular(b)) return c.plain_token();
    if (b == '<' && !c.next_two('<')) return c.hex_string();
    return skip_nested(c);
}

}  // namespace

std::optional<RawFieldEntries> raw_field_entries_in(Bytes d, std::size_t pos, ObjRef ref, bool file,
                                                    bool want_kids) {
    if (pos >= d.size()) return std::nullopt;
    RawCursor c{d.data() + pos, d.data() + d.size()};
    if (file) {
        auto num = c.unsigned_run(kMaxRawRefDigits);
        if (!num || *num != ref.num) return std::nullopt;
        auto gen = c.header_tail();
        if (!gen || *gen != ref.generation) return std::nullopt;
    }
    if (!c.blank() || !c.next_two('<')) return std::nullopt;
    c.p += 2;
    RawFieldEntries out;
    bool seen_ff = false, seen_parent = false, seen_kids = false;
    while (true) {
        if (!c.blank()) return std::nullopt;
        if (*c.p == '>') {
            if (!c.next_two('>')) return std::nullopt;
            c.p += 2;
            break;
        }
        if (*c.p != '/') return std::nullopt;
        auto name = c.name();
        if (!name || !c.blank()) return std::nullopt;
        switch (key_of(*name)) {
            case Key::Ff: {
                if (seen_ff) return std::nullopt;
                seen_ff = true;
                if (auto r = c.ref()) {
                    out.ff = Object(*r);
                } else if (auto v = c.integer_token()) {
                    out.ff = Object::integer(*v);
                } else {
                    return std::nullopt;
                }
                break;
            }
            case Key::Parent: {
                if (seen_parent) return std::nullopt;
                seen_parent = true;
                auto r = c.ref();
                if (!r) return std::nullopt;
                out.parent = *r;
                break;
            }
            case Key::Kids:
                if (seen_kids) return std::nullopt;
                seen_kids = true;
                if (!kids_value(c, out, want_kids)) return std::nullopt;
                break;
            case Key::Other:
                if (!skip_value(c)) return std::nullopt;
                break;
        }
    }
    if (file) {
        if (!c.blank() || c.e - c.p < 6) return std::nullopt;
        if (!raw_is(std::string_view(reinterpret_cast<const char*>(c.p), 6), "endobj")) return std::nullopt;
        if (c.e - c.p > 6 && raw_regular(c.p[6])) return std::nullopt;
    }
    return out;
}

std::optional<RawFieldEntries> raw_field_entries(const dovel_cos::document::Document& doc, ObjRef ref,
                                                 bool want_kids) {
    if (doc.overlay.contains(ref.num) || !doc.xref) return std::nullopt;
    auto entry = doc.xref_entry(ref.num);
    if (!entry) return std::nullopt;
    if (const auto* u = entry->as_in_use()) {
        if (u->generation != ref.generation || doc.header_offset != 0) return std::nullopt;
        const auto bytes = doc.bytes();
        if (u->offset >= bytes.size()) return std::nullopt;
        return raw_field_entries_in(bytes, static_cast<std::size_t>(u->offset), ref, true, want_kids);
    }
    if (const auto* c = entry->as_compressed()) {
        if (ref.generation != 0) return std::nullopt;
        auto stm = doc.objstm(c->stream);
        if (!stm || !*stm || !(*stm)->data) return std::nullopt;
        const auto& s = **stm;
        // The member is looked for as the loader looks for it.
        std::optional<std::size_t> offset;
        if (c->index < s.entries.size() && s.entries[c->index] && s.entries[c->index]->first == ref.num) {
            offset = s.entries[c->index]->second;
        } else {
            for (const auto& e : s.entries) {
                if (e && e->first == ref.num) {
                    offset = e->second;
                    break;
                }
            }
        }
        if (!offset) return std::nullopt;
        const Bytes data(*s.data);
        return raw_field_entries_in(data, *offset, ref, false, want_kids);
    }
    return std::nullopt;
}

}  // namespace dovel_forms::read
