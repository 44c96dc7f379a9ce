/*
 * Pins the verdicts of the action-chain walk, the /OpenAction and /A rule, the annotation test and
 * the search for content streams. Most inputs are PDF objects written as text, opened as a
 * document and passed to the routine, whose answer is compared with a literal one. Chain cases
 * start at object 10 and reach further actions through /Next, directly, by reference or in arrays.
 * Several inputs sit just inside and just outside a limit, so a change in how steps or nesting are
 * counted makes a test fail.
 */
#include "preflight/actions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "preflight/objects.h"
#include "preflight/test_docs.h"

namespace dovel_preflight::actions_test {

using namespace dovel_preflight::test_docs;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// The chain verdict on object 10 of a document holding `objects`.
std::optional<std::string> chain_of(const std::vector<std::pair<std::uint32_t, std::string>>& objects) {
    auto pdf = PdfBuilder::minimal();
    for (const auto& [n, body] : objects) pdf.object(n, body);
    const auto doc = open_pdf(pdf);
    const auto action = doc.get(10, 0);
    // No case wants "unreadable", so a body that doesn't parse as a dictionary shows up as a
    // mismatch instead of a null dereference below.
    if (action->as_dict() == nullptr) return "unreadable";
    return chain_forbidden(doc, *action->as_dict());
}

// `depth` actions, each the direct /Next of the one before (deeper than
// the file syntax nests, so built in memory).
Dict nested(int depth) {
    // Built from the innermost action outwards: nested(3) is URI, then URI, then GoTo. None of
    // these types is forbidden, so running out of steps is the only verdict a deep chain can give.
    Dict d;
    d.set("S", Object::name("GoTo"));
    for (int i = 1; i < depth; ++i) {
        Dict outer;
        outer.set("S", Object::name("URI"));
        outer.set("Next", Object(std::move(d)));
        // The old value of d has just been moved into outer, so d must be assigned again before
        // the next round uses it.
        d = std::move(outer);
    }
    return d;
}

std::string next_array(int n) {
    std::string s = "<< /S /GoTo /Next [";
    for (int i = 0; i < n; ++i) s += "<< /S /URI >> ";
    return s + "] >>";
}

TEST(ChainForbidden, Verdicts) {
    struct Case {
        std::vector<std::pair<std::uint32_t, std::string>> objects;
        std::optional<std::string> want;
    };
    // /S may be a reference (11 0 R gives Movie), but a string or a name in another case is no
    // match. In the array of JavaScript and Launch the later element is the one reported, which
    // fixes the order of the walk. The cycle 10, 11, 10 and the dangling 99 0 R both end without a
    // verdict. The last two rows fit a cost of two steps for each array element: 1 + 2 * 511 =
    // 1023 stays within 1024, while 1 + 2 * 512 = 1025 exceeds it.
    const Case cases[] = {
        {{{10, "<< /S /JavaScript /JS (x) >>"}}, "JavaScript"},
        {{{10, "<< /S /GoTo /Next << /S /Launch >> >>"}}, "Launch"},
        {{{10, "<< /S /GoTo /Next 11 0 R >>"}, {11, "<< /S /Launch >>"}}, "Launch"},
        {{{10, "<< /S /Named /N /Print >>"}}, "Named Print"},
        {{{10, "<< /S /Named /N /NextPage >>"}}, std::nullopt},
        {{{10, "<< /S /Named /N /LastPage >>"}}, std::nullopt},
        {{{10, "<< /S /Named >>"}}, "Named"},
        {{{10, "<< /S /Named /N (Print) >>"}}, "Named"},
        {{{10, "<< /S 11 0 R >>"}, {11, "/Movie"}}, "Movie"},
        {{{10, "<< /S (JavaScript) >>"}}, std::nullopt},
        {{{10, "<< /S /javascript >>"}}, std::nullopt},
        {{{10, "<< /S /URI /Next [<< /S /JavaScript >> << /S /Launch >>] >>"}}, "Launch"},
        {{{10, "<< /S /GoTo /Next 11 0 R >>"}, {11, "<< /S /GoTo /Next 10 0 R >>"}}, std::nullopt},
        {{{10, "<< /S /GoTo /Next 11 0 R >>"}, {11, "[12 0 R << /S /SetOCGState >>]"}, {12, "<< /S /URI >>"}},
         "SetOCGState"},
        {{{10, "<< /S /GoTo /Next 11 0 R >>"}, {11, "[12 0 R 12 0 R]"}, {12, "<< /S /Hide >>"}}, "Hide"},
        {{{10, "<< /S /GoTo /Next 99 0 R >>"}}, std::nullopt},
        {{{10, "<< /S /SubmitForm /Next << /S /GoToR >> >>"}}, std::nullopt},
        {{{10, next_array(511)}}, std::nullopt},
        {{{10, next_array(512)}}, "too deeply chained"},
    };
    // The label is cut to 80 characters because the next_array bodies run to thousands.
    for (const auto& c : cases) EXPECT_EQ(chain_of(c.objects), c.want) << c.objects.front().second.substr(0, 80);
    for (const char* s : {"Launch", "Sound", "Movie", "ResetForm", "ImportData", "Hide", "SetOCGState", "Rendition",
                          "Trans", "GoTo3DView", "JavaScript", "SetState", "NOP"})
        EXPECT_EQ(chain_of({{10, std::string("<< /S /") + s + " >>"}}), s);
}

TEST(ChainForbidden, DirectlyNestedActions) {
    // The document only serves lookups here; the actions aren't in it. Each directly nested action
    // costs one step, so 1024 of them use up kMaxChainSteps exactly and the 1025th goes over.
    const auto doc = open_pdf(PdfBuilder::minimal());
    EXPECT_EQ(chain_forbidden(doc, nested(1024)), std::nullopt);
    EXPECT_EQ(chain_forbidden(doc, nested(1025)), "too deeply chained");
    EXPECT_EQ(chain_forbidden(doc, nested(5000)), "too deeply chained");
}

TEST(ChainForbidden, LongAndCyclicChainsEndWithinTheirSteps) {
    // 10,000 actions each naming the next, and a ring of them.
    auto pdf = PdfBuilder::minimal();
    for (std::uint32_t i = 0; i < 10000; ++i)
        pdf.object(10 + i, "<< /S /URI /Next " + std::to_string(11 + i) + " 0 R >>");
    // Closes the chain back to object 10, but the steps run out long before the walk gets there.
    pdf.object(10010, "<< /S /URI /Next 10 0 R >>");
    const auto doc = open_pdf(pdf);
    EXPECT_EQ(chain_forbidden(doc, *doc.get(10, 0)->as_dict()), "too deeply chained");
    auto ring = PdfBuilder::minimal();
    // Each action names the next one and the one seven further on, modulo 100: object 10 names 11
    // and 17, object 109 names 10 and 16. Every object is thus named twice, and the walk ends
    // without a verdict only if repeats are dropped.
    for (std::uint32_t i = 0; i < 100; ++i)
        ring.object(10 + i, "<< /S /URI /Next [" + std::to_string(10 + (i + 1) % 100) + " 0 R " +
                                std::to_string(10 + (i + 7) % 100) + " 0 R] >>");
    const auto rdoc = open_pdf(ring);
    EXPECT_EQ(chain_forbidden(rdoc, *rdoc.get(10, 0)->as_dict()), std::nullopt);
}

TEST(Forbidden, OpenActionValues) {
    auto pdf = PdfBuilder::minimal();
    pdf.object(10, "<< /S /JavaScript >>");
    pdf.object(11, "<< /S /GoTo /D [3 0 R /Fit] >>");
    const auto doc = open_pdf(pdf);
    auto value = value_of;
    // An array is a destination, not an action, so it is kept. The two values after it count as
    // null and must go, although neither holds a forbidden action.
    EXPECT_FALSE(forbidden(doc, value("[3 0 R /Fit]")));
    EXPECT_TRUE(forbidden(doc, value("99 0 R")));
    EXPECT_TRUE(forbidden(doc, value("null")));
    EXPECT_TRUE(forbidden(doc, value("10 0 R")));
    EXPECT_FALSE(forbidden(doc, value("11 0 R")));
    EXPECT_FALSE(forbidden(doc, value("4 0 R")));  // a stream
    EXPECT_FALSE(forbidden(doc, value("/Name")));
}

TEST(IsAnnotation, Rules) {
    auto pdf = PdfBuilder::minimal();
    pdf.object(10, "[0 0 1 1]");
    const auto doc = open_pdf(pdf);
    // Returns a copy, so the dictionary doesn't depend on the parsed object outliving the call.
    // The text must be a dictionary, as the pointer isn't checked.
    auto dict = [](const std::string& text) { return *value_of(text).as_dict(); };
    struct Case {
        std::string text;
        bool listed;
        bool want;
    };
    // The first three rows differ only in the listing and /P: either one is enough beside /Subtype
    // and /Rect. The /Rect given as 10 0 R must be resolved to count as an array, and /Type /Annot
    // needs nothing else.
    const Case cases[] = {
        {"<< /Subtype /Link /Rect [0 0 1 1] >>", false, false},
        {"<< /Subtype /Link /Rect [0 0 1 1] >>", true, true},
        {"<< /Subtype /Link /Rect [0 0 1 1] /P 3 0 R >>", false, true},
        {"<< /Subtype /Link /Rect 10 0 R /P 3 0 R >>", false, true},
        {"<< /Subtype /Link /Rect (x) >>", true, false},
        {"<< /Type /Annot >>", false, true},
        {"<< /Rect [0 0 1 1] >>", true, false},
    };
    for (const auto& c : cases) {
        const auto d = dict(c.text);
        EXPECT_EQ(is_annotation(doc, d, d.name("Type"), d.name("Subtype"), c.listed), c.want) << c.text;
    }
}

TEST(ReferencedContent, PageContentAndGlyphProcedures) {
    PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R 13 0 R] /Count 2 /MediaBox [0 0 10 10] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /T3 << /Subtype /Type3 "
                  "/CharProcs << /a 20 0 R >> >> >> >> >>");
    // Page 3 reaches its streams through this array object, so 5, 6 and 7 are expected in the
    // result and 4 itself isn't.
    pdf.object(4, "[5 0 R 6 0 R 7 0 R]");
    // The streams are identical, so only the references to them can decide which ones are found.
    for (std::uint32_t n : {5u, 6u, 7u, 8u, 20u, 21u, 22u}) pdf.stream(n, "", "q Q");
    // Nine levels of direct dictionaries hide this font; eight don't.
    std::string deep = "<< /Subtype /Type3 /CharProcs << /b 21 0 R >> >>";
    for (int i = 0; i < 8; ++i) deep = "<< /K " + deep + " >>";
    // No page refers to objects 9 and 10: their fonts can be found only because the search covers
    // the whole object list.
    pdf.object(9, deep);
    std::string deeper = "<< /Subtype /Type3 /CharProcs << /c 22 0 R >> >>";
    for (int i = 0; i < 9; ++i) deeper = "<< /K " + deeper + " >>";
    pdf.object(10, deeper);
    pdf.object(13, "<< /Type /Page /Parent 2 0 R /Contents [8 0 R] >>");
    const auto doc = open_pdf(pdf);
    const RefSet got = referenced_content(doc, objects(doc));
    // 22 is absent because its font lies one level past kMaxType3Depth.
    const RefSet want{{5, 0}, {6, 0}, {7, 0}, {8, 0}, {20, 0}, {21, 0}};
    EXPECT_EQ(got, want);
}

}  // namespace dovel_preflight::actions_test
