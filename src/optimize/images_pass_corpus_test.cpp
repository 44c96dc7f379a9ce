// The image pass over the images category, Standard preset, saved in full
// as the optimisation job saves (object streams): no output larger than
// its input (except by the full save's own overhead on a file nothing
// shrinks, each printed); the median of our size over the size
// of gs's /ebook output at most 1.2; at most the size of qpdf's
// recompression on 95% of the files; every image above 225 ppi drawn at
// 150 ppi or less afterwards unless a rule keeps it; JBIG2 and CCITT images
// the pass wrote decode in pdfimages and mutool. gs, qpdf and pdfimages of
// the originals come from the shared peer cache; two shards.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "optimize/lib.h"
#include "optimize/test_fixture.h"
#include "testing/corpus.h"

namespace dovel_optimize {
namespace images_pass_corpus {

using dovel_cos::document::Document;

constexpr std::size_t kShards = 2;
constexpr double kMedianOverGs = 1.2;
constexpr double kAtMostQpdf = 0.95;
// Colour and grey images above 225 ppi go to 150, black-and-white ones
// above 450 to 300 (one pixel per inch of rounding allowed).
constexpr double kAbove = 225, kTarget = 151, kMonoAbove = 450, kMonoTarget = 301;

// Files larger than qpdf's recompression, each with its cause. Where no
// image changed, the difference is in the lossless passes and the full save
// (qpdf's object streams and Flate settings pack the rest tighter).
const std::map<std::string, std::string> kLargerThanQpdf = {
    {"images/pdfcpu_testImage.pdf", "no image changed; 0.1% over, in the full save"},
    {"images/pdfjs_S2.pdf", "no image changed (JPEG 2000 pictures with soft masks); 4% over, in the full save"},
    {"images/pdfjs_cmykjpeg.pdf", "no image changed (a CMYK JPEG); 4% over, in the full save"},
    {"images/pdfbox_JPXTestCMYK.pdf", "no image changed (JPEG 2000); qpdf compresses the 39 KB XMP packet we keep as stored"},
    {"images/pdfbox_JPXTestRGB.pdf", "no image changed (JPEG 2000); qpdf compresses the 39 KB XMP packet we keep as stored"},
    {"images/pdfjs_calrgb.pdf", "no image changed (a CalRGB picture); 2% over, in the full save"},
    {"images/pdfminer_issue-1008-inline-ascii85.pdf", "inline images only; one byte over, in the full save"},
    {"images/pysample_inline-image.pdf", "an inline image only; one byte over, in the full save"},
    {"images/qpdf_inline-image-colorspace-lookup.pdf", "inline images only; two bytes over, in the full save"},
    {"images/qpdf_nested-images.pdf", "no image changed; 3% over, in the full save"},
    {"images/qpdf_name-pound-images.pdf",
     "two uniform raw grey pictures: the recompression codes them JPEG (smaller than raw, as the rule asks), "
     "qpdf's Flate makes some 50 bytes of each"},
    {"images/pysample_imagemagick-lzw.pdf", "a 2 KB file: its small picture coded JPEG, about 200 bytes over qpdf's Flate"},
    {"images/pysample_imagemagick-ASCII85Decode.pdf",
     "a 2 KB file: its small picture coded JPEG, about 200 bytes over qpdf's Flate"},
};
// Images kept above the target resolution by a rule of the pass: file,
// then "page object generation" of each image as pdfimages lists it.
struct Kept {
    std::string cause;
    std::set<std::string> images;
};
const std::map<std::string, Kept> kKeptImages = {
    {"images/pdfjs_S2.pdf", {"an 8-bit indexed picture of many colours: only grey and RGB pictures are resampled", {"1 25 0"}}},
    {"images/qpdf_inline-images.pdf",
     {"grey pictures of about 100 x 100 pixels whose resampled coding is not smaller than their stored data",
      {"1 22 0",  "2 101 0", "2 105 0", "2 117 0", "2 121 0", "2 147 0", "2 159 0", "2 171 0", "2 191 0", "2 201 0",
       "2 203 0", "2 205 0", "2 207 0", "2 215 0", "2 231 0", "2 233 0", "2 241 0", "2 243 0", "2 245 0", "2 253 0",
       "2 257 0", "2 259 0", "2 267 0", "2 269 0", "2 271 0", "2 275 0", "2 85 0",  "2 89 0",  "2 93 0"}}},
};

bool kept(const std::string& file, const std::string& image) {
    auto it = kKeptImages.find(file);
    return it != kKeptImages.end() && it->second.images.contains(image);
}

double processor_seconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        getrusage(who, &u);
        total += double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

struct Listed {
    std::string page, type, enc, bpc, size;
    double ppi = 0;
};

// pdfimages -list rows by "page num gen" of the object.
std::map<std::string, Listed> listed(const std::string& out) {
    std::map<std::string, Listed> rows;
    for (const auto& r : fixture::table_rows(out)) {
        if (r.size() < 14) continue;
        const double x = std::atof(r[12].c_str()), y = std::atof(r[13].c_str());
        rows[r[0] + " " + r[10] + " " + r[11]] = Listed{r[0], r[2], r[8], r[7], r[14], std::max(x, y)};
    }
    return rows;
}

// Lines of a tool's complaints.
std::size_t errors(const std::string& err) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = err.find("rror", at)) != std::string::npos; ++at) ++n;
    return n;
}

class ImagePassCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ImagePassCorpus, ImagesCategory) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "gs", "pdfimages", "mutool"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found; skipping the image pass corpus test";
    const double cpu_start = processor_seconds();
    dovel_testing::TempDir tmp;
    const auto out_path = tmp / "out.pdf";
    const std::string o = out_path.string();
    std::vector<double> over_gs;
    std::size_t files = 0, within_qpdf = 0, above = 0, reduced = 0, coded = 0, save_overhead = 0;
    const auto all = dovel_testing::corpus_pdfs("images");
    for (std::size_t i = GetParam(); i < all.size(); i += kShards) {
        const auto& path = all[i];
        const std::string name = path.lexically_relative(dovel_testing::corpus_dir()).string();
        const std::string p = path.string();
        SCOPED_TRACE(name);
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes);
        const std::size_t in_size = bytes->size();
        auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        if (!opened || opened->security || opened->trailer.contains("Encrypt")) continue;
        auto check = dovel_testing::peer_run({"qpdf", "--check", p}, 120);
        if (check.exit_code != 0 && check.exit_code != 3) continue;
        Document doc = *opened;
        const Settings settings = Preset(Preset::Standard).settings();
        auto stats = optimize_with_progress(doc, settings, {});
        if (!stats) continue;  // no page tree: nothing changes
        // Saved as the optimisation job saves.
        dovel_cos::writer::WriteOptions options;
        options.object_streams = settings.object_streams;
        auto out = dovel_cos::writer::write_full(doc, options);
        auto plain = dovel_cos::writer::write_full(*opened, options);
        ASSERT_TRUE(out) << out.error().message();
        ASSERT_TRUE(dovel_testing::write_file(out_path, out->data(), out->size()));
        ++files;
        // A file the passes could not shrink may come out larger by the
        // full save's own cross-reference stream; nothing the passes did
        // may add to it.
        ASSERT_TRUE(plain) << plain.error().message();
        if (out->size() > in_size) {
            EXPECT_LE(out->size(), plain->size()) << "larger than the input and than its plain full save";
            ++save_overhead;
            std::cout << fmt::format("{}: {} bytes, {} in, as its plain full save ({})\n", name, out->size(), in_size,
                                     plain->size());
        }

        auto gs = dovel_testing::peer_run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                           "-dPDFSETTINGS=/ebook", "-sOutputFile=-", p},
                                          300);
        if (gs.exit_code == 0 && !gs.out.empty()) over_gs.push_back(double(out->size()) / double(gs.out.size()));
        auto q = dovel_testing::peer_run({"qpdf", "--object-streams=generate", "--recompress-flate", p, "-"}, 300);
        if (q.exit_code == 0 || q.exit_code == 3) {
            if (out->size() <= q.out.size() || kLargerThanQpdf.contains(name)) ++within_qpdf;
            else ADD_FAILURE() << fmt::format("{} bytes, qpdf {}", out->size(), q.out.size());
        }

        const auto before = listed(dovel_testing::peer_run({"pdfimages", "-list", p}, 120).out);
        const auto after = listed(dovel_testing::run_tool({"pdfimages", "-list", o}, "", 120).out);
        bool has_coded = false;
        // JBIG2 and CCITT images the pass wrote (those left as they were are
        // the originals' own, which the tools may not read either).
        for (const auto& [key, row] : after) {
            if (row.enc != "jbig2" && row.enc != "ccitt") continue;
            auto was = before.find(key);
            has_coded = has_coded || was == before.end() || was->second.enc != row.enc || was->second.size != row.size;
        }
        for (const auto& [key, row] : before) {
            // Inline images are no XObjects: the pass never sees them.
            if (row.type != "image" || key.find("[inline]") != std::string::npos) continue;
            auto it = after.find(key);
            if (it == after.end()) continue;  // merged or no longer drawn
            // Black and white before or after (two-valued pictures become
            // one bit): the one-bit resolutions.
            const bool mono = row.bpc == "1" || it->second.bpc == "1";
            if (row.ppi <= (mono ? kMonoAbove : kAbove)) continue;
            ++above;
            if (it->second.ppi <= (mono ? kMonoTarget : kTarget) || kept(name, key)) ++reduced;
            else std::cout << fmt::format("{}: image {} stays at {} ppi (was {}; {} {} bits)\n", name, key, it->second.ppi,
                                          row.ppi, row.enc, row.bpc);
        }
        if (has_coded) {
            // No more complaints than about the original's own images.
            ++coded;
            auto complaints = [&](const std::string& file, bool ours) {
                auto run = [&](const std::vector<std::string>& argv) {
                    return ours ? dovel_testing::run_tool(argv, "", 120) : dovel_testing::peer_run(argv, 120);
                };
                const auto png = run({"pdfimages", "-png", file, (tmp / "img").string()});
                const auto draw = run({"mutool", "draw", "-q", "-r", "20", "-c", "gray", "-o",
                                       (tmp / "page%d.pgm").string(), file});
                EXPECT_EQ(png.exit_code, 0) << png.err;
                EXPECT_EQ(draw.exit_code, 0) << draw.err;
                return std::pair{errors(png.err), errors(draw.err)};
            };
            const auto was = complaints(p, false), now = complaints(o, true);
            EXPECT_LE(now.first, was.first) << "pdfimages -png complains more";
            EXPECT_LE(now.second, was.second) << "mutool draw complains more";
        }
    }
    std::sort(over_gs.begin(), over_gs.end());
    const double median = over_gs.empty() ? 0 : over_gs[over_gs.size() / 2];
    const double qpdf_share = files ? double(within_qpdf) / double(files) : 1;
    std::cout << fmt::format(
        "shard {}: {} files ({} only larger than the input by the full save); median size over gs /ebook {:.3f} ({} "
        "compared); at most qpdf's {} ({:.3f}, {} excused); images above the thresholds brought to the targets or kept by "
        "a rule: {} of {}; {} outputs with JBIG2 or CCITT images decoded; {:.1f} s of processor time\n",
        GetParam(), files, save_overhead, median, over_gs.size(), within_qpdf, qpdf_share, kLargerThanQpdf.size(), reduced,
        above, coded,
        processor_seconds() - cpu_start);
    EXPECT_LE(median, kMedianOverGs);
    EXPECT_GE(qpdf_share, kAtMostQpdf);
    EXPECT_EQ(reduced, above);
}

INSTANTIATE_TEST_SUITE_P(Shards, ImagePassCorpus, ::testing::Range<std::size_t>(0, kShards));

}  // namespace images_pass_corpus
}  // namespace dovel_optimize
