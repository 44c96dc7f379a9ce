/*
 * Runs the content interpreter over small PDFs built in memory and compares the shows it reports
 * with values written out by hand or worked out a second way. A fixture function builds the
 * document, a matching one builds the page resources, and a content string is parsed and
 * interpreted with a walk, a font cache and a carry of its own. The page trees in these documents
 * are empty, since content and resources are passed in directly, so the object numbers in a
 * resources function must agree with those in its document. Other tests take one piece alone: the
 * font cache, the shared operation list, the dictionary and Form lookups, and the glyph placement
 * arithmetic, which is compared bit for bit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "content/ops.h"
#include "cos/document/document.h"
#include "edit/test_util.h"
#include "edit/text/interp.h"
#include "edit/text/lines.h"
#include "edit/text/placement.h"
#include "testing/pdf_builder.h"

namespace dovel_edit::text::interp {
namespace {

using dovel_cos::object::Object;
using dovel_edit::testing::open_pdf;
using dovel_testing::PdfBuilder;

// Object 3 a Helvetica font, 4 a Courier one, 5 a Form drawing "C" with its
// own /F1 (Courier), 6 a plain dictionary, 7 an integer.
Document interp_doc() {
    // /F1 means Helvetica on the page but Courier inside object 5, so a show read with the wrong
    // resources gives itself away by its base font. Object 8 closes states and marks it never
    // opened and has no /Resources of its own.
    PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [] /Count 0>>")
        .object(3, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>")
        .object(4, "<</Type /Font /Subtype /Type1 /BaseFont /Courier>>")
        .stream(5, "/Subtype /Form /BBox [0 0 100 100] /Resources <</Font <</F1 4 0 R>>>>",
                "BT /F1 10 Tf 5 5 Td (C) Tj ET")
        .object(6, "<</Kind /Plain /N 1>>")
        .object(7, "42")
        .stream(8, "/Subtype /Form /BBox [0 0 100 100]", "Q Q EMC 0 0 1 rg BT /F1 10 Tf (G) Tj ET");
    return open_pdf(b.build());
}

// The numbers are those interp_doc gives its objects: 3 and 4 are the fonts, 5 and 8 the Forms.
// Renumbering there without changing them here would make these names resolve to something else.
// There is no /ColorSpace, /ExtGState or /Properties entry, so content naming /CS0 or /GS1 names a
// resource the page does not have.
Dict page_resources() {
    Dict fonts;
    fonts.set("F1", Object::reference(3, 0));
    fonts.set("F2", Object::reference(4, 0));
    Dict xobjects;
    xobjects.set("Fm", Object::reference(5, 0));
    xobjects.set("Fq", Object::reference(8, 0));
    Dict r;
    r.set("Font", Object(std::move(fonts)));
    r.set("XObject", Object(std::move(xobjects)));
    return r;
}

// The shows of the content, read with Forms and marked-content properties,
// for their bounds only where asked.
std::vector<Show> shows_of(const Document& doc, const std::string& content, const Dict& resources,
                           bool bounds_only = false) {
    // The parser takes bytes, so the characters are viewed as unsigned ones without a copy.
    // `parsed` has to stay alive through the call below, because `interpret` is given its
    // operations as a span.
    const auto parsed = dovel_content::parse(
        std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    // Declared before the font cache because the cache holds a reference to this walk's budget.
    // Font reads and Form reads are therefore charged to one budget, as on a real page.
    lines::FormWalk walk;
    FontCache fonts(doc, walk.budget);
    // A new carry starts with no saved states, no open marks and zero counts, so one content
    // string cannot affect the next.
    Carry carry;
    Options options;
    options.forms = &walk;
    options.properties = true;
    options.bounds_only = bounds_only;
    std::vector<Show> out;
    interpret(parsed.ops, resources, fonts, carry, out, options);
    return out;
}

// Reduces a list to its operator names in order, for tests where the operands do not matter.
std::vector<std::string> operators(const OpList& ops) {
    std::vector<std::string> out;
    for (const auto& op : ops) out.push_back(op.operator_);
    return out;
}

// Each operation the interpreter follows, placed before one show of "A":
// what the show carries afterwards.
TEST(InterpOperators, EachOperationSetsWhatItNames) {
    const Document doc = interp_doc();
    const Dict resources = page_resources();
    using Names = std::vector<std::string>;
    // The text of a case goes between "/F1 10 Tf" and the show, so a check sees the default state
    // plus what the case changed. "9 Tr" is expected to leave mode 0, as 9 is not a render mode,
    // while "2 Tr" is taken. "/P" around the show gives a block tag, "/Span" does not, and "/P BMC
    // EMC" closed before the show gives none.
    const struct Case {
        const char* before;  // inside the text object, before the show
        // Given the single show of the case after the checks common to all cases have run on it.
        std::function<void(const Show&)> check;
    } cases[] = {
        {"", [](const Show& s) {
             // With nothing in between, the show has the font of the surrounding text. The pen is
             // at the page's origin, because "BT" starts from identity text matrices and the CTM
             // has not been changed.
             EXPECT_EQ(s.state.font, std::optional<std::string>("F1"));
             EXPECT_EQ(s.font_entry->base_font, "Helvetica");
             EXPECT_EQ(s.origin, (std::array<double, 2>{0, 0}));
         }},
        {"/F2 12 Tf", [](const Show& s) {
             // The second "Tf" replaces both halves of the first: /F2 is object 4, Courier, and
             // the size goes from 10 to 12.
             EXPECT_EQ(s.font_entry->base_font, "Courier");
             EXPECT_DOUBLE_EQ(s.state.size, 12);
         }},
        {"0.5 g", [](const Show& s) {
             // A single number is a gray level, so 0.5 becomes 0.5 in all three channels.
             EXPECT_EQ(s.fill_rgb, (std::array<double, 3>{0.5, 0.5, 0.5}));
             // The operation is kept beside the RGB, so the paint can later be written back as it
             // was given.
             EXPECT_EQ(operators(s.state.fill_ops), (Names{"g"}));
         }},
        {"1 0 0 rg", [](const Show& s) { EXPECT_EQ(s.fill_rgb, (std::array<double, 3>{1, 0, 0})); }},
        {"0 0 0 1 k", [](const Show& s) { EXPECT_EQ(s.fill_rgb, (std::array<double, 3>{0, 0, 0})); }},
        {"/CS0 cs 0.25 sc", [](const Show& s) {
             // /CS0 is not in the resources, so the colour comes from the count of numbers alone:
             // one number, 0.25, is read as gray.
             EXPECT_EQ(s.fill_rgb, (std::array<double, 3>{0.25, 0.25, 0.25}));
             // Both operations stay, in this order. A colour given by "sc" has its meaning only in
             // the space "cs" selects, and "cs" resets the colour, so the reverse order would
             // paint something else.
             EXPECT_EQ(operators(s.state.fill_ops), (Names{"cs", "sc"}));
         }},
        {"/CS0 cs 0 1 0 scn", [](const Show& s) {
             // Three numbers after "scn" are read as RGB, whatever the colour space is called.
             EXPECT_EQ(s.fill_rgb, (std::array<double, 3>{0, 1, 0}));
             EXPECT_EQ(operators(s.state.fill_ops), (Names{"cs", "scn"}));
         }},
        {"/CS0 cs 0.5 g", [](const Show& s) { EXPECT_EQ(operators(s.state.fill_ops), (Names{"g"})); }},
        {"0.3 G", [](const Show& s) { EXPECT_EQ(operators(s.state.stroke_ops), (Names{"G"})); }},
        {"1 0 0 RG", [](const Show& s) { EXPECT_EQ(operators(s.state.stroke_ops), (Names{"RG"})); }},
        {"0 0 0 1 K", [](const Show& s) { EXPECT_EQ(operators(s.state.stroke_ops), (Names{"K"})); }},
        {"/CS1 CS 1 SC", [](const Show& s) { EXPECT_EQ(operators(s.state.stroke_ops), (Names{"CS", "SC"})); }},
        {"/CS1 CS 0 1 0 SCN", [](const Show& s) {
             // Stroke colours go through the same steps as fill colours but into a list of their
             // own.
             EXPECT_EQ(operators(s.state.stroke_ops), (Names{"CS", "SCN"}));
         }},
        {"/GS1 gs /GS2 gs", [](const Show& s) { EXPECT_EQ(operators(s.state.fill_ops), (Names{"gs", "gs"})); }},
        {"3 w", [](const Show& s) { EXPECT_EQ(s.state.line_width, std::optional<double>(3)); }},
        {"[2 1] 0.5 d", [](const Show& s) {
             // The array operand gives the dash lengths and the number after it the phase.
             EXPECT_EQ(s.state.dash, (std::vector<double>{2, 1}));
             EXPECT_DOUBLE_EQ(s.state.dash_phase, 0.5);
         }},
        {"1 J", [](const Show& s) { EXPECT_EQ(s.state.line_cap, 1); }},
        {"2 Tr", [](const Show& s) { EXPECT_EQ(s.state.render_mode, 2); }},
        {"9 Tr", [](const Show& s) { EXPECT_EQ(s.state.render_mode, 0); }},
        {"1.5 Tc 2 Tw 50 Tz 14 TL 3 Ts", [](const Show& s) {
             // Five settings made in a row must each land in their own field. All but "Tz" are
             // stored as written; "Tz" is a percentage, so 50 is stored as 0.5.
             EXPECT_DOUBLE_EQ(s.state.char_spacing, 1.5);
             EXPECT_DOUBLE_EQ(s.state.word_spacing, 2);
             EXPECT_DOUBLE_EQ(s.state.h_scale, 0.5);
             EXPECT_DOUBLE_EQ(s.state.leading, 14);
             EXPECT_DOUBLE_EQ(s.state.rise, 3);
         }},
        {"10 20 Td", [](const Show& s) { EXPECT_EQ(s.origin, (std::array<double, 2>{10, 20})); }},
        {"10 -20 TD", [](const Show& s) {
             // "TD" moves like "Td" and also sets the leading to the negative of its vertical
             // operand, so -20 gives a leading of 20.
             EXPECT_EQ(s.origin, (std::array<double, 2>{10, -20}));
             EXPECT_DOUBLE_EQ(s.state.leading, 20);
         }},
        {"12 TL T*", [](const Show& s) { EXPECT_EQ(s.origin, (std::array<double, 2>{0, -12})); }},
        {"1 0 0 1 30 40 Tm", [](const Show& s) { EXPECT_EQ(s.origin, (std::array<double, 2>{30, 40})); }},
        {"/P BDC", [](const Show& s) { EXPECT_TRUE(s.block_tag.has_value()); }},
        {"/Span BDC", [](const Show& s) { EXPECT_FALSE(s.block_tag.has_value()); }},
        {"/P BMC EMC", [](const Show& s) { EXPECT_FALSE(s.block_tag.has_value()); }},
        {"/DVSoft <</N 3>> BDC EMC", [](const Show& s) {
             // The marker is already closed when the show comes, yet the break is reported: it
             // waits as pending until the next show takes it. /N gives the number of spaces the
             // break stands for.
             EXPECT_EQ(s.row_break, RowBreak::Soft);
             EXPECT_EQ(s.break_spaces, 3u);
         }},
        {"/DVHard BMC EMC", [](const Show& s) { EXPECT_EQ(s.row_break, RowBreak::Hard); }},
        {"q 0.5 g 2 Tr Q", [](const Show& s) {
             // "Q" must bring back the RGB, the operation list and the render mode together.
             // Restoring only some of them would leave a show whose colour and operations
             // disagree.
             EXPECT_EQ(s.fill_rgb, (std::array<double, 3>{0, 0, 0}));
             EXPECT_TRUE(s.state.fill_ops.empty());
             EXPECT_EQ(s.state.render_mode, 0);
         }},
        // Operations the interpreter does not follow, among them names that
        // share bytes with ones it does.
        {"1 2 m 3 4 l S 0 0 1 1 re f BX EX 1 scnx 1 Tfx 1 gg", [](const Show& s) {
             // "scnx", "Tfx" and "gg" begin like "scn", "Tf" and "g", so matching an operator by
             // its first bytes alone would change the colour or the size here.
             EXPECT_TRUE(s.state.fill_ops.empty());
             EXPECT_EQ(s.fill_rgb, (std::array<double, 3>{0, 0, 0}));
             // Still the 10 of the "Tf" in front; taking "1 Tfx" for "Tf" would disturb it.
             EXPECT_DOUBLE_EQ(s.state.size, 10);
         }},
    };
    for (const auto& c : cases) {
        // Names the content in a failure message, since all cases fail from the same lines.
        SCOPED_TRACE(c.before);
        const auto shows = shows_of(doc, std::string("BT /F1 10 Tf ") + c.before + " (A) Tj ET", resources);
        // An ASSERT, because the lines below index the first show.
        ASSERT_EQ(shows.size(), 1u);
        EXPECT_EQ(shows[0].text, "A");
        // Showing text moves the text matrix, which is not part of the text state, so the state
        // before and after the show is the same.
        EXPECT_EQ(shows[0].end_state, shows[0].state);
        c.check(shows[0]);
    }
}

// The show operators, the outer "cm" and a Form whose resources name
// another font under the same name.
TEST(InterpOperators, ShowsOfEachOperatorAndFormsWithTheirOwnFonts) {
    const Document doc = interp_doc();
    const Dict resources = page_resources();
    // The content yields six shows, as a "TJ" array is one show however many strings it holds. Its
    // -500 at size 10 opens a gap of 5 units, wide enough to be read as a space, hence "B C".
    const auto shows = shows_of(doc,
                                "2 0 0 2 100 100 cm BT /F1 10 Tf 12 TL (A) Tj [(B) -500 (C)] TJ (D) ' 1 2 (E) \" ET "
                                "/Fm Do BT /F1 10 Tf (F) Tj ET",
                                resources);
    ASSERT_EQ(shows.size(), 6u);
    const std::vector<std::string> want_text = {"A", "B C", "D", "E", "C", "F"};
    // The fifth show comes from the Form, where /F1 is Courier. The sixth names /F1 on the page
    // again and must be back to Helvetica, so a font kept by its name alone would fail here.
    const std::vector<std::string> want_font = {"Helvetica", "Helvetica", "Helvetica", "Helvetica", "Courier",
                                                "Helvetica"};
    for (std::size_t i = 0; i < shows.size(); ++i) {
        EXPECT_EQ(shows[i].text, want_text[i]) << i;
        EXPECT_EQ(shows[i].font_entry->base_font, want_font[i]) << i;
        EXPECT_EQ(shows[i].in_form, i == 4) << i;
    }
    // The text origin (0, 0) goes through the "cm": 2 * 0 + 100 on both axes.
    EXPECT_EQ(shows[0].origin, (std::array<double, 2>{100, 100}));
    EXPECT_EQ(shows[2].origin[1], 100 - 24.0);  // one leading down, scaled twice
    // "3 operands" of the double-quote operator are word spacing, character spacing and string, in
    // that order, so "1 2 (E)" gives 1 and 2; swapping the two would pass a test that used equal
    // numbers.
    EXPECT_DOUBLE_EQ(shows[3].state.word_spacing, 1);
    EXPECT_DOUBLE_EQ(shows[3].state.char_spacing, 2);
    // The Form's "5 5 Td" runs under the page's CTM: 2 * 5 + 100 = 110. The page's own text
    // position plays no part.
    EXPECT_EQ(shows[4].origin, (std::array<double, 2>{110, 110}));
}

// Fonts asked for again, among more names than the run keeps, and a font
// written in the resources (asked for afresh each time), each show with its
// own font.
TEST(InterpOperators, ShowsSwitchingAmongManyFontsEachGetTheirOwn) {
    const Document doc = interp_doc();
    Dict fonts;
    // Ten names stand for only two font objects: 0, 3, 6 and 9 are Courier, the rest Helvetica.
    // Neighbours such as N0 and N1 differ in face, so returning the entry of the name before is
    // noticed.
    for (int n = 0; n < 10; ++n) fonts.set("N" + std::to_string(n), Object::reference(n % 3 == 0 ? 4 : 3, 0));
    Dict direct;
    direct.set("Type", Object::name("Font"));
    direct.set("Subtype", Object::name("Type1"));
    direct.set("BaseFont", Object::name("Times-Roman"));
    fonts.set("D", Object(std::move(direct)));
    Dict resources;
    resources.set("Font", Object(std::move(fonts)));
    std::string content = "BT ";
    std::vector<std::string> want;
    // The order mixes the cases a small store of recent names can get wrong: a name straight after
    // itself (N1 N1), one coming back after many others (N0, N1, N3), the direct font in between,
    // and a name the resources do not have.
    const std::vector<std::string> order = {"N0", "N1", "D", "N0", "N1", "N2", "N3", "N4", "N5", "N6", "N7",
                                            "N8", "N9", "D",  "N0", "N9", "N1", "N1", "D",  "N3", "Absent"};
    // Adds one "Tf" and one show for each name, so show i belongs to order[i] and want[i].
    for (const auto& name : order) {
        content += "/" + name + " 10 Tf (A) Tj ";
        // "Absent" expects an empty base font, the mark of a font that was not found; its show is
        // still reported. The digit is read from the second character, which works because the
        // names stop at N9.
        if (name == "D")
            want.push_back("Times-Roman");
        else if (name == "Absent")
            want.push_back("");
        else
            want.push_back((name[1] - '0') % 3 == 0 ? "Courier" : "Helvetica");
    }
    content += "ET";
    const auto shows = shows_of(doc, content, resources);
    ASSERT_EQ(shows.size(), order.size());
    for (std::size_t i = 0; i < shows.size(); ++i) {
        // The resource name is reported even for "Absent", which no font stands behind.
        EXPECT_EQ(shows[i].font, order[i]) << i;
        EXPECT_EQ(shows[i].font_entry->base_font, want[i]) << i;
    }
}

// A Form's unbalanced "Q" and "EMC" reach neither the saved states nor the
// marks around its "Do", and what it sets ends with it.
TEST(InterpOperators, FormsLeaveTheStatesAndMarksAroundThemAlone) {
    const Document doc = interp_doc();
    const Dict resources = page_resources();
    // The Form runs "Q Q EMC" with one state saved and one mark open on the page. If those reached
    // the page, the first "Q" would undo the page's "q" and the "EMC" would close /P before "H" is
    // shown.
    const auto shows = shows_of(doc,
                                "/P BMC 1 0 0 rg q 0 1 0 rg /Fq Do BT /F1 10 Tf (H) Tj ET Q "
                                "BT /F1 10 Tf (I) Tj ET EMC BT /F1 10 Tf (J) Tj ET",
                                resources);
    ASSERT_EQ(shows.size(), 4u);
    const std::vector<std::string> want_text = {"G", "H", "I", "J"};
    // Blue is set by the Form for itself. "H" still has the green set inside the page's "q", so
    // both the Form's blue and its "Q"s were dropped at its end. "I" follows the page's own "Q"
    // and is red again.
    const std::vector<std::array<double, 3>> want_fill = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {1, 0, 0}};
    // A block tag is the index of the operation opening it, and /P BMC is operation 0. The Form's
    // show has none although /P is open around the "Do", and "J" comes after the "EMC".
    const std::vector<std::optional<std::size_t>> want_block = {std::nullopt, 0, 0, std::nullopt};
    for (std::size_t i = 0; i < shows.size(); ++i) {
        EXPECT_EQ(shows[i].text, want_text[i]) << i;
        EXPECT_EQ(shows[i].fill_rgb, want_fill[i]) << i;
        EXPECT_EQ(shows[i].block_tag, want_block[i]) << i;
        EXPECT_EQ(shows[i].in_form, i == 0) << i;
    }
    // A show in a Form is numbered by the page's "Do", not by its place in the Form: BMC 0, rg 1,
    // q 2, rg 3, Do 4.
    EXPECT_EQ(shows[0].op, 4u);  // the page's "Do"
}

// Forms inside Forms, one entered again and again, one drawing itself
// through another, one with damaged bytes and an inline image, one with
// marks and row-break markers, entered from text objects, saved states and
// marks: every show as the walk reported it when each Form's operations
// were read whole before they were interpreted.
Document nested_forms_doc() {
    // Form 10 draws itself directly as /Fa and also through 11 and 12, so the walk must stop at a
    // Form that is still being drawn. Form 13 has stray brackets, an inline image and an array
    // left open at its end. Form 14 closes more marks and states than it opens, and 15 has no
    // content at all. Changing a string or a dictionary here changes the expected lists below, the
    // remaining budget included.
    PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [] /Count 0>>")
        .object(3, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>")
        .object(4, "<</Type /Font /Subtype /Type1 /BaseFont /Courier>>")
        .stream(10,
                "/Subtype /Form /BBox [0 0 100 100] /Matrix [1 0 0 1 5 6] "
                "/Resources <</Font <</F1 4 0 R>> /XObject <</Fb 11 0 R /Fa 10 0 R>>>>",
                "BT /F1 12 Tf 1 0 0 1 10 20 Tm (A1) Tj ET /Fb Do q 0.5 g BT /F1 8 Tf (A2) Tj ET Q /Fa Do "
                "BT (A3) Tj ET")
        .stream(11,
                "/Subtype /Form /BBox [0 0 100 100] /Resources <</XObject <</Fc 12 0 R>> /Font <</F1 3 0 R>>>>",
                "1 0 0 rg BT /F1 9 Tf 3 4 Td [(B) -300 (b)] TJ /Fc Do (x) Tj ET /Fc Do")
        .stream(12,
                "/Subtype /Form /BBox [0 0 100 100] /Matrix [2 0 0 2 1 1] "
                "/Resources <</XObject <</Fa 10 0 R /Fd 13 0 R>> /Font <</F1 3 0 R>>>>",
                "q 2 0 0 2 0 0 cm 0 0 1 rg BT /F1 7 Tf 2 Tc (C) Tj ET Q /Fa Do /Fd Do")
        .stream(13, "/Subtype /Form /BBox [0 0 100 100] /Resources <</Font <</F1 4 0 R>>>>",
                "BT /F1 10 Tf (D) Tj ET ] } 1 2 BI /W 1 /H 1 /BPC 8 /CS /G ID x EI BT /F1 6 Tf (after) Tj "
                "1 0 0 RG 0 0 0 1 k (k) ' ET [1 2 (unterminated")
        .stream(14, "/Subtype /Form /BBox [0 0 100 100] /Resources <</Font <</F1 3 0 R>>>>",
                "/P <</MCID 0>> BDC BT /F1 10 Tf (M) Tj /DVSoft <</N 3>> BDC (s) Tj EMC /DVHard BMC (h) Tj "
                "EMC ET EMC EMC EMC Q Q BT /F1 4 Tf (m) Tj ET")
        .stream(15, "/Subtype /Form /BBox [0 0 100 100]", "");
    return open_pdf(b.build());
}

// The page gives the Forms the same names the Forms use among themselves, so /Fa is object 10
// wherever it is drawn from. /F1 is Helvetica here but Courier in 10 and 13.
Dict nested_forms_resources() {
    Dict fonts;
    fonts.set("F1", Object::reference(3, 0));
    fonts.set("F2", Object::reference(4, 0));
    Dict xobjects;
    const std::pair<const char*, int> forms[] = {{"Fa", 10}, {"Fb", 11}, {"Fc", 12}, {"Fd", 13}, {"Fm", 14},
                                                 {"Fe", 15}};
    for (const auto& [name, num] : forms) xobjects.set(name, Object::reference(num, 0));
    Dict r;
    r.set("Font", Object(std::move(fonts)));
    r.set("XObject", Object(std::move(xobjects)));
    return r;
}

// Puts a show on one line, so a whole reading can be compared as a list of strings. The fields
// run: text, operation, text start, in a Form, resource name, base font, size, character spacing,
// fill RGB, origin, end, glyph count, block tag or -1, break spaces, row break. For example a tail
// of "1|-1|3|1" is one glyph, no block, and a soft break of three spaces.
std::string show_summary(const Show& s) {
    char buf[512];
    // %g keeps six significant digits, so rounding in the last bits of a position does not show up
    // in the strings.
    std::snprintf(buf, sizeof buf, "%s|%zu|%zu|%d|%s|%s|%g|%g|%g %g %g|%g %g|%g %g|%zu|%d|%llu|%d", s.text.c_str(),
                  s.op, s.text_start, s.in_form ? 1 : 0, s.font.c_str(),
                  s.font_entry ? s.font_entry->base_font.c_str() : "-", s.state.size, s.state.char_spacing,
                  s.fill_rgb[0], s.fill_rgb[1], s.fill_rgb[2], s.origin[0], s.origin[1], s.end[0], s.end[1],
                  s.glyphs.size(), s.block_tag ? static_cast<int>(*s.block_tag) : -1,
                  static_cast<unsigned long long>(s.break_spaces), static_cast<int>(s.row_break));
    std::string out = buf;
    // The names of the fill operations follow the last field. A show with none ends at its row
    // break, which keeps "no colour set" apart from "black set": "k" follows the second and
    // nothing the first.
    for (const Op& op : s.state.fill_ops) out += " " + op.operator_;
    return out;
}

// Follows Forms through nesting, repetition and self-reference. In "/Fa Do" the text A1 sits at Tm
// (10, 20) under the Form matrix's shift (5, 6), giving (15, 26). Its end is two Courier glyphs of
// 0.6 at size 12 further on: 15 + 14.4 = 29.4.
TEST(InterpForms, NestedFormsReadAsWhenTheirOperationsWereHeldWhole) {
    const Document doc = nested_forms_doc();
    const Dict resources = nested_forms_resources();
    // "C" in the first case shows how matrices stack: the Form's scale of 2 and its own "cm" of 2
    // make 4, so its advance of 0.722 * 7 + 2 = 7.054 becomes 28.216, from 6 to 34.216. The
    // character spacing is scaled with the glyph.
    struct Case {
        const char* content;
        // Inside a Form the operation and the text start are both the page's "Do", as in "3|3" for
        // the second case. The page's "q" after it starts at (6, 0), where "p" ended, so the Form
        // leaves the page's pen where it was.
        std::vector<std::string> want;  // every show, then the walk's counters
    };
    // The count of entered Forms can be traced. In the case drawing /Fb three times, one /Fb
    // enters seven: Fb, Fc, Fa, Fd, then Fc, Fa, Fd again, since a Form already open is passed
    // over. Three of those, the empty /Fe and the four under /Fc give 21 + 1 + 4 = 26. A missing
    // name, a number and no operand at all enter nothing.
    const std::vector<Case> cases = {
        {"/Fa Do",
         {
          "A1|0|0|1|F1|Courier|12|0|0 0 0|15 26|29.4 26|2|-1|0|0",
          "B b|0|0|1|F1|Helvetica|9|0|1 0 0|8 10|21.707 10|2|-1|0|0 rg",
          "C|0|0|1|F1|Helvetica|7|2|0 0 1|6 7|34.216 7|1|-1|0|0 rg",
          "D|0|0|1|F1|Courier|10|0|1 0 0|6 7|18 7|1|-1|0|0 rg",
          "after|0|0|1|F1|Courier|6|0|1 0 0|6 7|42 7|5|-1|0|0 rg",
          "k|0|0|1|F1|Courier|6|0|0 0 0|6 7|13.2 7|1|-1|0|0 k",
          "x|0|0|1|F1|Helvetica|9|0|1 0 0|21.707 10|26.207 10|1|-1|0|0 rg",
          "C|0|0|1|F1|Helvetica|7|2|0 0 1|6 7|34.216 7|1|-1|0|0 rg",
          "D|0|0|1|F1|Courier|10|0|1 0 0|6 7|18 7|1|-1|0|0 rg",
          "after|0|0|1|F1|Courier|6|0|1 0 0|6 7|42 7|5|-1|0|0 rg",
          "k|0|0|1|F1|Courier|6|0|0 0 0|6 7|13.2 7|1|-1|0|0 k",
          "A2|0|0|1|F1|Courier|8|0|0.5 0.5 0.5|5 6|14.6 6|2|-1|0|0 g",
          "A3|0|0|1|F1|Courier|12|0|0 0 0|5 6|19.4 6|2|-1|0|0",
          "entered 6 remaining 268434880 truncated 0 chars 26 shows 13",
         }},
        {"BT /F2 10 Tf (p) Tj /Fa Do (q) Tj ET",
         {
          "p|2|0|0|F2|Courier|10|0|0 0 0|0 0|6 0|1|-1|0|0",
          "A1|3|3|1|F1|Courier|12|0|0 0 0|15 26|29.4 26|2|-1|0|0",
          "B b|3|3|1|F1|Helvetica|9|0|1 0 0|8 10|21.707 10|2|-1|0|0 rg",
          "C|3|3|1|F1|Helvetica|7|2|0 0 1|6 7|34.216 7|1|-1|0|0 rg",
          "D|3|3|1|F1|Courier|10|0|1 0 0|6 7|18 7|1|-1|0|0 rg",
          "after|3|3|1|F1|Courier|6|0|1 0 0|6 7|42 7|5|-1|0|0 rg",
          "k|3|3|1|F1|Courier|6|0|0 0 0|6 7|13.2 7|1|-1|0|0 k",
          "x|3|3|1|F1|Helvetica|9|0|1 0 0|21.707 10|26.207 10|1|-1|0|0 rg",
          "C|3|3|1|F1|Helvetica|7|2|0 0 1|6 7|34.216 7|1|-1|0|0 rg",
          "D|3|3|1|F1|Courier|10|0|1 0 0|6 7|18 7|1|-1|0|0 rg",
          "after|3|3|1|F1|Courier|6|0|1 0 0|6 7|42 7|5|-1|0|0 rg",
          "k|3|3|1|F1|Courier|6|0|0 0 0|6 7|13.2 7|1|-1|0|0 k",
          "A2|3|3|1|F1|Courier|8|0|0.5 0.5 0.5|5 6|14.6 6|2|-1|0|0 g",
          "A3|3|3|1|F1|Courier|12|0|0 0 0|5 6|19.4 6|2|-1|0|0",
          "q|4|0|0|F2|Courier|10|0|0 0 0|6 0|12 0|1|-1|0|0",
          "entered 6 remaining 268434880 truncated 0 chars 28 shows 15",
         }},
        {"q 1 0 0 1 50 50 cm /Fa Do Q /Fb Do /Fa Do",
         {
          "A1|2|2|1|F1|Courier|12|0|0 0 0|65 76|79.4 76|2|-1|0|0",
          "B b|2|2|1|F1|Helvetica|9|0|1 0 0|58 60|71.707 60|2|-1|0|0 rg",
          "C|2|2|1|F1|Helvetica|7|2|0 0 1|56 57|84.216 57|1|-1|0|0 rg",
          "D|2|2|1|F1|Courier|10|0|1 0 0|56 57|68 57|1|-1|0|0 rg",
          "after|2|2|1|F1|Courier|6|0|1 0 0|56 57|92 57|5|-1|0|0 rg",
          "k|2|2|1|F1|Courier|6|0|0 0 0|56 57|63.2 57|1|-1|0|0 k",
          "x|2|2|1|F1|Helvetica|9|0|1 0 0|71.707 60|76.207 60|1|-1|0|0 rg",
          "C|2|2|1|F1|Helvetica|7|2|0 0 1|56 57|84.216 57|1|-1|0|0 rg",
          "D|2|2|1|F1|Courier|10|0|1 0 0|56 57|68 57|1|-1|0|0 rg",
          "after|2|2|1|F1|Courier|6|0|1 0 0|56 57|92 57|5|-1|0|0 rg",
          "k|2|2|1|F1|Courier|6|0|0 0 0|56 57|63.2 57|1|-1|0|0 k",
          "A2|2|2|1|F1|Courier|8|0|0.5 0.5 0.5|55 56|64.6 56|2|-1|0|0 g",
          "A3|2|2|1|F1|Courier|12|0|0 0 0|55 56|69.4 56|2|-1|0|0",
          "B b|4|4|1|F1|Helvetica|9|0|1 0 0|3 4|16.707 4|2|-1|0|0 rg",
          "C|4|4|1|F1|Helvetica|7|2|0 0 1|1 1|29.216 1|1|-1|0|0 rg",
          "A1|4|4|1|F1|Courier|12|0|1 0 0|31 53|59.8 53|2|-1|0|0 rg",
          "A2|4|4|1|F1|Courier|8|0|0.5 0.5 0.5|11 13|30.2 13|2|-1|0|0 g",
          "A3|4|4|1|F1|Courier|12|0|1 0 0|11 13|39.8 13|2|-1|0|0 rg",
          "D|4|4|1|F1|Courier|10|0|1 0 0|1 1|13 1|1|-1|0|0 rg",
          "after|4|4|1|F1|Courier|6|0|1 0 0|1 1|37 1|5|-1|0|0 rg",
          "k|4|4|1|F1|Courier|6|0|0 0 0|1 1|8.2 1|1|-1|0|0 k",
          "x|4|4|1|F1|Helvetica|9|0|1 0 0|16.707 4|21.207 4|1|-1|0|0 rg",
          "C|4|4|1|F1|Helvetica|7|2|0 0 1|1 1|29.216 1|1|-1|0|0 rg",
          "A1|4|4|1|F1|Courier|12|0|1 0 0|31 53|59.8 53|2|-1|0|0 rg",
          "A2|4|4|1|F1|Courier|8|0|0.5 0.5 0.5|11 13|30.2 13|2|-1|0|0 g",
          "A3|4|4|1|F1|Courier|12|0|1 0 0|11 13|39.8 13|2|-1|0|0 rg",
          "D|4|4|1|F1|Courier|10|0|1 0 0|1 1|13 1|1|-1|0|0 rg",
          "after|4|4|1|F1|Courier|6|0|1 0 0|1 1|37 1|5|-1|0|0 rg",
          "k|4|4|1|F1|Courier|6|0|0 0 0|1 1|8.2 1|1|-1|0|0 k",
          "A1|5|5|1|F1|Courier|12|0|0 0 0|15 26|29.4 26|2|-1|0|0",
          "B b|5|5|1|F1|Helvetica|9|0|1 0 0|8 10|21.707 10|2|-1|0|0 rg",
          "C|5|5|1|F1|Helvetica|7|2|0 0 1|6 7|34.216 7|1|-1|0|0 rg",
          "D|5|5|1|F1|Courier|10|0|1 0 0|6 7|18 7|1|-1|0|0 rg",
          "after|5|5|1|F1|Courier|6|0|1 0 0|6 7|42 7|5|-1|0|0 rg",
          "k|5|5|1|F1|Courier|6|0|0 0 0|6 7|13.2 7|1|-1|0|0 k",
          "x|5|5|1|F1|Helvetica|9|0|1 0 0|21.707 10|26.207 10|1|-1|0|0 rg",
          "C|5|5|1|F1|Helvetica|7|2|0 0 1|6 7|34.216 7|1|-1|0|0 rg",
          "D|5|5|1|F1|Courier|10|0|1 0 0|6 7|18 7|1|-1|0|0 rg",
          "after|5|5|1|F1|Courier|6|0|1 0 0|6 7|42 7|5|-1|0|0 rg",
          "k|5|5|1|F1|Courier|6|0|0 0 0|6 7|13.2 7|1|-1|0|0 k",
          "A2|5|5|1|F1|Courier|8|0|0.5 0.5 0.5|5 6|14.6 6|2|-1|0|0 g",
          "A3|5|5|1|F1|Courier|12|0|0 0 0|5 6|19.4 6|2|-1|0|0",
          "entered 19 remaining 268433627 truncated 0 chars 84 shows 42",
         }},
        {"/Fd Do BT /F1 5 Tf (z) Tj ET",
         {
          "D|0|0|1|F1|Courier|10|0|0 0 0|0 0|6 0|1|-1|0|0",
          "after|0|0|1|F1|Courier|6|0|0 0 0|0 0|18 0|5|-1|0|0",
          "k|0|0|1|F1|Courier|6|0|0 0 0|0 0|3.6 0|1|-1|0|0 k",
          "z|3|1|0|F1|Helvetica|5|0|0 0 0|0 0|2.5 0|1|-1|0|0",
          "entered 1 remaining 268435321 truncated 0 chars 8 shows 4",
         }},
        {"/P BMC /Fm Do EMC /Fc Do /Fm Do",
         {
          "M|1|1|1|F1|Helvetica|10|0|0 0 0|0 0|8.33 0|1|-1|0|0",
          "s|1|1|1|F1|Helvetica|10|0|0 0 0|8.33 0|13.33 0|1|-1|3|1",
          "h|1|1|1|F1|Helvetica|10|0|0 0 0|13.33 0|18.89 0|1|-1|0|2",
          "m|1|1|1|F1|Helvetica|4|0|0 0 0|0 0|3.332 0|1|-1|0|0",
          "C|3|3|1|F1|Helvetica|7|2|0 0 1|1 1|29.216 1|1|-1|0|0 rg",
          "A1|3|3|1|F1|Courier|12|0|0 0 0|31 53|59.8 53|2|-1|0|0",
          "B b|3|3|1|F1|Helvetica|9|0|1 0 0|17 21|44.414 21|2|-1|0|0 rg",
          "x|3|3|1|F1|Helvetica|9|0|1 0 0|44.414 21|53.414 21|1|-1|0|0 rg",
          "A2|3|3|1|F1|Courier|8|0|0.5 0.5 0.5|11 13|30.2 13|2|-1|0|0 g",
          "A3|3|3|1|F1|Courier|12|0|0 0 0|11 13|39.8 13|2|-1|0|0",
          "D|3|3|1|F1|Courier|10|0|0 0 0|1 1|13 1|1|-1|0|0",
          "after|3|3|1|F1|Courier|6|0|0 0 0|1 1|37 1|5|-1|0|0",
          "k|3|3|1|F1|Courier|6|0|0 0 0|1 1|8.2 1|1|-1|0|0 k",
          "M|4|4|1|F1|Helvetica|10|0|0 0 0|0 0|8.33 0|1|-1|0|0",
          "s|4|4|1|F1|Helvetica|10|0|0 0 0|8.33 0|13.33 0|1|-1|3|1",
          "h|4|4|1|F1|Helvetica|10|0|0 0 0|13.33 0|18.89 0|1|-1|0|2",
          "m|4|4|1|F1|Helvetica|4|0|0 0 0|0 0|3.332 0|1|-1|0|0",
          "entered 6 remaining 268434815 truncated 0 chars 32 shows 17",
         }},
        {"/Fb Do /Fb Do /Fb Do /Fe Do /Fc Do /Nope Do 1 Do Do",
         {
          "B b|0|0|1|F1|Helvetica|9|0|1 0 0|3 4|16.707 4|2|-1|0|0 rg",
          "C|0|0|1|F1|Helvetica|7|2|0 0 1|1 1|29.216 1|1|-1|0|0 rg",
          "A1|0|0|1|F1|Courier|12|0|1 0 0|31 53|59.8 53|2|-1|0|0 rg",
          "A2|0|0|1|F1|Courier|8|0|0.5 0.5 0.5|11 13|30.2 13|2|-1|0|0 g",
          "A3|0|0|1|F1|Courier|12|0|1 0 0|11 13|39.8 13|2|-1|0|0 rg",
          "D|0|0|1|F1|Courier|10|0|1 0 0|1 1|13 1|1|-1|0|0 rg",
          "after|0|0|1|F1|Courier|6|0|1 0 0|1 1|37 1|5|-1|0|0 rg",
          "k|0|0|1|F1|Courier|6|0|0 0 0|1 1|8.2 1|1|-1|0|0 k",
          "x|0|0|1|F1|Helvetica|9|0|1 0 0|16.707 4|21.207 4|1|-1|0|0 rg",
          "C|0|0|1|F1|Helvetica|7|2|0 0 1|1 1|29.216 1|1|-1|0|0 rg",
          "A1|0|0|1|F1|Courier|12|0|1 0 0|31 53|59.8 53|2|-1|0|0 rg",
          "A2|0|0|1|F1|Courier|8|0|0.5 0.5 0.5|11 13|30.2 13|2|-1|0|0 g",
          "A3|0|0|1|F1|Courier|12|0|1 0 0|11 13|39.8 13|2|-1|0|0 rg",
          "D|0|0|1|F1|Courier|10|0|1 0 0|1 1|13 1|1|-1|0|0 rg",
          "after|0|0|1|F1|Courier|6|0|1 0 0|1 1|37 1|5|-1|0|0 rg",
          "k|0|0|1|F1|Courier|6|0|0 0 0|1 1|8.2 1|1|-1|0|0 k",
          "B b|1|1|1|F1|Helvetica|9|0|1 0 0|3 4|16.707 4|2|-1|0|0 rg",
          "C|1|1|1|F1|Helvetica|7|2|0 0 1|1 1|29.216 1|1|-1|0|0 rg",
          "A1|1|1|1|F1|Courier|12|0|1 0 0|31 53|59.8 53|2|-1|0|0 rg",
          "A2|1|1|1|F1|Courier|8|0|0.5 0.5 0.5|11 13|30.2 13|2|-1|0|0 g",
          "A3|1|1|1|F1|Courier|12|0|1 0 0|11 13|39.8 13|2|-1|0|0 rg",
          "D|1|1|1|F1|Courier|10|0|1 0 0|1 1|13 1|1|-1|0|0 rg",
          "after|1|1|1|F1|Courier|6|0|1 0 0|1 1|37 1|5|-1|0|0 rg",
          "k|1|1|1|F1|Courier|6|0|0 0 0|1 1|8.2 1|1|-1|0|0 k",
          "x|1|1|1|F1|Helvetica|9|0|1 0 0|16.707 4|21.207 4|1|-1|0|0 rg",
          "C|1|1|1|F1|Helvetica|7|2|0 0 1|1 1|29.216 1|1|-1|0|0 rg",
          "A1|1|1|1|F1|Courier|12|0|1 0 0|31 53|59.8 53|2|-1|0|0 rg",
          "A2|1|1|1|F1|Courier|8|0|0.5 0.5 0.5|11 13|30.2 13|2|-1|0|0 g",
          "A3|1|1|1|F1|Courier|12|0|1 0 0|11 13|39.8 13|2|-1|0|0 rg",
          "D|1|1|1|F1|Courier|10|0|1 0 0|1 1|13 1|1|-1|0|0 rg",
          "after|1|1|1|F1|Courier|6|0|1 0 0|1 1|37 1|5|-1|0|0 rg",
          "k|1|1|1|F1|Courier|6|0|0 0 0|1 1|8.2 1|1|-1|0|0 k",
          "B b|2|2|1|F1|Helvetica|9|0|1 0 0|3 4|16.707 4|2|-1|0|0 rg",
          "C|2|2|1|F1|Helvetica|7|2|0 0 1|1 1|29.216 1|1|-1|0|0 rg",
          "A1|2|2|1|F1|Courier|12|0|1 0 0|31 53|59.8 53|2|-1|0|0 rg",
          "A2|2|2|1|F1|Courier|8|0|0.5 0.5 0.5|11 13|30.2 13|2|-1|0|0 g",
          "A3|2|2|1|F1|Courier|12|0|1 0 0|11 13|39.8 13|2|-1|0|0 rg",
          "D|2|2|1|F1|Courier|10|0|1 0 0|1 1|13 1|1|-1|0|0 rg",
          "after|2|2|1|F1|Courier|6|0|1 0 0|1 1|37 1|5|-1|0|0 rg",
          "k|2|2|1|F1|Courier|6|0|0 0 0|1 1|8.2 1|1|-1|0|0 k",
          "x|2|2|1|F1|Helvetica|9|0|1 0 0|16.707 4|21.207 4|1|-1|0|0 rg",
          "C|2|2|1|F1|Helvetica|7|2|0 0 1|1 1|29.216 1|1|-1|0|0 rg",
          "A1|2|2|1|F1|Courier|12|0|1 0 0|31 53|59.8 53|2|-1|0|0 rg",
          "A2|2|2|1|F1|Courier|8|0|0.5 0.5 0.5|11 13|30.2 13|2|-1|0|0 g",
          "A3|2|2|1|F1|Courier|12|0|1 0 0|11 13|39.8 13|2|-1|0|0 rg",
          "D|2|2|1|F1|Courier|10|0|1 0 0|1 1|13 1|1|-1|0|0 rg",
          "after|2|2|1|F1|Courier|6|0|1 0 0|1 1|37 1|5|-1|0|0 rg",
          "k|2|2|1|F1|Courier|6|0|0 0 0|1 1|8.2 1|1|-1|0|0 k",
          "C|4|4|1|F1|Helvetica|7|2|0 0 1|1 1|29.216 1|1|-1|0|0 rg",
          "A1|4|4|1|F1|Courier|12|0|0 0 0|31 53|59.8 53|2|-1|0|0",
          "B b|4|4|1|F1|Helvetica|9|0|1 0 0|17 21|44.414 21|2|-1|0|0 rg",
          "x|4|4|1|F1|Helvetica|9|0|1 0 0|44.414 21|53.414 21|1|-1|0|0 rg",
          "A2|4|4|1|F1|Courier|8|0|0.5 0.5 0.5|11 13|30.2 13|2|-1|0|0 g",
          "A3|4|4|1|F1|Courier|12|0|0 0 0|11 13|39.8 13|2|-1|0|0",
          "D|4|4|1|F1|Courier|10|0|0 0 0|1 1|13 1|1|-1|0|0",
          "after|4|4|1|F1|Courier|6|0|0 0 0|1 1|37 1|5|-1|0|0",
          "k|4|4|1|F1|Courier|6|0|0 0 0|1 1|8.2 1|1|-1|0|0 k",
          "entered 26 remaining 268433052 truncated 0 chars 114 shows 57",
         }},
        {"q 0 1 0 rg /LI BMC BT /F1 3 Tf /Fm Do (after) Tj ET EMC Q BT (end) Tj ET",
         {
          "M|5|5|1|F1|Helvetica|10|0|0 1 0|0 0|8.33 0|1|-1|0|0 rg",
          "s|5|5|1|F1|Helvetica|10|0|0 1 0|8.33 0|13.33 0|1|-1|3|1 rg",
          "h|5|5|1|F1|Helvetica|10|0|0 1 0|13.33 0|18.89 0|1|-1|0|2 rg",
          "m|5|5|1|F1|Helvetica|4|0|0 1 0|0 0|3.332 0|1|-1|0|0 rg",
          "after|6|3|0|F1|Helvetica|3|0|0 1 0|0 0|6.003 0|5|2|0|0 rg",
          "end|11|10|0|||0|0|0 0 0|0 0|0 0|3|-1|0|0",
          "entered 1 remaining 268435322 truncated 0 chars 15 shows 6",
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string content = c.content;
        const auto parsed = dovel_content::parse(
            std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
        // Walk, cache and carry are new for each case, so the counters at the end of a case belong
        // to that case alone. The setup is written out here instead of going through shows_of
        // because the walk and the carry are read afterwards.
        lines::FormWalk walk;
        FontCache fonts(doc, walk.budget);
        Carry carry;
        Options options;
        options.forms = &walk;
        options.properties = true;
        std::vector<Show> shows;
        interpret(parsed.ops, resources, fonts, carry, shows, options);
        std::vector<std::string> got;
        for (const Show& s : shows) got.push_back(show_summary(s));
        // The counters fix what the list of shows cannot: how many Forms were entered, what was
        // charged to the budget and whether a limit was met. `chars` counts shown text, so "B b"
        // with its gap counts three.
        char counters[160];
        std::snprintf(counters, sizeof counters, "entered %llu remaining %llu truncated %d chars %llu shows %zu",
                      static_cast<unsigned long long>(walk.entered),
                      static_cast<unsigned long long>(walk.budget.remaining), walk.truncated ? 1 : 0,
                      static_cast<unsigned long long>(carry.chars), carry.shows);
        // Appended as the last string, so one comparison covers the shows and the counters
        // together.
        got.push_back(counters);
        EXPECT_EQ(got, c.want);
    }
}

// Fonts of each kind of code: one-byte codes with and without a Unicode map
// (the ASCII reading of unmapped codes, a code mapped to a space, a
// ligature, a control code with no text), two-byte codes with an odd last
// byte, vertical two-byte codes, codes of mixed lengths from an embedded
// CMap, a font written in the resources, and more fonts than are kept at
// once, each asked for again: every glyph's box, text and space flag.
Document code_kinds_doc() {
    // One-byte codes, with a mapping for each special case: 41 reads as "Z" and not as its ASCII
    // "A", 80 as the two letters "fi", 21 as a space though the code is not 32, and 42 as "BB".
    // Codes left out, such as 05, 7F and 20, show what happens without a mapping.
    const std::string simple_map =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> "
        "endcodespacerange 4 beginbfchar <41> <005A> <80> <00660069> <21> <0020> <42> <00420042> endbfchar "
        "endcmap CMapName currentdict /CMap defineresource pop end end";
    // Two-byte codes 0001 to 0005 read as "A" to "E" and 0006 as a space; 0007 is left unmapped on
    // purpose.
    const std::string wide_map =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <0000> <FFFF> "
        "endcodespacerange 1 beginbfrange <0001> <0005> <0041> endbfrange 1 beginbfchar <0006> <0020> endbfchar "
        "endcmap CMapName currentdict /CMap defineresource pop end end";
    // An encoding whose codes differ in length: bytes 00 to 80 stand alone, while 81 to 9F begin a
    // two-byte code. The bytes 41 8140 8141 9F are thus four glyphs, the last one cut short by the
    // end of the string.
    const std::string mixed_cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 2 begincodespacerange <00> <80> <8140> "
        "<9FFC> endcodespacerange 1 begincidrange <00> <80> 1 endcidrange 1 begincidrange <8140> <9FFC> 200 "
        "endcidrange endcmap CMapName currentdict /CMap defineresource pop end end";
    PdfBuilder b;
    // Object 4's widths repeat every 16 codes from 32 on, 250 to 1000 in steps of 50. So "A", code
    // 65, is 300 wide, and code 131, past /LastChar, has width 0. Object 7, shared by three fonts,
    // has widths for CIDs 1, 2 and 6 and 800 for the others. Object 10 has no /ToUnicode, so its
    // glyphs take up room but carry no text.
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [] /Count 0>>")
        .object(3, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>")
        .object(4,
                "<</Type /Font /Subtype /TrueType /BaseFont /Plain /FirstChar 32 /LastChar 130 "
                "/Widths [250 300 350 400 450 500 550 600 650 700 750 800 850 900 950 1000 250 300 350 400 450 500 "
                "550 600 650 700 750 800 850 900 950 1000 250 300 350 400 450 500 550 600 650 700 750 800 850 900 "
                "950 1000 250 300 350 400 450 500 550 600 650 700 750 800 850 900 950 1000 250 300 350 400 450 500 "
                "550 600 650 700 750 800 850 900 950 1000 250 300 350 400 450 500 550 600 650 700 750 800 850 900 "
                "950 1000 250 300 350] /ToUnicode 5 0 R>>")
        .stream(5, "", simple_map)
        .object(6,
                "<</Type /Font /Subtype /Type0 /BaseFont /Wide /Encoding /Identity-H /DescendantFonts [7 0 R] "
                "/ToUnicode 8 0 R>>")
        .object(7, "<</Type /Font /Subtype /CIDFontType2 /BaseFont /Wide /DW 800 /W [1 [500 600] 6 [250]]>>")
        .stream(8, "", wide_map)
        .object(9,
                "<</Type /Font /Subtype /Type0 /BaseFont /Tall /Encoding /Identity-V /DescendantFonts [7 0 R] "
                "/ToUnicode 8 0 R>>")
        .object(10, "<</Type /Font /Subtype /Type0 /BaseFont /Mixed /Encoding 11 0 R /DescendantFonts [7 0 R]>>")
        .stream(11, "/Type /CMap /CMapName /Mixed", mixed_cmap);
    // Objects 20 to 59 take three faces in turn, Times first, so the face follows from n % 3.
    for (int n = 0; n < 40; ++n)
        b.object(20 + n, "<</Type /Font /Subtype /Type1 /BaseFont /" +
                             std::string(n % 3 == 0 ? "Times-Roman" : n % 3 == 1 ? "Courier" : "Helvetica") + ">>");
    return open_pdf(b.build());
}

// Writes the text and font, then for each glyph its box, space flag and text end, then the advance
// and the pen's end. The text end runs on through the show: "Z" ends at 1 and the "fi" after it at
// 3, while a glyph without text repeats the end before it.
std::string glyph_summary(const Show& s) {
    std::string out = s.text + "|" + s.font;
    char buf[256];
    for (const Glyph& g : s.glyphs) {
        std::snprintf(buf, sizeof buf, " [%g %g %g %g %d %zu]", g.box[0], g.box[1], g.box[2], g.box[3],
                      g.space ? 1 : 0, g.text_end);
        out += buf;
    }
    std::snprintf(buf, sizeof buf, " adv %g end %g %g", s.advance, s.end[0], s.end[1]);
    return out + buf;
}

// Boxes leave out spacing, and the pen includes it. In "Hi there!" the "H" is 7.22 wide and the
// next box starts at 8.22 with 1 of character spacing. The space ends at 14.22 and the next box
// starts at 17.22, with 2 of word spacing added to that 1.
TEST(InterpGlyphs, EachKindOfCodeReadsAsBefore) {
    const Document doc = code_kinds_doc();
    Dict fonts;
    // /F3 and /F4 differ in their encoding, horizontal and vertical, and share descendant font and
    // map, so differences between their results come from the writing direction.
    const std::pair<const char*, int> named[] = {{"F1", 3}, {"F2", 4}, {"F3", 6}, {"F4", 9}, {"F5", 10}};
    for (const auto& [name, num] : named) fonts.set(name, Object::reference(num, 0));
    for (int n = 0; n < 40; ++n) fonts.set("N" + std::to_string(n), Object::reference(20 + n, 0));
    Dict direct;
    direct.set("Type", Object::name("Font"));
    direct.set("Subtype", Object::name("Type1"));
    direct.set("BaseFont", Object::name("Courier"));
    fonts.set("D", Object(std::move(direct)));
    Dict resources;
    resources.set("Font", Object(std::move(fonts)));
    // In the /F2 case code 32 gets the word spacing of 3 (7.2 to 10.2), but "!" mapped to a space
    // does not, though it is flagged as one. Two-byte codes such as 0006 get none either.
    struct Case {
        std::string content;
        std::vector<std::string> want;  // every show
    };
    // In the vertical case each glyph moves the pen down by 10 plus 2 of character spacing, so
    // four give -48. The next show adds -12 and has a rise of 3, and its end is reported at -48 -
    // 12 + 3 = -57. The empty string in the /F3 case still gives a show, with no glyphs and no
    // advance.
    const std::vector<Case> cases = {
        {"BT /F1 10 Tf 2 Tw 1 Tc (Hi there!) Tj [(A) -250 (B\\005\\200!\\040)] TJ 50 Tz (\\177~ ) Tj ET",
         {
             "Hi there!|F1 [0 -2.5 7.22 9 0 1] [8.22 -2.5 10.44 9 0 2] [11.44 -2.5 14.22 9 1 3] [17.22 -2.5 20 9 0 4] [21 -2.5 26.56 9 0 5] [27.56 -2.5 33.12 9 0 6] [34.12 -2.5 37.45 9 0 7] [38.45 -2.5 44.01 9 0 8] [45.01 -2.5 47.79 9 0 9] adv 48.79 end 48.79 0",
             "A B! |F1 [48.79 -2.5 55.46 9 0 1] [58.96 -2.5 65.63 9 0 3] [66.63 -2.5 66.63 9 0 3] [67.63 -2.5 73.19 9 0 3] [74.19 -2.5 76.97 9 0 4] [77.97 -2.5 80.75 9 1 5] adv 34.96 end 83.75 0",
             "~ |F1 [83.75 -2.5 83.75 9 0 0] [84.25 -2.5 87.17 9 0 1] [87.67 -2.5 89.06 9 1 2] adv 6.81 end 90.56 0",
         }},
        {"BT /F2 9 Tf 3 Tw (A\\200 !\\005\\177B) Tj [(AA) 400 (!)] TJ 2 0 0 2 5 5 Tm (\\202\\203) Tj ET",
         {
             "Zfi  BB|F2 [0 -2.25 2.7 8.1 0 1] [2.7 -2.25 4.95 8.1 0 3] [4.95 -2.25 7.2 8.1 1 4] [10.2 -2.25 12.9 8.1 1 5] [12.9 -2.25 12.9 8.1 0 5] [12.9 -2.25 21.9 8.1 0 5] [21.9 -2.25 25.05 8.1 0 7] adv 25.05 end 25.05 0",
             "ZZ |F2 [25.05 -2.25 27.75 8.1 0 1] [27.75 -2.25 30.45 8.1 0 2] [26.85 -2.25 29.55 8.1 1 3] adv 4.5 end 29.55 0",
             "|F2 [5 0.5 11.3 21.2 0 0] [11.3 0.5 11.3 21.2 0 0] adv 3.15 end 11.3 5",
         }},
        {"BT /F3 12 Tf 1 Tw <000100020006000705> Tj [<0003> -500 <00>] TJ () Tj ET",
         {
             "AB E|F3 [0 -3 6 10.8 0 1] [6 -3 13.2 10.8 0 2] [13.2 -3 16.2 10.8 1 3] [16.2 -3 25.8 10.8 0 3] [25.8 -3 35.4 10.8 0 4] adv 35.4 end 35.4 0",
             "C |F3 [35.4 -3 45 10.8 0 1] [51 -3 60.6 10.8 0 2] adv 25.2 end 60.6 0",
             "|F3 adv 0 end 60.6 0",
         }},
        {"BT /F4 10 Tf 2 Tc <00010006000200> Tj 3 Ts <0005> Tj ET",
         {
             "A B|F4 [-5 -8.8 5 1.2 0 1] [-5 -20.8 5 -10.8 1 2] [-5 -32.8 5 -22.8 0 3] [-5 -44.8 5 -34.8 0 3] adv -48 end 0 -48",
             "E|F4 [-5 -53.8 5 -43.8 0 1] adv -12 end 0 -57",
         }},
        {"BT /F5 8 Tf <41814081419F> Tj <80FF> Tj ET",
         {
             "|F5 [0 -2 6.4 7.2 0 0] [6.4 -2 12.8 7.2 0 0] [12.8 -2 19.2 7.2 0 0] [19.2 -2 25.6 7.2 0 0] adv 25.6 end 25.6 0",
             "|F5 [25.6 -2 32 7.2 0 0] [32 -2 38.4 7.2 0 0] adv 12.8 end 38.4 0",
         }},
        {"BT /D 7 Tf (x y) Tj /F1 7 Tf (x y) Tj /D 7 Tf (x y) Tj ET",
         {
             "x y|D [0 -1.75 4.2 6.3 0 1] [4.2 -1.75 8.4 6.3 1 2] [8.4 -1.75 12.6 6.3 0 3] adv 12.6 end 12.6 0",
             "x y|F1 [12.6 -1.75 16.1 6.3 0 1] [16.1 -1.75 18.046 6.3 1 2] [18.046 -1.75 21.546 6.3 0 3] adv 8.946 end 21.546 0",
             "x y|D [21.546 -1.75 25.746 6.3 0 1] [25.746 -1.75 29.946 6.3 1 2] [29.946 -1.75 34.146 6.3 0 3] adv 12.6 end 34.146 0",
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        std::vector<std::string> got;
        for (const Show& s : shows_of(doc, c.content, resources)) got.push_back(glyph_summary(s));
        EXPECT_EQ(got, c.want);
    }
    // Forty fonts, twice over: each show reads as the first of its face.
    std::string many;
    // Each show has its own "BT", so the positions start at 0 again and equal faces must give
    // equal strings. The second round asks for the fonts after all forty have been used.
    for (int round = 0; round < 2; ++round)
        for (int n = 0; n < 40; ++n) many += "BT /N" + std::to_string(n) + " 5 Tf (a b\\311) Tj ET ";
    const auto shows = shows_of(doc, many, resources);
    ASSERT_EQ(shows.size(), 80u);
    const std::vector<std::string> faces = {
        "a b [0 -1.25 2.22 4.5 0 1] [2.22 -1.25 3.47 4.5 1 2] [3.47 -1.25 5.97 4.5 0 3] [5.97 -1.25 9.025 4.5 0 3] adv 9.025 end 9.025 0",
        "a b [0 -1.25 3 4.5 0 1] [3 -1.25 6 4.5 1 2] [6 -1.25 9 4.5 0 3] [9 -1.25 12 4.5 0 3] adv 12 end 12 0",
        "a b [0 -1.25 2.78 4.5 0 1] [2.78 -1.25 4.17 4.5 1 2] [4.17 -1.25 6.95 4.5 0 3] [6.95 -1.25 10.285 4.5 0 3] adv 10.285 end 10.285 0"};
    // The font number is i % 40 and its face that number % 3. Taking i % 3 alone would be wrong in
    // the second round: show 40 is font 0, Times, but 40 % 3 is 1.
    for (std::size_t i = 0; i < shows.size(); ++i) {
        std::string got = glyph_summary(shows[i]);
        // Cuts out the bar and the name after it, so that shows of one face compare equal. The
        // space is searched for from the bar onwards, since "a b" has a space of its own.
        const std::size_t bar = got.find('|');
        got.erase(bar, got.find(' ', bar) - bar);  // the resource name
        EXPECT_EQ(got, faces[i % 40 % 3]) << i;
    }
}

// Shows read for their bounds only carry the count of the glyphs the full
// reading lists and the box grown over theirs in order, bit for bit (zeros
// of either sign included), with the same text and pen; no glyph list.
TEST(InterpGlyphs, BoundsOnlyShowsCarryTheGlyphListsBounds) {
    // Compares the bytes of the doubles, because == takes 0.0 and -0.0 for equal and would hide a
    // bound that took its zero from another glyph.
    auto bits = [](const std::array<double, 4>& b) {
        std::array<std::uint64_t, 4> u{};
        std::memcpy(u.data(), b.data(), sizeof u);
        return u;
    };
    const Document kinds = code_kinds_doc();
    Dict fonts;
    const std::pair<const char*, int> named[] = {{"F1", 3}, {"F2", 4}, {"F3", 6}, {"F4", 9}, {"F5", 10}};
    for (const auto& [name, num] : named) fonts.set(name, Object::reference(num, 0));
    Dict kinds_resources;
    kinds_resources.set("Font", Object(std::move(fonts)));
    const Document forms = interp_doc();
    const Dict forms_resources = page_resources();
    // Holds the document and the resources by reference; they are declared above the table and
    // outlive it.
    const struct Case {
        const Document& doc;
        const Dict& resources;
        std::string content;
    } cases[] = {
        {kinds, kinds_resources, "BT /F1 10 Tf 2 Tw 1 Tc (Hi there!) Tj [(A) -250 (B\\005\\200!\\040)] TJ 50 Tz (~ ) Tj ET"},
        {kinds, kinds_resources, "BT /F2 9 Tf [(AA) 400 (!)] TJ 2 0 0 2 5 5 Tm (\\202\\203) Tj () Tj [] TJ ET"},
        {kinds, kinds_resources, "BT /F3 12 Tf 1 Tw <000100020006000705> Tj [<0003> -500 <00>] TJ ET"},
        {kinds, kinds_resources, "BT /F4 10 Tf 2 Tc <00010006000200> Tj 3 Ts <0005> Tj ET"},
        {kinds, kinds_resources, "BT /F5 8 Tf <41814081419F> Tj <80FF> Tj ET"},
        // Boxes on the axes, mirrored, of no size and turned, where bounds
        // meet as zeros of both signs.
        {kinds, kinds_resources,
         "BT /F1 0 Tf -1 0 0 -1 0 0 Tm (abc) Tj ET BT /F1 10 Tf -1 0 0 1 0 0 Tm (a) Tj [(b) 1000 (c)] TJ ET "
         "BT /F1 10 Tf 0 -1 1 0 0 0 Tm (ab) Tj 0 Tz (cd) Tj ET BT /F1 -10 Tf 0 0 Td (ab) Tj -100 Tz (c) Tj ET"},
        {forms, forms_resources, "BT /F1 10 Tf 2 0 0 -2 0 0 Tm (AB) Tj ET /Fm Do q 0 0 -1 0 0 0 cm /Fm Do Q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // The two readings differ in the one option alone, so the full glyph list serves as the
        // reference for the bounds.
        const auto full = shows_of(c.doc, c.content, c.resources);
        const auto bounded = shows_of(c.doc, c.content, c.resources, true);
        ASSERT_EQ(bounded.size(), full.size());
        for (std::size_t i = 0; i < full.size(); ++i) {
            const Show& f = full[i];
            const Show& b = bounded[i];
            // The count replaces the list, so a caller asking for bounds has to read `glyph_count`
            // and not the size of `glyphs`.
            EXPECT_TRUE(b.glyphs.empty()) << i;
            ASSERT_EQ(b.glyph_count, f.glyphs.size()) << i;
            // A show without glyphs, such as "() Tj", has no first box to start from, so its
            // bounds are not compared.
            if (!f.glyphs.empty()) {
                std::array<double, 4> want = f.glyphs.front().box;
                for (const Glyph& g : f.glyphs) {
                    // On a tie std::min and std::max return their first argument, so the bound
                    // found earlier stays, even for 0.0 against -0.0. Swapping the arguments would
                    // keep the later zero and break the comparison of bits. Meeting the first
                    // glyph again in the loop changes nothing.
                    want[0] = std::min(want[0], g.box[0]);
                    want[1] = std::min(want[1], g.box[1]);
                    want[2] = std::max(want[2], g.box[2]);
                    want[3] = std::max(want[3], g.box[3]);
                }
                EXPECT_EQ(bits(b.bounds), bits(want)) << i;
            }
            EXPECT_EQ(b.text, f.text) << i;
            EXPECT_EQ(b.origin, f.origin) << i;
            EXPECT_EQ(b.end, f.end) << i;
            EXPECT_EQ(b.advance, f.advance) << i;
            // The states can be compared whole because the contents above set no fill colour. With
            // one, the bounds-only state would have an empty `fill_ops` and the full one would
            // not. The end state is not compared, as this mode does not set it.
            EXPECT_EQ(b.state, f.state) << i;
            EXPECT_EQ(b.op, f.op) << i;
            EXPECT_EQ(b.in_form, f.in_form) << i;
        }
    }
}

// Every font is read once per cache: one read through a reference, one
// written as a dictionary in the resources (known by its entries, so the
// same entries under another name or in other resources are the same font)
// and a missing one are what asking again gives, for nothing.
TEST(FontCacheAgain, EveryFontIsReadOncePerCache) {
    // The font has a /ToUnicode stream, so reading it means decoding something, which is what a
    // budget is charged for.
    PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [] /Count 0>>")
        .object(3, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 4 0 R>>")
        .stream(4, "", "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <41> <005A> endbfchar");
    const Document doc = open_pdf(b.build());
    Dict fonts;
    fonts.set("Ref", Object::reference(3, 0));
    // Names the same map as object 3 but is written directly in the resources, so it has no object
    // number to be known by.
    Dict direct;
    direct.set("Type", Object::name("Font"));
    direct.set("Subtype", Object::name("Type1"));
    direct.set("BaseFont", Object::name("Courier"));
    direct.set("ToUnicode", Object::reference(4, 0));
    fonts.set("Direct", Object(std::move(direct)));
    // An entry that is present but is no dictionary must be answered like one that is absent.
    fonts.set("NotAFont", Object::integer(3));
    Dict resources;
    resources.set("Font", Object(std::move(fonts)));

    const struct Case {
        const char* name;
        bool again;
        bool charged_twice;
        const char* base_font;
    } cases[] = {
        {"Ref", true, false, "Helvetica"},
        {"Direct", true, false, "Courier"},
        {"NotAFont", true, false, ""},
        {"Absent", true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new budget and cache for each name, so what the first call spends is the cost of that
        // font and nothing else.
        DecodeBudget budget = DecodeBudget::page();
        FontCache cache(doc, budget);
        const std::uint64_t start = budget.remaining;
        // Starts as the opposite of the expected answer, so the check fails if `get` leaves it
        // unset.
        bool again = !c.again;
        const FontEntry& first = cache.get(resources, c.name, &again);
        EXPECT_EQ(again, c.again);
        EXPECT_EQ(first.base_font, c.base_font);
        // What the first call charged; the total after the second call is measured against it.
        const std::uint64_t one = start - budget.remaining;
        const FontEntry& second = cache.get(resources, c.name, &again);
        EXPECT_EQ(second.base_font, c.base_font);
        EXPECT_EQ(start - budget.remaining, c.charged_twice ? 2 * one : one);
        if (c.again) {
            // The same address and not just an equal entry: the second call returns what the first
            // one stored.
            EXPECT_EQ(&first, &second);
        }
        if (c.charged_twice) {
            EXPECT_GT(one, 0u);
        }
    }

    // The same direct dictionary under another name, in other resources,
    // is the entry already read; a direct dictionary with other entries is
    // a font of its own.
    DecodeBudget budget = DecodeBudget::page();
    FontCache cache(doc, budget);
    const FontEntry& read = cache.get(resources, "Direct");
    // Points into `resources`, reached through its /Font dictionary, so `resources` must not
    // change while it is in use.
    const Dict* written = resources.get("Font")->as_dict()->get("Direct")->as_dict();
    Dict again_fonts;
    // A copy of the dictionary at another address and under another name. Only its entries can
    // tell the cache that it is the same font.
    again_fonts.set("Other", Object(*written));
    // Differs from the first in one entry, enough to make another written form and so another
    // font.
    Dict changed = *written;
    changed.set("BaseFont", Object::name("Times-Roman"));
    again_fonts.set("Changed", Object(std::move(changed)));
    Dict other;
    other.set("Font", Object(std::move(again_fonts)));
    const std::uint64_t before = budget.remaining;
    // The entry is found by its written form, so the name and the resources it was asked through
    // make no difference, and the budget stays where it was.
    EXPECT_EQ(&cache.get(other, "Other"), &read);
    EXPECT_EQ(budget.remaining, before);
    const FontEntry& times = cache.get(other, "Changed");
    EXPECT_NE(&times, &read);
    EXPECT_EQ(times.base_font, "Times-Roman");
    // `read` must still be good after another direct font has joined the cache. Each entry is held
    // by its own pointer, so growing the list does not move it.
    EXPECT_EQ(read.base_font, "Courier");
}

// Lists of operations shared by copies until one is changed.
TEST(OpListSharing, CopiesKeepTheirOwnOperationsWhenOneChanges) {
    OpList a{dovel_content::Op("g", {Object::real(0.5)})};
    OpList b = a;
    EXPECT_EQ(a, b);
    // The same vector, not only equal contents: copying a list copies no operations.
    EXPECT_EQ(&a.ops(), &b.ops());
    // `b` still shares its storage with `a` here, so the append first makes a copy and `a` stays
    // as it was.
    b.emplace_back("gs", std::vector<Object>{Object::name("G1")});
    EXPECT_EQ(operators(a), (std::vector<std::string>{"g"}));
    EXPECT_EQ(operators(b), (std::vector<std::string>{"g", "gs"}));
    EXPECT_NE(a, b);
    OpList c = b;
    // The first `edit` takes `c` out of the sharing and the second finds it already alone, so both
    // return the same vector and the iterator belongs to the list being erased from. Taking out
    // index 1, the "gs", leaves "g".
    c.edit().erase(c.edit().begin() + 1);
    EXPECT_EQ(a, c);  // equal contents in different storage
    EXPECT_EQ(operators(b), (std::vector<std::string>{"g", "gs"}));
    // One list never had storage, the other has storage that is empty. They must compare equal, or
    // two states with no paint would count as different.
    OpList empty, emptied{dovel_content::Op("k", {})};
    emptied.edit().clear();
    EXPECT_EQ(empty, emptied);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.size(), 0u);
    // Without storage both iterators come from one static empty vector, so comparing them is valid
    // and loops over the list run zero times.
    EXPECT_EQ(empty.begin(), empty.end());
    // A text state copied keeps its lists when the original changes.
    TextState s;
    // States are copied for the shows, so clearing a list afterwards must not reach a copy already
    // handed out.
    s.fill_ops = {dovel_content::Op("rg", {Object::integer(1), Object::integer(0), Object::integer(0)})};
    TextState t = s;
    s.fill_ops.edit().clear();
    EXPECT_EQ(operators(t.fill_ops), (std::vector<std::string>{"rg"}));
    EXPECT_NE(s, t);
}

// The paint operations each show carries when colour spaces, colours and
// graphics states change between shows (each show holding the lists
// before the next change): the latest of each kind, at most 16, the oldest
// dropped first, and a device colour dropping the colour space.
TEST(InterpOperators, PaintChangesBetweenShowsKeepTheLatestOfEachKind) {
    const Document doc = interp_doc();
    const Dict resources = page_resources();
    // Writes each operation as its name, with a colon and the first operand if that is a name, as
    // in "cs:CS0". Numbers are left out: "0.3 sc" is just "sc". Operands are tested for being
    // there first, since `front` on an empty list is undefined.
    auto described = [](const OpList& ops) {
        std::string out;
        for (const auto& op : ops) {
            if (!out.empty()) out += ' ';
            out += op.operator_;
            if (!op.operands.empty())
                if (auto n = op.operands.front().as_name()) out += ":" + std::string(*n);
        }
        return out;
    };
    std::string many_gs;
    for (int i = 1; i <= 15; ++i) many_gs += "/G" + std::to_string(i) + " gs ";
    std::string fifteen;  // G2 to G15
    // Every entry ends in a space, so the string can be put in front of another operation. Where
    // it ends an expected string, the last character is cut off.
    for (int i = 2; i <= 15; ++i) fifteen += "gs:G" + std::to_string(i) + " ";
    // Show i is compared with fills[i] and strokes[i], so both lists need one string for each show
    // of the content.
    struct Case {
        std::string content;
        std::vector<std::string> fills;    // per show
        std::vector<std::string> strokes;  // per show
    };
    // A new colour goes to the end instead of the old one's place: "rg gs:GS1" followed by "0 g"
    // is "gs:GS1 g". Selecting a space drops the colour and the space before it, and a colour
    // within the space joins it. In the last case 14 states and "g" make 15 operations, so G16
    // brings the list to 16 and nothing more is dropped.
    const std::vector<Case> cases = {
        {"BT /F1 10 Tf /CS0 cs (A) Tj 1 0 0 rg (B) Tj /GS1 gs (C) Tj 0 g (D) Tj /CS1 cs (E) Tj 0.3 sc (F) Tj ET",
         {"cs:CS0", "rg", "rg gs:GS1", "gs:GS1 g", "gs:GS1 cs:CS1", "gs:GS1 cs:CS1 sc"},
         {"", "", "", "", "", ""}},
        {"BT /F1 10 Tf /P0 cs /a scn (A) Tj /b scn (B) Tj 0 0 0 1 k (C) Tj ET",
         {"cs:P0 scn:a", "cs:P0 scn:b", "k"},
         {"", "", ""}},
        {"BT /F1 10 Tf /S0 CS 0.5 SC (A) Tj 1 0 0 RG (B) Tj /GS1 gs 0 0 1 rg (C) Tj /S1 CS (D) Tj ET",
         {"", "", "gs:GS1 rg", "gs:GS1 rg"},
         {"CS:S0 SC", "RG", "RG", "CS:S1"}},
        // Fifteen states and a colour space fill the list; a colour then
        // drops the oldest state and the colour space.
        {"BT /F1 10 Tf " + many_gs + "(A) Tj /CS0 cs (B) Tj 0.5 g (C) Tj /G16 gs (D) Tj ET",
         {fifteen.empty() ? "" : "gs:G1 " + fifteen.substr(0, fifteen.size() - 1),
          "gs:G1 " + fifteen + "cs:CS0", fifteen + "g", fifteen + "g gs:G16"},
         {"", "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const auto shows = shows_of(doc, c.content, resources);
        ASSERT_EQ(shows.size(), c.fills.size());
        for (std::size_t i = 0; i < shows.size(); ++i) {
            EXPECT_EQ(described(shows[i].state.fill_ops), c.fills[i]) << i;
            EXPECT_EQ(described(shows[i].state.stroke_ops), c.strokes[i]) << i;
            EXPECT_EQ(shows[i].state, shows[i].end_state) << i;
        }
    }
}

// A paint operation given again as it stands leaves what the shows carry as
// it was; one that differs in any way, even only in how a number is written
// (an integer for a real, a zero of the other sign), takes its place.
TEST(InterpOperators, PaintGivenAgainKeepsTheOperandsAsWritten) {
    const Document doc = interp_doc();
    const Dict resources = page_resources();
    // Unlike the helper in the test before, this one writes the operands exactly: "i" for an
    // integer, "r" for a real in hexadecimal form, which loses no bits and keeps the sign of a
    // zero. So "0 g", "0.0 g" and "-0.0 g" are three different strings.
    auto described = [](const OpList& ops) {
        std::string out;
        for (const auto& op : ops) {
            if (!out.empty()) out += " | ";
            out += op.operator_;
            for (const Object& o : op.operands) {
                char buf[64];
                if (o.kind() == Object::Kind::Integer)
                    std::snprintf(buf, sizeof buf, " i%lld", static_cast<long long>(*o.as_int()));
                else if (o.kind() == Object::Kind::Real)
                    std::snprintf(buf, sizeof buf, " r%a", *o.as_f64());
                else if (auto n = o.as_name())
                    std::snprintf(buf, sizeof buf, " /%.*s", static_cast<int>(n->size()), n->data());
                else
                    std::snprintf(buf, sizeof buf, " ?");
                out += buf;
            }
        }
        return out;
    };
    struct Case {
        std::string content;
        std::vector<std::string> fills;  // per show
    };
    // Repeating a colour leaves the list alone when it is still the last operation. After a "gs"
    // in between, the same "1 0 0 rg" moves behind it: "gs rg gs" becomes "gs gs rg". A repeated
    // "gs" is added each time and not merged. "0.75 g 0.5 sc" keeps just "sc", as the two are the
    // same kind of setting.
    const std::vector<Case> cases = {
        {"0 g (A) Tj 0 g (B) Tj 0.0 g (C) Tj 0.0 g (D) Tj -0.0 g (E) Tj 0 g (F) Tj 1 g (G) Tj 1.0 g (H) Tj",
         {"g i0", "g i0", "g r0x0p+0", "g r0x0p+0", "g r-0x0p+0", "g i0", "g i1", "g r0x1p+0"}},
        {"/CS0 cs 0.5 sc (A) Tj 0.5 sc (B) Tj 0.5 0.5 sc (C) Tj 0.5 g (D) Tj 0.5 g (E) Tj /CS0 cs (F) Tj /CS0 cs (G) Tj",
         {"cs /CS0 | sc r0x1p-1", "cs /CS0 | sc r0x1p-1", "cs /CS0 | sc r0x1p-1 r0x1p-1", "g r0x1p-1", "g r0x1p-1",
          "cs /CS0", "cs /CS0"}},
        {"/G1 gs 1 0 0 rg (A) Tj 1 0 0 rg (B) Tj /G1 gs (C) Tj 1 0 0 rg (D) Tj /P0 cs /a scn (E) Tj /a scn (F) Tj "
         "/b scn (G) Tj",
         {"gs /G1 | rg i1 i0 i0", "gs /G1 | rg i1 i0 i0", "gs /G1 | rg i1 i0 i0 | gs /G1", "gs /G1 | gs /G1 | rg i1 i0 i0",
          "gs /G1 | gs /G1 | cs /P0 | scn /a", "gs /G1 | gs /G1 | cs /P0 | scn /a", "gs /G1 | gs /G1 | cs /P0 | scn /b"}},
        {"/G1 gs (A) Tj /G1 gs (B) Tj 0 g (C) Tj 0 g (D) Tj", {"gs /G1", "gs /G1 | gs /G1", "gs /G1 | gs /G1 | g i0", "gs /G1 | gs /G1 | g i0"}},
        // The last operation of its kind replaced by another operator, other
        // operand counts and kinds, with and without a show between.
        {"1 0 0 rg (A) Tj 0 1 0 rg 0 0 1 rg (B) Tj 0.5 g (C) Tj 0 0 0 1 k (D) Tj /G1 gs 0.25 g (E) Tj 0.75 g 0.5 sc "
         "(F) Tj /CS0 cs (G) Tj /a scn 0.5 0.5 scn (H) Tj",
         {"rg i1 i0 i0", "rg i0 i0 i1", "g r0x1p-1", "k i0 i0 i0 i1", "gs /G1 | g r0x1p-2", "gs /G1 | sc r0x1p-1",
          "gs /G1 | cs /CS0", "gs /G1 | cs /CS0 | scn r0x1p-1 r0x1p-1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // The cases leave out "BT", the font and "ET", which are the same for all and are added
        // here.
        const auto shows = shows_of(doc, "BT /F1 10 Tf " + c.content + " ET", resources);
        ASSERT_EQ(shows.size(), c.fills.size());
        for (std::size_t i = 0; i < shows.size(); ++i) {
            EXPECT_EQ(described(shows[i].state.fill_ops), c.fills[i]) << i;
            EXPECT_EQ(shows[i].state, shows[i].end_state) << i;
        }
    }
}

// A dictionary read in place reads as `Document::dict` reads it.
TEST(BorrowedDict, ReadsWhatDocumentDictReads) {
    const Document doc = interp_doc();
    Dict inline_dict;
    inline_dict.set("Kind", Object::name("Inline"));
    // In order: a dictionary held directly, a reference to one, a reference to a stream, whose own
    // dictionary counts, a reference to an integer, a reference to an object the document does not
    // have, a plain integer and a null.
    const Object cases[] = {
        Object(inline_dict), Object::reference(6, 0), Object::reference(5, 0), Object::reference(7, 0),
        Object::reference(99, 0), Object::integer(3), Object(),
    };
    for (const Object& o : cases) {
        // Keeps the object read from the document alive while `got` points into it. It starts
        // empty for each case, so nothing is held over from the one before.
        SharedObject hold;
        const Dict* got = borrowed_dict(doc, o, hold);
        const auto want = doc.dict(o);
        // Both must agree on whether there is a dictionary before either is read, so a mismatch
        // ends the test here.
        ASSERT_EQ(got != nullptr, want.has_value());
        if (got) {
            EXPECT_EQ(*got, *want);
        }
    }
}

// The Form found in place is the one `form_call` copies out.
TEST(FormEntryRead, AgreesWithTheCopiedCall) {
    const Document doc = interp_doc();
    const Dict resources = page_resources();
    // One walk for each way of finding the Form, both starting from the same counts and budget.
    // With a shared walk, the second lookup would begin with what the first had already spent.
    lines::FormWalk a, b;
    const dovel_content::Matrix ctm{2, 0, 0, 2, 10, 10};
    auto entry = lines::form_entry(doc, resources, "Fm", ctm, {}, a);
    auto call = lines::form_call(doc, resources, "Fm", ctm, {}, b);
    ASSERT_TRUE(entry && call);
    EXPECT_EQ(entry->content, call->content);
    EXPECT_EQ(entry->matrix, call->matrix);
    EXPECT_EQ(entry->reference, call->reference);
    ASSERT_TRUE(entry->resources && call->resources);
    EXPECT_EQ(*entry->resources, *call->resources);
    // The first keeps the Form's object as found and the second a copy of its stream, so the
    // dictionaries are compared by content.
    EXPECT_EQ(entry->form->as_stream()->dict, call->form.dict);
    // Finding the Form in place must count and cost the same as copying it, otherwise the limits
    // of a walk would depend on which of the two was used.
    EXPECT_EQ(a.entered, b.entered);
    EXPECT_EQ(a.budget.remaining, b.budget.remaining);
    // /F1 is in the resources but as a font, and /Nope is not there at all; neither names a Form.
    // This uses walk `a` again, so it has to come after the counters are compared.
    for (const char* name : {"F1", "Nope"}) EXPECT_FALSE(lines::form_entry(doc, resources, name, ctm, {}, a)) << name;
}

// The inlined placement product gives the matrix's own product bit for
// bit, zeros of either sign, infinities and NaNs among the entries.
TEST(GlyphPlacement, InlinedProductEqualsTheMatrixBitForBit) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double values[] = {0.0, -0.0, 1.0, -1.0, 0.5, 1e-300, 1e300, inf, -inf, nan, 12.25, -7.125};
    // Equal means the same bytes, which keeps 0.0 and -0.0 apart. NaNs are the exception: two of
    // them count as the same whatever their bits, as == would never match them.
    auto same = [](double a, double b) {
        return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
    };
    std::size_t checked = 0;
    for (double u : values)
        for (double v : values) {
            // Four shapes for each pair of values: a plain scale, a matrix with just the
            // off-diagonal entries and a shift, a full linear part with zeros of both signs as its
            // shift, and a pure shift. Multiplying each by each puts every entry into both roles.
            const Matrix ms[] = {{u, 0, 0, v, 0, 0}, {0, u, v, 0, u, v}, {u, v, -v, u, -0.0, 0.0}, {1, 0, 0, 1, u, v}};
            for (const Matrix& m : ms)
                for (const Matrix& n : ms) {
                    // The inlined product must do the same operations in the same order.
                    // Regrouping the sums would be equal on paper but could round differently, and
                    // could turn an infinity into a NaN.
                    const Matrix want = m.then(n), got = glyph_then(m, n);
                    ASSERT_TRUE(same(want.a, got.a) && same(want.b, got.b) && same(want.c, got.c) &&
                                same(want.d, got.d) && same(want.e, got.e) && same(want.f, got.f))
                        << u << " " << v;
                    ++checked;
                }
        }
    // 12 values give 144 pairs, each with 4 * 4 products: 2304 in all. The count shows that the
    // loops really ran.
    EXPECT_EQ(checked, std::size(values) * std::size(values) * 16);
}


// One placer over a run of text matrices gives the box the full product and
// Matrix::bbox give for each, bit for bit: the translation moving, then each
// entry of the linear part changing on its own (and changing back), zeros of
// either sign, infinities and NaNs among the show's values.
TEST(GlyphPlacement, KeptProductsGiveTheFullBoxBitForBit) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    auto same = [](double a, double b) {
        return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
    };
    // An identity, a quarter turn with a scale, a general matrix, one with signed zeros and an
    // infinite shift, and one with a NaN in its linear part.
    const Matrix ctms[] = {{1, 0, 0, 1, 0, 0}, {0, 2, -2, 0, 300, -0.0}, {0.75, -0.25, 0.5, 1.5, -12, 7},
                           {-0.0, 1, 1, 0.0, inf, 0}, {1, nan, 0, 1, 0, 1e300}};
    // Just the three values a placer needs; inside this test the name hides the interpreter's own
    // `Show`.
    struct Show {
        double size, th, rise;
    };
    const Show shows[] = {{10, 1, 0}, {0, 1, 0}, {-9, 0.5, 3}, {12, -1, -0.0}, {1e300, 1e10, 1}, {7, inf, 0}};
    // Each entry is the left, bottom and top of a glyph before scaling. The right side changes
    // from glyph to glyph and is passed with each box.
    const std::array<double, 3> corners[] = {{0, -0.2, 0.7}, {0, -0.25, 0.9}, {-0.5, -0.88, 0.12}};
    // Text matrices in the order a show meets them.
    std::vector<Matrix> tms;
    const Matrix starts[] = {{0, 0, 0, 0, 3, 4}, {1, 0, 0, 1, 0, 0}, {-0.0, 1, -1, -0.0, 5, 5}, {2, 0.5, -0.5, 2, 1e9, -3}};
    for (const Matrix& m : starts) {
        Matrix t = m;
        // The usual run of a show: only the shift changes from glyph to glyph, so a product of the
        // linear parts can be kept.
        for (int i = 0; i < 3; ++i) {
            tms.push_back(t);
            t.e += 6.5;
            t.f -= 0.25;
        }
        // Steps through the linear entries by member pointer and changes one at a time: a zero
        // becomes 3, another value changes sign. Each change is followed by a move with the linear
        // part unchanged and then by the old matrix, so a placer that misses a change in either
        // direction gives a wrong box.
        for (double Matrix::*entry : {&Matrix::a, &Matrix::b, &Matrix::c, &Matrix::d}) {
            Matrix changed = t;
            changed.*entry = (changed.*entry) == 0 ? 3 : -(changed.*entry);
            tms.push_back(changed);
            changed.e += 1;
            tms.push_back(changed);
            tms.push_back(t);
        }
        // These matrices differ in the sign of a zero, which == does not see. A placer that
        // decides with == whether to keep its products must still give the right bits here.
        Matrix zeros = t;
        zeros.a = zeros.a == 0 ? -0.0 : zeros.a;
        zeros.b = -0.0;
        tms.push_back(zeros);
        zeros.b = 0.0;
        tms.push_back(zeros);
    }
    std::size_t checked = 0;
    for (const Matrix& ctm : ctms)
        for (const Show& sh : shows)
            for (const auto& [x0, y0, y1] : corners) {
                // One placer serves all the matrices in turn, since what it keeps between calls is
                // the thing being tested. Making it inside the loop below would leave it nothing
                // to reuse.
                GlyphPlacer placer(sh.size, sh.th, sh.rise, ctm, x0, y0, y1);
                for (std::size_t i = 0; i < tms.size(); ++i) {
                    // Varies the right side from glyph to glyph, with a zero width among the
                    // values: i = 6 gives 0.25 * 1 = 0.25, and i = 3 gives 0.
                    const double x1 = i % 4 == 3 ? 0.0 : 0.25 * static_cast<double>(i % 5);
                    // The reference, worked out in full for each glyph: size, horizontal scale and
                    // rise first, then the text matrix, then the CTM. The order matters, as matrix
                    // products do not commute.
                    const Matrix trm =
                        glyph_then(glyph_then(Matrix{sh.size * sh.th, 0, 0, sh.size, 0, sh.rise}, tms[i]), ctm);
                    const auto want = trm.bbox(x0, y0, x1, y1);
                    const auto got = placer.box(tms[i], x1);
                    // The bounds are compared one by one, so a failure names the glyph and the
                    // side that differ.
                    for (int k = 0; k < 4; ++k)
                        ASSERT_TRUE(same(want[k], got[k]))
                            << "glyph " << i << " bound " << k << ": " << want[k] << " against " << got[k];
                    ++checked;
                }
            }
    // Each start gives 3 moves, 4 * 3 changed matrices and 2 with signed zeros, 17 in all and 68
    // for the four starts. With 5 CTMs, 6 shows and 3 corner sets that makes 6120 boxes.
    EXPECT_EQ(checked, std::size(ctms) * std::size(shows) * std::size(corners) * tms.size());
}

}  // namespace
}  // namespace dovel_edit::text::interp
