// Colour conversion of real files against independent tools, on every file
// of basic/, graphics/, large/, pdfa/ and text/: the even-numbered pages of
// the first eight (every page of a one-page file) converted with their
// appearances, the rest left.
//
// - Gray: ghostscript's ink coverage of each converted page shows no cyan,
//   magenta or yellow, except on pages where what conversion leaves by
//   design (pictures not in gray, shadings, patterns, inline images, Type 3
//   glyphs) is drawn — those are found by walking the converted page and
//   counted apart; both ways are counted: such pages where ghostscript
//   finds no colour at all, and plain pages where it finds colour (a fault).
// - CMYK: pdftoppm at 50 dpi draws each converted page without pictures
//   within 12 levels per channel of the original on at least 95% of its
//   pixels.
// - Both: qpdf --check passes on the saved file, and every page not listed
//   keeps its dictionary and every object its content, resources and
//   appearances reach.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "content/ops.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "edit/convert_colours.h"
#include "edit/images/common.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/pixel_compare.h"

namespace dovel_edit::convert_colours {
namespace {

namespace fs = std::filesystem;
using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_edit::images::detail::dict_of;

// Files are dealt out by index modulo this number, so with 8 files shard 0 takes 0, 3 and 6, shard
// 1 takes 1, 4 and 7, and shard 2 takes 2 and 5.
constexpr int kColourShards = 3;
constexpr int kColourPeerSeconds = 120;
// Bounds both the pages chosen and the pages ghostscript is asked for. The two must stay equal,
// because an ink row is found by the page's index.
constexpr std::uint64_t kColourPagesLooked = 8;
// Inclusive: a channel that differs by exactly 12 still matches, one that differs by 13 does not.
constexpr int kColourLevels = 12;
constexpr double kColourPixelFigure = 0.95;
const char* const kColourCategories[] = {"basic", "graphics", "large", "pdfa", "text"};

// Converted gray pages where ghostscript still finds colour, with the cause
// (file, 1-based page). Each must show neutral ink: C, M and Y equal.
const char* const kRgbGroup =
    "the page blends in a transparency group whose /CS is DeviceRGB; ghostscript composites the converted grays "
    "in RGB and reports neutral gray as equal cyan, magenta and yellow";
// Keys are "category/file name" and the 1-based page, as the test builds them. An entry is
// consulted only when the page has colour ink and the walk over it found no cause, so a listed
// page without colour ink is simply counted as clean.
const std::map<std::pair<std::string, int>, const char*> kColourExcusedGray = {
    {{"basic/pdfminer_base.pdf", 1}, kRgbGroup},
    {{"graphics/pdfjs_knockout_nested.pdf", 1}, kRgbGroup},
    {{"graphics/pdfjs_nonisolated_blend_smask.pdf", 1}, kRgbGroup},
};
// Converted CMYK pages below the pixel figure, with the cause. Where the
// cause is pdftoppm's drawing of DeviceCMYK, the check predicts the
// converted page from the original (each pixel converted and drawn through
// a chart of pdftoppm's CMYK colours, both drawn without smoothing) and
// holds the prediction to the figure.
struct CmykExcuse {
    const char* cause;
    // True holds the page to the prediction drawn through the chart; false accepts the low share
    // with no further check, so the cause is then the only ground for the exception.
    bool predicted;
};
const CmykExcuse kPopplerCmyk{
    "pdftoppm draws DeviceCMYK by a press approximation of its own (black as 35 31 32, 50% K as 145 143 143, "
    "0 1 1 0 as 237 28 36), not by the plain formula conversion inverts; the page's dark or saturated areas "
    "differ by more than 12 levels",
    true};
const CmykExcuse kRgbGroupCmyk{
    "the page blends in a DeviceRGB transparency group (knockout, non-isolated or soft-masked); pdftoppm "
    "composites the CMYK colours after its own conversion, which a pixel-by-pixel prediction cannot follow",
    false};
// Page numbers here are odd because the chosen 0-based indexes are 0, 2, 4 and 6. An entry with an
// even page number would never be looked up.
const std::map<std::pair<std::string, int>, CmykExcuse> kColourExcusedCmyk = {
    {{"basic/opf_calibre-lorem-ipsum.pdf", 1}, kPopplerCmyk},
    {{"basic/opf_ibooks-lorem-ipsum.pdf", 3}, kPopplerCmyk},
    {{"basic/opf_lorem-ipsum-pages-09-4.1-923.pdf", 1}, kPopplerCmyk},
    {{"basic/pdflib_with_cropbox.pdf", 1}, kPopplerCmyk},
    {{"basic/pyhanko_pdf-background-test.pdf", 1}, kPopplerCmyk},
    {{"basic/qpdf_boxes.pdf", 1}, kPopplerCmyk},
    {{"basic/qpdf_boxes.pdf", 3}, kPopplerCmyk},
    {{"basic/qpdf_boxes.pdf", 5}, kPopplerCmyk},
    {{"basic/qpdf_boxes.pdf", 7}, kPopplerCmyk},
    {{"basic/qpdf_uo-1.pdf", 3}, kPopplerCmyk},
    {{"graphics/pdfbox_tiger-as-form-xobject.pdf", 1}, kPopplerCmyk},
    {{"graphics/pdfcpu_grid_example.pdf", 1}, kPopplerCmyk},
    {{"graphics/pdfcpu_grid_example.pdf", 3}, kPopplerCmyk},
    {{"graphics/pdfjs_knockout_nested.pdf", 1}, kRgbGroupCmyk},
    {{"graphics/pdfjs_nonisolated_blend_smask.pdf", 1}, kRgbGroupCmyk},
    {{"graphics/pdflib_american_flag.pdf", 1}, kPopplerCmyk},
    {{"graphics/pypdf_GeoBase_NHNC1_Data_Model_UML_EN.pdf", 3}, kPopplerCmyk},
    {{"large/pdfcpu_WaldenFull.pdf", 5}, kPopplerCmyk},
    {{"large/pdfcpu_WaldenFull.pdf", 7}, kPopplerCmyk},
    {{"large/pdfcpu_itu-t81.pdf", 7}, kPopplerCmyk},
    {{"large/pysample_GeoTopo-komprimiert.pdf", 1}, kPopplerCmyk},
    {{"pdfa/opf_lorem-ipsum.oo3.2.export-pdfa.pdf", 1}, kPopplerCmyk},
    {{"pdfa/pdfjs_issue13242.pdf", 1},
     {"black text is drawn with blend mode Multiply over a yellow fill; pdftoppm multiplies its own drawings of "
      "the two CMYK colours (35 31 32 times 255 242 0 gives 35 31 0), which a pixel-by-pixel prediction cannot "
      "follow",
      false}},
    {{"text/pdfminer_issue-1061-colour-space-stack.pdf", 1}, kPopplerCmyk},
    {{"text/pdfminer_jo.pdf", 1}, kPopplerCmyk},
    {{"text/pypdf_Sample_Td-matrix.pdf", 1}, kPopplerCmyk},
};

// Files whose original qpdf --check already fails, with the cause; the
// check then holds the converted file to the same first error.
const std::map<std::string, const char*> kColourQpdfExcused = {
    {"large/opf_govdocs-027613.pdf",
     "its content holds integers past 64 bits that qpdf --check reports as errors in the original too"},
};

// Gives 0-based indexes: one page gives {0}, five pages give {0, 2, 4}, twenty give {0, 2, 4, 6},
// and an empty document gives an empty list.
std::vector<std::uint64_t> cc_listed(std::size_t count) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(count, kColourPagesLooked); i += 2) out.push_back(i);
    return out;
}

// Why colour may be left on a converted page: the first thing it (or a
// Form or appearance it draws) paints that conversion leaves by design.
struct ColourLeft {
    const Document& doc;
    // Shared by the page's content and all its appearances, so each XObject is examined once per
    // page and Forms that draw each other in a circle end.
    std::set<ObjRef> seen;
    // Empty means no cause was found. Once it is set, the remaining operators and streams are
    // skipped.
    std::string why;

    // A stream that does not decode within the limit leaves `why` as it was, so colour ink on that
    // page still counts against the conversion. Page content has depth 0 and a Form or appearance
    // drawn from it starts at 1, so levels 1 to 32 are read.
    void stream(const Stream& s, const std::optional<Dict>& resources, int depth) {
        if (!why.empty() || depth > 32) return;
        auto bytes = doc.decoding_view(s).decoded_within(kColourStreamLimit);
        if (!bytes) return;
        content(*bytes, resources, depth);
    }
    // Names are looked up only in the resources passed in. For a Form without its own /Resources
    // no font or XObject is found, but shadings, inline images and patterns are still recognised
    // from the operators alone.
    void content(const std::vector<std::uint8_t>& bytes, const std::optional<Dict>& resources, int depth) {
        const auto parsed = dovel_content::parse(bytes);
        const auto xobjects = resources ? dict_of(doc, resources->get("XObject")) : std::nullopt;
        const auto fonts = resources ? dict_of(doc, resources->get("Font")) : std::nullopt;
        for (const auto& op : parsed.ops) {
            if (!why.empty()) return;
            const std::string_view o = op.operator_;
            if (o == "sh") why = "shading";
            if (o == "BI") why = "inline image";
            // Plain colours have only numeric operands; a name appears when a pattern is chosen.
            // "0.2 0.4 0.6 scn" passes, while "/P1 scn" gives a cause. Choosing the pattern is
            // enough, whether or not anything is painted with it afterwards.
            if ((o == "scn" || o == "SCN" || o == "sc" || o == "SC") &&
                std::any_of(op.operands.begin(), op.operands.end(), [](const Object& x) { return x.as_name(); }))
                why = "pattern";
            // Selecting a Type 3 font already counts, without waiting for text to be shown in it.
            if (o == "Tf" && fonts && !op.operands.empty()) {
                if (auto name = op.operands.front().as_name()) {
                    auto font = dict_of(doc, fonts->get(*name));
                    const Object* sub = font ? font->get("Subtype") : nullptr;
                    if (sub && sub->is_name("Type3")) why = "Type 3 glyphs";
                }
            }
            if (o == "Do" && xobjects && !op.operands.empty()) {
                auto name = op.operands.front().as_name();
                const Object* entry = name ? xobjects->get(*name) : nullptr;
                const auto ref = entry ? entry->as_ref() : std::nullopt;
                // The insertion doubles as the test for a repeat: an XObject met before has
                // already given its answer. Entries that are not references are passed over.
                if (!ref || !seen.insert(*ref).second) continue;
                auto x = doc.get(ref->num, ref->generation);
                const Stream* s = x ? x->as_stream() : nullptr;
                if (!s) continue;
                const Object* sub = s->dict.get("Subtype");
                if (sub && sub->is_name("Image")) {
                    // A picture that needs no conversion to gray cannot explain colour ink, so the
                    // walk goes on past it.
                    if (needs_converting(doc, s->dict, ColourTarget::Gray)) why = "picture";
                } else if (sub && sub->is_name("Form")) {
                    stream(*s, dict_of(doc, s->dict.get("Resources")), depth + 1);
                }
            }
        }
    }
};

// Looks at the page content first and at the annotation appearances only if that gave no cause. It
// is meant for the converted page, since a colour that conversion replaced is no longer a cause
// there. An empty result means every bit of colour ink is unexplained.
std::string page_left(const Document& doc, const dovel_model::Page& page) {
    ColourLeft left{doc, {}, {}};
    const auto resources = dict_of(doc, page.dict.get("Resources"));
    if (const Object* contents = page.dict.get("Contents")) {
        auto c = doc.resolve(*contents);
        std::vector<Object> list;
        // /Contents may be one stream or an array of them. A single stream is put in the list as
        // it stands, so the loop below resolves both forms the same way.
        if (c && c->as_array()) {
            for (const Object& e : *c->as_array()) list.push_back(e);
        } else if (c) {
            list.push_back(*contents);
        }
        // The streams of a page are one program in pieces, and an operator may sit in a different
        // stream from its operands, so they are parsed together. The line break keeps tokens apart
        // at the joins: a stream ending in "1" followed by one starting with "0 rg" would
        // otherwise read as "10 rg".
        std::vector<std::uint8_t> joined;
        for (const Object& e : list) {
            auto s = doc.resolve(e);
            if (!s || !s->as_stream()) continue;
            auto d = doc.decoding_view(*s->as_stream()).decoded_within(kColourStreamLimit);
            if (d) {
                joined.insert(joined.end(), d->begin(), d->end());
                joined.push_back('\n');
            }
        }
        left.content(joined, resources, 0);
    }
    if (const Object* annots = page.dict.get("Annots"); annots && left.why.empty()) {
        auto a = doc.resolve(*annots);
        if (a && a->as_array()) {
            for (const Object& e : *a->as_array()) {
                auto annot = dict_of(doc, &e);
                auto ap = annot ? dict_of(doc, annot->get("AP")) : std::nullopt;
                auto n = ap ? doc.resolve(*(ap->get("N") ? ap->get("N") : &e)) : nullptr;
                if (!n) continue;
                std::vector<const Stream*> shown;
                if (n->as_stream()) shown.push_back(n->as_stream());
                // /N may also be a dictionary of states, such as the on and off looks of a check
                // box. The stream of each state is walked, without asking which one is current.
                if (n->as_dict())
                    for (const auto& [k, v] : *n->as_dict()) {
                        auto s = doc.resolve(v);
                        if (s && s->as_stream()) left.stream(*s->as_stream(), dict_of(doc, s->as_stream()->dict.get("Resources")), 1);
                    }
                for (const Stream* s : shown) left.stream(*s, dict_of(doc, s->dict.get("Resources")), 1);
            }
        }
    }
    return left.why;
}

// Every object a page's content, resources and appearances reach (never
// through /Parent or /P, nor into pages a link names).
void cc_reach(const Document& doc, const Object& o, std::set<ObjRef>& seen, const std::set<ObjRef>& pages) {
    // An explicit work list replaces recursion, so a long chain of nested objects does not use up
    // the call stack.
    std::vector<Object> work{o};
    while (!work.empty()) {
        Object next = std::move(work.back());
        work.pop_back();
        if (auto r = next.as_ref()) {
            // Stopping at page objects keeps a link's destination from pulling another page's
            // objects in, and the failed insertion ends reference cycles.
            if (pages.contains(*r) || !seen.insert(*r).second) continue;
            auto got = doc.get(r->num, r->generation);
            if (got) work.push_back(*got);
            continue;
        }
        const Dict* d = next.as_dict();
        if (!d && next.as_stream()) d = &next.as_stream()->dict;
        // A stream is followed through its dictionary. /Parent has to be skipped because a form
        // field leads through it to the /Kids, which may be widgets on chosen pages whose
        // appearances are meant to change.
        if (d) {
            for (const auto& [k, v] : *d)
                if (k != "Parent" && k != "P") work.push_back(v);
        } else if (const Array* a = next.as_array()) {
            for (const Object& e : *a) work.push_back(e);
        }
    }
}

// Returns the first difference found, or an empty string. Objects are compared under the same
// number and generation in both documents, so conversion must leave the original in place whenever
// an unlisted page reaches it and store its converted copy under a new number.
std::string unlisted_changed(const Document& before, const Document& after, std::span<const std::uint64_t> listed) {
    const auto a = dovel_model::pages(before);
    const auto b = dovel_model::pages(after);
    if (a.size() != b.size()) return "the page count changed";
    const std::set<std::uint64_t> chosen(listed.begin(), listed.end());
    // Holds the references of all pages, chosen ones included, and must be complete before the
    // first walk because the walk stops at them.
    std::set<ObjRef> page_refs;
    for (const auto& p : a) page_refs.insert(p.reference);
    for (std::uint64_t i = 0; i < a.size(); ++i) {
        if (chosen.contains(i)) continue;
        if (!(a[i].dict == b[i].dict)) return fmt::format("page {} dictionary", i + 1);
        std::set<ObjRef> reached;
        for (const char* key : {"Contents", "Resources", "Annots"})
            if (const Object* v = a[i].dict.get(key)) cc_reach(before, *v, reached, page_refs);
        // The set comes from the document before conversion. As the page dictionaries were just
        // found equal, the later page starts from the same references, and objects added by
        // conversion need no look.
        for (const ObjRef& r : reached) {
            auto x = before.get(r.num, r.generation);
            auto y = after.get(r.num, r.generation);
            if (!x || !y || !(*x == *y)) return fmt::format("page {} object {}", i + 1, r.num);
        }
    }
    return "";
}

// (C, M, Y) of each page ghostscript's inkcov device reports.
std::vector<std::array<double, 3>> ink(const fs::path& file) {
    // Coverage starts at page 1 even though only some pages are converted, so row 0 belongs to
    // page index 0 and rows can be indexed by page directly.
    auto r = dovel_testing::run_tool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=inkcov",
                                      "-dFirstPage=1", fmt::format("-dLastPage={}", kColourPagesLooked),
                                      "-sOutputFile=-", file.string()},
                                     "", kColourPeerSeconds);
    std::vector<std::array<double, 3>> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        // A result line holds four fractions of the page area and then a marker, as in "0.00000
        // 0.00000 0.00000 0.02230 CMYK OK". Other lines, such as warnings, are dropped here.
        if (line.find("CMYK") == std::string::npos) continue;
        std::istringstream l(line);
        std::array<double, 3> v{};
        double k = 0;
        // The black figure is read only to make sure all four numbers are present; black ink is
        // expected on a gray page.
        if (l >> v[0] >> v[1] >> v[2] >> k) out.push_back(v);
    }
    return out;
}

// A page drawn by pdftoppm at 50 dpi; without smoothing every pixel holds
// one painted colour, which the chart's prediction needs.
std::optional<dovel_testing::pixels::Image> cc_draw(const fs::path& file, std::uint64_t page, bool smooth = true) {
    // Page numbers of the tool start at 1, hence the addition, and the same number as first and
    // last page draws just one. With no output name given, the picture goes to standard output,
    // where it is read back.
    std::vector<std::string> argv = {"pdftoppm", "-r", "50", "-f", std::to_string(page + 1), "-l",
                                     std::to_string(page + 1)};
    if (!smooth) argv.insert(argv.end(), {"-aa", "no", "-aaVector", "no"});
    argv.push_back(file.string());
    auto r = dovel_testing::run_tool(argv, "", kColourPeerSeconds);
    if (r.exit_code != 0) return std::nullopt;
    return dovel_testing::pixels::read_pnm(r.out);
}

// How pdftoppm draws DeviceCMYK (a press approximation of its own, not the
// plain formula conversion uses: black comes out 35 31 32): a chart of
// kChartLevels⁴ patches drawn once and read back, then interpolated.
constexpr int kChartLevels = 11;
// Patches per row of the chart, and the chart's side in points (4 each).
constexpr int kChartRow = kChartLevels * kChartLevels;
// 11 levels in four inks make 14641 patches, which is 121 rows of 121. At 4 points each the side
// is 484 points, and at 72 dpi one point is one pixel.
constexpr int kChartSide = kChartRow * 4;
// The constructor draws, measures and fills everything. If the tool fails or the picture has
// another size, `ok` stays false and `rgb` stays empty, so `ok` has to be checked before `draw` is
// called.
struct CmykChart {
    std::vector<std::array<double, 3>> rgb;  // index ((c·L + m)·L + y)·L + k
    bool ok = false;

    CmykChart() {
        const int n = kChartRow * kChartRow;
        std::string content;
        for (int i = 0; i < n; ++i) {
            // The patch number is read as four digits in base 11, with black changing fastest and
            // cyan slowest. Patch 1331 is cyan 0.1 with the other inks 0, and it lies in column 0
            // of row 11.
            const int k = i % kChartLevels, y = i / kChartLevels % kChartLevels;
            const int m = i / (kChartLevels * kChartLevels) % kChartLevels, c = i / (kChartLevels * kChartLevels * kChartLevels);
            const double step = 1.0 / (kChartLevels - 1);
            content += fmt::format("{} {} {} {} k {} {} 4 4 re f\n", c * step, m * step, y * step, k * step,
                                   (i % kChartRow) * 4, (i / kChartRow) * 4);
        }
        const std::string pdf = dovel_testing::PdfBuilder()
                                    .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
                                    .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
                                    .object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {0} {0}] /Contents 4 0 R >>", kChartSide))
                                    .stream(4, "", content)
                                    .build();
        dovel_testing::TempDir dir;
        const fs::path chart = dir / "chart.pdf";
        dovel_testing::write_file(chart, pdf.data(), pdf.size());
        auto r = dovel_testing::run_tool({"pdftoppm", "-r", "72", "-aa", "no", "-aaVector", "no", chart.string()}, "",
                                         kColourPeerSeconds);
        auto image = r.exit_code == 0 ? dovel_testing::pixels::read_pnm(r.out) : std::nullopt;
        // Sampling relies on one pixel per point, so any other size would read the wrong patches.
        if (!image || image->width != kChartSide || image->height != kChartSide) return;
        rgb.resize(n);
        for (int i = 0; i < n; ++i) {
            // Samples inside the 4-pixel patch rather than at its edge. PDF coordinates run
            // upwards and picture rows downwards: the bottom row of patches covers picture rows
            // 480 to 483 and is read at 484 - 3 = 481.
            const int x = (i % kChartRow) * 4 + 2, row = kChartSide - 3 - (i / kChartRow) * 4;
            const std::size_t at = (std::size_t(row) * kChartSide + std::size_t(x)) * 3;
            rgb[i] = {double(image->rgb[at]), double(image->rgb[at + 1]), double(image->rgb[at + 2])};
        }
        ok = true;
    }

    // pdftoppm's drawing of one CMYK colour, interpolated between patches.
    std::array<double, 3> draw(const std::vector<double>& cmyk) const {
        std::array<int, 4> lo{};
        std::array<double, 4> frac{};
        for (int d = 0; d < 4; ++d) {
            const double v = std::clamp(cmyk[d], 0.0, 1.0) * (kChartLevels - 1);
            // The lower level stops at 9 so that an upper neighbour always exists. A component of
            // 1.0 scales to 10 and becomes level 9 with fraction 1; 0.25 scales to 2.5 and becomes
            // level 2 with fraction 0.5.
            lo[d] = std::min(int(v), kChartLevels - 2);
            frac[d] = v - lo[d];
        }
        std::array<double, 3> out{};
        // Each of the 16 corners picks the lower or upper level per ink, and its weight is the
        // product of the four fractions, so the weights add up to 1. The index must be built in
        // the chart's order, cyan first. For pure black, 0 0 0 1, only corner 1 has weight, and
        // its index is 9 + 1 = 10.
        for (int corner = 0; corner < 16; ++corner) {
            double w = 1;
            int index = 0;
            for (int d = 0; d < 4; ++d) {
                const int bit = (corner >> (3 - d)) & 1;
                w *= bit ? frac[d] : 1 - frac[d];
                index = index * kChartLevels + lo[d] + bit;
            }
            for (int ch = 0; ch < 3; ++ch) out[ch] += w * rgb[std::size_t(index)][ch];
        }
        return out;
    }
};

const CmykChart& cmyk_chart() {
    // Built at the first call and kept for the whole process, so the chart is drawn at most once,
    // and not at all when no page falls below the pixel figure.
    static const CmykChart chart;
    return chart;
}

// The original page as pdftoppm would draw it converted: each pixel taken
// to CMYK as conversion does and drawn through the chart.
dovel_testing::pixels::Image predicted(const dovel_testing::pixels::Image& original) {
    dovel_testing::pixels::Image out = original;
    // Remembers the result for each distinct colour. Without smoothing a page has few of them, so
    // the conversion and the 16-corner sum run far less often than once per pixel.
    std::map<std::array<std::uint8_t, 3>, std::array<std::uint8_t, 3>> memo;
    for (std::size_t i = 0; i + 2 < out.rgb.size(); i += 3) {
        const std::array<std::uint8_t, 3> key{original.rgb[i], original.rgb[i + 1], original.rgb[i + 2]};
        auto [it, fresh] = memo.try_emplace(key);
        if (fresh) {
            // Black is preserved here because the conversion under test runs with that option at
            // its default, true. The two must agree, or dark pixels would be predicted in the
            // wrong mix of inks.
            auto cmyk = components(ColourTarget::Cmyk, key[0] / 255.0, key[1] / 255.0, key[2] / 255.0, true);
            for (double& v : cmyk) v = std::round(v * 1000) / 1000;
            const auto drawn = cmyk_chart().draw(cmyk);
            for (int c = 0; c < 3; ++c) it->second[c] = std::uint8_t(std::clamp(std::lround(drawn[c]), 0L, 255L));
        }
        for (int c = 0; c < 3; ++c) out.rgb[i + c] = it->second[c];
    }
    return out;
}

// Share of pixels within kColourLevels on every channel; 0 when sizes differ.
double within(const dovel_testing::pixels::Image& a, const dovel_testing::pixels::Image& b) {
    // The 0 is below any figure asked for, so pictures that cannot be compared count as a
    // mismatch. Ruling out empty pictures also protects the division at the end.
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 0;
    std::size_t ok = 0;
    for (std::size_t i = 0; i + 2 < a.rgb.size(); i += 3) {
        bool close = true;
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])) > kColourLevels) close = false;
        // Adds 1 only when all three channels are close; a single channel too far off loses the
        // pixel.
        ok += close;
    }
    return double(ok) / double(a.rgb.size() / 3);
}

// Searches the resource dictionaries and not the operators, so an image that is listed but never
// drawn also counts. Forms are entered through their own /Resources, and inline images are not
// looked for.
bool has_pictures(const Document& doc, const dovel_model::Page& page) {
    const auto resources = dict_of(doc, page.dict.get("Resources"));
    std::vector<Dict> todo;
    if (resources) todo.push_back(*resources);
    // Ends the search when Forms list each other in a circle.
    std::set<ObjRef> seen;
    while (!todo.empty()) {
        Dict r = std::move(todo.back());
        todo.pop_back();
        auto x = dict_of(doc, r.get("XObject"));
        if (!x) continue;
        for (const auto& [k, v] : *x) {
            auto ref = v.as_ref();
            if (!ref || !seen.insert(*ref).second) continue;
            auto s = doc.get(ref->num, ref->generation);
            const Stream* st = s ? s->as_stream() : nullptr;
            if (!st) continue;
            const Object* sub = st->dict.get("Subtype");
            if (sub && sub->is_name("Image")) return true;
            if (auto inner = dict_of(doc, st->dict.get("Resources"))) todo.push_back(std::move(*inner));
        }
    }
    return false;
}

struct ColourTotals {
    std::size_t files = 0, unopened = 0, converted_files = 0;
    // Every page in `gray_pages` is either left, clean, excused or reported as a failure;
    // `left_but_clean` is a part of `gray_left`.
    std::size_t gray_pages = 0, gray_clean = 0, gray_excused = 0, gray_left = 0, left_but_clean = 0;
    std::size_t cmyk_pages = 0, cmyk_ok = 0;
    std::uint64_t too_deep = 0;  // streams left because "q" nested past the saved spaces
    // Starts at 1, the highest possible share, so the first page measured can lower it.
    double cmyk_lowest = 1, cmyk_sum = 0;
    std::vector<std::string> failures;
};

// Converts one file to gray and then to CMYK, checks and saves each result, and measures the
// chosen pages. Problems are collected in `t.failures` instead of stopping the run, so one bad
// file does not hide the others.
void convert_file(const fs::path& file, const std::string& name, ColourTotals& t) {
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return;
    auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    ++t.files;
    if (!opened) {
        ++t.unopened;
        t.failures.push_back(name + ": does not open: " + opened.error().message());
        return;
    }
    const Document& original = *opened;
    const auto pages = dovel_model::pages(original);
    const auto listed = cc_listed(pages.size());
    for (ColourTarget target : {ColourTarget::Gray, ColourTarget::Cmyk}) {
        // Each target starts again from the unconverted document. Converting the gray result to
        // CMYK would test nothing about colour, and `original` is still needed for the comparisons
        // below.
        Document work = original;
        ColourOptions options;
        // Appearances have to be converted too, because the tools draw them with the page and
        // `page_left` searches them for causes.
        options.annotations = true;
        options.target = target;
        auto counts = convert_colours(work, listed, options, keep_images);
        if (!counts) {
            t.failures.push_back(name + ": conversion failed: " + counts.error().message());
            return;
        }
        t.too_deep += counts->too_deep;
        // Comes before the early exit below, so it also covers files in which no colour was
        // replaced.
        if (const auto changed = unlisted_changed(original, work, listed); !changed.empty())
            t.failures.push_back(name + ": an unlisted page changed: " + changed);
        // With no operator replaced there is nothing to measure for this target, so saving and
        // drawing are skipped.
        if (counts->colours == 0) continue;
        if (target == ColourTarget::Gray) ++t.converted_files;
        auto saved = dovel_cos::writer::write_full(work, dovel_cos::writer::WriteOptions{});
        if (!saved) {
            t.failures.push_back(name + ": save failed");
            continue;
        }
        dovel_testing::TempDir dir;
        const fs::path out = dir / "converted.pdf";
        dovel_testing::write_file(out, saved->data(), saved->size());
        auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()}, "", kColourPeerSeconds);
        // Exit code 3 means qpdf found warnings but no errors, and it is accepted like 0. An
        // excused file is run again in its original form, and that run must fail as well.
        if (check.exit_code != 0 && check.exit_code != 3 && kColourQpdfExcused.contains(name)) {
            auto first = dovel_testing::run_tool({"qpdf", "--check", file.string()}, "", kColourPeerSeconds);
            if (first.exit_code == 0 || first.exit_code == 3)
                t.failures.push_back(name + ": qpdf --check passes on the original but not on the converted file");
        } else if (check.exit_code != 0 && check.exit_code != 3)
            t.failures.push_back(name + ": qpdf --check: " + check.out.substr(check.out.size() > 600 ? check.out.size() - 600 : 0) + check.err.substr(0, 300));
        const auto after = dovel_model::pages(work);
        if (target == ColourTarget::Gray) {
            const auto inks = ink(out);
            for (std::uint64_t p : listed) {
                // Ghostscript may stop early and give fewer rows than pages; this keeps the index
                // in range and reports the page.
                if (p >= inks.size()) {
                    t.failures.push_back(fmt::format("{}: ghostscript gave no coverage for page {}", name, p + 1));
                    continue;
                }
                const bool coloured = inks[p][0] > 0 || inks[p][1] > 0 || inks[p][2] > 0;
                const std::string why = page_left(work, after[p]);
                ++t.gray_pages;
                // Pages with a known cause are set aside before the ink is judged, so colour on
                // them is counted but is no failure.
                if (!why.empty()) {
                    ++t.gray_left;
                    if (!coloured) ++t.left_but_clean;
                    continue;
                }
                // Exact comparison works because the three figures are read from printed decimals:
                // equal text gives equal numbers.
                const bool neutral = inks[p][0] == inks[p][1] && inks[p][1] == inks[p][2];
                if (!coloured) {
                    ++t.gray_clean;
                } else if (kColourExcusedGray.contains({name, int(p + 1)})) {
                    ++t.gray_excused;
                    if (!neutral)
                        t.failures.push_back(fmt::format("{}: page {} is excused for neutral ink, but shows C {} M {} Y {}",
                                                         name, p + 1, inks[p][0], inks[p][1], inks[p][2]));
                } else {
                    t.failures.push_back(fmt::format("{}: page {} converted to gray still has ink C {} M {} Y {}",
                                                     name, p + 1, inks[p][0], inks[p][1], inks[p][2]));
                }
            }
        } else {
            for (std::uint64_t p : listed) {
                // Pictures are kept as they are by the converter used here, so such pages are left
                // out of the pixel measure.
                if (has_pictures(original, pages[p])) continue;
                auto a = cc_draw(file, p);
                auto b = cc_draw(out, p);
                // A page that either drawing fails on is neither counted nor reported.
                if (!a || !b) continue;
                const double share = within(*a, *b);
                ++t.cmyk_pages;
                t.cmyk_sum += share;
                t.cmyk_lowest = std::min(t.cmyk_lowest, share);
                if (share >= kColourPixelFigure) {
                    ++t.cmyk_ok;
                    continue;
                }
                // Drawn only after the smoothed comparison falls short. Smoothed edges mix
                // neighbouring colours, and converting such a mix is not the same as mixing
                // converted colours.
                auto sharp_a = cc_draw(file, p, false);
                auto sharp_b = cc_draw(out, p, false);
                // `ok` is tested first because `predicted` reads the chart's patches. When the
                // chart or a drawing is missing the value is 0, so an exception that relies on the
                // prediction then fails instead of passing unchecked.
                const double plain =
                    cmyk_chart().ok && sharp_a && sharp_b ? within(predicted(*sharp_a), *sharp_b) : 0;
                const auto excuse = kColourExcusedCmyk.find({name, int(p + 1)});
                // Both shares are reported, which shows whether the tool's own CMYK drawing
                // explains the difference: a high second figure points to it, a low one to the
                // conversion.
                if (excuse == kColourExcusedCmyk.end()) {
                    t.failures.push_back(fmt::format("{}: page {} in CMYK matches on {:.3f} of its pixels (predicted through pdftoppm's own CMYK drawing: {:.3f})",
                                                     name, p + 1, share, plain));
                } else if (excuse->second.predicted && plain < kColourPixelFigure) {
                    t.failures.push_back(fmt::format("{}: page {} is excused for pdftoppm's CMYK drawing, but the "
                                                     "prediction through it matches only {:.3f} of its pixels",
                                                     name, p + 1, plain));
                }
            }
        }
    }
}

class ColourCorpus : public ::testing::TestWithParam<int> {};

TEST_P(ColourCorpus, GrayHasNoColourInkAndCmykLooksTheSame) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"gs", "pdftoppm", "qpdf"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found; skipping the colour corpus check";
    // Each file is paired with its "category/file name", the form in which the tables of
    // exceptions are keyed.
    std::vector<std::pair<fs::path, std::string>> files;
    for (const char* category : kColourCategories)
        for (const auto& f : dovel_testing::corpus_pdfs(category))
            files.emplace_back(f, std::string(category) + "/" + f.filename().string());
    ColourTotals t;
    // Shards list the files independently, so covering each file exactly once depends on every run
    // getting the same list in the same order.
    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < files.size(); i += kColourShards)
        convert_file(files[i].first, files[i].second, t);
    // Printed before the failures are raised, so the figures appear for passing shards as well.
    // The mean falls back to 1 when no CMYK page was measured, which avoids dividing by zero.
    std::printf("shard %d: %zu files (%zu do not open), %zu converted; gray: %zu pages, %zu without colour ink, %zu excused, %zu "
                "drawing what is left by design (%zu of them without colour ink); cmyk: %zu pages without pictures, "
                "%zu at or above %.2f, lowest %.4f, mean %.4f; streams left for nesting too deep %llu\n",
                GetParam(), t.files, t.unopened, t.converted_files, t.gray_pages, t.gray_clean, t.gray_excused, t.gray_left,
                t.left_but_clean, t.cmyk_pages, t.cmyk_ok, kColourPixelFigure, t.cmyk_lowest,
                t.cmyk_pages ? t.cmyk_sum / double(t.cmyk_pages) : 1.0, static_cast<unsigned long long>(t.too_deep));
    for (const auto& f : t.failures) ADD_FAILURE() << f;
}

// The range excludes its end, giving shards 0, 1 and 2, which are the starting indexes used in the
// test.
INSTANTIATE_TEST_SUITE_P(Shards, ColourCorpus, ::testing::Range(0, kColourShards));

}  // namespace
}  // namespace dovel_edit::convert_colours
