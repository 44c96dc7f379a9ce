/*
 * Runs embedded_sfnt on small in-memory PDF documents and checks which program comes back and what
 * its character map then yields. Most simple cases go through program_of, which wraps a built sfnt
 * in a document; the Thai cases use their own fixture. Comparing whole byte vectors shows that a
 * program was left alone, while reopening the result with FtFace shows that an added cmap really
 * works.
 */
#include "fonts/pdf/embedded.h"

#include <gtest/gtest.h>

#include "fonts/pdf/sfnt.h"
#include "fonts/pdf/test_util.h"
#include "fonts/pdf/thai/thai_fixture.h"
#include "testing/corpus.h"
#include "testing/sfnt_builder.h"

namespace dovel_fonts::pdf {
namespace embedded_test {
namespace {

using dovel_testing::SfntBuilder;
using testing::font_doc;
using testing::obj;
using testing::stream;

std::string S(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Object 11 is the font descriptor and object 12 the program, so the font text must refer to 11 0
// R to reach it. Entries in more are stored last and replace either object when they use its
// number.
std::optional<Bytes> program_of(const std::string& font, const std::vector<std::uint8_t>& prog,
                                const std::map<std::uint32_t, testing::Extra>& more = {}) {
    std::map<std::uint32_t, testing::Extra> extra = {{11, obj("<< /FontFile2 12 0 R >>")}, {12, stream("", S(prog))}};
    for (auto& [k, v] : more) extra[k] = v;
    auto fd = font_doc(font, extra);
    return embedded_sfnt(fd.doc, fd.font);
}


TEST(EmbeddedSfnt, UsableProgramComesBackUnchanged) {
    auto prog = SfntBuilder().glyphs({{500, false}, {600, true}, {700, true}}).cmap(3, 1, {{0x41, 1}}).build();
    auto out = program_of("<< /Subtype /TrueType /FontDescriptor 11 0 R >>", prog);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, prog);
}

TEST(EmbeddedSfnt, SimpleFontGetsAnEditorCmap) {
    // The preferred (Unicode) map maps nothing; a (3,0) subtable maps the
    // symbol area, and ToUnicode gives one character per code.
    auto prog = SfntBuilder().glyphs({{500, false}, {600, true}, {700, true}})
                    .cmap(3, 1, {})
                    .cmap(3, 0, {{0xF041, 1}, {0xF042, 2}, {0xF043, 2}}).build();
    // With a usable map the program would be returned at once and the rebuild below would not run.
    ASSERT_FALSE(FtFace::open(prog)->usable_cmap());
    std::string font = "<< /Subtype /TrueType /FontDescriptor 11 0 R /ToUnicode 13 0 R >>";
    // Code 0x41 has the text U+00E9; the raw cmap lacks 0x41 but has 0xF041, so U+00E9 gets glyph
    // 1. Codes 0x42 and 0x43 both mean U+03A9, and the entry made for 0x42 stays.
    auto out = program_of(font, prog, {{13, stream("", "beginbfchar <41> <00E9> <42> <03A9> <43> <03A9> endbfchar")}});
    ASSERT_TRUE(out);
    EXPECT_NE(*out, prog);
    auto face = FtFace::open(*out);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->map_char(0xE9), 1u);
    EXPECT_EQ(face->map_char(0x3A9), 2u);  // the lower code's glyph
}

TEST(EmbeddedSfnt, NothingToRebuildGivesNone) {
    auto prog = SfntBuilder().glyphs({{500, false}, {600, true}}).cmap(3, 1, {}).build();
    // The encoding gives the codes characters, but the empty cmap gives them no glyphs, so there
    // are no pairs to write.
    EXPECT_FALSE(program_of("<< /Subtype /TrueType /FontDescriptor 11 0 R /Encoding /WinAnsiEncoding >>", prog));
    // Without a descriptor the search stops before it looks for a program.
    EXPECT_FALSE(program_of("<< /Subtype /TrueType >>", prog));
}

TEST(EmbeddedSfnt, Type0Encodings) {
    auto empty = SfntBuilder().glyphs({{500, false}, {600, true}}).cmap(3, 1, {}).build();
    auto working = SfntBuilder().glyphs({{500, false}, {600, true}}).cmap(3, 1, {{0x41, 1}}).build();
    auto t0 = [](const std::string& enc) {
        return "<< /Subtype /Type0 /Encoding " + enc + " /DescendantFonts [<< /FontDescriptor 11 0 R >>] >>";
    };
    // Rebuilding a Type0 font requires Identity-H, so an unusable map under another encoding gives
    // no program.
    EXPECT_FALSE(program_of(t0("/Identity-V"), empty));
    // A usable map is accepted before the encoding is looked at.
    EXPECT_EQ(program_of(t0("/Identity-V"), working), working);
}

TEST(EmbeddedSfnt, FontFile3AfterCorruptFontFile2) {
    auto prog = SfntBuilder().glyphs({{500, false}, {600, true}}).cmap(3, 1, {{0x41, 1}}).build();
    // The garbage stream decodes but does not open as a face, which must move the search on to
    // FontFile3 and not end it.
    auto fd = font_doc("<< /Subtype /TrueType /FontDescriptor 11 0 R >>",
                       {{11, obj("<< /FontFile2 12 0 R /FontFile3 13 0 R >>")},
                        {12, stream("", "garbage")},
                        {13, stream("/Subtype /OpenType", S(prog))}});
    EXPECT_EQ(embedded_sfnt(fd.doc, fd.font), prog);
}

TEST(EmbeddedSfnt, ProgramPastTheLimitIsSkipped) {
    // One byte more than the stream limit.
    std::string big(kFontStreamLimit + 1, '\0');
    auto fd = font_doc("<< /Subtype /TrueType /FontDescriptor 11 0 R >>",
                       {{11, obj("<< /FontFile2 12 0 R >>")}, {12, stream("", big)}});
    EXPECT_FALSE(embedded_sfnt(fd.doc, fd.font));
}

TEST(EmbeddedSfnt, LegacyThaiType0IsMerged) {
    // The program maps Thai letters but not the private-use forms: merging
    // adds them from the composite glyph maps.
    thai::testing::ThaiOptions o;
    o.pua_cmap = false;
    auto prog = thai::testing::thai_program(o);
    auto fd = thai::testing::thai_doc(prog);
    auto out = embedded_sfnt(fd.doc, fd.font);
    ASSERT_TRUE(out);
    EXPECT_NE(*out, prog);
    auto face = FtFace::open(*out);
    ASSERT_TRUE(face);
    // This private-use form was missing from the program's own cmap, so it can come only from the
    // merge; the letter checked next was there before and must survive it.
    EXPECT_EQ(face->map_char(0xF70A), 352u);
    EXPECT_EQ(face->map_char(0x0E01), 214u);
    // With every form already mapped the program comes back unchanged.
    auto full = thai::testing::thai_program();
    auto fd2 = thai::testing::thai_doc(full);
    EXPECT_EQ(embedded_sfnt(fd2.doc, fd2.font), full);
    // A simple font with the same name and a working map: unchanged.
    auto simple = program_of("<< /Subtype /TrueType /BaseFont /ABCDEF+THSarabunPSK-Bold /FontDescriptor 11 0 R >>",
                             prog);
    // Merging is for composite fonts. A simple font with a usable map gets its program back
    // whatever thsarabun_name says of the name.
    EXPECT_EQ(simple, prog);
    if (dovel_testing::have_tool("ots-sanitize")) {
        dovel_testing::TempDir dir;
        ASSERT_TRUE(dovel_testing::write_file(dir / "m.ttf", out->data(), out->size()));
        auto r = dovel_testing::run_tool({"ots-sanitize", (dir / "m.ttf").string(), (dir / "o.ttf").string()});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
}

TEST(EmbeddedSfnt, Type0RebuildFromToUnicode) {
    // Identity-H with a program without any usable map: rebuilt from CIDs.
    thai::testing::ThaiOptions o;
    o.thai_cmap = false;
    o.pua_cmap = false;
    auto prog = thai::testing::thai_program(o);
    // The name is not a Thai one on purpose: a rebuild depends on the unusable map and the
    // Identity-H encoding, not on the font name.
    auto fd = thai::testing::thai_doc(prog, "ABCDEF+SomeFont");
    auto out = embedded_sfnt(fd.doc, fd.font);
    ASSERT_TRUE(out);
    auto face = FtFace::open(*out);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->map_char(0x0E01), 214u);
    EXPECT_EQ(face->map_char(0x41), 1u);
}

}  // namespace
}  // namespace embedded_test
}  // namespace dovel_fonts::pdf
