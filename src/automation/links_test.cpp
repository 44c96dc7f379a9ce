// The link tools through the dispatch: listing, adding, changing, deleting
// and removing links, with their argument checks and messages.
#include "automation/links.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/paths.h"

#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace {

using nlohmann::json;

// Four 600 x 800 pages (objects 10 to 13); page 1 holds a comment and then
// a link to page 3, page 2 a relative web link under /URI /Base.
std::shared_ptr<const std::vector<std::uint8_t>> linked_pdf() {
    // The page tree's /Kids order decides the page numbers, so objects 10, 11, 12 and 13 are pages
    // 1 to 4. Pages 3 and 4 carry no annotations, which leaves them free as targets and for links
    // the tests add.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /URI << /Base (https://example.org/docs/) >> >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R 13 0 R] /Count 4 >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Annots [20 0 R 21 0 R] >>");
    b.object(11, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Annots [22 0 R] >>");
    b.object(12, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] >>");
    b.object(13, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] >>");
    b.object(20, "<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] >>");
    // The target is object 12, the third kid, so link_list reports to_page 3. The /XYZ zoom is a
    // factor, and 1.5 comes back as 150 percent. The rectangle is in PDF space with y growing
    // upwards from the bottom of the page.
    b.object(21, "<< /Type /Annot /Subtype /Link /Rect [10 700 110 740] /Dest [12 0 R /XYZ 0 800 1.5] >>");
    b.object(22, "<< /Type /Annot /Subtype /Link /Rect [10 10 60 30] /A << /S /URI /URI (guide.html) >> /BS << /W 2 >> >>");
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Opens linked_pdf() in a fresh session for one test, so edits in one test can't reach another.
// The constructor uses EXPECT because GoogleTest's fatal ASSERT macros return from the function
// and can't be used in a constructor. If the open fails, id stays 0 and the calls that follow
// report their own errors.
struct Opened {
    Automation a;
    DocId id = 0;
    Opened() {
        auto opened = a.session().open("a.pdf", std::nullopt, linked_pdf(), std::nullopt);
        EXPECT_TRUE(opened);
        id = opened ? *opened : 0;
    }
    // The arguments are taken by value, so adding "doc" changes this copy and a table of cases can
    // be reused. A "doc" already in the arguments would be overwritten.
    Output call(std::string_view tool, json args) {
        args["doc"] = id;
        return a.call(tool, args);
    }
    // A failed listing is recorded as a test failure and gives a null JSON value, so the tool's
    // message appears in the log before the comparisons that depend on it.
    json links() {
        auto r = call("link_list", json::object());
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        return r ? std::get<json>(r->front()) : json();
    }
};

// Success becomes the text "ok", so a single string comparison checks either outcome and prints
// the tool's own message when it differs.
std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// A view rectangle (single-precision arithmetic) equals the expected one.
void expect_rect(const json& got, std::array<double, 4> want) {
    // A failed ASSERT returns from this helper only and the calling test carries on. The size
    // check has to come first because the loop reads four elements.
    ASSERT_TRUE(got.is_array() && got.size() == 4) << got.dump();
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i].get<double>(), want[i], 1e-4) << got.dump();
}

// Checks the numbering, the targets and the view coordinates that link_list reports for the two
// links of linked_pdf(), and then the type check on its text_links argument.
TEST(LinkTools, ListNumbersAndTargets) {
    Opened o;
    const json l = o.links();
    ASSERT_EQ(l["count"], 2);
    const json& first = l["links"][0];
    EXPECT_EQ(first["page"], 1);
    // The index is the place in the page's annotation list, not among its links. The later tests
    // pass this same number to link_edit and link_delete.
    EXPECT_EQ(first["index"], 2);  // the comment before it counts
    EXPECT_EQ(first["to_page"], 3);
    EXPECT_EQ(first["zoom"], 150.0);
    // View coordinates start at the top of the 800 point page. The PDF rectangle's y values 700
    // and 740 turn into 800 - 740 = 60 for the top and 800 - 700 = 100 for the bottom, while x is
    // unchanged.
    expect_rect(first["rect"], {10, 60, 110, 100});
    EXPECT_EQ(first["visible"], true);
    const json& second = l["links"][1];
    // The address is reported twice: as written in the file, and joined with the catalogue's base
    // address.
    EXPECT_EQ(second["url"], "guide.html");
    EXPECT_EQ(second["resolved_url"], "https://example.org/docs/guide.html");
    // The number 1 is not taken as true. A null, on the next line, is accepted as if the argument
    // had been left out.
    EXPECT_EQ(o.call("link_list", {{"text_links", 1}}).error().message(), "text_links must be true or false");
    EXPECT_EQ(err_of(o.call("link_list", {{"text_links", nullptr}})), "ok");
    EXPECT_EQ(err_of(o.call("link_list", {{"text_links", true}})), "ok");
}

// Pins which message wins when several arguments are missing or wrong. A rect of three numbers
// without any target reports the rect, so that check runs before the one for url or to_page. A
// zoom without a target gets the zoom message and not "pass url or to_page".
TEST(LinkTools, ArgumentChecksInOrder) {
    Opened o;
    // This rectangle is valid, so the cases that use it fail for the argument under test. One case
    // swaps in a rectangle of 1 by 1 points to reach the size check.
    const json rect = json::array({10, 20, 110, 60});
    const struct {
        json args;
        // Comparing this pointer with the std::string from err_of compares the characters, not the
        // addresses.
        const char* want;
    } cases[] = {
        {{{"page", 1}}, "link_add: missing argument rect"},  // the catalogue's required list comes first
        {{{"page", 1}, {"rect", json::array({1, 2, 3})}}, "rect must be 4 numbers"},
        {{{"page", 1}, {"rect", "x"}}, "rect must be 4 numbers"},
        {{{"page", 1}, {"rect", rect}}, "pass url or to_page"},
        {{{"page", 1}, {"rect", rect}, {"url", "https://a.b"}, {"zoom", 50}}, "zoom goes with to_page, not url"},
        {{{"page", 1}, {"rect", rect}, {"url", "https://a.b"}, {"to_page", 2}}, "pass url or to_page, not both"},
        {{{"page", 1}, {"rect", rect}, {"to_page", 9}}, "to_page must be 1\u20134"},
        {{{"page", 1}, {"rect", rect}, {"to_page", 2.5}}, "to_page must be an integer"},
        {{{"page", 1}, {"rect", rect}, {"to_page", 2}, {"zoom", 0}}, "zoom must be a positive percentage"},
        {{{"page", 1}, {"rect", rect}, {"to_page", 2}, {"zoom", "huge"}}, "unknown zoom \"huge\""},
        {{{"page", 1}, {"rect", rect}, {"to_page", 2}, {"zoom", true}}, "zoom is a name or a percentage"},
        {{{"page", 1}, {"rect", rect}, {"zoom", "fit_width"}}, "zoom needs to_page: the link doesn't go to a page"},
        {{{"page", 1}, {"rect", rect}, {"url", 5}}, "url must be a string"},
        {{{"page", 1}, {"rect", rect}, {"url", "https://a.b"}, {"visible", "yes"}}, "visible must be true or false"},
        {{{"page", 1}, {"rect", rect}, {"url", "https://a.b"}, {"color", 3}}, "color must be a string"},
        {{{"page", 1}, {"rect", rect}, {"url", "https://a.b"}, {"width", "2"}}, "width must be a number"},
        {{{"page", 1}, {"rect", rect}, {"url", "https://a.b"}, {"highlight", "Invert"}},
         "unknown highlight \"Invert\""},
        {{{"page", 1}, {"rect", json::array({10, 20, 11, 21})}, {"url", "https://a.b"}},
         "the link area is too small or too large"},
        {{{"page", 1}, {"rect", rect}, {"url", "  "}}, "type the web address first"},
    };
    // The arguments are printed on a mismatch because the cases share one line and would otherwise
    // look alike in the log.
    for (const auto& c : cases) EXPECT_EQ(err_of(o.call("link_add", c.args)), c.want) << c.args.dump();
    // The document still has its two original links, so none of the refused calls added one before
    // failing.
    EXPECT_EQ(o.links()["count"], 2);
    EXPECT_EQ(err_of(o.call("link_edit", {{"page", 1}, {"index", 0}})), "page 1 has no link 0 (see link_list)");
    // Annotation 1 on page 1 is the text comment. It holds a place in the numbering but can't be
    // deleted as a link. Index 0, one line up, gets the same kind of message.
    EXPECT_EQ(err_of(o.call("link_delete", {{"page", 1}, {"index", 1}})), "page 1 has no link 1 (see link_list)");
    // The link on page 2 goes to a web address, so there is no existing page for the new zoom to
    // apply to.
    EXPECT_EQ(err_of(o.call("link_edit", {{"page", 2}, {"index", 1}, {"zoom", "inherit"}})),
              "zoom needs to_page: the link doesn't go to a page");
}

// Follows one document through its edits, and each step depends on the state the step before it
// left. The count of links goes 2, 3, 2, 1, 0 and, after the undo, back to 1.
TEST(LinkTools, AddEditDeleteRemove) {
    Opened o;
    // The new link leaves out zoom and visible, so the checks below show the defaults: "fit_page"
    // and not visible. Passing a width and a color does not make the link visible.
    ASSERT_EQ(err_of(o.call("link_add", {{"page", 3}, {"rect", {10, 20, 110, 60}}, {"to_page", 2},
                                         {"width", 7}, {"color", "#FF0000"}})),
              "ok");
    json l = o.links();
    ASSERT_EQ(l["count"], 3);
    // Links are listed by page, so the one added on page 3 comes after those of pages 1 and 2 and
    // sits at position 2 counted from zero.
    json added = l["links"][2];
    EXPECT_EQ(added["page"], 3);
    EXPECT_EQ(added["to_page"], 2);
    EXPECT_EQ(added["zoom"], "fit_page");
    EXPECT_EQ(added["visible"], false);
    expect_rect(added["rect"], {10, 20, 110, 60});
    // A new page keeps the zoom; a zoom alone keeps the page.
    ASSERT_EQ(err_of(o.call("link_edit", {{"page", 1}, {"index", 2}, {"to_page", 4}})), "ok");
    l = o.links();
    EXPECT_EQ(l["links"][0]["to_page"], 4);
    EXPECT_EQ(l["links"][0]["zoom"], 150.0);
    // Only the zoom is passed here, so the target must still be page 4 from the edit before, and
    // not the file's original page 3.
    ASSERT_EQ(err_of(o.call("link_edit", {{"page", 1}, {"index", 2}, {"zoom", "inherit"}})), "ok");
    l = o.links();
    EXPECT_EQ(l["links"][0]["to_page"], 4);
    EXPECT_EQ(l["links"][0]["zoom"], "inherit");
    // The address and the visibility change in one call. The link keeps its place, so it is read
    // from the same position in the list afterwards.
    ASSERT_EQ(err_of(o.call("link_edit", {{"page", 2}, {"index", 1}, {"url", "https://new.example/"},
                                          {"visible", true}})),
              "ok");
    l = o.links();
    EXPECT_EQ(l["links"][1]["url"], "https://new.example/");
    EXPECT_EQ(l["links"][1]["visible"], true);
    ASSERT_EQ(err_of(o.call("link_delete", {{"page", 1}, {"index", 2}})), "ok");
    EXPECT_EQ(o.links()["count"], 2);
    // Page 1's link was deleted above, which leaves one link on page 2 and the added one on page
    // 3. Limiting the call to page 2 must therefore remove exactly one.
    auto removed = o.call("links_remove", {{"pages", {2, 2}}});
    ASSERT_TRUE(removed) << err_of(removed);
    EXPECT_EQ(std::get<json>(removed->front())["removed"], 1);
    EXPECT_EQ(err_of(o.call("links_remove", {{"pages", json::array()}})).empty(), false);
    // Without "pages" the call covers the whole document. The link on page 3 is the last one left,
    // so the result is again 1.
    removed = o.call("links_remove", json::object());
    ASSERT_TRUE(removed) << err_of(removed);
    EXPECT_EQ(std::get<json>(removed->front())["removed"], 1);
    // With nothing left to remove the tool answers with an error instead of a result of 0.
    EXPECT_EQ(err_of(o.call("links_remove", json::object())), "there are no links to remove");
    // Undo brings the removed link back.
    ASSERT_EQ(err_of(o.call("edit_undo", json::object())), "ok");
    // One undo is enough to bring back page 3's link. The refused call just before it left no undo
    // step of its own, or the count here would still be 0.
    EXPECT_EQ(o.links()["count"], 1);
}

// Adds a visible web link and a page link, writes the saved document to disk and lets qpdf, an
// independent reader, judge the file. The test is skipped where qpdf isn't installed.
TEST(LinkTools, SavedLinksPassQpdf) {
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    Opened o;
    ASSERT_EQ(err_of(o.call("link_add", {{"page", 2}, {"rect", {10, 20, 110, 60}}, {"url", "https://a.example/x y"},
                                         {"visible", true}})),
              "ok");
    ASSERT_EQ(err_of(o.call("link_add", {{"page", 4}, {"rect", {10, 20, 110, 60}}, {"to_page", 1}, {"zoom", 200}})),
              "ok");
    auto bytes = o.a.session().save_full_bytes(o.id);
    ASSERT_TRUE(bytes) << bytes.error().message();
    dovel_testing::TempDir dir;
    const auto path = dir / "links.pdf";
    // The stream is a temporary, so it is flushed and closed at the end of this statement. qpdf
    // would otherwise risk reading a partly written file. Binary mode keeps the bytes as they are.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>((*bytes)->data()),
                                                static_cast<std::streamsize>((*bytes)->size()));
    const auto check = dovel_testing::run_tool({"qpdf", "--check", path.string()});
    // qpdf's check exits with 0 when it has found neither errors nor warnings, so a mere warning
    // fails the test too.
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    // The JSON form lists the objects in readable text, so the search below doesn't depend on how
    // the saved file stores them.
    const auto shown = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=qpdf", path.string()});
    // The address was passed with a space in it and must be stored with the space written as %20.
    EXPECT_NE(shown.out.find("https://a.example/x%20y"), std::string::npos);
}

// Two pages of Helvetica text with addresses; page 1's second address lies
// under a link.
std::shared_ptr<const std::vector<std::uint8_t>> text_pdf() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // The page size and the font resources sit on the page tree node, and the pages inherit them.
    // The page objects below can leave them out.
    b.object(2, "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 /MediaBox [0 0 600 800] "
                "/Resources << /Font << /F1 5 0 R >> >> >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /Contents 20 0 R /Annots [30 0 R] >>");
    b.object(11, "<< /Type /Page /Parent 2 0 R /Contents 21 0 R >>");
    // The first line has its baseline at y 700. The second Td moves down by 100 to y 600, which
    // lies inside the link rectangle of object 30 (y 590 to 620). That covers the second address
    // and leaves the first one free.
    b.stream(20, "", "BT /F1 12 Tf 72 700 Td (Visit https://example.org/a now) Tj 0 -100 Td (or www.covered.com) Tj ET");
    // The sentence ends with a full stop right after the second address, to check that the stop
    // isn't taken as part of it.
    b.stream(21, "", "BT /F1 12 Tf 72 700 Td (Mail john.doe@example.org or www.second.example.com.) Tj ET");
    b.object(30, "<< /Type /Annot /Subtype /Link /Rect [60 590 300 620] /A << /S /URI /URI (https://x.y) >> >>");
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Takes the addresses from the scan to real links and back again by undo. The scan leaves out text
// that already lies under a link, so its result is empty once the links are made.
TEST(LinkTools, AddressesInPageTextBecomeLinks) {
    Automation a;
    auto id = a.session().open("t.pdf", std::nullopt, text_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    const auto found = a.session().find_urls(*id);
    std::vector<std::string> addresses;
    for (const auto& f : found) addresses.push_back(f.address);
    EXPECT_EQ(addresses, (std::vector<std::string>{"https://example.org/a", "mailto:john.doe@example.org",
                                                   "http://www.second.example.com"}));
    ASSERT_FALSE(found.empty());
    ASSERT_EQ(found[0].rects.size(), 1u);
    // These rectangles are in PDF space with y growing upwards. The text's baseline at 700 must
    // fall between the bottom edge r[1] and the top edge r[3].
    const auto& r = found[0].rects[0];
    EXPECT_GT(r[0], 72);  // after "Visit "
    EXPECT_LT(r[1], 700);
    EXPECT_GT(r[3], 700);
    auto made = a.call("links_from_urls", {{"doc", *id}});
    ASSERT_TRUE(made) << err_of(made);
    EXPECT_EQ(std::get<json>(made->front())["created"].size(), 3u);
    // The new links now cover the three addresses, so a second scan finds nothing and a second
    // call has nothing to create.
    EXPECT_TRUE(a.session().find_urls(*id).empty());
    EXPECT_EQ(err_of(a.call("links_from_urls", {{"doc", *id}})), "no unlinked web addresses were found in the text");
    ASSERT_EQ(err_of(a.call("edit_undo", {{"doc", *id}})), "ok");
    // A single undo frees all three addresses, so the links made by one call form one undo step.
    EXPECT_EQ(a.session().find_urls(*id).size(), 3u);
}

// The scan's limits: addresses per page, glyphs per page, addresses in all.
TEST(LinkTools, AddressScanLimits) {
    Automation a;
    auto id = a.session().open("t.pdf", std::nullopt, text_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    using Limits = dovel_engine::session::Session::UrlLimits;
    // The limits are glyphs per page, addresses per page and addresses in all. With 12 glyphs page
    // 1 gives "Visit " (6) and "https:" (6), and page 2 gives "Mail " (5) and "john.do" (7).
    // Neither is a usable address, so the count is 0. One address a page gives 1 + 1 = 2.
    const struct {
        Limits limits;
        std::size_t want;
    } cases[] = {
        {Limits{}, 3},
        {Limits{200'000, 1, 100'000}, 2},  // one address a page
        {Limits{200'000, 512, 1}, 1},      // one in all
        {Limits{5, 512, 100'000}, 0},      // "Visit" and "Mail " are all a page gives
        {Limits{12, 512, 100'000}, 0},     // the first address is cut short
    };
    for (const auto& c : cases)
        EXPECT_EQ(a.session().find_urls(*id, c.limits).size(), c.want) << c.limits.page_glyphs << " "
                                                                       << c.limits.page_addresses << " "
                                                                       << c.limits.total;
}

// Checks the JSON form of each zoom kind: a name for the fitting modes and for inherit, a number
// for a percentage.
TEST(LinkTools, ZoomValues) {
    namespace al = dovel_annot::links;
    EXPECT_EQ(links::zoom_value({al::LinkZoom::Fit, 0}), "fit_page");
    EXPECT_EQ(links::zoom_value({al::LinkZoom::FitH, 0}), "fit_width");
    EXPECT_EQ(links::zoom_value({al::LinkZoom::FitV, 0}), "fit_height");
    EXPECT_EQ(links::zoom_value({al::LinkZoom::FitB, 0}), "fit_visible");
    EXPECT_EQ(links::zoom_value({al::LinkZoom::Inherit, 0}), "inherit");
    EXPECT_EQ(links::zoom_value({al::LinkZoom::Percent, 150}), 150.0);
    // JSON has no way to write infinity, so a percentage that isn't finite becomes null.
    EXPECT_EQ(links::zoom_value({al::LinkZoom::Percent, INFINITY}), nullptr);
}


// Pages of Helvetica text, one content stream a page.
std::shared_ptr<const std::vector<std::uint8_t>> pages_pdf(const std::vector<std::string>& contents,
                                                           std::string_view annots_of_first = "") {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Page i is object 100 + 2i and its content stream is the next number, so the third page (i =
    // 2) is 104 with content 105. The loop below repeats this formula, and the two must stay in
    // step or /Kids points at the wrong objects. Starting at 100 keeps clear of objects 1, 2 and
    // 5.
    for (std::size_t i = 0; i < contents.size(); ++i) kids += std::to_string(100 + 2 * i) + " 0 R ";
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) +
                    " /MediaBox [0 0 600 800] /Resources << /Font << /F1 5 0 R >> >> >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const auto page = static_cast<std::uint32_t>(100 + 2 * i);
        std::string extra;
        // The extra annotations go to the first page only. An empty argument writes no /Annots
        // entry at all.
        if (i == 0 && !annots_of_first.empty()) extra = " /Annots [" + std::string(annots_of_first) + "]";
        b.object(page, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(page + 1) + " 0 R" + extra + " >>");
        b.stream(page + 1, "", contents[i]);
    }
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Serves calls that are expected to succeed: a failure is recorded with its message, and the
// caller gets a null JSON value.
json result_of(const Output& r) {
    EXPECT_TRUE(r) << err_of(r);
    return r ? std::get<json>(r->front()) : json();
}

// Covers text_links in link_list: which addresses appear, their rectangles in view space, the
// start page, and the reason given for an address that is refused.
TEST(LinkTools, TextLinksListTheUnlinkedAddressesWithTheirChecks) {
    Automation a;
    auto id = a.session().open("t.pdf", std::nullopt, text_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    const json l = result_of(a.call("link_list", {{"doc", *id}, {"text_links", true}}));
    ASSERT_TRUE(l["text_links"].is_array()) << l.dump();
    std::vector<std::pair<int, std::string>> found;
    for (const auto& t : l["text_links"]) found.emplace_back(t["page"].get<int>(), t["url"].get<std::string>());
    // www.covered.com lies under the page's link.
    EXPECT_EQ(found, (std::vector<std::pair<int, std::string>>{{1, "https://example.org/a"},
                                                               {2, "mailto:john.doe@example.org"},
                                                               {2, "https://www.second.example.com"}}));
    // The next page is given only when the scan stopped early. Both pages were read, so the key is
    // absent.
    EXPECT_FALSE(l.contains("text_links_next_page"));
    const json& first = l["text_links"][0];
    ASSERT_EQ(first["rects"].size(), 1u);
    // The baseline at PDF y 700 is 800 - 700 = 100 in the view, so the top edge must be below 100
    // and the bottom edge above it.
    const json& r = first["rects"][0];  // view points: y grows downwards from the top
    EXPECT_GT(r[0].get<double>(), 72);
    EXPECT_LT(r[1].get<double>(), 100);
    EXPECT_GT(r[3].get<double>(), 100);
    EXPECT_FALSE(first.contains("blocked"));
    // From page 2 on only page 2's addresses.
    const json two = result_of(a.call("link_list", {{"doc", *id}, {"text_links", true}, {"text_links_from", 2}}));
    EXPECT_EQ(two["text_links"].size(), 2u);
    // "count" is about the document's real links, not the addresses in the text. The one link is
    // on page 1 and is still counted although the text scan started on page 2.
    EXPECT_EQ(two["count"], 1);

    // A refused address is listed with why.
    auto bad = a.session().open(
        "m.pdf", std::nullopt, pages_pdf({"BT /F1 10 Tf 40 700 Td (see http://example.com:99999/ now) Tj ET"}),
        std::nullopt);
    ASSERT_TRUE(bad);
    const json m = result_of(a.call("link_list", {{"doc", *bad}, {"text_links", true}}));
    ASSERT_EQ(m["text_links"].size(), 1u) << m.dump();
    EXPECT_EQ(m["text_links"][0]["url"], "http://example.com:99999/");
    // Port 99999 is above 65535, the highest possible port. The address stays in the list as it
    // was written, with the reason beside it.
    EXPECT_EQ(m["text_links"][0]["blocked"], "the address isn't a complete web or email address");
}

TEST(LinkTools, TextLinkArgumentsAndPaging) {
    Automation a;
    // The 250 pages are blank, so what ends each scan here is the number of pages and not the
    // number of addresses.
    auto id = a.session().open("n.pdf", std::nullopt, pages_pdf(std::vector<std::string>(250, "")), std::nullopt);
    ASSERT_TRUE(id);
    // One call covers 100 pages: from 1 the next start is 101, from 101 it is 201, and from 201
    // the last 50 pages fit, so there is no next page. Null means the same as page 1. A fraction,
    // a string or a boolean is refused for its type, and an integer outside 1 to 250 for its
    // range.
    const struct {
        json from;
        std::string want;  // the error, or "next N" / "next none"
    } cases[] = {
        {nullptr, "next 101"},
        {1, "next 101"},
        {101, "next 201"},
        {201, "next none"},
        {250, "next none"},
        {0, "text_links_from must be a page from 1 to 250"},
        {-3, "text_links_from must be a page from 1 to 250"},
        {251, "text_links_from must be a page from 1 to 250"},
        {2.5, "text_links_from must be an integer"},
        {"2", "text_links_from must be an integer"},
        {true, "text_links_from must be an integer"},
    };
    for (const auto& c : cases) {
        json args = {{"doc", *id}, {"text_links", true}, {"text_links_from", c.from}};
        auto r = a.call("link_list", args);
        std::string got;
        if (!r) {
            got = r.error().message();
            // Both the type errors and the range errors must be marked as argument errors, which
            // the message alone wouldn't show.
            EXPECT_EQ(r.error().kind(), error::ToolError::Kind::Argument) << c.from.dump();
        } else {
            const json& o = std::get<json>(r->front());
            got = o.contains("text_links_next_page") ? "next " + o["text_links_next_page"].dump() : "next none";
            EXPECT_TRUE(o["text_links"].empty());
        }
        EXPECT_EQ(got, c.want) << c.from.dump();
    }
    // Without "text_links" the start page is not looked at.
    EXPECT_EQ(err_of(a.call("link_list", {{"doc", *id}, {"text_links_from", 0}})), "ok");
    EXPECT_EQ(err_of(a.call("link_list", {{"doc", *id}, {"text_links", false}, {"text_links_from", 0}})), "ok");
}

// The scan stops after the page on which 2,000 addresses are reached.
TEST(LinkTools, TextLinkScanStopsAfterTheBusyPage) {
    // The ' operator moves down by the leading of 5 and shows its string. The 150 lines run from y
    // 785 to y 40 and so stay on the page. With four addresses a line that makes 600 a page, more
    // than the 512 that are kept.
    std::string many = "BT /F1 4 Tf 10 790 Td 5 TL ";
    for (int i = 0; i < 150; ++i) {
        many += "(https://a" + std::to_string(i) + ".example.org/ https://b.example.org/ https://c.example.org/ "
                "https://d.example.org/) '\n";
    }
    many += "ET";
    Automation a;
    auto id = a.session().open("busy.pdf", std::nullopt, pages_pdf(std::vector<std::string>(6, many)), std::nullopt);
    ASSERT_TRUE(id);
    // Pages count from zero in this call, unlike in the tool's arguments. The total goes 512,
    // 1024, 1536, 2048, so the limit of 2,000 is passed on the fourth page. That page is still
    // read to its own limit, and the next start is index 4.
    const auto scan = a.session().text_links(*id, 0);
    EXPECT_EQ(scan.links.size(), 512u * 4);  // 512 addresses a page at most
    EXPECT_EQ(scan.next_page, 4u);
    const auto rest = a.session().text_links(*id, 4);
    // The two pages left give 1,024 addresses, which is under the limit, so the scan reaches the
    // end and names no next page.
    EXPECT_EQ(rest.links.size(), 512u * 2);
    EXPECT_EQ(rest.next_page, std::nullopt);
    // The last page has index 5. A start past the end and an id that isn't open both give an empty
    // list instead of an error.
    EXPECT_TRUE(a.session().text_links(*id, 6).links.empty());
    EXPECT_TRUE(a.session().text_links(*id + 1, 0).links.empty());
}

// A linking document in a folder with the files its links name.
struct LinkFolder {
    dovel_testing::TempDir dir;
    std::filesystem::path root;
    LinkFolder() {
        // The tests build the paths they expect from this root and compare them as text with what
        // link_open reports. It must therefore be in canonical form, or a temporary folder reached
        // through a symbolic link would give a different spelling.
        root = *dovel_platform::paths::canonical(dir.path());
        std::filesystem::create_directory(root / "docs");
        // The target: three pages, the named destination Intro on page 2.
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R /Dests << /Intro [11 0 R /Fit] >> >>");
        b.object(2, "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R] /Count 3 /MediaBox [0 0 300 300] >>");
        for (std::uint32_t k = 10; k <= 12; ++k) b.object(k, "<< /Type /Page /Parent 2 0 R >>");
        write(root / "docs" / "b.pdf", b.build());
        // This copy lies one level above docs, for the test that confines the session to docs.
        write(root / "outside.pdf", b.build());
        // The content is a valid PDF, so only the file's extension can be the reason to refuse it.
        write(root / "docs" / "b.txt", b.build());
        // A directory whose name ends in .pdf passes the extension check and must be stopped by
        // the check for a regular file.
        std::filesystem::create_directory(root / "docs" / "folder.pdf");
        // The alias leads to a valid PDF inside the same folder, yet it is expected to be refused:
        // the path itself is judged, not what it leads to.
        std::filesystem::create_symlink(root / "docs" / "b.pdf", root / "docs" / "alias.pdf");
    }
    static void write(const std::filesystem::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    // The linking document: one page whose annotations are links to `targets`
    // (GoToR actions, or other actions as given), in order.
    static std::shared_ptr<const std::vector<std::uint8_t>> linking(const std::vector<std::string>& actions) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 /MediaBox [0 0 600 800] >>");
        std::string annots;
        for (std::size_t i = 0; i < actions.size(); ++i) {
            // Action i becomes annotation 20 + i and has index i + 1 in the tools. With the links
            // as the page's only annotations, the numbers beside the test's actions are also the
            // link indexes.
            const auto num = static_cast<std::uint32_t>(20 + i);
            annots += std::to_string(num) + " 0 R ";
            b.object(num, "<< /Type /Annot /Subtype /Link /Rect [10 10 60 30] /A " + actions[i] + " >>");
        }
        b.object(10, "<< /Type /Page /Parent 2 0 R /Annots [" + annots + "] >>");
        // The second page has no links, which lets a test ask for link 1 on a page that exists but
        // has none.
        b.object(11, "<< /Type /Page /Parent 2 0 R >>");
        const std::string text = b.build();
        return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    }
};

// Runs link_open over one document with a link for each kind of target, and checks the message,
// the kind of error and the number of open documents after each call.
TEST(LinkOpen, OpensLocalLinksAndRefusesEverythingElse) {
    LinkFolder f;
    const std::string abs = (f.root / "docs" / "b.pdf").string();
    // The raw strings leave the backslashes to PDF, where a doubled one stands for one: link 12
    // names a path on another computer, and link 14 steps into "sub" and out again to b.pdf. Page
    // numbers in a /D array count from zero, so [5 /Fit] is page 6 and lies outside the three page
    // target, while [1 /XYZ ...] is page 2.
    const std::vector<std::string> actions = {
        "<< /S /GoToR /F (b.pdf) /D (Intro) /NewWindow false >>",              // 1
        "<< /S /GoToR /F (b.pdf) /D [5 /Fit] /NewWindow true >>",              // 2
        "<< /S /GoToR /F (" + abs + ") >>",                                    // 3
        "<< /S /GoToR /F (b.pdf) /D (Missing) >>",                             // 4
        "<< /S /URI /URI (https://example.org/) >>",                           // 5
        "<< /S /GoTo /D [11 0 R /Fit] >>",                                     // 6
        "<< /S /Launch /F (b.pdf) >>",                                         // 7
        "<< /S /GoToR /F (b.txt) >>",                                          // 8
        "<< /S /GoToR /F (folder.pdf) >>",                                     // 9
        "<< /S /GoToR /F (alias.pdf) >>",                                      // 10
        "<< /S /GoToR /F (missing.pdf) >>",                                    // 11
        R"(<< /S /GoToR /F (\\\\server\\share\\b.pdf) >>)",                    // 12
        "<< /S /GoToR /F ( ) >>",                                              // 13
        R"(<< /S /GoToR /F (sub\\..\\b.pdf) /D [1 /XYZ 10 20 2] >>)",            // 14
    };
    Automation a;
    // The path only serves as the base for relative links. The bytes are handed over directly, and
    // no a.pdf is ever written to the folder.
    auto id = a.session().open("a.pdf", f.root / "docs" / "a.pdf", LinkFolder::linking(actions), std::nullopt);
    ASSERT_TRUE(id);
    const std::string b = (f.root / "docs" / "b.pdf").string();
    using Kind = error::ToolError::Kind;
    const struct {
        json args;
        // After the path and the destination come destination_applied, warning and
        // new_window_hint. The hint is null when the link has no /NewWindow entry. A destination
        // that can't be found doesn't stop the file from opening: it gives false and a warning.
        std::string want;  // error text, or the result's "path" and destination as "ok ..."
        // Compared only when the call is refused. Argument marks a request that can't be right for
        // this link or document, Failure a target that couldn't be opened.
        Kind kind = Kind::Failure;
    } cases[] = {
        {{{"index", 1}}, "ok " + b + " {\"kind\":\"named\",\"name\":\"Intro\",\"page\":2,\"view\":{\"kind\":\"fit\"}} true null false"},
        {{{"index", 2}}, "ok " + b + " {\"kind\":\"page\",\"page\":6,\"view\":{\"kind\":\"fit\"}} false "
                         "\"The PDF opened, but the page destination is out of range.\" true"},
        {{{"index", 3}},
         "this GoToR link names an absolute local path; review the target with link_list and pass allow_absolute: "
         "true to open it"},
        {{{"index", 3}, {"allow_absolute", false}},
         "this GoToR link names an absolute local path; review the target with link_list and pass allow_absolute: "
         "true to open it"},
        {{{"index", 3}, {"allow_absolute", nullptr}},
         "this GoToR link names an absolute local path; review the target with link_list and pass allow_absolute: "
         "true to open it"},
        {{{"index", 3}, {"allow_absolute", true}}, "ok " + b + " {\"kind\":\"default\"} true null null"},
        {{{"index", 3}, {"allow_absolute", 1}}, "allow_absolute must be true or false", Kind::Argument},
        {{{"index", 4}}, "ok " + b + " {\"kind\":\"named\",\"name\":\"Missing\"} false "
                         "\"The PDF opened, but the named destination was not applied.\" null"},
        {{{"index", 5}}, "the selected link is not a supported local PDF GoToR link", Kind::Argument},
        {{{"index", 6}}, "the selected link is not a supported local PDF GoToR link", Kind::Argument},
        {{{"index", 7}}, "the selected link is not a supported local PDF GoToR link", Kind::Argument},
        {{{"index", 8}}, (f.root / "docs" / "b.txt").string() + ": the linked file is not a .pdf file"},
        {{{"index", 9}}, (f.root / "docs" / "folder.pdf").string() + ": the linked path is not a regular file"},
        {{{"index", 10}}, (f.root / "docs" / "alias.pdf").string() + ": the linked path is not a regular file"},
        {{{"index", 11}}, (f.root / "docs" / "missing.pdf").string() +
                              ": the linked file couldn't be read: No such file or directory (os error 2)"},
        {{{"index", 12}}, "only local document paths are supported: the path is on another computer"},
        {{{"index", 13}}, "the file specification is empty"},
        {{{"index", 14}}, "ok " + b + " {\"kind\":\"page\",\"page\":2,\"view\":{\"kind\":\"xyz\",\"left\":10.0,"
                          "\"top\":20.0,\"zoom\":2.0}} true null null"},
        {{{"index", 15}}, "page 1 has no link 15 (see link_list)"},
        {{{"index", 1}, {"page", 2}}, "page 2 has no link 1 (see link_list)"},
        {{{"index", 1}, {"page", 3}}, "page 3 is out of range: the document has 2 pages", Kind::Argument},
        {{{"index", 0}}, "index must be 1 or more", Kind::Argument},
        {{{"index", 1}, {"page", 0}}, "page must be 1 or more", Kind::Argument},
        {{{"index", 1}, {"password", 5}}, "password must be a string", Kind::Argument},
    };
    for (const auto& c : cases) {
        json args = c.args;
        args["doc"] = *id;
        // The cases are about page 1 unless they name a page themselves.
        if (!args.contains("page")) args["page"] = 1;
        const std::size_t before = a.session().documents().size();
        auto r = a.call("link_open", args);
        std::string got;
        if (r) {
            const json& o = std::get<json>(r->front());
            got = "ok " + o["path"].get<std::string>() + " " + o["destination"].dump() + " " +
                  o["destination_applied"].dump() + " " + o["warning"].dump() + " " + o["new_window_hint"].dump();
            EXPECT_EQ(o["document"]["pages"], 3) << o.dump();
            // Several cases open the same b.pdf, and each one must add a document: a file that is
            // already open is not reused.
            EXPECT_EQ(a.session().documents().size(), before + 1);
        } else {
            got = r.error().message();
            EXPECT_EQ(r.error().kind(), c.kind) << args.dump();
            EXPECT_EQ(a.session().documents().size(), before) << args.dump();  // a refused call opens nothing
        }
        EXPECT_EQ(got, c.want) << args.dump();
    }
    // "page": 0 is refused before the document is looked up.
    EXPECT_EQ(err_of(a.call("link_open", {{"doc", 99}, {"page", 0}, {"index", 1}})), "page must be 1 or more");
    // With a valid page the same call gets as far as looking up the document and fails there.
    EXPECT_EQ(err_of(a.call("link_open", {{"doc", 99}, {"page", 1}, {"index", 1}})),
              "no open document with id 99 (see doc_list)");

    // A relative link needs the linking document's own path.
    auto loose = a.session().open("mem.pdf", std::nullopt, LinkFolder::linking(actions), std::nullopt);
    ASSERT_TRUE(loose);
    EXPECT_EQ(err_of(a.call("link_open", {{"doc", *loose}, {"page", 1}, {"index", 1}})),
              "a relative link needs a source document path");
    // An absolute link needs no base, so it opens even from a document without a path, but it
    // still needs allow_absolute.
    EXPECT_EQ(err_of(a.call("link_open", {{"doc", *loose}, {"page", 1}, {"index", 3}, {"allow_absolute", true}})),
              "ok");
}

// With a root set, links are followed inside it and refused beyond it, even when the target
// exists.
TEST(LinkOpen, ConfinedToTheRoot) {
    LinkFolder f;
    Automation a;
    a.set_root(f.root / "docs");
    auto id = a.session().open("a.pdf", f.root / "docs" / "a.pdf",
                               LinkFolder::linking({"<< /S /GoToR /F (b.pdf) >>", "<< /S /GoToR /F (../outside.pdf) >>"}),
                               std::nullopt);
    ASSERT_TRUE(id);
    const json opened = result_of(a.call("link_open", {{"doc", *id}, {"page", 1}, {"index", 1}}));
    // The path is reported relative to the root here, where the sessions without a root report it
    // in full.
    EXPECT_EQ(opened["path"], "b.pdf");
    EXPECT_EQ(opened["document"]["name"], "b.pdf");
    // LinkFolder has written a valid outside.pdf in the parent folder, so a missing file can't be
    // the reason for the refusal.
    auto outside = a.call("link_open", {{"doc", *id}, {"page", 1}, {"index", 2}});
    ASSERT_FALSE(outside);
    EXPECT_NE(outside.error().message().find("outside"), std::string::npos) << outside.error().message();
}

TEST(LinkOpen, PasswordOfTheTarget) {
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    LinkFolder f;
    const auto plain = (f.root / "docs" / "b.pdf").string();
    const auto locked = (f.root / "docs" / "locked.pdf").string();
    // qpdf takes the user password, the owner password and the key length in bits, and "--" ends
    // the encryption options. The user password is the one needed to open the file.
    const auto made = dovel_testing::run_tool({"qpdf", "--encrypt", "secret", "owner", "256", "--", plain, locked});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    Automation a;
    auto id = a.session().open("a.pdf", f.root / "docs" / "a.pdf",
                               LinkFolder::linking({"<< /S /GoToR /F (locked.pdf) /D (Intro) >>"}), std::nullopt);
    ASSERT_TRUE(id);
    auto refused = a.call("link_open", {{"doc", *id}, {"page", 1}, {"index", 1}});
    ASSERT_FALSE(refused);
    // A missing password is a failure to open the target, not a mistake in the arguments.
    EXPECT_EQ(refused.error().kind(), error::ToolError::Kind::Failure);
    const std::size_t before = a.session().documents().size();
    const json opened = result_of(a.call("link_open", {{"doc", *id}, {"page", 1}, {"index", 1}, {"password", "secret"}}));
    // Intro is resolved inside the encrypted target, so getting page 2 shows that its contents
    // were really read with the password.
    EXPECT_EQ(opened["destination"]["page"], 2);
    EXPECT_EQ(a.session().documents().size(), before + 1);
}

}  // namespace
}  // namespace dovel_automation
