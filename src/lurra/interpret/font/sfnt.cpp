/*
 * Reads the table directory of an sfnt font or collection and decodes parts of its head, maxp,
 * loca, post and cmap tables from raw big-endian bytes. read_directory comes first; its records
 * give the table spans that the other functions take. Tables and cmap subtables are views into the
 * caller's bytes, which must outlive them, while the loca repair and the glyph names are copies.
 * Sizes are tested before the unchecked readers run, and malformed input gives an empty result,
 * glyph 0 or a skipped entry.
 */
#include "lurra/interpret/font/sfnt.h"

#include "fonts/tables/tables.h"

namespace lurra_interpret::font::sfnt {

namespace {

// Subtracting from the size instead of adding at and n keeps huge offsets from wrapping around and
// passing the test.
bool fits(Bytes d, std::size_t at, std::size_t n) { return at <= d.size() && n <= d.size() - at; }

// Neither reader checks bounds; the caller must have shown that two or four bytes exist at the
// position.
std::uint16_t u16(Bytes d, std::size_t at) { return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]); }
std::uint32_t u32(Bytes d, std::size_t at) {
    return (std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) | (std::uint32_t(d[at + 2]) << 8) |
           std::uint32_t(d[at + 3]);
}

// Here n counts the continuation bytes after the lead byte. Overlong forms, surrogates and values
// above 0x10FFFF are refused: C0 80 decodes to 0 with n = 1, which is below 0x80 and so fails.
bool valid_utf8(Bytes s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::uint8_t c = s[i];
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

std::optional<Bytes> Directory::table(Bytes data, std::uint32_t t) const {
    const TableRecord* r = record(t);
    if (!r || !fits(data, r->offset, r->length)) return std::nullopt;
    return data.subspan(r->offset, r->length);
}

const TableRecord* Directory::record(std::uint32_t t) const {
    for (const TableRecord& r : tables)
        if (r.tag == t) return &r;
    return nullptr;
}

// In a collection, the face picks a 4-byte offset after the 12-byte header (face 2 reads at 20); a
// plain font has face 0 only. Table offsets are stored as read and count from the start of data.
// They are checked later, in Directory::table, so one bad record does not spoil the others.
std::optional<Directory> read_directory(Bytes data, std::uint32_t face) {
    std::size_t at = 0;
    if (fits(data, 0, 12) && u32(data, 0) == tag("ttcf")) {
        std::uint32_t n = u32(data, 8);
        if (face >= n || !fits(data, 12 + std::size_t(face) * 4, 4)) return std::nullopt;
        at = u32(data, 12 + std::size_t(face) * 4);
    } else if (face != 0) {
        return std::nullopt;
    }
    if (!fits(data, at, 12)) return std::nullopt;
    std::uint16_t n = u16(data, at + 4);
    if (!fits(data, at + 12, std::size_t(n) * 16)) return std::nullopt;
    Directory d;
    d.tables.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t r = at + 12 + i * 16;
        d.tables.push_back({u32(data, r), u32(data, r + 8), u32(data, r + 12), r});
    }
    return d;
}

// Acts only when head's loca format field, at byte 50, is neither 0 nor 1, and infers the format
// from loca's size. With 100 glyphs there are 101 offsets: 404 bytes or more mean the long format
// 1, 202 to 403 the short format 0, and fewer give nothing.
std::optional<std::vector<std::uint8_t>> repair_loca_format(Bytes data, std::uint32_t face) {
    auto dir = read_directory(data, face);
    if (!dir) return std::nullopt;
    auto head = dir->table(data, tag("head"));
    auto maxp = dir->table(data, tag("maxp"));
    auto loca = dir->table(data, tag("loca"));
    if (!head || head->size() < 54 || u16(*head, 50) < 2) return std::nullopt;
    if (!maxp || maxp->size() < 6 || !loca) return std::nullopt;
    const std::uint64_t n = u16(*maxp, 4);
    if (loca->size() < 2 * n + 2) return std::nullopt;
    std::vector<std::uint8_t> copy(data.begin(), data.end());
    const std::size_t at = dir->record(tag("head"))->offset + std::size_t(52);
    if (at <= copy.size()) {
        const std::uint16_t format = loca->size() >= 4 * n + 4 ? 1 : 0;
        copy[at - 2] = 0;
        copy[at - 1] = static_cast<std::uint8_t>(format);
    }
    return copy;
}

// Takes 16.16 versions as well as the plain integers 1 to 3. For example, 0x00025000 passes
// through the second minor range, though post_glyph_names reads no names from it. A table under 32
// bytes passes whatever its version.
bool post_version_accepted(Bytes post) {
    if (post.size() < 32) return true;
    const std::uint32_t v = u32(post, 0);
    const std::uint32_t major = v >> 16, minor = v & 0xFFFF;
    if ((major == 1 || major == 3) && minor < 0x1000) return true;
    if (major == 2 && (minor < 0x1000 || (minor >= 0x5000 && minor <= 0x5FFF))) return true;
    return v >= 1 && v <= 3;
}

std::unordered_map<std::string, std::uint32_t> post_glyph_names(Bytes post) {
    std::unordered_map<std::string, std::uint32_t> out;
    if (post.size() < 32) return out;
    std::uint32_t v = u32(post, 0);
    if (v >= 1 && v <= 3) v <<= 16;  // the plain integer read as v.0
    const std::uint32_t major = v >> 16, minor = v & 0xFFFF;
    const auto mac = dovel_fonts::tables::mac_glyph_names();
    if (major == 1 && minor < 0x1000) {
        for (std::uint32_t k = 0; k < mac.size(); ++k) out[std::string(mac[k])] = k;
        return out;
    }
    if (major != 2 || minor >= 0x1000 || post.size() < 34) return out;
    const std::size_t n = u16(post, 32);
    if (n == 0 || post.size() <= 34 + 2 * n) return out;
    std::vector<std::optional<std::string_view>> strings;
    std::size_t at = 34 + 2 * n;
    while (at < post.size()) {
        const std::size_t len = post[at];
        // A string cut off by the end of the table stops the reading; the ones before it stay
        // usable.
        if (!fits(post, at + 1, len)) break;
        Bytes s = post.subspan(at + 1, len);
        // An invalid string still takes a place in the list, since glyphs refer to strings by
        // position.
        if (valid_utf8(s))
            strings.emplace_back(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
        else
            strings.emplace_back(std::nullopt);
        at += 1 + len;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Indices below 258 name the standard Macintosh glyphs, the rest the stored strings: 260
        // is strings[2]. When two glyphs share a name, the later one wins.
        const std::size_t k = u16(post, 34 + 2 * i);
        if (k < 258) {
            out[std::string(mac[k])] = static_cast<std::uint32_t>(i);
        } else if (k - 258 < strings.size() && strings[k - 258]) {
            out[std::string(*strings[k - 258])] = static_cast<std::uint32_t>(i);
        }
    }
    return out;
}

std::vector<CmapRecord> cmap_records(Bytes cmap) {
    std::vector<CmapRecord> out;
    if (cmap.size() < 4) return out;
    const std::size_t n = u16(cmap, 2);
    for (std::size_t i = 0; i < n && fits(cmap, 4 + i * 8, 8); ++i) {
        const std::size_t r = 4 + i * 8;
        CmapRecord rec{u16(cmap, r), u16(cmap, r + 2), {}};
        const std::uint32_t off = u32(cmap, r + 4);
        // A record with a missing or unreadable subtable is still listed, with an empty subtable.
        // The view runs to the end of cmap, as the subtable's own length is not consulted.
        if (off != 0 && off < cmap.size()) {
            Bytes sub = cmap.subspan(off);
            if (cmap_subtable_readable(sub)) rec.subtable = sub;
        }
        out.push_back(rec);
    }
    return out;
}

bool cmap_subtable_readable(Bytes s) {
    if (s.size() < 2) return false;
    switch (u16(s, 0)) {
        case 0: return s.size() >= 262;
        case 4: {
            if (s.size() < 14) return false;
            const std::size_t seg2 = u16(s, 6);
            // seg2 is twice the segment count, the byte size of each of four arrays, with 2
            // padding bytes after the first. Three segments give 6 and need 16 + 24 = 40 bytes.
            return fits(s, 16, 4 * seg2) && seg2 % 2 == 0;
        }
        case 6: return s.size() >= 10 && fits(s, 10, 2 * std::size_t(u16(s, 8)));
        case 10: return s.size() >= 20 && fits(s, 20, 2 * std::size_t(u32(s, 16)));
        case 12:
        case 13: return s.size() >= 16 && fits(s, 16, 12 * std::size_t(u32(s, 12)));
        // These pass as readable, but cmap_lookup has no case for them and answers 0.
        case 2:
        case 8:
        case 14: return true;
        default: return false;
    }
}

std::uint32_t cmap_lookup(Bytes s, std::uint32_t code) {
    if (!cmap_subtable_readable(s)) return 0;
    switch (u16(s, 0)) {
        case 0: return code < 256 ? s[6 + code] : 0;
        case 4: {
            if (code > 0xFFFF) return 0;
            const std::size_t seg2 = u16(s, 6), segs = seg2 / 2;
            const std::size_t ends = 14, starts = 16 + seg2, deltas = 16 + 2 * seg2, ranges = 16 + 3 * seg2;
            // The first segment whose end is at or above the code.
            std::size_t lo = 0, hi = segs;
            while (lo < hi) {
                std::size_t mid = (lo + hi) / 2;
                if (u16(s, ends + 2 * mid) < code)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (lo == segs) return 0;
            const std::uint32_t start = u16(s, starts + 2 * lo);
            if (start > code) return 0;
            const std::uint16_t delta = u16(s, deltas + 2 * lo);
            const std::uint16_t ro = u16(s, ranges + 2 * lo);
            // The sum wraps at 16 bits, which lets delta act as negative: code 65 with delta
            // 0xFFE3 gives glyph 36.
            if (ro == 0) return (code + delta) & 0xFFFF;
            // The range offset counts from its own position in the array. With two segments,
            // ranges is 28; segment 0 with offset 4 and a code 3 past the start reads at 28 + 4 +
            // 6 = 38.
            const std::size_t at = ranges + 2 * lo + ro + 2 * std::size_t(code - start);
            if (!fits(s, at, 2)) return 0;
            const std::uint16_t g = u16(s, at);
            // A stored 0 means no glyph, so delta must not be added to it.
            return g == 0 ? 0 : (g + delta) & 0xFFFF;
        }
        case 6: {
            const std::uint32_t first = u16(s, 6), count = u16(s, 8);
            if (code < first || code - first >= count) return 0;
            return u16(s, 10 + 2 * std::size_t(code - first));
        }
        case 10: {
            const std::uint32_t first = u32(s, 12), count = u32(s, 16);
            if (code < first || code - first >= count) return 0;
            return u16(s, 20 + 2 * std::size_t(code - first));
        }
        case 12:
        case 13: {
            const bool many_to_one = u16(s, 0) == 13;
            // The search relies on groups being sorted by code and disjoint.
            std::size_t lo = 0, hi = u32(s, 12);
            while (lo < hi) {
                const std::size_t mid = (lo + hi) / 2, g = 16 + 12 * mid;
                const std::uint32_t start = u32(s, g), end = u32(s, g + 4);
                if (code < start) {
                    hi = mid;
                } else if (code > end) {
                    lo = mid + 1;
                } else {
                    const std::uint32_t glyph = u32(s, g + 8);
                    // For a group starting at 0x20 with glyph 3, code 0x41 gives 3 + 33 = 36 in
                    // format 12, but plain 3 in format 13.
                    return many_to_one ? glyph : glyph + (code - start);
                }
            }
            return 0;
        }
        default: return 0;
    }
}

}  // namespace lurra_interpret::font::sfnt
