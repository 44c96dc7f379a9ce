/*
 * Runs per-script shaping with real font programs and checks its glyphs, positions and errors
 * against what source_shaping gives for the same bytes. Faces sit in state shared by all tests of
 * the process, so a test that needs a known face first clears the build's own ones and then
 * installs its program through a guard that undoes the change at scope end. A test whose font file
 * or fonts folder is missing is skipped, not failed.
 */
#include "fonts/shaping.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fonts/source_shaping.h"
#include "fonts/trelk.h"
#include "fonts/without_own_faces.h"
#include "testing/corpus.h"

namespace dovel_fonts::shaping {
namespace {

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Installs a face for the test's length and puts back the one before.
struct InstalledFace {
    // The script whose face is replaced; before stays null when that script had no face, and the
    // destructor then hands that null to set_face.
    ShapedScript script;
    std::shared_ptr<const std::vector<std::uint8_t>> before;
    InstalledFace(ShapedScript s, std::shared_ptr<const std::vector<std::uint8_t>> program) : script(s) {
        // The face in place must be read before set_face, or the guard would remember its own
        // program and put that back.
        if (auto f = face(s)) before = f->program;
        set_face(s, std::move(program));
    }
    // Guards are destroyed in reverse order of declaration, so nested ones unwind to the face that
    // stood before the first.
    ~InstalledFace() { set_face(script, before); }
};

// Null when the file cannot be read, which callers turn into a skip. The bytes are shared, so one
// copy can serve several installed faces and the comparison runs.
std::shared_ptr<const std::vector<std::uint8_t>> dejavu() {
    auto bytes = dovel_testing::read_file(kDejaVu);
    if (!bytes) return nullptr;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
}

TEST(Shaping, WithoutItsOwnFacesNoScriptShapes) {
    const WithoutOwnFaces without;
    for (ShapedScript s : {ShapedScript::Arabic, ShapedScript::Hebrew, ShapedScript::Thai}) {
        EXPECT_EQ(face(s), nullptr);
        // With no face even plain ASCII is refused, and with kNoFace, not with the error for a
        // lacking character.
        auto r = shape_script("abc", false, s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kNoFace);
    }
    EXPECT_FALSE(arabic_has(U'\u0633'));
    EXPECT_FALSE(hebrew_has(U'\u05E9'));
    EXPECT_FALSE(thai_has(U'\u0E01'));
}

// Bytes this process has read through read(2) so far.
std::uint64_t bytes_read() {
    // The kernel counts rchar for cached files too, so a font that an earlier process has read
    // still shows up in full.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// Asking for one script's face reads that face's file only: text in Arabic
// does not read the Japanese and Chinese faces (6 and 5 MB). Run in a fresh
// process, whose table no other test has filled.
TEST(Shaping, OneScriptsFaceReadsOnlyItsOwnFile) {
    const std::filesystem::path dir(trelk::fonts_dir());
    if (dir.empty()) GTEST_SKIP() << "this build was given no fonts folder";
    const auto arabic = dir / "Arab/NotoSansArabic-Regular.ttf";
    std::error_code error;
    const auto arabic_bytes = std::filesystem::file_size(arabic, error);
    // The Japanese and Chinese files have to exist, since otherwise a small byte count would say
    // nothing about whether they are left alone.
    if (error || !std::filesystem::exists(dir / "Jpan/ipag.ttf") || !std::filesystem::exists(dir / "Hans/wqy-microhei.ttc"))
        GTEST_SKIP() << "the fonts folder lacks the Arabic, Japanese or Chinese face";
    // In this style the child starts the test binary anew and runs only this test, instead of
    // forking with the faces the parent has already loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if the face was found and the bytes read stay below the file's
    // size plus 262144 for incidental reads. With a file of 200000 bytes the limit is 462144,
    // which one of the megabyte-sized faces alone would pass.
    EXPECT_EXIT(
        {
            const std::uint64_t before = bytes_read();
            const bool found = face(ShapedScript::Arabic) != nullptr;
            const std::uint64_t read = bytes_read() - before;
            std::fprintf(stderr, "read %llu bytes\n", static_cast<unsigned long long>(read));
            std::exit(found && read < arabic_bytes + (256u << 10) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "read [0-9]+ bytes");
}

// The build's own Noto faces shape Arabic, Hebrew and Thai.
TEST(Shaping, TheBuildsOwnFacesShapeTheirScripts) {
    if (trelk::fonts_dir().empty()) GTEST_SKIP() << "this build was given no fonts folder";
    struct Case {
        ShapedScript script;
        bool rtl;
        const char* text;
        // Clusters, not characters: the Arabic word has four letters, but the joined pair counts
        // once and leaves three.
        std::size_t clusters;
    };
    const Case cases[] = {
        {ShapedScript::Arabic, true, "\u0633\u0644\u0627\u0645", 3},  // lam-alef joins
        {ShapedScript::Hebrew, true, "\u05E9\u05DC\u05D5\u05DD", 4},
        {ShapedScript::Thai, false, "\u0E20\u0E32\u0E29\u0E32", 4},
    };
    for (const Case& c : cases) {
        ASSERT_NE(face(c.script), nullptr);
        auto r = shape_script(c.text, c.rtl, c.script);
        ASSERT_TRUE(r) << c.text << " " << r.error();
        EXPECT_EQ(r->size(), c.clusters) << c.text;
    }
    EXPECT_TRUE(arabic_has(U'\u0633'));
    EXPECT_TRUE(hebrew_has(U'\u05E9'));
    EXPECT_TRUE(thai_has(U'\u0E01'));
    // The Thai face answers for itself: a letter that the Hebrew face has is still lacking here.
    EXPECT_FALSE(thai_has(U'\u05E9'));
}

// Splitting a text into clusters must lose nothing, so each case is also shaped whole with
// shape_directed, and the clusters laid end to end have to give the same glyphs at the same
// places.
TEST(Shaping, AnInstalledFaceShapesClustersInVisualOrder) {
    const WithoutOwnFaces without;
    auto program = dejavu();
    if (!program) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    InstalledFace arabic(ShapedScript::Arabic, program);
    InstalledFace hebrew(ShapedScript::Hebrew, program);
    EXPECT_TRUE(arabic_has(U'\u0633'));
    EXPECT_TRUE(hebrew_has(U'\u05E9'));
    // False for two reasons: no Thai face is installed, while the Hebrew one in the next line is
    // there but lacks the character.
    EXPECT_FALSE(thai_has(U'\u0E01'));
    EXPECT_FALSE(hebrew_has(U'\u0E01'));

    struct Case {
        const char* text;
        ShapedScript script;
        std::vector<std::string> clusters;  // texts in visual order
    };
    // Right-to-left words list their last letter first. Within a cluster the characters keep the
    // order of the text, as with the letter and its two points, or the joined pair.
    const Case cases[] = {
        {"\u05E9\u05DC\u05D5\u05DD", ShapedScript::Hebrew, {"\u05DD", "\u05D5", "\u05DC", "\u05E9"}},
        {"\u05E9\u05B8\u05C1", ShapedScript::Hebrew, {"\u05E9\u05B8\u05C1"}},
        {"\u0633\u0644\u0627\u0645", ShapedScript::Arabic, {"\u0645", "\u0644\u0627", "\u0633"}},
    };
    for (const Case& c : cases) {
        auto r = shape_script(c.text, true, c.script);
        ASSERT_TRUE(r) << c.text << " failed with " << r.error();
        auto plain = source_shaping::shape_directed(*program, c.text, true);
        ASSERT_TRUE(plain);
        std::vector<std::string> texts;
        double advance = 0;
        // Counts glyphs across all clusters of the case, as an index into the whole run.
        std::size_t k = 0;
        for (const ShapedCluster& cl : *r) {
            texts.push_back(cl.text);
            EXPECT_EQ(cl.script, c.script);
            for (const ClusterGlyph& g : cl.glyphs) {
                // Stops the test before the index leaves the whole run; the check after the loop
                // catches the opposite case of too few glyphs.
                ASSERT_LT(k, plain->glyphs.size());
                EXPECT_EQ(g.glyph, plain->glyphs[k].glyph) << c.text;
                // Cluster glyphs are placed from their cluster's start. After clusters advancing
                // 0.6 and 0.5, a glyph with dx 0.02 must stand at 1.12 in the whole run.
                EXPECT_NEAR(advance + g.dx, plain->glyphs[k].x, 1e-9) << c.text;
                EXPECT_NEAR(g.dy, plain->glyphs[k].y, 1e-9) << c.text;
                ++k;
            }
            advance += cl.advance;
        }
        EXPECT_EQ(k, plain->glyphs.size()) << c.text;
        EXPECT_EQ(texts, c.clusters) << c.text;
        EXPECT_NEAR(advance, plain->advance, 1e-9) << c.text;
    }
    auto thai = shape_script("\u0E01", false, ShapedScript::Hebrew);
    ASSERT_FALSE(thai);
    EXPECT_EQ(thai.error(), kFaceLacksCharacter);
}

TEST(Shaping, GlyphOutlinesOfAFace) {
    auto program = dejavu();
    if (!program) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    Face f{ShapedScript::Hebrew, program, nullptr};
    auto run = source_shaping::shape_inner(*program, "\u05E9\u05B8", false);
    ASSERT_TRUE(run && run->glyphs.size() == 2);
    // Visual order: which of the two is the mark shows in its shaped advance.
    const bool mark_first = run->glyphs[0].advance == 0;
    auto letter = glyph(f, run->glyphs[mark_first ? 1 : 0].glyph);
    ASSERT_TRUE(letter);
    EXPECT_GT(letter->advance, 0);
    EXPECT_FALSE(letter->contours.empty());
    auto mark = glyph(f, run->glyphs[mark_first ? 0 : 1].glyph);  // a mark of no advance is a glyph here
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->advance, 0);
    auto past = glyph(f, 1'000'000);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), kGlyphOutside);
    // Three bytes are no font program, and that gives the same error as a glyph id past the end.
    auto unreadable = glyph(Face{ShapedScript::Thai, std::make_shared<const std::vector<std::uint8_t>>(3, 0), nullptr}, 1);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), kGlyphOutside);
}


// Shaped texts are remembered per thread and face: a text shaped again, with
// the memory full or emptied, or after the face changed, gives what the face
// in place shapes it to, never what another face or text gave.
TEST(Shaping, RememberedShapesAreThoseOfTheFaceInPlace) {
    const WithoutOwnFaces without;
    auto program = dejavu();
    auto loma = dovel_testing::read_file("/usr/share/fonts/truetype/tlwg/Loma.ttf");
    if (!program || !loma) GTEST_SKIP() << "fonts-dejavu-core or fonts-thai-tlwg is not installed";
    auto thai_program = std::make_shared<const std::vector<std::uint8_t>>(std::move(*loma));
    const std::string word = "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35";
    // Whole copies of the word are added until the text is longer than the limit, whatever its
    // value, so this text is one too long to be remembered.
    const std::string long_word = [&] {
        std::string s;
        while (s.size() <= kMaxRememberedText) s += word;
        return s;
    }();
    // Shapes directly from the program, past any memory, and so serves as the reference. A failed
    // run gives an empty list, which no successful shaping of these words matches.
    auto fresh = [&](std::string_view text) {
        auto run = source_shaping::shape_directed(*thai_program, text, false);
        std::vector<std::uint32_t> glyphs;
        if (run)
            for (const auto& g : run->glyphs) glyphs.push_back(g.glyph);
        return glyphs;
    };
    auto glyphs_of = [](const std::vector<ShapedCluster>& clusters) {
        std::vector<std::uint32_t> glyphs;
        for (const ShapedCluster& c : clusters)
            for (const ClusterGlyph& g : c.glyphs) glyphs.push_back(g.glyph);
        return glyphs;
    };
    {
        InstalledFace thai(ShapedScript::Thai, thai_program);
        // Kept through the block as the answer that every later request for this word must equal.
        auto first = shape_script(word, false, ShapedScript::Thai);
        ASSERT_TRUE(first);
        EXPECT_EQ(glyphs_of(*first), fresh(word));
        for (const std::string& text : {word, long_word}) {
            auto again = shape_script(text, false, ShapedScript::Thai);
            auto once_more = shape_script(text, false, ShapedScript::Thai);
            ASSERT_TRUE(again && once_more);
            EXPECT_EQ(*again, *once_more);
            EXPECT_EQ(glyphs_of(*again), fresh(text));
        }
        EXPECT_EQ(*shape_script(word, false, ShapedScript::Thai), *first);
        // Past the memory's bounds it is emptied and fills again.
        for (std::size_t i = 0; i < kMaxRememberedTexts + 10; ++i) {
            (void)shape_script(word + std::to_string(i), false, ShapedScript::Thai);
        }
        // The numbered words are all different and outnumber the limit by ten, so the word has to
        // come out right whether it was kept or shaped anew.
        EXPECT_EQ(*shape_script(word, false, ShapedScript::Thai), *first);
        // Another script's face is remembered apart.
        InstalledFace hebrew(ShapedScript::Hebrew, program);
        // The same word was just shaped with the Thai face; an answer shared between scripts would
        // succeed here.
        auto other = shape_script(word, false, ShapedScript::Hebrew);
        ASSERT_FALSE(other);
        EXPECT_EQ(other.error(), kFaceLacksCharacter);
        EXPECT_EQ(*shape_script(word, false, ShapedScript::Thai), *first);
    }
    // The same script with another face, then with none.
    {
        InstalledFace thai(ShapedScript::Thai, program);
        auto lacking = shape_script(word, false, ShapedScript::Thai);
        ASSERT_FALSE(lacking);
        EXPECT_EQ(lacking.error(), kFaceLacksCharacter);
    }
    // The guard's scope has ended, so Thai has no face again, and a remembered answer must not
    // stand in for one.
    auto none = shape_script(word, false, ShapedScript::Thai);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), kNoFace);
    {
        InstalledFace thai(ShapedScript::Thai, thai_program);
        auto back = shape_script(word, false, ShapedScript::Thai);
        ASSERT_TRUE(back);
        EXPECT_EQ(glyphs_of(*back), fresh(word));
    }
}

}  // namespace
}  // namespace dovel_fonts::shaping
