// Every 1-bit image of the corpus (CCITT, JBIG2, Flate and the rest), as
// pdfimages writes it, encoded as one generic region and decoded back by our
// decoder, and by independent ones: poppler's (pdfimages) and mupdf's
// (mutool draw at 72 dpi) over a page that draws the encoded image at one
// pixel per point. Every sample must come back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "filters/jbig2/decode.h"
#include "filters/jbig2/encode.h"
#include "testing/corpus.h"
#include "testing/pbm.h"
#include "testing/pdf_builder.h"

namespace dovel_filters::jbig2 {
namespace {

namespace fs = std::filesystem;

using dovel_testing::Pbm;
using dovel_testing::read_pbm;

// A one-page file drawing the JBIG2 data as a width x height image at one
// pixel per point.
std::string page_of(const ByteVec& jbig2, std::uint32_t width, std::uint32_t height) {
    const std::string box = std::to_string(width) + " " + std::to_string(height);
    return dovel_testing::PdfBuilder()
        .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + box +
                       "] /Contents 4 0 R /Resources << /XObject << /Im 5 0 R >> >> >>")
        .stream(4, "", "q " + std::to_string(width) + " 0 0 " + std::to_string(height) + " 0 0 cm /Im Do Q")
        .stream(5,
                "/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                    std::to_string(height) + " /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /JBIG2Decode",
                std::string(jbig2.begin(), jbig2.end()))
        .build();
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

TEST(Jbig2EncodeCorpus, EveryOneBitImageComesBack) {
    if (!dovel_testing::corpus_available() || std::getenv("DOVEL_NO_CORPUS"))
        GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdfimages") || !dovel_testing::have_tool("mutool"))
        GTEST_SKIP() << "pdfimages or mutool not found; skipping the JBIG2 encoding check";
    std::map<std::string, std::string> passwords;
    for (const auto& row : dovel_testing::read_manifest())
        if (auto p = dovel_testing::manifest_password(row.get("notes"))) passwords[row.get("path")] = *p;
    std::size_t files = 0, images = 0, equal = 0;
    std::map<std::string, std::size_t> by_enc;
    dovel_testing::TempDir tmp;
    for (const fs::path& file : dovel_testing::corpus_pdfs()) {
        const std::string rel = fs::relative(file, dovel_testing::corpus_dir()).string();
        std::vector<std::string> pw;
        if (auto it = passwords.find(rel); it != passwords.end()) pw = {"-upw", it->second};
        std::vector<std::string> list{"pdfimages", "-list"};
        list.insert(list.end(), pw.begin(), pw.end());
        list.push_back(file.string());
        const auto run = dovel_testing::peer_run(list, 120);
        // The 1-bit one-component images, by their index in the list.
        std::vector<std::pair<std::size_t, std::string>> wanted;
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
                wanted.emplace_back(index, cols[8]);
            ++index;
        }
        if (wanted.empty()) continue;
        ++files;
        const fs::path root = tmp / std::to_string(files);
        std::vector<std::string> extract{"pdfimages"};
        extract.insert(extract.end(), pw.begin(), pw.end());
        extract.insert(extract.end(), {file.string(), root.string()});
        ASSERT_EQ(dovel_testing::run_tool(extract, "", 600).exit_code, 0) << rel;
        for (const auto& [i, enc] : wanted) {
            char name[32];
            std::snprintf(name, sizeof name, "-%03zu.pbm", i);
            const std::string id = rel + " image " + std::to_string(i);
            auto pbm = read_pbm(root.string() + name);
            ASSERT_TRUE(pbm) << id << ": pdfimages wrote no PBM";
            ++images;
            ++by_enc[enc];
            // Our rasters have 0 for black: the PBM bits inverted, the
            // padding bits cleared.
            const std::size_t row = (std::size_t(pbm->width) + 7) / 8;
            ByteVec raster(row * pbm->height);
            for (std::size_t k = 0; k < raster.size(); ++k) raster[k] = std::uint8_t(~pbm->rows[k]);
            if (pbm->width % 8)
                for (std::size_t y = 0; y < pbm->height; ++y)
                    raster[y * row + row - 1] &= std::uint8_t(0xFF << (8 - pbm->width % 8));
            auto encoded = encode_jbig2_generic(raster, pbm->width, pbm->height);
            ASSERT_TRUE(encoded) << id << ": " << encoded.error().message();
            std::uint64_t budget = std::uint64_t(1) << 40;
            auto back = decode::decode_jbig2_within(*encoded, std::nullopt, pbm->width, pbm->height, UINT64_MAX,
                                                    budget);
            ASSERT_TRUE(back) << id << ": " << back.error().message();
            EXPECT_TRUE(*back == raster) << id << ": samples differ after the round trip";
            // Independent decoders read the encoding alike.
            const fs::path pdf = tmp / "page.pdf";
            {
                const std::string text = page_of(*encoded, pbm->width, pbm->height);
                std::ofstream(pdf, std::ios::binary).write(text.data(), std::streamsize(text.size()));
            }
            ASSERT_EQ(dovel_testing::run_tool({"pdfimages", pdf.string(), (tmp / "poppler").string()}, "", 300).exit_code,
                      0)
                << id;
            // The rows without their padding bits, which PBM writers fill as
            // they like.
            auto bits = [&](ByteVec rows) {
                rows.resize(row * pbm->height);
                if (pbm->width % 8)
                    for (std::size_t y = 0; y < pbm->height; ++y)
                        rows[y * row + row - 1] &= std::uint8_t(0xFF << (8 - pbm->width % 8));
                return rows;
            };
            const ByteVec want = bits(pbm->rows);
            auto poppler = read_pbm(tmp / "poppler-000.pbm");
            const bool poppler_same = poppler && poppler->width == pbm->width && bits(poppler->rows) == want;
            EXPECT_TRUE(poppler_same) << id << ": pdfimages reads our encoding differently";
            ASSERT_EQ(dovel_testing::run_tool({"mutool", "draw", "-q", "-r", "72", "-c", "gray", "-o",
                                               (tmp / "mupdf.pgm").string(), pdf.string()},
                                              "", 300)
                          .exit_code,
                      0)
                << id;
            auto mupdf = read_pgm_as_bits(tmp / "mupdf.pgm");
            const bool mupdf_same = mupdf && mupdf->width == pbm->width && mupdf->rows == want;
            EXPECT_TRUE(mupdf_same) << id << ": mutool draws our encoding differently";
            if (*back == raster && poppler_same && mupdf_same) ++equal;
        }
        fs::remove_all(root.parent_path() / root.filename());
    }
    std::string encs;
    for (const auto& [e, n] : by_enc) encs += " " + e + " " + std::to_string(n);
    std::printf("JBIG2 encoding corpus: %zu files, %zu 1-bit images (%s), %zu back bit for bit in ours, pdfimages "
                "and mutool\n",
                files, images,
                encs.c_str(), equal);
    EXPECT_EQ(equal, images);
    EXPECT_GE(images, 253u);
}

}  // namespace
}  // namespace dovel_filters::jbig2
