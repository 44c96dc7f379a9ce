// The office export's pages against the source pages, over every file of
// the text-bearing corpus categories: each file exported to DOCX and PPTX,
// converted back to PDF by LibreOffice and compared with the source page by
// page. The page count is equal; the words lie where pdftotext -bbox finds
// them on the source (median distance over words within 2% of the page's
// width); the dark pixels of the two pages drawn at 36 dpi overlap
// (intersection over union of the pixels dark after a 2-pixel blur, median
// over pages, at least 0.7); and the words are kept (word F1).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/document.h"
#include "engine/session.h"
#include "testing/corpus.h"
#include "testing/pixel_compare.h"
#include "testing/scratch.h"
#include "testing/word_order.h"

namespace dovel_automation {
namespace office_layout_corpus_test {

namespace fs = std::filesystem;
using dovel_engine::compare::OfficeFormat;

// Shard s takes the files at s, s + 6, s + 12 and so on of one joined list: of 20 files, shard 2
// compares those at 2, 8 and 14. The loop's step and the range of test parameters both come from
// this constant, so a change here still gives each file to exactly one shard.
constexpr int kLayoutShards = 6;
// The files are joined in this order before they are dealt out, so adding or reordering a category
// moves files between shards and shifts the word F1 median that each shard is held to. The names
// are also the first part of the keys in kLayoutCauses.
const std::vector<std::string> kLayoutCategories = {"text", "basic", "tagged"};
// A distance of exactly this share still passes. On a page 612 points wide it is 12.24 points.
constexpr double kMaxPlacement = 0.02;  // of the page's width
// Reached is enough: the check is overlap >= kMinOverlap.
constexpr double kMinOverlap = 0.7;
// One pixel is two points at this resolution, so a page of 612 by 792 points is drawn as 306 by
// 396 pixels. kBlur is counted in these pixels and kDark was set for that blur, so the three
// belong together.
constexpr int kDpi = 36;
// The window is 2 * 2 + 1 = 5 pixels along each axis, 25 pixels in all, reaching four points each
// way at 36 dpi.
constexpr int kBlur = 2;     // pixels each way
// Grey level (of 255) below which a blurred pixel is dark: some eighth of
// its neighbourhood inked.
constexpr float kDark = 224;
// The word F1 of the round trip, median over the files of a shard.
const std::map<std::string, double> kF1Median = {{"docx", 0.98}, {"pptx", 0.95}};

// Why an export misses a figure, by the figure: checked by hand on the
// worst pages of each kind, drawn side by side at 50 dpi.
// A page count that grows.
const std::string kMorePages =
    "pages grow: the flow, set in the reader's faces, takes more lines than the page's (a face the writers can't "
    "name, text that isn't plain ASCII so its spacing isn't matched, table cells that wrap, pictures on lines of "
    "their own), and runs onto another page";
// Words off their place in a Word document.
const std::string kReflowed =
    "words placed off: paragraphs reflow in the reader's face and break at other words (a face the writers can't "
    "name, or text that isn't plain ASCII, gets no spacing to match the page's widths; columns read as one flow), so "
    "the words after the first changed break move along the lines";
// Words off their place on a slide.
const std::string kBoxesMoved =
    "words placed off: a text box holds a whole paragraph or a table of rows of one height, whose lines LibreOffice "
    "sets at its own pitch and breaks at its own words, not the page's";
// Pixels apart where the words are in place.
const std::string kOtherDrawing =
    "pixels apart with the words in place: LibreOffice draws the text in its own faces (substitutes for embedded "
    "ones, other shapes and weights, lines up to a point from the page's, which at 36 dpi moves small text off its "
    "pixels), and pictures, shadings, masked or clipped art come back otherwise or not at all";
// Pixels apart on a page without words.
const std::string kNoWords =
    "pixels apart on a page without words pdftotext reads: its vector art (small squares read as ruled boxes, "
    "whose thin parts the Word flow leaves out; shapes past the slide's edge) or its glyphs (Arabic without a "
    "Unicode map) come back otherwise";
// What only annotations draw.
const std::string kAnnotations =
    "the page's marks are annotations (form fields' appearances, a stamp), which the export leaves out";

// Files and formats that miss a figure, and why (measured over the whole
// corpus check; a file that starts passing needs no change here).
const std::map<std::string, std::string> kLayoutCauses = {
    {"basic/opf_Neddy_Flyer_HeatherRyan.pdf docx", kReflowed},
    {"basic/opf_Neddy_Flyer_HeatherRyan.pdf pptx", kBoxesMoved},
    {"basic/opf_calibre-lorem-ipsum.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"basic/opf_calibre-lorem-ipsum.pdf pptx", kOtherDrawing},
    {"basic/opf_ibooks-lorem-ipsum.pdf docx", kOtherDrawing},
    {"basic/opf_ibooks-lorem-ipsum.pdf pptx", kOtherDrawing},
    {"basic/opf_javascript.pdf docx", kOtherDrawing},
    {"basic/opf_lorem-ipsum-pages-09-4.1-923.pdf docx", kReflowed},
    {"basic/opf_lorem-ipsum-pages-09-4.1-923.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"basic/opf_oo32-simple.pdf pptx", kOtherDrawing},
    {"basic/opf_webCapture.pdf docx", kOtherDrawing},
    {"basic/opf_webCapture.pdf pptx", kOtherDrawing},
    {"basic/pdfbox_rot0.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"basic/pdfbox_rot180.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"basic/pdfbox_rot270.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"basic/pdfbox_rot90.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"basic/pdfbox_unencrypted.pdf docx", kOtherDrawing},
    {"basic/pdfbox_unencrypted.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"basic/pdfcpu_Acroforms2.pdf docx", kMorePages + "; " + kReflowed + "; " + kOtherDrawing},
    {"basic/pdfcpu_Acroforms2.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"basic/pdfcpu_OptimizeTest.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"basic/pdfcpu_T6.pdf pptx", kOtherDrawing},
    {"basic/pdfcpu_Walden.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"basic/pdfcpu_Walden.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"basic/pdfcpu_test.pdf pptx", kNoWords},
    {"basic/pdfcpu_testRot.pdf pptx", kNoWords},
    {"basic/pdfjs_TAMReview.pdf docx", kMorePages + "; " + kReflowed + "; " + kOtherDrawing},
    {"basic/pdfjs_TAMReview.pdf pptx", kOtherDrawing},
    {"basic/pdfjs_issue14023.pdf docx", kAnnotations},
    {"basic/pdfjs_issue14023.pdf pptx", kAnnotations},
    {"basic/pdfjs_page_with_number.pdf docx", kReflowed},
    {"basic/pdfjs_page_with_number.pdf pptx", kBoxesMoved},
    {"basic/pdfjs_rotation.pdf pptx", kOtherDrawing},
    {"basic/pdfjs_tracemonkey.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"basic/pdflib_normal.pdf docx", kOtherDrawing},
    {"basic/pdflib_normal.pdf pptx", kOtherDrawing},
    {"basic/pdflib_us_constitution.pdf docx", kOtherDrawing},
    {"basic/pdflib_us_constitution.pdf pptx", kOtherDrawing},
    {"basic/pdflib_with_cropbox.pdf docx", kOtherDrawing},
    {"basic/pdflib_with_cropbox.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"basic/pdflib_with_viewer_prefs.pdf docx", kOtherDrawing},
    {"basic/pdflib_with_viewer_prefs.pdf pptx", kOtherDrawing},
    {"basic/pdfminer_base.pdf pptx", kOtherDrawing},
    {"basic/pypdf_indirect-rotation.pdf docx", kOtherDrawing},
    {"basic/pypdf_indirect-rotation.pdf pptx", kOtherDrawing},
    {"basic/pypdf_metadata.pdf docx", kOtherDrawing},
    {"basic/pypdf_metadata.pdf pptx", kOtherDrawing},
    {"basic/pypdf_test-Orient.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"basic/pypdf_test-Orient.pdf pptx", kOtherDrawing},
    {"basic/pypdf_toy.pdf docx", kOtherDrawing},
    {"basic/pypdf_toy.pdf pptx", kOtherDrawing},
    {"basic/pysample_002-trivial-libre-office-writer.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"basic/pysample_002-trivial-libre-office-writer.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"basic/pysample_google-doc-document.pdf docx", kMorePages + "; " + kOtherDrawing},
    {"basic/pysample_minimal-document.pdf docx", kOtherDrawing},
    {"basic/pysample_minimal-document.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"basic/pysample_mistitled_outlines_example.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"basic/pysample_mistitled_outlines_example.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"basic/pysample_pdflatex-4-pages.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"basic/pysample_pdflatex-4-pages.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"basic/pysample_pdflatex-outline.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"basic/pysample_pdflatex-outline.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"basic/pysample_reportlab-overlay.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"basic/pysample_reportlab-overlay.pdf pptx", kOtherDrawing},
    {"basic/qpdf_boxes.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"basic/qpdf_boxes.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"basic/qpdf_minimal-rotated.pdf pptx", kOtherDrawing},
    {"basic/qpdf_unrotated.pdf docx", kOtherDrawing},
    {"basic/qpdf_uo-1.pdf docx", kReflowed},
    {"basic/qpdf_uo-1.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"tagged/pdfcpu_xdp_2.0.pdf docx", kMorePages + "; " + kReflowed + "; " + kOtherDrawing},
    {"tagged/pdfcpu_xdp_2.0.pdf pptx", kOtherDrawing},
    {"tagged/pdfjs_bug1937438_from_word.pdf docx", kOtherDrawing},
    {"tagged/pdfjs_bug1937438_from_word.pdf pptx", kOtherDrawing},
    {"tagged/pdfjs_bug1937438_mml_from_latex.pdf docx", kOtherDrawing},
    {"tagged/pdfjs_bug1937438_mml_from_latex.pdf pptx", kOtherDrawing},
    {"tagged/pdfjs_bug1997343.pdf docx", kOtherDrawing},
    {"tagged/pdfjs_bug1997343.pdf pptx", kOtherDrawing},
    {"tagged/pdfjs_bug2009627.pdf docx", kOtherDrawing},
    {"tagged/pdfjs_bug2009627.pdf pptx", kOtherDrawing},
    {"tagged/pdfjs_chrome-text-selection-markedContent.pdf docx", kOtherDrawing},
    {"tagged/pdfjs_chrome-text-selection-markedContent.pdf pptx", kOtherDrawing},
    {"tagged/pdfjs_issue14165.pdf docx", kNoWords},
    {"tagged/pdfjs_issue14165.pdf pptx", kNoWords},
    {"tagged/pdfjs_issue16287.pdf docx", kOtherDrawing},
    {"tagged/pdfjs_issue16287.pdf pptx", kOtherDrawing},
    {"tagged/pdfjs_paragraph_and_link.pdf docx", kOtherDrawing},
    {"tagged/pdfjs_paragraph_and_link.pdf pptx", kOtherDrawing},
    {"tagged/pdfjs_tagged_stamp.pdf docx", kAnnotations},
    {"tagged/pdfjs_tagged_stamp.pdf pptx", kAnnotations},
    {"tagged/pyhanko_minimal-two-fields-tagged.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"tagged/pyhanko_minimal-two-fields-tagged.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"tagged/pyhanko_minimal-with-field-tagged.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"tagged/pyhanko_minimal-with-field-tagged.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"tagged/vera_ua1-5-t05-pass-a.pdf pptx", kOtherDrawing},
    {"tagged/vera_ua1-7.1-t04-pass-a.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"tagged/vera_ua1-7.1-t04-pass-a.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"tagged/vera_ua1-7.18.1-t03-fail-b.pdf docx", kOtherDrawing},
    {"tagged/vera_ua1-7.18.1-t03-fail-b.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"tagged/vera_ua1-7.2-t33-fail-a.pdf pptx", kOtherDrawing},
    {"tagged/vera_ua1-7.20-t01-pass-a.pdf docx", kNoWords},
    {"tagged/vera_ua1-7.20-t01-pass-a.pdf pptx", kNoWords},
    {"tagged/vera_ua1-7.21.6-t02-fail-d.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"tagged/vera_ua1-7.21.6-t02-fail-d.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"tagged/vera_ua1-7.7-t01-pass-c.pdf docx", kOtherDrawing},
    {"tagged/vera_ua1-7.7-t01-pass-c.pdf pptx", kOtherDrawing},
    {"tagged/vera_ua1-7.9-t02-pass-a.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"tagged/vera_ua1-7.9-t02-pass-a.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"tagged/vera_ua2-8.10.1-t02-fail-a.pdf docx", kNoWords},
    {"tagged/vera_ua2-8.2.5.26-t05-fail-a.pdf docx", kOtherDrawing},
    {"tagged/vera_ua2-8.2.5.26-t05-fail-a.pdf pptx", kOtherDrawing},
    {"tagged/vera_ua2-8.4.4-t02-fail-j.pdf pptx", kOtherDrawing},
    {"tagged/vera_ua2-8.6-t01-fail-a.pdf docx", kNoWords},
    {"tagged/vera_ua2-8.8-t01-fail-a.pdf docx", kNoWords},
    {"text/pdfbox_FC60_Times.pdf docx", kNoWords},
    {"text/pdfbox_FC60_Times.pdf pptx", kNoWords},
    {"text/pdfbox_PDFBOX-3025.pdf docx", kOtherDrawing},
    {"text/pdfbox_PDFBOX-3025.pdf pptx", kOtherDrawing},
    {"text/pdfbox_PDFBOX-3044-010197-p5-ligatures.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"text/pdfbox_PDFBOX-3044-010197-p5-ligatures.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"text/pdfbox_PDFBOX-3062-002207-p1.pdf docx", kOtherDrawing},
    {"text/pdfbox_PDFBOX-4531-bidi-ligature-1.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"text/pdfbox_PDFBOX-4531-bidi-ligature-1.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"text/pdfbox_PDFBOX-5002.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"text/pdfbox_sample_fonts_solidconvertor.pdf docx", kOtherDrawing},
    {"text/pdfcpu_testWithText.pdf pptx", kOtherDrawing},
    {"text/pdfminer_2b.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"text/pdfminer_2b.pdf pptx", kOtherDrawing},
    {"text/pdfminer_issue-1061-colour-space-stack.pdf docx", kOtherDrawing},
    {"text/pdfminer_issue-1061-colour-space-stack.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"text/pdfminer_issue_566_test_1.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"text/pdfminer_issue_566_test_1.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"text/pdfminer_jo.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"text/pdfminer_jo.pdf pptx", kOtherDrawing},
    {"text/pdfminer_pr-00530-ml-lines.pdf docx", kOtherDrawing},
    {"text/pdfminer_pr-00530-ml-lines.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"text/pdfminer_simple4.pdf docx", kOtherDrawing},
    {"text/pdfminer_simple4.pdf pptx", kOtherDrawing},
    {"text/pypdf_Sample_Td-matrix.pdf pptx", kBoxesMoved},
    {"text/pypdf_Seige_of_Vicksburg_Sample_OCR.pdf docx", kOtherDrawing},
    {"text/pypdf_Seige_of_Vicksburg_Sample_OCR.pdf pptx", kBoxesMoved + "; " + kOtherDrawing},
    {"text/pypdf_crazyones.pdf docx", kReflowed + "; " + kOtherDrawing},
    {"text/pypdf_crazyones.pdf pptx", kOtherDrawing},
    {"text/pysample_multicolumn.pdf docx", kOtherDrawing},
    {"text/pysample_multicolumn.pdf pptx", kOtherDrawing},
};

// The words of every page of `pdftotext -bbox` output.
std::vector<dovel_testing::BoxPage> bbox_pages(const std::string& xhtml) {
    // Pages are kept in the order of the output, since placement pairs source and returned pages
    // by index.
    std::vector<dovel_testing::BoxPage> pages;
    // The blank after the tag name keeps a longer tag that begins with the same letters from
    // matching. Output without a page gives an empty list.
    for (auto at = xhtml.find("<page "); at != std::string::npos;) {
        // The search starts one character on, or it would find the same tag again and the loop
        // would never end.
        const auto next = xhtml.find("<page ", at + 1);
        // Each slice runs from one page tag up to the next. For the last page next is npos, which
        // substr takes as the rest of the string; subtracting at from it would still run to the
        // end, but only by way of clamping.
        if (auto page = dovel_testing::bbox_page(xhtml.substr(at, next == std::string::npos ? next : next - at)))
            pages.push_back(std::move(*page));
        // After the last page this stores npos, which ends the loop.
        at = next;
    }
    return pages;
}

// The pairs of a longest common subsequence of the two pages' words (in
// pdftotext's reading order); past kMaxAlignment cells the k-th occurrence
// of a word on one page is paired with its k-th on the other.
constexpr std::size_t kMaxAlignment = 16'000'000;

// The pointers returned point into a and b, so both vectors must outlive the result and stay
// unchanged while it is used. Up to kMaxAlignment the pairs never cross; the counting way past it
// can pair words whose order differs between the pages.
std::vector<std::pair<const dovel_testing::BoxWord*, const dovel_testing::BoxWord*>> aligned(
    const std::vector<dovel_testing::BoxWord>& a, const std::vector<dovel_testing::BoxWord>& b) {
    std::vector<std::pair<const dovel_testing::BoxWord*, const dovel_testing::BoxWord*>> out;
    const std::size_t n = a.size(), m = b.size();
    // A page without words yields no pairs and so adds no distance to the median.
    if (n == 0 || m == 0) return out;
    // The table takes four bytes a cell, so the limit holds it to about 64 MB. Two pages of 4,000
    // words each just reach 16,000,000 cells and still get the table; one word more on either goes
    // by occurrence.
    if (n * m > kMaxAlignment) {
        std::map<std::string, std::vector<const dovel_testing::BoxWord*>> theirs;
        // The lists keep b's reading order, so index k is the word's occurrence k, counted from
        // zero.
        for (const auto& w : b) theirs[w.text].push_back(&w);
        std::map<std::string, std::size_t> used;
        for (const auto& w : a) {
            auto it = theirs.find(w.text);
            if (it == theirs.end()) continue;
            // k is a reference into the map and moves on only when a pair is made. If a word
            // stands three times in a and twice in b, the first two are paired and the third is
            // left out.
            auto& k = used[w.text];
            if (k < it->second.size()) out.emplace_back(&w, it->second[k++]);
        }
        return out;
    }
    // Lengths of the common subsequences of the suffixes, row by row.
    std::vector<std::uint32_t> len((n + 1) * (m + 1), 0);
    // Cell (i, j) is the length for the words of a from i on and of b from j on. The extra row n
    // and column m stand for empty suffixes and stay 0, so reading i + 1 or j + 1 needs no bounds
    // check.
    auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return len[i * (m + 1) + j]; };
    // Each cell reads the ones below, to the right and diagonally beyond, so both loops run from
    // the end. The test i-- > 0 compares before it decrements, which lets an unsigned index stop
    // after 0 without wrapping into the body.
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            at(i, j) = a[i].text == b[j].text ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    // The walk goes forward through the finished table and gives the pairs in reading order. For x
    // y z against y x z the cell (0, 0) holds 2; both ways on are worth 2, so x is skipped, then y
    // is paired with y and z with z.
    for (std::size_t i = 0, j = 0; i < n && j < m;) {
        // Pairing equal words at once never shortens the result: a longest subsequence of the two
        // suffixes can always begin with this pair.
        if (a[i].text == b[j].text) {
            out.emplace_back(&a[i], &b[j]);
            ++i, ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            // A tie drops a's word first. Which of two equally long pairings comes out rests on
            // this choice, and with it the distances measured.
            ++i;
        } else {
            ++j;
        }
    }
    return out;
}

// The median distance of each word from its place on the source page, as a
// share of the source page's width, over the words both pages hold (paired
// in reading order), its left edge and vertical middle compared.
std::optional<double> placement(const std::vector<dovel_testing::BoxPage>& source,
                                const std::vector<dovel_testing::BoxPage>& back) {
    // The distances of all pages go into one list, so a page with many paired words weighs more in
    // the median than a page with few.
    std::vector<double> distances;
    // Only pages that both documents have are compared; a page missing or added shows in the page
    // count instead.
    for (std::size_t p = 0; p < source.size() && p < back.size(); ++p) {
        // The width is the divisor below, so a page without a positive one is passed over.
        if (source[p].width <= 0) continue;
        // w is the word on the source page and o the same word on the page that came back.
        for (const auto& [w, o] : aligned(source[p].words, back[p].words)) {
            // Taking the left edge means that a word set wider or narrower from the same start is
            // still in place. With the left edge moved from 100 to 106 and the middle from 206 to
            // 214, the distance is hypot(6, 8) = 10; on a page 612 wide that is 0.0163, within
            // kMaxPlacement.
            const double dx = o->x0 - w->x0;
            const double dy = (o->y0 + o->y1) / 2 - (w->y0 + w->y1) / 2;
            // The vertical part is divided by the width too, so a point counts the same in both
            // directions.
            distances.push_back(std::hypot(dx, dy) / source[p].width);
        }
    }
    // No value means that no word could be paired, which the test treats differently from a
    // distance of 0: it misses nothing, but stays out of the shard's median.
    if (distances.empty()) return std::nullopt;
    return dovel_testing::median_of(std::move(distances));
}

// A blank follows every word, the last of a page included, so words on both sides of a page break
// don't run together. The breaks themselves leave no mark, and the word F1 doesn't depend on which
// page a word landed on.
std::string bbox_text(const std::vector<dovel_testing::BoxPage>& pages) {
    std::string out;
    for (const auto& p : pages)
        for (const auto& w : p.words) out += w.text + ' ';
    return out;
}

// A page's dark pixels: its grey levels blurred over kBlur pixels each way
// (a box mean), then the pixels darker than kDark.
struct Mask {
    // v holds width * height entries row by row, pixel (x, y) at y * width + x.
    std::uint32_t width = 0, height = 0;
    std::vector<bool> v;
};

// The image must hold three bytes a pixel, red, green and blue, row by row without padding. It is
// turned to grey, averaged along the rows, then along the columns, and cut at kDark; the blur lets
// strokes that are a pixel or so apart on the two pages still overlap.
Mask dark_mask(const dovel_testing::pixels::Image& image) {
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    std::vector<float> grey(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < grey.size(); ++i) {
        // The three weights add up to 1000, so the division brings the sum back to 0 to 255: white
        // stays 255 and pure red becomes 76.245.
        const auto* px = &image.rgb[i * 3];
        grey[i] = static_cast<float>(px[0] * 299 + px[1] * 587 + px[2] * 114) / 1000.0f;
    }
    // Rows, then columns; past the edges the page is white.
    auto blur = [&](std::vector<float>& in, bool rows) {
        // The means go to a second buffer, since writing them into in would feed blurred values to
        // the next pixels of the line.
        std::vector<float> out(in.size());
        // n is the length of a line in the direction of the blur and m the number of such lines,
        // so one loop serves both passes.
        const int n = rows ? w : h, m = rows ? h : w;
        for (int line = 0; line < m; ++line)
            for (int i = 0; i < n; ++i) {
                float sum = 0;
                for (int d = -kBlur; d <= kBlur; ++d) {
                    const int j = i + d;
                    // Samples off the page count as white and the divisor stays 5 at the edges. In
                    // an all-black row the first pixel gets two white samples and three black
                    // ones, 510 / 5 = 102.
                    sum += j < 0 || j >= n ? 255.0f
                           : rows          ? in[static_cast<std::size_t>(line) * w + j]
                                           : in[static_cast<std::size_t>(j) * w + line];
                }
                (rows ? out[static_cast<std::size_t>(line) * w + i] : out[static_cast<std::size_t>(i) * w + line]) =
                    sum / (2 * kBlur + 1);
            }
        in = std::move(out);
    };
    // The two passes together give the mean of the 5 by 5 square with ten reads a pixel in place
    // of 25. The second pass must work on the result of the first, which is why blur replaces its
    // input.
    blur(grey, true);
    blur(grey, false);
    Mask out{image.width, image.height, std::vector<bool>(grey.size())};
    // Strictly darker than kDark: three black pixels among 25 on white give 224.4 and stay light,
    // four give 214.2 and count as dark.
    for (std::size_t i = 0; i < grey.size(); ++i) out.v[i] = grey[i] < kDark;
    return out;
}

// The intersection over union of two pages' dark pixels, the pages laid on
// each other at their top left corners (what lies outside the other page
// counts as missed); none when neither has a dark pixel.
std::optional<double> overlap(const Mask& a, const Mask& b) {
    // The area covers both pages, so ink on the part of a larger page that the smaller one lacks
    // counts in the union and lowers the share.
    const auto w = std::max(a.width, b.width), h = std::max(a.height, b.height);
    // The bounds are tested before v is read. Without the test on x, a column past the narrower
    // page would read pixels of its next row.
    auto at = [](const Mask& m, std::uint32_t x, std::uint32_t y) {
        return x < m.width && y < m.height && m.v[static_cast<std::size_t>(y) * m.width + x];
    };
    std::size_t both = 0, either = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool u = at(a, x, y), v = at(b, x, y);
            // With 80 pixels dark on both pages and 110 dark on at least one, the share is 80 /
            // 110 = 0.727, just enough to pass.
            both += u && v;
            either += u || v;
        }
    // Two blank pages would divide 0 by 0. The caller leaves such a page out of the median, so
    // blank pages neither raise nor lower it.
    if (either == 0) return std::nullopt;
    return static_cast<double>(both) / static_cast<double>(either);
}

// Each page of a PDF drawn at kDpi, as masks; none when pdftoppm fails.
std::optional<std::vector<Mask>> page_masks(const fs::path& pdf, const fs::path& dir) {
    // The folder must exist before the run, because pdftoppm writes its files under the given
    // prefix and doesn't make folders.
    fs::create_directories(dir);
    // Without an option for another format pdftoppm writes colour PPM files, one a page, named
    // from the prefix p and the page number. The loop below looks for that extension.
    const auto run = dovel_testing::run_tool({"pdftoppm", "-q", "-r", std::to_string(kDpi), pdf.string(), (dir / "p").string()},
                                             "", 600);
    if (run.exit_code != 0) return std::nullopt;
    // A directory iterator gives its entries in no set order, so the names are gathered first and
    // sorted into page order.
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".ppm") files.push_back(e.path());
    // pdftoppm pads the page numbers to one width.
    std::sort(files.begin(), files.end());
    std::vector<Mask> out;
    for (const auto& f : files) {
        const auto bytes = dovel_testing::read_file(f).value_or(std::vector<std::uint8_t>{});
        const auto image = dovel_testing::pixels::read_pnm(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        // One page that can't be read gives up the whole document. Leaving it out would shift the
        // later masks by one and compare them with the wrong pages.
        if (!image) return std::nullopt;
        out.push_back(dark_mask(*image));
        // The test draws one PDF after another into the same folder, so each drawn page is removed
        // once it is read; one left behind would be listed as a page of the next PDF.
        fs::remove(f);
    }
    return out;
}

// The results of one file in one format. The page counts are those of the drawn masks, placed is a
// share of the source page's width and is empty when no words were paired, and overlap is the
// median over the source's pages.
struct Figures {
    std::size_t pages = 0, pages_back = 0;
    std::optional<double> placed;
    double overlap = 0;
    double f1 = 0;
};

// The parameter is the shard's number, from 0 to kLayoutShards - 1.
class OfficeLayoutCorpus : public testing::TestWithParam<int> {};

// The work goes in three passes: every file of the shard is measured and exported, LibreOffice
// converts all exports of a format together, and then each result is compared with its source. The
// stem ties the passes together, from f0.docx to f0.pdf. A miss listed in kLayoutCauses is only
// reported, while an unlisted one fails the test.
TEST_P(OfficeLayoutCorpus, PagesComeBackFromLibreOfficeWhereTheyWere) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed; skipping";
    for (const char* tool : {"pdftotext", "pdftoppm"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping";
    // Each shard builds the whole list anew and picks its share by index, so the shards cover
    // every file once only as long as corpus_pdfs gives the same order each time.
    std::vector<fs::path> all;
    for (const auto& c : kLayoutCategories)
        for (auto& f : dovel_testing::corpus_pdfs(c)) all.push_back(std::move(f));
    dovel_testing::ScratchDir dir;
    // The source's words and masks are kept here, so the source is read and drawn once and serves
    // both formats.
    struct File {
        std::string name, stem;
        std::vector<dovel_testing::BoxPage> words;
        std::vector<Mask> masks;
    };
    std::vector<File> files;
    // The exported files by extension, in the order they were written, for the one conversion of
    // each format.
    std::map<std::string, std::vector<std::string>> inputs;
    const std::vector<std::pair<std::string, OfficeFormat>> formats = {{"docx", OfficeFormat::Docx},
                                                                        {"pptx", OfficeFormat::Pptx}};
    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < all.size(); k += kLayoutShards) {
        const fs::path& file = all[k];
        // The path from the corpus folder, such as basic/pdfbox_rot0.pdf, is the form in which
        // kLayoutCauses names its files.
        const std::string name = fs::relative(file, dovel_testing::corpus_dir()).string();
        dovel_engine::session::Session session;
        auto bytes = dovel_testing::read_file(file);
        // A file dropped here or by the checks that follow is not added to files, so it counts
        // neither as passed nor as missed and is not part of the totals in the report.
        if (!bytes) continue;
        // The bytes are moved into the shared buffer, so bytes holds nothing of use after this
        // call; the tools below read the file from its path.
        auto id = session.open(file.filename().string(), std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), std::nullopt);
        if (!id) continue;  // encrypted with a password, or beyond repair
        const auto* doc = session.get(*id);
        if (!doc || doc->encrypted() || !doc->editor) continue;
        // The last argument, a dash, sends the output to standard output, from where bbox_pages
        // reads it as ref.out.
        const auto ref = dovel_testing::peer_run({"pdftotext", "-q", "-bbox", "-enc", "UTF-8", file.string(), "-"}, 300);
        if (ref.exit_code != 0) continue;
        // The source is drawn before anything is exported, so a source that can't be drawn leaves
        // no entry in inputs without a matching one in files.
        auto masks = page_masks(file, dir / "drawn" / "source");
        if (!masks) continue;
        // The stem counts the files kept so far: the first is f0 and a skipped file uses up no
        // number. It keeps files of the same name in two categories apart once they share a
        // folder.
        File f{name, fmt::format("f{}", files.size()), bbox_pages(ref.out), std::move(*masks)};
        for (const auto& [ext, format] : formats) {
            const auto exported = doc->export_office_checked(format);
            const auto path = dir / ext / (f.stem + "." + ext);
            fs::create_directories(path.parent_path());
            // The stream is a temporary that ends with this statement, which flushes and closes
            // the file before soffice opens it.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(exported.bytes.data()), static_cast<std::streamsize>(exported.bytes.size()));
            inputs[ext].push_back(path.string());
        }
        files.push_back(std::move(f));
    }
    // One soffice run a format; a file LibreOffice drew before (the round
    // trip exports the same files) is taken from the peer cache.
    for (const auto& [ext, format] : formats) {
        // Each format gets its own output folder, since f0.docx and f0.pptx both become f0.pdf and
        // one would overwrite the other.
        const auto converted =
            dovel_testing::office_to_pdf(inputs[ext], dir / (ext + "-pdf"), dir / "profile", inputs[ext].size(), 3000);
        // A failed run is printed but doesn't end the test. The PDFs it didn't deliver show up
        // below as files with no pages back.
        if (converted.exit_code != 0)
            std::cout << fmt::format("soffice exit {}: {}\n", converted.exit_code, converted.err.substr(0, 500));
    }
    // The report is built as one string and printed at the end, so the lines of a shard stay
    // together.
    std::string report = fmt::format("shard {}: {} files", GetParam(), files.size());
    std::vector<std::string> unexplained;
    std::map<std::string, std::vector<double>> placed, overlaps, f1s;
    std::map<std::string, std::size_t> equal_pages, passed, excused;
    for (const auto& f : files) {
        for (const auto& [ext, format] : formats) {
            const auto pdf = dir / (ext + "-pdf") / (f.stem + ".pdf");
            Figures fig;
            fig.pages = f.masks.size();
            std::vector<Mask> back;
            std::vector<dovel_testing::BoxPage> words;
            // Without a PDF both lists stay empty: no pages came back, placement has no value, and
            // every source page gets an overlap of 0. The file then misses its figures instead of
            // being passed over.
            if (fs::exists(pdf)) {
                back = page_masks(pdf, dir / "drawn" / ext).value_or(std::vector<Mask>{});
                words = bbox_pages(
                    dovel_testing::run_tool({"pdftotext", "-q", "-bbox", "-enc", "UTF-8", pdf.string(), "-"}, "", 300).out);
            }
            fig.pages_back = back.size();
            fig.placed = placement(f.words, words);
            std::vector<double> page_overlaps;
            for (std::size_t p = 0; p < f.masks.size(); ++p) {
                // A source page with no counterpart counts as 0 and not as absent. With overlaps
                // 0.9 and 0.8 and a third page lost, the median is 0.8, so it is the page count
                // that reports the loss. Extra pages at the end are not looked at here.
                const auto o = p < back.size() ? overlap(f.masks[p], back[p]) : std::optional<double>(0.0);
                if (o) page_overlaps.push_back(*o);
            }
            // The list is empty when no page had a dark pixel on either side, which is full
            // agreement.
            fig.overlap = page_overlaps.empty() ? 1.0 : dovel_testing::median_of(page_overlaps);
            fig.f1 = dovel_testing::word_f1(dovel_testing::word_list(bbox_text(words)),
                                            dovel_testing::word_list(bbox_text(f.words)));
            const bool same_count = fig.pages == fig.pages_back;
            // A file without paired words can't be judged by placement, so it is left to the other
            // two figures.
            const bool placed_ok = !fig.placed || *fig.placed <= kMaxPlacement;
            const bool overlap_ok = fig.overlap >= kMinOverlap;
            // The bool adds 1 or 0.
            equal_pages[ext] += same_count;
            if (fig.placed) placed[ext].push_back(*fig.placed);
            overlaps[ext].push_back(fig.overlap);
            f1s[ext].push_back(fig.f1);
            // Only the page count, placement and overlap can make a single file miss. The word F1
            // is reported for each file but held to a bound only as the shard's median.
            std::string missed;
            if (!same_count) missed += fmt::format(" pages {} -> {};", fig.pages, fig.pages_back);
            if (!placed_ok) missed += " words placed off;";
            if (!overlap_ok) missed += " pixels apart;";
            report += fmt::format("\n  {} {}: pages {}/{}, placement {}, overlap {:.3f}, word F1 {:.3f}{}", f.name, ext,
                                  fig.pages_back, fig.pages,
                                  fig.placed ? fmt::format("{:.4f}", *fig.placed) : std::string("-"), fig.overlap,
                                  fig.f1, missed.empty() ? "" : " MISSED:" + missed);
            // A file that passes is counted before the causes are looked up, so an entry in
            // kLayoutCauses that no longer applies does no harm to the totals.
            if (missed.empty()) {
                ++passed[ext];
                continue;
            }
            // The key with the format, such as basic/pdfcpu_T6.pdf pptx, is tried first; the bare
            // name after it lets one entry cover both formats.
            auto cause = kLayoutCauses.find(f.name + " " + ext);
            if (cause == kLayoutCauses.end()) cause = kLayoutCauses.find(f.name);
            // An entry stands for the file and format as a whole; its text is added to the report
            // and is not matched against the figures missed.
            if (cause != kLayoutCauses.end()) {
                report += " (" + cause->second + ")";
                ++excused[ext];
            }
            else unexplained.push_back(f.name + " " + ext);
        }
    }
    for (const auto& [ext, format] : formats) {
        // A median lets single files with a poor word F1 through, as long as at least about half
        // of the shard's files hold the bound.
        const double f1 = dovel_testing::median_of(f1s[ext]);
        report += fmt::format(
            "\n{} overall: {} of {} files pass, {} miss a figure for a listed cause; pages equal {} of {}, median "
            "placement {:.4f}, median overlap {:.3f}, median word F1 {:.4f}",
            ext, passed[ext], files.size(), excused[ext], equal_pages[ext], files.size(),
            dovel_testing::median_of(placed[ext]), dovel_testing::median_of(overlaps[ext]), f1);
        // A shard that kept no files has no F1 to judge. EXPECT_GE lets the loop go on, so the
        // second format is still summed up when the first falls short.
        if (!files.empty()) EXPECT_GE(f1, kF1Median.at(ext)) << ext;
    }
    // Printed on success as well, so the figures of a passing run can be read and compared.
    std::cout << report << "\n";
    EXPECT_TRUE(unexplained.empty()) << unexplained.size() << " file exports miss a figure without a cause";
}

// Range leaves out its end, so the shards are 0 to 5.
INSTANTIATE_TEST_SUITE_P(Shards, OfficeLayoutCorpus, ::testing::Range(0, kLayoutShards));

}  // namespace office_layout_corpus_test
}  // namespace dovel_automation
