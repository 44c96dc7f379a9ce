// A generated file with every stamp kind (turned by 0, 90, 180 and 270
// degrees, with and without by-lines), the Fill & Sign marks, an outline
// stamp, a picture stamp showing a page-like form, and text boxes in every
// border shape, alignment and rotation, with callouts: drawn, saved in full,
// checked by qpdf; every comment shows ink in pdftoppm and mutool, and
// pdftotext finds every stamp label.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>

#include "annot/appearance.h"
#include "annot/draw.h"
#include "annot/lookup.h"
#include "annot/render_compare.h"
#include "annot/test_util.h"
#include "annot/types.h"
#include "cos/full_save.h"
#include "testing/corpus.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::ObjRef;
namespace tu = dovel_annot::test_util;
using dovel_annot::types::StampKind;

// Four columns of 140 starting at x = 20 end at 580, and five rows below y = 772 end at 72, so the
// whole grid fits on the 612 by 792 page. Changing a count or the cell size must keep that true.
constexpr double kCell = 140;
constexpr int kColumns = 4;
constexpr int kRows = 5;

struct Body {
    std::string keys;
    bool upright = true;  // false: a rectangle taller than wide
};

// Adds a label for the text stamps only; these are the words that pdftotext must find later.
std::vector<Body> stamp_bodies(std::vector<std::string>& labels) {
    std::vector<Body> out;
    for (std::uint8_t i = 0; i < StampKind::kCount; ++i) {
        const auto kind = *StampKind::from_index(i);
        const int rotation = 90 * (i % 4);
        // The by-line switches every four kinds while the rotation changes with each one, so eight
        // kinds in a row cover every pairing. Kind 5, for example, is turned by 90 degrees and has
        // no by-line.
        const bool by_line = (i / 4) % 2 == 0;
        out.push_back({fmt::format("/Subtype /Stamp /DVStamp true /Name /{} /DVStampRotate {} {}",
                                   kind.name(), rotation, by_line ? "/DVByLine (By Ann Example)" : ""),
                       rotation % 180 == 0});
        labels.emplace_back(kind.label());
    }
    // These carry no DVStamp key; the name alone selects the mark.
    for (const char* mark : {"DVCheck", "DVCross", "DVDot", "DVLine"})
        out.push_back({fmt::format("/Subtype /Stamp /Name /{} /C [0 0 0.6]", mark)});
    out.push_back({"/Subtype /Stamp /C [0.5 0 0.5] /DVOutline [[0 0 1 0 0.5 1] [0.2 0.8 0.8 0.8 0.5 0.2]]"});
    // Object 9 is the form that the test adds to the file, and the size given here matches its
    // BBox of 100 by 50.
    out.push_back({"/Subtype /Stamp /DVPicture 9 0 R /DVPictureSize [100 50] /DVByLine (Signed)"});
    out.push_back({"/Subtype /Stamp /DVPicture 9 0 R /DVPictureSize [100 50] /DVPictureRotate 90"});
    const char* boxes[] = {
        "/Contents (Left aligned text in a box) /C [1 1 0.8]",
        "/Contents (Centred text) /Q 1 /C [0.9 1 0.9]",
        "/Contents (Right aligned) /Q 2 /DA (/Cour 9 Tf 0 0 1 rg 1 0 0 RG)",
        "/Contents (In an oval) /DVBorderShape /Oval /C [1 0.9 0.9]",
        "/Contents (In a circle) /DVBorderShape /Circle",
        "/Contents (Cloudy) /BE << /S /C /I 1 >> /C [0.9 0.9 1]",
        "/Contents (Turned 90) /DVTextRotate 90",
        "/Contents (Turned 180) /DVTextRotate 180",
        "/Contents (Turned 270) /DVTextRotate 270 /DVBorderShape /Oval",
        "/Contents (Callout) /CL [{x} {y} {cx} {cy} {cx} {Y}] /RD [0 {h} 0 0] /LE /OpenArrow",
        "/IT /FreeTextTypeWriter /Contents (Typewriter) /Border [0 0 0] /DA (/Helv 11 Tf 0 g)",
    };
    // The text goes in as an argument, not as the format string, so placeholders such as {cx}
    // survive for fill_rect to replace.
    for (const char* b : boxes) out.push_back({fmt::format("/Subtype /FreeText {}", b)});
    return out;
}

// Puts the real coordinates of the cell into a body. For the rectangle 25 677 155 727, {cx}
// becomes 90, {cy} 702 and {h} 25.
std::string fill_rect(std::string body, const std::array<double, 4>& r) {
    const std::pair<const char*, double> keys[] = {
        {"{x}", r[0]}, {"{y}", r[1]}, {"{Y}", r[3]}, {"{cx}", (r[0] + r[2]) / 2},
        {"{cy}", (r[1] + r[3]) / 2}, {"{h}", (r[3] - r[1]) / 2}};
    for (const auto& [k, v] : keys)
        for (auto at = body.find(k); at != std::string::npos; at = body.find(k))
            body.replace(at, std::string_view(k).size(), dovel_annot::modify::n(v));
    return body;
}

// Keeps the page for the ink check and the filled-in keys for the failure messages.
struct PlacedStamp {
    ObjRef ref;
    std::size_t page = 0;
    std::string body;
};

TEST(StampRender, EveryStampAndTextBoxShowsInBothRenderers) {
    // The test needs all four tools, and the skip leaves it at the first one missing, before
    // anything is built.
    for (const char* tool : {"qpdf", "pdftoppm", "mutool", "pdftotext"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    std::vector<std::string> labels;
    const auto all = stamp_bodies(labels);
    const std::size_t per_page = kColumns * kRows;
    // Rounds up, so 21 bodies would need two pages of 20 cells.
    const std::size_t pages = (all.size() + per_page - 1) / per_page;
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // The picture: a page-like form with a frame and a filled band.
    const std::string picture = "0 0 1 RG 2 w 1 1 98 48 re S 1 0 0 rg 10 10 80 10 re f";
    // The length counts the newline written after the content, hence the + 1.
    b.object(9, fmt::format("<< /Type /XObject /Subtype /Form /BBox [0 0 100 50] /Length {} >>\n"
                            "stream\n{}\nendstream",
                            picture.size() + 1, picture));
    std::string kids;
    std::vector<PlacedStamp> placed;
    // Annotations are numbered from 100, clear of the catalog, the page tree, the picture at 9 and
    // the pages from 10 up. More than 90 pages would make the numbers collide.
    std::uint32_t next = 100;
    for (std::size_t p = 0; p < pages; ++p) {
        const auto page = static_cast<std::uint32_t>(10 + p);
        kids += fmt::format("{} 0 R ", page);
        std::string annots;
        for (std::size_t i = p * per_page; i < std::min(all.size(), (p + 1) * per_page); ++i) {
            const std::size_t at = i - p * per_page;
            const double x = 20 + kCell * static_cast<double>(at % kColumns);
            // The lower edge of the cell: the first row starts at 772 - 140 = 632 and the fifth at
            // 72.
            const double y = 772 - kCell * static_cast<double>(at / kColumns + 1);
            // Upright bodies get 130 by 50 and the others 50 by 130, so a label turned by a
            // quarter still runs along the long side.
            const std::array<double, 4> r =
                all[i].upright ? std::array<double, 4>{x + 5, y + 45, x + 135, y + 95}
                               : std::array<double, 4>{x + 45, y + 5, x + 95, y + 135};
            const std::string body = fill_rect(all[i].keys, r);
            b.object(next, fmt::format("<< /Type /Annot {} /Rect [{} {} {} {}] /P {} 0 R >>", body,
                                       r[0], r[1], r[2], r[3], page));
            annots += fmt::format("{} 0 R ", next);
            placed.push_back({ObjRef{next, 0}, p, body});
            ++next;
        }
        b.object(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                   "/Annots [{}] >>",
                                   annots));
    }
    // The page tree can only be written now, when the loop has collected its kids.
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    auto doc = tu::open_built(b);
    for (const auto& c : placed)
        ASSERT_TRUE(dovel_annot::draw::set_appearance(doc, c.ref)) << c.body;

    dovel_testing::TempDir dir;
    std::vector<ObjRef> page_refs;
    for (std::size_t p = 0; p < pages; ++p) page_refs.push_back({static_cast<std::uint32_t>(10 + p), 0});
    tu::save_drawn_and_bare(doc, page_refs, dir.path());
    // A fatal failure inside a helper returns only from that helper, so the test has to stop
    // itself before it reads the saved files.
    if (HasFatalFailure()) return;

    const std::array<double, 4> crop{0, 0, 612, 792};
    for (std::size_t p = 0; p < pages; ++p) {
        const int number = static_cast<int>(p) + 1;
        const auto ink = tu::page_ink(dir.path(), number);
        ASSERT_TRUE(ink);
        for (const auto& c : placed) {
            if (c.page != p) continue;
            // Ink is measured for each annotation on its own, so a single blank one cannot hide
            // behind its neighbours.
            const auto [pop, mu] = tu::ink_of(*ink, dovel_annot::lookup::annot_dict(doc, c.ref), crop, 0);
            EXPECT_GT(pop, 0u) << "pdftoppm: " << c.body;
            EXPECT_GT(mu, 0u) << "mutool: " << c.body;
        }
    }
    auto text = dovel_testing::run_tool({"pdftotext", (dir / "drawn.pdf").string(), "-"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    for (const auto& label : labels) {
        std::istringstream words(label);
        // Words are looked up one by one because turned or tightly set labels may be extracted
        // with other spacing or line breaks.
        for (std::string w; words >> w;)
            EXPECT_NE(text.out.find(w), std::string::npos) << label << "\n" << text.out;
    }
    for (const char* own : {"Left aligned", "Centred text", "Callout", "Typewriter", "Signed"})
        EXPECT_NE(text.out.find(own), std::string::npos) << own;
}

}  // namespace
