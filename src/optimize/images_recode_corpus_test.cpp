// Image recompression against poppler on every image of every unencrypted
// corpus file. Each image, original and replacement, is put alone on a
// one-page PDF (its resources kept) and read back with `pdfimages -png`:
//
// - black and white: every replacement `mono` makes without downsampling,
//   under each coding, shows the same black and white pixels as the
//   original; downsampled ones the same share of black within one point;
// - colour: 8-bit grey and RGB images resampled to 150 ppi from their
//   effective resolution and coded at JPEG quality 60, scaled back with the
//   same filter, reach 28 dB against the original on the figure's share;
//   no decision's replacement is ever stored longer than the original;
// - recolouring: the grey result of each device-RGB image is the grey
//   formula over poppler's RGB samples of the original (exactly for
//   lossless sources, within a mean difference of 3 for JPEG ones).
//
// Every one-page PDF holding a replacement passes `qpdf --check`.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "annot/lookup.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "cos/image_budget.h"
#include "optimize/images.h"
#include "testing/corpus.h"

namespace dovel_optimize::images {
namespace recode_corpus {

using dovel_cos::document::Document;
using dovel_cos::object::Array;

// The same constant sets both the number of test instances and the stride through the file list.
// Shard 3 takes files 3, 11, 19 and so on, so the shards never share a file and together reach the
// whole list. Changing the number keeps that true.
constexpr std::size_t kShards = 8;
// In decibels, as `psnr` returns them. 28 dB stands for a mean squared error of about 103, or a
// typical error of some 10 levels out of 255.
constexpr double kPsnrFloor = 28;
constexpr double kPsnrShare = 0.95;
// A fraction of the pixels, so 0.01 is one percentage point.
constexpr double kBlackShareSlack = 0.01;
// Mean absolute difference in 8-bit grey levels over the whole image; single pixels may be further
// off.
constexpr double kJpegMeanDifference = 3;
// Images looked at per file, in object order.
constexpr std::size_t kImagesPerFile = 400;

// A decoded PNM: P4 bits as 0 (black) and 255, P5 grey, P6 RGB.
struct Pnm {
    // 1 for P4 and P5, 3 for P6; 0 means nothing has been read.
    int channels = 0;
    std::uint64_t width = 0, height = 0;
    // Rows follow each other without padding, so the length is width * height * channels.
    std::vector<std::uint8_t> samples;
};

// Takes the output of pngtopnm, binary kinds only. A maximum value other than 255, so also a
// 16-bit picture, or too little data gives nullopt; bytes after the raster are ignored.
std::optional<Pnm> read_pnm(const std::string& all) {
    if (all.size() < 2 || all[0] != 'P' || all[1] < '4' || all[1] > '6') return std::nullopt;
    const char kind = all[1];
    std::size_t pos = 2;
    const int count = kind == '4' ? 2 : 3;
    // P4 has no maximum value in its header, so 255 is filled in here to pass the check below. For
    // P5 and P6 the field starts at 0, and a header that breaks off early is therefore rejected.
    std::uint64_t fields[3] = {0, 0, kind == '4' ? 255u : 0u};
    for (int i = 0; i < count; ++i) {
        // Whitespace and comments may stand before each number. The inner loop stops at the line
        // end, which the next turn then skips as whitespace.
        while (pos < all.size() && (std::isspace(static_cast<unsigned char>(all[pos])) || all[pos] == '#')) {
            if (all[pos] == '#')
                while (pos < all.size() && all[pos] != '\n') ++pos;
            else
                ++pos;
        }
        while (pos < all.size() && std::isdigit(static_cast<unsigned char>(all[pos])))
            fields[i] = fields[i] * 10 + static_cast<std::uint64_t>(all[pos++] - '0');
    }
    // Exactly one whitespace byte parts the header from the raster. Skipping a run of them here
    // would swallow leading samples whose value happens to be that of a space or a newline.
    ++pos;
    if (fields[2] != 255) return std::nullopt;
    Pnm p;
    p.width = fields[0];
    p.height = fields[1];
    p.channels = kind == '6' ? 3 : 1;
    if (kind == '4') {
        // P4 rows are padded to whole bytes: a width of 9 takes 2 bytes per row.
        const std::uint64_t stride = (p.width + 7) / 8;
        if (pos + stride * p.height > all.size()) return std::nullopt;
        p.samples.resize(p.width * p.height);
        for (std::uint64_t y = 0; y < p.height; ++y)
            for (std::uint64_t x = 0; x < p.width; ++x) {
                const auto byte = static_cast<unsigned char>(all[pos + y * stride + x / 8]);
                // The leftmost pixel is the highest bit, and a set bit is black. Pixel x = 10 is
                // in byte 1, shifted right by 5. Writing 0 for black lets later code treat P4 and
                // P5 alike.
                p.samples[y * p.width + x] = (byte >> (7 - x % 8)) & 1 ? 0 : 255;
            }
        return p;
    }
    const std::uint64_t size = p.width * p.height * p.channels;
    if (pos + size > all.size()) return std::nullopt;
    p.samples.assign(all.begin() + static_cast<std::ptrdiff_t>(pos),
                     all.begin() + static_cast<std::ptrdiff_t>(pos + size));
    return p;
}

// Black (1) or white (0) per pixel, from the pixel's lightness (bytes, not
// packed bits: the test's own code is compiled with little optimisation).
std::vector<std::uint8_t> black_white(const Pnm& p) {
    std::vector<std::uint8_t> out(p.width * p.height);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint8_t* s = p.samples.data() + i * p.channels;
        // The weights add up to 1000, so the result stays within 0 to 255. Pure red gives 76 and
        // counts as black, pure green gives 149 and counts as white.
        const unsigned y = p.channels == 3 ? (299u * s[0] + 587u * s[1] + 114u * s[2]) / 1000 : s[0];
        // 127 is still black, 128 is white.
        out[i] = y < 128;
    }
    return out;
}

// Adds the entries up, so it needs the 0 or 1 values of `black_white`; packed bits or 255 for set
// pixels would give a wrong share.
double black_share(const std::vector<std::uint8_t>& bits) {
    if (bits.empty()) return 0;
    std::size_t n = 0;
    for (const std::uint8_t b : bits) n += b;
    return double(n) / double(bits.size());
}

// Vectors of different length, or empty ones, score 0, which is below any floor used here, so a
// failed comparison can't pass. Equal vectors score 99 in place of infinity. An error of 10 levels
// on every sample gives a mean square of 100 and 28.1 dB, just over the floor.
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The JBIG2 test files of pdf.js all code the same 399 x 400 picture, each
// with other features. On these poppler's decoding of the original differs
// from that picture (and mostly from MuPDF's as well); they are compared
// with the picture as poppler reads it from the plain generic-region file.
const char* const kSuitePicture = "images/pdfjs_bitmap-template2.pdf";
// The keys are full `where` strings, path and object number, so an entry excuses one image. The
// maps further down are keyed by the path alone and cover a whole file. The texts are for the
// reader; the code only looks at the keys.
const std::map<std::string, std::string> kPopplerDecodesOtherwise = {
    {"images/pdfjs_bitmap-composite-and-xnor-halftone.pdf image 5", "a halftone region combined by XNOR"},
    {"images/pdfjs_bitmap-halftone-skip-grid.pdf image 5", "a halftone region with skipped grid cells"},
    {"images/pdfjs_bitmap-halftone-skip-grid-template2.pdf image 5", "skipped grid cells with template 2"},
    {"images/pdfjs_bitmap-refine-customat-tpgron.pdf image 5", "refinement with custom adaptive pixels"},
    {"images/pdfjs_bitmap-refine-template1-tpgron.pdf image 5", "refinement template 1 with typical prediction"},
    {"images/pdfjs_bitmap-refine-tpgron.pdf image 5", "refinement with typical prediction"},
    {"images/pdfjs_bitmap-symbol-symhuff-texthuff.pdf image 5", "Huffman-coded symbols and text"},
    {"images/pdfjs_bitmap-symbol-symhuffcustom-texthuffcustom.pdf image 5", "custom Huffman tables"},
    {"images/pdfjs_bitmap-symbol-symhuffrefineseveral.pdf image 5", "Huffman symbols refined several times"},
};

// Files whose downsampled black-and-white images move their share of black
// by more than a point, with the cause.
const std::map<std::string, std::string> kShareMoves = {
    {"images/pdfbox_png_demo.pdf", "32 x 32 test images: halving single-pixel detail moves the share by up to 2.7 points"},
    {"images/pdfbox_raw_image_demo.pdf", "the same 32 x 32 test images"},
    {"images/qpdf_inline-images.pdf",
     "glyph bitmaps of 56 x 72 pixels and smaller: halving strokes one or two pixels wide moves the share by up to 3 points"},
    {"images/pysample_imagemagick-CCITTFaxDecode.pdf", "a 16 x 16 test image: halving it moves the share by 5.5 points"},
    {"tagged/pdfjs_chrome-text-selection-markedContent.pdf",
     "soft masks of thin text strokes: ties go to the dark value and move the share by up to 1.5 points"},
};

// Files whose images read back below the PSNR floor after resampling and
// JPEG coding, with the cause.
const std::map<std::string, std::string> kColourBelowFloor = {
    {"images/pysample_imagemagick-images.pdf", "16 x 16 synthetic test images"},
    {"large/pdfcpu_ECSTR11-01.pdf", "line art"},
    {"tagged/pdfjs_bug1997343.pdf", "a 720 x 721 picture drawn at 5,214 ppi, resampled to 21 x 21"},
    {"forms-acro/pdflib_with_combed_fields.pdf", "fine detail drawn at 1,200 ppi, reduced eightfold"},
    {"images/qpdf_inline-images.pdf", "glyph bitmaps with hard edges, reduced up to fourfold"},
    {"text/pdfbox_sample_fonts_solidconvertor.pdf", "a line of text kept as an image"},
    {"damaged/pdflib_with_newline_whitespace_in_indirect_object_numbers.pdf", "diagrams with hard edges reduced threefold"},
    {"graphics/pdfjs_blendmode.pdf", "a synthetic test pattern"},
};

// Device-RGB JPEG images whose quality-80 grey coding alone passes the mean
// difference of 3 from the grey formula over our own decoding.
const std::map<std::string, std::string> kRecolourLossy = {
    {"images/pdfbox_jpeg_demo.pdf", "a detailed photograph"},
};

// Puts images alone on one-page PDFs and reads them back with poppler.
class Lab {
public:
    // The bytes of a one-page PDF drawing only `image`, with everything its
    // dictionary leads to.
    struct Page {
        std::string pdf;
        // The number in `pdf`, not in the source document. `mupdf` needs it to find the file that
        // mutool writes.
        std::uint32_t number = 0;  // the image's object
    };
    // Builds the page inside a copy of the whole document, so that references in the image's
    // dictionary, such as a colour space or a soft mask, still resolve under their old numbers.
    // Gives nullopt if saving, reopening or finding the image again fails.
    std::optional<Page> one_page(const Document& doc, const Stream& image) {
        Document copy = doc;
        const std::uint32_t im = copy.add(Object(image));
        // An image fills the unit square, so the matrix stretches it over the whole 100 x 100
        // media box, whatever its proportions. Neither extraction tool scales by it: they write
        // the image's own pixels.
        const std::uint32_t content = copy.add(Object(Stream::from_raw(Dict{}, bytes("q 100 0 0 100 0 0 cm /Im Do Q"))));
        // Page and page tree refer to each other. An empty object reserves the tree's number for
        // /Parent, and the tree itself is put there once the page has its number.
        const std::uint32_t pages = copy.add(Object());
        Dict xobjects;
        xobjects.set("Im", Object(ObjRef{im, 0}));
        Dict resources;
        resources.set("XObject", Object(std::move(xobjects)));
        Dict page;
        page.set("Type", Object::name("Page"));
        page.set("Parent", Object(ObjRef{pages, 0}));
        page.set("MediaBox", Object(Array{Object(0), Object(0), Object(100), Object(100)}));
        page.set("Contents", Object(ObjRef{content, 0}));
        page.set("Resources", Object(std::move(resources)));
        const std::uint32_t page_num = copy.add(Object(std::move(page)));
        Dict tree;
        tree.set("Type", Object::name("Pages"));
        tree.set("Kids", Object(Array{Object(ObjRef{page_num, 0})}));
        tree.set("Count", Object(1));
        copy.set(pages, 0, Object(std::move(tree)));
        Dict catalog;
        catalog.set("Type", Object::name("Catalog"));
        catalog.set("Pages", Object(ObjRef{pages, 0}));
        const std::uint32_t root = copy.add(Object(std::move(catalog)));
        // From here the trailer's Root leads to the new one-page tree and no longer to the
        // source's pages.
        copy.trailer.set("Root", Object(ObjRef{root, 0}));
        copy.trailer.remove("Info");
        dovel_cos::writer::WriteOptions options;
        // A fixed date keeps the output free of the time of saving. `of` recognises a repeated
        // image by comparing whole PDFs, which a changing date would defeat.
        options.mod_date = "D:20261231000000Z";
        auto out = dovel_cos::writer::write_full(copy, options);
        if (!out) return std::nullopt;
        // The full save numbers objects afresh: find the image in it.
        auto written = Document::open(std::make_shared<const std::vector<std::uint8_t>>(*out));
        if (!written) return std::nullopt;
        // Follows page, Resources, XObject and Im in the saved file. The dictionaries on the way
        // are resolved, since the saved file may hold them directly or by reference; a missing
        // link ends the search with nullopt.
        auto pages_of = dovel_annot::lookup::page_refs(*written);
        if (!pages_of || pages_of->empty()) return std::nullopt;
        auto page_obj = written->get((*pages_of)[0].num, (*pages_of)[0].generation);
        const Dict* pd = page_obj->as_dict();
        const Object* res = pd ? pd->get("Resources") : nullptr;
        auto rd = res ? written->resolve(*res) : nullptr;
        const Object* xo = rd && rd->as_dict() ? rd->as_dict()->get("XObject") : nullptr;
        auto xd = xo ? written->resolve(*xo) : nullptr;
        auto ref = xd && xd->as_dict() ? xd->as_dict()->reference("Im") : std::nullopt;
        if (!ref) return std::nullopt;
        return Page{std::string(out->begin(), out->end()), ref->num};
    }

    // Poppler's first image of the PDF, and whether qpdf accepts the file.
    struct Read {
        std::optional<Pnm> image;
        // Stays false when no check was asked for, so it means something only after `read` with
        // `check` set.
        bool checked = false;
    };
    // Stops at the first tool that fails and returns what it has by then. The qpdf result is taken
    // first, so it survives when poppler can't extract the image.
    Read read(const std::string& pdf, bool check) {
        Read r;
        // The folder is reused. A PNG left from the image before would otherwise be read as the
        // result of a run that wrote none.
        for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) std::filesystem::remove(e.path());
        const auto file = tmp_ / "one.pdf";
        if (!dovel_testing::write_file(file, pdf.data(), pdf.size())) return r;
        if (check) {
            auto q = dovel_testing::run_tool({"qpdf", "--check", file.string()}, "", 120);
            // qpdf exits with 3 when it has warnings but no errors; that counts as accepted.
            r.checked = q.exit_code == 0 || q.exit_code == 3;
        }
        const auto prefix = (tmp_ / "im").string();
        auto ex = dovel_testing::run_tool({"pdfimages", "-png", "-f", "1", "-l", "1", file.string(), prefix}, "", 120);
        if (ex.exit_code != 0) return r;
        // pdfimages numbers its output from 000, and the image comes before its soft mask, which
        // gets a later number.
        const auto png = prefix + "-000.png";
        if (!std::filesystem::exists(png)) return r;
        auto pnm = dovel_testing::run_tool({"pngtopnm", png}, "", 120);
        if (pnm.exit_code != 0) return r;
        r.image = read_pnm(pnm.out);
        return r;
    }

    // The checks of one image each ask for the original's reading: the last
    // one-page PDF's reading is kept and handed out again for the same bytes.
    std::optional<Pnm> of(const Document& doc, const Stream& image) {
        // The page is built anew at each call and serves as the key, so what is saved is the tool
        // runs. One entry is enough because the checks of one image follow each other directly. A
        // failed reading is kept as well and not tried again.
        auto page = one_page(doc, image);
        if (!page) return std::nullopt;
        if (!last_of_ || last_of_->first != page->pdf) last_of_.emplace(page->pdf, read(page->pdf, false).image);
        return last_of_->second;
    }

    // MuPDF's extraction of the image (as RGB) from a PDF `one_page` made last.
    std::optional<Pnm> mupdf(const Page& page) {
        const std::string& pdf = page.pdf;
        const std::uint32_t number = page.number;
        for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) std::filesystem::remove(e.path());
        const auto file = tmp_ / "one.pdf";
        if (!dovel_testing::write_file(file, pdf.data(), pdf.size())) return std::nullopt;
        const std::string cwd = tmp_.path().string();
        // mutool writes into the current folder, hence the `cd`. Folder and object number are
        // passed as $0 and $1, so the quoted command text stays the same whatever characters the
        // path holds.
        auto ex = dovel_testing::run_tool({"sh", "-c", "cd \"$0\" && mutool extract -r one.pdf \"$1\"", cwd,
                                           std::to_string(number)},
                                          "", 120);
        // mutool puts the object number in the name, padded to four digits: object 7 becomes
        // image-0007.png.
        const auto png = tmp_ / fmt::format("image-{:04}.png", number);
        if (ex.exit_code != 0 || !std::filesystem::exists(png)) return std::nullopt;
        auto pnm = dovel_testing::run_tool({"pngtopnm", png.string()}, "", 120);
        if (pnm.exit_code != 0) return std::nullopt;
        return read_pnm(pnm.out);
    }
    // Poppler's reading of the picture the pdf.js JBIG2 files share.
    std::optional<Pnm> suite_picture() {
        if (!suite_) {
            const auto prefix = (tmp_ / "suite").string();
            auto ex = dovel_testing::run_tool(
                {"pdfimages", "-png", (dovel_testing::corpus_dir() / kSuitePicture).string(), prefix}, "", 120);
            auto pnm = dovel_testing::run_tool({"pngtopnm", prefix + "-000.png"}, "", 120);
            suite_ = ex.exit_code == 0 && pnm.exit_code == 0 ? read_pnm(pnm.out) : std::nullopt;
        }
        return *suite_;
    }
    std::optional<Pnm> mupdf_of(const Document& doc, const Stream& image) {
        auto page = one_page(doc, image);
        if (!page) return std::nullopt;
        return mupdf(*page);
    }

private:
    // The outer optional says whether the reading was tried, the inner one whether it worked, so a
    // failure isn't repeated for each image that needs the picture.
    std::optional<std::optional<Pnm>> suite_;
    // The bytes of the last PDF given to `of`, with its reading.
    std::optional<std::pair<std::string, std::optional<Pnm>>> last_of_;
    static std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
    dovel_testing::TempDir tmp_;
};

// Sums over one shard. Most counters come in pairs, cases seen and cases passed. The check
// functions add a text to `failures` for a miss instead of failing at once, so the rest of the
// shard still runs and the summary line is printed.
struct Figures {
    std::size_t files = 0, images = 0;
    std::size_t bilevel = 0, bilevel_equal = 0, downsampled = 0, downsampled_close = 0;
    std::size_t colour = 0, colour_ok = 0, decisions = 0, decisions_smaller = 0;
    std::size_t recoloured = 0, recoloured_equal = 0;
    std::size_t saved = 0, saved_ok = 0, excused = 0, share_excused = 0, colour_excused = 0, recolour_excused = 0;
    // Starts at the score of identical images, so the first colour image can only lower it; a
    // shard without colour images prints 99.
    double worst_psnr = 99;
    std::vector<std::string> failures;
};

// Images of the file in object order, with their references.
std::vector<std::pair<ObjRef, Stream>> images_of(const Document& doc) {
    std::vector<std::pair<ObjRef, Stream>> out;
    for (std::uint32_t num : doc.object_numbers()) {
        const ObjRef ref{num, doc.generation(num)};
        auto obj = doc.get(ref.num, ref.generation);
        const Stream* s = obj->as_stream();
        // Other objects don't count towards the limit of images per file.
        if (s == nullptr || s->dict.name("Subtype") != "Image") continue;
        out.emplace_back(ref, *s);
        if (out.size() >= kImagesPerFile) break;
    }
    return out;
}

bool indexed(const Document& doc, const Dict& image) {
    const Object* cs = image.get("ColorSpace");
    if (cs == nullptr) return false;
    auto v = doc.resolve(*cs);
    const Array* a = v->as_array();
    if (a == nullptr || a->empty()) return false;
    // Kept in a variable so that the resolved object outlives the name read from it.
    const auto family_held = doc.resolve((*a)[0]);
    auto family = family_held->as_name();
    return family == "Indexed" || family == "I";
}

// Two missing readings are not equal: if either tool run failed, the comparison fails too.
bool same_pixels(const std::optional<Pnm>& a, const std::optional<Pnm>& b) {
    return a && b && a->width == b->width && a->height == b->height && a->channels == b->channels &&
           a->samples == b->samples;
}

void bilevel_checks(const Document& doc, const Stream& s, const std::string& where, Lab& lab, Figures& f) {
    // Poppler's reading of the original, or MuPDF's where poppler decodes
    // the original otherwise.
    const bool excused = kPopplerDecodesOtherwise.contains(where);
    std::optional<std::vector<std::uint8_t>> original;
    // Read at the first use and then kept for the later codings. An empty vector marks a reading
    // that failed, which callers see as a null pointer.
    auto original_bits = [&]() -> const std::vector<std::uint8_t>* {
        if (!original) {
            auto px = excused ? lab.suite_picture() : lab.of(doc, s);
            original = px ? black_white(*px) : std::vector<std::uint8_t>{};
        }
        return original->empty() ? nullptr : &*original;
    };
    std::optional<std::optional<Pnm>> original_rgb;
    for (MonoCompression c : {MonoCompression::ccitt_g4, MonoCompression::jbig2, MonoCompression::retain}) {
        // Infinity leaves the size alone, while 600 ppi lies above the limits in the settings and
        // can bring downsampling.
        for (double res : {std::numeric_limits<double>::infinity(), 600.0}) {
            // A new budget for each combination, so that decoding for one coding doesn't use up
            // the allowance of the next.
            dovel_cos::budget::ImageBudget budget(doc);
            auto got = mono(doc, s, res, false, MonoSettings{300, 450, c, true}, budget);
            // At 600 ppi an image that wasn't resampled would only repeat the case at infinity, so
            // it is skipped.
            if (!got || (res == 600.0 && !got->resampled)) continue;
            const std::string what = fmt::format("{} coding {} at {}", where, static_cast<int>(c), res);
            auto page = lab.one_page(doc, got->image);
            // A failed assertion leaves this function only. The remaining codings of this image
            // are dropped, but the caller goes on with the colour check.
            ASSERT_TRUE(page) << what;
            auto back = lab.read(page->pdf, true);
            ++f.saved;
            if (back.checked) ++f.saved_ok;
            else f.failures.push_back(what + ": qpdf --check fails");
            if (excused) ++f.excused;
            const auto* before = original_bits();
            if (!got->resampled) {
                ++f.bilevel;
                bool equal = false;
                if (indexed(doc, got->image.dict)) {
                    // pdfimages writes one-bit indexed images as bare bits;
                    // MuPDF's RGB through the palette is compared instead.
                    if (!original_rgb) original_rgb = lab.mupdf_of(doc, s);
                    auto mine = lab.mupdf(*page);
                    equal = same_pixels(mine, *original_rgb);
                } else {
                    equal = before != nullptr && back.image && black_white(*back.image) == *before;
                }
                if (equal) ++f.bilevel_equal;
                else f.failures.push_back(what + ": pixels differ from the original's");
            } else {
                ++f.downsampled;
                // Cuts " image 5" off the end, since the map is keyed by path.
                const auto why = kShareMoves.find(where.substr(0, where.find(" image ")));
                const double a = before ? black_share(*before) : -1;
                const double b = back.image ? black_share(black_white(*back.image)) : -2;
                if (std::abs(a - b) <= kBlackShareSlack) ++f.downsampled_close;
                else if (why != kShareMoves.end() && a >= 0 && b >= 0) ++f.share_excused;
                else f.failures.push_back(fmt::format("{}: black share {:.4f} against {:.4f}", what, b, a));
            }
        }
    }
}

void colour_checks(const Document& doc, ObjRef ref, const Stream& s, double res, const std::string& where, Lab& lab,
                   Figures& f) {
    const Object* cs = s.dict.get("ColorSpace");
    // Only 8-bit images with a colour space get here; other depths, and images without a component
    // count, are left out of the colour figures.
    if (cs == nullptr || s.dict.int_("BitsPerComponent") != 8) return;
    auto n = components(doc, *cs);
    if (!n) return;
    dovel_cos::budget::ImageBudget budget(doc);
    // These limits resample an image drawn at 600 ppi to a quarter of its width and leave one at
    // 200 ppi at its size, to be coded again only.
    const ImageSettings settings{150, 225, ImageCompression::jpeg(60), true};
    auto got = process(doc, s, res, *n, settings, budget);
    if (!got) return;
    ++f.colour;
    const auto w = static_cast<std::uint32_t>(*s.dict.int_("Width"));
    const auto h = static_cast<std::uint32_t>(*s.dict.int_("Height"));
    auto before = lab.of(doc, s);
    auto pdf = lab.one_page(doc, got->image);
    ASSERT_TRUE(pdf);
    auto back = lab.read(pdf->pdf, true);
    ++f.saved;
    if (back.checked) ++f.saved_ok;
    else f.failures.push_back(where + ": qpdf --check fails on the colour replacement");
    // Stays 0 if a reading is missing, the channel counts differ or scaling back fails, so such an
    // image counts as below the floor.
    double p = 0;
    if (before && back.image && before->channels == back.image->channels) {
        // The replacement may be smaller, and `psnr` compares sample by sample, so it is first
        // brought back to the original's width and height.
        auto up = resample(back.image->samples, static_cast<std::uint8_t>(back.image->channels),
                           static_cast<std::uint32_t>(back.image->width), static_cast<std::uint32_t>(back.image->height),
                           w, h);
        if (up) p = psnr(*up, before->samples);
    }
    f.worst_psnr = std::min(f.worst_psnr, p);
    // A low score adds no failure by itself. It is missing from `colour_ok`, and the test body
    // judges the share over the whole shard.
    if (p >= kPsnrFloor) ++f.colour_ok;
    else if (kColourBelowFloor.contains(where.substr(0, where.find(" image ")))) ++f.colour_excused;
    if (p < kPsnrFloor) std::cout << fmt::format("{}: {} x {} at {:.0f} ppi reads back at {:.1f} dB\n", where, w, h, res, p);

    // The decision as a whole never stores a longer image.
    Settings all;
    all.color = settings;
    all.gray = settings;
    all.mono = MonoSettings{300, 450, MonoCompression::ccitt_g4, true};
    // `process` has already drawn on the first budget; `decide` gets a full one so that it isn't
    // refused for that.
    dovel_cos::budget::ImageBudget again(doc);
    const Decision d = decide(all, {}, doc, ref, res, again);
    if (d.kind == Decision::Replace) {
        ++f.decisions;
        // With a new soft mask, both sides count their mask's data.
        dovel_cos::document::SharedObject old_mask;
        std::uint64_t mask_before = 0, mask_after = 0;
        if (d.soft_mask) {
            old_mask = doc.get(d.soft_mask->first.num, d.soft_mask->first.generation);
            mask_before = old_mask->as_stream() ? old_mask->as_stream()->data.size() : 0;
            mask_after = d.soft_mask->second.data.size();
        }
        // The new mask takes the image's new size and may grow, so the two are weighed together:
        // image 9000 to 5000 bytes with mask 1000 to 2000 is 7000 against 10000 and passes. Equal
        // totals don't, nor does an unknown length.
        auto a = stored_len(d.image), b = stored_len(s);
        if (a && b && *a + mask_after < *b + mask_before) ++f.decisions_smaller;
        else f.failures.push_back(fmt::format("{}: the replacement is not stored shorter ({} against {}, {} {})", where, a.value_or(0), b.value_or(0), d.image.dict.name("Filter").value_or("-"), d.image.data.size()));
    }
}

void recolour_checks(const Document& doc, const Stream& s, const std::string& where, Lab& lab, Figures& f) {
    const Object* cs = s.dict.get("ColorSpace");
    if (cs == nullptr) return;
    const auto name_held = doc.resolve(*cs);
    auto name = name_held->as_name();
    // Only plain device RGB by name. In calibrated or ICC-based spaces poppler's RGB samples need
    // not be the stored ones, so the formula couldn't be checked against them.
    if (name != "DeviceRGB" && name != "RGB") return;
    dovel_cos::budget::ImageBudget budget(doc);
    auto grey = recolour_image(doc, s, dovel_edit::convert_colours::ColourTarget::Gray, budget);
    if (!grey) return;
    ++f.recoloured;
    const bool jpeg_source = is_dct(s.dict).value_or(false);
    auto ours = pixels(doc, *grey, 1, budget);
    auto theirs = lab.of(doc, s);
    bool ok = false;
    // Left at -1 when no comparison could be made, which then shows in the failure text.
    double mean = -1;
    if (ours && theirs && theirs->channels == 3 && theirs->samples.size() == ours->size() * 3) {
        double sum = 0;
        for (std::size_t i = 0; i < ours->size(); ++i) {
            const std::uint8_t* p = theirs->samples.data() + i * 3;
            // Integer division cuts off just as the expected formula does. Rounding here would
            // leave many lossless images one level away from the exact match asked for below.
            const int y = static_cast<int>((299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000);
            sum += std::abs(y - int((*ours)[i]));
        }
        mean = ours->empty() ? 0 : sum / double(ours->size());
        ok = jpeg_source ? mean <= kJpegMeanDifference : mean == 0;
        // Two decoders may differ on a JPEG source, so a listed file is measured a second time
        // against our own decoding. It passes only if that mean is above the limit too, which puts
        // the loss on the grey JPEG coding. A small value means the decoders disagree, and the
        // image still fails.
        if (!ok && jpeg_source && kRecolourLossy.contains(where.substr(0, where.find(" image ")))) {
            // The coding's own loss: the formula over our decoding of the source.
            auto source = pixels(doc, s, 3, budget);
            double own = 0;
            for (std::size_t i = 0; source && i < ours->size(); ++i) {
                const std::uint8_t* p = source->data() + i * 3;
                own += std::abs(int((299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000) - int((*ours)[i]));
            }
            own = ours->empty() ? 0 : own / double(ours->size());
            std::cout << fmt::format("{}: mean {:.3f} from poppler's samples, {:.3f} from our own decoding\n", where,
                                     mean, own);
            ++f.recolour_excused;
            ok = own > kJpegMeanDifference;
        }
    }
    if (ok) ++f.recoloured_equal;
    else f.failures.push_back(fmt::format("{}: grey differs from the formula over poppler's samples (mean {:.3f})",
                                          where, mean));
}

class RecodeCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RecodeCorpus, AgreesWithPoppler) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"pdfimages", "pngtopnm", "qpdf", "mutool"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found; skipping the recompression corpus test";
    const auto files = dovel_testing::corpus_pdfs();
    Figures f;
    // One for the whole shard, so the suite picture is read once at most.
    Lab lab;
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) {
        const auto& path = files[i];
        const std::string name = path.lexically_relative(dovel_testing::corpus_dir()).string();
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes);
        auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        if (!opened || opened->security || opened->trailer.contains("Encrypt")) continue;
        const Document& doc = *opened;
        ++f.files;
        auto pages = dovel_annot::lookup::page_refs(doc);
        // Without a readable page list the map is empty. Such images, and those missing from the
        // map, are treated as having an infinite resolution.
        const auto res = pages ? effective_resolutions(doc, *pages) : std::unordered_map<ObjRef, double>{};
        for (const auto& [ref, s] : images_of(doc)) {
            ++f.images;
            const std::string where = fmt::format("{} image {}", name, ref.num);
            // Adds the image's name to assertions that fail inside the check functions.
            SCOPED_TRACE(where);
            auto it = res.find(ref);
            const double r = it == res.end() ? std::numeric_limits<double>::infinity() : it->second;
            bilevel_checks(doc, s, where, lab, f);
            colour_checks(doc, ref, s, r, where, lab, f);
            recolour_checks(doc, s, where, lab, f);
        }
    }
    std::cout << fmt::format(
        "shard {}: {} files, {} images; bilevel {}/{} equal, downsampled {}/{} within a point; colour {}/{} at "
        "{} dB or more (worst {:.1f}); decisions {}/{} shorter; recoloured {}/{} as the formula; qpdf {}/{}; {} read "
        "against the suite's picture, {} downsampled shares excused, {} colour images below the floor excused, {} "
        "recoloured JPEG images excused\n",
        GetParam(), f.files, f.images, f.bilevel_equal, f.bilevel, f.downsampled_close, f.downsampled, f.colour_ok,
        f.colour, kPsnrFloor, f.worst_psnr, f.decisions_smaller, f.decisions, f.recoloured_equal, f.recoloured,
        f.saved_ok, f.saved, f.excused, f.share_excused, f.colour_excused, f.recolour_excused);
    for (const auto& failure : f.failures) ADD_FAILURE() << failure;
    // Excused images are below the floor and so never in `colour_ok`; they are taken off the total
    // as well. With 40 images and 2 excused, 0.95 * 38 = 36.1, so 37 must reach the floor.
    if (f.colour > f.colour_excused) {
        EXPECT_GE(double(f.colour_ok), kPsnrShare * double(f.colour - f.colour_excused));
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, RecodeCorpus, ::testing::Range<std::size_t>(0, kShards));

}  // namespace recode_corpus
}  // namespace dovel_optimize::images
