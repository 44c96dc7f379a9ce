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
