// The page list: tree walk with inherited attributes, cycles, depth, the
// file-order fallback; pages' boxes, rotation, user unit, rendered size,
// transform and resources.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "lurra/syntax/open_doc.h"
#include "lurra/syntax/test_doc.h"

namespace lurra_syntax::page {
namespace {

using testing::TestDoc;

// Pages by their /Mark, in list order.
std::vector<int> marks(const cached::CachedPages& pages) {
    std::vector<int> out;
    for (const auto& p : pages.pages()) out.push_back(p.dict().get<int>("Mark").value_or(-1));
    return out;
}

std::optional<cached::CachedPages> pages_of(TestDoc& doc, int root = 2) {
    auto store = doc.store();
    store.repr()->pages_ref = object::ObjRef{root, 0};
    return cached::CachedPages::make(store);
}

TEST(PageTree, OrderInheritanceAndSharing) {
    TestDoc doc;
    doc.obj(2, "<</Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /MediaBox [0 0 500 600] /Rotate 7 0 R>>");
    doc.obj(7, "90");
    doc.obj(3, "<</Type /Page /Mark 1>>");
    doc.obj(4, "<</Type /Pages /Kids [6 0 R 8 0 R] /MediaBox [0 0 0 10]>>");
    doc.obj(5, "<</Type /Pages /Kids [6 0 R]>>");  // shares 6 with node 4: listed twice
    doc.obj(6, "<</Mark 2 /MediaBox [0 0 100 100] /Rotate 0>>");
    doc.obj(8, "<</Type /Page /Mark 3 /Kids [3 0 R]>>");
    auto pages = pages_of(doc);
    ASSERT_TRUE(pages);
    EXPECT_EQ(marks(*pages), (std::vector<int>{1, 2, 3, 2}));
    EXPECT_EQ(pages->get(0).media_box(), (object::Rect{0, 0, 500, 600}));
    EXPECT_EQ(pages->get(0).rotation(), 1);
    EXPECT_EQ(pages->get(1).rotation(), 0);
    // Node 4's unusable box replaces the root's: page 3 falls back to letter.
    EXPECT_EQ(pages->get(2).media_box(), DEFAULT_MEDIA_BOX);
}

TEST(PageTree, CyclesDepthAndDanglingKids) {
    TestDoc doc;
    doc.obj(2, "<</Type /Pages /Kids [3 0 R 4 0 R 5 0 R]>>");
    doc.obj(3, "<</Type /Page /Mark 1>>");
    // 9 dangles and 42 is no dictionary: neither is a page, and the kids
    // after them are read on (they are pages the file holds).
    doc.obj(4, "<</Type /Pages /Kids [6 0 R 2 0 R 9 0 R 7 0 R 42 8 0 R]>>");
    doc.obj(6, "<</Mark 2>>");
    doc.obj(7, "<</Mark 99>>");
    doc.obj(8, "<</Mark 98>>");
    doc.obj(5, "<</Type /Page /Mark 3>>");
    auto pages = pages_of(doc);
    ASSERT_TRUE(pages);
    EXPECT_EQ(marks(*pages), (std::vector<int>{1, 2, 99, 98, 3}));
    // Only dangling kids, or one last: nothing more.
    TestDoc ends;
    ends.obj(2, "<</Type /Pages /Kids [3 0 R 9 0 R]>>");
    ends.obj(3, "<</Type /Page /Mark 1>>");
    auto ended = pages_of(ends);
    ASSERT_TRUE(ended);
    EXPECT_EQ(marks(*ended), (std::vector<int>{1}));

    // 300 nested nodes, a page on each: nodes deeper than 256 are skipped.
    TestDoc deep;
    for (int k = 0; k < 300; ++k)
        deep.obj(2 + 2 * k, "<</Type /Pages /Kids [" + std::to_string(3 + 2 * k) + " 0 R " +
                                std::to_string(4 + 2 * k) + " 0 R]>>");
    for (int k = 0; k < 300; ++k) deep.obj(3 + 2 * k, "<</Type /Page /Mark " + std::to_string(k) + ">>");
    auto d = pages_of(deep);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->len(), 257u);
}

TEST(PageTree, EmptyKidsAndFallbackInFileOrder) {
    TestDoc empty;
    empty.obj(2, "<</Type /Pages /Kids []>>");
    auto e = pages_of(empty);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->len(), 0u);

    // No /Kids: every dictionary with /Contents, in file order.
    TestDoc doc;
    doc.obj(9, "<</Contents 1 0 R /Mark 1>>");
    doc.obj(2, "<</Type /Pages>>");
    doc.obj(3, "<</Type /Annot /Contents (text) /Mark 2>>");
    doc.obj(4, "<</Type /Page /Mark 99>>");
    auto pages = pages_of(doc);
    ASSERT_TRUE(pages);
    EXPECT_EQ(marks(*pages), (std::vector<int>{1, 2}));
    TestDoc none;
    none.obj(2, "<</Type /Pages>>");
    EXPECT_FALSE(pages_of(none));
}

TEST(PageTree, DirectPagesNodeCountsAsVisited) {
    TestDoc doc;
    doc.obj(2, "<</Type /Pages /Kids [<</Type /Pages /Kids [3 0 R]>> <</Mark 5>>]>>");
    doc.obj(3, "<</Type /Page /Mark 1>>");
    auto pages = pages_of(doc);
    ASSERT_TRUE(pages);
    EXPECT_EQ(marks(*pages), (std::vector<int>{5}));
}

// A list walked on demand gives the pages the whole walk gives, in the same
// order and with the same inherited attributes, however it is asked: from
// the front, from the back, past its end, or from several threads at once.
TEST(PageTree, WalkOnDemandGivesTheWholeWalksPages) {
    TestDoc doc;
    doc.obj(2, "<</Type /Pages /Kids [3 0 R 4 0 R 5 0 R 10 0 R] /MediaBox [0 0 500 600] /Rotate 90>>");
    doc.obj(3, "<</Type /Page /Mark 1>>");
    doc.obj(4, "<</Type /Pages /Kids [6 0 R 8 0 R 2 0 R 9 0 R] /Rotate 180>>");  // 2: a cycle, 9 dangles
    doc.obj(5, "<</Type /Pages /Kids [6 0 R 11 0 R]>>");
    doc.obj(6, "<</Mark 2 /CropBox [0 0 100 100]>>");
    doc.obj(8, "<</Type /Page /Mark 3>>");
    doc.obj(10, "<</Type /Pages /Kids []>>");
    doc.obj(11, "<</Type /Page /Mark 4 /MediaBox [0 0 10 20]>>");
    auto store = doc.store();
    store.repr()->pages_ref = object::ObjRef{2, 0};
    const auto whole = cached::CachedPages::make(store);
    ASSERT_TRUE(whole);
    ASSERT_EQ(marks(*whole), (std::vector<int>{1, 2, 3, 2, 4}));
    auto same = [&](const Page& a, const Page& b) {
        return a.dict().text().size() == b.dict().text().size() &&
               std::equal(a.dict().text().begin(), a.dict().text().end(), b.dict().text().begin()) &&
               a.media_box() == b.media_box() && a.crop_box() == b.crop_box() && a.rotation() == b.rotation();
    };
    const std::vector<std::vector<std::size_t>> orders = {{0, 1, 2, 3, 4}, {4, 0}, {2, 9, 1}, {7}};
    for (const auto& order : orders) {
        auto lazy = cached::CachedPages::make_lazy(store);
        ASSERT_TRUE(lazy);
        for (const std::size_t i : order) {
            ASSERT_EQ(lazy->has(i), i < 5) << i;
            if (i < 5) {
                EXPECT_TRUE(same(lazy->get(i), whole->get(i))) << i;
            }
        }
        EXPECT_EQ(lazy->len(), 5u);
        EXPECT_EQ(marks(*lazy), marks(*whole));
    }
    // Handed one at a time, after any walked before: the same pages, and the
    // list keeps only those walked before.
    for (const std::size_t walked : {0, 1, 3, 5}) {
        auto once = cached::CachedPages::make_lazy(store);
        ASSERT_TRUE(once);
        if (walked > 0) ASSERT_TRUE(once->has(walked - 1));
        std::size_t i = 0;
        once->each_page([&](const Page& page) {
            ASSERT_LT(i, 5u);
            EXPECT_TRUE(same(page, whole->get(i))) << walked << " " << i;
            ++i;
        });
        EXPECT_EQ(i, 5u) << walked;
        EXPECT_EQ(once->pages().size(), walked);
    }
    auto shared = cached::CachedPages::make_lazy(store);
    ASSERT_TRUE(shared);
    std::vector<const Page*> seen(8, nullptr);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < seen.size(); ++t)
            threads.emplace_back([&, t] { seen[t] = &shared->get(4 - t % 5); });
    }
    for (std::size_t t = 0; t < seen.size(); ++t) EXPECT_EQ(seen[t], &shared->get(4 - t % 5)) << t;

    // A root without kids falls back to the file-order scan at once.
    TestDoc flat;
    flat.obj(9, "<</Contents 1 0 R /Mark 1>>");
    flat.obj(2, "<</Type /Pages>>");
    auto flat_store = flat.store();
    flat_store.repr()->pages_ref = object::ObjRef{2, 0};
    auto scanned = cached::CachedPages::make_lazy(flat_store);
    ASSERT_TRUE(scanned);
    EXPECT_EQ(marks(*scanned), (std::vector<int>{1}));
}

std::optional<Page> page_of(const std::string& dict, InheritedAttributes inherited = {}) {
    static std::vector<std::unique_ptr<TestDoc>> keep;
    keep.push_back(std::make_unique<TestDoc>());
    keep.back()->obj(1, dict);
    auto store = keep.back()->store();
    auto d = store.get(1, 0);
    if (!d) return std::nullopt;
    auto root = Resources::make(Dict(), nullptr, reader::ReaderContext::make(store, false));
    return Page::make(*d, inherited, root, false);
}

TEST(Pages, BoxesRotationAndUserUnit) {
    struct Case {
        std::string dict;
        object::Rect media, crop;
        int rotation;
        float unit;
    };
    const object::Rect letter = DEFAULT_MEDIA_BOX;
    const Case cases[] = {
        {"<</MediaBox [612 792 0 0]>>", letter, letter, 0, 1},
        {"<</MediaBox [0 0 0 792]>>", {0, 0, 595, 842}, {0, 0, 595, 842}, 0, 1},
        {"<</MediaBox [0 0 100 100] /CropBox [200 200 300 300]>>", {0, 0, 100, 100}, {0, 0, 100, 100}, 0, 1},
        {"<</MediaBox [0 0 100 100] /CropBox [-10 -10 300 300]>>", {0, 0, 100, 100}, {-10, -10, 300, 300}, 0, 1},
        {"<</Rotate -90>>", {0, 0, 595, 842}, {0, 0, 595, 842}, 3, 1},
        {"<</Rotate 450>>", {0, 0, 595, 842}, {0, 0, 595, 842}, 1, 1},
        {"<</Rotate 45>>", {0, 0, 595, 842}, {0, 0, 595, 842}, 0, 1},
        {"<</Rotate 90.0>>", {0, 0, 595, 842}, {0, 0, 595, 842}, 1, 1},
        {"<</UserUnit 0.5>>", {0, 0, 595, 842}, {0, 0, 595, 842}, 0, 1},
        {"<</UserUnit 100000>>", {0, 0, 595, 842}, {0, 0, 595, 842}, 0, 75000},
    };
    InheritedAttributes inherited{object::Rect{0, 0, 595, 842}, std::nullopt, std::nullopt};
    for (const Case& c : cases) {
        auto p = page_of(c.dict, c.dict.find("MediaBox [612") != std::string::npos ? InheritedAttributes{} : inherited);
        ASSERT_TRUE(p) << c.dict;
        EXPECT_EQ(p->media_box(), c.media) << c.dict;
        EXPECT_EQ(p->crop_box(), c.crop) << c.dict;
        EXPECT_EQ(p->rotation(), c.rotation) << c.dict;
        EXPECT_EQ(p->user_unit(), c.unit) << c.dict;
    }
    auto neither = page_of("<</MediaBox [0 0 0 792]>>");
    EXPECT_EQ(neither->media_box(), letter);
}

TEST(Pages, RenderedSizeAndTransform) {
    auto small = page_of("<</MediaBox [0 0 0.5 0.5]>>");
    // 0.5 is usable; rendered no smaller than 1 by 1.
    EXPECT_EQ(small->render_dimensions(), (std::pair<float, float>(1, 1)));
    auto unit4 = page_of("<</MediaBox [0 0 0.5 0.5] /UserUnit 4>>");
    EXPECT_EQ(unit4->render_dimensions(), (std::pair<float, float>(2, 2)));
    auto turned = page_of("<</MediaBox [0 0 100 200] /Rotate 90>>");
    EXPECT_EQ(turned->render_dimensions(), (std::pair<float, float>(200, 100)));
    // A page without a usable box (only a page not read from a dictionary
    // has one) is drawn at 612 x 792, its transform flipping on that height.
    const Page boxless{};
    EXPECT_EQ(boxless.render_dimensions(), (std::pair<float, float>(612, 792)));
    EXPECT_EQ(boxless.initial_transform(true), (std::array<double, 6>{1, 0, 0, -1, 0, 792}));
    const auto m = turned->initial_transform(true);
    auto apply = [&](double x, double y) { return std::pair(m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]); };
    EXPECT_EQ(apply(0, 0), (std::pair<double, double>(0, 0)));
    EXPECT_EQ(apply(100, 0), (std::pair<double, double>(0, 100)));
    EXPECT_EQ(apply(100, 200), (std::pair<double, double>(200, 100)));
    for (int rot : {0, 90, 180, 270}) {
        auto p = page_of("<</MediaBox [10 20 110 220] /Rotate " + std::to_string(rot) + ">>");
        for (bool invert : {true, false}) {
            const auto t = p->initial_transform(invert);
            const auto [w, h] = p->render_dimensions();
            // The box lands on (0, 0) to (RW, RH).
            for (auto [x, y] : {std::pair(10.0, 20.0), std::pair(110.0, 220.0)}) {
                const double dx = t[0] * x + t[2] * y + t[4], dy = t[1] * x + t[3] * y + t[5];
                EXPECT_TRUE((dx == 0 || dx == w) && (dy == 0 || dy == h)) << rot << invert << dx << "," << dy;
            }
        }
    }
}

TEST(Resources, ParentChainAndProperties) {
    TestDoc doc;
    doc.obj(1, "<</Font <</F1 2 0 R /F2 3 0 R>> /Properties <</P 4 0 R>>>>");
    doc.obj(2, "<</Name /Outer>>");
    doc.obj(3, "<</Name /OuterTwo>>");
    doc.obj(4, "<</Prop 1>>");
    doc.obj(5, "<</Font <</F2 6 0 R>>>>");
    doc.obj(6, "<</Name /Inner>>");
    auto store = doc.store();
    auto c = reader::ReaderContext::make(store, false);
    auto root = Resources::make(Dict(), nullptr, c);
    auto page = Resources::for_page(store.get(1, 0), root);
    auto node = Resources::for_page(store.get(5, 0), page);
    EXPECT_TRUE(node.get_font("F1")->get<object::Name>("Name")->is("Outer"));
    EXPECT_TRUE(node.get_font("F2")->get<object::Name>("Name")->is("Inner"));
    EXPECT_FALSE(node.get_font("F3"));
    // A form without resources sees the page's Properties.
    auto form = Resources::for_form(std::nullopt, page);
    EXPECT_TRUE(form.properties().contains_key("P"));
    auto bare_page = Resources::for_page(std::nullopt, page);
    EXPECT_TRUE(bare_page.page_properties().contains_key("P"));
}

// A listed page's resources, built on first use, are those its own
// /Resources (or its absence) gives over the inherited ones, and its copies
// share them.
TEST(Resources, PageViewsAsTheTreeGivesThem) {
    const struct {
        const char* what;
        const char* page;
        const char* font;  // the name F1 finds, or none
        bool own_properties;
    } cases[] = {
        {"own dictionary", "<</Type /Page /Resources <</Font <</F1 10 0 R>> /Properties <</Q 1>>>>>>", "Own", true},
        {"own dictionary behind a reference", "<</Type /Page /Resources 12 0 R>>", "Own", false},
        {"none: the node's", "<</Type /Page>>", "Node", false},
        {"not a dictionary: empty", "<</Type /Page /Resources 5>>", "Node", false},
        {"a missing object: empty", "<</Type /Page /Resources 99 0 R>>", "Node", false},
        {"own without the font: the node's", "<</Type /Page /Resources <</Font <</F2 10 0 R>>>>>>", "Node", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestDoc doc;
        doc.obj(2, "<</Type /Pages /Kids [3 0 R] /Resources <</Font <</F1 11 0 R>> /Properties <</P 1>>>>>>");
        doc.obj(3, c.page);
        doc.obj(10, "<</Name /Own>>");
        doc.obj(11, "<</Name /Node>>");
        doc.obj(12, "<</Font <</F1 10 0 R>>>>");
        auto pages = pages_of(doc);
        ASSERT_TRUE(pages);
        ASSERT_EQ(pages->len(), 1u);
        const Page copy = pages->get(0);
        const Resources& r = pages->get(0).resources();
        EXPECT_EQ(&copy.resources(), &r);
        auto font = r.get_font("F1");
        ASSERT_TRUE(font);
        EXPECT_TRUE(font->get<object::Name>("Name")->is(c.font));
        EXPECT_EQ(r.properties().contains_key("Q"), c.own_properties);
        // Without own resources the page sees the node's Properties.
        const bool has_own = std::string_view(c.page).find("/Resources") != std::string_view::npos;
        EXPECT_EQ(r.properties().contains_key("P"), !has_own);
        ASSERT_TRUE(r.parent());
        EXPECT_TRUE(r.parent()->fonts().contains_key("F1"));
    }
    // A page made without a list has the empty view.
    EXPECT_FALSE(Page().resources().get_font("F1"));
}

}  // namespace
}  // namespace lurra_syntax::page
