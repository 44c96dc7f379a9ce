// The redaction tools through the MCP front end: redact_mark's argument
// checks in their order with their kinds, the marks each way of marking
// makes (areas, overlay, style, undo steps, counters), the match cap of the
// text searches, and redact_apply, redact_clear, doc_hidden_info and
// doc_remove_hidden with their refusals and results.
#include "automation/redaction.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "automation/mcp.h"
#include "automation/mcp_call_testing.h"
#include "cos/object.h"
#include "cos/document/document.h"
#include "cos/file_id.h"
#include "automation/summary.h"
#include "engine/document.h"
#include "engine/test_docs.h"
#include "measure/annotation.h"
#include "render/raster.h"
#include "testing/pdf_builder.h"
#include "testing/corpus.h"

namespace dovel_automation::redaction_test {

using Json = nlohmann::json;
using mcp::McpServer;

// Copies the bytes, so the string may go away once the call returns; the result is shared and
// read-only.
std::shared_ptr<const std::vector<std::uint8_t>> bytes_of(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// Page 1: three lines; page 2: one line.
std::string two_pages() {
    // Td moves are relative, so page 1's lines sit at y 700, 686 and 672. The tests lean on the
    // wording: "secret" is in small letters on page 1 and capitalised on page 2, "John" comes back
    // inside the e-mail address, and "beta" ends one line while "gamma" starts the next. Changing
    // a word here changes expected counts below.
    return dovel_testing::PdfBuilder::helvetica_pages(
               {"BT /F 12 Tf 72 700 Td (Contact John Smith at 555-123-4567 or john@example.com.) Tj "
                "0 -14 Td (The secret plan: alpha beta) Tj 0 -14 Td (gamma delta) Tj ET",
                "BT /F 12 Tf 72 700 Td (Secret words here) Tj ET"})
        .build();
}

// One page of `n` letters a, in lines of at most 100.
std::string letters(std::size_t n) {
    // The ' operator goes down one line by the 1.5 pt leading and then shows its string. 10001
    // letters make 101 lines, the last holding a single letter at y 700 - 101 * 1.5 = 548.5, so
    // the largest page used here still fits its sheet.
    std::string content = "BT /F 1 Tf 1.5 TL 10 700 Td";
    for (std::size_t done = 0; done < n; done += 100) content += fmt::format(" ({}) '", std::string(std::min<std::size_t>(100, n - done), 'a'));
    return dovel_testing::PdfBuilder::helvetica_pages({content + " ET"}).build();
}

// A page about a secret plan with a bookmark titled after it.
std::string with_bookmark() {
    dovel_testing::PdfBuilder b = dovel_testing::PdfBuilder::helvetica_pages(
        {"BT /F 12 Tf 72 700 Td (The Secret plan) Tj ET"});
    // Object 1 is given again so that the catalog can point at the outline. The bookmark's
    // destination names the page as object 10, so it depends on the number helvetica_pages gives
    // the first page.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R >>");
    b.object(20, "<< /Type /Outlines /First 21 0 R /Last 21 0 R /Count 1 >>");
    b.object(21, "<< /Title (Secret plan) /Parent 20 0 R /Dest [10 0 R /Fit] >>");
    return b.build();
}

// A server with one document already open. The default id of 1 in the helpers below stands for
// that first document; a test that opens a second one addresses it as 2.
struct Server {
    McpServer server;
    explicit Server(const std::string& pdf, const std::string& name = "a.pdf") { open(pdf, name); }
    DocId open(const std::string& pdf, const std::string& name) {
        // A failed open is recorded but does not stop the test: the id becomes 0, and the calls
        // that follow report their own failures.
        auto id = server.automation().session().open(name, std::nullopt, bytes_of(pdf), std::nullopt);
        EXPECT_TRUE(id) << (id ? "" : id.error().message());
        return id.value_or(0);
    }
    // Takes the route a client takes, which hands back an error as bare text. Tests that need the
    // kind of an error call automation().call directly instead.
    std::expected<Json, std::string> call(const std::string& tool, const Json& args) {
        return mcp_testing::call(server, tool, args);
    }
    // For calls that have to succeed. EXPECT does not end the test, so a failure is logged with
    // the tool and its arguments and an empty object is returned in place of the result.
    Json must(const std::string& tool, const Json& args) {
        auto r = call(tool, args);
        EXPECT_TRUE(r) << tool << " " << args.dump() << ": " << (r ? "" : r.error());
        return r.value_or(Json::object());
    }
    // The lookup is dereferenced unchecked, so the id must belong to an open document.
    const dovel_engine::document::Document& doc(DocId id = 1) { return *server.automation().session().get(id); }
    // Used after refused calls to show that the document was left as it was, and after accepted
    // ones to show how many steps a call adds.
    std::size_t undo_steps(DocId id = 1) { return doc(id).editor->undo.size(); }
    // Label of the newest step. Needs at least one step, since back() on an empty container is
    // undefined.
    std::string undo_label(DocId id = 1) { return doc(id).editor->undo.back().label.text; }
    // The annotation at a 0-based page and /Annots position.
    dovel_cos::object::Dict annot(std::uint64_t page, std::uint64_t index, DocId id = 1) {
        // The page counts from 0 here but from 1 in tool arguments and results, so page 2 of a
        // call is page 1 here. When there is no such annotation the test fails and gets an empty
        // dictionary.
        auto found = dovel_measure::annot(doc(id).editor->cos, page, index);
        EXPECT_TRUE(found) << (found ? "" : found.error().message());
        return found ? found->second : dovel_cos::object::Dict();
    }
};

// A missing key and a value that is not an array both give an empty list. An entry that is not a
// number becomes -1, which keeps the length and lets the comparison with the expected list fail.
std::vector<double> numbers(const dovel_cos::object::Dict& d, const char* key) {
    std::vector<double> out;
    const auto* v = d.get(key);
    if (!v || !v->as_array()) return out;
    for (const auto& n : *v->as_array()) out.push_back(n.as_f64().value_or(-1));
    return out;
}

// Whether two lists of numbers agree to within 0.001 each.
bool near(const std::vector<double>& a, const std::vector<double>& b) {
    // The sizes have to be compared first: the loop indexes both lists by the length of the first.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 0.001) return false;
    return true;
}

// Gives no value for a missing key or one that is not a string, so a test can tell an absent entry
// from an empty text.
std::optional<std::string> text_of(const dovel_cos::object::Dict& d, const char* key) {
    const auto* v = d.get(key);
    if (!v || !v->as_string()) return std::nullopt;
    return v->as_string()->to_text();
}

// The list that ends two of the messages below, the one for an unknown code and the one for an
// empty list of codes. Its order is part of what is compared.
const char* const kFoia =
    "allowed in foia: (b)(1)(A), (b)(1)(B), (b)(2), (b)(3)(A), (b)(3)(B), (b)(4), (b)(5), (b)(6), (b)(7)(A), "
    "(b)(7)(B), (b)(7)(C), (b)(7)(D), (b)(7)(E), (b)(7)(F), (b)(8), (b)(9)";

// Several cases carry two mistakes, and the expected message shows which check comes first. With
// page, pages and rect together, for instance, the clash of page and pages is reported, and rect
// is complained about once page is gone.
TEST(RedactMark, RefusalsInTheirOrder) {
    Server s(two_pages());
    // Arg is a call that is wrong in itself; Fail is a well-formed call that cannot be carried
    // out, as when no document has the id or the text is not found. Hence id -1 is Arg while id 7
    // is Fail.
    enum Kind { Arg, Fail };
    struct Case {
        Json args;
        std::string message;
        Kind kind;
    };
    // A valid rectangle, so that a case using it is refused for its other arguments.
    const Json rect = {10, 10, 50, 50};
    // One entry over the limit of 1000. The words all differ, so dropping duplicates could not
    // bring the list back under it.
    Json many_words = Json::array();
    for (int i = 0; i < 1001; ++i) many_words.push_back(fmt::format("w{}", i));
    // In these braces the JSON library makes an object of a list whose elements are all pairs
    // starting with a string, and an array of other lists: {"pages", {1}} is the key pages with
    // the array [1]. An empty array has to be spelled Json::array(). The document has two pages,
    // so 3 is the first page number out of range.
    const Case cases[] = {
        {{{"doc", 7}, {"find", "x"}}, "no open document with id 7 (see doc_list)", Fail},
        {{{"doc", -1}, {"find", "x"}}, "doc must be positive", Arg},
        {{{"doc", 1}, {"page", 1}, {"pages", {1}}, {"rect", rect}}, "pass page or pages, not both", Arg},
        {{{"doc", 1}, {"pages", {1}}, {"rect", rect}}, "rect requires page, not pages", Arg},
        {{{"doc", 1}, {"pages", "1"}, {"find", "x"}}, "pages must be an array of integers", Arg},
        {{{"doc", 1}, {"page", 3}, {"find", "x"}}, "page 3 is out of range: the document has 2 pages", Arg},
        {{{"doc", 1}, {"pages", {0}}, {"find", "x"}}, "page numbers start at 1 (got 0)", Arg},
        {{{"doc", 1}, {"find", "x"}, {"overlay", 5}}, "overlay must be a string", Arg},
        {{{"doc", 1}, {"find", "x"}, {"overlay", "x"}, {"code_set", "foia"}},
         "pass overlay or code_set with codes, not both", Arg},
        {{{"doc", 1}, {"find", "x"}, {"code_set", "fo\"ia"}},
         "unknown code_set \"fo\\\"ia\"; allowed: foia, privacy-act", Arg},
        {{{"doc", 1}, {"find", "x"}, {"code_set", "foia"}}, "missing argument codes", Arg},
        {{{"doc", 1}, {"find", "x"}, {"code_set", "foia"}, {"codes", {"(b)(6)", "(d)(5)"}}},
         std::string("unknown code \"(d)(5)\"; ") + kFoia, Arg},
        {{{"doc", 1}, {"find", "x"}, {"code_set", "foia"}, {"codes", Json::array()}},
         std::string("codes is empty; ") + kFoia, Arg},
        {{{"doc", 1}, {"find", "x"}, {"codes", {"(b)(6)"}}}, "codes needs code_set", Arg},
        {{{"doc", 1}, {"find", "x"}, {"author", 3}}, "author must be a string", Arg},
        {{{"doc", 1}, {"find", "x"}, {"fill", "mauve"}}, "\"mauve\" is not a colour (use #RRGGBB or a name)", Arg},
        {{{"doc", 1}}, "pass exactly one of rect (with page), find, words, pattern, regex or whole_pages: true", Arg},
        {{{"doc", 1}, {"whole_pages", false}},
         "pass exactly one of rect (with page), find, words, pattern, regex or whole_pages: true", Arg},
        {{{"doc", 1}, {"find", "x"}, {"pattern", "ssn"}},
         "pass exactly one of rect (with page), find, words, pattern, regex or whole_pages: true", Arg},
        {{{"doc", 1}, {"find", "x"}, {"whole_pages", true}},
         "pass exactly one of rect (with page), find, words, pattern, regex or whole_pages: true", Arg},
        {{{"doc", 1}, {"whole_pages", "yes"}}, "whole_pages must be true or false", Arg},
        {{{"doc", 1}, {"pattern", "ssn"}, {"case_sensitive", true}},
         "case_sensitive and whole_words apply only to find or words", Arg},
        {{{"doc", 1}, {"whole_pages", true}, {"whole_words", true}},
         "case_sensitive and whole_words apply only to find or words", Arg},
        {{{"doc", 1}, {"pattern", "ssn"}, {"validate", "luhn"}}, "validate applies only to regex", Arg},
        {{{"doc", 1}, {"rect", rect}}, "missing argument page", Arg},
        {{{"doc", 1}, {"page", 1}, {"rect", {1, 2, 3}}}, "rect must be 4 numbers", Arg},
        {{{"doc", 1}, {"page", 1}, {"rect", {"1", 2, 3, 4}}}, "rect must be 4 numbers", Arg},
        {{{"doc", 1}, {"page", 1}, {"rect", "1 2 3 4"}}, "rect must be 4 numbers", Arg},
        {{{"doc", 1}, {"pattern", "zip"}}, "unknown pattern \"zip\"", Arg},
        {{{"doc", 1}, {"regex", "[0-9]+"}, {"validate", "crc"}},
         "unknown validate \"crc\"; allowed: luhn, mod97, iban", Arg},
        {{{"doc", 1}, {"regex", ""}}, "regex is empty", Arg},
        {{{"doc", 1}, {"regex", std::string(1025, 'a')}}, "regex is 1025 bytes long; at most 1024 are allowed", Arg},
        {{{"doc", 1}, {"regex", "a*"}},
         "regex matches the empty string, so it would mark nothing useful; require at least one character", Arg},
        {{{"doc", 1}, {"regex", 5}}, "regex must be a string", Arg},
        {{{"doc", 1}, {"words", many_words}}, "words has 1001 entries; at most 1000 are allowed", Arg},
        {{{"doc", 1}, {"words", {"", "  ", "\t"}}}, "words must hold at least one non-empty word or phrase", Arg},
        {{{"doc", 1}, {"words", {"a", 5}}}, "words must be an array of strings", Arg},
        {{{"doc", 1}, {"find", "zebra"}}, "nothing matched, so nothing was marked", Fail},
        {{{"doc", 1}, {"find", ""}}, "nothing matched, so nothing was marked", Fail},
        {{{"doc", 1}, {"pattern", "iban"}}, "nothing matched, so nothing was marked", Fail},
    };
    // Each case runs twice, through the front end for the message and directly for the kind. That
    // is harmless only as long as a refused call changes nothing, which is checked after the loop.
    for (const auto& c : cases) {
        const auto r = s.call("redact_mark", c.args);
        // ASSERT rather than EXPECT, because reading error() from a result that holds a value is
        // undefined.
        ASSERT_FALSE(r) << c.args.dump();
        EXPECT_EQ(r.error(), c.message) << c.args.dump();
        // The same call below the front end, where the error still carries its kind.
        const auto direct = s.server.automation().call("redact_mark", c.args);
        ASSERT_FALSE(direct);
        EXPECT_EQ(direct.error().kind(), c.kind == Arg ? ToolError::Kind::Argument : ToolError::Kind::Failure)
            << c.args.dump();
    }
    // An expression the engine refuses keeps the engine's words after ours.
    const auto invalid = s.call("redact_mark", {{"doc", 1}, {"regex", "(a"}});
    // Only our own prefix is compared, so the test does not depend on how the regex engine words
    // its complaint.
    ASSERT_FALSE(invalid);
    EXPECT_TRUE(invalid.error().starts_with("invalid or too complex regex: ")) << invalid.error();
    // One server serves the whole table, so a step or mark left behind by any of the refused
    // calls, on either route, would show up here.
    EXPECT_EQ(s.undo_steps(), 0u);
    EXPECT_EQ(s.doc().redaction_marks(), 0u);
}

TEST(RedactMark, PagesRectsAndWholePages) {
    // The three calls below work on the same document and build on each other: the marks pending
    // go 1, 2, 4 and the undo steps end at 3.
    Server s(two_pages());
    // Page 2 with whole_pages marks only page 2, its corners upper-left,
    // upper-right, lower-left, lower-right; nulls count as absent.
    Json r = s.must("redact_mark", {{"doc", 1}, {"page", 2}, {"whole_pages", true}, {"pages", nullptr},
                                    {"find", nullptr}, {"overlay", nullptr}, {"fill", nullptr}});
    // The null arguments must neither clash with page nor count as a second way of marking, or the
    // call would have been refused.
    EXPECT_EQ(r["marked"], 1);
    EXPECT_EQ(r["pages_marked"], Json::array({2}));
    EXPECT_EQ(r["marks_pending"], 1);
    EXPECT_FALSE(r.contains("matched_words"));
    EXPECT_EQ(s.undo_label(), "Add redaction mark");
    // First annotation of the second page: the tool speaks of page 2, the helper of index 1.
    auto d = s.annot(1, 0);
    EXPECT_TRUE(near(numbers(d, "QuadPoints"), {0, 792, 612, 792, 0, 0, 612, 0}));
    // No author was given, so the default name is filled in; likewise the fill falls back to
    // black, written as three zeros.
    EXPECT_EQ(text_of(d, "T"), "Dovel");
    EXPECT_EQ(numbers(d, "IC"), (std::vector<double>{0, 0, 0}));
    // Without overlay text the mark has neither the text nor the default appearance that would
    // style it.
    EXPECT_FALSE(text_of(d, "OverlayText").has_value());
    EXPECT_EQ(d.get("DA"), nullptr);

    // A rect on page 1 (top-left view points), with codes twice and out of
    // order, a fill and an author; earlier marks still count as pending.
    r = s.must("redact_mark", {{"doc", 1}, {"page", 1}, {"rect", {100.25, 50, 10, 20}}, {"code_set", "foia"},
                               {"codes", {"(b)(7)(C)", "(b)(6)", "(b)(6)"}}, {"fill", "#ff0000"}, {"author", "Ann"}});
    EXPECT_EQ(r["marked"], 1);
    EXPECT_EQ(r["pages_marked"], Json::array({1}));
    EXPECT_EQ(r["marks_pending"], 2);
    // Index 0 although it is the second mark made, since positions are counted per page. The rect
    // is read as two corners and kept in the order given: on a page 792 high, y 50 becomes 792 -
    // 50 = 742 and y 20 becomes 772, and x 100.25 stays first though it lies to the right of 10.
    d = s.annot(0, 0);
    // The corners as the view rectangle names them, y turned up.
    EXPECT_TRUE(near(numbers(d, "QuadPoints"), {100.25, 742, 10, 742, 100.25, 772, 10, 772}))
        << testing::PrintToString(numbers(d, "QuadPoints"));
    // The codes come out sorted, without the repeated one, and joined with a comma and a space.
    EXPECT_EQ(text_of(d, "OverlayText"), "(b)(6), (b)(7)(C)");
    // Red, automatic size, centred, Helvetica, no repeat.
    EXPECT_EQ(text_of(d, "DA"), "1 0 0 rg /Helv 0 Tf");
    // A missing Q compares as an absent value here, so the check fails cleanly instead of
    // following a null pointer.
    EXPECT_EQ(d.get("Q") ? d.get("Q")->as_f64() : std::nullopt, std::optional<double>(1));
    EXPECT_EQ(d.get("Repeat"), nullptr);
    EXPECT_EQ(numbers(d, "IC"), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(text_of(d, "T"), "Ann");

    // Every page whole: one batch of two marks.
    r = s.must("redact_mark", {{"doc", 1}, {"whole_pages", true}, {"overlay", ""}});
    // Both pages already carry a mark from the calls above. Whole-page marks are added beside
    // those and do not replace them, so 2 + 2 = 4 are pending.
    EXPECT_EQ(r["marked"], 2);
    EXPECT_EQ(r["pages_marked"], Json::array({1, 2}));
    EXPECT_EQ(r["marks_pending"], 4);
    EXPECT_EQ(s.undo_label(), "Mark for redaction");
    // Three accepted calls, three steps: the batch of two marks is undone as one.
    EXPECT_EQ(s.undo_steps(), 3u);
}

// The counts follow from the wording of two_pages. "John" as a whole word is found twice because
// case is ignored and the @ after "john" ends a word. The luhn case finds the phone number, but
// 555-123-4567 has the check sum 38, which is not a multiple of ten, so no match is left.
TEST(RedactMark, TextModes) {
    struct Case {
        const char* name;
        Json args;
        std::size_t marked;
        Json pages;
        // One entry per mark, giving its number of quadrilaterals; the length of the list is
        // therefore the number of marks on both pages together.
        std::vector<std::size_t> quads;  // per mark, in order
        // Null means that the result must not have this key. It is filled in for the searches by
        // words, where the result reports a count for each word kept after cleaning, including
        // those found nowhere.
        Json matched_words = nullptr;
    } cases[] = {
        {"find ignores case by default", {{"find", "SECRET"}}, 2, {1, 2}, {1, 1}},
        {"find matching case", {{"find", "secret"}, {"case_sensitive", true}}, 1, {1}, {1}},
        {"whole words", {{"find", "Smit"}, {"whole_words", true}}, 0, {}, {}},
        {"not whole words", {{"find", "Smit"}}, 1, {1}, {1}},
        {"a word followed by punctuation is whole", {{"find", "John"}, {"whole_words", true}}, 2, {1}, {1, 1}},
        {"a match across a line break has a quadrilateral per line", {{"find", "beta gamma"}}, 1, {1}, {2}},
        {"pages narrow the search", {{"find", "secret"}, {"pages", {2}}}, 1, {2}, {1}},
        {"words cleaned: one entry", {{"words", {"  secret ", "secret", ""}}}, 2, {1, 2}, {1, 1},
         Json::array({{{"marked", 2}, {"word", "secret"}}})},
        {"overlapping words make overlapping marks",
         {{"words", {"John Smith", "Smith", "nowhere"}}},
         2,
         {1},
         {1, 1},
         Json::array({{{"marked", 1}, {"word", "John Smith"}},
                      {{"marked", 1}, {"word", "Smith"}},
                      {{"marked", 0}, {"word", "nowhere"}}})},
        {"pattern", {{"pattern", "email"}}, 1, {1}, {1}},
        {"regex across the space between words", {{"regex", "John Smith"}}, 1, {1}, {1}},
        {"regex across lines", {{"regex", "beta gamma"}}, 1, {1}, {2}},
        {"regex with a validator", {{"regex", "[0-9][0-9-]+[0-9]"}, {"validate", "luhn"}}, 0, {}, {}},
    };
    for (const auto& c : cases) {
        // A fresh document for each case, so that the pending marks equal the ones just made and a
        // single undo step is expected.
        Server s(two_pages());
        Json args = c.args;
        args["doc"] = 1;
        const auto r = s.call("redact_mark", args);
        // A search without a match is refused; it does not succeed with a count of 0. The empty
        // pages and quads of such cases are therefore not looked at.
        if (c.marked == 0) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), "nothing matched, so nothing was marked") << c.name;
            continue;
        }
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ((*r)["marked"], c.marked) << c.name;
        EXPECT_EQ((*r)["pages_marked"], c.pages) << c.name;
        EXPECT_EQ((*r)["marks_pending"], c.marked) << c.name;
        if (c.matched_words.is_null()) {
            EXPECT_FALSE(r->contains("matched_words")) << c.name;
        } else {
            EXPECT_EQ((*r)["matched_words"], c.matched_words) << c.name;
        }
        // However many marks a search makes, they go in as one step, and the label tells a single
        // mark from several.
        EXPECT_EQ(s.undo_steps(), 1u) << c.name;
        EXPECT_EQ(s.undo_label(), c.marked == 1 ? "Add redaction mark" : "Mark for redaction") << c.name;
        // The marks in order: page 1's first, each with its areas.
        std::vector<std::size_t> quads;
        for (std::uint64_t page = 0; page < 2; ++page) {
            // The loop has no bound of its own: asking for an annotation past the last one fails,
            // and that ends the page. It can count annotations as marks because the fixture's
            // pages have no others.
            for (std::uint64_t i = 0;; ++i) {
                auto found = dovel_measure::annot(s.doc().editor->cos, page, i);
                if (!found) break;
                // A quadrilateral is four points, so eight numbers. The match on "beta gamma" has
                // 16 numbers, 16 / 8 = 2, one area for each line it touches.
                quads.push_back(numbers(found->second, "QuadPoints").size() / 8);
            }
        }
        EXPECT_EQ(quads, c.quads) << c.name;
    }
}

// One page of 12-point Helvetica, each text at its own x and y.
std::string placed(const std::vector<std::tuple<int, int, std::string>>& texts) {
    // Tm sets an absolute position, so a text does not depend on those before it. The texts go
    // into the PDF strings unescaped: balanced parentheses, as in "(312) 555-0142", are legal
    // there, but a lone parenthesis or a backslash would break the page.
    std::string content = "BT /F 12 Tf";
    for (const auto& [x, y, t] : texts) content += fmt::format(" 1 0 0 1 {} {} Tm ({}) Tj", x, y, t);
    return dovel_testing::PdfBuilder::helvetica_pages({content + " ET"}).build();
}

// The three lists share a page, so a pattern has to find its own kind and pass over the others.
// The expected counts in the pattern test are the sizes of these lists, 10 phones and 4 cards, and
// must be changed along with them.
const std::vector<std::string> kPhones = {"Phone: 212 555 0100", "1-800-555-0199",   "(312) 555-0142",
                                          "+44 20 7946 0958",    "415-555-0123",     "Tel: 0171 234567",
                                          "202.555.0178",        "+1 646 555 0111",  "617 555 0190",
                                          "Fax: 089/1234567"};
// All four pass the Luhn check, and the third has 15 digits instead of 16. For 6011 0000 0000 0004
// the sum is 3 + 0 + 2 + 1 + 4 = 10, where the 3 comes from doubling 6 to 12 and adding its
// digits.
const std::vector<std::string> kCards = {"4111 1111 1111 1111", "5500 0000 0000 0004", "3400 0000 0000 009",
                                         "6011 0000 0000 0004"};
// Two e-mail addresses, two social security numbers, three dates and two IBANs. The spellings
// differ within a kind, such as an IBAN in groups of four and one without spaces.
const std::vector<std::string> kOthers = {"john@example.com", "a.b@mail.example.org", "123-45-6789",
                                          "234 56 7890",      "2021-03-04",           "March 3, 2021",
                                          "12/05/2020",       "DE89 3704 0044 0532 0130 00",
                                          "GB82WEST12345698765432"};

// The items one a line, with `between` on a line after each when given.
std::string one_a_line(const std::string& between) {
    // The 23 items go down from y 760 in steps of 14 and end at 452. With a line after each there
    // are 46 lines, and the last is at 760 - 45 * 14 = 130, still on the page.
    std::vector<std::tuple<int, int, std::string>> texts;
    int y = 760;
    for (const auto* list : {&kPhones, &kCards, &kOthers}) {
        for (const auto& item : *list) {
            texts.emplace_back(72, y, item);
            y -= 14;
            // The extra line keeps two numbers from standing directly under each other, so the
            // same counts are expected with and without such neighbours.
            if (!between.empty()) {
                texts.emplace_back(72, y, between);
                y -= 14;
            }
        }
    }
    return placed(texts);
}

// A table of three rows: name | phone | card | another kind, 150 points
// between columns.
std::string three_rows() {
    // The columns start at x 72, 222, 372 and 522 and the rows at y 700, 684 and 668. Phone and
    // card numbers stand side by side, so a search that ignored the column gap could run the
    // digits of two cells together.
    const std::vector<std::array<std::string, 4>> rows = {
        {"Alice Smith", "212 555 0100", "4111 1111 1111 1111", "123-45-6789"},
        {"Bob Jones", "415-555-0123", "5500 0000 0000 0004", "2021-03-04"},
        {"Carol White", "617 555 0190", "6011 0000 0000 0004", "john@example.com"}};
    std::vector<std::tuple<int, int, std::string>> texts;
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            texts.emplace_back(72 + 150 * static_cast<int>(c), 700 - 16 * static_cast<int>(r), rows[r][c]);
    return placed(texts);
}

// Numbers that follow each other on a page are the hard part: joined across a line end or a column
// gap, two of them could read as one longer number, or as none. The right count alone would not
// show that, so the extent of the marks is checked as well.
TEST(RedactMark, PatternsMatchEachLineAndEachCellOnItsOwn) {
    struct Case {
        const char* name;
        std::string pdf;
        const char* pattern;
        std::uint64_t marked;
    };
    const std::vector<Case> cases = {
        {"phones one a line", one_a_line(""), "phone", 10},
        {"cards one a line", one_a_line(""), "credit-card", 4},
        {"e-mail addresses one a line", one_a_line(""), "email", 2},
        {"SSNs one a line", one_a_line(""), "ssn", 2},
        {"dates one a line", one_a_line(""), "date", 3},
        {"IBANs one a line", one_a_line(""), "iban", 2},
        {"phones with a line between", one_a_line("some words here"), "phone", 10},
        {"cards with a line between", one_a_line("some words here"), "credit-card", 4},
        {"phones in table cells", three_rows(), "phone", 3},
        {"cards in table cells", three_rows(), "credit-card", 3},
        {"an SSN in a table cell", three_rows(), "ssn", 1},
        {"a date in a table cell", three_rows(), "date", 1},
        {"an e-mail address in a table cell", three_rows(), "email", 1},
        // A number carried on to the next line after a hyphen is one run.
        {"a hyphen carries a line on", placed({{72, 700, "Call 1-800-"}, {72, 686, "555-0199"}}), "phone", 1},
    };
    for (const auto& c : cases) {
        // A new server for each case, so that the marks on page 1 are those of this pattern and
        // can be read by index from 0.
        Server s(c.pdf);
        const auto r = s.call("redact_mark", {{"doc", 1}, {"pattern", c.pattern}});
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ((*r)["marked"], c.marked) << c.name;
        // No match reaches across a line end or a column gap: each lies on
        // one line, within one 150-point cell of the table.
        for (std::uint64_t i = 0; i < c.marked && i < (*r)["marked"].get<std::uint64_t>(); ++i) {
            // The bound on the tool's own count keeps this from asking for marks that were not
            // made when the count is already wrong.
            const auto rect = numbers(s.annot(0, i), "Rect");
            ASSERT_EQ(rect.size(), 4u) << c.name;
            // The fixture is built again to recognise the table cases by content. Columns are 150
            // points apart, so a mark reaching from one cell into the next would be wider than
            // 150, while one inside a cell stays under 140.
            if (c.pdf == three_rows()) EXPECT_LT(std::abs(rect[2] - rect[0]), 140) << c.name << " mark " << i;
            // Cases with a single mark are left out because the number carried over by a hyphen
            // lies on two lines, and one area would be the wrong thing to ask of it.
            if (c.marked > 1) EXPECT_EQ(numbers(s.annot(0, i), "QuadPoints").size(), 8u) << c.name << " mark " << i;
        }
    }
}

TEST(RedactMark, TextSearchesStopAtTenThousandMatchesAPage) {
    // Document 1 is one letter over the limit and document 2, opened next, is exactly at it, so
    // the pair tests both sides of the boundary.
    Server s(letters(10001));
    s.open(letters(10000), "b.pdf");
    // The whole message is compared, because its advice differs with the kind of search: narrow
    // the text, the list or the expression.
    struct Case {
        Json args;
        std::string message;
    } cases[] = {
        {{{"doc", 1}, {"find", "a"}},
         "find has more than 10000 matches on page 1; nothing was marked. Narrow the text so that every match "
         "can be marked"},
        {{{"doc", 1}, {"words", {"a"}}},
         "words have more than 10000 matches on page 1; nothing was marked. Narrow the list so that every match "
         "can be marked"},
        // All words of the list together: 10000 letters alone pass (below),
        // but not after the pairs.
        {{{"doc", 2}, {"words", {"aa", "a", "x"}}, {"whole_words", false}},
         "words have more than 10000 matches on page 1; nothing was marked. Narrow the list so that every match "
         "can be marked"},
        {{{"doc", 1}, {"regex", "a"}},
         "regex has more than 10000 matches on page 1; nothing was marked. Narrow the expression so that every "
         "match can be marked"},
    };
    for (const auto& c : cases) {
        const auto r = s.call("redact_mark", c.args);
        ASSERT_FALSE(r) << c.args.dump();
        EXPECT_EQ(r.error(), c.message) << c.args.dump();
        const auto direct = s.server.automation().call("redact_mark", c.args);
        ASSERT_FALSE(direct);
        // Too many matches is the caller's to mend and counts as an argument error, whereas no
        // match at all is a failure.
        EXPECT_EQ(direct.error().kind(), ToolError::Kind::Argument);
    }
    // The first 10000 matches are not marked before the refusal: a search over the limit leaves
    // the document untouched.
    EXPECT_EQ(s.undo_steps(1), 0u);
    EXPECT_EQ(s.undo_steps(2), 0u);
    // Exactly 10000 are marked.
    const Json r = s.must("redact_mark", {{"doc", 2}, {"find", "a"}});
    // The limit itself is allowed. This also shows that the refused search by words on this
    // document left nothing that gets in the way.
    EXPECT_EQ(r["marked"], 10000);
}

TEST(RedactMark, PageTextFailurePassesThrough) {
    // The injected fault is not part of the server and would outlast this test. The destructor
    // clears it on any way out, including the early return of a failed ASSERT.
    struct Restore {
        ~Restore() { dovel_render::raster::inject_text_fault(std::nullopt); }
    } restore;
    // The page counts from 0, so 1 makes the text of page 2 fail, as the message below says.
    dovel_render::raster::inject_text_fault(1);
    Server s(two_pages());
    const Json args{{"doc", 1}, {"find", "secret"}};
    // Page 1 can be read and does hold the word, yet the call fails as a whole: one page without
    // text must not lead to a partial set of marks.
    const auto r = s.call("redact_mark", args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "page 2: text extraction on page 2: the work needed more memory than the process may use");
    // The fault stays in place after the first call, so the second one meets it again.
    EXPECT_EQ(s.server.automation().call("redact_mark", args).error().kind(), ToolError::Kind::Failure);
    EXPECT_EQ(s.undo_steps(), 0u);
    // Whole pages need no text.
    EXPECT_EQ(s.must("redact_mark", {{"doc", 1}, {"whole_pages", true}})["marked"], 2);
}

TEST(RedactApply, RefusalsAndResults) {
    // The name matters: the suggested file name checked further down is derived from it.
    Server s(two_pages(), "contract.pdf");
    const auto none = s.call("redact_apply", {{"doc", 1}});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "there are no redaction marks to apply (see redact_mark)");
    EXPECT_EQ(s.server.automation().call("redact_apply", {{"doc", 1}}).error().kind(), ToolError::Kind::Failure);
    const auto no_clear = s.call("redact_clear", {{"doc", 1}});
    ASSERT_FALSE(no_clear);
    EXPECT_EQ(no_clear.error(), "there are no redaction marks");
    // The document still has no marks at this point. That the page range is reported and not the
    // missing marks shows that the arguments are checked first, and the next line shows the same
    // for the type of pages.
    EXPECT_EQ(s.call("redact_apply", {{"doc", 1}, {"pages", {3}}}).error(),
              "page 3 is out of range: the document has 2 pages");
    EXPECT_EQ(s.call("redact_apply", {{"doc", 1}, {"pages", "all"}}).error(), "pages must be an array of integers");

    // Marks on both pages; applying page 2's leaves page 1's pending.
    s.must("redact_mark", {{"doc", 1}, {"find", "secret"}});
    Json r = s.must("redact_apply", {{"doc", 1}, {"pages", {2}}});
    EXPECT_EQ(r["applied"], 1);
    // What is left is the mark on page 1: pages limits which marks are applied and keeps the
    // others for a later call.
    EXPECT_EQ(r["marks_pending"], 1);
    EXPECT_EQ(r["save_as"], "contract_Redacted.pdf");
    EXPECT_EQ(r["identification"], (Json{{"pdfa", "none"}, {"pdfua", "none"}}));
    // Compared as a whole object, so a key added to the report has to be added here too. Page 1
    // still shows the word at this point, under its pending mark, and the total is 0 all the same:
    // the report is about places other than the page text.
    EXPECT_EQ(r["still_holding"], (Json{{"attachments", 0},
                                        {"bookmarks", 0},
                                        {"comments", 0},
                                        {"destinations", 0},
                                        {"fields", 0},
                                        {"places", Json::array()},
                                        {"places_cut", false},
                                        {"private_data", 0},
                                        {"scripts", 0},
                                        {"total", 0},
                                        {"unsearched", false},
                                        {"xmp", 0}}));
    EXPECT_EQ(s.undo_label(), "Apply redactions");
    // A null pages counts as absent, which applies the marks on whatever pages have them.
    r = s.must("redact_apply", {{"doc", 1}, {"pages", nullptr}});
    EXPECT_EQ(r["applied"], 1);
    EXPECT_EQ(r["marks_pending"], 0);

    // Cleared marks leave nothing to apply.
    s.must("redact_mark", {{"doc", 1}, {"whole_pages", true}});
    // Clearing is a step of its own with its own label, so it can be told apart from applying in
    // the undo list.
    r = s.must("redact_clear", {{"doc", 1}});
    EXPECT_EQ(s.undo_label(), "Remove redaction marks");
    EXPECT_EQ(s.doc().redaction_marks(), 0u);
    EXPECT_EQ(s.call("redact_apply", {{"doc", 1}}).error(), "there are no redaction marks to apply (see redact_mark)");
}

// A signed document is only ever appended to: applying marks and removing
// hidden information are still refused there, and the refusal names the
// tools that take the signatures out first.
TEST(RedactApply, SignedDocumentsSayHowToGoOn) {
    // The signature is a bare dictionary with a token value. It only has to make the document
    // count as signed, which is asserted before anything else is tried.
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Annots [7 0 R] >>");
    pdf.object(5, "<< /FT /Sig /T (Sig1) /V 6 0 R >>");
    pdf.object(6, "<< /Type /Sig /ByteRange [0 10 20 30] /Contents <00> >>");
    // The mark is written into the file itself, so redact_apply has something to apply and is not
    // turned down earlier for lack of marks.
    pdf.object(7, "<< /Type /Annot /Subtype /Redact /Rect [10 10 50 50] >>");
    Server s(pdf.build());
    ASSERT_TRUE(s.doc().is_signed());
    const auto applied = s.call("redact_apply", {{"doc", 1}});
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(),
              "Apply redactions isn't possible in a signed document: it would rewrite the file and invalidate the "
              "signatures; remove the signatures first (form_delete_field deletes each signature field sign_list "
              "lists), then apply again");
    const auto removed = s.call("doc_remove_hidden", {{"doc", 1}});
    ASSERT_FALSE(removed);
    // Only the end of the message is compared, the part that names the tool to use and the step to
    // repeat; its beginning may be worded freely.
    EXPECT_NE(removed.error().find("; remove the signatures first (form_delete_field deletes each signature "
                                   "field sign_list lists), then remove the hidden information again"),
              std::string::npos)
        << removed.error();
}

// The ending .pdf is recognised in either case and written in small letters, and is added when
// missing. A name that already ends in _Redacted does not get it twice, but that is compared with
// case: d_REDACTED gets a second ending.
TEST(RedactApply, SuggestedNamesAndTextLeftElsewhere) {
    struct Case {
        const char* name;
        const char* save_as;
    } cases[] = {
        {"contract", "contract_Redacted.pdf"},
        {"a.PDF", "a_Redacted.pdf"},
        {"b_Redacted.pdf", "b_Redacted.pdf"},
        {"c_Redacted.PDF", "c_Redacted.pdf"},
        {"d_REDACTED.pdf", "d_REDACTED_Redacted.pdf"},
    };
    for (const auto& c : cases) {
        Server s(with_bookmark(), c.name);
        s.must("redact_mark", {{"doc", 1}, {"find", "secret"}});
        const Json r = s.must("redact_apply", {{"doc", 1}});
        EXPECT_EQ(r["save_as"], c.save_as);
        // The bookmark's title holds the word taken off the page. Applying marks reports such a
        // place and leaves it there, which is why the result carries warnings too.
        EXPECT_EQ(r["still_holding"]["bookmarks"], 1) << r.dump();
        EXPECT_EQ(r["still_holding"]["total"], 1) << r.dump();
        EXPECT_TRUE(r.contains("warnings")) << r.dump();
    }
}

TEST(RedactApply, IdentificationOfAFileWhoseMetadataHoldsTheWord) {
    dovel_testing::PdfBuilder b = dovel_testing::PdfBuilder::helvetica_pages(
        {"BT /F 12 Tf 72 700 Td (The Secret plan) Tj ET"});
    // The catalog is replaced to attach an XMP packet that claims PDF/A part 2, level B, and names
    // the searched word as its creator.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 30 0 R >>");
    b.stream(30, "/Type /Metadata /Subtype /XML",
             "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
             "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
             "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">"
             "<dc:creator>Secret</dc:creator><pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>"
             "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>");
    Server s(b.build());
    s.must("redact_mark", {{"doc", 1}, {"find", "secret"}});
    const Json r = s.must("redact_apply", {{"doc", 1}});
    // The claim is still there afterwards although the same packet held the word, so dealing with
    // the word did not cost the file its identification. The packet makes no PDF/UA claim, hence
    // none.
    EXPECT_EQ(r["identification"], (Json{{"pdfa", "kept"}, {"pdfua", "none"}})) << r.dump();
}

// The word the page shows, also in a script, a field's name and a named
// destination: each place counted in its kind, and gone once every kind of
// hidden information is removed.
TEST(RedactApply, ScriptsFieldsAndDestinationsStillHoldingTheWord) {
    dovel_testing::PdfBuilder b = dovel_testing::PdfBuilder::helvetica_pages(
        {"BT /F 12 Tf 72 700 Td (The Secret plan) Tj ET"});
    // Adds a script and a named destination through name trees, and a form with two fields, so
    // that the word sits in several places outside the page content.
    b.object(1,
             "<< /Type /Catalog /Pages 2 0 R /Names << /JavaScript 20 0 R /Dests 21 0 R >> "
             "/AcroForm << /Fields [22 0 R 23 0 R] >> >>");
    b.object(20, "<< /Names [(init) << /S /JavaScript /JS (var plan = 'secret';) >>] >>");
    b.object(21, "<< /Names [(secret-plan) [10 0 R /Fit]] >>");
    // A choice field, with 131072 = 1 << 17 as the combo box flag. The word is one of its options;
    // the field's own name is plain.
    b.object(22, "<< /FT /Ch /Ff 131072 /T (choice) /Opt [(open) (secret)] >>");
    // A description (tool tip) holding the word takes the overlay text.
    b.object(23, "<< /FT /Tx /T (note) /TU (The secret plan) >>");
    Server s(b.build());
    // Overlay text is given because it is what replaces the word in the tool tip of field 23.
    // Without that replacement the tool tip would be one more place holding the word.
    s.must("redact_mark", {{"doc", 1}, {"find", "secret"}, {"overlay", "Withheld"}});
    const Json r = s.must("redact_apply", {{"doc", 1}});
    const Json& held = r["still_holding"];
    EXPECT_EQ(held["scripts"], 1) << r.dump();
    // One and not two: the option of field 22 still holds the word, the tool tip of field 23 no
    // longer does.
    EXPECT_EQ(held["fields"], 1) << r.dump();
    EXPECT_EQ(held["destinations"], 1) << r.dump();
    EXPECT_EQ(held["total"], 3) << r.dump();
    // Each place with the object it is in: the script's name-tree node, the
    // destination's, and the field.
    EXPECT_EQ(held["places"], (Json{Json{{"kind", "scripts"}, {"object", 20}},
                                    Json{{"kind", "destinations"}, {"object", 21}},
                                    Json{{"kind", "fields"}, {"object", 22}}}))
        << r.dump();
    // The list of places was not shortened, so its three entries account for the total of 3.
    EXPECT_EQ(held["places_cut"], false) << r.dump();
}

// An incremental save asked for after applying marks is written whole, and
// the answer says why.
// A Type 3 font whose matrix turns its glyphs upside down at full size,
// shown through a text matrix that turns them back at 0.15: each glyph is a
// filled 40 by 50 box, 7.5 pt tall on the page above the baseline at y 40.
std::string upside_down_type3(const std::string& bbox = "[0 0 40 50]") {
    // The bounding box is a parameter so that a second test can give a box that does not fit the
    // glyphs; the rest of the font stays the same.
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 60] /Contents 4 0 R "
                  "/Resources << /Font << /F1 5 0 R >> >> >>");
    // The two negative scales cancel, so the boxes stand upright. A glyph advances 48 * 0.15 = 7.2
    // pt, and the adjustment of -25000 thousandths opens a gap of 25 * 0.15 = 3.75 pt, which
    // separates the words without a space character. "class" therefore starts at x 10 + 4 * 7.2 +
    // 3.75 = 42.55.
    pdf.stream(4, "", "BT /F1 1 Tf 0.15 0 0 -0.15 10 40 Tm [(keep)-25000(class)-25000(keep)] TJ ET");
    std::string widths;
    // Codes 97 to 115 are the letters a to s. The array needs an entry for each code from
    // FirstChar to LastChar, including letters the font does not draw.
    for (int c = 97; c <= 115; ++c) widths += " 48";
    // The font matrix keeps full size and flips y, so glyph units are text units, not the usual
    // thousandths. The seven letters of "keep" and "class" share one drawing procedure, and
    // Differences gives their codes the names used there.
    pdf.object(5, "<< /Type /Font /Subtype /Type3 /FontMatrix [1 0 0 -1 0 0] /FontBBox " + bbox +
                  " /CharProcs << /a 6 0 R /c 6 0 R /e 6 0 R /k 6 0 R /l 6 0 R /p 6 0 R /s 6 0 R >> "
                  "/Encoding << /Type /Encoding /Differences [97 /a 99 /c 101 /e 107 /k 108 /l 112 /p 115 /s] >> "
                  "/FirstChar 97 /LastChar 115 /Widths [" + widths + "] /Resources << >> >>");
    // d1 states the advance of 48 and the glyph's own box of 40 by 50, which agrees with the
    // default font box and not with the larger one of the second test.
    pdf.stream(6, "", "48 0 0 0 40 50 d1 0 0 40 50 re f");
    return pdf.build();
}

TEST(RedactApply, AWordOfAnUpsideDownType3FontIsMarkedWhereItIsDrawn) {
    Server s(upside_down_type3());
    const Json marked = s.must("redact_mark", {{"doc", 1}, {"words", {"class"}}});
    // Has to stop here on a mismatch, since the mark is read by index next.
    ASSERT_EQ(marked["marked"], 1) << marked.dump();
    // The mark covers the glyphs drawn (y 40 to 47.5), not a sliver at the
    // baseline.
    const auto rect = s.annot(0, 0).get("Rect");
    ASSERT_TRUE(rect && rect->as_array() && rect->as_array()->size() == 4);
    const auto& r = *rect->as_array();
    const double y0 = r[1].as_f64().value_or(0), y1 = r[3].as_f64().value_or(0);
    // The corners may come in either order, hence min and max. The limits leave half a point of
    // play around the drawn range, 40 to 47.5.
    EXPECT_LE(std::min(y0, y1), 40.5);
    EXPECT_GE(std::max(y0, y1), 47);
    // Applied and proven: the word is gone, its neighbours stay.
    const Json applied = s.must("redact_apply", {{"doc", 1}});
    EXPECT_EQ(applied["applied"], 1) << applied.dump();
    dovel_testing::TempDir dir;
    const auto out = dir / "out.pdf";
    s.must("doc_save", {{"doc", 1}, {"path", out.string()}});
    // An outside reader checks the saved file when it is installed. Without it the test still
    // covers marking, applying and saving, but not the text that remains.
    if (dovel_testing::have_tool("pdftotext")) {
        const auto text = dovel_testing::run_tool({"pdftotext", "-q", out.string(), "-"});
        EXPECT_EQ(text.out.find("class"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("keep"), std::string::npos) << text.out;
    }
}

// A bounding box ten times as wide as the font's glyphs is in other units
// than theirs: it boxes no glyph, and the glyphs keep the em (a mark as tall
// as the box would reach far past what is drawn; an export took its height
// for the text's size).
TEST(RedactApply, ABoundingBoxFarWiderThanTheGlyphsBoxesNoGlyph) {
    // The glyphs advance 48 units and this box is 480 wide. If its height were believed, the mark
    // would be 500 * 0.15 = 75 pt tall on a page of 60.
    Server s(upside_down_type3("[0 0 480 500]"));
    const Json marked = s.must("redact_mark", {{"doc", 1}, {"words", {"class"}}});
    ASSERT_EQ(marked["marked"], 1) << marked.dump();
    const auto rect = s.annot(0, 0).get("Rect");
    ASSERT_TRUE(rect && rect->as_array() && rect->as_array()->size() == 4);
    const auto& r = *rect->as_array();
    const double height = std::abs(r[3].as_f64().value_or(0) - r[1].as_f64().value_or(0));
    // An em here is one unit, 0.15 pt on the page, so a mark sized by it stays far below the limit
    // of 2.
    EXPECT_LT(height, 2.0) << "the box placed by the matrix is 75 pt tall";
}

TEST(RedactApply, AnIncrementalSaveSaysWhyItIsWrittenWhole) {
    dovel_testing::TempDir dir;
    Server s(two_pages());
    s.must("redact_mark", {{"doc", 1}, {"find", "secret"}});
    s.must("redact_apply", {{"doc", 1}});
    // full set to false asks for an incremental save. The call is not refused; the file is written
    // whole, and the result reports both that and the reason.
    const Json saved = s.must("doc_save", {{"doc", 1}, {"path", (dir / "out.pdf").string()}, {"full", false}});
    EXPECT_EQ(saved["incremental"], false) << saved.dump();
    EXPECT_EQ(saved["full_rewrite_reason"],
              "redaction needs a full rewrite, so that no old revision in the file keeps the removed words")
        << saved.dump();
    // Without a redaction there is no reason to give.
    Server plain(two_pages());
    // This save is whole as well, but by request. The reason is given when the tool departs from
    // what was asked, so the key has to be missing here.
    const Json other = plain.must("doc_save", {{"doc", 1}, {"path", (dir / "plain.pdf").string()}, {"full", true}});
    EXPECT_FALSE(other.contains("full_rewrite_reason")) << other.dump();
}

// Applying writes the session's in-memory bytes of the redacted document
// without the fresh second identifier (a hash of every byte written, which
// nothing reads there); the save makes it, once, as both identifiers of
// the saved file.
TEST(RedactApply, OnlyTheSaveMakesTheFreshIdentifier) {
    dovel_testing::TempDir dir;
    Server s(two_pages());
    s.must("redact_mark", {{"doc", 1}, {"find", "secret"}});
    // The counter is not tied to a document and may have moved before this test, so differences
    // from this value are compared instead of absolute numbers.
    const std::uint64_t before = dovel_cos::writer::fresh_identifiers_made();
    s.must("redact_apply", {{"doc", 1}});
    // Checked before the save, because afterwards it could no longer be told which of the two
    // steps made the identifier.
    EXPECT_EQ(dovel_cos::writer::fresh_identifiers_made() - before, 0u);
    const auto out = dir / "out.pdf";
    s.must("doc_save", {{"doc", 1}, {"path", out.string()}});
    // Exactly one: a save that hashed the output twice would pass the check of the identifiers
    // below but not this one.
    EXPECT_EQ(dovel_cos::writer::fresh_identifiers_made() - before, 1u);
    auto bytes = dovel_testing::read_file(out);
    ASSERT_TRUE(bytes.has_value());
    // The saved file is read back from disk and parsed on its own, so the identifiers compared are
    // those really written.
    auto saved = dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    ASSERT_TRUE(saved.has_value());
    const auto* id = saved->trailer.get("ID");
    ASSERT_TRUE(id && id->as_array() && id->as_array()->size() == 2);
    EXPECT_EQ((*id->as_array())[0], (*id->as_array())[1]);
    // Two equal entries could also be equal by both being something else; this makes sure that
    // they are strings.
    EXPECT_TRUE((*id->as_array())[0].as_string());
}

TEST(HiddenInformation, CountsAndRemoval) {
    Server s(two_pages());
    // Document 1 holds nothing hidden and document 2 one bookmark, so the same calls can be
    // checked against an empty and a filled count.
    s.open(with_bookmark(), "b.pdf");
    const Json info = s.must("doc_hidden_info", {{"doc", 1}});
    // Two keys and no more, total and categories.
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info["total"], 0);
    // The two arrays run in parallel and in the order of the report, so a new category needs its
    // id and its label at the same index, and the size checked below raised.
    const char* const ids[] = {"metadata",      "attachments", "comments", "form-fields", "hidden-text",
                               "hidden-layers", "bookmarks",   "links-actions-scripts", "private-data",
                               "thumbnails"};
    const char* const labels[] = {"Metadata",      "File attachments", "Comments and markups",
                                  "Form fields",   "Hidden text",      "Hidden layers",
                                  "Bookmarks",     "Links, actions and JavaScripts",
                                  "Private data of other applications", "Page thumbnails"};
    ASSERT_EQ(info["categories"].size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        // A category that holds nothing is still listed, with a count of 0.
        EXPECT_EQ(info["categories"][i], (Json{{"category", ids[i]}, {"count", 0}, {"label", labels[i]}}));
    }
    EXPECT_EQ(s.must("doc_hidden_info", {{"doc", 2}})["total"], 1);

    // A category is matched with case, and one unknown name refuses the whole list even when the
    // others are known. Asking to empty categories that hold nothing is a failure and not an
    // argument error.
    struct Case {
        Json args;
        std::string message;
        bool argument;
    } refusals[] = {
        {{{"doc", 1}, {"categories", {"bookmarks"}}},
         "nothing to remove: the listed categories hold nothing (see doc_hidden_info)", false},
        {{{"doc", 1}, {"categories", {"links-actions-scripts"}}},
         "nothing to remove: the listed categories hold nothing (see doc_hidden_info)", false},
        {{{"doc", 1}, {"categories", {"bookmarks", "Links-Actions-Scripts"}}},
         "unknown category \"Links-Actions-Scripts\" (see doc_hidden_info)", true},
        {{{"doc", 1}, {"categories", Json::array()}}, "categories is empty", true},
        {{{"doc", 1}, {"categories", "bookmarks"}}, "categories must be an array of strings", true},
        {{{"doc", 9}, {"categories", {"bookmarks"}}}, "no open document with id 9 (see doc_list)", false},
    };
    for (const auto& c : refusals) {
        const auto r = s.call("doc_remove_hidden", c.args);
        ASSERT_FALSE(r) << c.args.dump();
        EXPECT_EQ(r.error(), c.message);
        // Compares two truth values, so a case marked false passes with any kind other than
        // Argument.
        EXPECT_EQ(s.server.automation().call("doc_remove_hidden", c.args).error().kind() == ToolError::Kind::Argument,
                  c.argument)
            << c.args.dump();
    }
    EXPECT_EQ(s.undo_steps(1), 0u);

    // A sanitise runs when nothing counts.
    Json r = s.must("doc_remove_hidden", {{"doc", 1}, {"categories", nullptr}});
    EXPECT_EQ(r["removed"], 0);
    EXPECT_EQ(s.undo_label(1), "Sanitize document");
    // A repeated kind counts once.
    r = s.must("doc_remove_hidden", {{"doc", 2}, {"categories", {"bookmarks", "bookmarks"}}});
    // The removal counts items, not list entries: the bookmark category is named twice and its one
    // bookmark is counted once.
    EXPECT_EQ(r["removed"], 1);
    EXPECT_EQ(s.undo_label(2), "Remove hidden information");
    // Counted afresh from the changed document, so the bookmark is really gone and not just
    // reported as removed.
    EXPECT_EQ(s.must("doc_hidden_info", {{"doc", 2}})["total"], 0);
}

}  // namespace dovel_automation::redaction_test

namespace dovel_automation::redaction_test {

// Removing hidden text takes out the invisible text a recognised text layer
// is drawn with: the result says so, page by page, with the words removed.
TEST(DocRemoveHidden, SaysWhichTextLayersWentWithTheirWords) {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
    // Text mode 3 draws nothing, so the second text object is invisible but can be extracted. It
    // holds three words, the number expected below; page 2 has visible text only.
    pdf.stream(4, "",
               "BT /F1 12 Tf 72 700 Td (Seen) Tj ET "
               "BT /F1 12 Tf 3 Tr 72 600 Td (three hidden words) Tj ET");
    pdf.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    pdf.object(6, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
    pdf.stream(7, "", "BT /F1 12 Tf 72 700 Td (Visible only) Tj ET");
    // Runs once without categories and once with the single category hidden-text, as an array of
    // one. The report has to be the same both ways.
    for (const Json& categories : {Json(nullptr), Json{"hidden-text"}}) {
        Server s(pdf.build());
        Json args = {{"doc", 1}};
        if (!categories.is_null()) args["categories"] = categories;
        const Json r = s.must("doc_remove_hidden", args);
        // Page 2 is not listed because nothing invisible was there to remove. The outer words is
        // the sum over the listed pages, here 3 from page 1.
        EXPECT_EQ(r["text_layers_removed"], (Json{{"pages", {{{"page", 1}, {"words", 3}}}}, {"words", 3}}))
            << r.dump();
    }
    // Without hidden text among the categories nothing is said to go.
    pdf.object(8, "<< /Title (t) >>");
    pdf.trailer("/Info 8 0 R");
    Server s(pdf.build());
    const Json r = s.must("doc_remove_hidden", {{"doc", 1}, {"categories", {"metadata"}}});
    // The key is present with an empty list, though the invisible words are still in the document:
    // it tells what was removed, not what was found.
    EXPECT_EQ(r["text_layers_removed"], (Json{{"pages", Json::array()}, {"words", 0}})) << r.dump();
}

}  // namespace dovel_automation::redaction_test

namespace dovel_automation::redaction_test {

// A file whose owner forbids changes but allows printing, comments and form
// filling opens as editable (comments can be added), and its summary says
// what is allowed and that redaction is refused, as marking then is.
TEST(DocOpen, OwnerRestrictedFileSaysWhatIsAllowed) {
    const auto plain = bytes_of(two_pages());
    // Print, comment, fill in and accessibility allowed; modify, copy and
    // assemble not.
    const std::int32_t p = -4096 | 0xC0 | 4 | 32 | 256 | 512;
    const auto locked = dovel_engine::test_docs::protect(plain, dovel_crypt::EncryptionMethod::Aes128, p, "", "owner");
    // The fixture takes the file as a string, so the encrypted bytes are copied back into one.
    Server s(std::string(locked->begin(), locked->end()));
    const Json summary = json::summary(s.doc());
    // Editable in spite of modify being false: leave to annotate is enough, so clients must read
    // permissions to learn which changes will be accepted.
    EXPECT_EQ(summary["editable"], true);
    EXPECT_EQ(summary["read_only_reason"], nullptr);
    EXPECT_EQ(summary["permissions"], (Json{{"annotate", true}, {"assemble", false}, {"copy", false},
                                            {"fill_forms", true}, {"modify", false}, {"print", true}}));
    // The sentence names redaction on both sides, since placing marks is allowed and applying them
    // is refused. The two calls below hold it to that.
    EXPECT_EQ(summary["restrictions"],
              "the owner restricts this file: page changes (insert, delete, rotate, reorder), copying text and "
              "images, changes to the document (applying redactions, editing page content) refused; allowed: "
              "comments (redaction marks among them), filling in form fields, printing; the owner password lifts "
              "the restrictions");
    // Marks are comments; applying them changes the page content.
    s.must("redact_mark", {{"doc", 1}, {"words", {"secret"}}});
    // The document has a mark by now, so the refusal comes from the restriction and not from a
    // lack of marks.
    const auto applied = s.call("redact_apply", {{"doc", 1}});
    ASSERT_FALSE(applied);
    EXPECT_NE(applied.error().find("changes to the document"), std::string::npos) << applied.error();

    // An unrestricted file keeps the summary it had.
    Server open(two_pages());
    const Json plain_summary = json::summary(open.doc());
    // The keys are left out altogether, not set to null, when there is nothing to restrict.
    EXPECT_FALSE(plain_summary.contains("permissions"));
    EXPECT_FALSE(plain_summary.contains("restrictions"));
}

}  // namespace dovel_automation::redaction_test
