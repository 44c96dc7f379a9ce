/*
 * Builds small PDFs in memory and checks what the transparency walk and the full verification say
 * about them. Most tests are tables: each row supplies text spliced into the page, the catalog or
 * a colour space, together with the expected result. The early tests read a Painting straight from
 * page_painting, with a Shared cache made for the test or the row; the later ones run verify() at
 * level A2b and pick out the findings of interest. Object numbers tie the pieces together, so a
 * row's "10 0 R" must match an object the same row or the loop adds.
 */
#include "preflight/transparency.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "preflight/objects.h"
#include "preflight/test_docs.h"

namespace dovel_preflight::transparency_test {

using namespace dovel_preflight::test_docs;
using transparency::Painting;
using Objects = std::vector<std::pair<std::uint32_t, std::string>>;

// The text goes inside the dictionary right after /DeviceGray, so it has to begin with a space: "
// /SMask 11 0 R" works, "1" would run into the name. /Length 1 matches the single byte x.
std::string image(std::string_view extra) {
    return fmt::format("<< /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray{} "
                       "/Length 1 >>\nstream\nx\nendstream",
                       extra);
}
// An empty content stream is enough, since the walk judges a form by its dictionary and never by
// its operators.
std::string form(std::string_view extra) {
    return fmt::format("<< /Subtype /Form /BBox [0 0 1 1]{} /Length 0 >>\nstream\n\nendstream", extra);
}

// Paints the first page only, with a cache made for this call, so no row can profit from what an
// earlier row walked. A document without pages gives an empty Painting instead of indexing an
// empty list.
Painting painting_of(const std::string& page_extra, const Objects& more) {
    auto pdf = page_doc(page_extra);
    for (const auto& [n, body] : more) pdf.object(n, body);
    const auto doc = open_pdf(pdf);
    const auto pages = dovel_model::pages(dovel_model::DocumentSource(doc));
    if (pages.empty()) return {};
    transparency::Shared shared;
    return transparency::page_painting(doc, pages[0].dict, shared);
}

TEST(Transparency, PagePainting) {
    // The two flags are kept apart because a transparency group sets `contains` without `paints`;
    // the rows with a group alone depend on the difference.
    struct Case {
        std::string name;
        std::string page_extra;
        Objects more;
        bool contains, paints;
        std::vector<std::string> unknown;
    };
    // Places one graphics state, written directly as /G, in the page's own resources.
    auto gs = [](std::string_view body) { return "/Resources << /ExtGState << /G " + std::string(body) + " >> >>"; };
    // In a blend-mode array the rows expect the leading name to settle the result: [/Foo /Normal]
    // paints and lists Foo, while [/Normal /Multiply] counts as opaque although Multiply follows.
    // Opacity counts only as a number below 1, so 0 and 0.5 do, 1.0, 2 and the text (0.5) don't.
    // The form listing itself also forms a cycle through object 11; the walk has to end and still
    // find the ca 0.2 there.
    const Case cases[] = {
        {"Multiply", gs("<< /BM /Multiply >>"), {}, true, true, {}},
        {"Normal, opaque", gs("<< /BM /Normal /CA 1 /ca 1 >>"), {}, false, false, {}},
        {"Compatible", gs("<< /BM /Compatible >>"), {}, false, false, {}},
        {"[/Foo /Normal]", gs("<< /BM [/Foo /Normal] >>"), {}, true, true, {"Foo"}},
        {"[/Normal /Multiply]", gs("<< /BM [/Normal /Multiply] >>"), {}, false, false, {}},
        {"[1 2]", gs("<< /BM [1 2] >>"), {}, false, false, {}},
        {"[]", gs("<< /BM [] >>"), {}, false, false, {}},
        {"a blend mode through a reference", gs("<< /BM 10 0 R >>"), {{10, "/Screen"}}, true, true, {}},
        {"CA 0.5", gs("<< /CA 0.5 >>"), {}, true, true, {}},
        {"ca 0", gs("<< /ca 0 >>"), {}, true, true, {}},
        {"CA 1.0", gs("<< /CA 1.0 >>"), {}, false, false, {}},
        {"CA 2", gs("<< /CA 2 >>"), {}, false, false, {}},
        {"CA (text)", gs("<< /CA (0.5) >>"), {}, false, false, {}},
        {"SMask None", gs("<< /SMask /None >>"), {}, false, false, {}},
        {"a soft mask and its group",
         gs("<< /SMask << /S /Luminosity /G 10 0 R >> >>"),
         {{10, form(" /Resources << /ExtGState << /X << /BM /Weird >> >> >>")}},
         true,
         true,
         {"Weird"}},
        {"image with a soft mask", "/Resources << /XObject << /I 10 0 R >> >>", {{10, image(" /SMask 11 0 R")}, {11, image("")}},
         true, true, {}},
        {"image soft mask not a stream", "/Resources << /XObject << /I 10 0 R >> >>", {{10, image(" /SMask << >>")}},
         false, false, {}},
        {"SMaskInData 1", "/Resources << /XObject << /I 10 0 R >> >>", {{10, image(" /SMaskInData 1")}}, true, true, {}},
        {"SMaskInData 2.0", "/Resources << /XObject << /I 10 0 R >> >>", {{10, image(" /SMaskInData 2.0")}}, true, true,
         {}},
        {"SMaskInData 0", "/Resources << /XObject << /I 10 0 R >> >>", {{10, image(" /SMaskInData 0")}}, false, false, {}},
        {"a transparency group alone",
         "/Resources << /XObject << /F 10 0 R >> >>",
         {{10, form(" /Group << /S /Transparency >>")}},
         true,
         false,
         {}},
        {"a form listing itself",
         "/Resources << /XObject << /F 10 0 R >> >>",
         {{10, form(" /Resources << /XObject << /F 10 0 R /G 11 0 R >> >>")},
          {11, form(" /Resources << /XObject << /F 10 0 R >> /ExtGState << /A << /ca 0.2 >> >> >>")}},
         true,
         true,
         {}},
        {"no resources, no annotations", "", {}, false, false, {}},
        {"an annotation appearance with ca 0.3",
         "/Annots [10 0 R]",
         {{10, "<< /Type /Annot /Subtype /Square /Rect [0 0 1 1] /AP << /N 11 0 R >> >>"},
          {11, form(" /Resources << /ExtGState << /A << /ca 0.3 >> >> >>")}},
         true,
         true,
         {}},
        {"appearance states",
         "/Annots [<< /Subtype /Widget /AP << /D << /Off 11 0 R /On 12 0 R >> >> >>]",
         {{11, form("")}, {12, form(" /Group << /S /Transparency >>")}},
         true,
         false,
         {}},
        {"a tiling pattern's resources and a shading pattern's graphics state",
         "/Resources << /Pattern << /P 10 0 R /Q << /PatternType 2 /ExtGState << /BM /Odd >> >> >> >>",
         {{10, "<< /PatternType 1 /Resources << /ExtGState << /A << /CA 0.1 >> >> >> /Length 0 >>\nstream\n\nendstream"}},
         true,
         true,
         {"Odd"}},
        {"a Type 3 font's resources",
         "/Resources << /Font << /T3 << /Subtype /Type3 /Resources << /ExtGState << /A << /BM /Darken >> >> >> >> "
         "/T1 << /Subtype /Type1 /Resources << /ExtGState << /A << /BM /Darken >> >> >> >> >> >>",
         {},
         true,
         true,
         {}},
        {"a Type 1 font's resources are passed over",
         "/Resources << /Font << /T1 << /Subtype /Type1 /Resources << /ExtGState << /A << /BM /Darken >> >> >> >> >> >>",
         {},
         false,
         false,
         {}},
        {"the page's own group is not read", "/Group << /S /Transparency >>", {}, false, false, {}},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the name says
    // which row failed.
    for (const auto& c : cases) {
        const auto p = painting_of(c.page_extra, c.more);
        EXPECT_EQ(p.contains_transparency, c.contains) << c.name;
        EXPECT_EQ(p.paints_transparency, c.paints) << c.name;
        EXPECT_EQ(p.unknown_blend_modes, c.unknown) << c.name;
    }
}

// Forty undefined names are offered against a limit of 32, so Mode32 to Mode39 are dropped. The
// last state repeats Mode0 and Mode1, which must add nothing.
TEST(Transparency, BlendModeNamesAreCapped) {
    std::string states;
    for (int i = 0; i < 40; ++i) states += fmt::format("/G{} << /BM /Mode{} >> ", i, i);
    states += "/H << /BM [/Mode0 /Mode1] >>";
    const auto p = painting_of("/Resources << /ExtGState << " + states + " >> >>", {});
    // Stops here on a wrong size, because front() and back() on an empty vector are undefined.
    // Mode31 in last place also pins the order of the walk: with sorted keys G10 would precede G2,
    // and the 32nd name would be Mode37.
    ASSERT_EQ(p.unknown_blend_modes.size(), 32u);
    EXPECT_EQ(p.unknown_blend_modes.front(), "Mode0");
    EXPECT_EQ(p.unknown_blend_modes.back(), "Mode31");
    // The same rule without a document: the second A is ignored and B keeps its place after the
    // first.
    Painting q;
    q.add_blend_mode("A");
    q.add_blend_mode("A");
    q.add_blend_mode("B");
    EXPECT_EQ(q.unknown_blend_modes, (std::vector<std::string>{"A", "B"}));
}

TEST(Transparency, WalkLimits) {
    // A chain of Forms deeper than the walk goes: the transparency at its
    // end is not reached; a wide resource dictionary stops at the visits.
    Objects deep;
    // Forms 10 to 59 each list the next one, and 60 carries the group, so 51 forms lie on the path
    // against a kMaxDepth of 32.
    for (std::uint32_t n = 10; n < 60; ++n)
        deep.emplace_back(n, form(fmt::format(" /Resources << /XObject << /F {} 0 R >> >>", n + 1)));
    deep.emplace_back(60, form(" /Group << /S /Transparency >>"));
    EXPECT_FALSE(painting_of("/Resources << /XObject << /F 10 0 R >> >>", deep).contains_transparency);
    // The last 20 entries are objects 41 to 60, which is why the page starts at 41. Twenty forms
    // fit in 32 levels only if a form costs about one level; at two each the group would be out of
    // reach and this would fail.
    Objects shallow(deep.end() - 20, deep.end());
    EXPECT_TRUE(painting_of("/Resources << /XObject << /F 41 0 R >> >>", shallow).contains_transparency);

    // The 5000 opaque states use up the 4096 visits, so the half-transparent one in place 5001 is
    // never seen. The expected false shows the limit at work, not an opaque page.
    std::string wide;
    for (int i = 0; i < 5000; ++i) wide += fmt::format("/G{} << /CA 1 >> ", i);
    wide += "/Last << /CA 0.5 >>";
    EXPECT_FALSE(painting_of("/Resources << /ExtGState << " + wide + " >> >>", {}).paints_transparency);
}

// Both pages name object 6 as their resources, so the second page can be answered from what the
// first one stored.
TEST(Transparency, SharedCacheAcrossPages) {
    auto pdf = dovel_testing::PdfBuilder::minimal();
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources 6 0 R >>");
    pdf.object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources 6 0 R >>");
    pdf.object(6, "<< /ExtGState << /G << /BM /Unknown >> >> >>");
    const auto doc = open_pdf(pdf);
    const auto pages = dovel_model::pages(dovel_model::DocumentSource(doc));
    ASSERT_EQ(pages.size(), 2u);
    transparency::Shared shared;
    const auto a = transparency::page_painting(doc, pages[0].dict, shared);
    // One entry, for object 6: the graphics state is written directly inside it and has no
    // reference to be cached under.
    EXPECT_EQ(shared.cache.size(), 1u);
    // The cached answer has to carry the names as well as the flags, or the second page would lose
    // its blend-mode finding.
    const auto b = transparency::page_painting(doc, pages[1].dict, shared);
    EXPECT_EQ(a.unknown_blend_modes, b.unknown_blend_modes);
    EXPECT_TRUE(b.paints_transparency);
    EXPECT_TRUE(page_uses_transparency(doc, pages[1]));
    // One finding per page.
    const auto issues = verify(doc, Level::A2b);
    // Both findings share clause and message and survive the removal of duplicates only because
    // their pages differ. The argument is compared too, as the blending space finding has the same
    // clause.
    std::size_t blend = 0;
    for (const auto& i : issues)
        if (i.clause == "6.2.10" && i.argument == "Unknown") ++blend;
    EXPECT_EQ(blend, 2u);
}

TEST(Transparency, IndependentBlendingSpaces) {
    auto pdf = dovel_testing::PdfBuilder::minimal();
    // An ICC profile header is 128 bytes long and holds the colour space signature at offset 16,
    // so this is the least that reads as an RGB profile.
    std::string rgb(128, '\0');
    rgb.replace(16, 4, "RGB ");
    // Objects 10 to 12 set the RGB signature against /N 3, 4 and 2, and only 3 agrees. Objects 13
    // and 14 can't be read as a profile, one for its filter and one for its length, and are
    // expected to pass on /N 3 alone. Object 15 has no /N, and 16 writes it as a real number.
    pdf.stream(10, " /N 3", rgb).stream(11, " /N 4", rgb).stream(12, " /N 2", rgb);
    pdf.stream(13, " /N 3 /Filter /NoSuchDecode", "x").stream(14, " /N 3", "short").stream(15, "", rgb);
    pdf.stream(16, " /N 3.0", rgb);
    const auto doc = open_pdf(pdf);
    struct Case {
        std::string space;
        bool independent;
        unsigned components;
    };
    // A white point needs exactly three numbers with the middle one equal to 1: 1.0001 fails, and
    // so does a fourth number. The row starting with 0 shows that the first must not be zero.
    const Case cases[] = {
        {"[/ICCBased 10 0 R]", true, 3},   {"[/ICCBased 11 0 R]", false, 4},   {"[/ICCBased 12 0 R]", false, 2},
        {"[/ICCBased 13 0 R]", true, 3},   {"[/ICCBased 14 0 R]", true, 3},    {"[/ICCBased 15 0 R]", false, 0},
        {"[/ICCBased 16 0 R]", true, 3},   {"[/ICCBased]", false, 0},          {"[]", false, 0},
        {"[1]", false, 0},                 {"[/Lab << /WhitePoint [1 1 1] >>]", false, 0},
        {"[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]", true, 3},
        {"[/CalRGB << /WhitePoint [0.9505 1.0001 1.089] >>]", false, 3},
        {"[/CalRGB << >>]", false, 3},
        {"[/CalRGB << /WhitePoint [0.9505 1 1.089 1] >>]", false, 3},
        {"[/CalGray << /WhitePoint [0.9505 1.0 1.089] >>]", true, 1},
        {"[/CalGray << /WhitePoint [0 1 1] >>]", false, 1},
        {"[/DeviceRGB]", false, 0},
    };
    for (const auto& c : cases) {
        const auto v = value_of(c.space);
        // ASSERT, because the array is dereferenced on the next line.
        ASSERT_TRUE(v.as_array()) << c.space;
        const auto [independent, n] = transparency::independent_blending_space(doc, *v.as_array());
        EXPECT_EQ(independent, c.independent) << c.space;
        // The count has a meaning only for an independent space, so the numbers in the other rows
        // are not compared.
        if (independent) {
            EXPECT_EQ(n, c.components) << c.space;
        }
    }
    // A device name maps to its default space and component count; CalRGB isn't a device space and
    // has no such entry.
    EXPECT_EQ(transparency::device_default_space("DeviceCMYK")->first, "DefaultCMYK");
    EXPECT_EQ(transparency::device_default_space("DeviceGray")->second, 1u);
    EXPECT_FALSE(transparency::device_default_space("CalRGB"));
}

TEST(Transparency, PageFindings) {
    const std::string kIssue =
        "Page 1 has transparency but no device-independent blending colour space or PDF/A output intent";
    // Form 10 has a group and paints nothing transparent, so the finding must follow from
    // contains_transparency, not from paints_transparency.
    const std::string transparent = "/XObject << /F 10 0 R >>";
    struct Case {
        std::string name;
        std::string page_extra;
        std::string catalog_extra;
        bool issue;
    };
    // Profile 11 has three components and 12 has four. As DefaultRGB, 12 fails because DeviceRGB
    // needs three, yet the same profile is accepted as the group's own space. Some groups here
    // have no /S, and their /CS still counts. An output intent helps only with /S /GTS_PDFA1 and a
    // profile that is a stream.
    const Case cases[] = {
        {"DefaultRGB of three components",
         "/Group << /S /Transparency /CS /DeviceRGB >> /Resources << " + transparent +
             " /ColorSpace << /DefaultRGB [/ICCBased 11 0 R] >> >>",
         "", false},
        {"no DefaultRGB", "/Group << /S /Transparency /CS /DeviceRGB >> /Resources << " + transparent + " >>", "", true},
        {"DefaultRGB of four components",
         "/Group << /S /Transparency /CS /DeviceRGB >> /Resources << " + transparent +
             " /ColorSpace << /DefaultRGB [/ICCBased 12 0 R] >> >>",
         "", true},
        {"[/DeviceRGB] with DefaultRGB",
         "/Group << /S /Transparency /CS [/DeviceRGB] >> /Resources << " + transparent +
             " /ColorSpace << /DefaultRGB [/ICCBased 11 0 R] >> >>",
         "", false},
        {"an ICCBased group space", "/Group << /CS [/ICCBased 12 0 R] >> /Resources << " + transparent + " >>", "", false},
        {"a CalRGB group space without a white point", "/Group << /CS [/CalRGB << >>] >> /Resources << " + transparent + " >>",
         "", true},
        {"no group", "/Resources << " + transparent + " >>", "", true},
        {"a group space named otherwise", "/Group << /CS /CalRGB >> /Resources << " + transparent + " >>", "", true},
        {"a PDF/A output intent", "/Resources << " + transparent + " >>",
         "/OutputIntents [<< /S /GTS_PDFA1 /DestOutputProfile 11 0 R >>]", false},
        {"a PDF/X output intent", "/Resources << " + transparent + " >>",
         "/OutputIntents [<< /S /GTS_PDFX /DestOutputProfile 11 0 R >>]", true},
        {"a PDF/A output intent without a profile stream", "/Resources << " + transparent + " >>",
         "/OutputIntents [<< /S /GTS_PDFA1 /DestOutputProfile << >> >>]", true},
        {"no transparency", "", "", false},
    };
    for (const auto& c : cases) {
        // Objects 10 to 12 are added for each row, whether or not it refers to them.
        auto pdf = page_doc(c.page_extra, c.catalog_extra);
        pdf.object(10, form(" /Group << /S /Transparency >>"));
        std::string rgb(128, '\0');
        rgb.replace(16, 4, "RGB ");
        pdf.stream(11, " /N 3", rgb).stream(12, " /N 4", "x");
        const auto issues = verify(open_pdf(pdf), Level::A2b);
        // Other findings on these bare documents are ignored; only the exact message is counted,
        // so a duplicate would fail too.
        EXPECT_EQ(count(issues, kIssue), c.issue ? 1u : 0u) << c.name;
    }
}

// Zig comes before Zag in the file but after it in the alphabet, so the expected list shows that
// findings follow the document's order. The third message appears because an undefined blend mode
// counts as transparency itself.
TEST(Transparency, BlendModesBeforeTheBlendingSpaceFinding) {
    auto pdf = page_doc("/Resources << /ExtGState << /A << /BM /Zig >> /B << /BM /Zag >> >> >>");
    std::vector<std::string> got;
    for (const auto& i : verify(open_pdf(pdf), Level::A2b))
        if (i.clause == "6.2.10") got.push_back(i.message);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "A graphics state uses the blend mode Zig, which ISO 32000-1 doesn't define",
                       "A graphics state uses the blend mode Zag, which ISO 32000-1 doesn't define",
                       "Page 1 has transparency but no device-independent blending colour space or PDF/A output intent"}));
}

}  // namespace dovel_preflight::transparency_test
