// The link tools through the dispatch: listing, adding, changing, deleting
// and removing links, with their argument checks and messages.
#include "automation/links.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace {

using nlohmann::json;

// Four 600 x 800 pages (objects 10 to 13); page 1 holds a comment and then
// a link to page 3, page 2 a relative web link under /URI /Base.
std::shared_ptr<const std::vector<std::uint8_t>> linked_pdf() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /URI << /Base (https://example.org/docs/) >> >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R 13 0 R] /Count 4 >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Annots [20 0 R 21 0 R] >>");
    b.object(11, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Annots [22 0 R] >>");
    b.object(12, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] >>");
    b.object(13, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] >>");
    b.object(20, "<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] >>");
    b.object(21, "<< /Type /Annot /Subtype /Link /Rect [10 700 110 740] /Dest [12 0 R /XYZ 0 800 1.5] >>");
    b.object(22, "<< /Type /Annot /Subtype /Link /Rect [10 10 60 30] /A << /S /URI /URI (guide.html) >> /BS << /W 2 >> >>");
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

struct Opened {
    Automation a;
    DocId id = 0;
    Opened() {
        auto opened = a.session().open("a.pdf", std::nullopt, linked_pdf(), std::nullopt);
        EXPECT_TRUE(opened);
        id = opened ? *opened : 0;
    }
    Output call(std::string_view tool, json args) {
        args["doc"] = id;
        return a.call(tool, args);
    }
    json links() {
        auto r = call("link_list", json::object());
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        return r ? std::get<json>(r->front()) : json();
    }
};

std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// A view rectangle (single-precision arithmetic) equals the expected one.
void expect_rect(const json& got, std::array<double, 4> want) {
    ASSERT_TRUE(got.is_array() && got.size() == 4) << got.dump();
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i].get<double>(), want[i], 1e-4) << got.dump();
}

TEST(LinkTools, ListNumbersAndTargets) {
    Opened o;
    const json l = o.links();
    ASSERT_EQ(l["count"], 2);
    const json& first = l["links"][0];
    EXPECT_EQ(first["page"], 1);
    EXPECT_EQ(first["index"], 2);  // the comment before it counts
    EXPECT_EQ(first["to_page"], 3);
    EXPECT_EQ(first["zoom"], 150.0);
    expect_rect(first["rect"], {10, 60, 110, 100});
    EXPECT_EQ(first["visible"], true);
    const json& second = l["links"][1];
    EXPECT_EQ(second["url"], "guide.html");
    EXPECT_EQ(second["resolved_url"], "https://example.org/docs/guide.html");
    EXPECT_EQ(o.call("link_list", {{"text_links", 1}}).error().message(), "text_links must be true or false");
    EXPECT_EQ(err_of(o.call("link_list", {{"text_links", nullptr}})), "ok");
    EXPECT_EQ(err_of(o.call("link_list", {{"text_links", true}})), "link_list: this part is not built yet");
    EXPECT_EQ(err_of(o.call("link_open", {{"page", 1}, {"index", 2}})), "link_open: this part is not built yet");
}

TEST(LinkTools, ArgumentChecksInOrder) {
    Opened o;
    const json rect = json::array({10, 20, 110, 60});
    const struct {
        json args;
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
    for (const auto& c : cases) EXPECT_EQ(err_of(o.call("link_add", c.args)), c.want) << c.args.dump();
    EXPECT_EQ(o.links()["count"], 2);
    EXPECT_EQ(err_of(o.call("link_edit", {{"page", 1}, {"index", 0}})), "page 1 has no link 0 (see link_list)");
    EXPECT_EQ(err_of(o.call("link_delete", {{"page", 1}, {"index", 1}})), "page 1 has no link 1 (see link_list)");
    EXPECT_EQ(err_of(o.call("link_edit", {{"page", 2}, {"index", 1}, {"zoom", "inherit"}})),
              "zoom needs to_page: the link doesn't go to a page");
}

TEST(LinkTools, AddEditDeleteRemove) {
    Opened o;
    ASSERT_EQ(err_of(o.call("link_add", {{"page", 3}, {"rect", {10, 20, 110, 60}}, {"to_page", 2},
                                         {"width", 7}, {"color", "#FF0000"}})),
              "ok");
    json l = o.links();
    ASSERT_EQ(l["count"], 3);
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
    ASSERT_EQ(err_of(o.call("link_edit", {{"page", 1}, {"index", 2}, {"zoom", "inherit"}})), "ok");
    l = o.links();
    EXPECT_EQ(l["links"][0]["to_page"], 4);
    EXPECT_EQ(l["links"][0]["zoom"], "inherit");
    ASSERT_EQ(err_of(o.call("link_edit", {{"page", 2}, {"index", 1}, {"url", "https://new.example/"},
                                          {"visible", true}})),
              "ok");
    l = o.links();
    EXPECT_EQ(l["links"][1]["url"], "https://new.example/");
    EXPECT_EQ(l["links"][1]["visible"], true);
    ASSERT_EQ(err_of(o.call("link_delete", {{"page", 1}, {"index", 2}})), "ok");
    EXPECT_EQ(o.links()["count"], 2);
    auto removed = o.call("links_remove", {{"pages", {2, 2}}});
    ASSERT_TRUE(removed) << err_of(removed);
    EXPECT_EQ(std::get<json>(removed->front())["removed"], 1);
    EXPECT_EQ(err_of(o.call("links_remove", {{"pages", json::array()}})).empty(), false);
    removed = o.call("links_remove", json::object());
    ASSERT_TRUE(removed) << err_of(removed);
    EXPECT_EQ(std::get<json>(removed->front())["removed"], 1);
    EXPECT_EQ(err_of(o.call("links_remove", json::object())), "there are no links to remove");
    // Undo brings the removed link back.
    ASSERT_EQ(err_of(o.call("edit_undo", json::object())), "ok");
    EXPECT_EQ(o.links()["count"], 1);
}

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
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>((*bytes)->data()),
                                                static_cast<std::streamsize>((*bytes)->size()));
    const auto check = dovel_testing::run_tool({"qpdf", "--check", path.string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    const auto shown = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=qpdf", path.string()});
    EXPECT_NE(shown.out.find("https://a.example/x%20y"), std::string::npos);
}

// Two pages of Helvetica text with addresses; page 1's second address lies
// under a link.
std::shared_ptr<const std::vector<std::uint8_t>> text_pdf() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 /MediaBox [0 0 600 800] "
                "/Resources << /Font << /F1 5 0 R >> >> >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /Contents 20 0 R /Annots [30 0 R] >>");
    b.object(11, "<< /Type /Page /Parent 2 0 R /Contents 21 0 R >>");
    b.stream(20, "", "BT /F1 12 Tf 72 700 Td (Visit https://example.org/a now) Tj 0 -100 Td (or www.covered.com) Tj ET");
    b.stream(21, "", "BT /F1 12 Tf 72 700 Td (Mail john.doe@example.org or www.second.example.com.) Tj ET");
    b.object(30, "<< /Type /Annot /Subtype /Link /Rect [60 590 300 620] /A << /S /URI /URI (https://x.y) >> >>");
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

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
    const auto& r = found[0].rects[0];
    EXPECT_GT(r[0], 72);  // after "Visit "
    EXPECT_LT(r[1], 700);
    EXPECT_GT(r[3], 700);
    auto made = a.call("links_from_urls", {{"doc", *id}});
    ASSERT_TRUE(made) << err_of(made);
    EXPECT_EQ(std::get<json>(made->front())["created"].size(), 3u);
    EXPECT_TRUE(a.session().find_urls(*id).empty());
    EXPECT_EQ(err_of(a.call("links_from_urls", {{"doc", *id}})), "no unlinked web addresses were found in the text");
    ASSERT_EQ(err_of(a.call("edit_undo", {{"doc", *id}})), "ok");
    EXPECT_EQ(a.session().find_urls(*id).size(), 3u);
}

// The scan's limits: addresses per page, glyphs per page, addresses in all.
TEST(LinkTools, AddressScanLimits) {
    Automation a;
    auto id = a.session().open("t.pdf", std::nullopt, text_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    using Limits = dovel_engine::session::Session::UrlLimits;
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

TEST(LinkTools, ZoomValues) {
    namespace al = dovel_annot::links;
    EXPECT_EQ(links::zoom_value({al::LinkZoom::Fit, 0}), "fit_page");
    EXPECT_EQ(links::zoom_value({al::LinkZoom::FitH, 0}), "fit_width");
    EXPECT_EQ(links::zoom_value({al::LinkZoom::FitV, 0}), "fit_height");
    EXPECT_EQ(links::zoom_value({al::LinkZoom::FitB, 0}), "fit_visible");
    EXPECT_EQ(links::zoom_value({al::LinkZoom::Inherit, 0}), "inherit");
    EXPECT_EQ(links::zoom_value({al::LinkZoom::Percent, 150}), 150.0);
    EXPECT_EQ(links::zoom_value({al::LinkZoom::Percent, INFINITY}), nullptr);
}

}  // namespace
}  // namespace dovel_automation
