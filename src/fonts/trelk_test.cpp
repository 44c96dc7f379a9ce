/*
 * Tests the face tables, the loading and sharing of font programs, the fonts folder and text
 * measuring. What the machine lacks decides what runs: tests that need Inter's bytes or hb-shape
 * skip without them, and the folder tests check for absent faces when the build has no fonts
 * folder. The document faces are process-wide state, so tests that replace them hand back the
 * build's own with nullopt before they end.
 */
#include "fonts/trelk.h"

#include <gtest/gtest.h>

#include "fonts/embedding.h"
#include "fonts/fallback.h"
#include "fonts/script.h"
#include "testing/corpus.h"

namespace dovel_fonts::trelk {
namespace {

// Asking for the program triggers the read, so this tells whether the file could be loaded, not
// just whether it exists.
bool have_inter() { return !INTER_REGULAR_FACE.program()->empty(); }

// Needs no font file, as only the descriptions are compared. Equality of TrelkFont ignores the
// scripts, which is why they are checked one by one.
TEST(Trelk, FacesAndTheirTables) {
    EXPECT_EQ(INTER_REGULAR_FACE.family, "Inter");
    EXPECT_EQ(INTER_REGULAR_FACE.style, "Regular");
    EXPECT_EQ(INTER_SEMIBOLD_FACE.style, "SemiBold");
    ASSERT_EQ(INTER_REGULAR_FACE.scripts.size(), 3u);
    EXPECT_EQ(INTER_REGULAR_FACE.scripts[0], "Latn");
    EXPECT_EQ(INTER_REGULAR_FACE.scripts[1], "Cyrl");
    EXPECT_EQ(INTER_REGULAR_FACE.scripts[2], "Grek");
    ASSERT_EQ(full_faces().size(), 2u);
    EXPECT_EQ(full_faces()[0], INTER_REGULAR_FACE);
    EXPECT_EQ(full_faces()[1], INTER_SEMIBOLD_FACE);
}

// The build's own faces come from its fonts folder, by script; a build
// given none has no script face and no document face.
TEST(Trelk, OwnFacesComeFromTheFontsFolder) {
    if (fonts_dir().empty()) {
        EXPECT_TRUE(document_faces().empty());
        for (std::string_view tag : {"Arab", "Hebr", "Thai"}) EXPECT_EQ(script_face(tag), nullptr) << tag;
        return;
    }
    struct Case {
        std::string_view tag, family, probe_name;
        // A character the face must map, which shows that the file opens and really covers its
        // script.
        char32_t probe;
    };
    const Case cases[] = {
        {"Arab", "Noto Sans Arabic", "ALEF", 0x0627},
        {"Hebr", "Noto Sans Hebrew", "SHIN", 0x05E9},
        {"Thai", "Noto Sans Thai", "KO KAI", 0x0E01},
        {"Deva", "Noto Sans Devanagari", "KA", 0x0915},
    };
    for (const Case& c : cases) {
        const TrelkFont* face = script_face(c.tag);
        // ASSERT leaves the test here, before the null pointer would be dereferenced below.
        ASSERT_NE(face, nullptr) << c.tag << " missing from " << fonts_dir();
        EXPECT_EQ(face->family, c.family);
        EXPECT_TRUE(face->path.starts_with(fonts_dir())) << face->path;
        EXPECT_TRUE(face_has(*face, c.probe)) << c.probe_name;
        EXPECT_FALSE(face->program()->empty()) << face->load_error();
    }
    // The folder does hold a face tagged "Latn", but it is reachable only as a document face.
    EXPECT_EQ(script_face("Latn"), nullptr) << "only the four script faces are shaped faces";
    const auto faces = document_faces();
    // The order matters as well as the count: callers try Japanese first, then Noto Sans, then the
    // Chinese and Korean face.
    ASSERT_EQ(faces.size(), 3u);
    EXPECT_EQ(faces[0].family, "IPAGothic");
    EXPECT_TRUE(face_has(faces[0], U'\u65E5'));  // 日
    EXPECT_EQ(faces[1].family, "Noto Sans");
    EXPECT_TRUE(face_has(faces[1], U'\u1D34'));  // modifier capital H
    EXPECT_FALSE(face_has(INTER_REGULAR_FACE, U'\u1D34')) << "Inter lacks it, so Noto Sans is needed";
    // The Chinese and Korean face is the first face of a collection, read
    // as a program of its own.
    EXPECT_EQ(faces[2].family, "WenQuanYi Micro Hei");
    EXPECT_FALSE(faces[2].program()->empty()) << faces[2].load_error();
    EXPECT_TRUE(face_has(faces[2], U'\uC548'));  // 안
    EXPECT_TRUE(face_has(faces[2], U'\u7B80'));  // 简
    EXPECT_FALSE(face_has(faces[0], U'\u7B80')) << "IPAGothic lacks it, so the Chinese face is needed";
}

// The build's own document faces by tag stay what the fonts folder holds
// while a test replaces the document faces.
TEST(Trelk, OwnDocumentFacesByTag) {
    // "Arab" is a script face, so the answer is null with or without a fonts folder.
    EXPECT_EQ(own_document_face("Arab"), nullptr);
    if (fonts_dir().empty()) {
        EXPECT_EQ(own_document_face("Jpan"), nullptr);
        return;
    }
    // The replacement is undone before the first ASSERT, so a failure that leaves the test early
    // can't leave later tests with an empty list.
    set_document_faces(std::vector<TrelkFont>{});
    const TrelkFont* japanese = own_document_face("Jpan");
    const TrelkFont* latin = own_document_face("Latn");
    set_document_faces(std::nullopt);
    ASSERT_NE(japanese, nullptr);
    ASSERT_NE(latin, nullptr);
    EXPECT_EQ(japanese->family, "IPAGothic");
    EXPECT_EQ(latin->family, "Noto Sans");
}

TEST(Trelk, DocumentFacesCanBeReplacedAndGivenBack) {
    const auto own = document_faces();
    set_document_faces(std::vector<TrelkFont>{});
    EXPECT_TRUE(document_faces().empty());
    // One face tells a replaced list apart from both the empty list before it and the build's own
    // list after it.
    set_document_faces(std::vector<TrelkFont>{INTER_REGULAR_FACE});
    ASSERT_EQ(document_faces().size(), 1u);
    set_document_faces(std::nullopt);
    EXPECT_EQ(document_faces().size(), own.size());
}

TEST(Trelk, InterProgramsReadOnceAndShared) {
    if (!have_inter()) GTEST_SKIP() << "fonts-inter is not installed";
    const Program& a = INTER_REGULAR_FACE.program();
    // Comparing the pointers, not the bytes, proves that the second call returned the cached
    // buffer and did not read the file again.
    EXPECT_EQ(a.get(), INTER_REGULAR_FACE.program().get());
    EXPECT_TRUE(INTER_REGULAR_FACE.load_error().empty());
    // OTTO is the sfnt tag of an OpenType font with CFF outlines.
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(a->data()), 4), "OTTO");
    EXPECT_NE(a.get(), INTER_SEMIBOLD_FACE.program().get());
    EXPECT_EQ(face_of_program(*a), &full_faces()[0]);
    // Same bytes at another address: face_of_program compares address and size, so the copy is not
    // recognised.
    std::vector<std::uint8_t> copy(*a);
    EXPECT_EQ(face_of_program(copy), nullptr) << "only the shared buffer itself is the face";
    EXPECT_TRUE(face_has(INTER_REGULAR_FACE, U'Я'));
    EXPECT_FALSE(face_has(INTER_REGULAR_FACE, char32_t{0x4E00}));
    EXPECT_TRUE(embedding::validate(*a)) << embedding::validate(*a).error().message();
}

TEST(Trelk, MissingFileMakesTheFaceUnusable) {
    // The open itself fails for this path. The checks that follow trace the empty program through
    // each layer: no FreeType face, no character, no coverage and no glyph.
    const TrelkFont missing{"Inter", "Gone", kInterScripts, "/nonexistent/dovel/Inter-Gone.otf"};
    EXPECT_TRUE(missing.program()->empty());
    EXPECT_NE(missing.load_error().find("can't be read"), std::string::npos) << missing.load_error();
    EXPECT_EQ(opened(missing), nullptr);
    EXPECT_FALSE(face_has(missing, U'A'));
    EXPECT_FALSE(embedding::covers(*missing.program(), "A"));
    EXPECT_EQ(script::glyph_in_face(missing, U'A').error().kind, script::GlyphError::NoGlyph);
    // A directory can be opened for reading, so this path gets past open and is turned away by the
    // file type check, with a different message.
    const TrelkFont folder{"Inter", "Folder", kInterScripts, "/usr"};
    EXPECT_TRUE(folder.program()->empty());
    EXPECT_NE(folder.load_error().find("not a regular file"), std::string::npos);
}

TEST(Trelk, MatchingFacesOverTheBuiltInTable) {
    struct Case {
        const char* name;
        std::vector<std::string_view> styles;
    };
    // The rows show that a subset prefix such as ABCDEF+ is ignored, that case doesn't matter, and
    // that a style in the name narrows the result. A bare family gives both faces in table order,
    // while a style that isn't built in gives none, not the nearest one.
    const Case cases[] = {
        {"Inter", {"Regular", "SemiBold"}},
        {"ABCDEF+Inter", {"Regular", "SemiBold"}},
        {"Inter-SemiBold", {"SemiBold"}},
        {"inter regular", {"Regular"}},
        {"Inter-Bold", {}},
        {"Helvetica", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string_view> got;
        for (const TrelkFont& f : embedding::matching_faces(c.name)) got.push_back(f.style);
        EXPECT_EQ(got, c.styles) << c.name;
    }
    // The prefix is dropped here too, and the style in the name selects SemiBold.
    auto s = fallback::substitute({"XYZABC+Inter-SemiBold", std::nullopt, 0, false});
    EXPECT_EQ(s.reason, fallback::Reason::BuiltinFamily);
    EXPECT_EQ(s.kind, fallback::Kind(fallback::BuiltinFace{"Inter", "SemiBold"}));
}

TEST(Trelk, InterWidthsAgreeWithHarfBuzz) {
    if (!have_inter()) GTEST_SKIP() << "fonts-inter is not installed";
    if (!dovel_testing::have_tool("hb-shape")) GTEST_SKIP() << "hb-shape (libharfbuzz-bin) is not installed";
    for (const char* text : {"Hello", "Привет", "Γειά σου"}) {
        // Advances without kerning or ligatures: the sum of the glyphs' own advances.
        auto run = dovel_testing::run_tool({"hb-shape", "--no-glyph-names", "--features=-kern,-liga,-calt",
                                            "--output-format=text", std::string(INTER_REGULAR_FACE.path), text});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        double sum = 0;
        // In this output each glyph's advance follows a plus sign, and stod stops at the first
        // character that is not part of the number. For example, [10=0+2100|11=1+1650] adds up to
        // 3750.
        for (std::size_t at = run.out.find('+'); at != std::string::npos; at = run.out.find('+', at + 1))
            sum += std::stod(run.out.substr(at + 1));
        // At a size of its units per em (2,816) the width is in font units.
        EXPECT_NEAR(inter_width(text, 2816), sum, 1e-6) << text << run.out;
    }
    EXPECT_DOUBLE_EQ(inter_width("", 12), 0);
    // Holds only because kerning is left out: each character adds its own advance whatever its
    // neighbour.
    EXPECT_DOUBLE_EQ(inter_width("AB", 10), inter_width("A", 10) + inter_width("B", 10));
}

TEST(Trelk, WrapBreaksByInterAdvances) {
    if (!have_inter()) GTEST_SKIP() << "fonts-inter is not installed";
    // Limits are built from measured widths, so the cases don't depend on the font's actual
    // numbers.
    const double a = inter_width("aaaa", 10), space = inter_width(" ", 10);
    struct Case {
        const char* text;
        double width;
        std::vector<std::string> rows;
    };
    // The first two rows sit on either side of the limit: two words and a space fit exactly, and
    // 0.01 less breaks them. A double space shrinks to one inside a row. CR LF followed by CR
    // makes two line ends, hence the empty row. Width 0 still places one character per row.
    const Case cases[] = {
        {"aaaa aaaa", 2 * a + space, {"aaaa aaaa"}},
        {"aaaa aaaa", 2 * a + space - 0.01, {"aaaa", "aaaa"}},
        {"aaaa  aaaa aaaa", 2 * a + space, {"aaaa aaaa", "aaaa"}},
        {"aaaa\naaaa", 100 * a, {"aaaa", "aaaa"}},
        {"aaaa\r\n\raaaa", 100 * a, {"aaaa", "", "aaaa"}},
        {"", a, {""}},
        {"aaaaaaaa", a, {"aaaa", "aaaa"}},
        {"aaaa", 0, {"a", "a", "a", "a"}},
    };
    for (const Case& c : cases) {
        auto rows = wrap(c.text, 10, c.width);
        EXPECT_EQ(rows, c.rows) << c.text << " at " << c.width;
        for (const auto& r : rows) {
            // A single character may be wider than the limit, since a row holds at least one. The
            // texts are ASCII, so bytes count characters; 1e-9 allows for rounding.
            if (r.size() > 1) {
                EXPECT_LE(inter_width(r, 10), c.width + 1e-9) << r;
            }
        }
    }
}

}  // namespace
}  // namespace dovel_fonts::trelk
