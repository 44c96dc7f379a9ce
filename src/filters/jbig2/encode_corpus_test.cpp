// Every 1-bit image of the corpus (CCITT, JBIG2, Flate and the rest), as
// pdfimages writes it, encoded as one generic region, with the shortest
// coding of encode_jbig2 and, for the images of one file together, around a
// shared dictionary; each encoding is decoded back by our decoder and by
// independent ones: poppler's (pdfimages) and mupdf's (mutool draw at 72 dpi)
// over a file of one page per encoded image at one pixel per point. Every
// sample must come back. The shortest coding is measured against our Group 4
// encoder on the images that repeat their shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "filters/ccitt.h"
#include "filters/jbig2/decode.h"
#include "filters/jbig2/encode.h"
#include "filters/jbig2/symbols.h"
#include "testing/corpus.h"
#include "testing/pbm.h"
#include "testing/pdf_builder.h"

namespace dovel_filters::jbig2 {
namespace {

namespace fs = std::filesystem;

using dovel_testing::Pbm;
using dovel_testing::read_pbm;

// Workers checking files side by side (peers included).
constexpr unsigned kWorkers = 4;

// One encoded image to read back.
struct Encoded {
    const ByteVec* jbig2;
    std::uint32_t width, height;
    const ByteVec* want;  // PBM rows (1 black), padding bits cleared
};

// A file of one page per image, each drawing its JBIG2 data at one pixel
// per point, every image naming the globals when there are any.
std::string file_of(const std::vector<Encoded>& images, const ByteVec* globals) {
    dovel_testing::PdfBuilder b;
    std::string kids;
    const std::uint32_t first = globals ? 4 : 3;
    for (std::size_t i = 0; i < images.size(); ++i) kids += std::to_string(first + 3 * i) + " 0 R ";
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(images.size()) + " >>");
    if (globals) b.stream(3, "", std::string(globals->begin(), globals->end()));
    for (std::size_t i = 0; i < images.size(); ++i) {
        const Encoded& e = images[i];
        const auto n = std::uint32_t(first + 3 * i);
        const std::string w = std::to_string(e.width), h = std::to_string(e.height);
        b.object(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h + "] /Contents " +
                        std::to_string(n + 1) + " 0 R /Resources << /XObject << /Im " + std::to_string(n + 2) +
                        " 0 R >> >> >>")
            .stream(n + 1, "", "q " + w + " 0 0 " + h + " 0 0 cm /Im Do Q")
            .stream(n + 2,
                    "/Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
                        " /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /JBIG2Decode" +
                        (globals ? " /DecodeParms << /JBIG2Globals 3 0 R >>" : ""),
                    std::string(e.jbig2->begin(), e.jbig2->end()));
    }
    return b.build();
}

// The grey samples of a binary PGM (P5), each as black (1) or white (0).
std::optional<Pbm> read_pgm_as_bits(const fs::path& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes || bytes->size() < 3 || (*bytes)[0] != 'P' || (*bytes)[1] != '5') return std::nullopt;
    std::size_t i = 2;
    std::vector<std::uint32_t> nums;
    while (nums.size() < 3 && i < bytes->size()) {
        const std::uint8_t c = (*bytes)[i];
        if (c >= '0' && c <= '9') {
            std::uint32_t v = 0;
            while (i < bytes->size() && (*bytes)[i] >= '0' && (*bytes)[i] <= '9') v = v * 10 + ((*bytes)[i++] - '0');
            nums.push_back(v);
            continue;
        }
        ++i;
    }
    if (nums.size() < 3) return std::nullopt;
    ++i;
    Pbm p{nums[0], nums[1], {}};
    const std::size_t row = (std::size_t(p.width) + 7) / 8;
    if (bytes->size() < i + std::size_t(p.width) * p.height) return std::nullopt;
    p.rows.assign(row * p.height, 0);
    for (std::size_t y = 0; y < p.height; ++y)
        for (std::size_t x = 0; x < p.width; ++x)
            if ((*bytes)[i + y * p.width + x] < 128) p.rows[y * row + x / 8] |= std::uint8_t(0x80 >> (x % 8));
    return p;
}

// The rows without their padding bits, which PBM writers fill as they like.
ByteVec without_padding(ByteVec rows, std::uint32_t width, std::uint32_t height) {
    const std::size_t row = (std::size_t(width) + 7) / 8;
    rows.resize(row * height);
    if (width % 8)
        for (std::size_t y = 0; y < height; ++y) rows[y * row + row - 1] &= std::uint8_t(0xFF << (8 - width % 8));
    return rows;
}

// What pdfimages and mutool read differently from the images, one text
// per image and peer.
std::vector<std::string> peer_faults(const std::vector<Encoded>& images, const ByteVec* globals,
                                     const fs::path& dir, const std::vector<std::string>& names) {
    std::vector<std::string> faults;
    if (images.empty()) return faults;
    fs::create_directories(dir);
    const fs::path pdf = dir / "encoded.pdf";
    {
        const std::string text = file_of(images, globals);
        std::ofstream(pdf, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    }
    if (dovel_testing::run_tool({"pdfimages", pdf.string(), (dir / "poppler").string()}, "", 600).exit_code != 0)
        faults.push_back(names[0] + ": pdfimages failed on our encodings");
    if (dovel_testing::run_tool({"mutool", "draw", "-q", "-r", "72", "-c", "gray", "-o", (dir / "mupdf-%d.pgm").string(),
                                 pdf.string()},
                                "", 600)
            .exit_code != 0)
        faults.push_back(names[0] + ": mutool failed on our encodings");
    for (std::size_t i = 0; i < images.size(); ++i) {
        const Encoded& e = images[i];
        char name[48];
        std::snprintf(name, sizeof name, "poppler-%03zu.pbm", i);
        auto poppler = read_pbm(dir / name);
        if (!poppler || poppler->width != e.width || without_padding(poppler->rows, e.width, e.height) != *e.want)
            faults.push_back(names[i] + ": pdfimages reads our encoding differently");
        auto mupdf = read_pgm_as_bits(dir / ("mupdf-" + std::to_string(i + 1) + ".pgm"));
        if (!mupdf || mupdf->width != e.width || mupdf->rows != *e.want)
            faults.push_back(names[i] + ": mutool draws our encoding differently");
    }
    fs::remove_all(dir);
    return faults;
}

// One 1-bit image: its raster (0 black) and encodings.
struct Image {
    std::string id;
    std::uint32_t width = 0, height = 0;
    ByteVec want;    // PBM rows, padding cleared
    ByteVec raster;  // ours: a sample 0 black
    ByteVec generic, best;
    std::size_t g4 = 0;
    bool text_like = false;
    bool back = true;  // every encoding came back through our decoder
    // The first image of the file with the same samples (a page that draws
    // one image object again): its encodings and checks stand for this one,
    // the encoders giving the same bytes for the same samples.
    std::optional<std::size_t> same_as;
};

struct FileResult {
    std::string rel;
    std::vector<Image> images;
    std::vector<std::string> faults;
    bool shared = false;  // coded around a shared dictionary
    std::size_t shared_bytes = 0, alone_bytes = 0;
};

// Images that repeat their shapes: at least 100 marks coded as symbols,
// each distinct symbol used twice on average.
bool text_like(const ByteVec& raster, std::uint32_t width) {
    const auto page = symbols::page(raster, width);
    return page && page->occurrences.size() >= 100 && page->occurrences.size() >= 2 * page->symbols.size();
}

// Files pdfimages can't list before it is stopped, with the cause: they give
// no image to encode.
const std::map<std::string, std::string> kNotListed = {
    {"damaged/pdfjs_bomb_giant.pdf",
     "pdfimages -list decodes its 100,000 x 100,000 pages for minutes and past 2 GB before listing any image"},
};

std::optional<FileResult> check_file(const fs::path& file, const std::string& rel, const std::vector<std::string>& pw,
                                     const fs::path& dir) {
    if (kNotListed.contains(rel)) return std::nullopt;
    std::vector<std::string> list{"pdfimages", "-list"};
    list.insert(list.end(), pw.begin(), pw.end());
    list.push_back(file.string());
    const auto run = dovel_testing::peer_run(list, 120);
    // The 1-bit one-component images, by their index in the list.
    std::vector<std::size_t> wanted;
    std::istringstream lines(run.out);
    std::string line;
    std::size_t index = 0;
    for (int n = 0; std::getline(lines, line); ++n) {
        if (n < 2) continue;
        std::istringstream f(line);
        std::vector<std::string> cols;
        for (std::string c; f >> c;) cols.push_back(c);
        if (cols.size() < 12) continue;
        if ((cols[2] == "image" || cols[2] == "stencil" || cols[2] == "mask" || cols[2] == "smask") &&
            cols[6] == "1" && cols[7] == "1")
            wanted.push_back(index);
        ++index;
    }
    if (wanted.empty()) return std::nullopt;
    FileResult result;
    result.rel = rel;
    fs::create_directories(dir);
    const fs::path root = dir / "image";
    std::vector<std::string> extract{"pdfimages"};
    extract.insert(extract.end(), pw.begin(), pw.end());
    extract.insert(extract.end(), {file.string(), root.string()});
    if (dovel_testing::run_tool(extract, "", 600).exit_code != 0) {
        result.faults.push_back(rel + ": pdfimages could not extract the images");
        return result;
    }
    for (std::size_t i : wanted) {
        char name[48];
        std::snprintf(name, sizeof name, "-%03zu.pbm", i);
        Image im;
        im.id = rel + " image " + std::to_string(i);
        auto pbm = read_pbm(root.string() + name);
        if (!pbm) {
            result.faults.push_back(im.id + ": pdfimages wrote no PBM");
            continue;
        }
        im.width = pbm->width;
        im.height = pbm->height;
        im.want = without_padding(pbm->rows, im.width, im.height);
        // Our rasters have 0 for black: the PBM bits inverted, the padding
        // bits cleared.
        im.raster.resize(im.want.size());
        for (std::size_t k = 0; k < im.raster.size(); ++k) im.raster[k] = std::uint8_t(~im.want[k]);
        im.raster = without_padding(std::move(im.raster), im.width, im.height);
        for (std::size_t k = 0; k < result.images.size() && !im.same_as; ++k) {
            const Image& earlier = result.images[k];
            if (!earlier.same_as && earlier.width == im.width && earlier.height == im.height && earlier.want == im.want)
                im.same_as = k;
        }
        if (im.same_as) {
            const Image& earlier = result.images[*im.same_as];
            im.generic = earlier.generic;
            im.best = earlier.best;
            im.g4 = earlier.g4;
            im.text_like = earlier.text_like;
            im.back = earlier.back;
            im.want.clear();
            im.raster.clear();
            result.images.push_back(std::move(im));
            continue;
        }
        auto generic = encode_jbig2_generic(im.raster, im.width, im.height);
        auto best = encode_jbig2(im.raster, im.width, im.height);
        if (!generic || !best) {
            result.faults.push_back(im.id + ": the encoder refused the image: " +
                                    (generic ? best : generic).error().message());
            continue;
        }
        // The shortest coding is the one the whole codings give: the
        // threshold-2 plan where strictly shorter than the threshold-1
        // plan, the symbol coding where strictly shorter than the generic.
        if (auto page = symbols::page(im.raster, im.width)) {
            auto chosen = symbols::plan(*page, im.width, im.height, 1, nullptr);
            auto twice = symbols::plan(*page, im.width, im.height, 2, nullptr);
            if (twice && (!chosen || twice->size() < chosen->size())) chosen = std::move(twice);
            if ((chosen && chosen->size() < generic->size() ? *chosen : *generic) != *best)
                result.faults.push_back(im.id + ": the shortest coding is not the shortest of the whole codings");
        } else if (*best != *generic) {
            result.faults.push_back(im.id + ": a symbol coding without the page's symbols");
        }
        im.generic = std::move(*generic);
        im.best = std::move(*best);
        // The Group 4 size where that encoder takes the image.
        if (auto g4 = ccitt::encode_g4(im.raster, im.width, im.height)) {
            im.g4 = g4->size();
            im.text_like = text_like(im.raster, im.width);
        }
        for (const ByteVec* e : {&im.generic, &im.best}) {
            std::uint64_t budget = std::uint64_t(1) << 40;
            auto back = decode::decode_jbig2_within(*e, std::nullopt, im.width, im.height, UINT64_MAX, budget);
            if (!back || *back != im.raster) {
                im.back = false;
                result.faults.push_back(im.id + ": samples differ after the round trip" +
                                        (e == &im.best ? " of the shortest coding" : ""));
            }
        }
        result.images.push_back(std::move(im));
    }
    fs::remove_all(dir);

    // Every encoding through the peers: the generic one and the shortest
    // where it differs.
    std::vector<Encoded> alone;
    std::vector<std::string> names;
    for (const Image& im : result.images) {
        if (im.same_as) continue;
        alone.push_back({&im.generic, im.width, im.height, &im.want});
        names.push_back(im.id);
        if (im.best != im.generic) {
            alone.push_back({&im.best, im.width, im.height, &im.want});
            names.push_back(im.id + " (symbol coding)");
        }
    }
    for (auto& f : peer_faults(alone, nullptr, dir / "alone", names)) result.faults.push_back(f);

    // The images of the file around one dictionary.
    if (result.images.size() >= 2) {
        std::vector<RasterView> views;
        // A repeated image's samples are its first occurrence's.
        auto samples = [&](const Image& im) -> const ByteVec& {
            return im.same_as ? result.images[*im.same_as].raster : im.raster;
        };
        for (const Image& im : result.images) views.push_back({samples(im), im.width, im.height});
        auto shared = encode_jbig2_shared(views);
        if (!shared) {
            result.faults.push_back(rel + ": shared coding refused: " + shared.error().message());
        } else if (*shared) {
            result.shared = true;
            result.shared_bytes = (*shared)->globals.size();
            std::vector<Encoded> pages;
            std::vector<std::string> page_names;
            for (std::size_t k = 0; k < result.images.size(); ++k) {
                const Image& im = result.images[k];
                result.alone_bytes += im.best.size();
                const auto& entry = (*shared)->pages[k];
                if (!entry) {
                    result.shared_bytes += im.best.size();
                    continue;
                }
                result.shared_bytes += entry->size();
                std::uint64_t budget = std::uint64_t(1) << 40;
                auto back = decode::decode_jbig2_within(*entry, ByteView((*shared)->globals), im.width, im.height,
                                                        UINT64_MAX, budget);
                if (!back || *back != samples(im))
                    result.faults.push_back(im.id + ": samples differ after the round trip of the shared coding");
                pages.push_back({&*entry, im.width, im.height, im.same_as ? &result.images[*im.same_as].want : &im.want});
                page_names.push_back(im.id + " (shared dictionary)");
            }
            for (auto& f : peer_faults(pages, &(*shared)->globals, dir / "shared", page_names))
                result.faults.push_back(f);
        }
    }
    return result;
}

TEST(Jbig2EncodeCorpus, EveryOneBitImageComesBack) {
    if (!dovel_testing::corpus_available() || std::getenv("DOVEL_NO_CORPUS"))
        GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdfimages") || !dovel_testing::have_tool("mutool"))
        GTEST_SKIP() << "pdfimages or mutool not found; skipping the JBIG2 encoding check";
    std::map<std::string, std::string> passwords;
    for (const auto& row : dovel_testing::read_manifest())
        if (auto p = dovel_testing::manifest_password(row.get("notes"))) passwords[row.get("path")] = *p;
    const std::vector<fs::path> files = dovel_testing::corpus_pdfs();
    std::vector<std::optional<FileResult>> results(files.size());
    dovel_testing::TempDir tmp;
    // The largest files first, so that none is left to run alone at the end.
    std::vector<std::size_t> by_size(files.size());
    std::iota(by_size.begin(), by_size.end(), std::size_t(0));
    std::stable_sort(by_size.begin(), by_size.end(),
                     [&](std::size_t a, std::size_t b) { return fs::file_size(files[a]) > fs::file_size(files[b]); });
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> workers;
    for (unsigned w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            for (std::size_t k; (k = next++) < files.size();) {
                const std::size_t i = by_size[k];
                const std::string rel = fs::relative(files[i], dovel_testing::corpus_dir()).string();
                std::vector<std::string> pw;
                if (auto it = passwords.find(rel); it != passwords.end()) pw = {"-upw", it->second};
                results[i] = check_file(files[i], rel, pw, tmp / ("worker" + std::to_string(w)));
            }
        });
    workers.clear();  // joins

    std::size_t file_count = 0, images = 0, equal = 0, text = 0, text_within = 0, shared_files = 0,
                shared_smaller = 0, symbolic = 0, no_g4 = 0, repeated = 0;
    std::string over;
    for (const auto& r : results) {
        if (!r) continue;
        ++file_count;
        for (const std::string& f : r->faults) ADD_FAILURE() << f;
        for (const Image& im : r->images) {
            ++images;
            bool peers_ok = true;
            const std::string& checked = im.same_as ? r->images[*im.same_as].id : im.id;
            for (const std::string& f : r->faults)
                if (f.rfind(checked + ":", 0) == 0 || f.rfind(checked + " (symbol coding):", 0) == 0) peers_ok = false;
            if (im.back && peers_ok) ++equal;
            if (im.best != im.generic) ++symbolic;
            if (im.g4 == 0) ++no_g4;
            if (im.same_as) ++repeated;
            if (!im.text_like) continue;
            ++text;
            if (im.best.size() <= im.g4) ++text_within;
            over += "  " + im.id + " (" + std::to_string(im.width) + " × " + std::to_string(im.height) +
                    "): " + std::to_string(im.best.size()) + " bytes against Group 4's " + std::to_string(im.g4) +
                    (im.best.size() <= im.g4 ? "\n" : ", larger\n");
        }
        if (r->shared) {
            ++shared_files;
            if (r->shared_bytes < r->alone_bytes) ++shared_smaller;
            std::printf("shared dictionary: %s, %zu images: %zu bytes against %zu coded alone\n", r->rel.c_str(),
                        r->images.size(), r->shared_bytes, r->alone_bytes);
        }
    }
    std::printf("JBIG2 encoding corpus: %zu files, %zu 1-bit images (%zu symbol-coded, %zu repeating an earlier image of their file), %zu back bit for bit in ours, "
                "pdfimages and mutool (%zu beyond our Group 4 encoder); %zu text-like images, %zu of them at most their Group 4 size; %zu files coded "
                "around a shared dictionary, %zu of them smaller than coded alone\n%s",
                file_count, images, symbolic, repeated, equal, no_g4, text, text_within, shared_files, shared_smaller, over.c_str());
    EXPECT_EQ(equal, images);
    EXPECT_GE(images, 253u);
    EXPECT_GE(text_within * 10, text * 9) << "the shortest coding is larger than Group 4 on more than 10% of the "
                                            "text-like images";
    // Images that share few shapes gain nothing from a shared dictionary;
    // those that do must come out smaller.
    EXPECT_GE(shared_smaller, 1u);
}

}  // namespace
}  // namespace dovel_filters::jbig2
