// Printer copies and raster print files of corpus files, checked with
// independent tools: qpdf --check, ghostscript's ink coverage, poppler's
// renderings, image, font, text and page listings. Each check is split into
// shards that run as separate tests.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "engine/print_raster.h"
#include "engine/session.h"
#include "engine/spooler.h"
#include "model/pages.h"
#include "preflight/transparency.h"
#include "render/raster.h"
#include "testing/corpus.h"
#include "testing/pdfimages_list.h"
#include "testing/scratch.h"

namespace dovel_engine::print_copies_corpus {

namespace fs = std::filesystem;
using dovel_testing::run_tool;
using dovel_testing::peer_run;
using Owned = std::vector<std::uint8_t>;

// One grey or colour picture of a page from a PNM stream.
struct Frame {
    std::uint32_t width = 0, height = 0, channels = 1;
    // A view into the text given to frames(), not a copy, so the tool's output must outlive the
    // frame. The tests keep that output in a local beside the frames.
    std::string_view samples;
};

// The frames of a stream of binary PGM (P5) or PPM (P6) pictures, maxval 255.
std::vector<Frame> frames(std::string_view s) {
    std::vector<Frame> out;
    std::size_t at = 0;
    // Skips white space and comments running from # to the end of the line, then collects
    // characters up to the next white space. It stops on that white-space byte without consuming
    // it, which the step before the samples relies on, and returns false when the input ends
    // before a token starts.
    auto token = [&](std::string& t) {
        while (at < s.size() && (std::isspace(static_cast<unsigned char>(s[at])) || s[at] == '#')) {
            if (s[at] == '#')
                while (at < s.size() && s[at] != '\n') ++at;
            else
                ++at;
        }
        t.clear();
        while (at < s.size() && !std::isspace(static_cast<unsigned char>(s[at]))) t += s[at++];
        return !t.empty();
    };
    std::string magic, w, h, max;
    // Pictures follow one another without a separator, so the next header is looked for right
    // where the last samples ended. A header cut short ends the loop.
    while (at < s.size() && token(magic) && token(w) && token(h) && token(max)) {
        ++at;  // the one white-space byte before the samples
        Frame f;
        f.channels = magic == "P6" ? 3 : 1;
        f.width = static_cast<std::uint32_t>(std::strtoul(w.c_str(), nullptr, 10));
        f.height = static_cast<std::uint32_t>(std::strtoul(h.c_str(), nullptr, 10));
        // Widened to size_t before multiplying so that a large picture does not overflow 32 bits.
        // A 612 × 792 colour page takes 612 · 792 · 3 = 1454112 bytes.
        const std::size_t n = std::size_t{f.width} * f.height * f.channels;
        // An unknown format, another maxval or samples running past the end stop the parse, and
        // the frames read so far are kept. The caller then sees fewer frames than pages.
        if ((magic != "P5" && magic != "P6") || max != "255" || at + n > s.size()) break;
        f.samples = s.substr(at, n);
        at += n;
        out.push_back(f);
    }
    return out;
}

// The share of samples of two frames of one size within `levels`; 0 when
// the sizes differ by more than a pixel, compared over the common part.
double agreeing(const Frame& a, const Frame& b, int levels) {
    // Grey against colour counts as no agreement at all, since the samples do not pair up.
    if (a.channels != b.channels) return 0;
    const auto dw = std::abs(int(a.width) - int(b.width)), dh = std::abs(int(a.height) - int(b.height));
    if (dw > 1 || dh > 1) return 0;
    // Two renderers may round a page size differently by one pixel, so only the rectangle both
    // frames cover is compared, from the top left corner.
    const std::uint32_t w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    std::uint64_t good = 0, all = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            bool ok = true;
            for (std::uint32_t k = 0; k < a.channels; ++k) {
                // Each frame is indexed with its own width, because rows have different lengths
                // when the widths differ by one. The unsigned char cast is needed where char is
                // signed: a sample of 200 would otherwise read as -56 and spoil the difference.
                const int p = static_cast<unsigned char>(a.samples[(std::size_t{y} * a.width + x) * a.channels + k]);
                const int q = static_cast<unsigned char>(b.samples[(std::size_t{y} * b.width + x) * b.channels + k]);
                if (std::abs(p - q) > levels) ok = false;
            }
            // The unit counted is the pixel, not the single sample: a colour pixel with one
            // channel out of three beyond the limit counts as wholly wrong.
            good += ok;
            ++all;
        }
    // Frames with no common pixels agree fully, which also avoids dividing by zero.
    return all ? double(good) / double(all) : 1;
}

// A file that cannot be read yields empty bytes instead of an error, so the caller has to cope
// with input that is no PDF.
Owned read(const fs::path& p) { return dovel_testing::read_file(p).value_or(Owned{}); }
std::shared_ptr<const Owned> shared(Owned v) { return std::make_shared<const Owned>(std::move(v)); }

// ASSERT_TRUE leaves only this helper, not the test calling it. A failed write marks the test as
// failed, but the calling loop carries on.
void write(const fs::path& p, const Owned& bytes) {
    ASSERT_TRUE(dovel_testing::write_file(p, bytes.data(), bytes.size())) << p;
}

// Gives the folder and the file name, such as basic/pdfpage.pdf. The exception lists in this file
// are keyed by this form, so changing it would make their lookups miss.
std::string name_of(const fs::path& p) { return p.parent_path().filename().string() + "/" + p.filename().string(); }

// Every file of the categories whose position falls in the shard.
std::vector<fs::path> shard_files(std::initializer_list<const char*> categories, int shard, int shards) {
    std::vector<fs::path> all;
    for (const char* c : categories)
        for (auto& p : dovel_testing::corpus_pdfs(c)) all.push_back(std::move(p));
    std::vector<fs::path> out;
    // Deals the files out in turn over the joined list of categories: with 3 shards, shard 1 takes
    // positions 1, 4, 7 and so on. The shards do not overlap and together cover the list, provided
    // a test runs with the same shard count as its instantiation.
    for (std::size_t i = 0; i < all.size(); ++i)
        if (int(i % shards) == shard) out.push_back(all[i]);
    return out;
}

// Returns false with the reason in missing when the corpus or one of the named programs is absent.
// Callers turn that into a skip, so a machine without these tools does not report failures. The
// corpus is looked for first, and the first missing tool ends the search.
bool tools(std::initializer_list<const char*> names, std::string& missing) {
    if (!dovel_testing::corpus_available()) {
        missing = dovel_testing::kNoCorpus;
        return false;
    }
    for (const char* n : names)
        if (!dovel_testing::have_tool(n)) {
            missing = fmt::format("{} not found; skipping the printer-copy corpus checks", n);
            return false;
        }
    return true;
}

// qpdf exits with 0 only when it has neither errors nor warnings, so a file it merely warns about
// fails too. The start of both output streams goes into why for the failure message, at most 300
// characters from each.
bool qpdf_clean(const fs::path& file, std::string& why) {
    const auto r = run_tool({"qpdf", "--check", file.string()});
    why = r.out.substr(0, 300) + r.err.substr(0, 300);
    return r.exit_code == 0;
}

// ---- grey copies ----

// Files whose grey copy still inks in colour, with the reason.
const std::map<std::string, std::string, std::less<>> kStillColour = {
    {"basic/opf_webCapture.pdf",
     "its indexed images stay in colour: the grey copy recolours only 8-bit grey and RGB images"},
    {"basic/pdfcpu_Acroforms2.pdf",
     "its indexed images stay in colour: the grey copy recolours only 8-bit grey and RGB images"},
    {"basic/pdfjs_TAMReview.pdf",
     "its indexed images stay in colour: the grey copy recolours only 8-bit grey and RGB images"},
    {"basic/pdfjs_tracemonkey.pdf",
     "it draws shadings or shading patterns, which the colour conversion leaves as they are"},
    {"basic/pdflib_normal.pdf",
     "its separation image stays in colour: the grey copy recolours only 8-bit grey and RGB images"},
    {"basic/pdflib_us_constitution.pdf",
     "its CMYK image stays in colour: the grey copy recolours only 8-bit grey and RGB images"},
    {"basic/pdfminer_base.pdf",
     "its page group blends in DeviceRGB, so ghostscript composites the grey drawing in RGB and inks it with C, M and Y"},
    {"basic/pypdf_git.pdf",
     "its RGB image has a soft mask, which the grey copy's image recolouring declines"},
    {"basic/pypdf_missing_info.pdf",
     "its RGB image has a soft mask, which the grey copy's image recolouring declines"},
    {"basic/pysample_google-doc-document.pdf",
     "its Type 3 glyphs and soft masks are left as they are"},
    {"graphics/pdfbox_survey.pdf",
     "it draws tiling patterns and inline images, and indexed images, which stay in colour"},
    {"graphics/pdfjs_ShowText-ShadingPattern.pdf",
     "it draws shadings or shading patterns, which the colour conversion leaves as they are"},
    {"graphics/pdfjs_alphatrans.pdf",
     "it draws shadings or shading patterns, which the colour conversion leaves as they are"},
    {"graphics/pdfjs_bigboundingbox.pdf",
     "its soft masks and transparency groups are left as they are"},
    {"graphics/pdfjs_blendmode.pdf",
     "its soft masks and transparency groups are left as they are"},
    {"graphics/pdfjs_function_based_shading_cmyk.pdf",
     "it draws shadings or shading patterns, which the colour conversion leaves as they are"},
    {"graphics/pdfjs_gradientfill.pdf",
     "it draws shadings or shading patterns, which the colour conversion leaves as they are"},
    {"graphics/pdfjs_issue7847_radial.pdf",
     "it draws shadings or shading patterns, which the colour conversion leaves as they are"},
    {"graphics/pdfjs_knockout_nested.pdf",
     "its page group blends in DeviceRGB, so ghostscript composites the grey drawing in RGB and inks it with C, M and Y"},
    {"graphics/pdfjs_nonisolated_blend_smask.pdf",
     "its soft masks and transparency groups are left as they are"},
    {"graphics/pdfjs_postscript_type4_many_outputs.pdf",
     "it draws shadings or shading patterns, which the colour conversion leaves as they are"},
    {"graphics/pdfjs_radial_gradients.pdf",
     "it draws shadings or shading patterns, which the colour conversion leaves as they are"},
    {"graphics/pdfjs_shading_extend.pdf",
     "it draws shadings or shading patterns, which the colour conversion leaves as they are"},
    {"graphics/pdfjs_tensor-allflags-withfunction.pdf",
     "it draws shadings or shading patterns, which the colour conversion leaves as they are"},
    {"graphics/pdfjs_tiling-pattern-box.pdf",
     "it draws tiling patterns, which the colour conversion leaves as they are"},
    {"graphics/pdfjs_tiling_patterns_variations.pdf",
     "it draws tiling patterns, which the colour conversion leaves as they are"},
    {"graphics/pdfjs_transparency_group.pdf",
     "it draws shadings or shading patterns, which the colour conversion leaves as they are"},
    {"graphics/pypdf_AutoCad_Diagram.pdf",
     "its indexed images stay in colour: the grey copy recolours only 8-bit grey and RGB images"},
    {"graphics/pypdf_GeoBase_NHNC1_Data_Model_UML_EN.pdf",
     "its RGB image has a soft mask, which the grey copy's image recolouring declines"},
};

// Files whose grey copy is drawn unlike the original in grey, with the
// reason; their pages are left out of the figure.
const std::map<std::string, std::string, std::less<>> kLooksDifferent = {
    {"basic/pdfjs_TAMReview.pdf",
     "its text is in an ICC-based RGB space and a /Black separation, which poppler draws through the profile and "
     "the tint transform; the copy's device greys are up to 8% of a page's pixels (text edges) past 12 levels"},
};

// The parameter is the shard number.
class GreyCopies : public testing::TestWithParam<int> {};

// Makes a grey copy of each file in the shard and checks it three ways: qpdf accepts it,
// ghostscript finds no colour ink unless the file is listed, and poppler draws it much like the
// original in grey. Structure and ink are judged file by file, while likeness is judged as a share
// of all the pages compared in the shard.
TEST_P(GreyCopies, AreCleanInkOnlyBlackAndLookLikeTheOriginal) {
    std::string missing;
    if (!tools({"qpdf", "gs", "pdftoppm"}, missing)) GTEST_SKIP() << missing;
    dovel_testing::ScratchDir dir;
    std::uint64_t copies = 0, unchanged = 0, failed = 0, pages = 0, close_pages = 0, colour_pages = 0;
    double worst = 1;
    // The shard count 3 must equal the end of the range in the instantiation below, or some files
    // would be left untested.
    for (const auto& path : shard_files({"basic", "graphics"}, GetParam(), 3)) {
        const std::string name = name_of(path);
        const auto input = read(path);
        auto grey = dovel_engine::spooler::greyed(shared(input));
        // A file that cannot be turned grey is counted and printed but does not fail the test. It
        // has no copy to examine, so the remaining checks are passed over.
        if (std::holds_alternative<dovel_engine::spooler::GreyFailed>(grey)) {
            ++failed;
            continue;
        }
        const fs::path copy = dir / "grey.pdf";
        if (auto* bytes = std::get_if<Owned>(&grey)) {
            ++copies;
            write(copy, *bytes);
            std::string why;
            EXPECT_TRUE(qpdf_clean(copy, why)) << name << ": " << why;
        } else {
            ++unchanged;
            // When no grey copy was needed, the original goes through the ink check in its place.
            // That tests the decision itself: a colour file wrongly taken for grey would show up
            // as coloured pages.
            write(copy, input);
        }
        // The inkcov device prints one line per page with the shares of cyan, magenta, yellow and
        // black, here to standard output. A low resolution is enough, since the test only asks
        // whether a share is above zero.
        const auto ink = run_tool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=inkcov", "-r36",
                                   "-sOutputFile=-", copy.string()},
                                  "", 120);
        std::istringstream lines(ink.out);
        std::string line;
        std::uint32_t page = 0, coloured = 0;
        while (std::getline(lines, line)) {
            double c = 0, m = 0, y = 0, k = 0;
            // Lines that do not begin with four numbers, such as messages, are skipped and not
            // counted as pages.
            if (std::sscanf(line.c_str(), "%lf %lf %lf %lf", &c, &m, &y, &k) != 4) continue;
            ++page;
            // Black is read only to recognise the line. Any trace of another ink makes the page a
            // coloured one.
            if (c > 0 || m > 0 || y > 0) ++coloured;
        }
        colour_pages += coloured;
        // The list is held to in both directions: a listed file that no longer inks in colour
        // fails here, and an unlisted one that does fails just below. An entry therefore has to be
        // removed once its reason is gone.
        if (coloured == 0 && kStillColour.contains(name))
            ADD_FAILURE() << name << " is listed as inking colour but its grey copy no longer does";
        if (coloured > 0 && !kStillColour.contains(name))
            ADD_FAILURE() << name << ": " << coloured << " of " << page << " pages of the grey copy ink in colour";
        // Comparing drawings makes sense only for a real grey copy; an unchanged file would be
        // compared with itself.
        if (!std::holds_alternative<Owned>(grey) || kLooksDifferent.contains(name)) continue;
        // Both sides are drawn by poppler in grey at 50 dpi, so the frames have one channel each
        // and differences come from the copy, not from two different renderers.
        const auto a = peer_run({"pdftoppm", "-r", "50", "-gray", path.string()}, 120);
        const auto b = run_tool({"pdftoppm", "-r", "50", "-gray", copy.string()}, "", 120);
        const auto fa = frames(a.out), fb = frames(b.out);
        EXPECT_EQ(fa.size(), fb.size()) << name;
        // A differing page count has been reported just above; the pages both have are still
        // compared.
        for (std::size_t i = 0; i < std::min(fa.size(), fb.size()); ++i) {
            const double share = agreeing(fa[i], fb[i], 12);
            worst = std::min(worst, share);
            ++pages;
            // A page below 95% is printed but does not fail by itself. It only lowers the shard's
            // figure, which is tested at the end.
            if (share >= 0.95) ++close_pages;
            else
                std::cout << fmt::format("{} page {}: {:.3f}\n", name, i + 1, share);
        }
    }
    // A shard in which no page was compared gets 1 and passes.
    const double figure = pages ? double(close_pages) / double(pages) : 1;
    std::cout << fmt::format("shard {}: {} grey copies, {} needing none, {} failed; {} of {} pages within 12 levels "
                             "on 95% of pixels ({:.3f}, worst page {:.3f}); {} pages still inking colour\n",
                             GetParam(), copies, unchanged, failed, close_pages, pages, figure, worst, colour_pages);
    // At least 95% of the pages must be close: with 200 pages, 191 close ones give 0.955 and pass,
    // while 189 give 0.945 and fail.
    EXPECT_GE(figure, 0.95);
}

// The end of the range is not included, so the shards are 0, 1 and 2.
INSTANTIATE_TEST_SUITE_P(PrintCopyShards, GreyCopies, testing::Range(0, 3));

// ---- flattened copies ----

// Files with flattened pages whose poppler drawing agrees on fewer than 97% of the
// pixels with poppler's drawing of the original, with the reason.
const std::map<std::string, std::string, std::less<>> kFlatLooksDifferent = {
    {"annotations/pdfcpu_annotTest.pdf",
     "text: poppler's glyphs drawn at 72 dpi and the copy's 300-dpi picture of our drawing, averaged down, differ by more than 16 levels along the glyph edges (the tiles are placed exactly: their names, count and sizes are checked above)"},
    {"annotations/pdfcpu_text_annotations.pdf",
     "text: poppler's glyphs drawn at 72 dpi and the copy's 300-dpi picture of our drawing, averaged down, differ by more than 16 levels along the glyph edges (the tiles are placed exactly: their names, count and sizes are checked above)"},
    {"annotations/pdfjs_quadpoints.pdf",
     "text: poppler's glyphs drawn at 72 dpi and the copy's 300-dpi picture of our drawing, averaged down, differ by more than 16 levels along the glyph edges (the tiles are placed exactly: their names, count and sizes are checked above)"},
    {"annotations/pdflib_with_annots.pdf",
     "text: poppler's glyphs drawn at 72 dpi and the copy's 300-dpi picture of our drawing, averaged down, differ by more than 16 levels along the glyph edges (the tiles are placed exactly: their names, count and sizes are checked above)"},
    {"basic/opf_webCapture.pdf",
     "text: poppler's glyphs drawn at 72 dpi and the copy's 300-dpi picture of our drawing, averaged down, differ by more than 16 levels along the glyph edges (the tiles are placed exactly: their names, count and sizes are checked above)"},
    {"basic/pdfbox_unencrypted.pdf",
     "text: poppler's glyphs drawn at 72 dpi and the copy's 300-dpi picture of our drawing, averaged down, differ by more than 16 levels along the glyph edges (the tiles are placed exactly: their names, count and sizes are checked above)"},
    {"basic/pdfjs_tracemonkey.pdf",
     "text: poppler's glyphs drawn at 72 dpi and the copy's 300-dpi picture of our drawing, averaged down, differ by more than 16 levels along the glyph edges (the tiles are placed exactly: their names, count and sizes are checked above)"},
    {"basic/pdflib_normal.pdf",
     "separation colours (Pantone tints over CMYK): poppler and our renderer convert them differently"},
    {"basic/pyhanko_undef-bg-size.pdf",
     "text: poppler's glyphs drawn at 72 dpi and the copy's 300-dpi picture of our drawing, averaged down, differ by more than 16 levels along the glyph edges (the tiles are placed exactly: their names, count and sizes are checked above)"},
    {"basic/pysample_google-doc-document.pdf",
     "text: poppler's glyphs drawn at 72 dpi and the copy's 300-dpi picture of our drawing, averaged down, differ by more than 16 levels along the glyph edges (the tiles are placed exactly: their names, count and sizes are checked above)"},
    {"graphics/pdfjs_bigboundingbox.pdf",
     "a soft mask with a huge bounding box: poppler and our renderer composite them differently, so the picture of our drawing differs from poppler's own drawing"},
    {"graphics/pdfjs_blendmode.pdf",
     "blend modes: poppler and our renderer composite them differently, so the picture of our drawing differs from poppler's own drawing"},
    {"graphics/pdfjs_knockout_nested.pdf",
     "nested knockout groups: poppler and our renderer composite them differently, so the picture of our drawing differs from poppler's own drawing"},
    {"graphics/pdfjs_nonisolated_blend_smask.pdf",
     "a non-isolated group under a soft mask: poppler and our renderer composite them differently, so the picture of our drawing differs from poppler's own drawing"},
    {"graphics/pypdf_GeoBase_NHNC1_Data_Model_UML_EN.pdf",
     "text: poppler's glyphs drawn at 72 dpi and the copy's 300-dpi picture of our drawing, averaged down, differ by more than 16 levels along the glyph edges (the tiles are placed exactly: their names, count and sizes are checked above)"},
};

// The parameter is the shard number, one of two.
class FlattenedCopies : public testing::TestWithParam<int> {};

// Finds the pages that use transparency, has the file flattened, and checks that those pages now
// draw only picture tiles. The tiles are counted twice, once from the page resources and once by
// pdfimages, before poppler's drawings of copy and original are compared page by page.
TEST_P(FlattenedCopies, DrawOnlyTilesAndLookLikeTheOriginal) {
    std::string missing;
    if (!tools({"qpdf", "pdfimages", "pdftoppm"}, missing)) GTEST_SKIP() << missing;
    dovel_testing::ScratchDir dir;
    std::uint64_t files = 0, flat_pages = 0, compared = 0, below = 0;
    double worst = 1, sum = 0;
    for (const auto& path : shard_files({"basic", "graphics", "annotations"}, GetParam(), 2)) {
        const std::string name = name_of(path);
        const auto input = read(path);
        auto doc = dovel_cos::document::Document::open(shared(input));
        if (!doc) continue;
        const auto pages = dovel_model::pages(*doc);
        // Numbers start at 1 to match the page column of pdfimages, so a lookup in the page lists
        // or frames below subtracts 1.
        std::set<std::uint32_t> chosen;  // 1-based
        for (std::size_t i = 0; i < pages.size(); ++i)
            if (dovel_preflight::page_uses_transparency(*doc, pages[i])) chosen.insert(std::uint32_t(i + 1));
        // Without a transparent page there is nothing to flatten, and the assertion that follows
        // would not hold.
        if (chosen.empty()) continue;
        auto out = dovel_engine::spooler::flattened(shared(input), 300);
        // At least one page was found to use transparency, so an empty result means that the
        // detection and the flattening disagree. The assertion ends the whole test, leaving the
        // shard's later files unchecked.
        ASSERT_TRUE(out) << name << ": no page was flattened";
        ++files;
        const fs::path copy = dir / "flat.pdf";
        write(copy, *out);
        std::string why;
        EXPECT_TRUE(qpdf_clean(copy, why)) << name << ": " << why;
        // The flattened pages draw their tiles and nothing else.
        auto flat = dovel_cos::document::Document::open(shared(*out));
        ASSERT_TRUE(flat) << name;
        const auto flat_list = dovel_model::pages(*flat);
        std::map<std::uint32_t, std::uint32_t> tiles;  // page → tile count
        for (const std::uint32_t p : chosen) {
            // Looks up the same page number in the copy, which relies on flattening keeping the
            // number and order of pages. A page where this chain finds no XObject dictionary gets
            // no entry in tiles and so drops out of all the checks that follow.
            const auto* r = flat_list[p - 1].dict.get("Resources");
            const auto* res = r ? r->as_dict() : nullptr;
            const auto* x = res ? res->get("XObject") : nullptr;
            const auto* xo = x ? x->as_dict() : nullptr;
            if (!xo) continue;  // left as it was
            tiles[p] = std::uint32_t(xo->size());
            // Having exactly n entries and finding all the names from 0 to n-1 proves that there
            // are no others. With 3 entries the names must be DVFlat0, DVFlat1 and DVFlat2, so a
            // leftover object of the original page would push one of them out and fail.
            for (std::size_t n = 0; n < xo->size(); ++n) EXPECT_TRUE(xo->contains(fmt::format("DVFlat{}", n))) << name;
        }
        flat_pages += tiles.size();
        std::map<std::uint32_t, std::uint32_t> listed;
        for (const auto& row : dovel_testing::pdfimages_rows(run_tool({"pdfimages", "-list", copy.string()}).out)) {
            // Pages that were not flattened may hold pictures of their own, which say nothing
            // about the tiles.
            if (!tiles.contains(row.page)) continue;
            ++listed[row.page];
            // pdfimages lists masks as rows of their own with another type, so this also shows
            // that the tiles carry no soft mask.
            EXPECT_EQ(row.type, "image") << name << " page " << row.page;
            // No tile may be longer than 2000 pixels on either side. A page of 8.5 by 11 inches is
            // 2550 by 3300 pixels at 300 dpi, so it needs at least two tiles each way.
            EXPECT_LE(std::max(row.width, row.height), 2000u) << name << " page " << row.page;
        }
        // Looking up a page with no rows adds a count of 0, so a page whose tiles pdfimages does
        // not see fails here instead of going unnoticed.
        for (const auto& [p, n] : tiles) EXPECT_EQ(listed[p], n) << name << " page " << p;
        const auto a = peer_run({"pdftoppm", "-r", "72", path.string()}, 120);
        const auto b = run_tool({"pdftoppm", "-r", "72", copy.string()}, "", 120);
        const auto fa = frames(a.out), fb = frames(b.out);
        // Only the flattened pages are compared, since the figure is about the tiles and untouched
        // pages would raise it.
        for (const auto& [p, n] : tiles) {
            // A page that poppler did not draw in one of the two files cannot be compared and is
            // left out of the mean.
            if (p > fa.size() || p > fb.size()) continue;
            const double share = agreeing(fa[p - 1], fb[p - 1], 16);
            ++compared;
            sum += share;
            worst = std::min(worst, share);
            // Counts listed files as well, so the printed number shows how many pages fall short,
            // including the excused ones.
            if (share < 0.97) ++below;
            if (share >= 0.97) continue;
            // Unlike the grey check, one poor page is enough to fail unless its file is listed. A
            // listed file whose pages all agree is not reported, so an outdated entry stays
            // unnoticed here.
            EXPECT_TRUE(kFlatLooksDifferent.contains(name)) << name << " page " << p << ": " << share;
        }
    }
    std::cout << fmt::format("shard {}: {} files, {} flattened pages; {} compared, mean {:.4f}, worst {:.4f} of "
                             "pixels within 16 levels of the original drawn by poppler, {} pages below 0.97\n",
                             GetParam(), files, flat_pages, compared, compared ? sum / compared : 1.0, worst, below);
}

// The range must match the shard count of 2 passed to shard_files in the test.
INSTANTIATE_TEST_SUITE_P(PrintCopyShards, FlattenedCopies, testing::Range(0, 2));

// ---- raster print files ----

// Pages of each file put into its raster file.
constexpr std::size_t kRasterPages = 4;
// Only the first files of the basic category are used, which bounds the running time together with
// the page limit.
constexpr std::size_t kRasterFiles = 50;

// Files with raster pages whose poppler drawing agrees on fewer than 97% of the
// pixels with poppler's drawing of the original, with the reason.
const std::map<std::string, std::string, std::less<>> kRasterLooksDifferent = {
    {"basic/opf_Neddy_Flyer_HeatherRyan.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
    {"basic/opf_calibre-lorem-ipsum.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
    {"basic/opf_ibooks-lorem-ipsum.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
    {"basic/opf_lorem-ipsum-pages-09-4.1-923.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
    {"basic/opf_webCapture.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
    {"basic/pdfbox_OverlayTestBaseRot0.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
    {"basic/pdfbox_Overlayed-with-rot90.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
    {"basic/pdfbox_rot0.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
    {"basic/pdfbox_rot180.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
    {"basic/pdfbox_rot270.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
    {"basic/pdfbox_rot90.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
    {"basic/pdfbox_unencrypted.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
    {"basic/pdfcpu_Acroforms2.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
    {"basic/pdfcpu_T6.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
    {"basic/pdfcpu_Walden.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
    {"basic/pdfcpu_test.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
    {"basic/pdfcpu_testRot.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
    {"basic/pdfjs_TAMReview.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
    {"basic/pdfjs_tracemonkey.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
    {"basic/pdflib_normal.pdf",
     "separation colours (Pantone tints over CMYK) and text: poppler and our renderer convert and draw them differently"},
    {"basic/pdflib_us_constitution.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
    {"basic/pdflib_with_cropbox.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
    {"basic/pyhanko_pdf-background-test.pdf",
     "text: poppler's glyphs and our drawing's (the raster file's picture, drawn pixel for pixel) differ by more than 16 levels along the glyph edges at 72 dpi (the pictures' pixel sizes and the page sizes are checked above)"},
};

// The parameter picks the files at even (0) or odd (1) positions.
class RasterFiles : public testing::TestWithParam<int> {};

// Renders the first pages of a file into a raster PDF and shows that it holds pictures alone: no
// fonts, no text and one picture per page. The pixel and page sizes are then worked out from the
// source page and compared, and last the drawings are compared through poppler.
TEST_P(RasterFiles, HoldOnlyOnePictureAPageOfTheSourceSize) {
    std::string missing;
    if (!tools({"pdffonts", "pdftotext", "pdfimages", "pdfinfo", "pdftoppm", "qpdf"}, missing)) GTEST_SKIP() << missing;
    auto all = dovel_testing::corpus_pdfs("basic");
    // Taking the smaller number means resize can only shorten the list and never pads it with
    // empty paths.
    all.resize(std::min(all.size(), kRasterFiles));
    dovel_testing::ScratchDir dir;
    std::uint64_t files = 0, pages = 0, below = 0;
    double worst = 1, worst_size = 0, sum = 0;
    for (std::size_t f = 0; f < all.size(); ++f) {
        // Does the sharding by hand, because the list was cut to its limit first; shard_files
        // would deal out the whole category.
        if (int(f % 2) != GetParam()) continue;
        const auto& path = all[f];
        const std::string name = name_of(path);
        // The rasterizer takes the engine's document and not a bare parsed one, so the file is
        // opened through a session. The reference doc belongs to that session, which therefore
        // lives for the whole round.
        session::Session s;
        auto id = s.open("in.pdf", std::nullopt, shared(read(path)), std::nullopt);
        if (!id) continue;
        const auto& doc = *s.get(*id);
        const auto source = doc.export_source();
        std::vector<std::size_t> chosen;
        // The chosen pages run from 0 without gaps, so page k of the raster file is page k of the
        // source. The sizes and the drawings below are paired on that basis.
        for (std::size_t i = 0; i < std::min(source.pages.size(), kRasterPages); ++i) chosen.push_back(i);
        // At 72 dpi one pixel stands for one point, which keeps the expected sizes easy to follow.
        auto out = dovel_engine::print_raster::rasterize(doc, chosen, {72, false},
                                                         dovel_print::settings::PrintContent::Document);
        ASSERT_TRUE(out) << name << ": " << out.error();
        ++files;
        const fs::path copy = dir / "raster.pdf";
        write(copy, *out);
        std::string why;
        EXPECT_TRUE(qpdf_clean(copy, why)) << name << ": " << why;
        const auto fonts = run_tool({"pdffonts", copy.string()});
        // pdffonts prints two heading lines even when it finds no font, so a third line would mean
        // that a font is present.
        EXPECT_LE(std::count(fonts.out.begin(), fonts.out.end(), '\n'), 2) << name << ": " << fonts.out;
        const auto text = run_tool({"pdftotext", copy.string(), "-"});
        // pdftotext ends each page with a form feed, which counts as white space, so pages without
        // text still pass.
        EXPECT_TRUE(std::all_of(text.out.begin(), text.out.end(), [](char c) { return std::isspace((unsigned char)c); }))
            << name;
        const auto rows = dovel_testing::pdfimages_rows(run_tool({"pdfimages", "-list", copy.string()}).out);
        // One picture for each page. It is an assertion because the loop below indexes rows by
        // page.
        ASSERT_EQ(rows.size(), chosen.size()) << name;
        // With a page range pdfinfo prints a numbered size line for each page; without one it
        // gives only a single size line with no number, which the pattern below would not match.
        const auto info = run_tool({"pdfinfo", "-f", "1", "-l", std::to_string(chosen.size()), copy.string()});
        std::vector<std::pair<double, double>> sizes;
        std::istringstream lines(info.out);
        for (std::string line; std::getline(lines, line);) {
            double w = 0, h = 0;
            int n = 0;
            // All three values must be read. The rotation lines also begin with a page number but
            // stop matching after it, so they are ignored.
            if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf", &n, &w, &h) == 3) sizes.emplace_back(w, h);
        }
        ASSERT_EQ(sizes.size(), chosen.size()) << name << info.out;
        for (std::size_t k = 0; k < chosen.size(); ++k) {
            const auto& page = source.pages[chosen[k]];
            // The scale comes from the renderer's own function, so the expected sizes still hold
            // for a page where it returns something other than the 1 asked for.
            const float scale = dovel_render::raster::effective_scale(page.width, page.height, 1);
            // Partial pixels round up, but an excess of up to a hundredth is forgiven, and a side
            // is at least one pixel. At scale 1 a side of 595.276 gives 596, a side of 612.005
            // gives 612, and one of 0.005 still gives 1.
            const auto px = [&](float side) { return std::uint32_t(std::max(1.0, std::ceil(double(side) * scale - 0.01))); };
            EXPECT_EQ(rows[k].page, k + 1) << name;
            EXPECT_EQ(rows[k].width, px(page.width)) << name << " page " << k + 1;
            EXPECT_EQ(rows[k].height, px(page.height)) << name << " page " << k + 1;
            // Pixels × 72 ÷ the page's resolution, which is the source's
            // displayed size up to the last pixel.
            EXPECT_NEAR(sizes[k].first, rows[k].width / double(scale), 0.01) << name;
            EXPECT_NEAR(sizes[k].second, rows[k].height / double(scale), 0.01) << name;
            // Kept for the printed summary only; the limits on the difference are the two checks
            // that follow.
            worst_size = std::max({worst_size, std::abs(sizes[k].first - page.width),
                                   std::abs(sizes[k].second - page.height)});
            // Rounding up to whole pixels can make the page larger than the source by less than
            // one pixel, which is 1/scale points. A width of 595.276 at scale 1 becomes 596, which
            // is 0.724 too wide and within the allowed 1.01.
            EXPECT_NEAR(sizes[k].first, page.width, 1 / double(scale) + 0.01) << name;
            EXPECT_NEAR(sizes[k].second, page.height, 1 / double(scale) + 0.01) << name;
        }
        const auto last = std::to_string(chosen.size());
        // The original is drawn only up to the last chosen page, since the raster file holds no
        // more than those.
        const auto a = peer_run({"pdftoppm", "-r", "72", "-l", last, path.string()}, 120);
        const auto b = run_tool({"pdftoppm", "-r", "72", copy.string()}, "", 120);
        const auto fa = frames(a.out), fb = frames(b.out);
        EXPECT_EQ(fa.size(), chosen.size()) << name;
        for (std::size_t k = 0; k < std::min(fa.size(), fb.size()); ++k) {
            const double share = agreeing(fa[k], fb[k], 16);
            ++pages;
            sum += share;
            worst = std::min(worst, share);
            if (share < 0.97) ++below;
            // A page must reach 97% unless its file is listed with a reason. The failure does not
            // stop the loop, so all weak pages of a file are reported.
            EXPECT_TRUE(share >= 0.97 || kRasterLooksDifferent.contains(name)) << name << " page " << k + 1 << ": "
                                                                               << share;
        }
    }
    std::cout << fmt::format("shard {}: {} raster files, {} pages compared, mean {:.4f}, worst {:.4f} of pixels "
                             "within 16 levels of the original drawn by poppler, {} pages below 0.97; page sizes at most {:.3f} pt "
                             "from the source's\n",
                             GetParam(), files, pages, pages ? sum / pages : 1.0, worst, below, worst_size);
}

// Two shards, matching the division by 2 in the test's loop.
INSTANTIATE_TEST_SUITE_P(PrintCopyShards, RasterFiles, testing::Range(0, 2));

// With the print content "form-fields-only" the raster pages show the
// widgets alone: everything outside their rectangles is white.
TEST(RasterFormFields, OnlyTheWidgetsPrint) {
    // Reads the widget rectangles straight from the PDF, has page 1 drawn with form fields only,
    // and then looks for pixels that are not white outside those rectangles.
    std::string missing;
    if (!tools({"pdftoppm"}, missing)) GTEST_SKIP() << missing;
    dovel_testing::ScratchDir dir;
    std::uint64_t files = 0, inked = 0;
    for (const auto& path : dovel_testing::corpus_pdfs("forms-acro")) {
        const std::string name = name_of(path);
        session::Session s;
        auto id = s.open("in.pdf", std::nullopt, shared(read(path)), std::nullopt);
        if (!id) continue;
        const auto& doc = *s.get(*id);
        // The same file is opened a second time as a bare document, because the annotation
        // dictionaries are read from there, while the session's document is the one rendered.
        auto cos = dovel_cos::document::Document::open(shared(read(path)));
        if (!cos) continue;
        const auto pages = dovel_model::pages(*cos);
        // The conversion of rectangles below only shifts and flips, so it would put the boxes in
        // the wrong place on a rotated page. Such files are left out, and so are those with a user
        // unit other than 1, where a unit is no longer one pixel at 72 dpi.
        if (pages.empty() || pages[0].rotation(*cos) != 0) continue;
        const auto crop = pages[0].crop(*cos);
        if (pages[0].user_unit(*cos) != 1) continue;
        // The widget rectangles of page 1, in displayed-page pixels at 72 dpi.
        std::vector<std::array<double, 4>> boxes;
        if (const auto* annots = pages[0].dict.get("Annots")) {
            // The list, its entries and their rectangles may all be indirect references, so each
            // is resolved before use and passed over if it has the wrong type.
            auto list = cos->resolve(*annots);
            if (const auto* a = list ? list->as_array() : nullptr)
                for (const auto& item : *a) {
                    auto annot = cos->resolve(item);
                    const auto* d = annot ? annot->as_dict() : nullptr;
                    // Other annotations get no box, so if one of them were printed its ink would
                    // count as outside.
                    if (!d || d->name("Subtype") != "Widget") continue;
                    const auto* rect = d->get("Rect");
                    auto rr = rect ? cos->resolve(*rect) : nullptr;
                    const auto* ra = rr ? rr->as_array() : nullptr;
                    if (!ra || ra->size() != 4) continue;
                    double v[4];
                    for (int k = 0; k < 4; ++k) v[k] = (*ra)[k].as_f64().value_or(0);
                    // The two corners of a rectangle may come in any order, so they are sorted
                    // first. PDF measures up from the bottom and pictures down from the top, hence
                    // the subtraction from the crop box's top edge. With a crop box of 0 0 612
                    // 792, the rectangle 100 700 200 720 becomes left 100, top 72, right 200,
                    // bottom 92.
                    boxes.push_back({std::min(v[0], v[2]) - crop[0], crop[3] - std::max(v[1], v[3]),
                                     std::max(v[0], v[2]) - crop[0], crop[3] - std::min(v[1], v[3])});
                }
        }
        auto out = dovel_engine::print_raster::rasterize(doc, {0}, {72, false},
                                                         dovel_print::settings::PrintContent::FormFieldsOnly);
        ASSERT_TRUE(out) << name << ": " << out.error();
        ++files;
        const fs::path copy = dir / "fields.pdf";
        write(copy, *out);
        const auto drawn = run_tool({"pdftoppm", "-r", "72", copy.string()}, "", 120);
        const auto f = frames(drawn.out);
        // One page was rendered, so one frame is expected. Stopping here also protects the
        // accesses to f[0] below.
        ASSERT_EQ(f.size(), 1u) << name;
        std::uint64_t outside = 0;
        for (std::uint32_t y = 0; y < f[0].height; ++y)
            for (std::uint32_t x = 0; x < f[0].width; ++x) {
                // Three samples per pixel, as pdftoppm writes colour pictures when not asked for
                // grey.
                const auto* p = &f[0].samples[(std::size_t{y} * f[0].width + x) * 3];
                // Nearly white counts as white: a pixel of 251 in all three channels is passed
                // over, while 250 in any one of them is ink.
                if ((unsigned char)p[0] > 250 && (unsigned char)p[1] > 250 && (unsigned char)p[2] > 250) continue;
                // With no boxes the answer is false for any pixel, so a page without widgets has
                // to come out entirely white.
                const bool in = std::any_of(boxes.begin(), boxes.end(), [&](const auto& b) {
                    // Allows two pixels around a widget for borders and smoothed edges. For a box
                    // from 100 to 200, columns 98 to 202 are inside and 203 is not. Adding 2 to
                    // the unsigned x, not subtracting, keeps it from wrapping at the left edge.
                    return x + 2 >= b[0] && x <= b[2] + 2 && y + 2 >= b[1] && y <= b[3] + 2;
                });
                if (!in) ++outside;
            }
        if (outside > 0) ++inked;
        // A single stray pixel fails the file, but the loop goes on, so the summary covers the
        // remaining files too.
        EXPECT_EQ(outside, 0u) << name << ": " << boxes.size() << " widgets";
    }
    std::cout << fmt::format("{} form files, {} with ink outside the widgets\n", files, inked);
}

}  // namespace dovel_engine::print_copies_corpus
