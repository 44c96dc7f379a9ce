// The walk's graphics state, the font readers and the shading clips.
#include <gtest/gtest.h>

#include <limits>

#include "content/ops.h"
#include "redact/interp/walk_fixture.h"

namespace {

using namespace dovel_redact;
using namespace dovel_redact::interp;
using fixture::Doc;

// A walk over `d`'s resources with its own scope, applying operations one
// by one as the driver would.
struct State {
    Doc& d;
    Tally tally;
    dovel_cos::budget::ImageBudget images;
    // Built from `tally` and `images`, so it must stay declared after both: members are
    // initialised in the order of declaration.
    Scope scope;
    Walk walk;
    explicit State(Doc& doc) : d(doc), images(doc.doc), scope({}, false, tally, DecodeBudget::page(), images) {
        walk.fonts = res_dict(d.doc, d.resources, "Font");
        walk.ext_g_states = res_dict(d.doc, d.resources, "ExtGState");
        walk.fallback_font = std::make_shared<const dovel_fonts::pdf::Metrics>(dovel_fonts::pdf::Metrics::fallback());
        // The state starts with the very pointer held in `fallback_font`, which lets the tests
        // recognise the fallback by comparing pointers.
        walk.gs = Gs::initial(walk.fallback_font);
    }
    // The walk and the scope live on between calls, so a test can run content in steps and look at
    // the state and the font caches after each.
    void run(const std::string& content) {
        const auto parsed =
            dovel_content::parse(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()),
                                                               content.size()));
        for (const auto& op : parsed.ops) walk.graphics_state(d.doc, scope, op);
    }
};

TEST(GraphicsState, FollowsTheStateOperators) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        std::string content;
        Matrix ctm;
        double line_width, miter_limit;
        std::int64_t join, cap;
        double font_size;
    };
    // The two translation and scale rows fix the order of cm: scaling after a translation leaves 5
    // and 7 as they were. In the truncation row 3.7 becomes cap 3 and -2.9 becomes join -2, not
    // -3. The saturation row writes 1 followed by 300 zeros, far beyond a 64-bit integer. In the q
    // and Q row even the font size returns to 0, so Tf is undone with the rest.
    const std::vector<Case> cases = {
        {"defaults", "", {}, 1, 10, 0, 0, 0},
        {"cm twice", "2 0 0 2 0 0 cm 2 0 0 2 0 0 cm", {4, 0, 0, 4, 0, 0}, 1, 10, 0, 0, 0},
        {"cm after a translation", "1 0 0 1 5 7 cm 2 0 0 2 0 0 cm", {2, 0, 0, 2, 5, 7}, 1, 10, 0, 0, 0},
        {"cm with five numbers does nothing", "2 0 0 2 0 cm", {}, 1, 10, 0, 0, 0},
        {"line parameters", "3 w 4 M 1 j 2 J", {}, 3, 4, 1, 2, 0},
        {"caps truncate", "3.7 J -2.9 j", {}, 1, 10, -2, 3, 0},
        {"caps saturate", "1" + std::string(300, '0') + " J", {}, 1, 10, 0, kMax, 0},
        {"a name where a number belongs", "/X w", {}, 1, 10, 0, 0, 0},
        {"q and Q restore", "q 2 0 0 2 0 0 cm 5 w 1 j 2 J /F9 12 Tf Q", {}, 1, 10, 0, 0, 0},
        {"Q with an empty stack", "Q Q 3 w", {}, 3, 10, 0, 0, 0},
        {"a missing font keeps the size", "/F9 12 Tf", {}, 1, 10, 0, 0, 12},
        {"Tf with one operand sets the size", "9 Tf", {}, 1, 10, 0, 0, 9},
        {"gs with a font and its line width", "/G1 gs", {}, 7, 10, 0, 0, 10},
        {"gs whose /Font has one element", "/G2 gs", {}, 6, 10, 0, 0, 0},
        {"gs line parameters", "/G3 gs", {}, 1, 3, 2, 1, 0},
        {"a missing gs", "/G9 gs", {}, 1, 10, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The listed objects are numbered from 4, so 4 0 R is the Courier font. /G2 has a font
        // array of one element, which is ignored while its line width of 6 still applies. The join
        // of 2.5 in /G3 is cut to 2.
        Doc d("/ExtGState << /G1 << /Font [4 0 R 10] /LW 7 >> /G2 << /Font [4 0 R] /LW 6 >> "
              "/G3 << /ML 3 /LJ 2.5 /LC 1 >> >>",
              {"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"});
        // A new state for each case keeps saved states and cached fonts from reaching the next
        // one.
        State s(d);
        s.run(c.content);
        const Gs& gs = s.walk.gs;
        EXPECT_EQ(gs.ctm, c.ctm) << c.name;
        EXPECT_EQ(gs.line_width, c.line_width) << c.name;
        EXPECT_EQ(gs.miter_limit, c.miter_limit) << c.name;
        EXPECT_EQ(gs.line_join, c.join) << c.name;
        EXPECT_EQ(gs.line_cap, c.cap) << c.name;
        EXPECT_EQ(gs.font_size, c.font_size) << c.name;
    }
}

TEST(GraphicsState, FontsComeFromTheResourcesOrTheFallback) {
    // /F1 and /G1 name the same font object, 4, which shows the sharing by reference. The graphics
    // state named F1 points to object 6 instead, which shows that equal names of the two kinds
    // stay apart.
    Doc d("/Font << /F1 4 0 R /V 5 0 R /H 6 0 R /T3 7 0 R /G1 4 0 R >> /ExtGState << /F1 << /Font [6 0 R 8] >> >>",
          {"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
           "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-V >>",
           "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H >>",
           "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> >>"});
    State s(d);
    s.run("/F9 12 Tf");
    EXPECT_EQ(s.walk.gs.font, s.walk.fallback_font) << "a missing font gives the fallback";
    EXPECT_FALSE(s.walk.gs.vertical_font);
    s.run("/V 12 Tf");
    EXPECT_TRUE(s.walk.gs.vertical_font);
    s.run("/H 12 Tf");
    EXPECT_FALSE(s.walk.gs.vertical_font);
    s.run("/T3 12 Tf");
    EXPECT_TRUE(s.walk.gs.type3_unscoped);
    s.run("/F1 12 Tf");
    EXPECT_FALSE(s.walk.gs.type3_unscoped);
    // Kept for the pointer comparisons below; equal pointers mean the metrics came from a cache
    // and were not read anew.
    const auto tf_font = s.walk.gs.font;
    EXPECT_NE(tf_font, s.walk.fallback_font);
    s.run("/F1 gs");
    EXPECT_EQ(s.walk.gs.font_size, 8);
    EXPECT_NE(s.walk.gs.font, tf_font) << "a Tf and a gs of one name keep separate cache entries";
    // Five names came through Tf (F9, V, H, T3, F1) and one through gs. The missing F9 counts too,
    // since its fallback is cached like any other font.
    EXPECT_EQ(s.scope.fonts.size(), 6u);
    // The length has to be given: built from the bare literal, the string would end at the leading
    // zero byte and be empty.
    EXPECT_TRUE(s.scope.fonts.contains(std::string("\0F1", 3)));
    s.run("/F1 12 Tf");
    EXPECT_EQ(s.walk.gs.font, tf_font) << "the second Tf reads from the cache";
    // G1 is new to the cache by name, so this passes through the cache by reference, where object
    // 4 was stored by the first /F1 Tf.
    s.run("/G1 12 Tf");
    EXPECT_EQ(s.walk.gs.font, tf_font) << "another name of the same font object shares its metrics";
}

TEST(FontReaders, TellVerticalAndResourcelessType3Fonts) {
    struct Case {
        const char* name;
        std::string font;
        bool vertical, type3;
    };
    // The names show that the ending decides: `-V` is just long enough, while `V` lacks the
    // hyphen. Identity-V on a simple font is not vertical because the subtype is checked first.
    // For Type 3, a missing key, a null and a reference to the absent object 99 all count as no
    // resources, but the integer 3 does not.
    const std::vector<Case> cases = {
        {"Identity-V", "<< /Subtype /Type0 /Encoding /Identity-V >>", true, false},
        {"Identity-H", "<< /Subtype /Type0 /Encoding /Identity-H >>", false, false},
        {"a name of just -V", "<< /Subtype /Type0 /Encoding /-V >>", true, false},
        {"the name V", "<< /Subtype /Type0 /Encoding /V >>", false, false},
        {"no encoding", "<< /Subtype /Type0 >>", false, false},
        {"a CMap stream with WMode 1.0", "<< /Subtype /Type0 /Encoding 5 0 R >>", true, false},
        {"a CMap stream with WMode 1.5", "<< /Subtype /Type0 /Encoding 6 0 R >>", false, false},
        {"-V on a simple font", "<< /Subtype /Type1 /Encoding /Identity-V >>", false, false},
        {"Type 3 without resources", "<< /Subtype /Type3 >>", false, true},
        {"Type 3 with resources to a missing object", "<< /Subtype /Type3 /Resources 99 0 R >>", false, true},
        {"Type 3 with resources null", "<< /Subtype /Type3 /Resources null >>", false, true},
        {"Type 3 with an integer for resources", "<< /Subtype /Type3 /Resources 3 >>", false, false},
        {"Type 3 with resources", "<< /Subtype /Type3 /Resources << >> >>", false, false},
    };
    for (const auto& c : cases) {
        auto b = test_util::one_page("");
        b.object(4, c.font);
        // Both streams are present in every case, though only the two CMap cases refer to them.
        b.stream(5, "/WMode 1.0", "");
        b.stream(6, "/WMode 1.5", "");
        const auto doc = test_util::open_built(b);
        auto font = doc.get(4, 0);
        // Stops the test before the lines below dereference a font that could not be read.
        ASSERT_TRUE(font && font->as_dict()) << c.name;
        EXPECT_EQ(is_vertical(doc, *font->as_dict()), c.vertical) << c.name;
        EXPECT_EQ(type3_without_resources(doc, *font->as_dict()), c.type3) << c.name;
    }
}

TEST(Shading, ClipsTheMarksOutOfTheShading) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<Rect> marks;
        std::string expected;
    };
    // The outer square as written under the identity matrix. A scale of 2 halves its corners to
    // 500005, since coordinates pass through the inverse matrix.
    const std::string square_1 = "-1000010 -1000010 m\n1000010 -1000010 l\n1000010 1000010 l\n-1000010 1000010 l\nh\n";
    // Under a scale of 2 the mark from 100 to 200 is written from 50 to 100. The mark from x 1 to
    // 1 has no width and adds no path, so its row holds a single W*; when only such marks are
    // given, the stream stays untouched. The mark starting at -2000000 lies partly beyond the
    // outer square and is still written in full. The nearly singular matrix has a determinant of
    // about 1e-13, too small beside its products.
    const std::vector<Case> cases = {
        {"one mark",
         "/Sh0 sh",
         {{100, 100, 200, 200}},
         "q\n" + square_1 + "100 100 m\n100 200 l\n200 200 l\n200 100 l\nh\nW*\nn\n/Sh0 sh\nQ\n"},
        {"under a scale of 2",
         "2 0 0 2 0 0 cm /Sh0 sh",
         {{100, 100, 200, 200}},
         "2 0 0 2 0 0 cm\nq\n-500005 -500005 m\n500005 -500005 l\n500005 500005 l\n-500005 500005 l\nh\n"
         "50 50 m\n50 100 l\n100 100 l\n100 50 l\nh\nW*\nn\n/Sh0 sh\nQ\n"},
        {"two marks, one empty",
         "/Sh0 sh",
         {{1, 1, 1, 5}, {0, 0, 1.5, 1}},
         "q\n" + square_1 + "0 0 m\n0 1 l\n1.5 1 l\n1.5 0 l\nh\nW*\nn\n/Sh0 sh\nQ\n"},
        {"a mark beyond the clamps keeps its coordinates",
         "/Sh0 sh",
         {{-2e6, 0, 5, 5}},
         "q\n" + square_1 + "-2000000 0 m\n-2000000 5 l\n5 5 l\n5 0 l\nh\nW*\nn\n/Sh0 sh\nQ\n"},
        {"a non-integral inverse", "3 0 0 3 0 0 cm /Sh0 sh", {{1, 1, 2, 2}}, ""},
        {"only empty marks", "/Sh0 sh", {{1, 1, 1, 5}}, "<unchanged>"},
        {"a singular matrix", "0 0 0 0 0 0 cm /Sh0 sh", {{1, 1, 2, 2}}, "<unchanged>"},
        {"a nearly singular matrix", "1 1 1 1.0000000000001 0 0 cm /Sh0 sh", {{1, 1, 2, 2}}, "<unchanged>"},
        {"no marks", "/Sh0 sh", {}, "<unchanged>"},
    };
    for (const auto& c : cases) {
        Doc d;
        const auto r = fixture::walk(d, {c.content}, c.marks);
        // Dividing by 3 gives endless decimals, so only the start of the mark's path is compared:
        // the corners (1, 1) and (1, 2) are written as 0.3333 0.3333 and 0.3333 0.6667.
        if (std::string(c.name) == "a non-integral inverse") {
            EXPECT_NE(r.stream(0).find("0.3333 0.3333 m\n0.3333 0.6667 l\n"), std::string::npos) << r.stream(0);
            continue;
        }
        EXPECT_EQ(r.stream(0), c.expected) << c.name;
    }
    Doc d;
    // The same content and mark as in the first case above, where the walk does rewrite the
    // stream.
    const auto counted = fixture::walk(d, {"/Sh0 sh"}, {{100, 100, 200, 200}}, fixture::counting());
    EXPECT_TRUE(counted.unchanged()) << "a count-only walk never clips";
}

}  // namespace
