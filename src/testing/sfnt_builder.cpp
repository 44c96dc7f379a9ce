/*
 * Builds a TrueType font in memory, byte by byte, for tests that need one with chosen properties.
 * The setters return the builder so that calls chain; some store plain values, while the cmap,
 * post and GPOS ones encode their bytes at once. build() changes nothing in the builder: it makes
 * the standard tables from that state, lets tables given by tag replace them, and then writes the
 * directory, the tables and the checksums. Numbers are written big-endian, as the format requires.
 */
#include "testing/sfnt_builder.h"

#include <algorithm>
#include <array>

namespace dovel_testing {

std::vector<SfntBuilder::Glyph> SfntBuilder::default_glyphs() {
    // Built element by element: clang 16 under AddressSanitizer reads past the
    // braced list's backing array when it copies these aggregates out of it.
    std::vector<Glyph> glyphs(2);
    // Glyph 0 stays empty; glyph 1 keeps the defaults of Glyph.
    glyphs[0].outline = false;
    return glyphs;
}


namespace {

// Appends the low 16 bits, high byte first. Higher bits are dropped, so the value must fit.
void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
// Overwrites four bytes that must already exist; build() uses it to fill in fields whose values
// are known late.
void set32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
// A tag is exactly four bytes: shorter ones are padded with spaces and longer ones cut.
void put_tag(std::vector<std::uint8_t>& b, const std::string& tag) {
    for (int i = 0; i < 4; ++i) b.push_back(i < static_cast<int>(tag.size()) ? tag[i] : ' ');
}

// A name's position is its index in the standard Macintosh glyph order ("A" is 36), so the order
// must not change. post_names writes a name that is not listed here as a custom one.
const char* const kMacNames[] = {
    ".notdef", ".null", "nonmarkingreturn", "space", "exclam", "quotedbl", "numbersign", "dollar",
    "percent", "ampersand", "quotesingle", "parenleft", "parenright", "asterisk", "plus", "comma",
    "hyphen", "period", "slash", "zero", "one", "two", "three", "four", "five", "six", "seven",
    "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question", "at", "A", "B",
    "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U",
    "V", "W", "X", "Y", "Z"};

// The map is sorted by code, which gives the ascending segments that lookups in this format rely
// on.
std::vector<std::uint8_t> format4(const std::map<std::uint32_t, std::uint16_t>& m) {
    // One segment per code (plus the final 0xFFFF), each with its own delta.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> segs;
    // Code 0xFFFF is left out because the required closing segment takes it.
    for (auto [c, g] : m)
        if (c < 0xFFFF) segs.emplace_back(static_cast<std::uint16_t>(c), g);
    std::size_t n = segs.size() + 1;
    std::vector<std::uint8_t> b;
    put16(b, 4);
    put16(b, 0);  // length, set below
    put16(b, 0);
    put16(b, 2 * n);
    // Search fields: the largest power of two not above the segment count, doubled, then its
    // exponent and the remainder. Three segments give 4, 1 and 2.
    std::uint16_t sr = 2;
    std::uint16_t es = 0;
    while (sr * 2 <= 2 * n) sr *= 2, ++es;
    put16(b, sr);
    put16(b, es);
    put16(b, 2 * n - sr);
    // End codes come first, then a padding word, then start codes. The two lists are equal because
    // each segment covers one code.
    for (auto [c, g] : segs) put16(b, c);
    put16(b, 0xFFFF);
    put16(b, 0);
    for (auto [c, g] : segs) put16(b, c);
    put16(b, 0xFFFF);
    // Deltas add modulo 65536: code 65 to glyph 1 stores 65472, and 65 + 65472 = 65537 wraps to 1.
    // The closing segment's delta of 1 takes 0xFFFF to glyph 0.
    for (auto [c, g] : segs) put16(b, static_cast<std::uint16_t>(g - c));
    put16(b, 1);
    // A zero range offset means the glyph comes from the delta alone, so no glyph array follows.
    for (std::size_t i = 0; i < n; ++i) put16(b, 0);
    b[2] = static_cast<std::uint8_t>(b.size() >> 8);
    b[3] = static_cast<std::uint8_t>(b.size());
    return b;
}

// Writes one group per code, with equal start and end. The length is known beforehand: a 16-byte
// header and 12 bytes per group, so two codes make 40.
std::vector<std::uint8_t> format12(const std::map<std::uint32_t, std::uint16_t>& m) {
    std::vector<std::uint8_t> b;
    put16(b, 12);
    put16(b, 0);
    put32(b, 16 + 12 * static_cast<std::uint32_t>(m.size()));
    put32(b, 0);
    put32(b, static_cast<std::uint32_t>(m.size()));
    for (auto [c, g] : m) {
        put32(b, c);
        put32(b, c);
        put32(b, g);
    }
    return b;
}

}  // namespace

// Sums big-endian 32-bit words modulo 2^32. A short last word is filled with zeros: the bytes 00
// 01 02 count as 0x00010200. Zero padding after a table therefore doesn't change its sum.
std::uint32_t sfnt_checksum(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t w = 0;
        for (std::size_t k = 0; k < 4; ++k) w = w << 8 | (i + k < bytes.size() ? bytes[i + k] : 0);
        sum += w;
    }
    return sum;
}

SfntBuilder& SfntBuilder::glyphs(std::vector<Glyph> g) {
    glyphs_ = std::move(g);
    return *this;
}
SfntBuilder& SfntBuilder::units_per_em(std::uint16_t u) {
    upem_ = u;
    return *this;
}
SfntBuilder& SfntBuilder::long_loca(bool on) {
    long_loca_ = on;
    return *this;
}
SfntBuilder& SfntBuilder::cmap(std::uint16_t platform, std::uint16_t encoding,
                               const std::map<std::uint32_t, std::uint16_t>& mapping) {
    // The greatest code picks the format for the whole mapping: one code such as 0x1F600 puts all
    // of them in format 12. The empty test must come first, since rbegin() has nothing to point at
    // there; an empty mapping becomes a format 4 table with just its closing segment.
    bool small = mapping.empty() || mapping.rbegin()->first < 0xFFFF;
    subtables_.push_back({platform, encoding, small ? format4(mapping) : format12(mapping)});
    return *this;
}
SfntBuilder& SfntBuilder::cmap0(std::uint16_t platform, std::uint16_t encoding,
                                const std::map<std::uint32_t, std::uint16_t>& mapping) {
    std::vector<std::uint8_t> b;
    put16(b, 0);
    // The length is a 6-byte header plus one byte for each of the 256 codes.
    put16(b, 262);
    put16(b, 0);
    for (std::uint32_t c = 0; c < 256; ++c) {
        auto it = mapping.find(c);
        // Glyph ids have a single byte here, so 300 would be stored as 44. Unmapped codes give
        // glyph 0, and codes above 255 are not looked at.
        b.push_back(it == mapping.end() ? 0 : static_cast<std::uint8_t>(it->second));
    }
    subtables_.push_back({platform, encoding, std::move(b)});
    return *this;
}
SfntBuilder& SfntBuilder::fs_type(std::uint16_t bits) {
    fs_type_ = bits;
    return *this;
}
SfntBuilder& SfntBuilder::names(const std::map<std::uint16_t, std::string>& ascii_names) {
    names_ = ascii_names;
    return *this;
}
// Leaves out the built table even when subtables were added; one given through table() is still
// written.
SfntBuilder& SfntBuilder::no_cmap() {
    no_cmap_ = true;
    return *this;
}
// Takes one name per glyph, in glyph order. build() doesn't compare their count with the glyphs'.
// This and post_v3 both start by clearing the table, so the later call wins.
SfntBuilder& SfntBuilder::post_names(const std::vector<std::string>& names) {
    post_.clear();
    put32(post_, 0x00020000);
    for (int i = 0; i < 7; ++i) put32(post_, 0);
    put16(post_, static_cast<std::uint32_t>(names.size()));
    std::vector<std::string> custom;
    for (const std::string& n : names) {
        auto it = std::find(std::begin(kMacNames), std::end(kMacNames), n);
        if (it != std::end(kMacNames)) {
            put16(post_, static_cast<std::uint32_t>(it - std::begin(kMacNames)));
        } else {
            // The standard order holds 258 names, so custom ones are numbered from 258. For
            // ".notdef", "A", "foo" the indices are 0, 36 and 258, and the string part holds only
            // "foo".
            put16(post_, 258 + static_cast<std::uint32_t>(custom.size()));
            custom.push_back(n);
        }
    }
    for (const std::string& n : custom) {
        // The length before each custom name is one byte, so a name can have at most 255.
        post_.push_back(static_cast<std::uint8_t>(n.size()));
        post_.insert(post_.end(), n.begin(), n.end());
    }
    return *this;
}
// Version 3 carries no glyph names. build() writes the same table by default, so this call matters
// for undoing post_names.
SfntBuilder& SfntBuilder::post_v3() {
    post_.clear();
    put32(post_, 0x00030000);
    for (int i = 0; i < 7; ++i) put32(post_, 0);
    return *this;
}
// Replaces a built table with the same tag, or adds a new one. The last call for a tag wins,
// gpos() included, as it stores its result in the same map.
SfntBuilder& SfntBuilder::table(const std::string& tag, std::vector<std::uint8_t> bytes) {
    extra_[tag] = std::move(bytes);
    return *this;
}

SfntBuilder& SfntBuilder::gpos(const std::string& script, const std::vector<std::string>& features) {
    std::vector<std::uint8_t> b;
    put32(b, 0x00010000);
    // Offsets are worked out before writing, so the parts below must keep this order and these
    // sizes. With two features the language system is at 22, the feature list at 32, the feature
    // tables at 46 and the lookup list at 54.
    std::size_t script_list = 10;
    std::size_t script_table = script_list + 8;  // ScriptList: count + 1 record
    std::size_t langsys = script_table + 4;
    std::size_t feature_list = langsys + 6 + 2 * features.size();
    std::size_t feature_tables = feature_list + 2 + 6 * features.size();
    std::size_t lookup_list = feature_tables + 4 * features.size();
    put16(b, static_cast<std::uint32_t>(script_list));
    put16(b, static_cast<std::uint32_t>(feature_list));
    put16(b, static_cast<std::uint32_t>(lookup_list));
    // ScriptList
    put16(b, 1);
    put_tag(b, script);
    put16(b, static_cast<std::uint32_t>(script_table - script_list));
    // Script: default LangSys, no others
    put16(b, 4);
    put16(b, 0);
    // LangSys
    put16(b, 0);
    // 0xFFFF means that no feature is required; the indices after it turn on every listed feature.
    put16(b, 0xFFFF);
    put16(b, static_cast<std::uint32_t>(features.size()));
    for (std::size_t i = 0; i < features.size(); ++i) put16(b, static_cast<std::uint32_t>(i));
    // FeatureList
    put16(b, static_cast<std::uint32_t>(features.size()));
    for (std::size_t i = 0; i < features.size(); ++i) {
        put_tag(b, features[i]);
        // Counted from the start of the feature list, not of the table: two features give 14 and
        // 18.
        put16(b, static_cast<std::uint32_t>(feature_tables + 4 * i - feature_list));
    }
    for (std::size_t i = 0; i < features.size(); ++i) {
        // Each feature table is four bytes, with no parameters and no lookups, so the features are
        // declared but change nothing.
        put16(b, 0);
        put16(b, 0);
    }
    // LookupList: empty
    put16(b, 0);
    extra_["GPOS"] = std::move(b);
    return *this;
}

std::vector<std::uint8_t> SfntBuilder::build() const {
    std::map<std::string, std::vector<std::uint8_t>> t;
    const std::size_t n = glyphs_.size();
    // glyf and loca
    std::vector<std::uint8_t> glyf, loca;
    std::vector<std::uint32_t> offsets;
    for (const Glyph& g : glyphs_) {
        // Recorded before the skip, so a glyph without an outline gets the same offset as the next
        // one, which is how loca marks it empty.
        offsets.push_back(static_cast<std::uint32_t>(glyf.size()));
        if (!g.outline || g.contours == 0) continue;
        // Rectangle k spans x 10 + 2k to 11 + 2k (one rectangle: 10 to 400).
        const std::uint32_t n = g.contours;
        const std::uint16_t right = n == 1 ? 400 : static_cast<std::uint16_t>(11 + 2 * (n - 1));
        put16(glyf, n);
        put16(glyf, 10);
        put16(glyf, 0);
        put16(glyf, right);
        put16(glyf, 700);
        // Each contour has four points, so three contours end at points 3, 7 and 11.
        for (std::uint32_t k = 0; k < n; ++k) put16(glyf, 4 * k + 3);  // endPtsOfContours
        put16(glyf, 0);  // instructionLength
        // The flag marks a point on the curve and sets no short or repeat bits, so each coordinate
        // below is a full 16-bit delta.
        for (std::uint32_t i = 0; i < 4 * n; ++i) glyf.push_back(0x01);
        // x as deltas from the previous point
        std::int32_t last_x = 0, last_y = 0;
        std::vector<std::int32_t> xs, ys;
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::int32_t x0 = 10 + 2 * static_cast<std::int32_t>(k);
            const std::int32_t x1 = n == 1 ? 400 : x0 + 1;
            for (std::int32_t x : {x0, x1, x1, x0}) xs.push_back(x);
            for (std::int32_t y : {0, 0, 700, 700}) ys.push_back(y);
        }
        // All x deltas come before all y deltas, and both run on across contours. One rectangle
        // gives x 10, 390, 0, -390 and y 0, 0, 700, 0; the next would start with y -700.
        for (std::int32_t x : xs) put16(glyf, static_cast<std::uint16_t>(x - last_x)), last_x = x;
        for (std::int32_t y : ys) put16(glyf, static_cast<std::uint16_t>(y - last_y)), last_y = y;
        if (glyf.size() % 2) glyf.push_back(0);
    }
    // loca has one entry more than there are glyphs, so that the last glyph has an end too.
    offsets.push_back(static_cast<std::uint32_t>(glyf.size()));
    for (std::uint32_t o : offsets) {
        if (long_loca_) put32(loca, o);
        else put16(loca, o / 2);
    }
    t["glyf"] = glyf;
    t["loca"] = loca;
    // head
    std::vector<std::uint8_t> head;
    put32(head, 0x00010000);
    put32(head, 0x00010000);
    // The checksum adjustment stays zero until the whole font has been summed at the end.
    put32(head, 0);
    put32(head, 0x5F0F3CF5);
    put16(head, 0x000B);
    put16(head, upem_);
    for (int i = 0; i < 4; ++i) put32(head, 0);
    put16(head, 0);
    put16(head, 0);
    put16(head, 400);
    put16(head, 700);
    put16(head, 0);
    put16(head, 8);
    put16(head, 2);
    // Tells readers which loca form was written, so it must follow the same switch as the loop
    // above.
    put16(head, long_loca_ ? 1 : 0);
    put16(head, 0);
    t["head"] = head;
    // hhea
    std::vector<std::uint8_t> hhea;
    put32(hhea, 0x00010000);
    put16(hhea, 800);
    put16(hhea, static_cast<std::uint16_t>(-200));
    put16(hhea, 0);
    put16(hhea, 1000);
    for (int i = 0; i < 12; ++i) put16(hhea, i == 0 ? 1 : 0);  // caretSlopeRise 1, the rest 0
    put16(hhea, static_cast<std::uint32_t>(n));
    // The writes above come to 38 bytes but the table has 36. It is cut back, and its last two
    // bytes are set to the number of hmtx entries, one for each glyph.
    hhea.resize(36);
    hhea[34] = static_cast<std::uint8_t>(n >> 8);
    hhea[35] = static_cast<std::uint8_t>(n);
    t["hhea"] = hhea;
    // hmtx
    std::vector<std::uint8_t> hmtx;
    for (const Glyph& g : glyphs_) {
        put16(hmtx, g.advance);
        // The left side bearing equals the left edge of the drawn outlines.
        put16(hmtx, 10);
    }
    t["hmtx"] = hmtx;
    // maxp 1.0
    std::vector<std::uint8_t> maxp;
    put32(maxp, 0x00010000);
    // Starts at 1, so a font without outlines still declares one contour and four points.
    std::uint32_t max_contours = 1;
    for (const Glyph& g : glyphs_) max_contours = std::max<std::uint32_t>(max_contours, g.contours);
    put16(maxp, static_cast<std::uint32_t>(n));
    put16(maxp, 4 * max_contours);
    put16(maxp, max_contours);
    // Entry 2 is maxZones, where 1 says that no twilight zone is used.
    for (int i = 0; i < 11; ++i) put16(maxp, i == 2 ? 1 : 0);
    t["maxp"] = maxp;
    // cmap
    if (!no_cmap_) {
        std::vector<std::uint8_t> cmap;
        put16(cmap, 0);
        put16(cmap, static_cast<std::uint32_t>(subtables_.size()));
        // Subtables start after the 4-byte header and the 8-byte records, at 20 for two of them.
        // The second loop must append them in the order in which these offsets were counted.
        std::uint32_t off = 4 + 8 * static_cast<std::uint32_t>(subtables_.size());
        for (const Sub& s : subtables_) {
            put16(cmap, s.platform);
            put16(cmap, s.encoding);
            put32(cmap, off);
            off += static_cast<std::uint32_t>(s.bytes.size());
        }
        for (const Sub& s : subtables_) cmap.insert(cmap.end(), s.bytes.begin(), s.bytes.end());
        t["cmap"] = cmap;
    }
    if (!post_.empty()) {
        t["post"] = post_;
    } else {
        std::vector<std::uint8_t> post;
        put32(post, 0x00030000);
        for (int i = 0; i < 7; ++i) put32(post, 0);
        t["post"] = post;
    }
    // OS/2 version 4 and an empty name table, so sanitizers accept the program.
    std::vector<std::uint8_t> os2;
    put16(os2, 4);
    put16(os2, 500);
    put16(os2, 400);
    put16(os2, 5);
    put16(os2, fs_type_);
    for (int i = 0; i < 10; ++i) put16(os2, 100);
    put16(os2, 0);
    // Ten PANOSE bytes and sixteen of Unicode ranges, all left unset.
    os2.insert(os2.end(), 10, 0);
    os2.insert(os2.end(), 16, 0);
    os2.insert(os2.end(), {'T', 'E', 'S', 'T'});
    put16(os2, 0x40);
    put16(os2, 0x20);
    put16(os2, 0xFFFF);
    put16(os2, 800);
    put16(os2, static_cast<std::uint16_t>(-200));
    put16(os2, 0);
    put16(os2, 800);
    put16(os2, 200);
    put32(os2, 1);
    put32(os2, 0);
    for (int i = 0; i < 5; ++i) put16(os2, 0);
    t["OS/2"] = os2;
    std::vector<std::uint8_t> name;
    put16(name, 0);
    put16(name, static_cast<std::uint32_t>(names_.size()));
    // String storage begins after the 6-byte header and 12 bytes per record, at 30 for two names.
    put16(name, 6 + 12 * static_cast<std::uint32_t>(names_.size()));
    std::vector<std::uint8_t> strings;
    for (const auto& [id, text] : names_) {
        put16(name, 3);
        put16(name, 1);
        put16(name, 0x409);
        put16(name, id);
        // Strings are stored as UTF-16, two bytes per ASCII character, so "Test" has length 8. The
        // offset is taken before the text is appended and counts from the start of the storage.
        put16(name, 2 * static_cast<std::uint32_t>(text.size()));
        put16(name, static_cast<std::uint32_t>(strings.size()));
        for (char ch : text) put16(strings, static_cast<std::uint8_t>(ch));
    }
    name.insert(name.end(), strings.begin(), strings.end());
    t["name"] = name;
    // Comes after all built tables, so a table given by tag replaces the built one.
    for (const auto& [tag, bytes] : extra_) t[tag] = bytes;

    // Assemble: directory sorted by tag, tables 4-byte aligned.
    std::vector<std::uint8_t> out;
    const std::size_t count = t.size();
    put32(out, 0x00010000);
    put16(out, static_cast<std::uint32_t>(count));
    // Search fields for the directory, from the largest power of two not above the table count.
    // Ten tables give 8 and exponent 3, written as 128, 3 and 32.
    std::uint16_t sr = 1, es = 0;
    while (sr * 2 <= count) sr *= 2, ++es;
    put16(out, sr * 16);
    put16(out, es);
    put16(out, static_cast<std::uint32_t>(count * 16 - sr * 16));
    std::size_t dir = out.size();
    // Room for the directory is kept now and filled in as each table's position becomes known.
    // With ten tables the first one starts at 12 + 160 = 172.
    out.resize(dir + 16 * count);
    std::size_t head_at = 0, i = 0;
    for (const auto& [tag, bytes] : t) {
        while (out.size() % 4) out.push_back(0);
        std::size_t at = out.size();
        out.insert(out.end(), bytes.begin(), bytes.end());
        std::size_t rec = dir + 16 * i++;
        for (int k = 0; k < 4; ++k) out[rec + k] = static_cast<std::uint8_t>(k < static_cast<int>(tag.size()) ? tag[k] : ' ');
        set32(out, rec + 4, sfnt_checksum(bytes));
        set32(out, rec + 8, static_cast<std::uint32_t>(at));
        // The recorded length leaves out the alignment padding.
        set32(out, rec + 12, static_cast<std::uint32_t>(bytes.size()));
        if (tag == "head") head_at = at;
    }
    while (out.size() % 4) out.push_back(0);
    // Must be the last step: it sums the finished font while the adjustment is still zero, then
    // stores what brings the total to 0xB1B0AFBA. A replacement head table needs at least 12
    // bytes, or this would write over what follows it.
    set32(out, head_at + 8, 0xB1B0AFBA - sfnt_checksum(out));
    return out;
}

}  // namespace dovel_testing
