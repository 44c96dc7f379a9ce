/*
 * Checks the path from shaped clusters to Type 3 fonts and to the operators that draw with them.
 * Clusters are told apart by cluster_key; ShapedFonts::make and appearance_lines give the distinct
 * ones slots in fonts of up to 240 glyphs, type3_font builds one such font, and show turns a run
 * into Tf, Tm and Tj operators from those slots. Faces are state kept outside the tests, so tests
 * that shape real text install them through the Faces guard and skip when the font file isn't
 * installed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>

#include "cos/document/document.h"
#include "cos/writer.h"
#include "fonts/shaped_text.h"
#include "fonts/trelk.h"
#include "fonts/without_own_faces.h"
#include "testing/corpus.h"

namespace dovel_fonts::shaped_text {
namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using shaping::ClusterGlyph;
using shaping::ShapedCluster;
using shaping::ShapedScript;

// Offsets and advances are in ems: an advance of 0.5 moves the pen 5 units at size 10 and becomes
// a width of 500 in a Type 3 font. The script defaults to Thai, so only the cases about other
// scripts name one.
ShapedCluster cluster(std::string text, std::vector<ClusterGlyph> glyphs, double advance,
                      ShapedScript script = ShapedScript::Thai) {
    return ShapedCluster{script, std::move(text), std::move(glyphs), advance};
}

// A stream's bytes through its filters.
std::string bytes_of(const Object& stream) {
    // Failures come back as text, so that a comparison with the expected bytes fails and prints
    // the reason instead of stopping the test program.
    const auto* s = stream.as_stream();
    if (!s) return "not a stream";
    const auto v = s->decoded();
    if (!v) return "undecodable: " + v.error().message();
    return std::string(v->begin(), v->end());
}

// Each case after the first changes one part of the base cluster, so a key that dropped that part
// would fail under the case's name. The x offsets differ by only 0.0001: a key rounded to three
// decimals would take 0.1 and 0.1001 for the same cluster.
TEST(ShapedFonts, ClusterKeysTellClustersApart) {
    const ShapedCluster base = cluster("ab", {{5, 0.1, 0.2}, {6, 0, 0}}, 0.5);
    struct Case {
        const char* name;
        ShapedCluster other;
        bool same;
    };
    const Case cases[] = {
        {"the same cluster", base, true},
        {"another script", cluster("ab", {{5, 0.1, 0.2}, {6, 0, 0}}, 0.5, ShapedScript::Hebrew), false},
        {"another text", cluster("ac", {{5, 0.1, 0.2}, {6, 0, 0}}, 0.5), false},
        {"another glyph", cluster("ab", {{5, 0.1, 0.2}, {7, 0, 0}}, 0.5), false},
        {"another x offset", cluster("ab", {{5, 0.1001, 0.2}, {6, 0, 0}}, 0.5), false},
        {"another y offset", cluster("ab", {{5, 0.1, 0.3}, {6, 0, 0}}, 0.5), false},
        {"another advance", cluster("ab", {{5, 0.1, 0.2}, {6, 0, 0}}, 0.6), false},
        {"a glyph fewer", cluster("ab", {{5, 0.1, 0.2}}, 0.5), false},
    };
    for (const Case& c : cases) EXPECT_EQ(cluster_key(base) == cluster_key(c.other), c.same) << c.name;
    // The text's end is part of the key: text bytes can't pass for glyphs.
    EXPECT_NE(cluster_key(cluster("a", {}, 0)), cluster_key(cluster("", {}, 0)));
}

// Four clusters of font 0 and one of font 1, one of them code 40 (a
// parenthesis, escaped in the literal) and one a space.
struct ShowFixture {
    ShapedCluster a = cluster("a", {{1, 0, 0}}, 0.5);
    ShapedCluster paren = cluster("p", {{2, 0, 0}}, 0.25);
    ShapedCluster space = cluster(" ", {{3, 0, 0}}, 0.3);
    ShapedCluster b = cluster("b", {{4, 0, 0}}, 0.5);
    // Left out of the map below, so show can't find it. Its large advance of 7 would stand out in
    // the end position if it were counted.
    ShapedCluster unknown = cluster("u", {{9, 0, 0}}, 7);
    ShapedFonts fonts;
    ShowFixture() {
        fonts.names = {"DVTh0", "DVTh1"};
        // Slots run on across fonts, 240 to a font, and codes start at 1. Slot 39 is therefore
        // code 40 of font 0, slot 5 is code 6, and slot 240 is code 1 of font 1.
        fonts.clusters = {{cluster_key(a), 0}, {cluster_key(paren), 39}, {cluster_key(space), 5},
                          {cluster_key(b), 240}};
    }
};

TEST(ShapedFonts, ShowWritesFontChangesMatricesAndCodes) {
    ShowFixture f;
    // At size 10 with character spacing 1 the pen moves 0.5 * 10 + 1 = 6 for a, 2.5 + 1 = 3.5 for
    // paren, 3 + 1 + 2 = 6 for the space and 6 for b, which gives 106, 109.5, 115.5 and 121.5. The
    // unknown cluster neither writes nor moves, and the last a ends at 127.5.
    const std::vector<ShapedCluster> run = {f.a, f.paren, f.space, f.b, f.unknown, f.a};
    // Only the first cluster's operators depend on the font chosen beforehand; the rest is common
    // to the cases. A Tf stands just where the font changes: before b, which is in font 1, and
    // before the a after it. Spacing is carried by each cluster's own Tm.
    const std::string tail =
        "1 0 0 1 106 50 Tm (\\() Tj\n"
        "1 0 0 1 109.5 50 Tm (\x06) Tj\n"
        "/DVTh1 10 Tf 1 0 0 1 115.5 50 Tm (\x01) Tj\n"
        "/DVTh0 10 Tf 1 0 0 1 121.5 50 Tm (\x01) Tj\n";
    struct Case {
        const char* name;
        // Index in fonts.names of the font the content has selected. Empty means it isn't known,
        // so the first cluster has to select its own.
        std::optional<std::size_t> state;
        std::string expected;
    };
    const Case cases[] = {
        {"no font chosen yet", std::nullopt, "/DVTh0 10 Tf 1 0 0 1 100 50 Tm (\x01) Tj\n" + tail},
        {"the first cluster's font chosen", 0, "1 0 0 1 100 50 Tm (\x01) Tj\n" + tail},
        {"another font chosen", 1, "/DVTh0 10 Tf 1 0 0 1 100 50 Tm (\x01) Tj\n" + tail},
    };
    for (const Case& c : cases) {
        std::string content;
        // show changes the state it is given, so each case works on a copy. Afterwards it is 0,
        // the font of the last cluster drawn.
        std::optional<std::size_t> state = c.state;
        // Advances: size 10, character spacing 1, word spacing 2 after the space.
        EXPECT_DOUBLE_EQ(f.fonts.show(content, run, 100, 50, 10, 1, 2, state), 127.5) << c.name;
        EXPECT_EQ(content, c.expected) << c.name;
        EXPECT_EQ(state, 0u) << c.name;
    }
}

// This overload takes no font state: it selects a font before the first cluster it draws, and
// reports through reselect that the caller's own font is no longer the current one.
TEST(ShapedFonts, ShowSaysWhenTheCallersFontMustBeChosenAgain) {
    ShowFixture f;
    std::string content = "BT ";
    bool reselect = false;
    const std::vector<ShapedCluster> unknown = {f.unknown};
    // When no cluster can be drawn, the position, the flag and the content must stay as they were;
    // a needless Tf here would replace the caller's font without any text to show for it.
    EXPECT_DOUBLE_EQ(f.fonts.show(content, unknown, 3, 4, 10, 0, 0, reselect), 3);
    EXPECT_FALSE(reselect);
    EXPECT_EQ(content, "BT ");
    const std::vector<ShapedCluster> two = {f.b, f.b};
    // Each cluster advances 0.5 * 12 = 6. The written positions are rounded, 0.00049 to 0 and
    // 6.00049 to 6, while the returned one keeps its full value, so rounding doesn't build up from
    // run to run. One Tf serves both clusters.
    EXPECT_DOUBLE_EQ(f.fonts.show(content, two, 0.00049, -1.25, 12, 0, 0, reselect), 12.00049);
    EXPECT_TRUE(reselect);
    EXPECT_EQ(content, "BT /DVTh1 12 Tf 1 0 0 1 0 -1.25 Tm (\x01) Tj\n1 0 0 1 6 -1.25 Tm (\x01) Tj\n");
}

// The expected text is built with n itself, so show is held to the same digits at the edges:
// halves in the third decimal, negative zero, magnitudes around 1e12 and NaN.
TEST(ShapedFonts, ShowWritesPositionsAsTheNumberWriterDoes) {
    ShowFixture f;
    const std::vector<ShapedCluster> two = {f.b, f.b};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, double> cases[] = {
        {100, 50},         {0.00049, 0.0004},   {-0.0005, -0.0004}, {123456789.1235, -1e11},
        {1e12, 999999999999.9}, {5, 1e12},      {5, 1e300},         {nan, 7},
        {7, nan},          {-0.0, -0.0},        {999999999999.99, 2.0005},
    };
    for (const auto& [x, y] : cases) {
        std::string content;
        // Font 1 holds b and is already chosen, so no Tf comes before the positions.
        std::optional<std::size_t> font = 1;
        const double end = f.fonts.show(content, two, x, y, 12, 0, 0, font);
        const std::string expected = "1 0 0 1 " + n(x) + " " + n(y) + " Tm (\x01) Tj\n" + "1 0 0 1 " +
                                     n(x + 6) + " " + n(y) + " Tm (\x01) Tj\n";
        EXPECT_EQ(content, expected) << x << " " << y;
        // NaN equals nothing, not even itself, so it is left out of this comparison. The two
        // advances are added one at a time because x + 12 in one step can round differently for a
        // large x.
        if (!std::isnan(x)) {
            EXPECT_EQ(end, x + 6 + 6) << x;
        }
    }
}

// An outline table of a square glyph and a glyph without contours; the
// store keeps what it is given and gives references 100, 101, ...
struct Type3Fixture {
    OutlineTable outlines;
    std::vector<Object> stored;
    // The size is read after the push, so the first object gets 99 + 1 = 100 and at() finds it at
    // index 0. The lambda holds this: a copy of the fixture would still store into the original's
    // vector.
    StoreObject store = [this](Object o) {
        stored.push_back(std::move(o));
        return Object::reference(static_cast<std::uint32_t>(99 + stored.size()), 0);
    };
    Type3Fixture() {
        script::GlyphOutline square;
        square.advance = 0.5;
        // Straight edges in ems; scaled by 1000 the corners are 0 0, 500 0, 500 700 and 0 700.
        square.contours = {{{0, 0}, {0.5, 0}, {0.5, 0.7}, {0, 0.7}}};
        square.x1 = 0.5;
        square.y1 = 0.7;
        outlines[{ShapedScript::Thai, 5}] = square;
        // The script is part of the table's key, so glyph 5 of Thai and glyph 5 of Arabic are
        // separate entries.
        outlines[{ShapedScript::Arabic, 5}] = square;
        outlines[{ShapedScript::Thai, 6}] = script::GlyphOutline{};
    }
    const Object& at(const Object& ref) const { return stored.at(ref.as_ref()->num - 100); }
};

TEST(Type3Font, EachClusterIsOneGlyph) {
    Type3Fixture f;
    // The first cluster draws glyph 5 twice, the second time moved by 0.1 and 0.2. Its far corner
    // lands at 0.5 + 0.1 = 0.6 and 0.7 + 0.2 = 0.9, hence the 600 and 900 in the boxes below.
    const std::vector<ShapedCluster> clusters = {
        cluster("\u0E01\u0E34", {{5, 0, 0}, {5, 0.1, 0.2}}, 0.5),
        cluster(" ", {{6, 0, 0}}, 0.25),
        cluster("x", {{99, 0, 0}}, 0.3),  // an outline the table lacks draws nothing
    };
    Dict font = type3_font(clusters, clusters.size(), f.outlines, f.store);
    EXPECT_EQ(font.name("Type"), "Font");
    EXPECT_EQ(font.name("Subtype"), "Type3");
    EXPECT_EQ(font.name("Name"), "DVThai");
    EXPECT_EQ(font.int_("FirstChar"), 1);
    EXPECT_EQ(font.int_("LastChar"), 3);
    // Widths are the clusters' advances times 1000, not those of the outlines: the third cluster
    // has no outline at all and is still 300 wide.
    const Array& widths = *font.get("Widths")->as_array();
    ASSERT_EQ(widths.size(), 3u);
    EXPECT_DOUBLE_EQ(widths[0].as_f64().value_or(-1), 500);
    EXPECT_DOUBLE_EQ(widths[1].as_f64().value_or(-1), 250);
    EXPECT_DOUBLE_EQ(widths[2].as_f64().value_or(-1), 300);
    const Array& bbox = *font.get("FontBBox")->as_array();
    ASSERT_EQ(bbox.size(), 4u);
    EXPECT_EQ(bbox[2].as_int(), 600);
    EXPECT_EQ(bbox[3].as_int(), 900);
    // The factor 0.001 undoes the scaling by 1000, so a width of 500 is half an em again on the
    // page.
    const Array& matrix = *font.get("FontMatrix")->as_array();
    EXPECT_DOUBLE_EQ(matrix[0].as_f64().value_or(0), 0.001);
    EXPECT_DOUBLE_EQ(matrix[3].as_f64().value_or(0), 0.001);
    const Dict& encoding = *font.get("Encoding")->as_dict();
    const Array& differences = *encoding.get("Differences")->as_array();
    // One starting code followed by a name for each of the three clusters.
    ASSERT_EQ(differences.size(), 4u);
    EXPECT_EQ(differences[0].as_int(), 1);
    EXPECT_EQ(differences[1].as_name(), "g01");
    EXPECT_EQ(differences[3].as_name(), "g03");
    const Dict& procs = *font.get("CharProcs")->as_dict();
    // The operands of d1 are the advance and the bounding box. Each contour is closed with h and a
    // single f fills them all; after d1 the glyph takes its colour from the text that shows it.
    EXPECT_EQ(bytes_of(f.at(*procs.get("g01"))),
              "500 0 0 0 600 900 d1\n"
              "0 0 m\n500 0 l\n500 700 l\n0 700 l\nh\n"
              "100 200 m\n600 200 l\n600 900 l\n100 900 l\nh\nf\n");
    // Without contours the box is empty and nothing is filled, but the advance is still declared
    // and agrees with Widths.
    EXPECT_EQ(bytes_of(f.at(*procs.get("g02"))), "250 0 0 0 0 0 d1\n");
    EXPECT_EQ(bytes_of(f.at(*procs.get("g03"))), "300 0 0 0 0 0 d1\n");
    const Dict* descriptor = f.at(*font.get("FontDescriptor")).as_dict();
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(descriptor->get("FontFamily")->as_string()->to_text(), "Dovel Shaped Text");
    const std::string cmap = bytes_of(f.at(*font.get("ToUnicode")));
    // Codes are one byte wide. Their targets are UTF-16 units, so the first cluster, with two
    // characters, maps to 0E01 followed by 0E34.
    EXPECT_NE(cmap.find("<00> <FF>"), std::string::npos);
    EXPECT_NE(cmap.find("3 beginbfchar\n<01> <0E010E34>\n<02> <0020>\n<03> <0078>\nendbfchar"), std::string::npos)
        << cmap;
}

TEST(Type3Font, HoldsAtMost240ClustersAndNamesOnlyThaiFonts) {
    Type3Fixture f;
    std::vector<ShapedCluster> many;
    // The offsets, 0.001 apart, are what makes these 300 clusters differ; text and glyph are the
    // same in each.
    for (int i = 0; i < 300; ++i) many.push_back(cluster("\u0E01", {{5, i * 0.001, 0}}, 0.5));
    Dict font = type3_font(many, many.size(), f.outlines, f.store);
    EXPECT_EQ(font.int_("LastChar"), 240);
    EXPECT_EQ(font.get("CharProcs")->as_dict()->size(), 240u);
    EXPECT_EQ(font.get("Widths")->as_array()->size(), 240u);
    // The second argument limits how many clusters are taken from the front of the list, here 2 of
    // 300.
    Dict fewer = type3_font(many, 2, f.outlines, f.store);
    EXPECT_EQ(fewer.int_("LastChar"), 2);
    // A right-to-left cluster maps to its characters in drawing order, which
    // readers reverse with the rest of the right-to-left text.
    const std::vector<ShapedCluster> mixed = {cluster("\u0E01\u0E48", {{5, 0, 0}}, 0.5),
                                              cluster("\u0644\u0627", {{5, 0, 0}}, 0.5, ShapedScript::Arabic)};
    Dict mixed_font = type3_font(mixed, 2, f.outlines, f.store);
    // One Arabic cluster is enough for the font to lose the Name that the all-Thai font above
    // carries.
    EXPECT_FALSE(mixed_font.contains("Name"));
    const std::string cmap = bytes_of(f.at(*mixed_font.get("ToUnicode")));
    EXPECT_NE(cmap.find("<01> <0E010E48>\n<02> <06270644>\n"), std::string::npos) << cmap;
    // Codes begin at 1, so a last code of 0 stands for an empty range.
    Dict none = type3_font({}, 0, f.outlines, f.store);
    EXPECT_EQ(none.int_("LastChar"), 0);
}

// Installs font files as the faces of scripts and resets the faces when it goes out of scope, also
// when a test returns early through GTEST_SKIP or a failed ASSERT. A file that can't be read is
// noted and the remaining ones are still installed, so check missing before shaping anything.
struct Faces {
    Faces(std::initializer_list<std::pair<ShapedScript, const char*>> faces) {
        for (auto [script, path] : faces) {
            auto bytes = dovel_testing::read_file(path);
            if (!bytes) {
                missing = path;
                continue;
            }
            shaping::set_face(script, std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
            set.push_back(script);
        }
    }
    // reset_faces names no script, so set serves only to tell whether there is anything to reset.
    ~Faces() {
        if (!set.empty()) shaping::reset_faces();
    }
    std::vector<ShapedScript> set;
    // The last path that couldn't be read; empty when each file was found.
    std::string missing;
};

constexpr const char* kLoma = "/usr/share/fonts/truetype/tlwg/Loma.ttf";

TEST(ShapedFonts, MakeChunksClustersAndAvoidsTakenNames) {
    Faces faces{{ShapedScript::Thai, kLoma}};
    if (!faces.missing.empty()) GTEST_SKIP() << "fonts-thai-tlwg is not installed";
    // 241 distinct clusters over two texts, the first repeated in the second.
    std::vector<std::vector<Piece>> texts(2);
    std::vector<ShapedCluster> first, second;
    // Index 199 is in both loops, so 200 + 42 clusters make 241 distinct ones, one more than a
    // font holds. Glyph numbers repeat after 50; the offset i * 0.01 keeps the keys apart.
    for (int i = 0; i < 200; ++i) first.push_back(cluster("\u0E01", {{std::uint32_t(1 + i % 50), i * 0.01, 0}}, 0.5));
    for (int i = 199; i < 241; ++i)
        second.push_back(cluster("\u0E01", {{std::uint32_t(1 + i % 50), i * 0.01, 0}}, 0.5));
    texts[0] = {Piece{std::string("plain")}, Piece{first}};
    texts[1] = {Piece{second}};
    auto doc = dovel_cos::document::Document::new_empty();
    std::vector<std::uint32_t> added;
    // make passes each finished font to this callback and names the returned reference in the
    // resources. The recorded numbers let the test tie each resource name to its font.
    auto add = [&](Object font) {
        added.push_back(doc.add(std::move(font)));
        return ObjRef{added.back(), 0};
    };
    // Font 0 finds DVTh0 and DVTh0_1 taken and goes on to DVTh0_2. DVTh1 is free, and DVTh2
    // doesn't matter with two fonts.
    const std::set<std::string, std::less<>> used = {"DVTh0", "DVTh0_1", "DVTh2"};
    auto made = ShapedFonts::make(texts, used, doc, add);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->fonts.names, (std::vector<std::string>{"DVTh0_2", "DVTh1"}));
    EXPECT_EQ(made->fonts.clusters.size(), 241u);
    // Slots count from 0, and the cluster repeated in the second text keeps its first slot. Slots
    // 0 to 239 fill the first font, so slot 240 is alone in the second, whose LastChar is 1.
    EXPECT_EQ(made->fonts.clusters.at(cluster_key(second.back())), 240u);
    ASSERT_EQ(added.size(), 2u);
    ASSERT_EQ(made->resources.size(), 2u);
    EXPECT_EQ(made->resources.iter()[0].first, "DVTh0_2");
    EXPECT_EQ(made->resources.reference("DVTh0_2")->num, added[0]);
    EXPECT_EQ(made->resources.reference("DVTh1")->num, added[1]);
    auto second_font = doc.get(added[1], 0);
    ASSERT_TRUE(second_font && second_font->as_dict());
    EXPECT_EQ(second_font->as_dict()->int_("LastChar"), 1);
    // Its glyph procedure is an object of the document.
    auto proc = second_font->as_dict()->get("CharProcs")->as_dict()->reference("g01");
    ASSERT_TRUE(proc);
    auto proc_object = doc.get(proc->num, 0);
    ASSERT_TRUE(proc_object && proc_object->as_stream());

    // Nothing shaped: no fonts.
    auto empty = ShapedFonts::make({}, used, doc, add);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->fonts.names.empty());
    EXPECT_TRUE(empty->resources.empty());
}

TEST(ShapedFonts, MakeFailsWithTheThaiMessageCodes) {
    // Keeps the library's own faces out, so that Arabic has none and the first case gets kNoFace.
    // Declared before the Thai face is installed, it also outlives it, as locals are destroyed in
    // reverse order.
    const dovel_fonts::WithoutOwnFaces without;
    Faces faces{{ShapedScript::Thai, kLoma}};
    if (!faces.missing.empty()) GTEST_SKIP() << "fonts-thai-tlwg is not installed";
    struct Case {
        const char* name;
        ShapedCluster cluster;
        int code;
    };
    // TrueType glyph numbers have 16 bits, so 1,000,000 can't be in the face.
    const Case cases[] = {
        {"a script without a face", cluster("\u0633", {{3, 0, 0}}, 0.5, ShapedScript::Arabic), shaping::kNoFace},
        {"a glyph past the face", cluster("\u0E01", {{1'000'000, 0, 0}}, 0.5), shaping::kFaceLacksCharacter},
    };
    for (const Case& c : cases) {
        auto doc = dovel_cos::document::Document::new_empty();
        std::size_t adds = 0;
        auto add = [&](Object font) {
            ++adds;
            return ObjRef{doc.add(std::move(font)), 0};
        };
        const std::vector<std::vector<Piece>> texts = {{Piece{std::vector<ShapedCluster>{c.cluster}}}};
        auto made = ShapedFonts::make(texts, {}, doc, add);
        ASSERT_FALSE(made) << c.name;
        EXPECT_EQ(made.error(), c.code) << c.name;
        // The failure must come before a font is handed over, or the document would keep fonts
        // that no resource names.
        EXPECT_EQ(adds, 0u) << c.name;
    }
}

// The pieces of appearance lines are those of thai_pieces, their clusters
// shared with the shaper and kept whole when its memory is emptied later.
TEST(AppearanceLines, PiecesAreThoseOfThaiPiecesAndOutliveTheShapersMemory) {
    Faces faces{{ShapedScript::Thai, kLoma}};
    if (!faces.missing.empty()) GTEST_SKIP() << "fonts-thai-tlwg is not installed";
    const std::string word = "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35";
    std::string long_run;  // too long to be remembered: shaped apart
    while (long_run.size() <= shaping::kMaxRememberedText) long_run += word;
    // Besides plain and mixed lines there are a word used three times in one line, bytes that
    // aren't valid UTF-8 (FF, and C3 with nothing after it), runs above the memory's limit and an
    // empty line.
    const std::vector<std::string> lines = {
        "plain only", word, "ok " + word + " ok", word + " and " + word + " again " + word,
        "bad \xFF" + word + "\xC3", long_run, "x " + long_run, "\u0E01\u0E32\u0E01", "",
    };
    Dict fonts;
    const auto laid = appearance_lines(lines, lines.size(), fonts);
    ASSERT_EQ(laid.lines.size(), lines.size());
    auto same_as_thai_pieces = [&](const char* when) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto& got = laid.lines[i];
            std::vector<Piece> want{Piece{lines[i]}};
            // A line stays one plain piece unless thai_pieces succeeds and the line holds the byte
            // E0. That byte leads the UTF-8 form of U+0800 to U+0FFF, where Thai lies: U+0E01 is
            // E0 B8 81.
            if (auto pieces = thai_pieces(lines[i]); pieces && lines[i].find('\xE0') != std::string::npos)
                want = std::move(*pieces);
            // The sizes must agree before pieces are indexed. An ASSERT inside a lambda leaves
            // only the lambda, so the later comparison still runs after a failure in this one.
            ASSERT_EQ(got.size(), want.size()) << when << ", line " << i;
            for (std::size_t p = 0; p < want.size(); ++p) {
                ASSERT_EQ(got[p].shaped(), want[p].shaped()) << when << ", line " << i << " piece " << p;
                if (!want[p].shaped()) {
                    EXPECT_EQ(std::get<0>(got[p].value), std::get<0>(want[p].value)) << when << ", line " << i;
                    continue;
                }
                // The laid piece holds a shared run, so its clusters are copied into a vector to
                // be compared by value.
                const auto& shared = std::get<1>(got[p].value);
                EXPECT_EQ(std::vector<ShapedCluster>(shared.begin(), shared.end()), std::get<1>(want[p].value))
                    << when << ", line " << i << " piece " << p;
            }
        }
    };
    same_as_thai_pieces("as laid");
    // The shaper's memory fills and is emptied: the laid pieces stay whole.
    for (std::size_t i = 0; i <= shaping::kMaxRememberedTexts; ++i)
        (void)shaping::shape_shared(word + std::to_string(i) + "\u0E01", false, ShapedScript::Thai);
    same_as_thai_pieces("after the memory was emptied");
    // A remembered run is shared, not copied; one too long to remember is not.
    const auto a = shaping::shape_shared(word, false, ShapedScript::Thai);
    const auto b = shaping::shape_shared(word, false, ShapedScript::Thai);
    ASSERT_TRUE(*a);
    // Equal pointers prove the sharing. Equal values alone wouldn't, since shaping twice gives
    // those too, as the long run shows below.
    EXPECT_EQ(a.get(), b.get());
    const auto c = shaping::shape_shared(long_run, false, ShapedScript::Thai);
    const auto d = shaping::shape_shared(long_run, false, ShapedScript::Thai);
    ASSERT_TRUE(*c);
    EXPECT_NE(c.get(), d.get());
    EXPECT_EQ(**c, **d);
    // Failures are shared like outcomes.
    const auto lacking = shaping::shape_shared("\u05E9", false, ShapedScript::Thai);
    ASSERT_FALSE(*lacking);
    EXPECT_EQ(lacking->error(), shaping::shape_script("\u05E9", false, ShapedScript::Thai).error());
}

TEST(AppearanceLines, ThaiLinesBecomePiecesAndFontsJoinTheDictionary) {
    // Only the first four lines are passed on. The fifth has a Thai letter found in none of the
    // others, so counting it would add both a line and a fourth glyph to the font.
    const std::vector<std::string> lines = {"abc", "", "\u0E20\u0E32\u0E29\u0E32 ok", "\u0E20\u0E32\u0E29\u0E32",
                                            "not counted \u0E01"};
    {
        // Without a Thai face every line is one plain piece and no font is added.
        const dovel_fonts::WithoutOwnFaces without;
        Dict fonts;
        auto out = appearance_lines(lines, 4, fonts);
        ASSERT_EQ(out.lines.size(), 4u);
        for (const auto& pieces : out.lines) {
            ASSERT_EQ(pieces.size(), 1u);
            EXPECT_FALSE(pieces[0].shaped());
        }
        EXPECT_EQ(std::get<0>(out.lines[2][0].value), lines[2]);
        EXPECT_TRUE(fonts.empty());
        EXPECT_TRUE(out.fonts.names.empty());
    }
    Faces faces{{ShapedScript::Thai, kLoma}};
    if (!faces.missing.empty()) GTEST_SKIP() << "fonts-thai-tlwg is not installed";
    Dict fonts;
    fonts.set("F1", Object::reference(7, 0));
    // Takes the name the new font would get first. The new one must become DVTh0_1 and leave
    // reference 8 as it is.
    fonts.set("DVTh0", Object::reference(8, 0));
    auto out = appearance_lines(lines, 4, fonts);
    ASSERT_EQ(out.lines.size(), 4u);
    EXPECT_EQ(std::get<0>(out.lines[0][0].value), "abc");
    EXPECT_EQ(std::get<0>(out.lines[1][0].value), "");
    ASSERT_EQ(out.lines[2].size(), 2u);
    EXPECT_TRUE(out.lines[2][0].shaped());
    EXPECT_EQ(std::get<0>(out.lines[2][1].value), " ok");
    ASSERT_EQ(out.lines[3].size(), 1u);
    EXPECT_TRUE(out.lines[3][0].shaped());
    // The two Thai words share their clusters (the vowel twice in each): one
    // font holds the distinct ones.
    const auto& word = std::get<1>(out.lines[3][0].value);
    // The word has four clusters, two of them the vowel U+0E32, so three keys remain and the
    // font's last code is 3.
    std::set<std::string> distinct;
    for (const auto& c : word) distinct.insert(cluster_key(c));
    EXPECT_EQ(distinct.size(), 3u);
    EXPECT_EQ(out.fonts.clusters.size(), distinct.size());
    EXPECT_EQ(out.fonts.names, std::vector<std::string>{"DVTh0_1"});
    ASSERT_EQ(fonts.size(), 3u);
    EXPECT_EQ(fonts.reference("DVTh0")->num, 8u);
    const Dict* font = fonts.get("DVTh0_1")->as_dict();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->int_("LastChar"), 3);
    // appearance_lines is given no document, so it can't make references and leaves the streams as
    // direct values. PDF allows streams only as indirect objects, so walk_dict has to run before
    // the dictionary goes into a file.
    EXPECT_NE(font->get("CharProcs")->as_dict()->get("g01")->as_stream(), nullptr) << "streams are held inside";
    // Moving the held streams into objects leaves references behind.
    auto doc = dovel_cos::document::Document::new_empty();
    store_streams::walk_dict(doc, fonts, 0);
    // Fetched again because walk_dict rewrites the dictionary, and the earlier pointer need not
    // survive that.
    font = fonts.get("DVTh0_1")->as_dict();
    EXPECT_TRUE(font->get("CharProcs")->as_dict()->reference("g01"));
    EXPECT_TRUE(font->reference("ToUnicode"));
    // Drawing a shaped piece switches to the shaped font.
    std::string content;
    bool reselect = false;
    const double x = out.fonts.show(content, word, 10, 20, 12, 0, 0, reselect);
    EXPECT_TRUE(reselect);
    // rfind limited to position 0 compares just the start of the content. The word's first cluster
    // was also the first one met in the lines, so its code is 1.
    EXPECT_EQ(content.rfind("/DVTh0_1 12 Tf 1 0 0 1 10 20 Tm (\x01) Tj\n", 0), 0u) << content;
    double advance = 0;
    for (const auto& c : word) advance += c.advance;
    // The advances are summed first and scaled once here, which can round differently from a pen
    // moved cluster by cluster.
    EXPECT_NEAR(x, 10 + advance * 12, 1e-9);
}


// The fonts of lines laid out again, on this thread, are those a first
// layout made; with another face in place they are that face's: the glyph
// procedures made once are never those of a face no longer in place.
TEST(AppearanceLines, FontsMadeAgainAreThoseOfTheFaceInPlace) {
    // The same clusters in two orders, and the clusters of the first line
    // alone (the start of the first list): each font is its own.
    const std::vector<std::vector<std::string>> texts = {
        {"\u0E20\u0E32\u0E29\u0E32 ok", "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35"},
        {"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35", "\u0E20\u0E32\u0E29\u0E32 ok"},
        {"\u0E20\u0E32\u0E29\u0E32 ok"},
    };
    // The font dictionary written out, and the same font made from outlines
    // read afresh through the public writer.
    auto made = [&](const std::vector<std::string>& lines, std::string& fresh) {
        Dict fonts;
        auto out = appearance_lines(lines, lines.size(), fonts);
        // Collected in order of first appearance, because a cluster's place in the list decides
        // its code; another order would give a different font.
        std::vector<ShapedCluster> clusters;
        std::set<std::string> seen;
        OutlineTable table;
        auto face = shaping::face(ShapedScript::Thai);
        for (const auto& pieces : out.lines)
            for (const auto& p : pieces) {
                if (!p.shaped()) continue;
                for (const auto& c : std::get<1>(p.value)) {
                    if (seen.insert(cluster_key(c)).second) clusters.push_back(c);
                    // A glyph used by several clusters is entered once, and one without an outline
                    // is left out of the table.
                    for (const auto& g : c.glyphs)
                        if (auto o = shaping::glyph(*face, g.glyph)) table.try_emplace({c.script, g.glyph}, *o);
                }
            }
        // Gives back the object itself instead of a reference, so the streams stay inside the font
        // as appearance_lines leaves them and both can be compared byte for byte.
        const StoreObject keep = [](Object o) { return o; };
        dovel_cos::writer::Buffer a, b;
        dovel_cos::writer::serialize(Object(type3_font(clusters, clusters.size(), table, keep)), b);
        fresh.assign(b.begin(), b.end());
        // The dictionary started empty, so the first font has the plain name. The text returned in
        // its absence can't equal a serialised font.
        const Object* font = fonts.get("DVTh0");
        if (!font) return std::string("no font");
        dovel_cos::writer::serialize(*font, a);
        return std::string(a.begin(), a.end());
    };
    const char* const kGaruda = "/usr/share/fonts/truetype/tlwg/Garuda.ttf";
    std::vector<std::string> firsts;
    // Returning to the first face after another shows that fonts made for one are not handed out
    // for the other. The guard belongs to the round, so the faces are reset before the next one is
    // installed.
    for (const char* path : {kLoma, kGaruda, kLoma}) {
        Faces faces{{ShapedScript::Thai, path}};
        if (!faces.missing.empty()) GTEST_SKIP() << path << " is not installed (fonts-thai-tlwg)";
        std::set<std::string> distinct;
        for (const auto& lines : texts) {
            std::string fresh_first, fresh_again;
            const std::string first = made(lines, fresh_first);
            // This call may draw on what the previous one left in memory and must still give the
            // same bytes.
            const std::string again = made(lines, fresh_again);
            EXPECT_EQ(first, fresh_first) << path << " " << lines.front();
            EXPECT_EQ(again, first) << path << " " << lines.front();
            EXPECT_NE(first.find("CharProcs"), std::string::npos);
            distinct.insert(first);
            if (&lines == &texts.front()) firsts.push_back(first);
        }
        // Three lists, three fonts: the second has the first one's clusters under other codes, and
        // the third has fewer glyphs.
        EXPECT_EQ(distinct.size(), texts.size()) << path;
    }
    EXPECT_NE(firsts[0], firsts[1]) << "another face draws other glyphs";
    EXPECT_EQ(firsts[0], firsts[2]);
}

// An Arabic appearance reads the Arabic face's file alone: checking whether
// the fonts it remembers are still current does not read the faces of the
// other scripts (the Japanese and Chinese ones are 6 and 5 MB). Run in a
// fresh process, whose faces no other test has read.
TEST(AppearanceLines, AnArabicLineReadsOnlyTheArabicFace) {
    const std::filesystem::path dir(trelk::fonts_dir());
    if (dir.empty()) GTEST_SKIP() << "this build was given no fonts folder";
    std::error_code error;
    const auto arabic_bytes = std::filesystem::file_size(dir / "Arab/NotoSansArabic-Regular.ttf", error);
    if (error || !std::filesystem::exists(dir / "Jpan/ipag.ttf") || !std::filesystem::exists(dir / "Hans/wqy-microhei.ttc"))
        GTEST_SKIP() << "the fonts folder lacks the Arabic, Japanese or Chinese face";
    // rchar counts the bytes this process got through read calls, from the disk or from the page
    // cache, so a font that is already cached still counts. The result is 0 when the entry can't
    // be found.
    const auto bytes_read = [] {
        std::ifstream io("/proc/self/io");
        std::string key;
        std::uint64_t value = 0;
        while (io >> key >> value)
            if (key == "rchar:") return value;
        return std::uint64_t{0};
    };
    // This style starts the test program anew for the child, whereas the fast style forks the
    // running process along with the faces it has already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit code is the verdict. It is 0 only if a font was made, since otherwise
    // reading nothing would pass, and if fewer bytes were read than the Arabic file has plus
    // 262144 (256 KiB) for other reads. The pattern is matched against the child's stderr.
    EXPECT_EXIT(
        {
            const std::uint64_t before = bytes_read();
            const std::vector<std::string> lines = {"\u0633\u0644\u0627\u0645 \u0639\u0644\u064A\u0643\u0645"};
            Dict fonts;
            const auto laid = appearance_lines(lines, lines.size(), fonts, Scripts::All);
            const std::uint64_t read = bytes_read() - before;
            std::fprintf(stderr, "%zu fonts, read %llu bytes\n", fonts.size(), static_cast<unsigned long long>(read));
            std::exit(!fonts.empty() && read < arabic_bytes + (256u << 10) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "read [0-9]+ bytes");
}

}  // namespace
}  // namespace dovel_fonts::shaped_text
