// Real image files against independent tools: every image pdfimages -all
// writes from the corpus's PDFs (JPEG, JPEG 2000, PNG, TIFF; CCITT data
// made into TIFF files by fax2tiff) becomes a page of a new document of its
// source file through the session. Each document must pass qpdf --check;
// pdfimages -j and -jp2 of it give back the JPEG and JPEG 2000 files byte
// for byte (files turned upright excepted); pdfimages -png gives the PNG and
// TIFF files' pixels as pngtopnm and tifftopnm read them (16 bits reduced to
// their high byte, palettes expanded); pdfinfo's page sizes are the pixels
// at the image's resolution. Every corpus file is a PDF by its kind, every
// extracted file an image. Sharded by corpus category; files pdfimages
// writes more than once with the same bytes are made into pages once.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "create/embed.h"
#include "create/source_kind.h"
#include "create/upright_image.h"
#include "engine/session.h"
#include "testing/corpus.h"

namespace dovel_create {
namespace images_corpus {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr int kPeerSeconds = 120;

// Files pdfimages can't take apart within the check's time.
const std::map<std::string, std::string> kPeerTooSlow = {
    {"damaged/pdfjs_bomb_giant.pdf", "pdfimages runs past two minutes on this decompression bomb"},
};

// Corpus files that are no PDF by their first kilobyte, with the cause.
const std::map<std::string, std::string> kNotPdfByKind = {
    {"damaged/opf_T01_005_header-invalid-syntax-replace-char.pdf", "its header reads %PDF.1.4, broken on purpose"},
    {"damaged/qpdf_issue-141a.pdf", "no %PDF header in its first 1024 bytes, on purpose"},
    {"damaged/qpdf_issue-148.pdf", "no %PDF header in its first 1024 bytes, on purpose"},
    {"damaged/qpdf_issue-335b.pdf", "no %PDF header in its first 1024 bytes, on purpose"},
};
// Extracted files that are no image by their signature, with the cause.
const std::map<std::string, std::string> kNotImage = {
    {"damaged/qpdf_bad-jpeg.pdf", "its DCTDecode data begin with junk before the start-of-image marker"},
};

// Files whose pixels are not compared, with the cause: the other checks
// still run on them.
const std::map<std::string, std::string> kPixelsTooLarge = {
    {"xref-streams/pdfjs_issue16263.pdf",
     "a soft mask of 34,862 × 4,332 pixels: pngtopnm's 151 MB through the test's pipe take minutes"},
};

// A PNM file (P4, P5, P6) as 8-bit samples (1-bit rows as 0 and 255,
// 16-bit samples as their high bytes).
struct Pnm {
    std::uint32_t width = 0, height = 0, channels = 0;
    Bytes samples;
};

std::optional<Pnm> parse_pnm(const std::string& text) {
    std::istringstream in(text);
    std::string magic;
    unsigned w = 0, h = 0, maxval = 1;
    in >> magic >> w >> h;
    if (magic != "P4") in >> maxval;
    in.get();
    if (!in || (magic != "P4" && magic != "P5" && magic != "P6")) return std::nullopt;
    Pnm p{w, h, magic == "P6" ? 3u : 1u, {}};
    const std::size_t at = static_cast<std::size_t>(in.tellg());
    const std::size_t n = std::size_t{w} * h * p.channels;
    if (magic == "P4") {
        const std::size_t row = (w + 7) / 8;
        if (text.size() < at + row * h) return std::nullopt;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                p.samples.push_back((static_cast<std::uint8_t>(text[at + y * row + x / 8]) >> (7 - x % 8)) & 1 ? 0 : 255);
        return p;
    }
    const std::size_t bytes = maxval > 255 ? 2 : 1;
    if (text.size() < at + n * bytes) return std::nullopt;
    p.samples.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint8_t>(text[at + i * bytes]);
        p.samples[i] = maxval == 255 || maxval > 255 ? v : static_cast<std::uint8_t>(v * 255 / maxval);
    }
    return p;
}

std::optional<Pnm> peer_pnm(const std::string& tool, const fs::path& file) {
    auto run = dovel_testing::run_tool({tool, file.string()}, "", kPeerSeconds);
    if (run.exit_code != 0) return std::nullopt;
    return parse_pnm(run.out);
}

// One extracted file and what became of it.
struct Extracted {
    fs::path path;
    std::string ext;
    Bytes bytes;
    std::size_t first = 0;  // index of its first page in the new document
    std::size_t pages = 0;
    std::vector<std::pair<double, double>> sizes;  // expected page sizes
    std::vector<bool> masks;                        // per page: a soft mask follows
    bool upright = false;
};

struct Tally {
    std::size_t files = 0, images = 0, documents = 0, checked = 0, refused = 0;
    std::size_t jpeg_same = 0, jpeg = 0, jp2_same = 0, jp2 = 0, pixels_same = 0, pixels = 0, sizes_ok = 0, sizes = 0;
    std::vector<std::string> failures;
};

// pdfimages' files of one output document, by number.
std::map<int, fs::path> numbered(const fs::path& dir, const std::string& prefix) {
    std::map<int, fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (!n.starts_with(prefix + "-")) continue;
        out[std::atoi(n.c_str() + prefix.size() + 1)] = e.path();
    }
    return out;
}

void check_file(const dovel_testing::ManifestRow& row, const dovel_engine::session::Session& session, Tally& t) {
    const std::string name = row.get("path");
    if (kPeerTooSlow.contains(name)) return;
    const fs::path pdf = row.path();
    const auto pw = dovel_testing::manifest_password(row.get("notes"));
    ++t.files;
    const auto original = dovel_testing::read_file(pdf);
    if (original && source_kind(pdf.filename().string(), *original) != SourceKind::Pdf && !kNotPdfByKind.contains(name))
        t.failures.push_back(name + ": not a PDF by its kind");
    dovel_testing::TempDir dir;
    std::vector<std::string> argv = {"pdfimages", "-all"};
    if (pw) argv.insert(argv.end(), {"-upw", *pw});
    argv.insert(argv.end(), {pdf.string(), (dir / "img").string()});
    if (dovel_testing::run_tool(argv, "", kPeerSeconds).exit_code != 0) return;
    std::vector<Extracted> files;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        std::string ext = e.path().extension().string();
        fs::path path = e.path();
        if (ext == ".ccitt") {
            std::vector<std::string> fax = {"fax2tiff"};
            auto params = dovel_testing::read_file(fs::path(path).replace_extension(".params"));
            std::istringstream words(params ? std::string(params->begin(), params->end()) : "");
            for (std::string w; words >> w;) fax.push_back(w);
            const fs::path tif = fs::path(path).replace_extension(".fax.tif");
            fax.insert(fax.end(), {"-o", tif.string(), path.string()});
            if (dovel_testing::run_tool(fax, "", kPeerSeconds).exit_code != 0) continue;
            path = tif;
            ext = ".tif";
        }
        if (ext != ".jpg" && ext != ".jp2" && ext != ".png" && ext != ".tif") continue;
        auto bytes = dovel_testing::read_file(path);
        if (!bytes) continue;
        if (source_kind(path.filename().string(), *bytes) != SourceKind::Image) {
            if (!kNotImage.contains(name))
                t.failures.push_back(fmt::format("{}: {} is not an image by its kind", name, path.filename().string()));
            continue;
        }
        Extracted x;
        x.path = path;
        x.ext = ext;
        x.bytes = std::move(*bytes);
        files.push_back(std::move(x));
    }
    std::sort(files.begin(), files.end(), [](const Extracted& a, const Extracted& b) { return a.path < b.path; });
    // pdfimages writes an image once per use: identical files are made into
    // pages once (one file of the corpus uses a soft mask of 151 million
    // pixels 40 times).
    std::set<Bytes> seen;
    files.erase(std::remove_if(files.begin(), files.end(), [&](const Extracted& f) { return !seen.insert(f.bytes).second; }),
                files.end());
    // Each file's pages as embed reads them; refusals are counted apart.
    std::vector<std::pair<std::string, dovel_engine::document::Bytes>> images;
    std::size_t page = 0;
    std::vector<Extracted> kept;
    for (auto& f : files) {
        ++t.images;
        auto e = embed(f.path.filename().string(), f.bytes, std::nullopt);
        if (!e) {
            ++t.refused;
            t.failures.push_back(fmt::format("{}: {} refused: {}", name, f.path.filename().string(), e.error().message()));
            continue;
        }
        f.first = page;
        f.pages = e->size();
        for (const auto& img : *e) {
            const double w = img.width * 72.0 / img.dpi_x, h = img.height * 72.0 / img.dpi_y;
            const double s = std::min(1.0, 14400 / std::max(w, h));
            f.sizes.emplace_back(s * w, s * h);
            f.masks.push_back(img.soft_mask.has_value());
        }
        f.upright = f.ext == ".jpg" && upright_image::exif_orientation(f.bytes).value_or(1) != 1;
        page += f.pages;
        images.emplace_back(f.path.filename().string(),
                            std::make_shared<const Bytes>(std::move(f.bytes)));
        kept.push_back(std::move(f));
    }
    if (images.empty()) return;
    auto made = session.create_from_images_with_resolution(images, std::nullopt);
    if (!made) {
        t.failures.push_back(fmt::format("{}: {}", name, made.error().message()));
        return;
    }
    ++t.documents;
    const fs::path out = dir / "out.pdf";
    dovel_testing::write_file(out, (*made)->data(), (*made)->size());
    const auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()}, "", kPeerSeconds);
    if (check.exit_code == 0)
        ++t.checked;
    else
        t.failures.push_back(fmt::format("{}: qpdf --check: {}", name, check.out.substr(0, 200)));
    // Page sizes.
    const auto info = dovel_testing::run_tool({"pdfinfo", "-f", "1", "-l", std::to_string(page), out.string()}, "",
                                              kPeerSeconds);
    std::vector<std::pair<double, double>> shown;
    std::istringstream lines(info.out);
    for (std::string line; std::getline(lines, line);) {
        double w = 0, h = 0;
        int n = 0;
        if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf", &n, &w, &h) == 3) shown.emplace_back(w, h);
    }
    // The images again: JPEG and JPEG 2000 as stored, the rest as PNG.
    const fs::path back = dir / "back";
    fs::create_directories(back);
    dovel_testing::run_tool({"pdfimages", "-j", "-jp2", out.string(), (back / "j").string()}, "", kPeerSeconds);
    dovel_testing::run_tool({"pdfimages", "-png", out.string(), (back / "p").string()}, "", kPeerSeconds);
    const bool any_tiff = std::any_of(kept.begin(), kept.end(), [](const Extracted& f) { return f.ext == ".tif"; });
    if (any_tiff)
        dovel_testing::run_tool({"pdfimages", "-tiff", out.string(), (back / "t").string()}, "", kPeerSeconds);
    const auto j = numbered(back, "j"), p = numbered(back, "p"), tf = numbered(back, "t");
    // pdfimages numbers every image in page order, a soft mask right after
    // its image.
    int number = 0;
    for (const auto& f : kept) {
        for (std::size_t k = 0; k < f.pages; ++k) {
            const std::size_t at = f.first + k;
            ++t.sizes;
            if (at < shown.size() && std::abs(shown[at].first - f.sizes[k].first) <= 0.01 &&
                std::abs(shown[at].second - f.sizes[k].second) <= 0.01)
                ++t.sizes_ok;
            else
                t.failures.push_back(fmt::format("{}: {} page size", name, f.path.filename().string()));
            const int mine = number;
            number += f.masks[k] ? 2 : 1;
            if (f.ext == ".jpg" || f.ext == ".jp2") {
                if (f.upright) continue;
                std::size_t& same = f.ext == ".jpg" ? t.jpeg_same : t.jp2_same;
                std::size_t& all = f.ext == ".jpg" ? t.jpeg : t.jp2;
                ++all;
                const auto it = j.find(mine);
                const auto got = it == j.end() ? std::nullopt : dovel_testing::read_file(it->second);
                const auto input = dovel_testing::read_file(f.path);
                if (got && input && *got == *input)
                    ++same;
                else
                    t.failures.push_back(fmt::format("{}: {} not given back byte for byte", name, f.path.filename().string()));
                continue;
            }
            if (k > 0 || kPixelsTooLarge.contains(name)) continue;  // tifftopnm reads a TIFF's first page
            ++t.pixels;
            bool same = false;
            if (f.ext == ".png") {
                // Both PNGs through pngtopnm, so that 16-bit samples (kept
                // as 16 bits) are read alike on both sides.
                const auto want = peer_pnm("pngtopnm", f.path);
                const auto it = p.find(mine);
                const auto got = it == p.end() ? std::nullopt : peer_pnm("pngtopnm", it->second);
                same = want && got && want->width == got->width && want->height == got->height;
                for (std::size_t i = 0; same && i < std::size_t{want->width} * want->height; ++i)
                    for (std::size_t c = 0; same && c < 3; ++c)
                        same = got->samples[i * got->channels + (got->channels == 3 ? c : 0)] ==
                               want->samples[i * want->channels + (want->channels == 3 ? c : 0)];
            } else {
                // Both TIFFs through tifftopnm: CMYK pages meet the same
                // conversion to RGB.
                const auto it = tf.find(mine);
                const auto want = peer_pnm("tifftopnm", f.path);
                const auto got = it == tf.end() ? std::nullopt : peer_pnm("tifftopnm", it->second);
                same = want && got && want->width == got->width && want->height == got->height &&
                       want->samples == got->samples;
            }
            if (same)
                ++t.pixels_same;
            else
                t.failures.push_back(fmt::format("{}: {} pixels differ", name, f.path.filename().string()));
        }
    }
}

class ImagesCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(ImagesCorpus, ImagesBecomePagesTheToolsReadBack) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"pdfimages", "qpdf", "pdfinfo", "pngtopnm", "tifftopnm", "fax2tiff"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    const dovel_engine::session::Session session;
    Tally t;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string path = row.get("path");
        if (!path.starts_with(GetParam() + "/") || !path.ends_with(".pdf")) continue;
        check_file(row, session, t);
    }
    std::cout << fmt::format(
        "{}: {} files, {} images ({} refused), {} documents, qpdf --check {}/{}, JPEG {}/{}, JPEG 2000 {}/{}, "
        "pixels {}/{}, page sizes {}/{}\n",
        GetParam(), t.files, t.images, t.refused, t.documents, t.checked, t.documents, t.jpeg_same, t.jpeg,
        t.jp2_same, t.jp2, t.pixels_same, t.pixels, t.sizes_ok, t.sizes);
    for (const auto& f : t.failures) ADD_FAILURE() << f;
}

INSTANTIATE_TEST_SUITE_P(Categories, ImagesCorpus,
                         ::testing::Values("3d", "annotations", "basic", "damaged", "encrypted", "fonts", "forms-acro",
                                           "forms-xfa", "graphics", "images", "incremental", "large", "linearized",
                                           "pdf20", "pdfa", "signatures", "tagged", "text", "text-rtl-cjk",
                                           "xref-streams"),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace images_corpus
}  // namespace dovel_create
