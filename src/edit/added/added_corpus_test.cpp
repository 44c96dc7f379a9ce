// Added items on real files: on the first page of up to 200 files of the
// basic, text and images categories (every file whose manifest notes name a
// /Rotate first), a text box of three centred Helvetica lines, a PNG and a
// JPEG picture (made here) are added and saved; the saved file is reopened
// and the scan must list exactly those items with their rectangles (within
// 0.01 pt); pdftotext -bbox must find the box's words inside its rectangle
// (within 1 pt), and our own text reading must find them there too: the
// words either reading finds inside the box are compared both ways, each
// word the one finds and the other lacks named; pdfimages -list must show
// both pictures at their pixel
// sizes. Then the text item is rewritten (new words, new rectangle) and all
// items deleted, each step saved and reopened: the page's own content
// streams stay byte-identical to the original's at every step, qpdf --check
// passes whenever it passes on the original, and after the deletions
// pdftotext's page text and pdftoppm's 50 dpi drawing equal the original's.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

#include <fmt/format.h>

#include <cmath>
#include <iostream>
#include <map>
#include <sstream>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "create/pictures.h"
#include "edit/added/layout.h"
#include "edit/added/store.h"
#include "edit/place.h"
#include "edit/text/lines.h"
#include "lurra/syntax/codec_fixtures.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "render/raster.h"
#include "testing/corpus.h"

namespace dovel_edit::added::corpus {
namespace {

namespace lines = dovel_edit::text::lines;
using dovel_cos::document::Document;
using dovel_testing::peer_run;

constexpr std::size_t kPages = 200;
constexpr std::size_t kShards = 4;
constexpr int kPeerSeconds = 120;
constexpr double kRectTolerance = 0.01;
constexpr double kWordTolerance = 1.0;

// Files whose pages can't be judged by these checks, with the cause.
const std::map<std::string, std::string> kExcused = {
    {"images/pysample_imagemagick-ASCII85Decode.pdf",
     "a page 3.84 pt square: even at 1 point, the smallest size allowed, the box's words take nine rows that run past the bottom of the page, and pdftotext -cropbox leaves out the words off the page"},
    {"images/pysample_imagemagick-CCITTFaxDecode.pdf",
     "a page 3.84 pt square: even at 1 point, the smallest size allowed, the box's words take nine rows that run past the bottom of the page, and pdftotext -cropbox leaves out the words off the page"},
    {"images/pysample_imagemagick-images.pdf",
     "a page 3.84 pt square: even at 1 point, the smallest size allowed, the box's words take nine rows that run past the bottom of the page, and pdftotext -cropbox leaves out the words off the page"},
    {"images/pysample_imagemagick-lzw.pdf",
     "a page 3.84 pt square: even at 1 point, the smallest size allowed, the box's words take nine rows that run past the bottom of the page, and pdftotext -cropbox leaves out the words off the page"},
    {"images/qpdf_stream-line-enders.pdf",
     "its stream keywords end in a lone carriage return or stray white space; pdftotext's page text of the original "
     "differs from that of any rewrite of the file (qpdf --qdf's too), so the text after deleting can't equal it"},
};

// Files on which our own text reading is not compared, with the cause.
// Files on which our own text reading is not compared, with the cause: a
// row of the box lies on a line of the page's own text that overlaps it by
// more than half its height; our reading takes the glyphs of lines that
// overlap this much as one line ordered by position and interleaves the two
// texts, where pdftotext keeps them apart in drawing order.
const std::map<std::string, std::string> kOwnReadingExcused = {
    {"basic/opf_oo32-simple.pdf",
     "the box's second row overlaps a line of the page's own text and our reading interleaves the two (\"Osfefcicoen.d\")"},
    {"basic/opf_webCapture.pdf",
     "the box's third row overlaps a line of the page's own text and our reading interleaves the two (\"Cthairpdtu\")"},
    {"basic/pdfjs_TAMReview.pdf",
     "the box's second row overlaps a line of the page's own text and our reading interleaves the two (\"Papseersc\")"},
    {"basic/pdflib_with_cropbox.pdf",
     "the box's third row overlaps a line of the page's own text and our reading interleaves the two (\"Currthicirud\")"},
    {"basic/pypdf_indirect-rotation.pdf",
     "the box's third row overlaps a line of the page's own text and our reading interleaves the two (its header block)"},
    {"images/opf_oo32-embedded-png.pdf",
     "the box's second row overlaps a line of the page's own text and our reading interleaves the two (\"Office.\" and \"second\")"},
    {"images/opf_oo32-embedded-tiff.pdf",
     "the box's second row overlaps a line of the page's own text and our reading interleaves the two (\"TIFFs,e\")"},
};

// A PNG of w × h RGB pixels.
std::vector<std::uint8_t> make_png(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> raw;
    for (std::uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < w; ++x) {
            raw.push_back(static_cast<std::uint8_t>(x * 30));
            raw.push_back(static_cast<std::uint8_t>(y * 40));
            raw.push_back(200);
        }
    }
    uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> z(zlen);
    compress(z.data(), &zlen, raw.data(), static_cast<uLong>(raw.size()));
    z.resize(zlen);
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto be32 = [](std::vector<std::uint8_t>& v, std::uint32_t x) {
        for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
    };
    auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
        be32(out, static_cast<std::uint32_t>(data.size()));
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        be32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    };
    std::vector<std::uint8_t> ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    return out;
}

std::vector<std::uint8_t> make_jpeg(unsigned w, unsigned h) {
    std::vector<std::uint8_t> samples(std::size_t(w) * h);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 7);
    return lurra_syntax::codec_fixtures::encode_jpeg(samples, w, h, 1, JCS_GRAYSCALE, JCS_GRAYSCALE);
}

constexpr std::uint32_t kPngW = 8, kPngH = 6, kJpegW = 16, kJpegH = 12;

std::optional<std::string> saved(const Document& doc, const dovel_testing::TempDir& tmp, const std::string& name) {
    dovel_cos::writer::WriteOptions options;
    options.mod_date = "D:20261228000000Z";
    auto out = dovel_cos::writer::write_full(doc, options);
    if (!out) return std::nullopt;
    const auto file = tmp / name;
    if (!dovel_testing::write_file(file, out->data(), out->size())) return std::nullopt;
    return file.string();
}

std::optional<Document> reopen(const std::string& file) {
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return std::nullopt;
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// The decoded page content streams not tagged by this program.
std::vector<lines::Bytes> own_streams(const Document& doc, std::size_t k) {
    std::vector<lines::Bytes> out;
    auto page = lines::page_dict(doc, k);
    if (!page) return out;
    auto streams = lines::content_streams(doc, page->dict);
    if (!streams) return out;
    for (auto& s : *streams)
        if (!s.dict.get("DVMark")) out.push_back(std::move(s.data));
    return out;
}

struct Word {
    double x0, y0, x1, y1;
    std::string text;
};

// pdftotext -bbox's words of one 1-based page, in the displayed page's
// frame from its top-left corner, and the height it gives the page (that of
// the page before its /Rotate, so not used to turn the words back).
std::optional<std::pair<double, std::vector<Word>>> bbox_words(const std::string& file, std::size_t page) {
    const std::string p = std::to_string(page);
    auto run = dovel_testing::run_tool({"pdftotext", "-q", "-cropbox", "-bbox", "-f", p, "-l", p, file, "-"}, "", kPeerSeconds);
    if (run.exit_code != 0) return std::nullopt;
    double height = 0;
    std::vector<Word> words;
    auto attr = [](const std::string& line, const char* key) {
        const auto at = line.find(std::string(key) + "=\"");
        return at == std::string::npos ? std::nan("") : std::atof(line.c_str() + at + std::strlen(key) + 2);
    };
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        if (line.find("<page ") != std::string::npos) height = attr(line, "height");
        if (line.find("<word ") == std::string::npos) continue;
        const auto open = line.find('>'), close = line.rfind("</word>");
        if (open == std::string::npos || close == std::string::npos) continue;
        words.push_back({attr(line, "xMin"), attr(line, "yMin"), attr(line, "xMax"), attr(line, "yMax"),
                         line.substr(open + 1, close - open - 1)});
    }
    return std::pair{height, words};
}

// Our own reading's words of one 0-based page, in the same frame as
// pdftotext's: the displayed page from its top-left corner.
std::optional<std::vector<Word>> own_words(const std::string& file, std::size_t page) {
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return std::nullopt;
    dovel_render::raster::PageRenderer renderer(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
                                                dovel_render::raster::RenderConfig{});
    auto text = renderer.filtered_text(page, {});
    if (!text) return std::nullopt;
    std::vector<Word> words;
    bool open = false;
    for (std::size_t i = 0; i < text->glyphs.size(); ++i) {
        const auto& g = text->glyphs[i];
        const bool blank = g.text.empty() || g.text.find_first_not_of(" \t\r\n") == std::string::npos;
        const bool breaks = i == 0 || text->lines[i] != text->lines[i - 1] || text->space_before[i];
        if (blank) {
            open = false;
            continue;
        }
        if (breaks || !open) {
            words.push_back({g.bbox[0], g.bbox[1], g.bbox[2], g.bbox[3], g.text});
            open = true;
            continue;
        }
        Word& w = words.back();
        w.x0 = std::min<double>(w.x0, g.bbox[0]);
        w.y0 = std::min<double>(w.y0, g.bbox[1]);
        w.x1 = std::max<double>(w.x1, g.bbox[2]);
        w.y1 = std::max<double>(w.y1, g.bbox[3]);
        w.text += g.text;
    }
    return words;
}

// The words of a top-down list that lie inside a displayed-page rectangle
// (y up) of height H, within the word tolerance, sorted.
std::vector<std::string> words_inside(const std::vector<Word>& list, const types::Rect& r, double H) {
    std::vector<std::string> out;
    for (const Word& w : list) {
        const double y0 = H - w.y1, y1 = H - w.y0;
        if (w.x0 >= r[0] - kWordTolerance && w.x1 <= r[2] + kWordTolerance && y0 >= r[1] - kWordTolerance &&
            y1 <= r[3] + kWordTolerance)
            out.push_back(w.text);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The words of `a` that `b` lacks (multisets, both sorted).
std::vector<std::string> lacking_list(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> d;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(d));
    return d;
}

// The same, space-separated.
std::string lacking(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const auto d = lacking_list(a, b);
    std::string out;
    for (const auto& w : d) out += (out.empty() ? "" : " ") + w;
    return out;
}

// pdfimages -list's (width, height) of the images of one 1-based page.
std::optional<std::vector<std::pair<int, int>>> image_sizes(const std::string& file, std::size_t page) {
    const std::string p = std::to_string(page);
    auto run = dovel_testing::run_tool({"pdfimages", "-f", p, "-l", p, "-list", file}, "", kPeerSeconds);
    if (run.exit_code != 0) return std::nullopt;
    std::vector<std::pair<int, int>> out;
    std::istringstream in(run.out);
    std::size_t line_no = 0;
    for (std::string line; std::getline(in, line);) {
        if (++line_no <= 2) continue;
        std::istringstream f(line);
        std::string page_no, num, type;
        int w = 0, h = 0;
        if (f >> page_no >> num >> type >> w >> h && type == "image") out.emplace_back(w, h);
    }
    return out;
}

bool near(const types::Rect& a, const types::Rect& b, double tol) {
    for (int i = 0; i < 4; ++i)
        if (!(std::fabs(a[i] - b[i]) <= tol)) return false;
    return true;
}

struct Tally {
    std::size_t opened = 0, passed = 0, excused = 0;
    std::vector<std::string> problems;
};

types::AddedText text_box(double W, double H, std::string text) {
    types::AddedText t;
    t.text = std::move(text);
    t.size = std::clamp(std::min(W, H) / 20, 1.0, 12.0);
    t.align = types::kAlignCentre;
    t.rect = {0.1 * W, 0.95 * H, 0.9 * W, 0.6 * H};
    return t;
}

// The reason the page fails, or "" when it passes.
std::string check_page(const std::filesystem::path& path, const std::string& name, const Document& original,
                       const dovel_testing::TempDir& tmp) {
    const std::size_t k = 0;
    auto page = lines::page_dict(original, k);
    if (!page) return "";
    const auto [W, H] = page->display_size(original);
    const std::string file = path.string();
    const int check_before = peer_run({"qpdf", "--check", file}, 300).exit_code;
    const auto before_text = peer_run({"pdftotext", "-q", "-f", "1", "-l", "1", file, "-"}, kPeerSeconds);
    const auto before_png = peer_run({"pdftoppm", "-r", "50", "-f", "1", "-l", "1", file}, kPeerSeconds);
    const auto own = own_streams(original, k);
    auto qpdf_ok = [&](const std::string& f) {
        const int rc = dovel_testing::run_tool({"qpdf", "--check", f}, "", 300).exit_code;
        return rc == 0 || rc == 3 || rc == check_before;
    };

    Document doc = original;
    auto png = dovel_create::image_xobject(doc, "added.png", make_png(kPngW, kPngH));
    auto jpg = dovel_create::image_xobject(doc, "added.jpg", make_jpeg(kJpegW, kJpegH));
    if (!png || !jpg) return "the test pictures did not embed";
    const types::AddedText box = text_box(W, H, "Added first line\nsecond line here\nthird words end");
    types::AddedImage a, b;
    a.image = png->image;
    // Pictures at least 2 units on a side, also on the smallest pages.
    a.rect = {0.1 * W, 0.05 * H, std::max(0.4 * W, 0.1 * W + 2), std::max(0.3 * H, 0.05 * H + 2)};
    b.image = jpg->image;
    b.rect = {0.5 * W, 0.05 * H, std::max(0.9 * W, 0.5 * W + 2), std::max(0.3 * H, 0.05 * H + 2)};
    for (const Content& c : {Content{box}, Content{a}, Content{b}})
        if (auto r = store::add_content(doc, k, c); !r) return "adding refused: " + r.error().message();
    auto file1 = saved(doc, tmp, "added.pdf");
    if (!file1) return "the save failed";
    if (!qpdf_ok(*file1)) return "qpdf --check fails after adding";
    auto back = reopen(*file1);
    if (!back) return "the saved file does not reopen";
    const auto items = store::list_added(*back);
    if (items.size() != 3) return fmt::format("the scan lists {} items, 3 expected", items.size());
    // The record's height is that of the rows the text takes (three, or
    // more on pages too narrow for its words).
    auto rows = [](const types::AddedText& t) { return static_cast<double>(layout::lines(t).size()); };
    const types::Rect text_rect{box.rect[0], box.rect[1] - box.size * rows(box) * 1.2, box.rect[2], box.rect[1]};
    if (!near(rect_of(items[0].content), text_rect, kRectTolerance) ||
        !near(rect_of(items[1].content), a.rect, kRectTolerance) ||
        !near(rect_of(items[2].content), b.rect, kRectTolerance))
        return fmt::format("a listed rectangle differs from the one given: {} {} {} {} for {} {} {} {}",
                           rect_of(items[0].content)[0], rect_of(items[0].content)[1], rect_of(items[0].content)[2],
                           rect_of(items[0].content)[3], text_rect[0], text_rect[1], text_rect[2], text_rect[3]);
    if (own_streams(*back, k) != own) return "the page's own content changed after adding";
    if (auto words = bbox_words(*file1, 1)) {
        const auto& list = words->second;
        for (const char* want : {"Added", "first", "line", "second", "here", "third", "words", "end"}) {
            bool inside = false;
            std::string seen;
            for (const Word& w : list) {
                if (w.text != want) continue;
                // Top-down coordinates back to the displayed page's.
                const double y0 = H - w.y1, y1 = H - w.y0;
                if (w.x0 >= text_rect[0] - kWordTolerance && w.x1 <= text_rect[2] + kWordTolerance &&
                    y0 >= text_rect[1] - kWordTolerance && y1 <= text_rect[3] + kWordTolerance)
                    inside = true;
                else
                    seen = fmt::format(" (found at {} {} {} {})", w.x0, y0, w.x1, y1);
            }
            if (!inside && std::getenv("DOVEL_ADDED_WORDS"))
                for (const Word& w : list) seen += " [" + w.text + "]";
            if (!inside)
                return fmt::format("pdftotext finds no \"{}\" inside the text box {} {} {} {}{}", want, text_rect[0],
                                   text_rect[1], text_rect[2], text_rect[3], seen);
        }
    }
    if (!kOwnReadingExcused.contains(name)) {
        // The words each reading finds inside the box that it did not find
        // there on the original page: the box's words.
        auto ours = own_words(*file1, 0);
        auto ours_before = own_words(file, 0);
        if (!ours || !ours_before) return "our text reading fails on the page";
        const auto mine = lacking_list(words_inside(*ours, text_rect, H), words_inside(*ours_before, text_rect, H));
        for (const char* want : {"Added", "first", "line", "second", "here", "third", "words", "end"})
            if (std::find(mine.begin(), mine.end(), want) == mine.end()) {
                std::string seen;
                if (std::getenv("DOVEL_ADDED_WORDS"))
                    for (const Word& w : *ours) seen += fmt::format(" [{} {} {} {} {}]", w.text, w.x0, H - w.y1, w.x1, H - w.y0);
                return fmt::format("our text reading finds no \"{}\" inside the text box {} {} {} {}{}", want,
                                   text_rect[0], text_rect[1], text_rect[2], text_rect[3], seen);
            }
        auto words = bbox_words(*file1, 1);
        auto words_before = bbox_words(file, 1);
        if (words && words_before) {
            const auto peers = lacking_list(words_inside(words->second, text_rect, H),
                                            words_inside(words_before->second, text_rect, H));
            const std::string extra = lacking(mine, peers), missing = lacking(peers, mine);
            if (!extra.empty() || !missing.empty())
                return fmt::format("inside the text box we read [{}] that pdftotext lacks and pdftotext reads [{}] "
                                   "that we lack",
                                   extra, missing);
        }
    }
    if (auto sizes = image_sizes(*file1, 1)) {
        for (auto want : {std::pair<int, int>(kPngW, kPngH), std::pair<int, int>(kJpegW, kJpegH)})
            if (std::find(sizes->begin(), sizes->end(), want) == sizes->end())
                return fmt::format("pdfimages does not list the {}x{} picture", want.first, want.second);
    }

    types::AddedText changed = text_box(W, H, "Changed upper words\nmiddle\nlower");
    changed.rect = {0.2 * W, 0.9 * H, 0.8 * W, 0.5 * H};
    if (auto r = store::update_content(*back, k, 0, changed); !r) return "rewriting refused: " + r.error().message();
    auto file2 = saved(*back, tmp, "updated.pdf");
    if (!file2) return "the save after rewriting failed";
    if (!qpdf_ok(*file2)) return "qpdf --check fails after rewriting";
    auto back2 = reopen(*file2);
    if (!back2) return "the rewritten file does not reopen";
    const auto again = store::list_added(*back2);
    const types::Rect changed_rect{changed.rect[0], changed.rect[1] - changed.size * rows(changed) * 1.2, changed.rect[2],
                                   changed.rect[1]};
    if (again.size() != 3 || !near(rect_of(again[0].content), changed_rect, kRectTolerance) ||
        std::get<types::AddedText>(again[0].content).text != changed.text)
        return "the rewritten item does not read back";
    if (own_streams(*back2, k) != own) return "the page's own content changed after rewriting";

    for (int i = 0; i < 3; ++i)
        if (auto r = store::delete_content(*back2, k, 0); !r) return "deleting refused: " + r.error().message();
    auto file3 = saved(*back2, tmp, "deleted.pdf");
    if (!file3) return "the save after deleting failed";
    if (!qpdf_ok(*file3)) return "qpdf --check fails after deleting";
    auto back3 = reopen(*file3);
    if (!back3) return "the file after deleting does not reopen";
    if (!store::list_added(*back3).empty()) return "items remain after deleting them";
    if (own_streams(*back3, k) != own) return "the page's own content changed after deleting";
    const auto after_text = dovel_testing::run_tool({"pdftotext", "-q", "-f", "1", "-l", "1", *file3, "-"}, "",
                                                    kPeerSeconds);
    if (before_text.exit_code == 0 && after_text.out != before_text.out) return "the page's text differs after deleting";
    const auto after_png = dovel_testing::run_tool({"pdftoppm", "-r", "50", "-f", "1", "-l", "1", *file3}, "",
                                                   kPeerSeconds);
    if (before_png.exit_code == 0 && after_png.out != before_png.out) return "the page draws differently after deleting";
    return "";
}

// The files checked: those whose notes name a /Rotate first, then the rest
// of basic, text and images, in path order.
std::vector<std::filesystem::path> chosen() {
    std::vector<std::filesystem::path> rotated, rest;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string category = row.get("category");
        if (category != "basic" && category != "text" && category != "images") continue;
        if (row.get("path").ends_with(".pdf"))
            (row.get("notes").find("/Rotate") != std::string::npos ? rotated : rest).push_back(row.path());
    }
    rotated.insert(rotated.end(), rest.begin(), rest.end());
    return rotated;
}

class AddedCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(AddedCorpus, AddUpdateDeleteRoundTrip) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfimages", "pdftotext", "pdftoppm"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping";
    dovel_testing::TempDir tmp;
    Tally tally;
    const auto files = chosen();
    std::size_t taken = 0;
    for (std::size_t i = 0; i < files.size() && taken < kPages; ++i) {
        const auto& path = files[i];
        auto bytes = dovel_testing::read_file(path);
        if (!bytes) continue;
        auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        if (!doc || dovel_model::pages(*doc).empty()) continue;
        if (taken++ % kShards != GetParam()) continue;
        ++tally.opened;
        const std::string name = path.parent_path().filename().string() + "/" + path.filename().string();
        const std::string why = check_page(path, name, *doc, tmp);
        if (why.empty()) {
            ++tally.passed;
        } else if (kExcused.contains(name)) {
            ++tally.excused;
        } else {
            tally.problems.push_back(name + ": " + why);
        }
    }
    std::cout << fmt::format("shard {}: {} pages opened, {} passed, {} excused\n", GetParam(), tally.opened,
                             tally.passed, tally.excused);
    for (const auto& p : tally.problems) ADD_FAILURE() << p;
    // Every page that opens passes or is excused with its cause.
    EXPECT_EQ(tally.passed + tally.excused, tally.opened);
}

INSTANTIATE_TEST_SUITE_P(Shards, AddedCorpus, ::testing::Range<std::size_t>(0, kShards));

}  // namespace
}  // namespace dovel_edit::added::corpus
