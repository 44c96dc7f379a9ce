#include "annot/info.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <compare>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "annot/create.h"
#include "annot/lookup.h"
#include "annot/modify.h"
#include "annot/test_util.h"
#include "testing/pdf_builder.h"

namespace {

using namespace dovel_annot;
using dovel_cos::document::Document;
using dovel_cos::object::ObjRef;
using dovel_testing::PdfBuilder;

// Two pages: page 0 (object 3) lists `annots0`, page 1 (object 4) lists
// `annots1`; further objects as given.
Document two_pages(const std::string& annots0, const std::string& annots1,
                   const std::vector<std::pair<std::uint32_t, std::string>>& objects) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots " + annots0 + " >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots " + annots1 + " >>");
    for (const auto& [num, body] : objects) b.object(num, body);
    return test_util::open_built(b);
}

Document one_page(const std::string& annots,
                  const std::vector<std::pair<std::uint32_t, std::string>>& objects = {}) {
    return two_pages(annots, "[]", objects);
}

// The one comment a page of one annotation lists.
info::Summary only(const std::string& annot,
                   const std::vector<std::pair<std::uint32_t, std::string>>& objects = {}) {
    auto objs = objects;
    objs.emplace_back(10, annot);
    auto list = info::summaries(one_page("[10 0 R]", objs));
    EXPECT_EQ(list.size(), 1u) << annot;
    return list.empty() ? info::Summary{} : list[0];
}

TEST(Summaries, WhatCountsAsAComment) {
    const struct {
        const char* annots;
        std::size_t listed;
    } cases[] = {
        // Media and 3D annotations are listed with the comments.
        {"[<< /Subtype /Link >> << /Subtype /Widget >> << /Subtype /Popup >> << /Subtype /Screen >>]", 1},
        {"[<< /Subtype /3D >> << /Subtype /Movie >> << /Subtype /TrapNet >> << /Subtype /RichMedia >>]", 2},
        // /Type as the file as opened reads it: the name or the string Annot, or null.
        {"[<< /Type (Annot) /Subtype /Text >> << /Type /Annot /Subtype /Text >> << /Type null /Subtype /Text >>]", 3},
        {"[<< /Type /XObject /Subtype /Text >> << /Type (annot) /Subtype /Text >> << /Type 1 /Subtype /Text >>]", 0},
        {"[<< /Subtype /Watermark >> << /Subtype /PrinterMark >>]", 0},
        {"[<< /Subtype /Text >> << /Subtype /Unknown >> << /Subtype /link >>]", 3},
        {"[<< /Subtype (Text) >> << >> 7 (x) 99 0 R << /Subtype /Square >>]", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(info::summaries(one_page(c.annots)).size(), c.listed) << c.annots;
    }
    auto broken = info::summaries(one_page("[99 0 R 10 0 R]", {{10, "<< /Subtype /Text >>"}}));
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(broken[0].index, 1u) << "index counts every entry";
}

TEST(Summaries, RectanglesColoursAndTexts) {
    using R = info::Rect32;
    const struct {
        const char* annot;
        R rect;
    } rects[] = {
        {"<< /Subtype /Square /Rect [0 0 10] >>", {0, 0, 0, 0}},
        {"<< /Subtype /Square /Rect [10 20 0 5] >>", {0, 5, 10, 20}},
        {"<< /Subtype /Square /Rect [1 (a) 3 4] >>", {1, 0, 3, 4}},
        {"<< /Subtype /Square /Rect [0 0 1 2 3] >>", {0, 0, 0, 0}},
    };
    for (const auto& c : rects) EXPECT_EQ(only(c.annot).rect, c.rect) << c.annot;

    using C = std::optional<std::array<float, 3>>;
    const struct {
        const char* annot;
        C color;
    } colours[] = {
        {"<< /Subtype /Square /C [1 0 0] >>", C{{1, 0, 0}}},
        {"<< /Subtype /Square /C [2 0.5 -1] >>", C{{1, 0.5f, 0}}},
        {"<< /Subtype /Square /C [0.5] >>", C{{0.5f, 0.5f, 0.5f}}},
        {"<< /Subtype /Square /C [0 0 0 1] >>", C{{0, 0, 0}}},
        {"<< /Subtype /Square /C [1e9 0 0] >>", C{{1e9f, 0, 0}}},
        {"<< /Subtype /Square >>", C{}},
        {"<< /Subtype /FreeText /C [1 1 1] /DA (/Helv 12 Tf 0 0 1 rg) >>", C{{0, 0, 1}}},
        {"<< /Subtype /FreeText /DA (0.5 rg 1 0 0 rg) >>", C{}},
        {"<< /Subtype /FreeText /DA (/Helv x 0.25 rg) >>", C{{0, 0, 0.25f}}},
    };
    for (const auto& c : colours) EXPECT_EQ(only(c.annot).color, c.color) << c.annot;

    auto text = only("<< /Subtype /Text /T (  Ann  ) /Contents (a\r\nb\rc) /M (D:2024) /NM (n1) >>");
    EXPECT_EQ(text.author, "Ann");
    EXPECT_EQ(text.contents, "a\nb\nc");
    EXPECT_EQ(text.modified, "D:2024");
    EXPECT_EQ(text.name, "n1");
    EXPECT_FALSE(only("<< /Subtype /Text /Contents (   ) >>").contents);
    EXPECT_EQ(only("<< /Subtype /FreeText /IT /FreeTextTypeWriter /Contents (  a  ) >>").contents, "  a  ");
}

TEST(Summaries, StatesFlagsQuadsAndPoints) {
    EXPECT_EQ(only("<< /Subtype /Text /StateModel /Review >>").state, "None");
    EXPECT_EQ(only("<< /Subtype /Text /StateModel /Marked >>").state, "Unmarked");
    EXPECT_EQ(only("<< /Subtype /Text /StateModel /Marked /State /Marked >>").state, "Marked");
    EXPECT_FALSE(only("<< /Subtype /Text /StateModel /Other >>").state);

    const struct {
        const char* f;
        bool locked, no_rotate;
    } flags[] = {
        {"128", true, false}, {"128.0", true, false}, {"128.5", false, false}, {"16", false, true},
        {"16.7", false, true}, {"-16", true, false}, {"4294967312", false, false},
        {"4294967295", true, true}, {"(16)", false, false},
    };
    for (const auto& c : flags) {
        auto s = only(std::string("<< /Subtype /Text /F ") + c.f + " >>");
        EXPECT_EQ(s.locked, c.locked) << c.f;
        EXPECT_EQ(s.no_rotate, c.no_rotate) << c.f;
    }

    EXPECT_EQ(only("<< /Subtype /Highlight /QuadPoints [0 0 1 0 0 1 1 1 2 2 3 3] >>").quads.size(), 1u);
    EXPECT_EQ(only("<< /Subtype /Highlight /QuadPoints [0 0 1 0 0 1 1 (x) 2 2 3 3 4 4 5 5 6 6 7 7] >>").quads.size(), 1u);
    EXPECT_EQ(only("<< /Subtype /Highlight /QuadPoints 20 0 R >>", {{20, "[0 0 1 0 0 1 1 1]"}}).quads.size(), 1u);

    using P = std::vector<std::array<float, 2>>;
    EXPECT_EQ(only("<< /Subtype /Line /L [1 2 3 4] >>").points, (P{{1, 2}, {3, 4}}));
    EXPECT_EQ(only("<< /Subtype /Line /L [1 2 3] >>").points, P{});
    EXPECT_EQ(only("<< /Subtype /PolyLine /Vertices [1 2 3 4 5] >>").points, (P{{1, 2}, {3, 4}}));
    auto callout4 = only("<< /Subtype /FreeText /Rect [0 0 100 50] /RD [50 0 0 0] /CL [1 2 3 4] >>");
    EXPECT_EQ(callout4.points, (P{{1, 2}}));
    EXPECT_EQ(callout4.text_box, (info::Rect32{50, 0, 100, 50}));
    EXPECT_EQ(only("<< /Subtype /FreeText /Rect [0 0 100 50] /CL [1 2 3 4 5 6] >>").points, (P{{1, 2}, {3, 4}}));
    auto no_box = only("<< /Subtype /FreeText /CL [1 2 3 4] >>");
    EXPECT_TRUE(no_box.points.empty());
    EXPECT_FALSE(no_box.text_box);
    EXPECT_EQ(only("<< /Subtype /FreeText /Rect [0 0 100 50] /CL [1 2 3 4 5] >>").points, P{});
}

TEST(Summaries, RepliesGroupsAndPopups) {
    // A reply to a comment on the same page, one whose IRT is a direct
    // dictionary, and a grouped strikeout whose caret lies on another page.
    auto doc = two_pages("[10 0 R 11 0 R 12 0 R 13 0 R]", "[20 0 R]",
                         {{10, "<< /Subtype /Text /NM (top) /Rect [0 0 1 700] >>"},
                          {11, "<< /Subtype /Text /IRT 10 0 R /Rect [0 0 1 600] >>"},
                          {12, "<< /Subtype /Text /IRT << /NM (direct) >> /Rect [0 0 1 500] >>"},
                          {13, "<< /Subtype /StrikeOut /RT /Group /IRT 20 0 R /Rect [0 0 1 400] >>"},
                          {20, "<< /Subtype /Caret /NM (caret) >>"}});
    auto list = info::summaries(doc);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[1].in_reply_to, (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_EQ(list[1].parent_name, "top");
    EXPECT_FALSE(list[2].in_reply_to);
    EXPECT_EQ(list[2].parent_name, "direct");
    EXPECT_TRUE(list[3].grouped);
    EXPECT_FALSE(list[3].in_reply_to) << "a group member's target on another page is dropped";
    EXPECT_FALSE(list[3].parent_name);

    auto same = info::summaries(one_page("[10 0 R 11 0 R]", {{10, "<< /Subtype /Caret /NM (c) >>"},
                                                            {11, "<< /Subtype /StrikeOut /RT /Group /IRT 10 0 R >>"}}));
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[1].in_reply_to, (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_EQ(same[1].parent_name, "c");

    // The first occurrence of a reference is where replies point; a reply
    // through a reference to a reference finds it too.
    // An annotation named twice, and again on the next page through a
    // reference to it, is one comment.
    auto twice = info::summaries(two_pages("[10 0 R 10 0 R 12 0 R]", "[11 0 R 10 0 R]",
                                           {{10, "<< /Subtype /Text >>"},
                                            {11, "10 0 R"},
                                            {12, "<< /Subtype /Text /IRT 11 0 R >>"}}));
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[0].index, 0u);
    EXPECT_EQ(twice[1].in_reply_to, (std::pair<std::size_t, std::size_t>{0, 0}));

    auto popup = info::summaries(one_page(
        "[10 0 R 11 0 R 12 0 R]", {{10, "<< /Subtype /Text /Popup 11 0 R >>"},
                                   {11, "<< /Subtype /Popup /Parent 10 0 R /Rect [10 20 0 5] /Open true >>"},
                                   {12, "<< /Subtype /Text /Popup 11 0 R >>"}}));
    ASSERT_EQ(popup.size(), 2u);
    ASSERT_TRUE(popup[0].popup);
    EXPECT_EQ(popup[0].popup->first, (info::Rect32{0, 5, 10, 20}));
    EXPECT_TRUE(popup[0].popup->second);
    EXPECT_FALSE(popup[1].popup) << "another comment's popup is not its own";
    auto direct = info::summaries(one_page("[<< /Subtype /Text /Popup 11 0 R >>]",
                                           {{11, "<< /Subtype /Popup /Parent 10 0 R /Rect [0 0 1 1] >>"}}));
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_FALSE(direct[0].popup) << "a direct dictionary has no own popup";
}

// Replies find their targets and large annotations read in full whether the
// listing holds on to an annotation from its first pass or fetches it again
// (one of more than 256 values is fetched again).
TEST(Summaries, RepliesReachKeptAndRefetchedTargets) {
    std::string quads = "[";
    for (int i = 0; i < 40; ++i) quads += "0 10 10 10 0 0 10 0 ";
    quads += "]";
    struct Case {
        const char* name;
        std::string target;  // object 10, named first on page 0
        std::size_t quads;
    };
    const Case cases[] = {
        {"a small target", "<< /Subtype /Highlight /NM (t) /QuadPoints [0 10 10 10 0 0 10 0] >>", 1},
        {"a target too large to hold", "<< /Subtype /Highlight /NM (t) /QuadPoints " + quads + " >>", 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Page 1 replies to the target directly and through a reference to
        // a reference; page 0 names the target twice.
        auto list = info::summaries(two_pages("[10 0 R 11 0 R 10 0 R]", "[12 0 R 13 0 R]",
                                              {{10, c.target},
                                               {11, "10 0 R"},
                                               {12, "<< /Subtype /Text /IRT 10 0 R /Rect [0 0 1 700] >>"},
                                               {13, "<< /Subtype /Text /IRT 11 0 R /Rect [0 0 1 600] >>"}}));
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[0].index, 0u);
        EXPECT_EQ(list[0].quads.size(), c.quads);
        for (std::size_t i : {1u, 2u}) {
            EXPECT_EQ(list[i].page, 1u);
            EXPECT_EQ(list[i].in_reply_to, (std::pair<std::size_t, std::size_t>{0, 0}));
            EXPECT_EQ(list[i].parent_name, "t");
        }
    }
}

// Comments are placed on the pages in the order and with the skips of the
// page walk, however the tree is built.
TEST(Summaries, PagesAsThePageWalkFindsThem) {
    const struct {
        const char* what;
        std::string kids;
        std::vector<std::pair<std::uint32_t, std::string>> nodes;
    } cases[] = {
        {"flat", "[10 0 R 11 0 R 12 0 R]", {}},
        {"nested", "[20 0 R 12 0 R]", {{20, "<< /Type /Pages /Kids [11 0 R 10 0 R] >>"}}},
        {"a page named twice and a broken kid", "[10 0 R 10 0 R 99 0 R (x) 11 0 R]", {}},
        {"a node naming its parent", "[21 0 R 12 0 R]", {{21, "<< /Type /Pages /Kids [2 0 R 11 0 R] >>"}}},
        {"a direct kids array behind a reference", "22 0 R", {{22, "[12 0 R 10 0 R]"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids " + c.kids + " /Count 3 /MediaBox [0 0 612 792] >>");
        for (std::uint32_t p = 0; p < 3; ++p) {
            b.object(10 + p, "<< /Type /Page /Parent 2 0 R /Annots [" + std::to_string(30 + p) + " 0 R] >>");
            b.object(30 + p, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (on " +
                                 std::to_string(10 + p) + ") >>");
        }
        for (const auto& [num, body] : c.nodes) b.object(num, body);
        const Document doc = test_util::open_built(b);
        const auto pages = lookup::page_refs(doc);
        ASSERT_TRUE(pages);
        std::vector<std::pair<std::size_t, std::string>> want, got;
        for (std::size_t p = 0; p < pages->size(); ++p) {
            want.emplace_back(p, "on " + std::to_string((*pages)[p].num));
        }
        for (const auto& s : info::summaries(doc)) got.emplace_back(s.page, s.contents.value_or(""));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
    }
}

TEST(Summaries, SortedByPageThenTopEdge) {
    auto doc = two_pages("[10 0 R 11 0 R 12 0 R 13 0 R]", "[14 0 R]",
                         {{10, "<< /Subtype /Text /NM (a) /Rect [0 0 1 500] >>"},
                          {11, "<< /Subtype /Text /NM (b) /Rect [0 0 1 700] >>"},
                          {12, "<< /Subtype /Text /NM (c) /Rect [0 0 1 500] >>"},
                          {13, "<< /Subtype /Text /NM (d) >>"},
                          {14, "<< /Subtype /Text /NM (e) /Rect [0 0 1 900] >>"}});
    std::vector<std::string> names;
    for (const auto& s : info::summaries(doc)) names.push_back(s.name.value_or("?"));
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c", "d", "e"}));
}

// Each page's comments come by top edge, highest first, equal tops (by
// IEEE total order: -0 below +0, NaN above everything) in /Annots order,
// in a cold listing and a cached one after an edit alike.
TEST(Summaries, EachPageByTopEdgeAsAStableSort) {
    const std::vector<std::vector<std::string>> pages_tops = {
        {"700", "600", "500", "400"},      // already in order
        {"100", "200", "300", "400"},      // reversed
        {"500", "700", "500", "700", "500"},
        {"0", "-0", "0.0", "-0.0"},
        {"10", "NaN", "20"},
        {"5"},
        {},
        {"1e30", "-1e30", "3", "3", "1e30"},
    };
    for (const auto& tops : pages_tops) {
        std::string annots = "[";
        std::vector<std::pair<std::uint32_t, std::string>> objects;
        std::vector<std::pair<double, std::string>> expected;
        for (std::size_t k = 0; k < tops.size(); ++k) {
            const auto num = static_cast<std::uint32_t>(10 + k);
            annots += fmt::format("{} 0 R ", num);
            const std::string top = tops[k] == "NaN" ? "(x)" : tops[k];
            objects.emplace_back(num, fmt::format("<< /Subtype /Text /NM (n{}) /Rect [0 0 1 {}] >>", k, top));
        }
        annots += "]";
        auto doc = one_page(annots, objects);
        const auto cold = info::summaries(doc);
        for (std::size_t k = 0; k < cold.size(); ++k) expected.emplace_back(cold[k].rect[3], *cold[k].name);
        // The reference order: the records in /Annots order, stable-sorted.
        std::vector<std::pair<double, std::string>> by_annots(expected);
        std::sort(by_annots.begin(), by_annots.end(),
                  [](const auto& a, const auto& b) { return a.second.size() != b.second.size()
                                                                ? a.second.size() < b.second.size()
                                                                : a.second < b.second; });
        std::stable_sort(by_annots.begin(), by_annots.end(), [](const auto& a, const auto& b) {
            return std::strong_order(a.first, b.first) == std::strong_ordering::greater;
        });
        ASSERT_EQ(cold.size(), tops.size());
        for (std::size_t k = 0; k < cold.size(); ++k) {
            EXPECT_EQ(*cold[k].name, by_annots[k].second) << fmt::format("{}", fmt::join(tops, " "));
        }
        info::SummaryCache cache;
        (void)info::summaries(doc, cache);
        if (!tops.empty()) {
            ASSERT_TRUE(doc.update_dict(ObjRef{10, 0}, [](dovel_cos::object::Dict& d) {
                d.set("T", dovel_cos::object::Object(dovel_cos::object::PdfString::text("edited")));
            }));
        }
        const auto cached = info::summaries(doc, cache);
        const auto fresh = info::summaries(doc);
        ASSERT_EQ(cached.size(), fresh.size());
        for (std::size_t k = 0; k < cached.size(); ++k) {
            EXPECT_EQ(cached[k].name, fresh[k].name);
            EXPECT_EQ(cached[k].author, fresh[k].author);
            EXPECT_EQ(cached[k].index, fresh[k].index);
        }
    }
}

// Comments sharing one megabyte /Contents string: each listed comment is
// charged the whole string, so the listing stops at the record budget
// instead of copying the string once per comment.
TEST(Summaries, SharedContentsStopAtTheRecordBudget) {
    constexpr int kComments = 100000;
    const std::string big(1 << 20, 'a');
    std::string annots = "[";
    annots.reserve(kComments * 40);
    for (int i = 0; i < kComments; ++i) annots += "<< /Subtype /Text /Contents 5 0 R >> ";
    auto list = info::summaries(one_page(annots + "]", {{5, "(" + big + ")"}}));
    // 360 + 4 + 1 MiB each: 63 fit into 64 MiB.
    EXPECT_EQ(list.size(), 63u);
}

// Many small comments cost 364 bytes each (360 + "Text"): 184,365 fit.
TEST(Summaries, ManySmallCommentsStopAtTheRecordBudget) {
    constexpr int kComments = 190000;
    std::string annots = "[";
    annots.reserve(kComments * 24);
    for (int i = 0; i < kComments; ++i) annots += "<< /Subtype /Text >> ";
    EXPECT_EQ(info::summaries(one_page(annots + "]")).size(), 184365u);
}

TEST(Props, FieldsBySubtype) {
    auto doc = one_page(
        "[10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R << /Subtype /Link >> 16 0 R]",
        {{10, "<< /Subtype /Text /T (Ann) /Subj (S) /Name /Key /F 128 /CA 0.5 >>"},
         {11, "<< /Subtype /Text /Name /Bogus >>"},
         {12, "<< /Subtype /Square /IC [0 1 0] /C [1 0 0] /ca 0.25 /BS << /W 3 >> >>"},
         {13, "<< /Subtype /FreeText /C [1 1 0] /DA (0 0 1 rg /Helv 9 Tf 1 0 0 RG) /DVBorderShape /Oval >>"},
         {14, "<< /Subtype /Line /L [0 0 1 1] /LE [/OpenArrow /Butt] /C 20 0 R >>"},
         {15, "<< /Subtype /Ink /BS << /W (x) >> >>"},
         {16, "<< /Subtype /FreeText /CL [0 0 1 1] /LE /Foo >>"},
         {20, "[0 0 1]"}});
    auto note = info::props(doc, 0, 0);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->author, "Ann");
    EXPECT_EQ(note->subject, "S");
    EXPECT_EQ(note->icon, types::NoteIcon::Key);
    EXPECT_TRUE(note->locked);
    EXPECT_EQ(note->opacity, 0.5);
    EXPECT_FALSE(note->fill_opacity);
    EXPECT_FALSE(note->text_opacity);
    EXPECT_FALSE(note->border_width);
    EXPECT_FALSE(note->has_fill);
    EXPECT_EQ(info::props(doc, 0, 1)->icon, types::NoteIcon::Note);

    auto square = info::props(doc, 0, 2);
    ASSERT_TRUE(square);
    EXPECT_TRUE(square->has_fill);
    EXPECT_EQ(square->fill_color, (info::Rgb{0, 1, 0}));
    EXPECT_EQ(square->color, (info::Rgb{1, 0, 0}));
    EXPECT_EQ(square->fill_opacity, 0.25);
    EXPECT_EQ(square->border_width, 3);
    EXPECT_FALSE(square->icon);

    auto box = info::props(doc, 0, 3);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->color, (info::Rgb{0, 0, 1})) << "a text box's colour is its text colour";
    EXPECT_EQ(box->font_size, 9);
    EXPECT_EQ(box->fill_color, (info::Rgb{1, 1, 0})) << "a text box's /C is its background";
    EXPECT_EQ(box->da_border, (info::Rgb{1, 0, 0}));
    EXPECT_EQ(box->border_shape, types::BorderShape::Oval);
    EXPECT_EQ(box->text_opacity, 1);
    EXPECT_FALSE(box->line_endings);

    auto line = info::props(doc, 0, 4);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->line_endings,
              (std::vector<types::LineEnding>{types::LineEnding::OpenArrow, types::LineEnding::Butt}));
    EXPECT_EQ(line->color, (info::Rgb{0, 0, 1})) << "referenced values are read";
    EXPECT_EQ(info::props(doc, 0, 5)->border_width, 1);

    EXPECT_FALSE(info::props(doc, 0, 6)) << "a link is no comment";
    EXPECT_FALSE(info::props(doc, 0, 7)->line_endings) << "an unknown callout ending";
    EXPECT_FALSE(info::props(doc, 0, 8));
    EXPECT_FALSE(info::props(doc, 2, 0));
}

TEST(LineEndings, Table) {
    using L = types::LineEnding;
    using V = std::optional<std::vector<L>>;
    const struct {
        const char* dict;
        V want;
    } cases[] = {
        {"<< /Subtype /Line >>", V{{L::None, L::None}}},
        {"<< /Subtype /Line /LE [/OpenArrow /Foo] >>", V{}},
        {"<< /Subtype /PolyLine /LE [/Square /Circle /Diamond] >>", V{}},
        {"<< /Subtype /PolyLine /LE [/Square /Circle] >>", V{{L::Square, L::Circle}}},
        {"<< /Subtype /FreeText /CL [0 0 1 1] >>", V{{L::None}}},
        {"<< /Subtype /FreeText /CL [0 0 1 1] /LE /Slash >>", V{{L::Slash}}},
        {"<< /Subtype /FreeText /LE /Slash >>", V{}},
        {"<< /Subtype /Square >>", V{}},
    };
    for (const auto& c : cases) EXPECT_EQ(info::line_endings_of(test_util::parse_dict(c.dict)), c.want) << c.dict;
}

TEST(SetInfo, WritesAndRefuses) {
    auto doc = one_page("[10 0 R 11 0 R 12 0 R]",
                        {{10, "<< /Subtype /Text /Rect [0 0 20 20] /T (old) >>"},
                         {11, "<< /Subtype /Square /Rect [0 0 20 20] >>"},
                         {12, "<< /Subtype /Square /Rect [0 0 20 20] /F 128 >>"}});
    const types::Meta meta{"id", "D:20240101000000Z"};
    ASSERT_TRUE(info::set_info(doc, 0, 0, "Bea", "", types::NoteIcon::Help, meta));
    auto note = lookup::annot_dict(doc, ObjRef{10, 0});
    EXPECT_EQ(info::text_value(doc, note, "T"), "Bea");
    ASSERT_TRUE(note.get("Subj"));
    EXPECT_TRUE(note.get("Subj")->as_string()->bytes.empty()) << "an empty subject is written";
    EXPECT_EQ(note.name("Name"), "Help");
    EXPECT_EQ(info::text_value(doc, note, "M"), "D:20240101000000Z");
    EXPECT_TRUE(note.contains("AP")) << "the new icon is drawn";

    const struct {
        std::size_t position;
        std::optional<types::NoteIcon> icon;
        const char* message;
    } refusals[] = {
        {1, types::NoteIcon::Key, "only sticky notes have an icon"},
        {2, types::NoteIcon::Key, "the comment is locked"},
        {2, std::nullopt, "the comment is locked"},
        {3, std::nullopt, "there is no comment 4 on page 1"},
    };
    for (const auto& c : refusals) {
        auto before = lookup::annot_dict(doc, ObjRef{static_cast<std::uint32_t>(10 + c.position), 0});
        auto r = info::set_info(doc, 0, c.position, "x", std::nullopt, c.icon, meta);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(lookup::annot_dict(doc, ObjRef{static_cast<std::uint32_t>(10 + c.position), 0}), before);
    }
    EXPECT_EQ(info::set_info(doc, 5, 0, "x", std::nullopt, std::nullopt, meta).error().message(),
              "page 6 does not exist");
}

TEST(FinalRef, FollowsReferenceObjects) {
    auto doc = one_page("[]", {{10, "11 0 R"}, {11, "12 0 R"}, {12, "<< >>"}, {20, "21 0 R"}, {21, "20 0 R"}});
    EXPECT_EQ(info::final_ref(doc, ObjRef{10, 0}), (ObjRef{12, 0}));
    EXPECT_EQ(info::final_ref(doc, ObjRef{12, 0}), (ObjRef{12, 0}));
    EXPECT_EQ(info::final_ref(doc, ObjRef{99, 0}), (ObjRef{99, 0}));
    EXPECT_EQ(info::final_ref(doc, ObjRef{20, 0}), (ObjRef{20, 0})) << "eight steps of a loop";
}

}  // namespace

namespace {

// Comments on two pages: a note (10) with its popup (15), a reply (11) and a
// review state (12) of it, a caret (13) and the strikeout grouped with it
// (14), a link (16); a square (20) named twice, a reply from page 2 to the
// note (21), and a note whose text lies in an object of its own (22, 30).
Document kept_listing_file() {
    return two_pages(
        "[10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R]", "[20 0 R 21 0 R 22 0 R 20 0 R]",
        {{10, "<< /Type /Annot /Subtype /Text /Rect [10 700 30 720] /T (Ann) /Contents (note) /NM (n1) "
              "/Popup 15 0 R >>"},
         {11, "<< /Type /Annot /Subtype /Text /Rect [10 600 30 620] /IRT 10 0 R /T (Bob) /Contents (reply) >>"},
         {12, "<< /Type /Annot /Subtype /Text /Rect [10 500 30 520] /IRT 10 0 R /State (Accepted) "
              "/StateModel (Review) >>"},
         {13, "<< /Type /Annot /Subtype /Caret /Rect [10 400 30 420] /Contents (new) /NM (c1) >>"},
         {14, "<< /Type /Annot /Subtype /StrikeOut /Rect [10 300 30 320] /RT /Group /IRT 13 0 R "
              "/QuadPoints [10 320 30 320 10 300 30 300] >>"},
         {15, "<< /Type /Annot /Subtype /Popup /Rect [100 600 200 700] /Parent 10 0 R /Open true >>"},
         {16, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>"},
         {20, "<< /Type /Annot /Subtype /Square /Rect [50 50 150 150] /C [1 0 0] /NM (s1) >>"},
         {21, "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /IRT 10 0 R /Contents (from afar) >>"},
         {22, "<< /Type /Annot /Subtype /Text /Rect [300 300 320 320] /Contents 30 0 R >>"},
         {30, "(kept apart)"}});
}

// After each edit the kept records give the list a listing without them
// gives, and only the records of comments whose objects (or whose answered
// comment's objects) the edit changed are read again; going back to an
// earlier state of the document reads again only what differs from it.
TEST(SummaryCache, AfterEachEditTheListIsAColdOneAndOnlyTouchedRecordsAreRead) {
    Document doc = kept_listing_file();
    const types::Meta meta{"id", "D:20240102030405Z"};
    info::SummaryCache cache;
    std::optional<Document> after_text, after_group;
    types::NewAnnotation note;
    note.page = 1;
    note.shape = types::Shape::Note{{400, 500}};
    note.style = types::Style::default_for(note.shape);
    note.contents = "added";
    const struct Case {
        const char* name;
        std::function<void(Document&)> edit;
        std::size_t rebuilt;
    } cases[] = {
        // Every entry by reference but the square's second naming.
        {"first listing", [](Document&) {}, 10},
        {"nothing changed", [](Document&) {}, 0},
        {"the square's colour",
         [](Document& d) {
             ASSERT_TRUE(d.update_dict({20, 0}, [](dovel_cos::object::Dict& x) {
                 x.set("C", dovel_cos::object::Object(dovel_cos::object::Array{
                                dovel_cos::object::Object::real(0), dovel_cos::object::Object::real(1),
                                dovel_cos::object::Object::real(0)}));
             }));
         },
         1},
        // The note and the three comments that answer it (they show its id).
        {"the note's text",
         [&](Document& d) {
             ASSERT_TRUE(modify::set_contents(d, 0, 0, "changed", meta));
             after_text = d;
         },
         4},
        {"a text kept apart",
         [](Document& d) { ASSERT_TRUE(d.set_existing(30, 0, dovel_cos::object::Object(
                                                                  dovel_cos::object::PdfString::text("other")))); },
         1},
        // The caret and the strikeout grouped with it.
        {"the caret moved", [&](Document& d) { ASSERT_TRUE(modify::move_annotation(d, 0, 3, 5, -5, meta)); }, 2},
        {"a comment deleted", [](Document& d) { ASSERT_TRUE(modify::delete_annotation(d, 1, 2)); }, 0},
        // The note and its popup.
        {"a note added", [&](Document& d) { ASSERT_TRUE(create::add_annotation(d, note, meta)); }, 2},
        {"a reply", [&](Document& d) { ASSERT_TRUE(modify::add_reply(d, 1, 0, "yes", "Eve", meta)); }, 1},
        {"a review state",
         [&](Document& d) {
             ASSERT_TRUE(modify::set_review_state(d, 0, 3, types::ReviewState::Completed, "Eve", meta));
         },
         1},
        {"a reply made a group member",
         [&](Document& d) {
             ASSERT_TRUE(d.update_dict({11, 0}, [](dovel_cos::object::Dict& x) {
                 x.set("RT", dovel_cos::object::Object::name("Group"));
             }));
             after_group = d;
         },
         1},
        // Back to after the text change: the moved caret with its strikeout,
        // the group member and the note whose text was changed apart differ.
        {"undone", [&](Document& d) { d = *after_text; }, 4},
        // Forward again: the caret, the strikeout and the group member (the
        // note read again on the way back is deleted there).
        {"redone", [&](Document& d) { d = *after_group; }, 3},
        {"another opening of the same bytes", [](Document& d) { d = kept_listing_file(); }, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.edit(doc);
        const auto kept = info::summaries(doc, cache);
        EXPECT_EQ(kept, info::summaries(doc));
        EXPECT_EQ(cache.rebuilt, c.rebuilt);
    }
}

// A budget cut falls where a listing without kept records cuts, and a
// record left out by it is read when the budget allows it again.
TEST(SummaryCache, TheBudgetCutsWhereAColdListingCuts) {
    const std::string big(34'000'000, 'x');
    Document doc = one_page("[10 0 R 11 0 R 12 0 R]",
                            {{10, "<< /Subtype /Text /Rect [0 0 1 1] /Contents (" + big + ") >>"},
                             {11, "<< /Subtype /Text /Rect [0 0 1 1] /Contents (small) >>"},
                             {12, "<< /Subtype /Text /Rect [0 0 1 1] /Contents (" + big + ") >>"}});
    info::SummaryCache cache;
    EXPECT_EQ(info::summaries(doc, cache).size(), 2u);
    ASSERT_TRUE(doc.update_dict({10, 0}, [](dovel_cos::object::Dict& x) {
        x.set("Contents", dovel_cos::object::Object(dovel_cos::object::PdfString::text("short")));
    }));
    const auto kept = info::summaries(doc, cache);
    EXPECT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept, info::summaries(doc));
    EXPECT_EQ(cache.rebuilt, 2u) << "the changed note and the one the budget left out";
}

}  // namespace
