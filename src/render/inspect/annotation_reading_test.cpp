#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "render/inspect/core.h"
#include "render/test_util.h"

namespace {

using namespace dovel_render::inspect;
using dovel_render::test_util::filled;
using dovel_render::test_util::pages_doc;
using dovel_render::test_util::shared_annots_doc;
using model::Location;

// The summary of a one-page document whose page lists `annots` and which
// holds the extra objects given.
DocInfo one_page(const std::string& annots, const std::vector<std::pair<int, std::string>>& objects = {},
                 bool whole = false, const std::string& catalog = "") {
    auto pdf = pages_doc(1, catalog, "/Annots " + annots);
    for (const auto& [n, body] : objects) pdf.object(n, body);
    return filled(pdf.build(), 1, whole);
}

std::vector<Location> locations(const DocInfo& info) {
    std::vector<Location> out;
    for (const auto& a : info.annotations) out.push_back(a.location());
    return out;
}

TEST(Annotations, WhichEntriesAreRead) {
    // Two pages share one /Annots array; page 3 lists annotation 20 again and
    // an inline dictionary twice.
    for (bool whole : {false, true}) {
        auto pdf = pages_doc(3);
        pdf.object(3, "<< /Type /Page /Parent 2 0 R /Annots 30 0 R >>");
        pdf.object(4, "<< /Type /Page /Parent 2 0 R /Annots 30 0 R >>");
        pdf.object(5, "<< /Type /Page /Parent 2 0 R /Annots [20 0 R 20 0 R << /Subtype /Square >> "
                      "<< /Subtype /Square >> 99 0 R] >>");
        pdf.object(30, "[20 0 R 21 0 R 22 0 R 23 0 R 24 0 R 25 0 R 26 0 R 27 0 R]");
        pdf.object(20, "<< /Subtype /Text /Rect [0 0 10 10] >>");
        pdf.object(21, "<< /Type /Foo /Subtype /Text >>");
        pdf.object(22, "<< /Type /Annot /Subtype /Widget >>");
        pdf.object(23, "<< /Subtype /PrinterMark >>");
        pdf.object(24, "<< /Subtype /Popup >>");
        pdf.object(25, "<< /Type 99 0 R /Subtype /Circle >>");  // an unresolvable /Type is accepted
        pdf.object(26, "<< /Type null /Subtype /Ink >>");
        pdf.object(27, "<< /Type /Annot >>");  // no /Subtype
        auto info = filled(pdf.build(), 3, whole);
        EXPECT_EQ(locations(info),
                  (std::vector<Location>{{0, 0}, {0, 5}, {0, 6}, {2, 2}, {2, 3}}))
            << (whole ? "whole file" : "lazy");
    }
}

// A subtype is told by its name's bytes: one whose bytes are not valid UTF-8
// is none of the kinds named (not a link, not a skipped kind) and is listed
// as a comment under its text, the invalid bytes replaced.
TEST(Annotations, SubtypesWithBytesThatAreNotText) {
    for (bool whole : {false, true}) {
        auto info = one_page("[20 0 R 21 0 R 22 0 R 23 0 R]",
                             {{20, "<< /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (x) >> >>"},
                              {21, "<< /Subtype /Li#FFnk /Rect [0 0 10 10] /A << /S /URI /URI (x) >> >>"},
                              {22, "<< /Subtype /Popup#80 /Rect [0 0 10 10] >>"},
                              {23, "<< /Subtype /Popup /Rect [0 0 10 10] >>"}},
                             whole);
        const char* mode = whole ? "whole file" : "lazy";
        EXPECT_EQ(info.links.size(), 1u) << mode;
        ASSERT_EQ(info.annotations.size(), 2u) << mode;
        EXPECT_EQ(info.annotations[0].subtype, "Li\xEF\xBF\xBDnk") << mode;
        EXPECT_EQ(info.annotations[1].subtype, "Popup\xEF\xBF\xBD") << mode;
    }
}

TEST(Annotations, LinksReserveNoRecords) {
    // Links are listed apart and skipped kinds give nothing: the comment
    // list holds room for the one comment, not for every entry of the page.
    for (bool whole : {false, true}) {
        std::string annots = "[";
        std::vector<std::pair<int, std::string>> objects;
        for (int i = 0; i < 40; ++i) {
            annots += fmt::format("{} 0 R ", 20 + i);
            objects.push_back({20 + i, i == 7    ? "<< /Subtype /Square /Rect [0 0 5 5] >>"
                                       : i == 8 ? "<< /Subtype /Popup >>"
                                                : "<< /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (x) >> >>"});
        }
        auto info = one_page(annots + "]", objects, whole);
        EXPECT_EQ(info.links.size(), 38u);
        ASSERT_EQ(info.annotations.size(), 1u);
        EXPECT_LE(info.annotations.capacity(), 2u) << (whole ? "whole file" : "lazy");
    }
}

TEST(Annotations, FieldsOfTheRecord) {
    struct Case {
        std::string annot;
        std::function<void(const model::Annotation&)> check;
    };
    using R = model::Rgb;
    const Case cases[] = {
        {"<< /Subtype /Square /C [2 0 0] >>", [](auto& a) { EXPECT_EQ(a.color, (R{1, 0, 0})); }},
        {"<< /Subtype /Square /C [0.5 /Foo 0] >>", [](auto& a) { EXPECT_EQ(a.color, (R{0.5f, 0, 0})); }},
        {"<< /Subtype /Square /C [1] >>", [](auto& a) { EXPECT_EQ(a.color, (R{1, 1, 1})); }},
        {"<< /Subtype /Square /C [0 0 0 1] >>", [](auto& a) { EXPECT_EQ(a.color, (R{0, 0, 0})); }},
        {"<< /Subtype /Square /C [0 0 9 0 R 0] >>", [](auto& a) { EXPECT_FALSE(a.color); }},
        {"<< /Subtype /Square /C [0 /X 1 0] >>", [](auto& a) { EXPECT_EQ(a.color, (R{1, 1, 0})); }},
        {"<< /Subtype /Square /C [] >>", [](auto& a) { EXPECT_FALSE(a.color); }},
        {"<< /Subtype /Square /C [2 0 9 0 R] >>", [](auto& a) { EXPECT_EQ(a.color, (R{2, 0, 0.25f})); }},
        {"<< /Subtype /FreeText /C [1 0 0] /DA (0 0 1 rg /Helv 12 Tf) >>",
         [](auto& a) { EXPECT_EQ(a.color, (R{0, 0, 1})); }},
        {"<< /Subtype /FreeText /C [1 0 0] /DA (1 rg /Helv 12 Tf) >>",
         [](auto& a) { EXPECT_EQ(a.color, (R{1, 0, 0})); }},
        {"<< /Subtype /FreeText /DA (x 0.5 2 rg 0 0 0 rg) >>", [](auto& a) { EXPECT_EQ(a.color, (R{0, 0.5f, 2})); }},
        {"<< /Subtype /Highlight /QuadPoints [0 0 1 0 0 1 1 1 2 2 3 2 2 3 3 3 9] >>",
         [](auto& a) { EXPECT_EQ(a.quads.size(), 2u); }},
        {"<< /Subtype /Highlight /QuadPoints [0 0 1 0 0 1 1 /N 2 2 3 2 2 3 3 3] >>",
         [](auto& a) {
             ASSERT_EQ(a.quads.size(), 1u);
             EXPECT_EQ(a.quads[0][0], 2);
         }},
        {"<< /Subtype /Line /L [0 0 10 10 20 20] >>", [](auto& a) { EXPECT_TRUE(a.points.empty()); }},
        {"<< /Subtype /Line /L [0 0 10 /x] >>",
         [](auto& a) { EXPECT_EQ(a.points, (std::vector<std::array<float, 2>>{{0, 0}, {10, 0}})); }},
        {"<< /Subtype /PolyLine /Vertices [1 2 3 4 5] >>",
         [](auto& a) { EXPECT_EQ(a.points, (std::vector<std::array<float, 2>>{{1, 2}, {3, 4}})); }},
        {"<< /Subtype /FreeText /Rect [0 0 100 50] /CL [1 2 3 4 5 6] /RD [5 5 5 5] >>",
         [](auto& a) {
             EXPECT_EQ(a.callout_box, (model::Rect4{5, 5, 95, 45}));
             EXPECT_EQ(a.points, (std::vector<std::array<float, 2>>{{1, 2}, {3, 4}}));
         }},
        {"<< /Subtype /FreeText /Rect [0 0 100 50] /CL [1 2 3 4] /RD [-0.0 0 0 0] >>",
         [](auto& a) { EXPECT_EQ(a.points.size(), 1u); }},
        {"<< /Subtype /FreeText /Rect [0 0 100 50] /CL [1 2 3 4] /RD [50 0 50 0] >>",
         [](auto& a) {
             EXPECT_FALSE(a.callout_box);
             EXPECT_TRUE(a.points.empty());
         }},
        {"<< /Subtype /Text /StateModel /Review >>", [](auto& a) { EXPECT_EQ(a.state, "None"); }},
        {"<< /Subtype /Text /StateModel (Marked) >>", [](auto& a) { EXPECT_EQ(a.state, "Unmarked"); }},
        {"<< /Subtype /Text /State (Accepted) /StateModel /Review >>",
         [](auto& a) { EXPECT_EQ(a.state, "Accepted"); }},
        {"<< /Subtype /Text /StateModel /Other >>", [](auto& a) { EXPECT_FALSE(a.state); }},
        {"<< /Subtype /Text /F 144 >>",
         [](auto& a) {
             EXPECT_TRUE(a.locked);
             EXPECT_TRUE(a.no_rotate);
         }},
        {"<< /Subtype /Text /F 16.0 >>",
         [](auto& a) {
             EXPECT_FALSE(a.locked);
             EXPECT_TRUE(a.no_rotate);
         }},
        {"<< /Subtype /Text /F 4294967312 >>", [](auto& a) { EXPECT_FALSE(a.no_rotate); }},
        {"<< /Subtype /Text /Contents (a\r\nb\rc\n) /T ( Ann ) /M (D:20240131235959Z) /NM (n1) /IT /Note >>",
         [](auto& a) {
             EXPECT_EQ(a.contents, "a\nb\nc");
             EXPECT_EQ(a.author, "Ann");
             EXPECT_EQ(a.modified, "2024-01-31 23:59");
             EXPECT_EQ(a.name, "n1");
             EXPECT_EQ(a.intent, "Note");
         }},
        {"<< /Subtype /FreeText /IT /FreeTextTypeWriter /Contents (  typed  ) >>",
         [](auto& a) {
             EXPECT_EQ(a.contents, "  typed  ");
             EXPECT_TRUE(a.fill_sign);
         }},
        {"<< /Subtype /Square /DVFillSign true >>", [](auto& a) { EXPECT_TRUE(a.fill_sign); }},
        {"<< /Subtype /Stamp /Name /DVCustomInitials >>", [](auto& a) { EXPECT_FALSE(a.fill_sign); }},
        {"<< /Subtype /Stamp /Name /DVCustomInitials /DVPictureImage true >>",
         [](auto& a) { EXPECT_TRUE(a.fill_sign); }},
        {"<< /Subtype /Ink /Subj (Signature ) >>", [](auto& a) { EXPECT_TRUE(a.fill_sign); }},
        {"<< /Subtype /Text /RT /Group >>", [](auto& a) { EXPECT_TRUE(a.grouped); }},
        {"<< /Subtype /Text /Rect [10 20 5 8] >>", [](auto& a) { EXPECT_EQ(a.rect, (model::Rect4{5, 8, 10, 20})); }},
    };
    for (bool whole : {false, true}) {
        for (const auto& c : cases) {
            auto info = one_page("[10 0 R]", {{10, c.annot}, {9, "0.25"}}, whole);
            ASSERT_EQ(info.annotations.size(), 1u) << c.annot;
            SCOPED_TRACE(c.annot);
            c.check(info.annotations[0]);
        }
    }
}

TEST(Annotations, PopupsAndReplies) {
    auto info = one_page("[10 0 R 11 0 R 12 0 R 13 0 R 14 0 R]",
                         {{10, "<< /Subtype /Text /NM (top) /Rect [0 0 10 90] /Popup 11 0 R >>"},
                          {11, "<< /Subtype /Popup /Parent 10 0 R /Rect [50 60 10 20] /Open true >>"},
                          {12, "<< /Subtype /Text /IRT 10 0 R /Rect [0 0 10 80] /Popup 15 0 R >>"},
                          {13, "<< /Subtype /Text /IRT << /NM (direct) >> /Rect [0 0 10 70] /Popup 11 0 R >>"},
                          {14, "<< /Subtype /Text /IRT 14 0 R /Rect [0 0 10 60] /Popup << /Subtype /Popup "
                               "/Rect [1 2 3 /x 4] >> >>"},
                          {15, "<< /Subtype /Popup /Rect [0 0 1 1] >>"}});
    ASSERT_EQ(info.annotations.size(), 4u);
    const auto& top = info.annotations[0];
    ASSERT_TRUE(top.popup);
    EXPECT_EQ(top.popup->rect, (model::Rect4{10, 20, 50, 60}));
    EXPECT_TRUE(top.popup->open);
    const auto& reply = info.annotations[1];
    EXPECT_EQ(reply.in_reply_to, (Location{0, 0}));
    EXPECT_EQ(reply.reply_to_name, "top");
    ASSERT_TRUE(reply.popup) << "a pop-up without /Parent belongs to whoever names it";
    EXPECT_FALSE(reply.popup->open);
    const auto& direct = info.annotations[2];
    EXPECT_FALSE(direct.in_reply_to);
    EXPECT_EQ(direct.reply_to_name, "direct");
    EXPECT_FALSE(direct.popup) << "the pop-up's /Parent names another annotation";
    const auto& self = info.annotations[3];
    EXPECT_FALSE(self.in_reply_to) << "a reply to itself is unlinked";
    ASSERT_TRUE(self.popup) << "non-numbers are skipped; four numbers remain";
    EXPECT_EQ(self.popup->rect, (model::Rect4{1, 2, 3, 4}));
}

// Equal top edges keep their order; +0 is above -0 in the total order.
TEST(Annotations, SortedByPageThenTopEdgeInTotalOrder) {
    auto pdf = pages_doc(2);
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Annots [<< /Subtype /Text /Rect [0 0 1 10] /NM (a) >> "
                  "<< /Subtype /Text /Rect [0 0 1 30] /NM (b) >> << /Subtype /Text /Rect [0 0 1 10] /NM (c) >> "
                  "<< /Subtype /Text /Rect [0 -5 1 -0.0] /NM (negzero) >> << /Subtype /Text /Rect [0 -5 1 0] /NM (zero) >>"
                  "] >>");
    pdf.object(4, "<< /Type /Page /Parent 2 0 R /Annots [<< /Subtype /Text /Rect [0 0 1 99] /NM (p2) >>] >>");
    auto info = filled(pdf.build(), 2);
    std::vector<std::string> names;
    for (const auto& a : info.annotations) names.push_back(*a.name);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c", "zero", "negzero", "p2"}));
}

TEST(Annotations, RecordBudgetStopsTheList) {
    // Three comments of 22,000,000 bytes fit in 67,108,864; the fourth does
    // not, and the small ones after it are not listed either.
    const std::string big(22000000, 'x');
    auto info = one_page("[10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R]",
                         {{10, "<< /Subtype /Text /Contents (" + big + ") >>"},
                          {11, "<< /Subtype /Text /Contents (" + big + ") >>"},
                          {12, "<< /Subtype /Text /Contents (" + big + ") >>"},
                          {13, "<< /Subtype /Text /Contents (" + std::string(2000000, 'y') + ") >>"},
                          {14, "<< /Subtype /Text /Contents (small) >>"},
                          {15, "<< /Subtype /FileAttachment /FS (f.txt) /Contents (z) >>"}});
    EXPECT_EQ(info.annotations.size(), 3u);
    ASSERT_EQ(info.attachments.size(), 1u) << "attachments are listed even after the budget ran out";
    EXPECT_EQ(info.attachments[0].name, "z");
}

// Reply loops and long group chains read from a file stay bounded: the loop
// loses its links, a member 64 links from its primary finds none.
TEST(Annotations, ReplyLoopsAndGroupChains) {
    auto info = one_page("[10 0 R 11 0 R 12 0 R]", {{10, "<< /Subtype /Text /IRT 11 0 R /Rect [0 0 1 30] >>"},
                                                    {11, "<< /Subtype /Text /IRT 10 0 R /Rect [0 0 1 20] >>"},
                                                    {12, "<< /Subtype /Text /IRT 10 0 R /Rect [0 0 1 10] >>"}});
    ASSERT_EQ(info.annotations.size(), 3u);
    for (const auto& a : info.annotations) EXPECT_FALSE(a.in_reply_to);

    std::string annots = "[";
    std::vector<std::pair<int, std::string>> objects;
    objects.emplace_back(100, "<< /Subtype /StrikeOut /Rect [0 0 1 1000] >>");
    annots += "100 0 R ";
    for (int i = 1; i <= 64; ++i) {
        objects.emplace_back(100 + i, "<< /Subtype /Caret /RT /Group /IRT " + std::to_string(99 + i) +
                                          " 0 R /Rect [0 0 1 " + std::to_string(1000 - i) + "] /Contents (c" +
                                          std::to_string(i) + ") >>");
        annots += std::to_string(100 + i) + " 0 R ";
    }
    info = one_page(annots + "]", objects);
    ASSERT_EQ(info.annotations.size(), 65u);
    auto primaries = model::group_primaries(info.annotations);
    EXPECT_EQ(primaries[1], 0u);
    EXPECT_EQ(primaries[63], 0u);
    EXPECT_FALSE(primaries[64]) << "64 links from the strike-out";
    EXPECT_EQ(info.annotations[0].contents, "c1") << "the first caret gives the strike-out its text";
}

// Many small comments: each costs at least 364 bytes of the budget
// (360 + "Text"), so 184,365 fit and the rest are not listed.
TEST(Annotations, ManySmallCommentsStopAtTheBudget) {
    constexpr int kComments = 190000;
    std::string annots = "[";
    annots.reserve(kComments * 24);
    for (int i = 0; i < kComments; ++i) annots += "<< /Subtype /Text >> ";
    auto info = one_page(annots + "]");
    EXPECT_EQ(info.annotations.size(), 184365u);
}

// A document of `pages` pages whose page k lists `per_page` annotations,
// object 1000 + k * per_page + j made by `body(k, j)`, with extra catalog
// entries and objects.
std::string annotated_pages(int pages, int per_page, const std::function<std::string(int, int)>& body,
                            const std::string& catalog = "",
                            const std::vector<std::pair<int, std::string>>& objects = {}) {
    auto pdf = pages_doc(pages, catalog);
    for (int k = 0; k < pages; ++k) {
        std::string annots;
        for (int j = 0; j < per_page; ++j) {
            const int n = 1000 + k * per_page + j;
            annots += fmt::format("{} 0 R ", n);
            pdf.object(n, body(k, j));
        }
        pdf.object(3 + k, fmt::format("<< /Type /Page /Parent 2 0 R /Annots [{}] >>", annots));
    }
    for (const auto& [n, b] : objects) pdf.object(n, b);
    return pdf.build();
}

carbel::ObjectId annotation_id(int per_page, int k, int j) {
    return {static_cast<std::uint32_t>(1000 + k * per_page + j), 0};
}

// The summary read through the lazy reader, which is kept for a look at
// what it holds afterwards.
struct LazySummary {
    std::unique_ptr<dovel_render::structure::LazyStructure> reader;
    DocInfo info;
};

LazySummary lazy_summary(const std::string& file, std::size_t pages) {
    LazySummary out;
    for (std::size_t i = 0; i < pages; ++i) out.info.pages.push_back({std::to_string(i + 1), {}, 0, 0, 0});
    out.reader = dovel_render::test_util::lazy(file);
    if (out.reader) core::Inspector(*out.reader).fill(out.info);
    return out;
}

// What the two readers must agree on.
void expect_same_summary(const DocInfo& lazy, const DocInfo& whole) {
    ASSERT_EQ(lazy.links.size(), whole.links.size());
    for (std::size_t i = 0; i < lazy.links.size(); ++i) {
        EXPECT_EQ(lazy.links[i].page, whole.links[i].page) << i;
        EXPECT_EQ(lazy.links[i].index, whole.links[i].index) << i;
    }
    EXPECT_EQ(locations(lazy), locations(whole));
    ASSERT_EQ(lazy.annotations.size(), whole.annotations.size());
    for (std::size_t i = 0; i < lazy.annotations.size(); ++i) {
        EXPECT_EQ(lazy.annotations[i].in_reply_to, whole.annotations[i].in_reply_to) << i;
        EXPECT_EQ(lazy.annotations[i].reply_to_name, whole.annotations[i].reply_to_name) << i;
    }
    ASSERT_EQ(lazy.fields.size(), whole.fields.size());
    for (std::size_t i = 0; i < lazy.fields.size(); ++i) {
        EXPECT_EQ(lazy.fields[i].name, whole.fields[i].name) << i;
        EXPECT_EQ(lazy.fields[i].page, whole.fields[i].page) << i;
    }
    ASSERT_EQ(lazy.fonts.size(), whole.fonts.size());
    for (std::size_t i = 0; i < lazy.fonts.size(); ++i) EXPECT_EQ(lazy.fonts[i].name, whole.fonts[i].name) << i;
}

// Pages of links, with a field widget and a comment with appearances on
// each other page: once the annotations are listed, the reader no longer
// holds the links, which no later pass reads (the field and font sweeps
// pass them by unread); it keeps the widgets and the comments, which the
// sweeps read. The summary is what the whole-file reader gives.
TEST(Annotations, ThePassLetsGoOfWhatItAloneRead) {
    constexpr int kPages = 60, kPerPage = 10;
    auto body = [](int k, int j) -> std::string {
        if (j == 0 && k % 2 == 0) {
            return fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T (f{}) /Rect [0 0 10 10] >>", k);
        }
        if (j == 1 && k % 2 == 0) return "<< /Subtype /Square /Rect [0 0 10 10] /AP << /N 900 0 R >> >>";
        return fmt::format("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [{} 0 R /Fit] >>",
                           3 + (k + 1) % kPages);
    };
    const std::string file = annotated_pages(
        kPages, kPerPage, body, "",
        {{900, "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /Font << /F1 901 0 R >> >> "
               "/Length 0 >>\nstream\n\nendstream"},
         {901, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}});
    auto lazy = lazy_summary(file, kPages);
    ASSERT_TRUE(lazy.reader);
    const DocInfo whole = filled(file, kPages, true);
    expect_same_summary(lazy.info, whole);
    EXPECT_EQ(lazy.info.links.size(), std::size_t{kPages * kPerPage - kPages});
    EXPECT_EQ(lazy.info.fields.size(), std::size_t{kPages / 2});
    EXPECT_EQ(lazy.info.annotations.size(), std::size_t{kPages / 2});
    ASSERT_EQ(lazy.info.fonts.size(), 1u);
    EXPECT_EQ(lazy.info.fonts[0].name, "Helvetica");
    std::size_t links_held = 0;
    for (int k = 0; k < kPages; ++k) {
        for (int j = 0; j < kPerPage; ++j) {
            const bool kept = j < 2 && k % 2 == 0;
            const bool held = lazy.reader->holds(annotation_id(kPerPage, k, j));
            if (kept) EXPECT_TRUE(held) << k << " " << j;
            else links_held += held;
        }
    }
    EXPECT_EQ(links_held, 0u);
    EXPECT_LT(lazy.reader->held_count(), std::size_t{kPages * 2 + 10});
}

// A reply may name an annotation of a page read in a later chunk: it is
// linked to where that one is first listed, as a reply to an earlier one is.
TEST(Annotations, RepliesReachAnnotationsListedLater) {
    constexpr int kPages = 60, kPerPage = 10;
    const auto later = annotation_id(kPerPage, 50, 3), earlier = annotation_id(kPerPage, 0, 1);
    auto body = [&](int k, int j) -> std::string {
        if (k == 0 && j == 0) return fmt::format("<< /Subtype /Text /IRT {} 0 R /Rect [0 0 10 10] >>", later.number);
        if (k == 0 && j == 1) return "<< /Subtype /Text /NM (earlier) /Rect [0 0 10 20] >>";
        if (k == 50 && j == 3) return "<< /Subtype /Text /NM (later) /Rect [0 0 10 10] >>";
        if (k == 55 && j == 0) return fmt::format("<< /Subtype /Text /IRT {} 0 R /Rect [0 0 10 10] >>", earlier.number);
        return "<< /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (x) >> >>";
    };
    const std::string file = annotated_pages(kPages, kPerPage, body);
    auto lazy = lazy_summary(file, kPages);
    expect_same_summary(lazy.info, filled(file, kPages, true));
    ASSERT_EQ(lazy.info.annotations.size(), 4u);
    EXPECT_EQ(lazy.info.annotations[1].location(), (Location{0, 0}));
    EXPECT_EQ(lazy.info.annotations[1].in_reply_to, (Location{50, 3}));
    EXPECT_EQ(lazy.info.annotations[1].reply_to_name, "later");
    EXPECT_EQ(lazy.info.annotations[3].location(), (Location{55, 0}));
    EXPECT_EQ(lazy.info.annotations[3].in_reply_to, (Location{0, 1}));
    EXPECT_EQ(lazy.info.annotations[3].reply_to_name, "earlier");
}

// An /Annots array many pages share is listed once, for the first; its
// links are let go of as well.
TEST(Annotations, ASharedListOverManyChunks) {
    constexpr int kPages = 40, kAnnots = 600;
    auto pdf = shared_annots_doc(kPages, kAnnots, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [3 0 R /Fit] >>");
    const std::string file = pdf.build();
    auto lazy = lazy_summary(file, kPages);
    expect_same_summary(lazy.info, filled(file, kPages, true));
    ASSERT_EQ(lazy.info.links.size(), std::size_t{kAnnots});
    EXPECT_EQ(lazy.info.links.back().page, 0u);
    EXPECT_EQ(lazy.info.links.back().index, std::size_t{kAnnots - 1});
    EXPECT_FALSE(lazy.reader->holds({200, 0}));
    EXPECT_FALSE(lazy.reader->holds({200 + kAnnots - 1, 0}));
}

// An annotation read another way as well is kept: one that is also the
// named-destination tree a link of its chunk looks up (the lookups keep
// views into it), one the outline read before the pass. Later lookups
// still find the destination.
TEST(Annotations, AnAnnotationReachedAnotherWayIsKept) {
    constexpr int kPages = 60, kPerPage = 10;
    const auto tree = annotation_id(kPerPage, 0, 2), outline = annotation_id(kPerPage, 0, 3);
    auto body = [&](int k, int j) -> std::string {
        if (k == 0 && j == 2) return "<< /Subtype /Square /Rect [0 0 10 10] /Names [(d) [5 0 R /Fit]] >>";
        if (k == 0 && j == 3) return "<< /Subtype /Square /Rect [0 0 10 10] /Title (o) /Dest [4 0 R /Fit] >>";
        if (k == 0 && j == 0) return "<< /Subtype /Link /Rect [0 0 10 10] /Dest (d) >>";
        return "<< /Subtype /Link /Rect [0 0 10 10] /Dest [3 0 R /Fit] >>";
    };
    const std::string file = annotated_pages(
        kPages, kPerPage, body,
        fmt::format("/Names << /Dests {} 0 R >> /Outlines 800 0 R", tree.number),
        {{800, fmt::format("<< /Type /Outlines /First {0} 0 R /Last {0} 0 R /Count 1 >>", outline.number)}});
    expect_same_summary(filled(file, kPages), filled(file, kPages, true));
    auto reader = dovel_render::test_util::lazy(file);
    ASSERT_TRUE(reader);
    DocInfo info;
    for (int i = 0; i < kPages; ++i) info.pages.push_back({std::to_string(i + 1), {}, 0, 0, 0});
    core::Inspector inspector(*reader);
    inspector.fill(info);
    EXPECT_TRUE(reader->holds(tree));
    EXPECT_TRUE(reader->holds(outline));
    EXPECT_FALSE(reader->holds(annotation_id(kPerPage, 30, 0))) << "the other links are let go of";
    ASSERT_EQ(info.links.size(), std::size_t{kPages * kPerPage - 2});
    const auto* page = std::get_if<model::LinkTarget::Page>(&info.links[0].target.kind);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->page, 2u);
    const core::Object* d = inspector.named_dest("d");
    ASSERT_TRUE(d);
    auto found = inspector.dest(*d, 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, 2u);
}

// The record budget runs on from chunk to chunk: three comments of
// 22,000,000 bytes fit, the fourth (read with the next chunk) does not, nor
// any after it; an attachment is listed all the same.
TEST(Annotations, TheRecordBudgetSpansChunks) {
    const std::string big(22000000, 'x');
    constexpr int kPages = 2, kPerPage = 260;
    auto body = [&](int k, int j) -> std::string {
        if (k == 0 && j >= 253 && j < 256) return "<< /Subtype /Text /Contents (" + big + ") >>";
        if (k == 0 && j == 256) return "<< /Subtype /Text /Contents (" + std::string(2000000, 'y') + ") >>";
        if (k == 1 && j == 0) return "<< /Subtype /Text /Contents (small) >>";
        if (k == 1 && j == 1) return "<< /Subtype /FileAttachment /FS (f.txt) /Contents (z) >>";
        return "<< /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (x) >> >>";
    };
    auto lazy = lazy_summary(annotated_pages(kPages, kPerPage, body), kPages);
    EXPECT_EQ(lazy.info.annotations.size(), 3u);
    ASSERT_EQ(lazy.info.attachments.size(), 1u);
    EXPECT_EQ(lazy.info.attachments[0].name, "z");
}

// Room for the records is made chunk by chunk from what the pages gave so
// far: comments spread evenly over the pages are not moved as the list
// grows, and the list holds little more than them.
TEST(Annotations, RoomForRecordsFollowsThePages) {
    constexpr int kPages = 60, kPerPage = 10;
    auto body = [](int, int j) -> std::string {
        if (j % 2 == 0) return "<< /Subtype /Text /Rect [0 0 10 10] >>";
        return "<< /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (x) >> >>";
    };
    auto lazy = lazy_summary(annotated_pages(kPages, kPerPage, body), kPages);
    const std::size_t comments = kPages * kPerPage / 2;
    ASSERT_EQ(lazy.info.annotations.size(), comments);
    EXPECT_LE(lazy.info.annotations.capacity(), comments + comments / 8);
    EXPECT_LE(lazy.info.links.capacity(), comments + comments / 8);
}

TEST(Links, TargetsQuadsAndScripts) {
    std::string quads8193 = "[";
    for (int i = 0; i < 8193; ++i) quads8193 += "1 ";
    quads8193 += "]";
    auto info = one_page(
        "[10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R]",
        {{10, "<< /Subtype /Link /A << /S /JavaScript /JS (1) >> >>"},
         {11, "<< /Subtype /Link /Rect [0 0 10 10] /Dest [3 0 R /Fit] /A << /S /URI /URI (http://a/) >> >>"},
         {12, "<< /Subtype /Link /Rect [0 0 10 10] /Dest /missing /A << /S /URI /URI (http://a/) >> >>"},
         {13, "<< /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (b/c.html) >> /QuadPoints " + quads8193 + " >>"},
         {14, "<< /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (x) >> /QuadPoints [0 0 10 0 0 10 10 10] >>"},
         {15, "<< /Subtype /Link /Rect [0 0 10 10] >>"},
         {16, "<< /Subtype /Link /Rect [0 0 10 10] /A << /S /Named /N /NextPage >> >>"}},
        false, "/URI << /Base (http://example.com/a/) >>");
    EXPECT_TRUE(info.has_javascript) << "a script action counts even when the link is left out";
    EXPECT_TRUE(info.annotations.empty()) << "links are never comment records";
    ASSERT_EQ(info.links.size(), 4u);
    EXPECT_EQ(info.links[0].index, 1u);
    EXPECT_TRUE(std::holds_alternative<model::LinkTarget::Page>(info.links[0].target.kind));
    EXPECT_EQ(info.links[1].index, 3u);
    EXPECT_TRUE(info.links[1].quads.empty());
    EXPECT_EQ(std::get<model::LinkTarget::Uri>(info.links[1].target.kind).uri, "http://example.com/a/b/c.html");
    EXPECT_EQ(info.links[2].quads.size(), 1u);
    EXPECT_EQ(std::get<model::LinkTarget::Other>(info.links[3].target.kind).kind, "Named");
}

TEST(Links, AllowanceLimitsUrisAndQuads) {
    auto pdf = pages_doc(1, "/URI << /Base (http://example.com/long/path/) >>");
    pdf.object(10, "<< /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (b) >> /QuadPoints 20 0 R >>");
    pdf.object(20, "[0 0 10 0 0 10 10 10 0 0 5 0 0 5 5 5]");
    auto s = dovel_render::test_util::lazy(pdf.build());
    ASSERT_TRUE(s);
    core::Inspector inspector(*s);
    DocInfo info;
    info.base_uri = "http://example.com/long/path/";
    auto annot = s->get_dictionary({10, 0});
    ASSERT_TRUE(annot);
    std::unordered_set<carbel::ObjectId, core::ObjectIdHash> refused;
    // 80 bytes: the URI "b" (1) and its growth (29) fit, two quadrilaterals (64) do not.
    std::uint64_t allowance = 80;
    inspector.link(info, **annot, {0, 0}, allowance, refused);
    ASSERT_EQ(info.links.size(), 1u);
    EXPECT_EQ(std::get<model::LinkTarget::Uri>(info.links[0].target.kind).uri, "http://example.com/long/path/b");
    EXPECT_TRUE(info.links[0].quads.empty());
    EXPECT_TRUE(refused.contains({20, 0})) << "the shared array is not read again";
    EXPECT_EQ(allowance, 50u);
    // Once refused, the array is refused again without being read.
    inspector.link(info, **annot, {0, 0}, allowance, refused);
    EXPECT_TRUE(info.links.back().quads.empty());
    // Growth above what is left keeps the URI as written.
    allowance = 5;
    inspector.link(info, **annot, {0, 0}, allowance, refused);
    EXPECT_EQ(std::get<model::LinkTarget::Uri>(info.links.back().target.kind).uri, "b");
    // With room, the quadrilaterals are kept and charged.
    refused.clear();
    allowance = 1000;
    inspector.link(info, **annot, {0, 0}, allowance, refused);
    EXPECT_EQ(info.links.back().quads.size(), 2u);
    EXPECT_EQ(allowance, 1000u - 1 - 29 - 64);
}

TEST(AnnotationAttachments, NameSizeDescription) {
    struct Case {
        std::string annot;
        std::string name;
        std::optional<std::uint64_t> size;
        bool has_description;
    };
    const Case cases[] = {
        {"<< /Subtype /FileAttachment /FS << /F (f.txt) /EF << /F 20 0 R >> >> >>", "f.txt", 5, false},
        {"<< /Subtype /FileAttachment /FS (plain) /Contents (About it) >>", "About it", {}, false},
        {"<< /Subtype /FileAttachment /FS (plain) >>", "attachment", {}, false},
        {"<< /Subtype /FileAttachment /FS << /UF (u) /F (f) /Desc () >> >>", "u", {}, true},
    };
    for (const auto& c : cases) {
        auto info = one_page("[10 0 R]", {{10, c.annot}, {20, "<< /Length 5 >>\nstream\nhello\nendstream"}});
        ASSERT_EQ(info.attachments.size(), 1u) << c.annot;
        const auto& a = info.attachments[0];
        EXPECT_EQ(a.name, c.name) << c.annot;
        EXPECT_EQ(a.size, c.size) << c.annot;
        EXPECT_EQ(a.has_description, c.has_description) << c.annot;
        EXPECT_FALSE(a.description) << c.annot;
        EXPECT_EQ(info.annotations.size(), 1u) << "also a comment record";
    }
    auto none = one_page("[<< /Subtype /FileAttachment >>]");
    EXPECT_TRUE(none.attachments.empty());
    EXPECT_EQ(none.annotations.size(), 1u);
    // A description over the allowance is absent; the key is still reported.
    auto pdf = pages_doc(1);
    pdf.object(10, "<< /Subtype /FileAttachment /FS << /F (f) /Desc (a long description) >> >>");
    auto s = dovel_render::test_util::lazy(pdf.build());
    core::Inspector inspector(*s);
    DocInfo info;
    std::uint64_t allowance = 4;
    inspector.annotation_attachment(info, **s->get_dictionary({10, 0}), {0, 0}, allowance);
    ASSERT_EQ(info.attachments.size(), 1u);
    EXPECT_EQ(info.attachments[0].name, "f");
    EXPECT_FALSE(info.attachments[0].description);
    EXPECT_TRUE(info.attachments[0].has_description);
}

}  // namespace
