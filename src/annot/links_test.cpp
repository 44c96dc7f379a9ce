/*
 * Checks how link annotations are listed, written and removed, and how addresses are found in
 * plain text, against small documents built in memory. Most document tests start from one six-page
 * file made of object text, add or replace numbered objects, open it, and compare what the listing
 * or the stored dictionaries then hold; the two budget tests assemble their documents object by
 * object. Several editing tests keep one document open and go on from the state the previous call
 * left, so the order of their calls matters. The address tests need no document and compare
 * character ranges and targets.
 */
#include "annot/links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annot/lookup.h"
#include "annot/test_util.h"
#include "testing/pdf_builder.h"

namespace {

using namespace dovel_annot::links;
using dovel_annot::test_util::open_built;
using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_testing::PdfBuilder;

// Pages 3, 4, 5, 6 (indexes 0 to 3) and 7, 8 (4, 5) under 2; page 0's
// /Annots are object 20 with the given entries; 9 is no page.
PdfBuilder six_pages(const std::string& annots) {
    // The builder is returned unopened so that a test can still add objects 21 and up, or give
    // object 4 again to put an /Annots on page 1; the later definition is the one the tests then
    // expect to see.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] /Count 6 /MediaBox [0 0 600 800] >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /Annots 20 0 R >>");
    // The page index is the object number less 3, so 5 0 R is index 2 and 8 0 R is index 5. These
    // pages start without an /Annots entry, which lets the tests cover a page that gains its first
    // link.
    for (int p = 4; p <= 8; ++p) b.object(p, "<< /Type /Page /Parent 2 0 R >>");
    b.object(9, "<< /Type /Font >>");
    b.object(20, "[" + annots + "]");
    return b;
}

// The one link of a page whose /Annots hold `link` as object 21.
std::vector<LinkItem> listed(const std::string& link) {
    // Object 21 is the only entry of page 0's /Annots, so whatever is listed must have page 0,
    // index 0 and reference 21 0. An empty result means the annotation was not taken as a link.
    auto b = six_pages("21 0 R");
    b.object(21, link);
    const auto doc = open_built(b);
    return list(doc);
}

// The page is not checked here, so a case can name a page the document lacks. Without a zoom
// argument the expected kind is Fit, which is also what /FitR and a destination without a fit name
// are read as.
LinkAction page_to(std::uint64_t page, LinkZoom zoom = {}) { return LinkAction{LinkPage{page, zoom}}; }
LinkAction uri(std::string s) { return LinkAction{LinkUri{std::move(s)}}; }
LinkAction other(std::string s) { return LinkAction{LinkOther{std::move(s)}}; }

// A destination's page may be a reference or a plain number. A number is listed as it stands, even
// 7 in a six-page document, while a negative number, a string or a reference to something other
// than a page gives "named destination". An /XYZ zoom of 0 means Inherit, and 1.5 becomes 150
// percent.
TEST(LinkList, ActionsRectanglesAndStyles) {
    const struct {
        const char* link;
        std::optional<LinkAction> action;  // none: not listed
        // The expected corners are in ascending order, whatever order the file has. Elements that
        // are not numbers are skipped before counting, and exactly four numbers must remain: [0 /x
        // 0 10 10] is listed as 0 0 10 10, but [0 /a 0 /b 10] leaves three and [0 0 10 10 10] has
        // five, so neither link is listed.
        std::array<double, 4> rect;
    } cases[] = {
        {"<< /Subtype /Link /Rect [10 20 30 40] /Dest [4 0 R /Fit] >>", page_to(1), {10, 20, 30, 40}},
        {"<< /Subtype /Link /Rect [30 40 10 20] /Dest [7 /Fit] >>", page_to(7), {10, 20, 30, 40}},
        {"<< /Subtype /Link /Rect [0 0 10 10] /Dest [9 0 R /Fit] >>", other("named destination"), {0, 0, 10, 10}},
        {"<< /Subtype /Link /Rect [0 0 10 10] /Dest (Chapter) >>", other("named destination"), {0, 0, 10, 10}},
        {"<< /Subtype /Link /Rect [0 0 10 10] /Dest [-1 /Fit] >>", other("named destination"), {0, 0, 10, 10}},
        {"<< /Subtype /Link /Rect [0 0 10 10] /Dest [6 0 R /XYZ 10 20 0] >>", page_to(3, {LinkZoom::Inherit, 0}),
         {0, 0, 10, 10}},
        {"<< /Subtype /Link /Rect [0 0 10 10] /Dest [6 0 R /XYZ 10 20 1.5] >>",
         page_to(3, {LinkZoom::Percent, 150}), {0, 0, 10, 10}},
        {"<< /Subtype /Link /Rect [0 0 10 10] /Dest [6 0 R /FitBH 300] >>", page_to(3, {LinkZoom::FitH, 0}),
         {0, 0, 10, 10}},
        {"<< /Subtype /Link /Rect [0 0 10 10] /Dest [6 0 R /FitBV] >>", page_to(3, {LinkZoom::FitV, 0}),
         {0, 0, 10, 10}},
        {"<< /Subtype /Link /Rect [0 0 10 10] /Dest [6 0 R /FitB] >>", page_to(3, {LinkZoom::FitB, 0}),
         {0, 0, 10, 10}},
        {"<< /Subtype /Link /Rect [0 0 10 10] /Dest [6 0 R /FitR 0 0 10 10] >>", page_to(3), {0, 0, 10, 10}},
        {"<< /Subtype /Link /Rect [0 0 10 10] /Dest [6 0 R] >>", page_to(3), {0, 0, 10, 10}},
        {"<< /Subtype /Link /Rect [0 /x 0 10 10] /A << /S /URI /URI (https://a.b) >> >>", uri("https://a.b"),
         {0, 0, 10, 10}},
        {"<< /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (caf\xC3\xA9\xFF) >> >>",
         uri("caf\u00E9\uFFFD"), {0, 0, 10, 10}},
        {"<< /Subtype /Link /Rect [0 0 10 10] /A << /S /URI >> >>", uri(""), {0, 0, 10, 10}},
        {"<< /Subtype /Link /Rect [0 0 10 10] /A << /S /GoTo /D [5 0 R /FitH 10] >> >>",
         page_to(2, {LinkZoom::FitH, 0}), {0, 0, 10, 10}},
        {"<< /Subtype /Link /Rect [0 0 10 10] /A << /S /GoTo >> >>", other("named destination"), {0, 0, 10, 10}},
        {"<< /Subtype /Link /Rect [0 0 10 10] /A << /S /JavaScript /JS (x) >> >>", other("JavaScript"),
         {0, 0, 10, 10}},
        {"<< /Subtype /Link /Rect [0 0 10 10] /A << /S (URI) >> >>", other("no action"), {0, 0, 10, 10}},
        {"<< /Subtype /Link /Rect [0 0 10 10] /A 5 >>", other("no action"), {0, 0, 10, 10}},
        {"<< /Subtype /Link /Rect [0 0 10 10] >>", other("no action"), {0, 0, 10, 10}},
        {"<< /Subtype /Link /Rect [0 0 10] /Dest [4 0 R /Fit] >>", std::nullopt, {}},
        {"<< /Subtype /Link /Rect [0 /a 0 /b 10] /Dest [4 0 R /Fit] >>", std::nullopt, {}},
        {"<< /Subtype /Link /Rect [0 0 10 10 10] /Dest [4 0 R /Fit] >>", std::nullopt, {}},
        {"<< /Subtype /link /Rect [0 0 10 10] >>", std::nullopt, {}},
        {"<< /Subtype /Square /Rect [0 0 10 10] >>", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        const auto items = listed(c.link);
        if (!c.action) {
            EXPECT_TRUE(items.empty()) << c.link;
            continue;
        }
        // This has to be a fatal check, because the lines after it read items[0], which does not
        // exist in an empty list.
        ASSERT_EQ(items.size(), 1u) << c.link;
        EXPECT_EQ(items[0].action, *c.action) << c.link;
        EXPECT_EQ(items[0].rect, c.rect) << c.link;
        EXPECT_EQ(items[0].page, 0u);
        EXPECT_EQ(items[0].index, 0u);
        EXPECT_EQ(items[0].reference, (ObjRef{21, 0}));
    }
}

// /BS wins over /Border, so width 2.5 is read and not 7. A /W of 0 or below makes the border
// invisible and leaves the width at its default of 1, so visibility has to be read from its own
// flag and not from the width. A /Border with fewer than three numbers, a /C without exactly
// three, and an unknown /H name all fall back to the defaults.
TEST(LinkList, Styles) {
    const struct {
        const char* entries;
        LinkStyle want;
    } cases[] = {
        {"", {{0, 0, 1}, 1, LinkStyle::Invert, true, false, false}},
        {"/BS << /W 0 >>", {{0, 0, 1}, 1, LinkStyle::Invert, false, false, false}},
        {"/BS << /W 2.5 /S /D >> /Border [0 0 7]", {{0, 0, 1}, 2.5, LinkStyle::Invert, true, true, false}},
        {"/BS << /S /U >>", {{0, 0, 1}, 1, LinkStyle::Invert, true, false, true}},
        {"/BS << /S /B /W -1 >>", {{0, 0, 1}, 1, LinkStyle::Invert, false, false, false}},
        {"/Border [0 0 3]", {{0, 0, 1}, 3, LinkStyle::Invert, true, false, false}},
        {"/Border [0 0]", {{0, 0, 1}, 1, LinkStyle::Invert, true, false, false}},
        {"/C []", {{0, 0, 1}, 1, LinkStyle::Invert, true, false, false}},
        {"/C [1 0.5 0]", {{1, 0.5, 0}, 1, LinkStyle::Invert, true, false, false}},
        {"/C [1 0.5 0 1]", {{0, 0, 1}, 1, LinkStyle::Invert, true, false, false}},
        {"/H /N", {{0, 0, 1}, 1, LinkStyle::None, true, false, false}},
        {"/H /I", {{0, 0, 1}, 1, LinkStyle::Invert, true, false, false}},
        {"/H /O", {{0, 0, 1}, 1, LinkStyle::Outline, true, false, false}},
        {"/H /P", {{0, 0, 1}, 1, LinkStyle::Push, true, false, false}},
        {"/H /X", {{0, 0, 1}, 1, LinkStyle::Invert, true, false, false}},
    };
    for (const auto& c : cases) {
        const auto items = listed(std::string("<< /Subtype /Link /Rect [0 0 10 10] ") + c.entries + " >>");
        ASSERT_EQ(items.size(), 1u) << c.entries;
        EXPECT_EQ(items[0].style, c.want) << c.entries;
    }
}

// The index counts every entry of /Annots, not just the links. On page 0 object 21 is at 0, the
// text annotation takes 1 without being listed, the inline link is at 2, object 23 at 3, and the
// repeat of 21 at 4 is dropped. Listed indexes can therefore be handed to the editing calls, which
// count the same way.
TEST(LinkList, PositionsRepeatsAndInlineLinks) {
    auto b = six_pages("21 0 R 22 0 R << /Subtype /Link /Rect [0 0 5 5] >> 23 0 R 21 0 R");
    b.object(21, "<< /Subtype /Link /Rect [0 0 10 10] >>");
    b.object(22, "<< /Subtype /Text /Rect [0 0 10 10] >>");
    b.object(23, "<< /Subtype /Link /Rect [0 0 20 20] >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /Annots [23 0 R 24 0 R] >>");
    b.object(24, "<< /Subtype /Link /Rect [1 1 9 9] >>");
    const auto doc = open_built(b);
    const auto items = list(doc);
    // A repeat on one page is listed once; the link page 0 shares with
    // page 1 is listed on both, as both show it.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].index, 0u);
    EXPECT_EQ(items[1].index, 2u);
    // A link written directly inside /Annots has no object number, so only its page and index
    // identify it.
    EXPECT_EQ(items[1].reference, std::nullopt);
    EXPECT_EQ(items[2].index, 3u);
    EXPECT_EQ(items[3].page, 1u);
    EXPECT_EQ(items[3].index, 0u);
    EXPECT_EQ(items[3].reference, items[2].reference);
    EXPECT_EQ(items[4].page, 1u);
    EXPECT_EQ(items[4].index, 1u);
}

// One action dictionary with a long /S name shared by many links: the names
// are charged to the listing's address budget like web addresses.
TEST(LinkList, SharedActionNamesStayWithinTheBudget) {
    // The action is stored once, yet each listed link holds its own copy of the name. Forty links
    // would hold 40,000,000 characters without a limit, although the document itself stores only
    // 1,000,000.
    auto doc = Document::new_empty();
    const std::string long_name(1'000'000, 'L');
    Dict action;
    action.set("S", Object::name(long_name));
    const auto action_ref = doc.add(Object(std::move(action)));
    Array annots;
    constexpr int kLinks = 40;
    for (int i = 0; i < kLinks; ++i) {
        Dict link;
        link.set("Subtype", Object::name("Link"));
        link.set("Rect", Object(Array{Object::integer(0), Object::integer(0), Object::integer(9), Object::integer(9)}));
        // The action is given by reference, so all the links lead to the same dictionary and the
        // name is charged again for every link that uses it.
        link.set("A", Object(ObjRef{action_ref, 0}));
        annots.push_back(Object(ObjRef{doc.add(Object(std::move(link))), 0}));
    }
    Dict page;
    page.set("Type", Object::name("Page"));
    page.set("Annots", Object(std::move(annots)));
    const auto page_ref = doc.add(Object(std::move(page)));
    Dict pages;
    pages.set("Type", Object::name("Pages"));
    pages.set("Kids", Object(Array{Object(ObjRef{page_ref, 0})}));
    pages.set("Count", Object::integer(1));
    const auto pages_ref = doc.add(Object(std::move(pages)));
    Dict catalog;
    catalog.set("Type", Object::name("Catalog"));
    catalog.set("Pages", Object(ObjRef{pages_ref, 0}));
    doc.trailer.set("Root", Object(ObjRef{doc.add(Object(std::move(catalog))), 0}));

    const auto items = list(doc);
    ASSERT_EQ(items.size(), static_cast<std::size_t>(kLinks));
    std::size_t named = 0, unknown = 0, held = 0;
    for (const auto& item : items) {
        // std::get throws if the link was read as a page or a web address, so a wrong kind of
        // action fails the test here.
        const auto& o = std::get<LinkOther>(item.action.value);
        if (o.description == "unknown action") ++unknown;
        if (o.description == long_name) ++named;
        held += o.description.size();
    }
    // The division rounds down: 16,777,216 / 1,000,000 gives 16 links with the full name, and the
    // other 24 must read "unknown action". A name is kept whole or replaced, not cut to what is
    // left of the budget.
    EXPECT_EQ(named, kAddressBudget / long_name.size());
    EXPECT_EQ(unknown, kLinks - named);
    // The replacement text is not covered by the budget, so the bound allows 16 characters more
    // per link; "unknown action" needs 14.
    EXPECT_LE(held, kAddressBudget + kLinks * 16);
}

TEST(LinkList, AddressBudget) {
    // Two addresses of 10 MB: the second no longer fits; a short third does.
    auto doc = Document::new_empty();
    Array annots;
    // The first address leaves 6,777,216 of the budget. The second is refused without being
    // charged and without ending the listing, which is why the 100 characters of the third still
    // fit.
    for (std::size_t size : {10'000'000u, 10'000'000u, 100u}) {
        Dict a;
        a.set("S", Object::name("URI"));
        a.set("URI", Object(dovel_cos::object::PdfString(std::vector<std::uint8_t>(size, 'a'))));
        Dict link;
        link.set("Subtype", Object::name("Link"));
        link.set("Rect", Object(Array{Object::integer(0), Object::integer(0), Object::integer(9), Object::integer(9)}));
        link.set("A", Object(std::move(a)));
        annots.push_back(Object(std::move(link)));
    }
    Dict page;
    page.set("Type", Object::name("Page"));
    page.set("Annots", Object(std::move(annots)));
    Dict pages;
    pages.set("Kids", Object(Array{Object(ObjRef{doc.add(Object(std::move(page))), 0})}));
    Dict catalog;
    catalog.set("Pages", Object(ObjRef{doc.add(Object(std::move(pages))), 0}));
    doc.trailer.set("Root", Object(ObjRef{doc.add(Object(std::move(catalog))), 0}));
    const auto items = list(doc);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(std::get<LinkUri>(items[0].action.value).address.size(), 10'000'000u);
    EXPECT_EQ(items[1].action, other("web address too long"));
    EXPECT_EQ(std::get<LinkUri>(items[2].action.value).address.size(), 100u);
}

// The corners are sorted first, and a side of exactly 2 is still accepted while 1.9 is not. The
// two kinds of bad number have separate messages, so a NaN is not reported as a wrong size.
TEST(LinkRect, Checks) {
    EXPECT_EQ(checked_rect({30, 40, 10, 20}), (Rect{10, 20, 30, 40}));
    EXPECT_EQ(checked_rect({0, 0, 2, 2}), (Rect{0, 0, 2, 2}));
    EXPECT_EQ(checked_rect({0, 0, NAN, 2}).error().message(), "the link area must have finite coordinates");
    EXPECT_EQ(checked_rect({0, 0, 1.9, 5}).error().message(), "the link area is too small or too large");
    // Both x values are finite, but their difference of 3.4e308 is beyond the range of a double
    // and becomes infinite. The size therefore has to be checked as well as the single
    // coordinates.
    EXPECT_EQ(checked_rect({-1.7e308, 0, 1.7e308, 5}).error().message(), "the link area is too small or too large");
}

// The stored dictionary of object `num`.
Dict stored(const Document& doc, std::uint32_t num) {
    // The dictionary is returned by value, so a test can keep it as the state before an edit. A
    // missing object or one that is not a dictionary gives an empty Dict, and the comparison that
    // follows then fails without a null pointer being followed.
    auto o = doc.resolve(Object(ObjRef{num, 0}));
    return o && o->as_dict() ? *o->as_dict() : Dict();
}

// A new link is stored as its own object, and its entries are compared in the order written. The
// values show what is adjusted on the way: the corners are sorted, a width of 20 is lowered to 12,
// and the address loses its outer spaces and has the inner space and the UTF-8 bytes of the
// accented letter percent-encoded.
TEST(LinkWrite, NewLinkEntriesInOrder) {
    auto doc = open_built(six_pages(""));
    LinkStyle style;
    style.width = 20;
    style.dashed = true;
    auto pos = add(doc, 0, {50, 60, 10, 20}, uri("  a b\u00E9  "), style);
    ASSERT_TRUE(pos) << pos.error().message();
    EXPECT_EQ(*pos, 0u);
    const auto items = dovel_annot::lookup::annots(doc, ObjRef{3, 0});
    ASSERT_EQ(items.size(), 1u);
    const Dict d = stored(doc, items[0].as_ref()->num);
    std::vector<std::string> keys;
    for (const auto& e : d) keys.push_back(e.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Subtype", "Rect", "P", "F", "BS", "C", "H", "A"}));
    EXPECT_EQ(nums(doc, d.get("Rect")), (std::vector<double>{10, 20, 50, 60}));
    EXPECT_EQ(d.get("F")->as_int(), 4);
    const Dict* bs = d.get("BS")->as_dict();
    EXPECT_EQ(bs->get("W")->as_f64(), 12);
    EXPECT_TRUE(bs->get("S")->is_name("D"));
    EXPECT_EQ(nums(doc, bs->get("D")), (std::vector<double>{3}));
    const Dict* a = d.get("A")->as_dict();
    const auto& s = a->get("URI")->as_string();
    EXPECT_EQ(std::string(s->bytes.begin(), s->bytes.end()), "a%20b%C3%A9");
    EXPECT_FALSE(s->hex);
    const auto listed_back = list(doc);
    ASSERT_EQ(listed_back.size(), 1u);
    // The listing gives the width that was stored, not the 20 that was asked for, so a caller that
    // needs the real value must read it back.
    EXPECT_EQ(listed_back[0].style.width, 12);
}

// Arguments count from 0 but messages count from 1: page index 6 is reported as page 7, and
// position 3 as comment 4. The add calls run in order while the table is being filled, all on the
// same document.
TEST(LinkWrite, Refusals) {
    auto doc = open_built(six_pages("21 0 R << /Subtype /Link /Rect [0 0 5 5] >> 22 0 R"));
    // Without a /Subtype the object is no longer a link. Position 0 still exists, so set has to
    // refuse it for its type and not for its position.
    doc.set(21, 0, Object(Dict()));
    const LinkStyle style;
    const struct {
        std::expected<std::uint64_t, dovel_annot::AnnotError> got;
        const char* want;
    } adds[] = {
        {add(doc, 6, {0, 0, 10, 10}, uri("x.y"), style), "page 7 does not exist"},
        {add(doc, 0, {0, 0, 10, 10}, uri("   "), style), "type the web address first"},
        {add(doc, 0, {0, 0, 10, 10}, other("no action"), style), "choose a page or a web address"},
        {add(doc, 0, {0, 0, 10, 10}, page_to(9), style), "page 10 does not exist"},
        {add(doc, 0, {0, 0, 10, 10}, page_to(1, {LinkZoom::Percent, 0}), style),
         "the link's zoom must be a positive percentage"},
        {add(doc, 0, {0, 0, 10, 10}, page_to(1, {LinkZoom::Percent, INFINITY}), style),
         "the link's zoom must be a positive percentage"},
    };
    for (const auto& c : adds) {
        ASSERT_FALSE(c.got) << c.want;
        EXPECT_EQ(c.got.error().message(), c.want);
    }
    EXPECT_EQ(set(doc, 0, 1, Rect{0, 0, 9, 9}, {}, {}).error().message(), "an inline link can't be edited");
    EXPECT_EQ(set(doc, 0, 0, Rect{0, 0, 9, 9}, {}, {}).error().message(), "that annotation isn't a link");
    EXPECT_EQ(delete_(doc, 0, 3).error().message(), "there is no comment 4 on page 1");
    EXPECT_EQ(delete_(doc, 8, 0).error().message(), "page 9 does not exist");
}

// An edit is compared with what the present destination reads as, and nothing is written when page
// and zoom already agree, so the scroll position 500 or a page given as a number survives. When
// only the page changes, the fit name stays, as /FitBH does, but positions become null because
// they belonged to the old page. A percentage is stored as a factor, 150 as 1.5, and 1e9 is
// limited to 64.
TEST(LinkWrite, PageDestinationsKeepWhatMatches) {
    const struct {
        const char* dest;
        LinkAction action;
        std::optional<const char*> want;  // none: nothing written
    } cases[] = {
        {"[6 0 R /FitBH 500]", page_to(5, {LinkZoom::FitH, 0}), "[8 0 R /FitBH null]"},
        {"[6 0 R /FitBH 500]", page_to(3, {LinkZoom::FitH, 0}), std::nullopt},
        {"[3 /Fit]", page_to(3), std::nullopt},
        {"[6 0 R /XYZ 0 0 2]", page_to(3, {LinkZoom::Percent, 200}), std::nullopt},
        {"[6 0 R /XYZ 0 0 2]", page_to(5, {LinkZoom::Percent, 200}), "[8 0 R /XYZ null null 2]"},
        {"[6 0 R /XYZ 0 0 2]", page_to(5, {LinkZoom::Percent, 150}), "[8 0 R /XYZ null null 1.5]"},
        {"[6 0 R /XYZ 0 0 2]", page_to(5, {LinkZoom::Percent, 1e9}), "[8 0 R /XYZ null null 64.0]"},
        {"[6 0 R /Fit]", page_to(1, {LinkZoom::FitV, 0}), "[4 0 R /FitV null]"},
        {"[6 0 R /Fit]", page_to(1, {LinkZoom::Inherit, 0}), "[4 0 R /XYZ null null null]"},
        {"[6 0 R /Fit]", page_to(1, {LinkZoom::FitB, 0}), "[4 0 R /FitB]"},
        {"[]", page_to(1), "[4 0 R /Fit]"},
    };
    for (const auto& c : cases) {
        auto b = six_pages("21 0 R");
        b.object(21, std::string("<< /Subtype /Link /Rect [0 0 10 10] /Dest ") + c.dest + " >>");
        auto doc = open_built(b);
        const Dict before = stored(doc, 21);
        // Only the action is given, so a case without a wanted destination can demand that the
        // whole dictionary is unchanged.
        ASSERT_TRUE(set(doc, 0, 0, {}, c.action, {})) << c.dest;
        const Dict after = stored(doc, 21);
        if (!c.want) {
            EXPECT_EQ(after, before) << c.dest;
            continue;
        }
        // The written destination, read back through a fresh file of the same text.
        auto want_b = six_pages("21 0 R");
        want_b.object(21, std::string("<< /Subtype /Link /Rect [0 0 10 10] /Dest ") + *c.want + " >>");
        const auto want_doc = open_built(want_b);
        const Object* got = after.get("Dest");
        const Dict want_dict = stored(want_doc, 21);
        const Object* want = want_dict.get("Dest");
        ASSERT_TRUE(got && got->as_array()) << c.dest;
        ASSERT_EQ(got->as_array()->size(), want->as_array()->size()) << c.dest;
        for (std::size_t i = 0; i < want->as_array()->size(); ++i) {
            const Object& g = (*got->as_array())[i];
            const Object& w = (*want->as_array())[i];
            // The kind is compared as well as the value: the kept zoom 2 must still be an integer,
            // and the limited zoom 64.0 must be a real.
            if (w.kind() == Object::Kind::Integer || w.kind() == Object::Kind::Real) {
                EXPECT_EQ(g.kind(), w.kind()) << c.dest << " " << i;
                EXPECT_EQ(g.as_f64(), w.as_f64()) << c.dest << " " << i;
            } else {
                EXPECT_EQ(g, w) << c.dest << " " << i;
            }
        }
    }
}

// Entries the edit does not concern, such as /NM, keep their value and place. The new action goes
// into /A and the old /Dest is removed, so the link does not hold two targets; in the same way /BS
// takes over from /Border.
TEST(LinkWrite, SetKeepsOtherEntriesAndReplacesActions) {
    auto b = six_pages("21 0 R");
    b.object(21, "<< /Subtype /Link /NM (x) /Rect [0 0 10 10] /Dest [4 0 R /Fit] /Border [0 0 2] >>");
    auto doc = open_built(b);
    ASSERT_TRUE(set(doc, 0, 0, Rect{5, 5, 1, 1}, uri("https://e.x"), LinkStyle{}));
    const Dict d = stored(doc, 21);
    std::vector<std::string> keys;
    for (const auto& e : d) keys.push_back(e.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"Subtype", "NM", "Rect", "BS", "C", "H", "A"}));
    EXPECT_EQ(nums(doc, d.get("Rect")), (std::vector<double>{1, 1, 5, 5}));
    // An Other action leaves the action alone.
    ASSERT_TRUE(set(doc, 0, 0, {}, other("JavaScript"), {}));
    EXPECT_EQ(stored(doc, 21), d);
}

TEST(LinkWrite, DeleteAndRemoveAll) {
    auto b = six_pages("22 0 R 21 0 R 23 0 R");
    b.object(21, "<< /Subtype /Link /Rect [0 0 10 10] >>");
    b.object(22, "<< /Subtype /Text /Rect [0 0 10 10] >>");
    b.object(23, "<< /Subtype /Link /Rect [0 0 10 10] >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /Annots [24 0 R 9 9 R] >>");
    b.object(24, "<< /Subtype /Link /Rect [0 0 10 10] >>");
    auto doc = open_built(b);
    // Position 1 is object 21. The entries behind it move up, so object 23 is at position 1
    // afterwards, and positions taken from an earlier listing no longer hold.
    ASSERT_TRUE(delete_(doc, 0, 1));
    auto items = dovel_annot::lookup::annots(doc, ObjRef{3, 0});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1], Object(ObjRef{23, 0}));
    // Index 99 is past the last page and is passed over without an error, unlike in the calls that
    // edit one link. Object 23 is the one link removed; the text annotation stays, and page 1 is
    // not touched because it was not named.
    EXPECT_EQ(remove_all(doc, std::vector<std::uint64_t>{0, 99}), 1u);
    EXPECT_EQ(dovel_annot::lookup::annots(doc, ObjRef{3, 0}).size(), 1u);
    EXPECT_EQ(dovel_annot::lookup::annots(doc, ObjRef{4, 0}).size(), 2u);
    EXPECT_EQ(remove_all(doc, std::nullopt), 1u);
    // An entry that does not lead to a link is kept as it stands, so 9 9 R remains. It is not
    // counted either, and the next call returns 0.
    EXPECT_EQ(dovel_annot::lookup::annots(doc, ObjRef{4, 0}), (std::vector<Object>{Object(ObjRef{9, 9})}));
    EXPECT_EQ(remove_all(doc, std::nullopt), 0u);
}

TEST(LinkWrite, AddManyChecksFirstAndWritesEachPageOnce) {
    auto doc = open_built(six_pages("21 0 R"));
    const LinkStyle style;
    const std::vector<NewLinks> entries = {
        {0, "https://a.example", {{0, 0, 10, 10}, {0, 20, 10, 30}, {0, 40, 10, 50}}},
        {2, "www.b.example", {{0, 0, 10, 10}, {5, 5, 20, 20}}},
        {0, "https://c.example", {}},
    };
    // The count is of rectangles, not entries: 3 + 2 + 0. Page 0 had one entry before and ends
    // with four, and an entry without rectangles adds nothing.
    EXPECT_EQ(add_many(doc, entries, style), 5u);
    EXPECT_EQ(dovel_annot::lookup::annots(doc, ObjRef{3, 0}).size(), 4u);
    EXPECT_EQ(dovel_annot::lookup::annots(doc, ObjRef{5, 0}).size(), 2u);
    const auto before = list(doc).size();
    // Each refused call starts with something valid, followed by a bad page, a blank address or a
    // rectangle that is too small. The unchanged count at the end shows that the valid part was
    // not added either.
    EXPECT_EQ(add_many(doc, {{0, "x.y", {{0, 0, 9, 9}}}, {6, "x.y", {{0, 0, 9, 9}}}}, style).error().message(),
              "page 7 does not exist");
    EXPECT_EQ(add_many(doc, {{0, "x.y", {{0, 0, 9, 9}}}, {1, " ", {{0, 0, 9, 9}}}}, style).error().message(),
              "type the web address first");
    EXPECT_EQ(add_many(doc, {{0, "x.y", {{0, 0, 9, 9}, {0, 0, 1, 1}}}}, style).error().message(),
              "the link area is too small or too large");
    EXPECT_EQ(list(doc).size(), before);
}

TEST(FindUrls, WebAndMailAddresses) {
    using F = FoundUrl;
    const std::string long_host(2'100, 'a');
    const struct {
        std::u32string text;
        std::vector<F> want;
    } cases[] = {
        {U"see www.example.com.", {{4, 19, "http://www.example.com"}}},
        {U"(https://en.wikipedia.org/wiki/A_(b)) x", {{1, 36, "https://en.wikipedia.org/wiki/A_(b)"}}},
        {U"https://a.example/x(y z", {{0, 19, "https://a.example/x"}}},
        {U"xhttps://a.example", {}},
        {U"/www.example.com", {}},
        {U"https://localhost/", {}},
        {U"www.a", {}},
        {U"HTTPS://A.EXAMPLE", {{0, 17, "HTTPS://A.EXAMPLE"}}},
        {U"WWW.A.EXAMPLE", {{0, 13, "http://WWW.A.EXAMPLE"}}},
        {U"mail me at john.doe@example.org.", {{11, 31, "mailto:john.doe@example.org"}}},
        {U".a@example.org", {}},
        {U"a.@example.org", {}},
        {U"a..b@example.org", {}},
        {U"a@example.o", {}},
        {U"a@-example.org", {}},
        {U"a@example-.org", {}},
        {U"a@example.org_", {}},
        {U"a@example.org@", {}},
        {U"/a@example.org", {}},
        {U"xa@example.org", {{0, 14, "mailto:xa@example.org"}}},
        {U"\u00E9a@example.org", {}},
        {U"a@localhost", {}},
        {U"https://a.example/<b>", {{0, 18, "https://a.example/"}}},
        {U"\u201Chttps://a.example\u201D", {{1, 19, "https://a.example\u201D"}}},
        {U"https://a.example, https://b.example;", {{0, 17, "https://a.example"}, {19, 36, "https://b.example"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(find_urls(c.text), c.want);
    // 2,048 characters without a stop: nothing there; scanning resumes after them.
    std::u32string too_long = U"https://";
    too_long += std::u32string(kMaxCandidate, U'a');
    too_long += U" www.b.example";
    const auto found = find_urls(too_long);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].target, "http://www.b.example");
    std::u32string at_limit = U"https://a.";
    // The prefix has 10 characters, so adding 2,048 - 11 = 2,037 gives 2,047, the longest address
    // accepted. The limit itself is already too long.
    at_limit += std::u32string(kMaxCandidate - 11, U'a');
    EXPECT_EQ(find_urls(at_limit).size(), 1u);  // 2,047 characters
    at_limit += U"a";
    EXPECT_EQ(find_urls(at_limit).size(), 0u);  // 2,048
    // Ten thousand nested brackets stay within the window.
    std::u32string nested = U"https://a.example/" + std::u32string(10'000, U'(');
    // The first unclosed bracket is at character 18 and ends the address there. This text is far
    // longer than the limit too, but it still gives a result because the address ends before the
    // limit is reached.
    EXPECT_EQ(find_urls(nested), (std::vector<F>{{0, 18, "https://a.example/"}}));
}

}  // namespace
