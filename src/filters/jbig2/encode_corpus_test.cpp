// Every 1-bit image of the corpus (CCITT, JBIG2, Flate and the rest), as
// pdfimages writes it, encoded as one generic region and decoded back by our
// decoder: every sample must come back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "filters/jbig2/decode.h"
#include "filters/jbig2/encode.h"
#include "testing/corpus.h"
#include "testing/pbm.h"

namespace dovel_filters::jbig2 {
namespace {

namespace fs = std::filesystem;

using dovel_testing::read_pbm;

TEST(Jbig2EncodeCorpus, EveryOneBitImageComesBack) {
    if (!dovel_testing::corpus_available() || std::getenv("DOVEL_NO_CORPUS"))
        GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdfimages")) GTEST_SKIP() << "pdfimages not found; skipping the JBIG2 encoding check";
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
            if (*back == raster) ++equal;
        }
        fs::remove_all(root.parent_path() / root.filename());
    }
    std::string encs;
    for (const auto& [e, n] : by_enc) encs += " " + e + " " + std::to_string(n);
    std::printf("JBIG2 encoding corpus: %zu files, %zu 1-bit images (%s), %zu back bit for bit\n", files, images,
                encs.c_str(), equal);
    EXPECT_EQ(equal, images);
    EXPECT_GE(images, 253u);
}

}  // namespace
}  // namespace dovel_filters::jbig2
