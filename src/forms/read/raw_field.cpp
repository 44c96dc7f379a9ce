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
bool raw_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }
bool raw_hex(std::uint8_t b) { return raw_digit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F'); }

// Steps over white space and comments; false at the end of the data.
bool skip_blank(Bytes d, std::size_t& pos) {
    while (pos < d.size()) {
        const std::uint8_t b = d[pos];
        if (raw_space(b)) {
            ++pos;
        } else if (b == '%') {
            while (pos < d.size() && d[pos] != '\n' && d[pos] != '\r') ++pos;
        } else {
            return true;
        }
    }
    return false;
}

// An unsigned decimal run of at most `max` digits ending before a byte that
// is not regular (or the end); its value.
std::optional<std::uint64_t> unsigned_run(Bytes d, std::size_t& pos, std::size_t max) {
    const std::size_t start = pos;
    std::uint64_t v = 0;
    while (pos < d.size() && raw_digit(d[pos])) {
        if (pos - start == max) return std::nullopt;
        v = v * 10 + (d[pos] - '0');
        ++pos;
    }
    if (pos == start || (pos < d.size() && raw_regular(d[pos]))) return std::nullopt;
    return v;
}

// "N G R" separated by plain white space, at `pos`; moves past it.
std::optional<ObjRef> ref_at(Bytes d, std::size_t& pos) {
    std::size_t at = pos;
    auto num = unsigned_run(d, at, kMaxRawRefDigits);
    if (!num || *num > 0xFFFFFFFFull || at >= d.size() || !raw_space(d[at])) return std::nullopt;
    while (at < d.size() && raw_space(d[at])) ++at;
    auto gen = unsigned_run(d, at, kMaxRawRefDigits);
    if (!gen || *gen > 0xFFFF || at >= d.size() || !raw_space(d[at])) return std::nullopt;
    while (at < d.size() && raw_space(d[at])) ++at;
    if (at >= d.size() || d[at] != 'R' || (at + 1 < d.size() && raw_regular(d[at + 1]))) return std::nullopt;
    pos = at + 1;
    return ObjRef{static_cast<std::uint32_t>(*num), static_cast<std::uint16_t>(*gen)};
}

// After an unsigned integer token ending at `pos`: the rest of a reference
// ("G R" behind plain white space); moves past it.
bool ref_tail(Bytes d, std::size_t& pos) {
    std::size_t at = pos;
    if (at >= d.size() || !raw_space(d[at])) return false;
    while (at < d.size() && raw_space(d[at])) ++at;
    if (at >= d.size() || !raw_digit(d[at])) return false;
    auto gen = unsigned_run(d, at, kMaxRawRefDigits);
    if (!gen || *gen > 0xFFFF || at >= d.size() || !raw_space(d[at])) return false;
    while (at < d.size() && raw_space(d[at])) ++at;
    if (at >= d.size() || d[at] != 'R' || (at + 1 < d.size() && raw_regular(d[at + 1]))) return false;
    pos = at + 1;
    return true;
}

// A regular token the object parser reads as a number, a reference or one
// of the keywords true, false and null; moves past it.
bool plain_token(Bytes d, std::size_t& pos) {
    const std::size_t start = pos;
    bool unsigned_int = true;
    while (pos < d.size() && raw_regular(d[pos])) {
        if (!raw_digit(d[pos])) unsigned_int = false;
        ++pos;
    }
    if (unsigned_int) {
        // A whole number of at most 10 digits may start a reference.
        if (pos - start <= kMaxRawRefDigits && ref_tail(d, pos)) {
            std::size_t at = start;
            auto num = unsigned_run(d, at, kMaxRawRefDigits);
            return num && *num <= 0xFFFFFFFFull;
        }
        return pos - start <= kMaxRawDigits;
    }
    const std::string_view t(reinterpret_cast<const char*>(d.data() + start), pos - start);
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
std::optional<std::int64_t> integer_token(Bytes d, std::size_t& pos) {
    std::size_t at = pos;
    bool negative = false;
    if (at < d.size() && (d[at] == '+' || d[at] == '-')) {
        negative = d[at] == '-';
        ++at;
    }
    auto v = unsigned_run(d, at, kMaxRawDigits);
    if (!v) return std::nullopt;
    pos = at;
    const auto s = static_cast<std::int64_t>(*v);
    return negative ? -s : s;
}

// A literal string from its "(": nested brackets balance, a backslash takes
// the next byte along.
bool literal_string(Bytes d, std::size_t& pos) {
    // Most strings hold neither brackets nor backslashes: up to the first
    // of the three bytes at once.
    {
        std::size_t at = pos + 1;
        while (at < d.size() && d[at] != ')' && d[at] != '(' && d[at] != '\\') ++at;
        if (at < d.size() && d[at] == ')') {
            pos = at + 1;
            return true;
        }
    }
    int depth = 0;
    while (pos < d.size()) {
        const std::uint8_t b = d[pos++];
        if (b == '\\') {
            if (pos >= d.size()) return false;
            ++pos;
        } else if (b == '(') {
            ++depth;
        } else if (b == ')') {
            if (--depth == 0) return true;
        }
    }
    return false;
}

// A hexadecimal string from its "<": only hex digits and white space.
bool hex_string(Bytes d, std::size_t& pos) {
    ++pos;
    while (pos < d.size()) {
        const std::uint8_t b = d[pos++];
        if (b == '>') return true;
        if (!raw_hex(b) && !raw_space(b)) return false;
    }
    return false;
}

// A name from its "/": at least one regular byte, no # escape; its bytes.
std::optional<std::string_view> name_token(Bytes d, std::size_t& pos) {
    const std::size_t start = ++pos;
    while (pos < d.size() && raw_regular(d[pos])) {
        if (d[pos] == '#') return std::nullopt;
        ++pos;
    }
    if (pos == start) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(d.data() + start), pos - start);
}

enum class Key : std::uint8_t { Other, Ff, Parent, Kids };

Key key_of(std::string_view k) {
    switch (k.size()) {
        case 2: return k == "Ff" ? Key::Ff : Key::Other;
        case 4: return k == "Kids" ? Key::Kids : Key::Other;
        case 6: return k == "Parent" ? Key::Parent : Key::Other;
        default: return Key::Other;
    }
}

// The Kids value at the top level: a reference, or an array of references
// only.
bool kids_value(Bytes d, std::size_t& pos, RawFieldEntries& out, bool want) {
    if (d[pos] != '[') {
        auto r = ref_at(d, pos);
        if (!r) return false;
        out.kids_array = *r;
        return true;
    }
    ++pos;
    while (true) {
        if (!skip_blank(d, pos)) return false;
        if (d[pos] == ']') {
            ++pos;
            return true;
        }
        auto r = ref_at(d, pos);
        if (!r) return false;
        if (want) out.kids.push_back(*r);
    }
}

// Steps over one value of any kind other than a top-level key's, checking
// the nesting; `pos` at its first byte.
bool skip_value(Bytes d, std::size_t& pos) {
    // Open containers: true for a dictionary, with whether a key comes next.
    std::array<bool, kMaxRawFieldDepth> dict{};
    std::array<bool, kMaxRawFieldDepth> key_next{};
    int depth = 0;
    while (true) {
        if (depth > 0 && !skip_blank(d, pos)) return false;
        if (pos >= d.size()) return false;
        const std::uint8_t b = d[pos];
        const bool in_dict = depth > 0 && dict[depth - 1];
        if (in_dict && key_next[depth - 1]) {
            if (b == '>') {
                if (pos + 1 >= d.size() || d[pos + 1] != '>') return false;
                pos += 2;
                --depth;
            } else if (b == '/') {
                if (!name_token(d, pos)) return false;
                key_next[depth - 1] = false;
                continue;
            } else {
                return false;
            }
        } else if (b == '<' && pos + 1 < d.size() && d[pos + 1] == '<') {
            if (depth == kMaxRawFieldDepth) return false;
            pos += 2;
            dict[depth] = true;
            key_next[depth] = true;
            ++depth;
            continue;
        } else if (b == '[') {
            if (depth == kMaxRawFieldDepth) return false;
            ++pos;
            dict[depth] = false;
            ++depth;
            continue;
        } else if (b == ']') {
            if (depth == 0 || in_dict) return false;
            ++pos;
            --depth;
        } else if (b == '(') {
            if (!literal_string(d, pos)) return false;
        } else if (b == '<') {
            if (!hex_string(d, pos)) return false;
        } else if (b == '/') {
            if (!name_token(d, pos)) return false;
        } else if (raw_regular(b)) {
            if (!plain_token(d, pos)) return false;
        } else {
            return false;  // ) { } or a lone >
        }
        // One value ended (or a container closed, itself a value).
        if (depth == 0) return true;
        if (dict[depth - 1]) key_next[depth - 1] = true;
    }
}

}  // namespace

std::optional<RawFieldEntries> raw_field_entries_in(Bytes d, std::size_t pos, ObjRef ref, bool file,
                                                    bool want_kids) {
    if (pos >= d.size()) return std::nullopt;
    if (file) {
        auto num = unsigned_run(d, pos, kMaxRawRefDigits);
        if (!num || *num != ref.num || pos >= d.size() || !raw_space(d[pos])) return std::nullopt;
        while (pos < d.size() && raw_space(d[pos])) ++pos;
        auto gen = unsigned_run(d, pos, kMaxRawRefDigits);
        if (!gen || *gen != ref.generation || pos >= d.size() || !raw_space(d[pos])) return std::nullopt;
        while (pos < d.size() && raw_space(d[pos])) ++pos;
        if (d.size() - pos < 3 || d[pos] != 'o' || d[pos + 1] != 'b' || d[pos + 2] != 'j') return std::nullopt;
        pos += 3;
        if (pos < d.size() && raw_regular(d[pos])) return std::nullopt;
    }
    if (!skip_blank(d, pos) || d.size() - pos < 2 || d[pos] != '<' || d[pos + 1] != '<') return std::nullopt;
    pos += 2;
    RawFieldEntries out;
    bool seen_ff = false, seen_parent = false, seen_kids = false;
    while (true) {
        if (!skip_blank(d, pos)) return std::nullopt;
        if (d[pos] == '>') {
            if (pos + 1 >= d.size() || d[pos + 1] != '>') return std::nullopt;
            pos += 2;
            break;
        }
        if (d[pos] != '/') return std::nullopt;
        auto name = name_token(d, pos);
        if (!name || !skip_blank(d, pos)) return std::nullopt;
        switch (key_of(*name)) {
            case Key::Ff: {
                if (seen_ff) return std::nullopt;
                seen_ff = true;
                if (auto r = ref_at(d, pos)) {
                    out.ff = Object(*r);
                } else if (auto v = integer_token(d, pos)) {
                    out.ff = Object::integer(*v);
                } else {
                    return std::nullopt;
                }
                break;
            }
            case Key::Parent: {
                if (seen_parent) return std::nullopt;
                seen_parent = true;
                auto r = ref_at(d, pos);
                if (!r) return std::nullopt;
                out.parent = *r;
                break;
            }
            case Key::Kids:
                if (seen_kids) return std::nullopt;
                seen_kids = true;
                if (!kids_value(d, pos, out, want_kids)) return std::nullopt;
                break;
            case Key::Other:
                if (!skip_value(d, pos)) return std::nullopt;
                break;
        }
    }
    if (file) {
        if (!skip_blank(d, pos) || d.size() - pos < 6) return std::nullopt;
        if (std::string_view(reinterpret_cast<const char*>(d.data() + pos), 6) != "endobj") return std::nullopt;
        if (pos + 6 < d.size() && raw_regular(d[pos + 6])) return std::nullopt;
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
