/*
 * Runs the graphics state scan over small PDF documents built in memory and compares the messages
 * it reports with the expected lists. Each case goes through gstate_findings, which builds the
 * document, lists its objects, runs the check and returns the collected messages. One test varies
 * the entries of a state, one varies where a state sits in the document, and one uses very deep
 * and very long inputs. Lists are compared as whole vectors, so the order of findings and the
 * absence of extra ones are tested too.
 */
#include "preflight/gstate.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "preflight/objects.h"
#include "preflight/test_docs.h"

namespace dovel_preflight::gstate_test {

using namespace dovel_preflight::test_docs;

// These are complete message texts, so a change to the wording of a finding has to be made here as
// well.
constexpr std::string_view kTr = "A graphics state has a transfer function (TR)";
constexpr std::string_view kTr2 = "A graphics state has a transfer function (TR2) other than Default";
constexpr std::string_view kHtp = "A graphics state has a halftone phase (HTP)";
constexpr std::string_view kBadType = "A halftone's HalftoneType is missing or isn't an integer";
constexpr std::string_view kName = "A halftone has a HalftoneName";
constexpr std::string_view kMisplaced =
    "A halftone has a transfer function, which only a non-primary colorant's halftone may have";
constexpr std::string_view kNotName = "A graphics state has a rendering intent that isn't a name";

// Builds the message for one type number; the number is passed as text, as in type("-3").
std::string type(std::string_view t) { return fmt::format("A halftone has type {}: only types 1 and 5 are allowed", t); }
std::string no_tf(std::string_view c) { return fmt::format("The halftone for the colorant {} has no transfer function", c); }
std::string intent(std::string_view i) {
    return fmt::format("A graphics state has the rendering intent {}, which isn't a standard one", i);
}

// The findings of a one-page document whose page lists the graphics states
// /G0 (and /G1) with the bodies given, plus further objects.
std::vector<std::string> gstate_findings(const std::string& g0, const std::string& g1 = "",
                                         const std::vector<std::pair<std::uint32_t, std::string>>& more = {},
                                         const std::string& page_extra = "") {
    // When `page_extra` is given it replaces the whole resources entry, so `g0` and `g1` then have
    // no effect and the caller has to supply /Resources itself.
    std::string states = "/G0 " + g0;
    if (!g1.empty()) states += " /G1 " + g1;
    auto pdf = page_doc(page_extra.empty() ? "/Resources << /ExtGState << " + states + " >> >>" : page_extra);
    for (const auto& [n, body] : more) pdf.object(n, body);
    const auto doc = open_pdf(pdf);
    // Lookup keeps references to both the document and this list, so the two must outlive the
    // check.
    const auto list = dovel_preflight::objects(doc);
    Collector sink;
    gstate::check(Lookup(doc, list), sink);
    return messages(sink);
}

using V = std::vector<std::string>;

// Covers the values of each entry, mostly with one state per document. Null counts as absent, and
// a TR of /Identity is still reported, while TR2 is accepted only as /Default.
TEST(GraphicsStates, Entries) {
    struct Case {
        std::string g0, g1;
        V want;
    };
    // Two cases fix the order within a kind of finding. Types 6 and 10 come out as numbers, where
    // sorting as text would put 10 first, and the intent Alpha precedes Zeta although Zeta belongs
    // to the first state. In the last case Spot2's type 6 goes unreported, because the components
    // of a component are not examined.
    const Case cases[] = {
        {"<< /TR2 /Default >>", "", {}},
        {"<< /TR2 10 0 R >>", "", {std::string(kTr2)}},
        {"<< /TR /Identity >>", "", {std::string(kTr)}},
        {"<< /TR null >>", "", {}},
        {"<< /HTP [0 0] >>", "", {std::string(kHtp)}},
        {"<< /RI /Perceptual >>", "", {}},
        {"<< /RI /Custom >>", "", {intent("Custom")}},
        {"<< /RI 1 >>", "", {std::string(kNotName)}},
        {"<< /RI /Zeta >>", "<< /RI /Alpha /TR /Identity >>", {std::string(kTr), intent("Alpha"), intent("Zeta")}},
        {"<< /HT /Default >>", "", {}},
        {"<< /HT << /HalftoneType 1 >> >>", "", {}},
        {"<< /HT << /HalftoneType 1.0 >> >>", "", {std::string(kBadType)}},
        {"<< /HT << >> >>", "", {std::string(kBadType)}},
        {"<< /HT << /HalftoneType 1 /HalftoneName (x) >> >>", "", {std::string(kName)}},
        {"<< /HT << /HalftoneType 1 /TransferFunction /Identity >> >>", "", {std::string(kMisplaced)}},
        {"<< /HT 10 0 R >>", "<< /HT << /HalftoneType 10 >> >>", {type("6"), type("10")}},
        {"<< /HT << /HalftoneType -3 >> >>", "", {type("-3")}},
        {"<< /HT << /HalftoneType 5 /Cyan << /HalftoneType 1 /TransferFunction /Identity >> >> >>",
         "",
         {std::string(kMisplaced)}},
        {"<< /HT << /HalftoneType 5 /Spot1 << /HalftoneType 1 >> /Default << /HalftoneType 1 >> >> >>",
         "",
         {no_tf("Spot1")}},
        {"<< /HT << /HalftoneType 5 /Spot1 << /HalftoneType 1 /TransferFunction /Identity >> >> >>", "", {}},
        {"<< /HT << /HalftoneType 5 /Spot1 7 /Cyan 8 /Default null /Type /Halftone >> >>",
         "",
         {std::string(kBadType), no_tf("Spot1")}},
        {"<< /HT << /HalftoneType 5 /Spot1 << /HalftoneType 5 /Spot2 << /HalftoneType 6 >> >> >> >>",
         "",
         {no_tf("Spot1")}},
    };
    for (const auto& c : cases) {
        // Object 10 is a type 6 halftone held in a stream, so /HT 10 0 R also shows that a
        // stream's dictionary is judged. As the value of TR2 it merely counts as something other
        // than Default.
        const V got = gstate_findings(c.g0, c.g1, {{10, "<< /HalftoneType 6 /Width 1 /Height 1 /Length 0 >>\nstream\n\nendstream"}});
        EXPECT_EQ(got, c.want) << c.g0 << " " << c.g1;
    }
}

// Covers the places where a state is looked for and those left out. With an empty expected list,
// the state must stay unreported even though its content would otherwise give a finding.
TEST(GraphicsStates, WhereTheyAreFound) {
    struct Case {
        std::string name;
        std::string page_extra;
        std::vector<std::pair<std::uint32_t, std::string>> more;
        V want;
    };
    // In the shared case, object 13 is reached as both A and B, and the form's resources lead back
    // to object 10, yet each message appears once. In the cycle case, taking object 10 as
    // resources marks it processed, so its ExtGState entry, which refers to object 10 again, is
    // not taken as a map of states and the TR stays unreported.
    const Case cases[] = {
        {"a shading pattern's own graphics state",
         "/Resources << /Pattern << /P0 << /PatternType 2 /Shading 10 0 R /ExtGState << /HTP [1 1] >> >> >> >>",
         {{10, "<< /ShadingType 2 >>"}},
         {std::string(kHtp)}},
        {"inside /PieceInfo", "/PieceInfo << /App << /Private << /Resources << /ExtGState << /G << /TR /Identity >> >> >> >> >> >>",
         {}, {}},
        {"a page not reachable from the trailer", "/Resources << >>",
         {{10, "<< /Type /Page /Resources << /ExtGState << /G << /TR /Identity >> >> >> >>"}}, {}},
        {"a form's default resources through the catalog", "/Resources << >>",
         {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /DR << /ExtGState << /G << /HTP 1 >> >> >> >> >>"}},
         {std::string(kHtp)}},
        {"shared resources and states through references", "/Resources 10 0 R",
         {{10, "<< /ExtGState 11 0 R /XObject << /X 12 0 R >> >>"},
          {11, "<< /A 13 0 R /B 13 0 R >>"},
          {12, "<< /Subtype /Form /BBox [0 0 1 1] /Resources 10 0 R /Length 0 >>\nstream\n\nendstream"},
          {13, "<< /TR /Identity /RI /Odd >>"}},
         {std::string(kTr), intent("Odd")}},
        {"an ExtGState cycle", "/Resources 10 0 R",
         {{10, "<< /ExtGState 10 0 R /Resources 10 0 R /TR /Identity >>"}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(gstate_findings("", "", c.more, c.page_extra), c.want) << c.name;
}

TEST(GraphicsStates, DeepAndLongInputsEnd) {
    // Nesting past the walk's depth is not examined; a long chain of
    // references is walked through the queue.
    std::string deep = "<< /TR /Identity >>";
    // The value of /G is an array, so it is not taken as a state. The walk enters the outermost
    // array at depth 3 and the last one at depth 128, 126 of the 200.
    for (int i = 0; i < 200; ++i) deep = "[" + deep + "]";
    EXPECT_EQ(gstate_findings("", "", {{10, "<< /Resources << /ExtGState << /G " + deep + " >> >> >>"}},
                              "/Extra 10 0 R /Resources << >>"),
              V{});
    std::vector<std::pair<std::uint32_t, std::string>> chain;
    // Objects 10 to 5009 each point to the next, 5000 links in all. Each queued object starts
    // again at depth 0, so the depth limit of 128 does not cut the chain short.
    for (std::uint32_t n = 10; n < 5010; ++n) chain.emplace_back(n, fmt::format("<< /Next {} 0 R >>", n + 1));
    chain.emplace_back(5010, "<< /Resources << /ExtGState << /G << /HTP 0 >> >> >> >>");
    // An HTP of 0 is still reported, since any value but null counts.
    EXPECT_EQ(gstate_findings("", "", chain, "/Extra 10 0 R /Resources << >>"), V{std::string(kHtp)});
}

}  // namespace dovel_preflight::gstate_test
