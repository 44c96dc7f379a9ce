// Image edits on real files: for the first listed image of up to 200 pages
// of the corpus categories that draw pictures (images, basic, large,
// graphics; at most kPagesPerFile a file), each of a move by (10, -10), a
// crop to the middle half, a quarter turn and a deletion is made on its own
// copy and saved. Each saved file passes qpdf --check (as the original
// does), pdfimages lists the images expected on the page, the page's text
// (pdftotext) is unchanged unless the edit moves Form artwork, which may
// hold text, every other page keeps its content streams, and
// pdftoppm's drawing of the moved image's page differs from the original's
// only inside the old and new rectangles (plus 2 pixels).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <map>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "edit/images/change.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "testing/corpus.h"
#include "edit/images/page_pixels.h"
#include "testing/pixel_compare.h"

namespace dovel_edit::images::edit_corpus {
namespace {

namespace lines = dovel_edit::text::lines;
using dovel_testing::run_tool;

// Counts pages with at least one listed image, over all categories together. kPagesPerFile keeps
// one long file from using up that total.
constexpr std::size_t kPages = 200;
constexpr std::size_t kPagesPerFile = 5;
constexpr int kPeerSeconds = 120;
// Resolution of the pixel check and the margin of its rectangles.
constexpr int kDpi = 36;
// At 36 dpi a pixel is two default user space units wide, so this margin is 4 units, while the
// tested move of 10 units is 5 pixels.
constexpr int kMarginPixels = 2;

// Pages whose edits the peers can't judge, with the cause.
const std::map<std::pair<std::string, std::size_t>, std::string> kExcused = {
    {{"images/qpdf_name-pound-images.pdf", 1},
     "the resource name /Im# with a stray '#': pdfimages can't read that name in the original and lists two of its "
     "three images, and all of them once the edit has written the content anew"},
};

// Writes the whole document to `name` in the temporary directory and returns its path, or nothing
// when either the writer or the file write fails. check_page passes the same name for every edit,
// so a returned path holds that edit only until the next call.
std::optional<std::string> saved(const Document& doc, const dovel_testing::TempDir& tmp, const std::string& name) {
    dovel_cos::writer::WriteOptions options;
    // A fixed modification date keeps the clock out of the saved file.
    options.mod_date = "D:20261219000000Z";
    auto out = dovel_cos::writer::write_full(doc, options);
    if (!out) return std::nullopt;
    const auto file = tmp / name;
    if (!dovel_testing::write_file(file, out->data(), out->size())) return std::nullopt;
    return file.string();
}

// pdfimages' drawn images of one 1-based page (inline images and masks left out).
std::optional<std::size_t> peer_count(const std::string& file, std::size_t page) {
    const std::string p = std::to_string(page);
    auto run = run_tool({"pdfimages", "-f", p, "-l", p, "-list", file}, "", kPeerSeconds);
    if (run.exit_code != 0) return std::nullopt;
    std::size_t n = 0, line_no = 0;
    // Walks the output by line feeds; a last line without one is not read.
    for (std::size_t at = 0, nl; (nl = run.out.find('\n', at)) != std::string::npos; at = nl + 1) {
        // The first two lines of the listing are the column titles and a rule of dashes.
        if (++line_no <= 2) continue;
        std::istringstream f(run.out.substr(at, nl - at));
        std::string page_no, num, type, w, h, color, comp, bpc, enc, interp, object;
        // The object number is the eleventh column, so all ten before it have to be read. A line
        // with fewer columns is no image row.
        if (!(f >> page_no >> num >> type >> w >> h >> color >> comp >> bpc >> enc >> interp >> object)) continue;
        // A picture with a soft mask has two rows, one of type "image" and one "smask"; skipping
        // the second counts it once. Inline images have "[inline]" where the object number would
        // be.
        if (type == "smask" || type == "mask" || object == "[inline]" || object == "0") continue;
        ++n;
    }
    return n;
}

// Returns nothing when pdftotext fails. check_page then skips the comparison if that happened on
// the original, but reports changed text if it happened only on the edited file.
std::optional<std::string> page_text(const std::string& file, std::size_t page) {
    const std::string p = std::to_string(page);
    auto run = run_tool({"pdftotext", "-q", "-f", p, "-l", p, file, "-"}, "", kPeerSeconds);
    if (run.exit_code != 0) return std::nullopt;
    return run.out;
}

std::optional<dovel_testing::pixels::Image> drawn(const std::string& file, std::size_t page) {
    const std::string p = std::to_string(page);
    // Without an output name pdftoppm writes the picture to its standard output, which read_pnm
    // parses below.
    auto run = run_tool({"pdftoppm", "-cropbox", "-r", std::to_string(kDpi), "-f", p, "-l", p, file}, "", kPeerSeconds);
    if (run.exit_code != 0) return std::nullopt;
    return dovel_testing::pixels::read_pnm(run.out);
}

// Content streams of every page but `except`, with their /Contents entries.
std::vector<std::pair<std::string, std::vector<lines::Bytes>>> other_pages(const Document& doc, std::size_t except) {
    std::vector<std::pair<std::string, std::vector<lines::Bytes>>> out;
    const std::size_t count = dovel_model::pages(doc).size();
    for (std::size_t k = 0; k < count; ++k) {
        if (k == except) continue;
        auto page = lines::page_dict(doc, k);
        // A page without a readable dictionary adds no element, so an edit that broke another
        // page's dictionary would show as a shorter vector.
        if (!page) continue;
        auto streams = lines::content_streams(doc, page->dict);
        std::vector<lines::Bytes> data;
        if (streams)
            for (auto& s : *streams) data.push_back(std::move(s.data));
        // The entry is recorded as its object number: "4" for a reference to object 4, "0" for a
        // direct value such as an array, and an empty string when the key is absent. An edit that
        // points another page at a different stream object is noticed even if the bytes are equal.
        const auto* entry = page->dict.get("Contents");
        out.emplace_back(entry ? fmt::format("{}", entry->as_ref() ? entry->as_ref()->num : 0) : "", std::move(data));
    }
    return out;
}

// Refused and excused edits count as passed too, so `passed` equals `edits` exactly when no
// problem was recorded.
struct Tally {
    std::size_t pages = 0, edits = 0, passed = 0, refused = 0;
    std::vector<std::string> problems;
};

// `before_check` is qpdf --check's exit status on the original file.
void check_page(const std::string& name, const std::filesystem::path& path, const Document& original, std::size_t k,
                int before_check, const dovel_testing::TempDir& tmp, Tally& tally) {
    // `k` is 0-based for the document's functions, while `page_no` below is 1-based for the
    // command line tools. A page without images returns before it is counted and so uses none of
    // the page limit.
    auto listed = page_images(original, k);
    if (!listed || listed->empty()) return;
    ++tally.pages;
    const PageImage first = listed->front();
    const std::size_t page_no = k + 1;
    const auto before_count = peer_count(path.string(), page_no);
    const auto before_text = page_text(path.string(), page_no);
    const auto others = other_pages(original, k);
    // The middle half spans a quarter of the size to each side of the centre. A rectangle from
    // (100, 200) to (300, 300) has its centre at (200, 250) and quarters of 50 and 25, which gives
    // a crop box from (150, 225) to (250, 275).
    const double cx = (first.rect[0] + first.rect[2]) / 2, cy = (first.rect[1] + first.rect[3]) / 2;
    const double qw = (first.rect[2] - first.rect[0]) / 4, qh = (first.rect[3] - first.rect[1]) / 4;
    struct Edit {
        const char* what;
        ImageChange change;
    };
    const std::vector<Edit> edits = {
        {"move", Transform{{1, 0, 0, 1, 10, -10}}},
        {"crop", Crop{{cx - qw, cy - qh, cx + qw, cy + qh}}},
        {"turn", Transform{turn_about_centre(first.rect, 1, false, false)}},
        {"delete", Delete{}},
    };
    const std::size_t shown_before = reading_images(original, k).value_or(std::vector<PageImage>{}).size();
    for (const auto& e : edits) {
        ++tally.edits;
        const std::string where = fmt::format("{} page {} {}", name, page_no, e.what);
        // Each edit starts from a fresh copy, so index 0 still means `first` and no edit sees the
        // result of another.
        Document doc = original;
        auto r = change_image(doc, k, 0, e.change);
        if (!r) {
            // Refusals are the edits' own sentences (a crop of Form artwork,
            // an image inside a text object, damaged content).
            ++tally.refused;
            ++tally.passed;
            continue;
        }
        auto file = saved(doc, tmp, "edited.pdf");
        if (!file) {
            tally.problems.push_back(where + ": the save failed");
            continue;
        }
        std::string why;
        // qpdf exits with 3 for mere warnings. An original that already gives a nonzero status may
        // give the same one after the edit, but not a different one; 0 is accepted in either case.
        const int check = run_tool({"qpdf", "--check", *file}, "", 300).exit_code;
        if (check != 0 && check != before_check) why = fmt::format("qpdf --check exits {}", check);
        const std::size_t shown_after = reading_images(doc, k).value_or(std::vector<PageImage>{}).size();
        // The number of images gone is measured, not taken to be one, because the deleted item may
        // be a Form that draws several or none. With 5 before and 3 after, 2 were removed, and a
        // pdfimages count of 4 should drop to 2. The std::min keeps the unsigned subtraction from
        // wrapping.
        const std::size_t removed = shown_before - std::min(shown_before, shown_after);
        // From here on `why` holds the first failure, and each later check runs only while it is
        // empty. The count is compared only if pdfimages could read the original.
        if (why.empty() && before_count) {
            auto after = peer_count(*file, page_no);
            const std::size_t want = std::string_view(e.what) == "delete" ? *before_count - std::min(*before_count, removed)
                                                                         : *before_count;
            if (!after || *after != want)
                why = fmt::format("pdfimages lists {} images, {} expected", after ? std::to_string(*after) : "no", want);
        }
        // Form artwork may hold text, which moves with it.
        if (why.empty() && !first.form && before_text && page_text(*file, page_no) != before_text)
            why = "the page's text changed";
        if (why.empty() && other_pages(doc, k) != others) why = "another page's content changed";
        if (why.empty() && std::string_view(e.what) == "move") {
            auto a = drawn(path.string(), page_no), b = drawn(*file, page_no);
            auto moved = page_images(doc, k);
            // Both drawings are read with one pixel index, so they are compared only when their
            // sizes agree.
            if (a && b && moved && !moved->empty() && a->width == b->width && a->height == b->height) {
                auto page = lines::page_dict(doc, k);
                const auto old_px = testing::pixels_of(doc, *page, first.rect, *a, kMarginPixels);
                const auto new_px = testing::pixels_of(doc, *page, moved->front().rect, *a, kMarginPixels);
                for (std::uint32_t y = 0; why.empty() && y < a->height; ++y)
                    for (std::uint32_t x = 0; x < a->width; ++x) {
                        // Rows follow each other with three bytes a pixel: in a drawing 100 wide,
                        // pixel (4, 2) starts at byte (2 * 100 + 4) * 3 = 612.
                        const std::size_t i = (std::size_t(y) * a->width + x) * 3;
                        if (std::equal(a->rgb.begin() + i, a->rgb.begin() + i + 3, b->rgb.begin() + i)) continue;
                        // Pixel x covers x to x + 1, and a partial overlap counts as inside. For a
                        // rectangle from 10 to 20, pixels 10 to 19 are inside, and pixel 9 only
                        // touches the edge and is outside.
                        auto inside = [&](const std::array<double, 4>& q) {
                            return x + 1 > q[0] && x < q[2] && y + 1 > q[1] && y < q[3];
                        };
                        if (!inside(old_px) && !inside(new_px)) {
                            why = fmt::format("pixel ({}, {}) changed outside the image's rectangles", x, y);
                            // Leaves this row only; the outer loop ends because `why` is now set.
                            break;
                        }
                    }
            }
        }
        if (why.empty()) {
            ++tally.passed;
        } else if (kExcused.contains({name, page_no})) {
            // The excuse is looked up only after a failure, by file and 1-based page, and covers
            // all four edits of that page.
            ++tally.passed;
        } else {
            tally.problems.push_back(where + ": " + why);
        }
    }
}

TEST(ImageEditCorpus, EditsSaveCleanAndChangeOnlyTheImage) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfimages", "pdftotext", "pdftoppm"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping";
    dovel_testing::TempDir tmp;
    Tally tally;
    for (const char* category : {"images", "basic", "large", "graphics"}) {
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            // Ends this category only, but the later ones stop at their first file in the same
            // way.
            if (tally.pages >= kPages) break;
            const std::string name = std::string(category) + "/" + path.filename().string();
            auto bytes = dovel_testing::read_file(path);
            ASSERT_TRUE(bytes.has_value()) << name;
            auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
            if (!doc) continue;
            const std::size_t count = dovel_model::pages(*doc).size();
            std::size_t here = 0;
            // The original is checked once a file, and only when a page with images turns up.
            std::optional<int> before_check;
            for (std::size_t k = 0; k < count && here < kPagesPerFile && tally.pages < kPages; ++k) {
                const std::size_t seen = tally.pages;
                auto listed = page_images(*doc, k);
                if (!listed || listed->empty()) continue;
                if (!before_check) before_check = run_tool({"qpdf", "--check", path.string()}, "", 300).exit_code;
                check_page(name, path, *doc, k, *before_check, tmp, tally);
                // check_page raises tally.pages itself, so the difference tells whether this page
                // was counted towards the file's limit.
                here += tally.pages - seen;
            }
        }
    }
    std::string listing;
    for (const auto& p : tally.problems) listing += "  " + p + "\n";
    std::printf("image edits: %zu pages, %zu edits, %zu as expected (%zu refused with their sentence)\n%s",
                tally.pages, tally.edits, tally.passed, tally.refused, listing.c_str());
    EXPECT_TRUE(tally.problems.empty()) << listing;
    EXPECT_EQ(tally.passed, tally.edits);
}

}  // namespace
}  // namespace dovel_edit::images::edit_corpus
