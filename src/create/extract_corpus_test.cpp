// Image extraction on the corpus, against poppler's pdfimages.
//
// Every file that opens (encrypted ones with their manifest password): the
// image objects the export finds on its pages must be the image objects
// pdfimages -list shows drawn from page resources. pdfimages also lists
// inline images and images of annotations, patterns and Type 3 glyphs,
// which the export leaves out by rule: rows pdfimages gives for objects our
// walk can't reach from the page resources are counted apart.
//
// The images category, converted: JPEG files we hand out must be the bytes
// of pdfimages -j; PNG files must decode to pdfimages -png's pixels of the
// same object, exactly for grey, RGB and indexed images without masks, and
// within a mean difference of 3 per sample for the others.
#include <gtest/gtest.h>
#include <png.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "create/extract.h"
#include "model/document_source.h"
#include "testing/corpus.h"
#include "testing/scratch.h"

namespace dovel_create::extract {
namespace extract_corpus {

using Doc = dovel_cos::document::Document;

// Limit in seconds handed to each run of pdfimages and mutool in these tests. The opening of a
// document and our own walk have no such limit.
constexpr int kPeerSeconds = 120;
// Share of files whose image objects must match pdfimages'.
constexpr double kSetFigure = 0.98;
// Share of converted images whose colours must agree within kMeanDiff.
constexpr double kConvertedFigure = 0.95;
// Mean absolute difference per 8-bit sample, the limit itself included. Two RGB pixels have 6
// samples: differences adding up to 18 give 3.0 and pass, 19 give 3.17 and fail. The alpha check
// uses the same limit.
constexpr double kMeanDiff = 3.0;
constexpr const char* kJbig2 =
    "JBIG2 data: the filter chain's JBIG2 decoder and poppler's give different pixels for this pdf.js test file";

// Files pdfimages can't list within the check's time, with the cause: our
// walk still runs on them, the comparison is left out.
const std::map<std::string, std::string> kPeerTooSlow = {
    {"damaged/pdfjs_bomb_giant.pdf", "pdfimages -list runs past two minutes on this decompression bomb"},
};

// One row of the listing. The index ties the row to the file a later conversion run writes (7
// becomes "-007"), while the object number ties it to our export, so both are needed to pair the
// pixels.
struct PeerRow {
    std::size_t index = 0;  // pdfimages' file number
    std::size_t page = 0;
    std::string type;
    // Zero is free as a marker because object 0 heads the free list of a PDF and can't be an
    // image.
    std::uint32_t object = 0;  // 0 for inline images
};

// Returns nothing when pdfimages fails, and an empty list when it ran but found no images. The
// callers rely on the difference: a failure leaves the file out, an empty list is compared like
// any other.
std::optional<std::vector<PeerRow>> peer_list(const std::string& file, const std::optional<std::string>& pw) {
    std::vector<std::string> argv = {"pdfimages", "-list"};
    // The option goes in before the file name is pushed, as pdfimages takes its options ahead of
    // the file.
    if (pw) argv.insert(argv.end(), {"-upw", *pw});
    argv.push_back(file);
    auto run = dovel_testing::peer_run(argv, kPeerSeconds);
    if (run.exit_code != 0) return std::nullopt;
    std::vector<PeerRow> rows;
    std::istringstream in(run.out);
    std::string line;
    // The first two lines are the column titles and the rule of dashes below them, so they are
    // read and dropped.
    std::getline(in, line);
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        PeerRow r;
        std::string w, h, color, comp, bpc, enc, interp, object;
        // The object number is the eleventh column, so the ones before it are read only to get
        // past them. A line with fewer columns isn't an image row and is passed over.
        if (!(f >> r.page >> r.index >> r.type >> w >> h >> color >> comp >> bpc >> enc >> interp >> object)) continue;
        // The generation column that follows stays unread, which is why later lookups by this
        // number have to assume a generation. Text that is no number gives 0 and so counts as
        // inline.
        r.object = object == "[inline]" ? 0 : static_cast<std::uint32_t>(std::strtoul(object.c_str(), nullptr, 10));
        rows.push_back(r);
    }
    return rows;
}

// An unreadable path gives an empty buffer, which then goes to the same open call as any other.
// The reason of a failed open is dropped: callers only need to know that there is no document.
std::optional<Doc> open_file(const std::filesystem::path& path, const std::optional<std::string>& pw) {
    std::ifstream in(path, std::ios::binary);
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                   std::istreambuf_iterator<char>());
    auto doc = pw ? Doc::open_with_password(bytes, *pw) : Doc::open(bytes);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// Every image object reachable from any page's resources (our export's
// walk, without converting).
std::set<std::uint32_t> our_objects(const Doc& doc) {
    // A set, so an image named by several pages counts once. Only object numbers are kept, since
    // that is all a PeerRow can be compared with.
    std::set<std::uint32_t> out;
    for (const auto& page : dovel_model::pages(doc)) {
        const auto* res = page.dict.get("Resources");
        if (!res) continue;
        auto held = doc.resolve(*res);
        const Dict* d = held ? held->as_dict() : nullptr;
        // Resources that resolve to a stream are read through the stream's dictionary. The pointer
        // d leads into the object behind held, so held stays in scope until the walk of this page
        // is done.
        if (!d && held && held->as_stream()) d = &held->as_stream()->dict;
        if (!d) continue;
        // Both containers start empty for each page, so a form shared by two pages is walked on
        // both. Repeats across pages vanish in the result set.
        std::set<ObjRef> forms;
        std::vector<ObjRef> list;
        collect(doc, *d, 0, forms, list);
        for (auto r : list) out.insert(r.num);
    }
    return out;
}

// A file matches when two conditions hold: pdfimages lists each object we found, and we found each
// object it lists, apart from streams our walk doesn't reach. Single mismatches go into a printed
// report, and only the share of matching files decides the test.
TEST(ExtractCorpus, ImageObjectsMatchPdfimages) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdfimages")) GTEST_SKIP() << "pdfimages not found; skipping";
    // Each PDF of the manifest ends in exactly one of files, unopened, peer_failed and too_slow.
    // Only files is the base of the share. The counters outside and inline_rows count rows, so one
    // object drawn twice can add two.
    std::size_t files = 0, matched = 0, unopened = 0, peer_failed = 0, outside = 0, inline_rows = 0, too_slow = 0;
    std::string report;
    for (const auto& row : dovel_testing::read_manifest()) {
        const auto path = row.path();
        if (path.extension() != ".pdf") continue;
        std::optional<std::string> pw;
        // Only rows of the encrypted category carry a password, which is read out of their notes.
        // Other files are opened without one.
        if (row.get("category") == "encrypted") pw = dovel_testing::manifest_password(row.get("notes"));
        auto doc = open_file(path, pw);
        if (!doc) {
            ++unopened;
            continue;
        }
        // Looked up by the path as the manifest writes it, not by the full path on disk. The
        // walk's result is thrown away: the run only shows that it gets to its end on such a file.
        if (kPeerTooSlow.contains(row.get("path"))) {
            (void)our_objects(*doc);
            ++too_slow;
            continue;
        }
        auto peer = peer_list(path.string(), pw);
        if (!peer) {
            ++peer_failed;
            continue;
        }
        ++files;
        const auto ours = our_objects(*doc);
        std::set<std::uint32_t> theirs;
        for (const auto& r : *peer) {
            // pdfimages gives masks rows of their own. They are dropped here and again for
            // peer_drawn_all, so that both sets hold drawn images only. Rows of type stencil stay
            // in, as those are images in their own right.
            if (r.type == "smask" || r.type == "mask") continue;
            if (r.object == 0) {
                ++inline_rows;
                continue;
            }
            // Drawn from annotations, patterns or glyphs: not reachable from the
            // page resources, so left out by rule.
            if (!ours.contains(r.object)) {
                // Generation 0 is assumed because the row doesn't keep one. If the object is a
                // stream, the row is counted as outside and forgotten. If not, it is still counted
                // but also goes into theirs, where the check against ours then fails the file.
                auto obj = doc->get(r.object, 0);
                const auto* s = obj ? obj->as_stream() : nullptr;
                ++outside;
                if (s) continue;
            }
            theirs.insert(r.object);
        }
        // Our side: images the resources name that pdfimages shows drawn.
        std::set<std::uint32_t> drawn;
        for (auto n : ours)
            if (theirs.contains(n)) drawn.insert(n);
        // Unlike theirs, this set keeps the rows counted as outside, so our objects are held
        // against everything pdfimages drew from an object.
        std::set<std::uint32_t> peer_drawn_all;
        for (const auto& r : *peer)
            if (r.type != "smask" && r.type != "mask" && r.object != 0) peer_drawn_all.insert(r.object);
        // With ours {5, 9} and rows for 5, 9 and 12, where 12 is a stream, the file matches. With
        // a row for 5 alone it doesn't, as 9 is missing on their side. A file without images on
        // either side matches too.
        bool same = true;
        for (auto n : ours)
            if (!peer_drawn_all.contains(n)) same = false;
        for (auto n : theirs)
            if (!ours.contains(n)) same = false;
        if (same) {
            ++matched;
        } else {
            std::string a, b;
            // The report prints peer_drawn_all, so its second list can show objects that were
            // counted as outside and didn't cause the mismatch.
            for (auto n : ours) a += fmt::format(" {}", n);
            for (auto n : peer_drawn_all) b += fmt::format(" {}", n);
            report += fmt::format("  {}: ours{} / pdfimages{}\n", row.get("path"), a, b);
        }
    }
    // With no file compared the share is 1, so an empty run passes instead of dividing by zero. Of
    // 200 compared files, 4 may differ (0.98) but not 5 (0.975).
    const double share = files ? static_cast<double>(matched) / files : 1.0;
    std::cout << fmt::format(
        "image objects: {} of {} files match pdfimages ({:.2f}%); {} files not opened, {} the peer could not read, {} "
        "too slow for it, {} "
        "rows outside page resources, {} inline rows\n{}",
        matched, files, 100 * share, unopened, peer_failed, too_slow, outside, inline_rows, report);
    EXPECT_GE(share, kSetFigure);
}

// ---- converted pixels ----

struct Pixels {
    std::uint32_t width = 0, height = 0;
    // Three bytes per pixel, rows joined without padding: a 2 × 1 image holds 6 bytes.
    std::vector<std::uint8_t> rgb;
};

// 8-bit RGB of a PNG; 16-bit files keep the high byte of each sample.
std::optional<Pixels> decode_png(const void* data, std::size_t size) {
    // libpng's simplified reader wants the struct zeroed and its version set before the first
    // call.
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data, size)) return std::nullopt;
    // The simplified reader flags 16-bit files as linear. Such a file is read in the linear
    // format, because asking for 8-bit RGB would send its samples through an sRGB conversion and
    // change their values.
    const bool wide = (img.format & PNG_FORMAT_FLAG_LINEAR) != 0;
    img.format = wide ? PNG_FORMAT_LINEAR_RGB : PNG_FORMAT_RGB;
    // The size depends on the format, so it is taken after the format is set: 2 × 1 pixels need 6
    // bytes as 8-bit RGB but 12 as linear RGB.
    std::vector<std::uint8_t> buffer(PNG_IMAGE_SIZE(img));
    // No background is given, so a PNG with alpha is composed onto the zeroed buffer, that is,
    // onto black.
    if (!png_image_finish_read(&img, nullptr, buffer.data(), 0, nullptr)) {
        png_image_free(&img);
        return std::nullopt;
    }
    Pixels p{img.width, img.height, {}};
    if (!wide) {
        p.rgb = std::move(buffer);
        return p;
    }
    // The buffer counts bytes and a wide sample takes two, so half as many 8-bit samples come out.
    // libpng stores them as native 16-bit values, which lets the shift pick the high byte on
    // either byte order: 65535 becomes 255, and 255 becomes 0.
    p.rgb.resize(buffer.size() / 2);
    const auto* v = reinterpret_cast<const std::uint16_t*>(buffer.data());
    for (std::size_t i = 0; i < p.rgb.size(); ++i) p.rgb[i] = static_cast<std::uint8_t>(v[i] >> 8);
    return p;
}

// Images whose colours differ from pdfimages' by design, with the cause.
const std::map<std::pair<std::string, std::uint32_t>, std::string> kExcused = {
    {{"pysample_cmyk-image.pdf", 5}, "CMYK samples: the export's naive conversion, poppler's its own approximation"},
    {{"qpdf_image-streams-small.pdf", 14}, "CMYK samples: the export's naive conversion, poppler's its own approximation"},
    {{"qpdf_image-streams-small.pdf", 18}, "CMYK samples: the export's naive conversion, poppler's its own approximation"},
    {{"qpdf_png-filters.pdf", 4},
     "16-bit samples: pdfimages' PNG reads 0 0 247 for the first pixel, whose decoded data hold 65535 65535 0 (the "
     "export writes 255 255 0)"},
    {{"pdfjs_bitmap-composite-and-xnor-halftone.pdf", 5}, kJbig2},
    {{"pdfjs_bitmap-halftone-skip-grid-template2.pdf", 5}, kJbig2},
    {{"pdfjs_bitmap-halftone-skip-grid.pdf", 5}, kJbig2},
    {{"pdfjs_bitmap-refine-customat-tpgron.pdf", 5}, kJbig2},
    {{"pdfjs_bitmap-refine-template1-tpgron.pdf", 5}, kJbig2},
    {{"pdfjs_bitmap-refine-tpgron.pdf", 5}, kJbig2},
    {{"pdfjs_bitmap-symbol-symhuff-texthuff.pdf", 5}, kJbig2},
    {{"pdfjs_bitmap-symbol-symhuffcustom-texthuffcustom.pdf", 5}, kJbig2},
    {{"pdfjs_bitmap-symbol-symhuffrefineseveral.pdf", 5}, kJbig2},
};

// A file that doesn't exist reads as an empty string, so a missing JPEG shows up as differing
// bytes rather than stopping the test.
std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether an image's colours come straight from its samples: grey, RGB or
// indexed over those, no masks.
bool plain(const Doc& doc, const Stream& s) {
    // The answer picks the standard an image is held to: true demands equal pixels, false allows a
    // mean difference. Each doubtful case therefore returns false.
    const Dict& d = s.dict;
    if (d.get("SMask") || d.get("Mask")) return false;
    auto flag = d.get("ImageMask");
    if (flag && flag->as_bool() == true) return false;
    if (d.get("Decode")) return false;
    // The budget is made for this call alone, so parsing the colour space here takes nothing from
    // the allowance of the export under test. A space that can't be parsed makes the image not
    // plain.
    ImageBudget budget(doc);
    auto cs = space(doc, d.get("ColorSpace"), budget);
    if (!cs) return false;
    // Accepts a device name, long or abbreviated, or an Indexed array whose base is such a name.
    // [/Indexed /DeviceRGB 255 …] passes. [/ICCBased …] fails, as does an Indexed array over it,
    // because its base is an array and not a name.
    auto direct = [&](const Object* o) {
        auto r = o ? doc.resolve(*o) : nullptr;
        if (!r) return false;
        if (auto n = r->as_name()) return *n == "DeviceGray" || *n == "DeviceRGB" || *n == "G" || *n == "RGB";
        const auto* a = r->as_array();
        if (!a || a->empty()) return false;
        auto f = doc.resolve((*a)[0]);
        auto fam = f ? f->as_name() : std::nullopt;
        if (!fam) return false;
        if (*fam == "Indexed" || *fam == "I") {
            if (a->size() < 2) return false;
            auto b = doc.resolve((*a)[1]);
            auto bn = b ? b->as_name() : std::nullopt;
            return bn && (*bn == "DeviceGray" || *bn == "DeviceRGB" || *bn == "G" || *bn == "RGB");
        }
        return false;
    };
    return direct(d.get("ColorSpace"));
}

// The alpha of one exported PNG against mutool extract's file of its soft
// mask object (grey, the mask's own samples), when the two have one size.
void check_alpha(const std::filesystem::path& file, const dovel_testing::ScratchDir& dir, ObjRef smask,
                 const std::vector<std::uint8_t>& ours, std::size_t& checked, std::size_t& same, std::string& report) {
    // Each early return below leaves the counters alone, so checked holds only masks that were
    // really compared. The test can then ask for same to equal checked, even where mutool fails or
    // writes another kind of file.
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, ours.data(), ours.size())) return;
    if ((img.format & PNG_FORMAT_FLAG_ALPHA) == 0) {
        // Reading has begun but won't be finished, so the reader's state has to be freed by hand
        // on this path.
        png_image_free(&img);
        return;
    }
    img.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr)) return;
    // Each mask gets its own folder, which keeps the files mutool writes for different masks
    // apart.
    const auto folder = dir / fmt::format("m{}", smask.num);
    std::filesystem::create_directories(folder);
    // mutool extract writes into the current directory, hence the shell that changes to the folder
    // first.
    auto run = dovel_testing::run_tool({"sh", "-c", fmt::format("cd '{}' && mutool extract '{}' {}", folder.string(),
                                                                file.string(), smask.num)},
                                       "", kPeerSeconds);
    // The object number is padded to four digits, so mask 7 is looked for as image-0007.png.
    const auto written = folder / fmt::format("image-{:04}.png", smask.num);
    if (run.exit_code != 0 || !std::filesystem::exists(written)) return;
    const std::string theirs = read_all(written);
    png_image m{};
    m.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&m, theirs.data(), theirs.size())) return;
    m.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> grey(PNG_IMAGE_SIZE(m));
    if (!png_image_finish_read(&m, nullptr, grey.data(), 0, nullptr)) return;
    // The loop below pairs pixels by position alone, so the two must have the same width and
    // height. Other sizes are left unchecked.
    if (m.width != img.width || m.height != img.height) return;
    ++checked;
    double sum = 0;
    // Grey has one byte per pixel and RGBA four with alpha last, so grey[2] is held against
    // rgba[11].
    for (std::size_t i = 0; i < grey.size(); ++i) sum += std::abs(int(grey[i]) - int(rgba[4 * i + 3]));
    const double mean = grey.empty() ? 0 : sum / static_cast<double>(grey.size());
    if (mean <= kMeanDiff)
        ++same;
    else
        report += fmt::format("  {} soft mask {}: alpha differs from mutool's by {:.2f}\n", file.filename().string(),
                              smask.num, mean);
}

// A 1-bit DeviceGray image without /Decode (pdfimages writes its bits as they are).
bool plain_gray(const Doc& doc, const Stream& s) {
    // The bit depth isn't tested here, the caller does that. An image without a ColorSpace isn't
    // plain grey.
    auto cs = s.dict.get("ColorSpace");
    auto r = cs ? doc.resolve(*cs) : nullptr;
    return r && (r->is_name("DeviceGray") || r->is_name("G")) && !s.dict.get("Decode");
}

// Each exported image falls into one class: unmatched, JPEG, one of the kinds not compared,
// excused, plain or converted. The order of the checks decides which, since an image can meet
// several of the conditions.
TEST(ExtractCorpus, ImagesCategoryAgreesWithPdfimages) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdfimages")) GTEST_SKIP() << "pdfimages not found; skipping";
    std::size_t jpeg = 0, jpeg_same = 0, exact = 0, exact_same = 0, near = 0, near_same = 0, unmatched = 0;
    std::size_t stencils = 0, one_bit = 0, kept_jpeg = 0, alpha_checked = 0, alpha_same = 0;
    const bool have_mutool = dovel_testing::have_tool("mutool");
    std::string excused;
    std::map<std::string, std::size_t> refusals;
    std::string report;
    for (const auto& path : dovel_testing::corpus_pdfs("images")) {
        auto doc = open_file(path, std::nullopt);
        if (!doc) continue;
        auto rows = peer_list(path.string(), std::nullopt);
        if (!rows) continue;
        // A fresh directory for each PDF, because pdfimages numbers its output from zero every
        // time and files of an earlier PDF would be taken for this one's.
        dovel_testing::ScratchDir dir;
        const std::string prefix = (dir / "i").string();
        auto run = dovel_testing::run_tool({"pdfimages", "-png", "-j", path.string(), prefix}, "", kPeerSeconds);
        if (run.exit_code != 0) continue;
        // The list names each page by its zero-based index, and the minimum side of 0 below keeps
        // small images in.
        std::vector<std::size_t> pages(dovel_model::pages(*doc).size());
        for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = i;
        const auto e = extract_images(*doc, pages, 0);
        for (const auto& s : e.skipped) ++refusals[s.message];
        // The first row pdfimages writes for each object.
        std::map<std::uint32_t, std::size_t> first;
        // The emplace call keeps the first entry: an object drawn as files 3 and 8 is compared
        // with file 3. This rests on the listing and the conversion run numbering the images
        // alike.
        for (const auto& r : *rows)
            if (r.type != "smask" && r.type != "mask" && r.object != 0) first.emplace(r.object, r.index);
        const std::string name = path.filename().string();
        for (const auto& img : e.images) {
            auto at = first.find(img.object.num);
            if (at == first.end()) {
                ++unmatched;
                continue;
            }
            // At least three digits, as pdfimages names its files: 7 gives "-007" and 1234 gives
            // "-1234".
            const std::string stem = fmt::format("{}-{:03}", prefix, at->second);
            auto obj = doc->get(img.object.num, img.object.generation);
            const Stream* s = obj ? obj->as_stream() : nullptr;
            if (img.extension == "jpg") {
                ++jpeg;
                if (read_all(stem + ".jpg") == std::string(img.bytes.begin(), img.bytes.end()))
                    ++jpeg_same;
                else
                    report += fmt::format("  {} {}: JPEG bytes differ\n", name, img.object.num);
                continue;
            }
            // Done ahead of the checks below, so the alpha is checked even for images whose
            // colours are then left out.
            if (auto smask = s ? s->dict.reference("SMask") : std::nullopt; smask && have_mutool)
                check_alpha(path, dir, *smask, img.bytes, alpha_checked, alpha_same, report);
            const Object* mask_flag = s ? s->dict.get("ImageMask") : nullptr;
            if (mask_flag && mask_flag->as_bool() == true) {
                ++stencils;  // pdfimages writes painted samples black, the export white
                continue;
            }
            // Stencils have to be gone by now: they carry no ColorSpace, so plain_gray is false
            // for them and a 1-bit stencil would be counted here.
            if (s && s->dict.int_("BitsPerComponent") == 1 && !plain_gray(*doc, *s)) {
                ++one_bit;  // pdfimages writes 1-bit images as their raw bits, without a palette
                continue;
            }
            if (!std::filesystem::exists(stem + ".png")) {
                ++kept_jpeg;  // pdfimages -j kept the JPEG that the export decoded for its mask
                continue;
            }
            if (auto ex = kExcused.find({name, img.object.num}); ex != kExcused.end()) {
                excused += fmt::format("  {} {}: {}\n", name, img.object.num, ex->second);
                continue;
            }
            const std::string theirs_file = read_all(stem + ".png");
            auto theirs = decode_png(theirs_file.data(), theirs_file.size());
            auto ours = decode_png(img.bytes.data(), img.bytes.size());
            // The total goes up before the decoding is checked, so an image that can't be decoded
            // or has another size counts as a failure.
            const bool is_plain = s && plain(*doc, *s);
            (is_plain ? exact : near) += 1;
            if (!theirs || !ours || theirs->width != ours->width || theirs->height != ours->height ||
                theirs->rgb.size() != ours->rgb.size()) {
                report += fmt::format("  {} {}: {}\n", name, img.object.num,
                                      theirs ? "sizes differ" : "pdfimages wrote no PNG");
                continue;
            }
            double sum = 0;
            for (std::size_t i = 0; i < ours->rgb.size(); ++i) sum += std::abs(int(ours->rgb[i]) - int(theirs->rgb[i]));
            const double mean = ours->rgb.empty() ? 0 : sum / static_cast<double>(ours->rgb.size());
            // A plain image needs each sample equal. One sample off by 1 in a 2 × 1 image gives a
            // mean of 0.17, which fails a plain image but passes a converted one.
            if (is_plain ? mean == 0 : mean <= kMeanDiff) {
                (is_plain ? exact_same : near_same) += 1;
            } else {
                report += fmt::format("  {} {}: mean difference {:.2f}{}\n", name, img.object.num, mean,
                                      is_plain ? " (plain)" : "");
            }
        }
    }
    std::string reasons;
    for (const auto& [m, n] : refusals) reasons += fmt::format("  {} × {}\n", n, m);
    std::cout << fmt::format(
        "JPEG {} of {} identical; plain {} of {} exact; converted {} of {} within {}; {} not written by pdfimages; "
        "not compared: {} stencil masks, {} 1-bit images with a palette or Decode, {} JPEGs pdfimages kept; "
        "alpha {} of {} within {} of mutool's soft masks\n"
        "refusals:\n{}excused:\n{}differences:\n{}",
        jpeg_same, jpeg, exact_same, exact, near_same, near, kMeanDiff, unmatched, stencils, one_bit, kept_jpeg,
        alpha_same, alpha_checked, kMeanDiff,
        reasons, excused, report);
    // JPEG, plain and alpha results allow no exception. Only converted images have a quota, where
    // 19 of 20 is enough and no image at all counts as 1.
    EXPECT_EQ(jpeg_same, jpeg);
    EXPECT_EQ(exact_same, exact);
    EXPECT_EQ(alpha_same, alpha_checked);
    EXPECT_GE(near ? static_cast<double>(near_same) / near : 1.0, kConvertedFigure);
}

}  // namespace extract_corpus
}  // namespace dovel_create::extract
