/*
 * Turns the bytes after a "BI" into a dictionary, a copy of the image data and the offset where
 * tokenizing resumes. The dictionary is read first, because its sizes, stored length and filter
 * steer the later guesses at where the data ends. Each guess yields a pair of data end and offset
 * after "EI", or nothing, which hands over to the next; the closing scan always yields a pair. The
 * helpers share no state, and offsets count from the start of the content except while the
 * renderer's tokenizer runs on a slice.
 */
#include "content/inline_image.h"

#include <algorithm>
#include <cstring>

#include "lurra/syntax/content.h"

namespace dovel_content {

using dovel_cos::parser::is_delimiter;
using dovel_cos::parser::is_whitespace;

namespace {

// False past the end, so loops that step over whitespace stop there without a bounds check of
// their own.
bool is_ws(ByteView b, std::size_t k) { return k < b.size() && is_whitespace(b[k]); }

// "EI" at k, followed by whitespace, a delimiter or the end.
bool ei_ends_token(ByteView b, std::size_t k) {
    if (k + 2 > b.size() || b[k] != 'E' || b[k + 1] != 'I') return false;
    return k + 2 == b.size() || is_whitespace(b[k + 2]) || is_delimiter(b[k + 2]);
}

// The first of the full key and its abbreviation that is present.
const Object* either(const Dict& d, std::string_view full, std::string_view abbreviation) {
    if (const Object* o = d.get(full)) return o;
    return d.get(abbreviation);
}

// An absent entry, a null and an empty array all count as no filter.
bool null_or_empty(const Object* o) {
    if (!o || o->is_null()) return true;
    const auto* a = o->as_array();
    return a && a->empty();
}

struct Dictionary {
    Dict dict;
    bool found_id = false;
    std::size_t broken_at = 0;  // where the dictionary broke (when !found_id)
    std::size_t after_id = 0;
};

// Reads key and value pairs until "ID". "ID" is tested before each key, since it would otherwise
// be read as a broken key.
Dictionary read_dictionary(ByteView bytes, std::size_t after_bi) {
    Dictionary d;
    dovel_cos::parser::Lexer lexer(bytes, after_bi);
    for (;;) {
        lexer.skip_ws();
        if (lexer.eat_keyword("ID")) {
            d.found_id = true;
            d.after_id = lexer.pos;
            return d;
        }
        const std::size_t p = lexer.pos;
        // The count is reset before every object, so nothing carries over from one entry to the
        // next.
        lexer.count = 0;
        auto key = lexer.object_depth(0);
        if (!key || !key->as_name()) {
            d.broken_at = p;
            return d;
        }
        lexer.count = 0;
        auto value = lexer.object_depth(0);
        if (!value) {
            // The break is placed at the key, not at the missing value. In "BI /W 2 /H" it is 8,
            // short of the length 10, which the caller tells apart from content that ends cleanly
            // between two entries.
            d.broken_at = p;
            return d;
        }
        d.dict.set(*key->as_name(), std::move(*value));
    }
}

struct Delimited {
    std::size_t data_start = 0;
    std::size_t data_end = 0;
    std::size_t end = 0;
};

// The renderer's tokenizer reading the image at `bi`, accepted only when it
// gives a sub-range of the content that ends right before an "EI".
std::optional<Delimited> renderer_attempt(ByteView bytes, std::size_t bi) {
    ByteView from_bi = bytes.subspan(bi);
    lurra_syntax::content::TypedIter iter(from_bi);
    auto ins = iter.next();
    if (!ins) return std::nullopt;
    const auto* stream = ins->image();
    if (!stream) return std::nullopt;
    auto raw = stream->raw_data();
    // The data must point into the content itself, as the offsets below come from subtracting
    // pointers.
    if (!raw || raw->data() < from_bi.data() || raw->data() + raw->size() > from_bi.data() + from_bi.size())
        return std::nullopt;
    const std::size_t s = static_cast<std::size_t>(raw->data() - from_bi.data());
    const std::size_t e = s + raw->size();
    // The offset may lie past whitespace that follows "EI", so that is stepped back over before
    // the two letters are checked.
    std::size_t r = iter.offset();
    while (r > e && is_whitespace(from_bi[r - 1])) --r;
    if (e + 2 > r || r > from_bi.size() || from_bi[r - 2] != 'E' || from_bi[r - 1] != 'I')
        return std::nullopt;
    // One whitespace byte before "EI" is a separator, not data. In "BI /F /DCT ID abc EI Q" the
    // raw data is "abc " from 14 to 18; "EI" starts at 18, so the end becomes 17 and the data
    // "abc".
    std::size_t data_end = e;
    if (e + 2 <= from_bi.size() && from_bi[e] == 'E' && from_bi[e + 1] == 'I' && e > s &&
        is_whitespace(from_bi[e - 1]))
        --data_end;
    return Delimited{bi + s, bi + data_end, bi + r};
}

// Passes whitespace after a data end; the end offset after the "EI" that
// must follow, or nothing.
std::optional<std::size_t> ei_after(ByteView bytes, std::size_t data_end, bool need_gap) {
    std::size_t q = data_end;
    while (is_ws(bytes, q)) ++q;
    if (!ei_ends_token(bytes, q)) return std::nullopt;
    // With no gap before "EI" and whitespace as the last data byte, that byte may be the separator
    // itself, so the length is probably one too long and is refused.
    if (need_gap && q == data_end && data_end > 0 && is_whitespace(bytes[data_end - 1]))
        return std::nullopt;
    return q + 2;
}

// Nothing for an absent object or one that is not a number.
std::optional<std::int64_t> whole(const Object* o) {
    if (!o) return std::nullopt;
    if (o->kind() != Object::Kind::Integer && o->kind() != Object::Kind::Real) return std::nullopt;
    return o->as_int();
}

struct Layout {
    std::uint64_t components = 0;
    std::uint64_t bits = 0;
};

// Gives a layout only where the component count is certain from the dictionary alone; any other
// colour space, such as a named resource, yields nothing and rules out a computed length.
std::optional<Layout> colour_layout(const Dict& d, std::optional<std::int64_t> bpc) {
    const Object* cs = either(d, "ColorSpace", "CS");
    if (!cs) return std::nullopt;
    std::uint64_t components = 0;
    std::int64_t max_bits = 16;
    if (auto n = cs->as_name()) {
        if (*n == "G" || *n == "DeviceGray") components = 1;
        if (*n == "RGB" || *n == "DeviceRGB") components = 3;
        if (*n == "CMYK" || *n == "DeviceCMYK") components = 4;
    } else if (const auto* a = cs->as_array(); a && a->size() == 4) {
        auto first = (*a)[0].as_name();
        // An indexed sample is a single palette index of at most 8 bits, so 16 bits are refused
        // here.
        if (first && (*first == "I" || *first == "Indexed")) components = 1, max_bits = 8;
    }
    if (components == 0 || !bpc) return std::nullopt;
    const std::int64_t b = *bpc;
    if (b > max_bits || (b != 1 && b != 2 && b != 4 && b != 8 && b != 16)) return std::nullopt;
    return Layout{components, static_cast<std::uint64_t>(b)};
}

std::optional<Layout> image_layout(const Dict& d) {
    bool mask = false;
    if (const Object* m = either(d, "ImageMask", "IM"); m && !m->is_null()) {
        auto b = m->as_bool();
        if (!b) return std::nullopt;
        mask = *b;
    }
    std::optional<std::int64_t> bpc;
    if (const Object* b = either(d, "BitsPerComponent", "BPC"); b && !b->is_null()) {
        bpc = whole(b);
        if (!bpc) return std::nullopt;
    }
    // A mask has one bit per pixel whatever its colour space says; a stated depth other than 1 is
    // a contradiction and gives nothing.
    if (mask) {
        if (bpc && *bpc != 1) return std::nullopt;
        return Layout{1, 1};
    }
    return colour_layout(d, bpc);
}

// False when a full key and its abbreviation are both present with different values, as with /W 2
// and /Width 3: neither size can then be relied on.
bool pairs_agree(const Dict& d) {
    static constexpr std::string_view kPairs[5][2] = {{"Width", "W"},
                                                      {"Height", "H"},
                                                      {"ColorSpace", "CS"},
                                                      {"BitsPerComponent", "BPC"},
                                                      {"ImageMask", "IM"}};
    for (const auto& p : kPairs) {
        const Object* a = d.get(p[0]);
        const Object* b = d.get(p[1]);
        if (a && b && !(*a == *b)) return false;
    }
    return true;
}

// The data end from the image's size, for unfiltered images only.
std::optional<std::pair<std::size_t, std::size_t>> computed_length(ByteView bytes, const Dict& d,
                                                                   std::size_t start) {
    // Filtered data has an encoded length that the image's size does not tell.
    if (!null_or_empty(d.get("Filter")) || !null_or_empty(d.get("F"))) return std::nullopt;
    if (!pairs_agree(d)) return std::nullopt;
    auto width = whole(either(d, "Width", "W"));
    auto height = whole(either(d, "Height", "H"));
    if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    auto layout = image_layout(d);
    if (!layout) return std::nullopt;
    std::uint64_t bits, row, length, data_end;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(*width), layout->components, &bits) ||
        __builtin_mul_overflow(bits, layout->bits, &bits))
        return std::nullopt;
    // Rows are padded to whole bytes: width 3 with 3 components of 4 bits is 36 bits, so 5 bytes a
    // row and 10 for height 2. Adding the remainder test after the division cannot overflow.
    row = bits / 8 + (bits % 8 != 0);
    if (__builtin_mul_overflow(row, static_cast<std::uint64_t>(*height), &length) ||
        __builtin_add_overflow(static_cast<std::uint64_t>(start), length, &data_end) ||
        data_end >= bytes.size())
        return std::nullopt;
    auto end = ei_after(bytes, data_end, true);
    if (!end) return std::nullopt;
    return std::pair{static_cast<std::size_t>(data_end), *end};
}

// Takes the length the dictionary states, with or without filters. No gap is demanded before "EI",
// but an "EI" must still follow, so a wrong length is normally refused.
std::optional<std::pair<std::size_t, std::size_t>> stored_length(ByteView bytes, const Dict& d,
                                                                 std::size_t start) {
    const Object* l = d.get("L");
    if (!l) l = d.get("Length");
    auto length = whole(l);
    if (!length || *length < 0) return std::nullopt;
    std::uint64_t data_end;
    if (__builtin_add_overflow(static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(*length),
                               &data_end) ||
        data_end >= bytes.size())
        return std::nullopt;
    auto end = ei_after(bytes, data_end, false);
    if (!end) return std::nullopt;
    return std::pair{static_cast<std::size_t>(data_end), *end};
}

// The end marker of the encoded data, which may touch "EI" without whitespace. Only the first
// filter of an array matters, because it is the one decoded first and so shapes the bytes in the
// content.
std::string_view filter_suffix(const Dict& d) {
    const Object* f = either(d, "Filter", "F");
    if (!f) return {};
    std::optional<std::string_view> name = f->as_name();
    if (const auto* a = f->as_array(); a && !a->empty()) name = (*a)[0].as_name();
    if (!name) return {};
    if (*name == "AHx" || *name == "ASCIIHexDecode") return ">";
    if (*name == "A85" || *name == "ASCII85Decode") return "~>";
    return {};
}

// Whether a gap between two "EI" candidates shows that the first one ends
// the image.
bool gap_ends_image(ByteView gap) {
    // A "BI" token in the gap means another image starts there, so the earlier "EI" was a real
    // end. At the very start of the gap it needs no whitespace before it; further in it does.
    if (gap.size() >= 2 && gap[0] == 'B' && gap[1] == 'I' &&
        (gap.size() == 2 || is_whitespace(gap[2]) || is_delimiter(gap[2])))
        return true;
    if (gap.size() == 2) return false;
    for (std::size_t k = 1; k + 1 < gap.size(); ++k) {
        if (gap[k] != 'B' || gap[k + 1] != 'I' || !is_whitespace(gap[k - 1])) continue;
        if (k + 2 == gap.size() || is_whitespace(gap[k + 2]) || is_delimiter(gap[k + 2])) return true;
    }
    return false;
}

// Moves from one "EI" candidate to the next while the bytes between them look like image data.
// Without any "EI" the data runs to the end of the content.
std::pair<std::size_t, std::size_t> scan(ByteView bytes, const Dict& d, std::size_t start) {
    const std::string_view suffix = filter_suffix(d);
    auto c = end_of_image(bytes, start, suffix);
    if (!c) return {bytes.size(), bytes.size()};
    for (;;) {
        auto n = end_of_image(bytes, c->second, suffix);
        if (!n) return *c;
        ByteView gap = n->first > c->second ? bytes.subspan(c->second, n->first - c->second)
                                            : ByteView();
        // A gap without bytes of 0x80 and above reads as ordinary operators, so the earlier
        // candidate stands; an empty gap counts as such too.
        if (std::none_of(gap.begin(), gap.end(), [](std::uint8_t b) { return b >= 0x80; }))
            return *c;
        // High bytes and no new image: the candidate was inside the data. For "\x80\x81 EI
        // \x90\x91 EI Q" the first gap is " \x90\x91", so the second "EI" is taken and the data is
        // 8 bytes long.
        if (gap.size() == 1 || !gap_ends_image(gap)) {
            c = n;
            continue;
        }
        return *c;
    }
}

// An empty or reversed range gives an image with no data.
InlineImage image_of(Dict dict, ByteView bytes, std::size_t from, std::size_t to) {
    InlineImage image{std::move(dict), {}};
    if (to > from) image.data.assign(bytes.begin() + from, bytes.begin() + to);
    return image;
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> end_of_image(ByteView bytes, std::size_t from,
                                                                std::string_view suffix) {
    const std::size_t len = bytes.size();
    // The first test keeps the unsigned subtraction from wrapping.
    if (from > len || len - from < 2) return std::nullopt;
    if (ei_ends_token(bytes, from)) return std::pair{from, from + 2};
    // Here p is the byte before a possible "EI". Whitespace there is left out of the data, while a
    // suffix is kept in it.
    for (std::size_t p = from; p + 3 <= len; ++p) {
        if (bytes[p + 1] != 'E' || !ei_ends_token(bytes, p + 1)) continue;
        if (is_whitespace(bytes[p])) return std::pair{p, p + 3};
        // The suffix must lie wholly at or after the starting offset. In "ab~>EI" with "~>", p is
        // 3, bytes 2 and 3 match, and the result is (4, 6).
        if (!suffix.empty() && p - from + 1 >= suffix.size() &&
            std::memcmp(&bytes[p + 1 - suffix.size()], suffix.data(), suffix.size()) == 0)
            return std::pair{p + 1, p + 3};
    }
    return std::nullopt;
}

InlineImageRead inline_image(ByteView bytes, std::size_t bi, std::size_t after_bi) {
    const std::size_t len = bytes.size();
    Dictionary d = read_dictionary(bytes, std::min(after_bi, len));
    // Content that ends between two entries still gives an image, with the entries read so far and
    // no data.
    if (!d.found_id && d.broken_at >= len) return {InlineImage{std::move(d.dict), {}}, len, 0};
    if (auto r = renderer_attempt(bytes, bi)) {
        // The renderer found an end, but the dictionary could not be read here: the bytes are
        // passed over without an image.
        if (!d.found_id) return {std::nullopt, r->end, 1};
        return {image_of(std::move(d.dict), bytes, r->data_start, r->data_end), r->end, 0};
    }
    if (!d.found_id) {
        auto e = end_of_image(bytes, d.broken_at, {});
        return {std::nullopt, e ? e->second : len, 1};
    }
    // Exactly one byte after "ID" is passed over, whatever it is; the limit covers content that
    // ends at "ID".
    const std::size_t start = std::min(d.after_id + 1, len);
    // From the strictest evidence to the weakest. The order matters, since the scan never gives up
    // and would hide the other two.
    auto found = computed_length(bytes, d.dict, start);
    if (!found) found = stored_length(bytes, d.dict, start);
    if (!found) found = scan(bytes, d.dict, start);
    return {image_of(std::move(d.dict), bytes, start, found->first), found->second, 1};
}

}  // namespace dovel_content
