// Font program holders over real and hand-built programs, the sfnt readers,
// simple-font encodings and widths, and TrueType code mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "lurra/interpret/font/blob.h"
#include "lurra/interpret/font/sfnt.h"
#include "lurra/interpret/font/true_type.h"
#include "lurra/interpret/font/type1.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/test_doc.h"

namespace lurra_interpret::font {
namespace program_test {
namespace {

using Buf = std::vector<std::uint8_t>;

// Appends the low 16 bits of `v`, high byte first as sfnt tables store them; higher bits are
// dropped, so 0x12345 is written as 23 45.
void put16(Buf& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
}
void put32(Buf& b, std::uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
// Overwrites two bytes in place and does not grow the buffer: it must already reach `at + 2`.
void set16(Buf& b, std::size_t at, std::uint32_t v) {
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}

// A TrueType program made in code: empty glyphs, the given cmap and post.
struct SfntBuilder {
    // Keyed by tag, so `build` writes the table records in ascending tag order. A tag must have
    // exactly four characters, since its characters go into the 16-byte record as they are.
    std::map<std::string, Buf> tables;
    // Read in `build`, so a test may change it up to then.
    std::uint16_t glyphs = 8;

    // Sets the fixed parts of the three header tables. In `head` these are the magic number at
    // byte 12 and 1000 units per em at 18; the loca format at byte 50 stays 0 (short offsets),
    // which the default `loca` of `build` relies on.
    SfntBuilder() {
        Buf head(54, 0);
        set16(head, 0, 1);
        head[12] = 0x5F; head[13] = 0x0F; head[14] = 0x3C; head[15] = 0xF5;
        set16(head, 18, 1000);
        tables["head"] = head;
        Buf maxp(32, 0);
        set16(maxp, 0, 1);
        tables["maxp"] = maxp;
        Buf hhea(36, 0);
        set16(hhea, 0, 1);
        tables["hhea"] = hhea;
    }
    // Adds a table or replaces one already there, including the defaults. `build` rewrites `hmtx`
    // and patches the glyph counts in `maxp` and `hhea`, so those do not stay as given here.
    SfntBuilder& table(const std::string& t, Buf b) {
        tables[t] = std::move(b);
        return *this;
    }
    // Completes the tables, then lays out header, records and table data. It may be called again
    // on one builder, but a default `loca` made by the first call stays and keeps its length even
    // if `glyphs` has changed since.
    std::shared_ptr<const Buf> build() {
        // The glyph count goes into `maxp` and, as the number of full metrics, into `hhea`; `hmtx`
        // below then needs one advance and bearing pair per glyph.
        set16(tables["maxp"], 4, glyphs);
        set16(tables["hhea"], 34, glyphs);
        Buf hmtx;
        for (int i = 0; i < glyphs; ++i) {
            // A different advance per glyph (500, 501, ...).
            put16(hmtx, 500 + i);
            put16(hmtx, 0);
        }
        tables["hmtx"] = hmtx;
        // One short offset per glyph plus the end offset, 18 bytes for 8 glyphs. Equal
        // neighbouring offsets mean a glyph without data, hence an empty outline.
        if (!tables.count("loca")) tables["loca"] = Buf(2 * (glyphs + 1), 0);
        if (!tables.count("glyf")) tables["glyf"] = Buf(4, 0);
        Buf out;
        put32(out, 0x00010000);
        put16(out, std::uint16_t(tables.size()));
        put16(out, 0); put16(out, 0); put16(out, 0);
        // Table data starts after the 12-byte header and the 16-byte records: at byte 108 with the
        // six default tables.
        std::size_t at = 12 + 16 * tables.size();
        Buf body;
        for (auto& [t, b] : tables) {
            for (char c : t) out.push_back(std::uint8_t(c));
            put32(out, 0);
            put32(out, std::uint32_t(at + body.size()));
            // The record carries the length without padding. The zeros added after the data keep
            // the next table on a four-byte boundary: the 18-byte `loca` takes up 20.
            put32(out, std::uint32_t(b.size()));
            body.insert(body.end(), b.begin(), b.end());
            while (body.size() % 4) body.push_back(0);
        }
        out.insert(out.end(), body.begin(), body.end());
        return std::make_shared<const Buf>(std::move(out));
    }
};

// cmap subtables
Buf format0(std::map<int, int> m) {
    Buf b;
    // The length is 6 header bytes plus 256 one-byte glyph ids. Codes must lie in 0 to 255, as
    // they index the array directly; codes not given map to glyph 0.
    put16(b, 0); put16(b, 262); put16(b, 0);
    Buf arr(256, 0);
    for (auto [c, g] : m) arr[c] = std::uint8_t(g);
    b.insert(b.end(), arr.begin(), arr.end());
    return b;
}
// Format 4 with one segment per (code, glyph) pair plus the final 0xFFFF one.
Buf format4(std::map<int, int> m) {
    // The map yields its codes in ascending order, which the format demands of its segments; the
    // 0xFFFF segment must therefore come last.
    std::vector<std::pair<int, int>> segs(m.begin(), m.end());
    segs.push_back({0xFFFF, 0});
    const std::size_t n = segs.size();
    Buf b;
    // 14 header bytes, 2 of padding between the end and start codes, and four arrays of 2 bytes
    // per segment: three segments make 16 + 24 = 40 bytes.
    put16(b, 4); put16(b, std::uint16_t(16 + 8 * n)); put16(b, 0); put16(b, std::uint16_t(2 * n));
    // The three binary-search fields are left 0, so a reader that trusted them would not find the
    // segments.
    put16(b, 0); put16(b, 0); put16(b, 0);
    for (auto [c, g] : segs) put16(b, c);
    put16(b, 0);
    for (auto [c, g] : segs) put16(b, c);
    // The delta is added to the code modulo 65536: for code 0x41 and glyph 5 it is 0xFFC4, and
    // 0x41 + 0xFFC4 = 0x10005 gives 5. The last segment gets delta 1, which takes 0xFFFF to glyph
    // 0.
    for (auto [c, g] : segs) put16(b, std::uint16_t((g - c) & 0xFFFF));
    // A range offset of 0 means that the glyph comes from the delta alone, so no glyph id array
    // follows.
    for (std::size_t i = 0; i < n; ++i) put16(b, 0);
    return b;
}
// Code `first + k` maps to `glyphs[k]`; five 16-bit header fields make the 10 bytes in the length.
Buf format6(int first, std::vector<int> glyphs) {
    Buf b;
    put16(b, 6); put16(b, std::uint16_t(10 + 2 * glyphs.size())); put16(b, 0);
    put16(b, first); put16(b, std::uint16_t(glyphs.size()));
    for (int g : glyphs) put16(b, g);
    return b;
}
// Both formats share one layout, a 16-byte header and groups of first code, last code and glyph.
// They differ in meaning: format 12 counts the glyph up along the group, format 13 gives each code
// of the group the same glyph.
Buf format12or13(int format, std::vector<std::array<std::uint32_t, 3>> groups) {
    Buf b;
    put16(b, format); put16(b, 0); put32(b, std::uint32_t(16 + 12 * groups.size())); put32(b, 0);
    put32(b, std::uint32_t(groups.size()));
    for (auto& g : groups) { put32(b, g[0]); put32(b, g[1]); put32(b, g[2]); }
    return b;
}
Buf cmap(std::vector<std::tuple<int, int, Buf>> subs) {
    Buf b;
    put16(b, 0); put16(b, std::uint16_t(subs.size()));
    // Subtable offsets count from the start of the `cmap` table, past its 4-byte header and 8
    // bytes per record. Records keep the caller's order, so a test can put them in an unusual one.
    std::size_t at = 4 + 8 * subs.size();
    Buf body;
    for (auto& [p, e, s] : subs) {
        put16(b, p); put16(b, e); put32(b, std::uint32_t(at + body.size()));
        body.insert(body.end(), s.begin(), s.end());
    }
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
// `version` is the raw 32-bit word. An index below 258 is a standard Macintosh name; 258 and above
// pick `strings[index - 258]`. The length of a string is one byte, so it must stay below 256.
Buf post2(std::vector<int> indexes, std::vector<std::string> strings, std::uint32_t version = 0x00020000) {
    Buf b;
    put32(b, version);
    b.resize(32, 0);
    put16(b, std::uint16_t(indexes.size()));
    for (int k : indexes) put16(b, k);
    for (auto& s : strings) {
        b.push_back(std::uint8_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    }
    return b;
}

TEST(Sfnt, CmapFormats) {
    using sfnt::cmap_lookup;
    Buf f0 = format0({{65, 3}});
    EXPECT_EQ(cmap_lookup(f0, 65), 3u);
    EXPECT_EQ(cmap_lookup(f0, 66), 0u);
    // Code 300 lies past the 256-entry array and must read as glyph 0, not as a byte beyond it.
    EXPECT_EQ(cmap_lookup(f0, 300), 0u);
    Buf f4 = format4({{0x41, 5}, {0xF041, 6}});
    EXPECT_EQ(cmap_lookup(f4, 0x41), 5u);
    EXPECT_EQ(cmap_lookup(f4, 0xF041), 6u);
    EXPECT_EQ(cmap_lookup(f4, 0x42), 0u);
    Buf f6 = format6(30, {1, 2, 3});
    EXPECT_EQ(cmap_lookup(f6, 32), 3u);
    EXPECT_EQ(cmap_lookup(f6, 33), 0u);
    Buf f12 = format12or13(12, {{0x10000, 0x10010, 7}});
    // The third code of the group: format 12 gives 7 + 2 = 9, while format 13 below stays at 7.
    EXPECT_EQ(cmap_lookup(f12, 0x10002), 9u);
    Buf f13 = format12or13(13, {{0x10000, 0x10010, 7}});
    EXPECT_EQ(cmap_lookup(f13, 0x10002), 7u);
    // Truncated subtables read as nothing.
    Buf cut(f12.begin(), f12.end() - 1);
    // The length field still says 28 bytes but 27 are left. The whole subtable is refused, so the
    // lookup gives 0 although the group covers the code.
    EXPECT_FALSE(sfnt::cmap_subtable_readable(cut));
    EXPECT_EQ(cmap_lookup(cut, 0x10002), 0u);
}

TEST(Sfnt, PostNamesAndVersions) {
    // Glyph 1 is "a" (standard index 68), 2 has an invalid UTF-8 name, 3
    // takes the third stored name (index 260) and 4 repeats "a".
    Buf post = post2({0, 68, 259, 260, 68}, {"x.alt", std::string("\xff\xfe", 2), "y.alt"});
    auto names = sfnt::post_glyph_names(post);
    EXPECT_EQ(names.at("y.alt"), 3u);
    EXPECT_EQ(names.at("a"), 4u);  // the later glyph wins
    // "x.alt" is stored name 258, and no glyph uses that index: storing a name does not bind it to
    // a glyph.
    EXPECT_FALSE(names.count("x.alt"));
    EXPECT_EQ(names.size(), 3u);  // .notdef, a, y.alt
    EXPECT_TRUE(sfnt::post_version_accepted(post));
    Buf v4 = post2({0}, {}, 0x00040000);
    EXPECT_FALSE(sfnt::post_version_accepted(v4));
    // The table must reach past its name indexes.
    EXPECT_TRUE(sfnt::post_glyph_names(post2({0, 68}, {})).empty());
    // The version word here is plain 2 instead of 0x00020000 and is read as the same layout. The
    // stored "s" belongs to no glyph; it makes the table reach past its indexes.
    Buf plain2 = post2({0, 68}, {"s"}, 2);
    EXPECT_TRUE(sfnt::post_version_accepted(plain2));
    EXPECT_EQ(sfnt::post_glyph_names(plain2).at("a"), 1u);
    // Version 3 says that the program has no glyph names.
    EXPECT_TRUE(sfnt::post_glyph_names(post2({0}, {}, 0x00030000)).empty());
    Buf v1(32, 0);
    // This makes the version word 0x00010000: no indexes are stored, and glyph k has the k-th
    // standard name.
    v1[1] = 1;
    EXPECT_EQ(sfnt::post_glyph_names(v1).at("space"), 3u);
    // Ten bytes are too short for the 32-byte header; such a table does not fail the version
    // check.
    EXPECT_TRUE(sfnt::post_version_accepted(Buf(10, 0xFF)));
}

TEST(Sfnt, LocaRepair) {
    auto with = [](int format, std::size_t loca_len) {
        SfntBuilder b;
        // Byte 50 of `head` is the loca format: 0 for 2-byte offsets, 1 for 4-byte ones. The tests
        // put 5 there, which is neither.
        set16(b.tables["head"], 50, format);
        b.table("loca", Buf(loca_len, 0));
        return b.build();
    };
    auto head_format = [](const Buf& data) {
        auto dir = sfnt::read_directory(data, 0);
        auto head = dir->table(data, sfnt::tag("head"));
        return ((*head)[50] << 8) | (*head)[51];
    };
    // 8 glyphs need 9 offsets: 36 bytes as long ones, 18 as short ones. With an invalid format the
    // length of `loca` decides, here for 1.
    auto long_form = with(5, 4 * 9);
    auto fixed = sfnt::repair_loca_format(*long_form, 0);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(head_format(*fixed), 1);
    auto short_form = sfnt::repair_loca_format(*with(5, 2 * 9), 0);
    ASSERT_TRUE(short_form);
    EXPECT_EQ(head_format(*short_form), 0);
    // 16 bytes hold 8 short offsets, one too few for either form, so there is nothing to repair
    // to.
    EXPECT_FALSE(sfnt::repair_loca_format(*with(5, 2 * 9 - 2), 0));
    // Format 1 is valid already; no result means that no repair was made.
    EXPECT_FALSE(sfnt::repair_loca_format(*with(1, 4 * 9), 0));
    // The repaired program opens.
    EXPECT_TRUE(OpenTypeFontBlob::make(long_form, 0));
}

TEST(OpenTypeBlob, PostVersionRefusesAndNamesOpen) {
    SfntBuilder bad;
    bad.table("post", post2({0}, {}, 0x00040000));
    // A refused `post` version fails the whole program, not just its names.
    EXPECT_FALSE(OpenTypeFontBlob::make(bad.build(), 0));
    SfntBuilder good;
    good.table("post", post2({0, 68}, {"s"}, 2));
    auto blob = OpenTypeFontBlob::make(good.build(), 0);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->glyph_names().at("a"), 1u);
    EXPECT_TRUE(blob->outline_glyph(1).empty());
    // Glyph 1000 is past the 8 glyphs: the answer is an empty outline, not a failure.
    EXPECT_TRUE(blob->outline_glyph(1000).empty());
    // Asks for the second face of a file that has one.
    EXPECT_FALSE(OpenTypeFontBlob::make(good.build(), 1));
    EXPECT_FALSE(OpenTypeFontBlob::make(std::make_shared<const Buf>(Buf{1, 2, 3}), 0));
}

TEST(OutlinePath, PenRules) {
    OutlinePath p;
    // With no current point yet, lines, curves and closes are dropped; the path stays empty until
    // the first `move_to`.
    p.line_to(1, 1);
    p.close();
    p.curve_to(1, 2, 3, 4, 5, 6);
    p.quad_to(1, 2, 3, 4);
    EXPECT_TRUE(p.empty());
    p.move_to(1, 2);
    p.move_to(1, 2);
    p.line_to(3, 4);
    p.close();
    // The repeated move is kept: two moves, a line and a close.
    EXPECT_EQ(p.size(), 4u);
    auto b = p.bounds();
    EXPECT_EQ(b.x0, 1);
    EXPECT_EQ(b.y1, 4);
}

// ---- real programs (fonts-urw-base35, DejaVu): skip when absent

std::shared_ptr<const Buf> load(const std::string& path) {
    // Null when the file cannot be opened, which callers take as "not installed" and skip.
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    return std::make_shared<const Buf>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string kUrw = "/usr/share/fonts/type1/urw-base35/";
const std::string kUrwOtf = "/usr/share/fonts/opentype/urw-base35/";

TEST(RealPrograms, HoldersDrawAt1000UnitsPerEm) {
    auto t1 = load(kUrw + "NimbusSans-Regular.t1");
    auto otf = load(kUrwOtf + "NimbusSans-Regular.otf");
    auto ttf = load("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (!t1 || !otf || !ttf) GTEST_SKIP() << "fonts-urw-base35 or fonts-dejavu-core is not installed";
    auto type1 = Type1FontBlob::make(t1);
    ASSERT_TRUE(type1);
    auto a = type1->glyph_index_by_name("A");
    ASSERT_TRUE(a);
    // Nimbus Sans has Helvetica's metrics, where "A" is 667 wide.
    EXPECT_NEAR(*type1->advance(*a), 667, 0.5);
    EXPECT_FALSE(type1->glyph_index_by_name("no-such-glyph"));
    EXPECT_EQ(type1->encoding_name(65), "A");
    auto path = type1->outline_glyph(*a);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.elements().back().verb, outline::Verb::Close);
    auto box = path.bounds();
    EXPECT_GT(box.y1, 650);
    EXPECT_LT(box.y1, 760);

    auto open = OpenTypeFontBlob::make(otf, 0);
    ASSERT_TRUE(open);
    ASSERT_TRUE(open->cff());  // drawn through its CFF table
    auto ca = open->cff()->glyph_index_by_name("A");
    ASSERT_TRUE(ca);
    EXPECT_NEAR(*open->cff()->advance(*ca), 667, 0.5);
    // The glyph index found in the CFF table serves for the OpenType holder too. Both files hold
    // the same typeface, so the boxes may differ by no more than rounding.
    auto obox = open->outline_glyph(*ca).bounds();
    EXPECT_NEAR(obox.y1, box.y1, 1.0);
    EXPECT_NEAR(obox.x1, box.x1, 1.0);
    EXPECT_FALSE(CffFontBlob::make(otf));  // an OpenType file is no bare CFF

    auto tt = OpenTypeFontBlob::make(ttf, 0);
    ASSERT_TRUE(tt);
    EXPECT_FALSE(tt->cff());
    auto ga = tt->glyph_names().at("A");
    auto tbox = tt->outline_glyph(ga).bounds();  // 2048 units per em scaled to 1000
    EXPECT_GT(tbox.y1, 700);
    EXPECT_LT(tbox.y1, 750);
    // 684 of 1000 is about 1401 of the font's 2048 units, so the advance is scaled like the
    // outline.
    EXPECT_NEAR(*tt->advance(ga), 684, 1);
}

// ---- read_encoding, read_widths

struct DictDoc {
    // `dict` is resolved through `store`, so the three are kept together, and `dict`, declared
    // last, is destroyed first.
    lurra_syntax::testing::TestDoc doc;
    lurra_syntax::xref::XRef store;
    std::optional<lurra_syntax::object::Dict> dict;
    // `body` becomes object 1 and must be a dictionary, as the tests use `dict` unchecked; `obj2`
    // becomes object 2, for bodies that refer to "2 0 R".
    explicit DictDoc(const std::string& body, const std::string& obj2 = "") {
        doc.obj(1, body);
        if (!obj2.empty()) doc.obj(2, obj2);
        store = doc.store();
        dict = lurra_syntax::reader::resolve<lurra_syntax::object::Dict>({1, 0},
                                                                        lurra_syntax::testing::context_of(store));
    }
};

TEST(ReadEncoding, Differences) {
    using true_type::read_encoding;
    DictDoc a("<</Encoding <</Differences [10 /a /b 300 /c /d 255 /e /f]>>>>");
    auto e = read_encoding(*a.dict);
    EXPECT_EQ(e.base, Encoding::BuiltIn);
    // A number sets the next code and each name takes one: /a and /b get 10 and 11, /c and /d
    // would get 300 and 301 and are dropped, /e gets 255 and /f would pass it.
    EXPECT_EQ(e.differences.size(), 3u);
    EXPECT_EQ(e.differences.at(10), "a");
    EXPECT_EQ(e.differences.at(11), "b");
    EXPECT_EQ(e.differences.at(255), "e");
    DictDoc b("<</Encoding <</Differences [32.7 /x -2.5 /x /y /z] /BaseEncoding /WinAnsiEncoding>>>>");
    e = read_encoding(*b.dict);
    // Fractions are cut toward zero: 32.7 is 32 and -2.5 is -2. The names after it take -2, -1 and
    // 0, so of those three just /z has a code in range.
    EXPECT_EQ(e.differences.at(32), "x");
    EXPECT_EQ(e.differences.at(0), "z");
    EXPECT_EQ(e.differences.size(), 2u);
    EXPECT_EQ(e.base, Encoding::WinAnsi);
    DictDoc c("<</Encoding /WinAnsiEncoding>>");
    e = read_encoding(*c.dict);
    EXPECT_EQ(e.base, Encoding::WinAnsi);
    EXPECT_TRUE(e.differences.empty());
    DictDoc d("<</Encoding <</BaseEncoding /winansiencoding>>>>");
    // Encoding names are matched with their case; an unknown one leaves the built-in encoding.
    EXPECT_EQ(read_encoding(*d.dict).base, Encoding::BuiltIn);
    DictDoc r("<</Encoding 2 0 R>>", "<</Differences [65 /#41lpha 66 /caf#C3#A9 67 /#FF]>>");
    e = read_encoding(*r.dict);
    // #41 is the escape for "A". Escaped bytes that form valid UTF-8 are kept, while the lone byte
    // FF does not and becomes a fixed placeholder name.
    EXPECT_EQ(e.differences.at(65), "Alpha");
    EXPECT_EQ(e.differences.at(66), "caf\xC3\xA9");
    EXPECT_EQ(e.differences.at(67), "{non-ascii key}");
    DictDoc m("<</Encoding /MacExpertEncoding>>");
    EXPECT_EQ(read_encoding(*m.dict).base, Encoding::MacExpert);
}

TEST(ReadWidths, SlotsAndMissing) {
    using true_type::read_widths;
    std::string ws = "[";
    // 51 widths, one for each code from 250 to 300; those past 255 have no slot and are dropped.
    for (int i = 0; i < 51; ++i) ws += "500 ";
    ws += "]";
    DictDoc a("<</FirstChar 250 /LastChar 300 /Widths " + ws + ">>");
    auto w = read_widths(*a.dict, nullptr);
    ASSERT_TRUE(w.slots);
    EXPECT_EQ((*w.slots)[250], 500.f);
    EXPECT_EQ((*w.slots)[255], 500.f);
    EXPECT_FALSE((*w.slots)[249]);
    DictDoc b("<</FirstChar 300 /LastChar 310 /Widths [1 2 3]>>");
    w = read_widths(*b.dict, nullptr);
    ASSERT_TRUE(w.slots);
    // A range wholly above 255 still counts as a width array: the slots exist but are empty.
    for (auto& s : *w.slots) EXPECT_FALSE(s);
    DictDoc c("<</FirstChar 65 /LastChar 68 /Widths [500 null /x 600]>>", "<</MissingWidth 42>>");
    DictDoc desc("<</MissingWidth 42.5>>");
    // The missing width comes from the descriptor passed in (42.5), not from the 42 in object 2,
    // which the font dictionary never refers to.
    w = read_widths(*c.dict, &*desc.dict);
    EXPECT_EQ(w.missing_width, 42.5f);
    EXPECT_EQ((*w.slots)[65], 500.f);
    // Entries that are not numbers leave their slot empty but still use up a code, so 600 lands on
    // 68.
    EXPECT_FALSE((*w.slots)[66]);
    EXPECT_FALSE((*w.slots)[67]);
    EXPECT_EQ((*w.slots)[68], 600.f);
    DictDoc d("<</FirstChar 65 /LastChar 66 /Widths [500 null /x 600]>>");
    w = read_widths(*d.dict, nullptr);
    // LastChar 66 ends the reading although the array goes on to 68.
    EXPECT_FALSE((*w.slots)[68]);
    DictDoc e("<</FirstChar 65 /Widths [500]>>");
    // Without LastChar there are no slots at all, unlike the empty slots of an out-of-range array.
    EXPECT_FALSE(read_widths(*e.dict, nullptr).slots);
    // Both ends are the largest 32-bit value, where stepping one code further would wrap around to
    // 0.
    DictDoc f("<</FirstChar 4294967295 /LastChar 4294967295 /Widths [1]>>");
    EXPECT_TRUE(read_widths(*f.dict, nullptr).slots);
}

TEST(GlyphNumString, Forms) {
    using true_type::glyph_num_string;
    EXPECT_EQ(glyph_num_string("g17"), 17u);
    EXPECT_EQ(glyph_num_string("g+17"), 17u);
    EXPECT_FALSE(glyph_num_string("g+"));
    EXPECT_FALSE(glyph_num_string("g-"));
    EXPECT_FALSE(glyph_num_string("g"));
    // 4294967296 is one more than 32 bits hold; it is refused, not wrapped to glyph 0.
    EXPECT_FALSE(glyph_num_string("g4294967296"));
    EXPECT_EQ(glyph_num_string("g4294967295"), 4294967295u);
    EXPECT_FALSE(glyph_num_string("G17"));
}

// ---- EmbeddedKind::map_code

true_type::EncodingInfo diffs(std::map<int, std::string> m) {
    true_type::EncodingInfo e;
    // The cast keeps the low byte, so codes must be 0 to 255 or they land on another one.
    for (auto& [c, n] : m) e.differences[std::uint8_t(c)] = n;
    return e;
}

TEST(EmbeddedKind, NonSymbolic) {
    SfntBuilder b;
    b.table("cmap", cmap({{3, 1, format4({{0x41, 2}})}, {1, 0, format0({{0xCA, 4}})}}));
    // One index for each of the 8 glyphs: glyph 1 is "a", glyph 2 takes the stored "x.alt" (258),
    // and the others have standard names.
    b.table("post", post2({0, 68, 258, 3, 4, 5, 6, 7}, {"x.alt"}));
    auto prog = OpenTypeFontBlob::make(b.build(), 0);
    ASSERT_TRUE(prog);
    // 32 is the Nonsymbolic bit of the descriptor's flags. Each difference name below is resolved
    // by another route to a glyph.
    true_type::EmbeddedKind k(diffs({{65, "uni0041"}, {66, "a.sc"}, {67, "g5"}, {68, "x.alt"}, {69, "nbspace"}}),
                              32u, *prog);
    EXPECT_EQ(k.map_code(65), 2u);  // (3,1) at U+0041
    EXPECT_EQ(k.map_code(66), 0u);  // no post entry
    EXPECT_EQ(k.map_code(67), 5u);  // glyph number
    EXPECT_EQ(k.map_code(68), 2u);  // post name
    EXPECT_EQ(k.map_code(69), 4u);  // MacRoman inverse: nbspace is 202 in (1,0)
    EXPECT_EQ(k.code_to_name(70), "F");  // BuiltIn names by StandardEncoding
}

TEST(EmbeddedKind, SymbolicOrdersAndCache) {
    SfntBuilder b;
    b.table("cmap", cmap({{1, 0, format0({{65, 3}})}, {3, 0, format4({{0xF041, 6}})}}));
    auto prog = OpenTypeFontBlob::make(b.build(), 0);
    ASSERT_TRUE(prog);
    // No descriptor flags. The name "B" for code 65 does not affect the result: the glyph is
    // looked up by the code itself, at 0xF000 + 65 = 0xF041.
    true_type::EmbeddedKind k(diffs({{65, "B"}}), std::nullopt, *prog);
    EXPECT_EQ(k.map_code(65), 6u);  // (3,0) first whatever the order, U+F041
    EXPECT_EQ(k.map_code(66), 0u);
    // 4 is the Symbolic bit; stating it gives the same answer as leaving the flags out.
    true_type::EmbeddedKind flagged(diffs({}), 4u, *prog);
    EXPECT_EQ(flagged.map_code(65), 6u);
    SfntBuilder mac;
    mac.table("cmap", cmap({{1, 0, format0({{65, 3}})}}));
    true_type::EmbeddedKind only_mac({}, std::nullopt, *OpenTypeFontBlob::make(mac.build(), 0));
    // With no (3,0) subtable the code is looked up as it is in (1,0).
    EXPECT_EQ(only_mac.map_code(65), 3u);
    SfntBuilder none;
    true_type::EmbeddedKind no_cmap({}, std::nullopt, *OpenTypeFontBlob::make(none.build(), 0));
    EXPECT_EQ(no_cmap.map_code(65), 0u);
    // Asked twice on purpose: a code without a glyph must give 0 again when the answer is
    // repeated.
    EXPECT_EQ(no_cmap.map_code(65), 0u);
}

}  // namespace
}  // namespace program_test
}  // namespace lurra_interpret::font

namespace lurra_interpret::font {
namespace program_test {
namespace {

// Every charset name finds the lowest glyph of that name; names that are
// not in the charset (empty, cut short, longer, another case) find nothing.
TEST(CffNames, EveryNameFindsItsFirstGlyph) {
    auto otf = load(kUrwOtf + "NimbusSans-Regular.otf");
    if (!otf) GTEST_SKIP() << "fonts-urw-base35 is not installed";
    auto dir = sfnt::read_directory(*otf, 0);
    auto t = dir->table(*otf, sfnt::tag("CFF "));
    // The holder wants the bare CFF program, so the table is copied out of the OpenType file into
    // a buffer of its own.
    auto cff = CffFontBlob::make(std::make_shared<const Buf>(t->begin(), t->end()));
    ASSERT_TRUE(cff);
    const auto names = cff->glyph_names();
    ASSERT_GT(names.size(), 100u);
    std::map<std::string, std::uint32_t> first;
    // `emplace` leaves an existing entry alone, so a repeated name keeps the glyph met first.
    for (const auto& [g, n] : names) first.emplace(n, g);
    for (const auto& [n, g] : first) EXPECT_EQ(cff->glyph_index_by_name(n), g) << n;
    for (const char* absent : {"", "spac", "spacex", "Space", "A.notthere", "zzzzzz", "\x01"})
        EXPECT_FALSE(cff->glyph_index_by_name(absent)) << absent;
    EXPECT_EQ(cff->glyph_index_by_name(".notdef"), 0u);
}

TEST(Type1Kinds, NamesWidthsAndSecondChance) {
    auto t1 = load(kUrw + "NimbusSans-Regular.t1");
    auto otf = load(kUrwOtf + "NimbusSans-Regular.otf");
    if (!t1 || !otf) GTEST_SKIP() << "fonts-urw-base35 is not installed";
    auto cff_bytes = [&] {
        auto dir = sfnt::read_directory(*otf, 0);
        auto t = dir->table(*otf, sfnt::tag("CFF "));
        return std::make_shared<const Buf>(t->begin(), t->end());
    }();
    auto cff = CffFontBlob::make(cff_bytes);
    ASSERT_TRUE(cff);
    type1::KindFields f;
    // 160 and 173 carry alternative names that are expected to reach the "space" and "hyphen"
    // glyphs; code 1 has a name that leads nowhere and must give glyph 0.
    f.encoding.differences[160] = "nbspace";
    f.encoding.differences[173] = "sfthyphen";
    f.encoding.differences[1] = "no-such";
    f.standard = StandardFont::Helvetica;
    type1::CffKind k(f, *cff);
    EXPECT_EQ(k.code_to_ps_name(65), "A");  // the program's Standard encoding
    EXPECT_EQ(k.map_code(160), *cff->glyph_index_by_name("space"));
    EXPECT_EQ(k.map_code(173), *cff->glyph_index_by_name("hyphen"));
    EXPECT_EQ(k.map_code(1), 0u);
    EXPECT_EQ(k.glyph_width(65), 667.f);  // no /Widths: Helvetica's metrics
    f.standard.reset();
    // With neither /Widths nor a standard font there is no width to answer, which differs from a
    // width of 0.
    EXPECT_FALSE(type1::CffKind(f, *cff).glyph_width(65));
    f.encoding.base = Encoding::WinAnsi;
    // All slots start empty; code 65 is then filled, and 66 shows that an empty slot falls back to
    // the missing width.
    f.widths.slots.emplace();
    (*f.widths.slots)[65] = 123.f;
    f.widths.missing_width = 7;
    type1::CffKind w(f, *cff);
    EXPECT_EQ(w.glyph_width(65), 123.f);
    EXPECT_EQ(w.glyph_width(66), 7.f);
    EXPECT_FALSE(w.code_to_ps_name(127 + 2) == std::nullopt);  // WinAnsi bullet
    EXPECT_FALSE(w.code_to_ps_name(31));  // WinAnsi has no name: final

    auto t1blob = Type1FontBlob::make(t1);
    ASSERT_TRUE(t1blob);
    type1::KindFields g;
    g.standard = StandardFont::Helvetica;
    type1::Type1Kind t(g, *t1blob);
    EXPECT_EQ(t.code_to_ps_name(65), "A");
    EXPECT_EQ(t.glyph_width(65), 667.f);
}

}  // namespace
}  // namespace program_test
}  // namespace lurra_interpret::font

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

namespace lurra_interpret::font {
namespace program_test {
namespace {

// Our conversion of FreeType's loaded outline gives what its own
// decomposition gives, glyph by glyph (a close after each contour).
struct Collect {
    OutlinePath path;
    // Whether a contour has been started and not yet closed.
    bool open = false;
};
int c_move(const FT_Vector* to, void* u) {
    auto* c = static_cast<Collect*>(u);
    // FreeType reports no end of contour, so the next move closes the one before; the last is
    // closed by the caller after the decomposition.
    if (c->open) c->path.close();
    // FreeType's coordinates are 26.6 fixed point, 64 to the unit. The callbacks return 0, as any
    // other value would stop the decomposition.
    c->path.move_to(to->x / 64.0f, to->y / 64.0f);
    c->open = true;
    return 0;
}
int c_line(const FT_Vector* to, void* u) {
    static_cast<Collect*>(u)->path.line_to(to->x / 64.0f, to->y / 64.0f);
    return 0;
}
int c_conic(const FT_Vector* a, const FT_Vector* to, void* u) {
    static_cast<Collect*>(u)->path.quad_to(a->x / 64.0f, a->y / 64.0f, to->x / 64.0f, to->y / 64.0f);
    return 0;
}
int c_cubic(const FT_Vector* a, const FT_Vector* b, const FT_Vector* to, void* u) {
    static_cast<Collect*>(u)->path.curve_to(a->x / 64.0f, a->y / 64.0f, b->x / 64.0f, b->y / 64.0f, to->x / 64.0f,
                                            to->y / 64.0f);
    return 0;
}

TEST(RealPrograms, OutlinesEqualFreeTypesDecomposition) {
    struct Prog {
        std::string path;
        int kind;  // 0 CFF table of an OpenType file, 1 Type 1, 2 TrueType
    } progs[] = {{kUrwOtf + "NimbusRoman-Italic.otf", 0}, {kUrw + "NimbusSans-Bold.t1", 1},
                 {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 2},
                 {"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 2}};
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    // The two zeros are the shift and delta, so coordinates reach the callbacks unchanged.
    const FT_Outline_Funcs funcs = {c_move, c_line, c_conic, c_cubic, 0, 0};
    std::size_t glyphs = 0;
    for (const auto& p : progs) {
        auto bytes = load(p.path);
        // An absent font is passed over and the others are still compared; the test is skipped at
        // the end if no glyph was compared.
        if (!bytes) continue;
        std::optional<OpenTypeFontBlob> open;
        std::optional<Type1FontBlob> t1;
        if (p.kind == 1) t1 = Type1FontBlob::make(bytes);
        else open = OpenTypeFontBlob::make(bytes, 0);
        ASSERT_TRUE(open || t1) << p.path;
        FT_Face face;
        // FreeType reads from `bytes` without copying it, so the buffer must live until
        // `FT_Done_Face` below.
        ASSERT_EQ(FT_New_Memory_Face(lib, bytes->data(), FT_Long(bytes->size()), 0, &face), 0);
        // 1000 points at 72 dpi make 1000 pixels per em, the scale in which the holders draw.
        FT_Set_Char_Size(face, 0, 1000 * 64, 72, 72);
        for (FT_Long g = 0; g < face->num_glyphs; ++g) {
            Collect want;
            // Hinting would move points, so it is off. A glyph that does not load or is no outline
            // leaves `want` empty, and the holder must then give an empty path too.
            if (FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
                face->glyph->format == FT_GLYPH_FORMAT_OUTLINE &&
                FT_Outline_Decompose(&face->glyph->outline, &funcs, &want) == 0 && want.open)
                want.path.close();
            const OutlinePath got = t1 ? t1->outline_glyph(std::uint32_t(g)) : open->outline_glyph(std::uint32_t(g));
            // The paths are compared exactly, without a tolerance, and the first difference ends
            // the test.
            ASSERT_EQ(got, want.path) << p.path << " glyph " << g;
            ++glyphs;
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    if (glyphs == 0) GTEST_SKIP() << "fonts-urw-base35 and fonts-dejavu-core are not installed";
}

}  // namespace
}  // namespace program_test
}  // namespace lurra_interpret::font
