// The scanner of shown Type 3 glyphs: the current font through Tf, q/Q and
// gs, forms, patterns and soft-mask groups, contexts seen once, depth and
// damage refused, decodes charged to the run's allowance.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "redact/test_util.h"
#include "redact/type3.h"

namespace {
namespace type3_scan {

using namespace dovel_redact;
using namespace dovel_redact::type3;

// The font needs no /Encoding or /CharProcs here, because the fixture supplies the glyph tables by
// hand.
const char* kT3 = "<< /Type /Font /Subtype /Type3 >>";

struct Stream {
    std::uint32_t num;
    std::string entries;
    std::string data;
};

// The state holds a pointer to allowance, so allowance is declared first and outlives it; a copied
// fixture would still point into the original. The optional lets the state be built after the
// document has been opened.
struct Fixture {
    Document doc = Document::new_empty();
    DecodeBudget allowance{kRunAllowance, dovel_cos::budget::kUnbounded};
    std::optional<ScanState> state;
    Dict resources;

    Fixture(const std::string& resources_text, const std::vector<Stream>& streams,
            const std::vector<std::pair<std::uint32_t, std::string>>& objects = {}) {
        auto b = test_util::one_page("/Resources " + resources_text);
        b.object(10, kT3);
        b.object(11, kT3);
        b.object(12, "<< /Type /Font /Subtype /TrueType >>");
        for (const auto& s : streams) b.stream(s.num, s.entries, s.data);
        for (const auto& [n, body] : objects) b.object(n, body);
        doc = test_util::open_built(b);
        // Object 3 is the page. Its resources are copied out, so scan can pass them without
        // looking the page up again.
        resources = *dict_of(doc.resolve(*doc.get(3, 0)->as_dict()->get("Resources")).get());
        state.emplace(ScanState{doc, {}, {}, {}, &allowance});
        // Both fonts get the same table, so a glyph credited to the wrong font shows up as a wrong
        // key, not as a different name. Codes other than 65, 66 and 67 have no name.
        GlyphTable table;
        table[65] = "A";
        table[66] = "B";
        table[67] = "C";
        state->tables[{10, 0}] = table;
        state->tables[{11, 0}] = table;
    }

    // Each call starts like a page, with no font and depth 0, but the state carries over. Later
    // calls therefore see the contexts and glyphs of earlier ones.
    std::expected<void, CosError> scan(const std::string& content, ObjRef owner = {3, 0}) {
        const std::vector<std::vector<std::uint8_t>> pieces{std::vector<std::uint8_t>(content.begin(), content.end())};
        return scan_content_stream(*state, pieces, owner, resources, std::nullopt, 0);
    }
    std::set<std::string> shown(std::uint32_t font) const {
        auto it = state->shown.find({font, 0});
        // A font that showed nothing has no entry, which is reported as an empty set so that cases
        // can compare directly.
        return it == state->shown.end() ? std::set<std::string>{} : it->second;
    }
};

using Names = std::set<std::string>;

TEST(Type3Scan, CurrentFontAndShownGlyphs) {
    struct Case {
        const char* name;
        std::string content;
        Names t1;
        Names t2;
    };
    // /T1 and /T2 are indirect Type 3 fonts, /F1 is TrueType and /D is a Type 3 dictionary without
    // a reference. Among the ExtGStates, /G1 selects object 10, /G0 has no /Font and /GT names the
    // TrueType font.
    const std::string res =
        "<< /Font << /T1 10 0 R /T2 11 0 R /F1 12 0 R /D << /Subtype /Type3 >> >> /ExtGState << /G1 << /Font [10 0 R "
        "12] >> /G0 << /LW 2 >> /GT << /Font [12 0 R 12] >> >> >>";
    // In the first case q saves T1, F1 clears the font so that C is not recorded, and Q brings T1
    // back for A and B. In the last case /T2 Tf has one operand, so T1 stays current.
    const std::vector<Case> cases = {
        {"q/Q restores the Type 3 font", "BT /T1 12 Tf q /F1 12 Tf (C) Tj Q (AB) Tj ET", {"A", "B"}, {}},
        {"direct Type 3 dictionary clears the font", "BT /T1 12 Tf /D 12 Tf (A) Tj ET", {}, {}},
        {"gs with /Font selects; gs without keeps", "BT /F1 1 Tf /G1 gs /G0 gs (A) Tj ET", {"A"}, {}},
        {"gs with a non-Type 3 /Font keeps the font", "BT /T2 1 Tf /GT gs (B) Tj ET", {}, {"B"}},
        {"TJ strings, numbers skipped", "BT /T1 1 Tf [(A) -250 (B)] TJ ET", {"A", "B"}, {}},
        {"codes without a name record nothing", "BT /T1 1 Tf (xyz) Tj ET", {}, {}},
        {"quote operators", "BT /T2 1 Tf (A) ' 1 2 (C) \" ET", {}, {"A", "C"}},
        {"unbalanced Q changes nothing", "BT /T1 1 Tf Q (A) Tj ET", {"A"}, {}},
        {"no font at all", "BT (A) Tj ET", {}, {}},
        {"Tf with too few operands ignored", "BT /T1 1 Tf /T2 Tf (A) Tj ET", {"A"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case is needed because shown and marked accumulate in the state.
        Fixture f(res, {});
        auto done = f.scan(c.content);
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_EQ(f.shown(10), c.t1);
        EXPECT_EQ(f.shown(11), c.t2);
    }
}

TEST(Type3Scan, FormsPatternsAndSoftMasks) {
    // 20: a form without resources showing A; 21: a form with its own
    // resources selecting T2; 22: a tiling pattern showing B without setting
    // a font; 23: a soft-mask group showing A without setting a font.
    const std::vector<Stream> streams = {
        {20, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "BT (A) Tj ET"},
        {21, "/Subtype /Form /Resources << /Font << /X 11 0 R >> >>", "BT /X 1 Tf (C) Tj ET"},
        {22, "/PatternType 1 /PaintType 1", "BT /T1 1 Tf (B) Tj ET"},
        {23, "/Subtype /Form", "BT (A) Tj ET"},
        {24, "/Subtype /Image /Width 1 /Height 1", "x"},
    };
    // Some entries exist to be skipped: /Bad is an integer, /S is a direct pattern dictionary and
    // the group of /SD is direct, so none of them gives a stream reference.
    const std::string res =
        "<< /Font << /T1 10 0 R /T2 11 0 R >> /XObject << /Fm 20 0 R /Own 21 0 R /Im 24 0 R /Bad 5 >> /Pattern << /P 22 "
        "0 R /S << /PatternType 2 >> >> /ExtGState << /SM << /SMask << /G 23 0 R >> >> /SD << /SMask << /G << >> >> >> "
        ">> >>";
    struct Case {
        const char* name;
        std::string content;
        Names t1;
        Names t2;
        // The expected size of seen, which tells a stream that was scanned without recording a
        // glyph from one that was not entered.
        std::size_t contexts;
    };
    // Drawing /Fm under T1 and then T2 gives two contexts that differ in the font, hence 2. The
    // pattern selects T1 itself through the page's resources, so the T2 current outside gets
    // nothing. The mask group is entered, giving 1 context, but its A has no font and is not
    // recorded.
    const std::vector<Case> cases = {
        {"form inherits the current font", "BT /T1 1 Tf /Fm Do ET", {"A"}, {}, 1},
        {"form drawn twice with one font scanned once", "/T1 1 Tf /Fm Do /Fm Do", {"A"}, {}, 1},
        {"form drawn with each font scanned for each", "/T1 1 Tf /Fm Do /T2 1 Tf /Fm Do", {"A"}, {"A"}, 2},
        {"form with own resources", "/Own Do", {}, {"C"}, 1},
        {"pattern starts without a font", "/T2 1 Tf /Pattern cs /P scn", {"B"}, {}, 1},
        {"soft-mask group starts without a font", "/T1 1 Tf /SM gs", {}, {}, 1},
        {"images, direct masks, shading patterns and bad names skipped", "/Im Do /Bad Do /SD gs /S scn /Nope Do", {}, {},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(res, streams);
        auto done = f.scan(c.content);
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_EQ(f.shown(10), c.t1);
        EXPECT_EQ(f.shown(11), c.t2);
        EXPECT_EQ(f.state->seen.size(), c.contexts);
    }
}

// The form has no resources, so its context takes the caller's owner. Owner 3 adds one context,
// owner 4 a second, and the repeated call with owner 4 adds none.
TEST(Type3Scan, FormWithoutResourcesScannedPerOwner) {
    Fixture f("<< /Font << /T1 10 0 R >> /XObject << /Fm 20 0 R >> >>",
              {{20, "/Subtype /Form", "BT /T1 1 Tf (A) Tj ET"}});
    ASSERT_TRUE(f.scan("/Fm Do", {3, 0}));
    ASSERT_TRUE(f.scan("/Fm Do", {4, 0}));
    ASSERT_TRUE(f.scan("/Fm Do", {4, 0}));
    EXPECT_EQ(f.state->seen.size(), 2u);
    EXPECT_EQ(f.shown(10), Names{"A"});
}

TEST(Type3Scan, RefusalsAndLoops) {
    // A chain of n forms, each drawing the next.
    const auto chain = [](int n) {
        std::vector<Stream> s;
        for (int i = 0; i < n; ++i)
            s.push_back({static_cast<std::uint32_t>(100 + i),
                         fmt::format("/Subtype /Form /Resources << /XObject << /N {} 0 R >> >>", 101 + i),
                         i + 1 < n ? "/N Do" : "BT ET"});
        return s;
    };
    struct Case {
        const char* name;
        std::vector<Stream> streams;
        std::string content;
        // No value means the scan must succeed. The text "decode" stands for any error of kind
        // Decode, and other texts must match the whole message.
        std::optional<std::string> error;
    };
    // The self-drawing form is its own resource owner, so its second visit repeats the first
    // context. The mutual pair has no resources and keeps the page as owner, so the third visit,
    // to form 20, is the repeat. In the chains, form 100 runs at depth 1: 64 forms end at depth 64
    // and pass, while the 65th would run at depth 65 and is refused.
    const std::vector<Case> cases = {
        {"form drawing itself", {{20, "/Subtype /Form /Resources << /XObject << /Me 20 0 R >> >>", "/Me Do"}}, "/Fm Do",
         std::nullopt},
        {"two forms drawing each other",
         {{20, "/Subtype /Form", "/Other Do"}, {21, "/Subtype /Form", "/Fm Do"}},
         "/Fm Do",
         std::nullopt},
        {"64 levels below the page", chain(64), "/Deep Do", std::nullopt},
        {"65 levels below the page", chain(65), "/Deep Do",
         "syntax error at byte 0: redaction exceeded max depth inspecting Type 3 font content"},
        {"damaged page content", {}, "BT ) Tj ET",
         "syntax error at byte 0: redaction could not fully inspect content stream syntax"},
        {"damaged form content", {{20, "/Subtype /Form", "BT ] ET"}}, "/Fm Do",
         "syntax error at byte 0: redaction could not fully inspect content stream syntax"},
        {"undecodable form", {{20, "/Subtype /Form /Filter /NoSuchFilter", "data"}}, "/Fm Do", "decode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The names resolve to streams just in the cases that supply them; the others leave them
        // dangling and do not draw them.
        Fixture f("<< /XObject << /Fm 20 0 R /Other 21 0 R /Deep 100 0 R >> >>", c.streams);
        auto done = f.scan(c.content);
        if (!c.error) {
            EXPECT_TRUE(done) << done.error().message();
        } else if (*c.error == "decode") {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error().kind(), CosError::Kind::Decode) << done.error().message();
        } else {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error().message(), *c.error);
        }
    }
}

TEST(Type3Scan, DecodesChargeTheRunAllowance) {
    Fixture f("<< /Font << /T1 10 0 R /T2 11 0 R >> /XObject << /Fm 20 0 R >> >>",
              {{20, "/Subtype /Form", "BT (A) Tj ET"}});
    ASSERT_TRUE(f.scan("/T1 1 Tf /Fm Do"));
    EXPECT_LT(f.allowance.remaining, kRunAllowance);
    // With nothing left, the next decode must fail. The second scan uses T2 because under T1 the
    // form's context is already seen and would succeed without decoding.
    f.allowance.remaining = 0;
    auto spent = f.scan("/T2 1 Tf /Fm Do");
    ASSERT_FALSE(spent);
    EXPECT_EQ(spent.error().kind(), CosError::Kind::Decode) << spent.error().message();
    // The decode fails before the form's operators are read, so T2 has no glyphs recorded.
    EXPECT_TRUE(f.shown(11).empty());
}

}  // namespace type3_scan
}  // namespace
