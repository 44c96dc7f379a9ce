/*
 * Finds where an object is stored, either in a merged map or by working out the position of its
 * row and decoding that row on the spot. An index lookup asks the sections newest first; a section
 * bisects its ranges for the number, takes base plus row times stride as the position, and reads
 * the row from the file's text for a table or from the decoded rows for a stream. Nothing decoded
 * is stored back, so the caller must pass the same file bytes the ranges were recorded from.
 * Listing object numbers goes through the same row decoding, so a listed number is one whose
 * lookup gives an entry that is not free.
 */
#include "cos/document/xref.h"

#include <algorithm>
#include <limits>

#include "cos/document/reader.h"

namespace dovel_cos::document::xref {

namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// The range holding `number`, by bisection over the ascending ranges.
const XrefRange* range_of(const std::vector<XrefRange>& ranges, std::uint32_t number) {
    // Finds the first range that starts after `number`; since ranges ascend and are disjoint, only
    // the one before it can hold the number. With ranges 0 to 2 and 10 to 14, number 5 stops at
    // the second, steps back to the first and fails the end check, as 5 is not below 0 + 3.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), number,
                               [](std::uint32_t n, const XrefRange& r) { return n < r.first; });
    if (it == ranges.begin()) return nullptr;
    --it;
    // Summed in 64 bits: a range with first 4294967295 and count 1 ends at 4294967296, which would
    // wrap to 0 in 32 bits and hide the number.
    if (std::uint64_t{number} >= std::uint64_t{it->first} + it->count) return nullptr;
    return &*it;
}

// The row as written by nearly every producer, "oooooooooo ggggg k" with
// the keyword followed by the end of the file, whitespace or a delimiter,
// read without the cursor: the same entry the token reading gives for
// those bytes. Anything else is none, and the token reading decides.
constexpr std::size_t kRowOffsetDigits = 10;
constexpr std::size_t kRowGenerationDigits = 5;
// 10 + 1 + 5 + 1 = 17, so the keyword is the byte at index 17 and a row needs at least 18 bytes.
constexpr std::size_t kRowKeywordAt = kRowOffsetDigits + 1 + kRowGenerationDigits + 1;

// None as soon as one byte is not a digit. The value is not checked for overflow, which holds for
// the lengths used here: ten digits stay far below the 64-bit limit.
std::optional<std::uint64_t> row_digits(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!reader::is_digit(p[i])) return std::nullopt;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

// The two levels of optional mean different things. An outer none says the bytes do not have this
// shape and the token reading must decide; an inner none is a final answer, a row that was read
// but gives no entry, such as an "n" row with offset 0.
std::optional<std::optional<XrefEntry>> plain_table_row(ByteSpan file, std::uint64_t pos) {
    if (pos > file.size() || file.size() - pos < kRowKeywordAt + 1) return std::nullopt;
    const std::uint8_t* p = file.data() + pos;
    if (p[kRowOffsetDigits] != ' ' || p[kRowKeywordAt - 1] != ' ') return std::nullopt;
    const std::uint8_t kw = p[kRowKeywordAt];
    if (kw != 'n' && kw != 'f') return std::nullopt;
    // A regular byte right after the keyword would belong to the same token, so "nx" must not pass
    // as "n". A keyword that is the last byte of the file passes.
    if (file.size() - pos > kRowKeywordAt + 1 && reader::is_regular(p[kRowKeywordAt + 1])) return std::nullopt;
    const auto off = row_digits(p, kRowOffsetDigits);
    const auto g = row_digits(p + kRowOffsetDigits + 1, kRowGenerationDigits);
    if (!off || !g) return std::nullopt;
    // Five digits reach 99999, more than 16 bits hold; the cast alone would turn 65536 into 0.
    const auto gen = static_cast<std::uint16_t>(std::min<std::uint64_t>(*g, kMaxGeneration));
    if (kw == 'f') return std::optional<XrefEntry>(XrefEntry::free(gen));
    if (*off == 0) return std::optional<XrefEntry>();
    return std::optional<XrefEntry>(XrefEntry::in_use(*off, gen));
}

std::optional<XrefEntry> table_row(ByteSpan file, std::uint64_t pos) {
    if (auto plain = plain_table_row(file, pos)) return *plain;
    reader::Cursor c(file, pos);
    c.skip_ws();
    auto offset_tok = c.token();
    c.skip_ws();
    auto gen_tok = c.token();
    c.skip_ws();
    auto kw = c.token();
    if (kw.size() != 1) return std::nullopt;
    auto g32 = reader::parse_decimal(gen_tok, kU32Max);
    // An unreadable generation counts as 0, while an unreadable offset further down makes an
    // in-use row give no entry.
    auto gen = static_cast<std::uint16_t>(std::min<std::uint64_t>(g32.value_or(0), kMaxGeneration));
    if (kw[0] == 'f') return XrefEntry::free(gen);
    if (kw[0] != 'n') return std::nullopt;
    auto off = reader::parse_decimal(offset_tok, std::numeric_limits<std::uint64_t>::max());
    if (!off || *off == 0) return std::nullopt;
    return XrefEntry::in_use(*off, gen);
}

}  // namespace

// The caller must make sure that `width` bytes can be read at `p`. The bytes 01 2C give 1 × 256 +
// 44 = 300; beyond a width of 8 the leading bytes would be shifted out.
std::uint64_t read_field(const std::uint8_t* p, std::uint8_t width, std::uint64_t dflt) {
    if (width == 0) return dflt;
    std::uint64_t v = 0;
    for (std::uint8_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

// Values too large for their field saturate instead of wrapping. An unknown type and an in-use row
// at offset 0 both give none, which lets an index lookup go on to an older revision.
std::optional<XrefEntry> stream_row_entry(std::uint64_t type, std::uint64_t f2, std::uint64_t f3) {
    switch (type) {
        case 0:
            return XrefEntry::free(static_cast<std::uint16_t>(std::min<std::uint64_t>(f3, kMaxGeneration)));
        case 1:
            if (f2 == 0) return std::nullopt;
            return XrefEntry::in_use(f2, static_cast<std::uint16_t>(std::min<std::uint64_t>(f3, kMaxGeneration)));
        case 2:
            return XrefEntry::compressed(static_cast<std::uint32_t>(std::min(f2, kU32Max)),
                                         static_cast<std::uint32_t>(std::min(f3, kU32Max)));
        default:
            return std::nullopt;
    }
}

std::optional<XrefEntry> XrefSection::lookup(std::uint32_t number, ByteSpan file) const {
    const XrefRange* r = range_of(ranges, number);
    if (!r) return std::nullopt;
    return entry_in(*r, number - r->first, file);
}

std::optional<XrefEntry> XrefSection::entry_in(const XrefRange& r, std::uint64_t k, ByteSpan file) const {
    // A row whose position passes the 64-bit range is none (no division
    // per lookup: this runs for every object read).
    std::uint64_t pos = 0;
    if (__builtin_mul_overflow(k, r.stride, &pos) || __builtin_add_overflow(r.base, pos, &pos)) return std::nullopt;
    if (!rows) return table_row(file, pos);
    std::uint64_t w = row_width();
    // Checking the position first keeps the subtraction from wrapping. With 100 bytes of rows and
    // a width of 7, a row at 93 is read and one at 94 is not.
    if (pos > rows->size() || w > rows->size() - pos) return std::nullopt;
    const std::uint8_t* p = rows->data() + pos;
    // A type field of width 0 makes the row type 1, in use; the other two fields are then read
    // from where the type would have been and default to 0.
    std::uint64_t t = read_field(p, widths[0], 1);
    std::uint64_t f2 = read_field(p + widths[0], widths[1], 0);
    std::uint64_t f3 = read_field(p + widths[0] + widths[1], widths[2], 0);
    return stream_row_entry(t, f2, f3);
}

std::uint64_t XrefSection::listed_rows(const XrefRange& r) const {
    if (!rows) return r.count;
    const std::uint64_t w = row_width();
    if (w == 0 || r.base > rows->size()) return 0;
    // The division drops a partial row at the end: with 30 bytes, a base of 14 and a width of 7,
    // 16 / 7 gives 2 rows, however many the range claims.
    return std::min<std::uint64_t>(r.count, (rows->size() - r.base) / w);
}

void XrefSection::extend_numbers(std::vector<std::uint32_t>& out) const {
    for (const XrefRange& r : ranges) {
        const std::uint64_t n = listed_rows(r);
        for (std::uint64_t k = 0; k < n; ++k) {
            std::uint64_t v = std::uint64_t{r.first} + k;
            // Counting in 64 bits lets the loop stop at the highest number instead of wrapping to
            // 0.
            if (v > kU32Max) break;
            out.push_back(static_cast<std::uint32_t>(v));
        }
    }
}

bool XrefSection::has_any_entry() const {
    // A table's rows lie in the file, which is not passed in here, so the recorded flag has to
    // answer.
    if (!rows) return any_entry;
    std::uint64_t w = row_width();
    if (w == 0) return false;
    for (const XrefRange& r : ranges) {
        for (std::uint64_t k = 0; k < r.count; ++k) {
            std::uint64_t pos = r.base + k * r.stride;
            // Positions grow with `k`, so the first row outside ends this range; a later range is
            // still tried.
            if (pos > rows->size() || w > rows->size() - pos) break;
            const std::uint8_t* p = rows->data() + pos;
            std::uint64_t t = read_field(p, widths[0], 1);
            std::uint64_t f2 = read_field(p + widths[0], widths[1], 0);
            if (t == 0 || t == 2 || (t == 1 && f2 != 0)) return true;
        }
    }
    return false;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> XrefSection::table_extent(std::uint64_t file_size) const {
    if (rows) return std::nullopt;
    // A row is 20 bytes as written; a row that is not is read from where it starts.
    constexpr std::uint64_t kRow = kRowKeywordAt + 2;
    // Starting with `first` at the file size and `end` at 0 makes the final comparison give none
    // when no range was counted.
    std::uint64_t first = file_size, end = 0;
    for (const XrefRange& r : ranges) {
        if (r.count == 0 || r.base >= file_size) continue;
        const std::uint64_t k = r.count - 1;
        // The division tells whether the last row would start past the end of the file before the
        // product is formed, so base + k × stride cannot wrap. With base 100, stride 20 and count
        // 5, the last row starts at 180.
        const std::uint64_t last =
            r.stride != 0 && k > (file_size - r.base) / r.stride ? file_size : r.base + k * r.stride;
        first = std::min(first, r.base);
        end = std::max(end, std::min(file_size, last + kRow));
    }
    if (end <= first) return std::nullopt;
    return std::pair{first, end};
}

XrefIndex XrefIndex::empty() { return merged({}, {}); }

XrefIndex XrefIndex::merged(EntryMap map, std::vector<std::string> notes) {
    return {Merged{std::make_shared<const EntryMap>(std::move(map)),
                   std::make_shared<const std::vector<std::string>>(std::move(notes))}};
}

XrefIndex XrefIndex::from_sections(std::vector<XrefRevisionSection> sections) {
    Sections s;
    for (const auto& rev : sections) {
        s.max_number = std::max(s.max_number, rev.primary.max_number);
        s.any_entry = s.any_entry || rev.primary.any_entry;
        if (rev.hybrid) {
            s.max_number = std::max(s.max_number, rev.hybrid->max_number);
            s.any_entry = s.any_entry || rev.hybrid->any_entry;
        }
    }
    // Moved only after the loop has read the highest number and the flag from the sections.
    s.sections = std::move(sections);
    return {std::move(s)};
}

std::optional<XrefEntry> XrefIndex::lookup(std::uint32_t number, ByteSpan file) const {
    if (const Merged* m = as_merged()) {
        auto it = m->map->find(number);
        if (it == m->map->end()) return std::nullopt;
        return it->second;
    }
    for (const XrefRevisionSection& rev : std::get<Sections>(value).sections) {
        std::optional<XrefEntry> e = rev.primary.lookup(number, file);
        // The hybrid stream is asked only where the table has nothing or a free entry. If the
        // table lists 12 as free and the stream as compressed, the compressed entry wins; if the
        // stream has nothing, the free entry stays.
        if (rev.hybrid && (!e || e->is_free())) {
            if (auto h = rev.hybrid->lookup(number, file)) e = h;
        }
        // A free entry ends the search as well, so an object freed in a newer revision is not
        // found again in an older one.
        if (e) return e;
    }
    return std::nullopt;
}

std::vector<std::uint32_t> XrefIndex::object_numbers(ByteSpan file) const {
    std::vector<std::uint32_t> out;
    if (const Merged* m = as_merged()) {
        out.reserve(m->map->size());
        for (const auto& [num, e] : *m->map)
            if (!e.is_free()) out.push_back(num);
        return out;
    }
    const Sections& s = std::get<Sections>(value);
    // With a second section or a hybrid stream, numbers may repeat or be overridden, so those
    // cases take the way below, with a full lookup per number.
    if (s.sections.size() == 1 && !s.sections[0].hybrid) {
        // One section: its rows in order are the numbers ascending, each
        // read where its lookup reads it.
        s.sections[0].primary.each_entry(file, [&](std::uint32_t n, const std::optional<XrefEntry>& e) {
            if (e && !e->is_free()) out.push_back(n);
            return true;
        });
        return out;
    }
    std::vector<std::uint32_t> all;
    for (const auto& rev : s.sections) {
        rev.primary.extend_numbers(all);
        if (rev.hybrid) rev.hybrid->extend_numbers(all);
    }
    if (!(s.sections.size() == 1 && !s.sections[0].hybrid)) {
        // Removing repeats works on neighbours only, so the sort must come first: 5, 3, 5 becomes
        // 3, 5, 5 and then 3, 5.
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
    }
    out.reserve(all.size());
    for (std::uint32_t n : all) {
        // Being listed somewhere is not enough, as the newest entry of the number may be free.
        auto e = lookup(n, file);
        if (e && !e->is_free()) out.push_back(n);
    }
    return out;
}

// A free entry counts as listed, so the number of a deleted object is not taken for a fresh one. A
// row that cannot be interpreted does not count.
bool XrefIndex::lists(std::uint32_t number, ByteSpan file) const {
    if (const Merged* m = as_merged()) return m->map->contains(number);
    for (const auto& rev : std::get<Sections>(value).sections) {
        if (rev.primary.lookup(number, file)) return true;
        if (rev.hybrid && rev.hybrid->lookup(number, file)) return true;
    }
    return false;
}

std::uint32_t XrefIndex::highest_number() const {
    // The map is ordered by number, so its last key is the highest. A result of 0 does not tell an
    // empty index from one that lists only object 0.
    if (const Merged* m = as_merged()) return m->map->empty() ? 0 : m->map->rbegin()->first;
    return std::get<Sections>(value).max_number;
}

}  // namespace dovel_cos::document::xref
