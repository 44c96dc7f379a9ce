// Reading one cross-reference section (a classic table or a cross-reference
// stream): the compact reader that keeps only where rows are, and the full
// reader that parses every row into a map and tolerates irregular data.
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "cos/document/document.h"
#include "cos/document/reader.h"
#include "cos/parser.h"

namespace dovel_cos::document {

namespace {

using parser::Lexer;
using xref::XrefRange;
using xref::XrefSection;

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::unexpected<CosError> syntax_error(std::string message, std::uint64_t pos) {
    return std::unexpected(CosError::syntax(std::move(message), pos));
}

// The result borrows the bytes behind `b` and is valid only as long as they are; the same goes for
// the tokens of a Line.
std::string_view view(parser::ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

struct Subsection {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// "first count" of a subsection, checked.
std::expected<Subsection, CosError> subsection_header(Lexer& lx) {
    auto a = lx.object();
    // After a failed first read nothing more is read, and `b` just repeats the failure of `a`.
    auto b = a ? lx.object() : a;
    if (!a || !b || a->kind() != Object::Kind::Integer || b->kind() != Object::Kind::Integer)
        return syntax_error("bad xref subsection header", lx.pos);
    // Negative values are refused before they are cast to unsigned. A range may end right at the
    // highest number: first 4294967295 with count 1 sums to kU32Max + 1 and meets the end test,
    // while count 2 does not.
    std::int64_t first = *a->as_int(), count = *b->as_int();
    if (first < 0 || static_cast<std::uint64_t>(first) > kU32Max || count < 0 ||
        count > kMaxSubsectionCount || static_cast<std::uint64_t>(first + count) > kU32Max + 1)
        return syntax_error("invalid xref object range", lx.pos);
    return Subsection{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(count)};
}

// One table line: where it starts and its three tokens.
struct Line {
    std::size_t start = 0;
    std::string_view offset, generation, keyword;
};

// Whitespace is skipped before each token, so neither line breaks nor column widths matter.
// Nothing is checked here; the callers judge the keyword and the numbers.
Line read_line(Lexer& lx) {
    Line l;
    lx.skip_ws();
    // Taken after the whitespace, so it is the position of the first token. The compact reader
    // derives a range's base and stride from it.
    l.start = lx.pos;
    l.offset = view(lx.token());
    lx.skip_ws();
    l.generation = view(lx.token());
    lx.skip_ws();
    l.keyword = view(lx.token());
    return l;
}

// The trailer after the keyword "trailer".
std::expected<Dict, CosError> read_trailer(Lexer& lx) {
    auto obj = lx.object();
    if (!obj) return std::unexpected(obj.error());
    if (const Dict* d = obj->as_dict()) return *d;
    // A trailer that was parsed as a stream is accepted for the sake of its dictionary.
    if (const object::Stream* s = obj->as_stream()) return s->dict;
    return syntax_error("trailer is not a dictionary", lx.pos);
}

// What both stream readers take from a cross-reference stream's dictionary.
struct XrefStream {
    object::Stream stream;
    std::uint8_t widths[3] = {0, 0, 0};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    std::uint64_t width() const { return std::uint64_t{widths[0]} + widths[1] + widths[2]; }
};

// Callers rely on what passes here: a row width from 1 to 24, so that they can divide by it, and
// pairs whose numbers all fit in 32 bits. The row data is not decoded yet, so whether it holds as
// many rows as the pairs promise is left to the callers.
std::expected<XrefStream, CosError> read_xref_stream(const Document& doc, std::uint64_t offset) {
    // Read within its own revision, as objects are, so that an update
    // appended later cannot change the stream's extent.
    auto file = doc.bytes();
    auto parsed = parser::parse_indirect_in(
        file.first(syntax::revision_end_from(file, offset).value_or(file.size())), doc.file,
        static_cast<std::size_t>(offset), {}, nullptr);
    if (!parsed) return std::unexpected(parsed.error());
    const object::Stream* s = parsed->second.as_stream();
    if (!s) return syntax_error("expected xref table or stream", offset);
    const Dict& d = s->dict;
    if (!d.get("Type") || !d.get("Type")->is_name("XRef"))
        return syntax_error("stream at startxref is not /Type /XRef", offset);
    const Object* w = d.get("W");
    if (!w || !w->as_array() || w->as_array()->size() < 3)
        return syntax_error("xref stream /W invalid", offset);
    // The loop below clamps each width to 0 to 8, because read_field fills a 64-bit value: widths
    // 1, 12, 2 are used as 1, 8, 2. An element that is not an integer counts as 0, and elements
    // after the third are ignored.
    XrefStream out{*s, {0, 0, 0}, {}};
    for (int i = 0; i < 3; ++i)
        out.widths[i] = static_cast<std::uint8_t>(std::clamp<std::int64_t>((*w->as_array())[i].as_int().value_or(0), 0, 8));
    if (out.width() == 0) return syntax_error("xref stream row width 0", offset);
    std::int64_t size = std::max<std::int64_t>(d.int_("Size").value_or(0), 0);
    std::vector<std::int64_t> nums;
    if (const Object* idx = d.get("Index"); idx && idx->as_array()) {
        for (const Object& e : *idx->as_array())
            if (auto v = e.as_int()) nums.push_back(*v);
    } else {
        nums = {0, size};
    }
    // A last number without a partner is left out: 0, 5, 9 gives the single pair 0, 5.
    for (std::size_t i = 0; i + 1 < nums.size(); i += 2) {
        std::int64_t first = nums[i], count = nums[i + 1];
        // The right side is the room left above `first`: from 4294967290 a count of 6 still fits
        // and 7 does not. Being a subtraction from a checked value, it cannot wrap.
        if (first < 0 || static_cast<std::uint64_t>(first) > kU32Max || count < 0 ||
            static_cast<std::uint64_t>(count) > kU32Max + 1 - static_cast<std::uint64_t>(first))
            return syntax_error("invalid xref object range", offset);
        out.pairs.emplace_back(first, count);
    }
    return out;
}

struct Row {
    std::uint64_t type, f2, f3;
};

// The caller must make sure the whole row lies inside `rows`. The defaults are those of a section
// lookup, so both read a row alike: with widths 0, 2, 1 the bytes 00 50 03 give type 1, offset 80
// and generation 3.
Row row_at(const std::vector<std::uint8_t>& rows, std::uint64_t pos, const std::uint8_t* w) {
    const std::uint8_t* p = rows.data() + pos;
    return {xref::read_field(p, w[0], 1), xref::read_field(p + w[0], w[1], 0),
            xref::read_field(p + w[0] + w[1], w[2], 0)};
}

// Adds an entry by the full readers' rule: the first entry of a number stays;
// a different later one makes the number suspect and is a conflict.
void put(xref::EntryMap& map, std::vector<std::uint32_t>& suspects,
         std::vector<std::uint32_t>* conflicts, std::uint32_t num, const XrefEntry& e) {
    // An existing entry is left alone. With 7 at offset 100 in the map, a second 7 at 100 and the
    // same generation changes nothing, while one at 250 adds 7 to `suspects` and the map keeps
    // 100.
    auto [it, fresh] = map.try_emplace(num, e);
    if (fresh || it->second == e) return;
    suspects.push_back(num);
    if (conflicts) conflicts->push_back(num);
}

// Has three outcomes: an error when the stream cannot be read, NotCompact when it can but its rows
// do not suit lookup by position, and a section otherwise. The pairs are checked before the data
// is decoded, so an unsuitable layout costs no decoding.
std::expected<CompactRead, CosError> compact_stream(const Document& doc, std::uint64_t offset) {
    auto xs = read_xref_stream(doc, offset);
    if (!xs) return std::unexpected(xs.error());
    const std::uint64_t width = xs->width();
    std::uint64_t total = 0, prev_end = 0;
    bool any_pair = false;
    for (auto [first, count] : xs->pairs) {
        total += count;
        // Checked after each addition, so the total cannot build up over many large pairs.
        if (total > kCompactMaxRows) return NotCompact{};
        if (count == 0) continue;
        // Lookups bisect the ranges, so they must ascend without overlap. A pair 0, 5 may be
        // followed by one starting at 5 but not by one starting at 4. Empty pairs are skipped
        // before this test and do not move `prev_end`.
        if (any_pair && first < prev_end) return NotCompact{};
        any_pair = true;
        prev_end = first + count;
    }
    // Dividing the limit avoids forming total × width.
    if (total > kCompactMaxBytes / width) return NotCompact{};
    std::uint64_t limit = std::min({doc.decode_limit, width * kMaxStreamRows, kCompactMaxBytes});
    auto decoded = syntax::decoded_within(xs->stream, limit);
    if (!decoded) return std::unexpected(decoded.error());
    const std::vector<std::uint8_t>& data = *decoded->vector();
    if (data.size() > kCompactMaxBytes) return NotCompact{};
    XrefSection sec;
    std::copy(std::begin(xs->widths), std::end(xs->widths), sec.widths);
    // The section shares ownership of the decoded vector, so the rows outlive this function
    // without being copied.
    sec.rows = decoded->vector();
    std::uint64_t available = data.size() / width, used = 0;
    for (auto [first, count] : xs->pairs) {
        // The data may hold fewer rows than the pairs promise: with 10 rows and counts of 6 and 8,
        // the second pair takes 4. Pairs after that take 0 and are skipped, as a section must not
        // hold an empty range.
        std::uint64_t take = std::min(count, available - used);
        if (take == 0) continue;
        for (std::uint64_t k = 0; k < take; ++k) {
            Row r = row_at(data, (used + k) * width, xs->widths);
            // A lookup would give no entry for such a row, while the full reader records its
            // number as suspect, so the stream is left to that reader. For object 0 an in-use row
            // at offset 0 is let through.
            if (r.type > 2 || (r.type == 1 && r.f2 == 0 && first + k != 0)) return NotCompact{};
        }
        sec.ranges.push_back({used * width, width, static_cast<std::uint32_t>(first),
                              static_cast<std::uint32_t>(take)});
        // `take` is at least 1 here, so the subtraction cannot wrap. Only rows that the data holds
        // raise the highest number.
        sec.max_number = std::max<std::uint32_t>(sec.max_number, static_cast<std::uint32_t>(first + take - 1));
        used += take;
    }
    sec.entries = used;
    // Goes through the ranges, widths and rows of the section, so all of them must be set by now.
    sec.any_entry = sec.has_any_entry();
    return CompactSection{std::move(sec), xs->stream.dict, true};
}

}  // namespace

// Tells whether a subsection headed 1 really starts with object 0's entry. It answers 0 only if
// the first line has offset 0, generation 65535 and keyword f, and the second line's offset leads
// to an object headed as number 1; in any other case `first` is returned as given. It reads with a
// lexer of its own, so the caller's position does not move.
std::uint32_t Document::subsection_start(std::span<const std::uint8_t> file,
                                         std::uint64_t header_offset, std::uint64_t pos,
                                         std::uint32_t first, std::uint32_t count) {
    // Two lines are needed, since it is the second that shows which object the numbering is off
    // by.
    if (first != 1 || count < 2) return first;
    Lexer lx(file, static_cast<std::size_t>(std::min<std::uint64_t>(pos, file.size())));
    Line one = read_line(lx);
    Line two = read_line(lx);
    bool shape = reader::parse_decimal(one.offset, kU64Max) == 0u &&
                 reader::parse_decimal(one.generation, kU32Max) == 65535u && one.keyword == "f";
    auto off2 = reader::parse_decimal(two.offset, kU64Max);
    if (!shape || !off2 || two.keyword == "f") return 1;
    auto object_one_at = [&](std::uint64_t at) {
        if (at >= file.size()) return false;
        Lexer h(file, static_cast<std::size_t>(at));
        auto n = h.object();
        if (!n || n->kind() != Object::Kind::Integer || n->as_int() != 1) return false;
        auto g = h.object();
        return g && g->kind() == Object::Kind::Integer && h.eat_keyword("obj");
    };
    if (object_one_at(*off2)) return 0;
    if (header_offset != 0) {
        // The offset may be counted from the header instead of the start of the file, so it is
        // tried once more with the header's position added. A sum that would overflow becomes the
        // largest value, which the size test in object_one_at turns down.
        std::uint64_t at = *off2 > kU64Max - header_offset ? kU64Max : *off2 + header_offset;
        if (object_one_at(at)) return 0;
    }
    return 1;
}

// Each table line is read once to check its shape, but only the base, stride and count of each
// subsection are kept; a lookup reads the line again from the file. Data that does not begin with
// the table keyword is taken for a stream.
std::expected<CompactRead, CosError> Document::read_compact_section(std::uint64_t offset) const {
    std::span<const std::uint8_t> data = bytes();
    Lexer lx(data, static_cast<std::size_t>(std::min<std::uint64_t>(offset, data.size())));
    if (!lx.eat_keyword("xref")) return compact_stream(*this, offset);
    XrefSection sec;
    std::uint64_t total = 0;
    bool irregular = false;
    for (;;) {
        lx.skip_ws();
        if (lx.eat_keyword("trailer")) {
            auto trailer = read_trailer(lx);
            if (!trailer) return std::unexpected(trailer.error());
            // Uneven spacing is reported only once the trailer has been read, so a malformed row
            // or trailer further on still comes out as an error rather than NotCompact.
            if (irregular) return NotCompact{};
            return CompactSection{std::move(sec), std::move(*trailer), false};
        }
        auto sub = subsection_header(lx);
        if (!sub) return std::unexpected(sub.error());
        std::uint32_t first = subsection_start(data, header_offset, lx.pos, sub->first, sub->count);
        sec.renumbered = sec.renumbered || first != sub->first;
        total += sub->count;
        if (total > kCompactMaxRows) return NotCompact{};
        XrefRange range{0, 1, first, sub->count};
        std::size_t prev = 0;
        for (std::uint32_t k = 0; k < sub->count; ++k) {
            Line line = read_line(lx);
            if (k == 0) range.base = line.start;
            // The second line sets the stride and every later one must match it. Starts of 500,
            // 520 and 540 are regular; with 541 as the third, base + 2 × stride would point to
            // 540, one byte off. A single line keeps the stride of 1.
            if (k == 1) range.stride = line.start - prev;
            if (k >= 2 && line.start - prev != range.stride) irregular = true;
            prev = line.start;
            if (line.keyword.size() != 1) return syntax_error("bad xref entry", lx.pos);
            std::uint64_t num = std::uint64_t{first} + k;
            // A row is real if it is free or in use at an offset other than 0. Only real rows
            // raise the highest number and set the flag.
            bool real = line.keyword == "f";
            if (line.keyword == "n") {
                auto off = reader::parse_decimal(line.offset, kU64Max);
                if (!off) return syntax_error("bad xref entry", lx.pos);
                // Such a row gives no entry on lookup, and the full reader marks its number as
                // suspect, so the table goes to that reader. Object 0 is the exception and is
                // simply not counted.
                if (*off == 0 && num != 0) return NotCompact{};
                real = *off != 0;
            } else if (!real) {
                return syntax_error("bad xref entry", lx.pos);
            }
            if (real) {
                sec.max_number = std::max<std::uint32_t>(sec.max_number, static_cast<std::uint32_t>(std::min(num, kU32Max)));
                sec.any_entry = true;
            }
        }
        // An empty subsection has no first line to take a base from, and a section must not hold
        // empty ranges.
        if (sub->count == 0) continue;
        if (!sec.ranges.empty()) {
            const XrefRange& last = sec.ranges.back();
            // After a range of 0 to 4, a subsection starting at 3 would break the bisection, while
            // one starting at 5 is fine.
            if (first < std::uint64_t{last.first} + last.count) irregular = true;
        }
        sec.ranges.push_back(range);
        sec.entries += sub->count;
    }
}

// Rows go straight into the caller's containers, so after an error these still hold what was read
// before it. Neither line spacing nor the order of subsections matters here, since each row is
// stored under its number. `conflicts` may be null.
std::expected<SectionTrailer, CosError> Document::read_section(
    std::uint64_t offset, xref::EntryMap& map, std::vector<std::uint32_t>& suspects,
    std::uint64_t& rows, std::vector<std::string>& notes,
    std::vector<std::uint32_t>* conflicts) const {
    auto count_row = [&rows] {
        // The count belongs to the caller and goes on from its earlier value; it stops at the
        // maximum instead of wrapping.
        if (rows < kU64Max) ++rows;
    };
    std::span<const std::uint8_t> data = bytes();
    Lexer lx(data, static_cast<std::size_t>(std::min<std::uint64_t>(offset, data.size())));
    if (lx.eat_keyword("xref")) {
        for (;;) {
            lx.skip_ws();
            if (lx.eat_keyword("trailer")) {
                auto trailer = read_trailer(lx);
                if (!trailer) return std::unexpected(trailer.error());
                return SectionTrailer{std::move(*trailer), false};
            }
            auto sub = subsection_header(lx);
            if (!sub) return std::unexpected(sub.error());
            std::uint32_t first = subsection_start(data, header_offset, lx.pos, sub->first, sub->count);
            if (first != sub->first) {
                notes.push_back(fmt::format(
                    "xref subsection at {} is numbered from 1 but begins with object 0's entry; read from 0",
                    offset));
            }
            for (std::uint32_t k = 0; k < sub->count; ++k) {
                count_row();
                Line line = read_line(lx);
                if (line.keyword.size() != 1) return syntax_error("bad xref entry", lx.pos);
                // This fits in 32 bits: subsection_header refuses a range that ends past the
                // highest number, and renumbering can only lower `first`.
                auto num = static_cast<std::uint32_t>(std::uint64_t{first} + k);
                auto g32 = reader::parse_decimal(line.generation, kU32Max);
                auto gen = static_cast<std::uint16_t>(std::min<std::uint64_t>(g32.value_or(0), 65535));
                if (line.keyword == "f") {
                    put(map, suspects, conflicts, num, XrefEntry::free(gen));
                    continue;
                }
                // A one-letter keyword other than n or f leaves `off` empty and so ends in the
                // same error as an unreadable offset.
                auto off = line.keyword == "n" ? reader::parse_decimal(line.offset, kU64Max) : std::nullopt;
                if (!off) return syntax_error("bad xref entry", lx.pos);
                if (*off != 0) put(map, suspects, conflicts, num, XrefEntry::in_use(*off, gen));
                else if (num != 0) suspects.push_back(num);
            }
        }
    }
    auto xs = read_xref_stream(*this, offset);
    if (!xs) return std::unexpected(xs.error());
    const std::uint64_t width = xs->width();
    auto decoded = syntax::decoded_within(xs->stream, std::min(decode_limit, width * kMaxStreamRows));
    if (!decoded) return std::unexpected(decoded.error());
    const std::vector<std::uint8_t>& rdata = *decoded->vector();
    // A partial row at the end of the data is not counted.
    const std::uint64_t available = rdata.size() / width;
    std::uint64_t used = 0;
    for (auto [first, count] : xs->pairs) {
        // The rows of all pairs lie end to end, so `used` runs on while `k` starts again with each
        // pair. With pairs 0, 3 and 10, 2, the fourth row, at `used` 3, belongs to object 10.
        for (std::uint64_t k = 0; k < count && used < available; ++k, ++used) {
            count_row();
            Row r = row_at(rdata, used * width, xs->widths);
            auto num = static_cast<std::uint32_t>(first + k);
            // Handled before the general conversion, which would give none here too, because
            // object 0 is not suspect for such a row but is for one of unknown type.
            if (r.type == 1 && r.f2 == 0) {
                if (num != 0) suspects.push_back(num);
                continue;
            }
            auto e = xref::stream_row_entry(r.type, r.f2, r.f3);
            if (!e) {
                suspects.push_back(num);
                continue;
            }
            put(map, suspects, conflicts, num, *e);
        }
    }
    return SectionTrailer{xs->stream.dict, true};
}

}  // namespace dovel_cos::document
