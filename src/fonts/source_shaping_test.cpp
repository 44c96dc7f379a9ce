/*
 * Checks shape_inner on small programs built in memory, on installed fonts and on altered copies
 * of one of them. The built programs have a few glyphs with known advances, so positions and
 * refusal messages can be worked out by hand. Real fonts are compared glyph by glyph with the
 * hb-shape tool, whose output peer_shape parses into PeerGlyph lists. The tests share no variables
 * but do share the process, which matters to the one that watches HarfBuzz being loaded.
 */
#include "fonts/source_shaping.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "fonts/pdf/thai/thai_fixture.h"
#include "testing/corpus.h"
#include "testing/sfnt_builder.h"

namespace dovel_fonts::source_shaping {
namespace {

TEST(SourceShaping, ShapeInnerPositionsInEm) {
    auto prog = dovel_testing::SfntBuilder()
                    .units_per_em(2000)
                    .glyphs({{500, false}, {1000, true}, {500, true}})
                    .cmap(3, 1, {{0x41, 1}, {0x42, 2}})
                    .build();
    auto r = shape_inner(prog, "ABA", false);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->glyphs.size(), 3u);
    EXPECT_EQ(r->glyphs[0].glyph, 1u);
    EXPECT_EQ(r->glyphs[1].glyph, 2u);
    EXPECT_NEAR(r->glyphs[1].x, 0.5, 1e-12);
    EXPECT_NEAR(r->glyphs[2].x, 0.75, 1e-12);
    EXPECT_NEAR(r->advance, 1.25, 1e-12);
    EXPECT_EQ(r->glyphs[2].text, "A");
    // Three bytes are too few for even a font header; the call has to return an error.
    auto bad = shape_inner(std::vector<std::uint8_t>{1, 2, 3}, "A", false);
    EXPECT_FALSE(bad);
}

// Whether a library whose file name holds `name` is mapped into this process.
bool mapped(std::string_view name) {
    // Linux lists the path of each mapped file here, so a substring finds a library whatever its
    // version suffix. If the file cannot be opened, the loop never runs and the answer is false.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos) return true;
    return false;
}

// HarfBuzz, and the libraries it needs, are opened by the first shaping, not
// at start: a run that never shapes (reading, drawing, checking files) never
// maps them. The shaping itself is the library's, as the other tests here
// compare.
TEST(SourceShaping, HarfBuzzIsOpenedByTheFirstShaping) {
    // If another test shaped first, the state before loading can no longer be observed, so this
    // one skips instead of failing.
    if (mapped("libharfbuzz")) GTEST_SKIP() << "text was shaped earlier in this process";
    EXPECT_FALSE(mapped("libglib-2.0"));
    auto prog = dovel_testing::SfntBuilder()
                    .units_per_em(1000)
                    .glyphs({{500, false}, {600, true}, {700, true}})
                    .cmap(3, 1, {{0x41, 1}, {0x42, 2}})
                    .build();
    auto r = shape_inner(prog, "AB", false);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(mapped("libharfbuzz"));
    ASSERT_EQ(r->glyphs.size(), 2u);
    EXPECT_EQ(r->glyphs[0].glyph, 1u);
    EXPECT_EQ(r->glyphs[1].glyph, 2u);
    EXPECT_NEAR(r->advance, 1.3, 1e-12);
}

TEST(SourceShaping, LegacyFlagTakesPrivateUseForms) {
    auto prog = pdf::thai::testing::thai_program();
    // The same consonant and vowel are shaped twice and only the flag differs. The legacy run has
    // to pick another glyph for the vowel, yet report its text as U+0E34, not as the private use
    // code.
    auto plain = shape_inner(prog, "\u0E1B\u0E34", false);
    auto legacy = shape_inner(prog, "\u0E1B\u0E34", true);
    ASSERT_TRUE(plain && legacy);
    ASSERT_EQ(legacy->glyphs.size(), 2u);
    EXPECT_EQ(legacy->glyphs[1].glyph, 343u);  // U+F701
    EXPECT_EQ(legacy->glyphs[1].text, "\u0E34");
}

// The accepted programs offer mark under thai or mkmk under DFLT. Kerning alone, mark for latn
// only, no GPOS table and an empty program all give false.
TEST(SourceShaping, PositionsThaiMarks) {
    auto with = dovel_testing::SfntBuilder().gpos("thai", {"kern", "mark"}).build();
    auto dflt = dovel_testing::SfntBuilder().gpos("DFLT", {"mkmk"}).build();
    auto kern_only = dovel_testing::SfntBuilder().gpos("thai", {"kern"}).build();
    auto latin = dovel_testing::SfntBuilder().gpos("latn", {"mark"}).build();
    auto none = dovel_testing::SfntBuilder().build();
    EXPECT_TRUE(positions_thai_marks(with));
    EXPECT_TRUE(positions_thai_marks(dflt));
    EXPECT_FALSE(positions_thai_marks(kern_only));
    EXPECT_FALSE(positions_thai_marks(latin));
    EXPECT_FALSE(positions_thai_marks(none));
    EXPECT_FALSE(positions_thai_marks(std::vector<std::uint8_t>{}));
}

TEST(SourceShaping, RefusesWhatItCannotShapeAndBoundsTheRest) {
    // Three glyphs make 2 the largest valid id, hence the bound of 3 in the loop below. Z is left
    // out of the cmap on purpose.
    auto latin = dovel_testing::SfntBuilder()
                     .glyphs({{500, false}, {1000, true}, {500, true}})
                     .cmap(3, 1, {{0x41, 1}, {0x300, 2}, {0x202E, 2}})
                     .build();
    struct Case {
        const char* name;
        std::string text;
        const char* refusal;  // nullptr: shaped
    };
    std::string marks = "A";
    // U+0300 takes two bytes in UTF-8, so this text is 1,000,001 bytes long. kMaxShapeBytes has to
    // be at least that, or the shaping after the loop would be refused.
    for (int i = 0; i < 500'000; ++i) marks += "\u0300";
    std::string too_long(kMaxShapeBytes + 1, 'A');
    // The surrogate case is split into two literals because an A straight after \x80 would be read
    // as one more hex digit.
    const Case cases[] = {
        {"Arabic without layout tables", "\u0633\u0644\u0627\u0645",
         "the font program has no layout data to shape this text"},
        {"Devanagari without layout tables", "\u0915\u093F", "the font program has no layout data to shape this text"},
        {"a character the program lacks", "AZ", "the font program has no glyph for Z (U+005A)"},
        {"a text over the limit", too_long, "the text is too long to shape"},
        {"half a million marks on one base", marks, nullptr},
        {"an unpaired surrogate encoded", "A\xED\xA0\x80" "A", nullptr},
        {"bidi controls only", "\u202E\u202E", nullptr},
    };
    // A case with a refusal must fail with exactly that message. Without one, either outcome
    // passes here, and glyph ids are checked only if shaping succeeded.
    for (const Case& c : cases) {
        auto r = shape_inner(latin, c.text, false);
        if (c.refusal) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message(), c.refusal) << c.name;
        } else if (r) {
            for (std::size_t i = 0; i < r->glyphs.size(); ++i)
                EXPECT_LT(r->glyphs[i].glyph, 3u) << c.name;
        }
    }
    // All marks fall in the base's cluster: its text is on the first glyph only.
    auto r = shape_inner(latin, marks, false);
    ASSERT_TRUE(r) << r.error().message();
    // One A and 500,000 marks: one glyph per character, with nothing merged or dropped.
    ASSERT_EQ(r->glyphs.size(), 500'001u);
    EXPECT_EQ(r->glyphs[0].text, marks);
    EXPECT_EQ(r->glyphs[1].text, "");
    EXPECT_EQ(r->glyphs.back().text, "");
}

// The offset of a table of the program, or 0.
std::size_t table_offset(const std::vector<std::uint8_t>& p, const char* tag) {
    // Big-endian read that gives 0 past the end, so a truncated program has no tables instead of
    // causing an overrun.
    auto u16 = [&](std::size_t o) { return o + 2 <= p.size() ? std::size_t(p[o] << 8 | p[o + 1]) : 0; };
    for (std::size_t i = 0, n = u16(4); i < n; ++i) {
        // The sfnt directory starts at byte 12 with 16 bytes per table: tag, checksum, offset,
        // length. The third record is at 44 and its offset field at 52, read as two 16-bit halves.
        const std::size_t rec = 12 + 16 * i;
        if (p.size() >= rec + 16 && std::equal(p.begin() + rec, p.begin() + rec + 4, tag))
            return u16(rec + 8) << 16 | u16(rec + 10);
    }
    return 0;
}

// A word whose shaping names glyphs past what the program holds, as its
// glyph count or its glyph locations tell: refused, not passed on to the
// outline and embedding readers.
TEST(SourceShaping, RefusesGlyphsPastTheProgram) {
    auto lohit = dovel_testing::read_file("/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf");
    if (!lohit) GTEST_SKIP() << "fonts-lohit-deva is not installed";
    const std::string word = "\u0939\u093F\u0928\u094D\u0926\u0940";
    // The unaltered font has to shape the word, otherwise the refusals below might not come from
    // the changed bytes.
    ASSERT_TRUE(shape_inner(*lohit, word, false));
    struct Case {
        const char* name;
        const char* table;
        std::size_t at;
        std::uint16_t value;
    };
    const Case cases[] = {
        // Short locations read as long ones: half as many glyphs located.
        {"glyph locations ending early", "head", 50, 1},
        {"a glyph count below the substituted glyphs", "maxp", 4, 300},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> program = *lohit;
        const std::size_t at = table_offset(program, c.table) + c.at;
        // A table that is not found has offset 0, which would leave `at` equal to c.at and patch
        // the font's header instead.
        ASSERT_GT(at, c.at) << c.name;
        // Fonts store the high byte first: 300 is written as 0x01, 0x2C. Only the copy changes, so
        // each case starts from the intact font.
        program[at] = static_cast<std::uint8_t>(c.value >> 8);
        program[at + 1] = static_cast<std::uint8_t>(c.value);
        auto r = shape_inner(program, word, false);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), "the font program's layout data names a glyph it does not have") << c.name;
    }
}

// One glyph as the stand-alone shaper prints it: id, cluster, offsets, advance.
struct PeerGlyph {
    std::uint32_t glyph = 0;
    std::uint32_t cluster = 0;
    long dx = 0, dy = 0, advance = 0;
};

// Shapes the words with the hb-shape command, one input line per word, and returns one glyph list
// per output line. A failed command gives an empty result, which the caller notices when it
// compares the counts.
std::vector<std::vector<PeerGlyph>> peer_shape(const std::string& font, const std::vector<std::string>& words) {
    const dovel_testing::TempDir dir;  // of this process: test programs run side by side
    std::string in = (dir / "shape_words.txt").string(), out = (dir / "shape_peer.txt").string();
    {
        // The inner block closes the file, and so flushes it, before the command reads it.
        std::ofstream f(in);
        for (const auto& w : words) f << w << "\n";
    }
    std::string cmd = "hb-shape --no-glyph-names --text-file='" + in + "' '" + font + "' > '" + out + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream f(out);
    std::vector<std::vector<PeerGlyph>> lines;
    std::string line;
    while (std::getline(f, line)) {
        std::vector<PeerGlyph> glyphs;
        std::string body = line.substr(1, line.size() - 2);
        std::stringstream items(body);
        std::string item;
        while (std::getline(items, item, '|')) {
            // An item such as 12=3@-40,10+0 becomes glyph 12, cluster 3, dx -40, dy 10, advance 0.
            // The loop goes by the sign it meets because the offset part may be absent; dx and dy
            // then stay 0.
            PeerGlyph g;
            char sep = 0;
            std::stringstream is(item);
            is >> g.glyph >> sep >> g.cluster;
            while (is >> sep) {
                if (sep == '@') {
                    is >> g.dx >> sep >> g.dy;
                } else if (sep == '+') {
                    is >> g.advance;
                }
            }
            glyphs.push_back(g);
        }
        lines.push_back(std::move(glyphs));
    }
    return lines;
}

// The em size from the program's head table.
double units_per_em(const std::vector<std::uint8_t>& p) {
    auto u16 = [&](std::size_t o) { return o + 2 <= p.size() ? (p[o] << 8 | p[o + 1]) : 0; };
    auto u32 = [&](std::size_t o) { return static_cast<std::size_t>(u16(o)) << 16 | u16(o + 2); };
    for (std::size_t i = 0, n = u16(4); i < n; ++i) {
        std::size_t rec = 12 + 16 * i;
        // Same directory walk as in table_offset; the em size is the 16-bit number at byte 18 of
        // head. With head at 300, bytes 318 and 319 are read.
        if (p.size() >= rec + 16 && std::equal(p.begin() + rec, p.begin() + rec + 4, "head")) return u16(u32(rec + 8) + 18);
    }
    return 0;
}

TEST(SourceShaping, MatchesTheStandAloneShaperPerScript) {
    if (std::system("hb-shape --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "hb-shape is not installed";
    struct Face {
        const char* path;
        const char* package;
        std::vector<std::string> words;
    };
    const Face faces[] = {
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
         "fonts-dejavu-core",
         {"office", "Wave", "Привет", "Γειά", "Ἀθῆναι", "سلام", "العربية", "مُحَمَّد", "שלום", "עִבְרִית",
          "A\u0301\u0323"}},
        {"/usr/share/fonts/truetype/tlwg/Loma.ttf", "fonts-thai-tlwg", {"ภาษาไทย", "น้ำ", "ปั่น", "ฎุ", "สวัสดี"}},
        {"/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf",
         "fonts-lohit-deva",
         {"हिन्दी", "क्षत्रिय", "र्क", "कि"}},
        {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
         "fonts-droid-fallback",
         {"中文", "日本語", "漢字"}},
    };
    for (const Face& face : faces) {
        auto bytes = dovel_testing::read_file(face.path);
        if (!bytes) {
            // Leaves out just this face; GTEST_SKIP would return and drop the remaining ones too.
            std::printf("skipping %s: %s is not installed\n", face.path, face.package);
            continue;
        }
        auto peer = peer_shape(face.path, face.words);
        ASSERT_EQ(peer.size(), face.words.size()) << face.path;
        const double scale = 1.0 / units_per_em(*bytes);
        for (std::size_t w = 0; w < face.words.size(); ++w) {
            auto ours = shape_inner(*bytes, face.words[w], false);
            ASSERT_TRUE(ours) << face.words[w] << ": " << ours.error().message();
            ASSERT_EQ(ours->glyphs.size(), peer[w].size()) << face.words[w];
            // The peer prints font units.
            long pen = 0;
            for (std::size_t i = 0; i < peer[w].size(); ++i) {
                const PeerGlyph& p = peer[w][i];
                const ShapedGlyph& g = ours->glyphs[i];
                EXPECT_EQ(g.glyph, p.glyph) << face.words[w] << " glyph " << i;
                // hb-shape numbers clusters by character, not by UTF-8 byte, unless told
                // otherwise, so ours must do the same.
                EXPECT_EQ(g.cluster, p.cluster) << face.words[w] << " glyph " << i;
                // Our x includes the pen position while the peer prints the offset alone, so its
                // advances are summed in pen. At 1000 units per em, a glyph with dx -50 after an
                // advance of 600 has to be at 0.55.
                EXPECT_NEAR(g.x, (pen + p.dx) * scale, 1e-3) << face.words[w] << " glyph " << i;
                EXPECT_NEAR(g.y, p.dy * scale, 1e-3) << face.words[w] << " glyph " << i;
                EXPECT_NEAR(g.advance, p.advance * scale, 1e-3) << face.words[w] << " glyph " << i;
                // A glyph has no text exactly when the one before it belongs to the same cluster.
                EXPECT_EQ(g.text.empty(), i > 0 && peer[w][i - 1].cluster == p.cluster) << face.words[w];
                pen += p.advance;
            }
        }
    }
}

}  // namespace
}  // namespace dovel_fonts::source_shaping
