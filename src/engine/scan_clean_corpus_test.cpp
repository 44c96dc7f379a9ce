// The scan clean-up over every corpus file: each file opened by the COS
// layer, its pages classified, every target decoded, cleaned and encoded
// again at the tool's defaults; the work stays bounded and every picture
// left alone carries its reason.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cos/document/document.h"
#include "engine/scan_clean.h"
#include "model/document_source.h"
#include "testing/corpus.h"

namespace dovel_engine::scan_clean_sweep_test {

// Shard k takes files k, k + 4, k + 8 and so on, so the shards never share a file and together
// cover the list.
constexpr std::size_t kShards = 4;
// Processor time one file's clean-up may take at most.
constexpr double kFileSeconds = 20;

class ScanCleanSweep : public testing::TestWithParam<std::size_t> {};

TEST_P(ScanCleanSweep, EveryCorpusFileClassifiedAndWorked) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    const auto files = dovel_testing::corpus_pdfs();
    std::size_t opened = 0, with_targets = 0, images = 0, skipped = 0;
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) {
        auto bytes = dovel_testing::read_file(files[i]);
        ASSERT_TRUE(bytes);
        auto doc = dovel_cos::document::Document::open(
            std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        // A file that does not open is passed over, not counted as a failure; the printed total
        // shows how many did open.
        if (!doc) continue;
        ++opened;
        // Started after opening, so the limit covers reading the page boxes, cloning, classifying
        // and working, but not parsing the file.
        const auto started = std::chrono::steady_clock::now();
        std::vector<dovel_render::inspect::model::PageInfo> pages;
        std::vector<std::uint64_t> wanted;
        for (const auto& page : dovel_model::pages(*doc)) {
            // Page information is built from the document model alone, so the sweep needs no
            // renderer. Coverage is measured against the crop box.
            dovel_render::inspect::model::PageInfo info;
            const auto crop = page.crop(*doc);
            info.box = {static_cast<float>(crop[0]), static_cast<float>(crop[1]), static_cast<float>(crop[2]),
                        static_cast<float>(crop[3])};
            const auto [w, h] = page.display_size(*doc);
            info.width = static_cast<float>(w);
            info.height = static_cast<float>(h);
            info.rotation = static_cast<std::uint16_t>(page.rotation(*doc));
            // Pushed before the page itself, so the size is this page's 0-based index and `wanted`
            // stays ascending without duplicates, as `classify` requires.
            wanted.push_back(pages.size());
            pages.push_back(info);
            // Caps the work at the first 64 pages of a long document.
            if (pages.size() == 64) break;
        }
        scan_clean::ScanCleanJob job{doc->clone(), {}, {}, 0, scan_clean::ScanCleanSettings::default_()};
        scan_clean::classify(job, pages, wanted);
        if (!job.targets.empty()) ++with_targets;
        // The empty callback can't cancel, so an error here would be a real failure.
        auto worked = std::move(job).work({});
        ASSERT_TRUE(worked) << files[i];
        images += worked->report.images;
        skipped += worked->report.skipped.size();
        for (const auto& s : worked->report.skipped) {
            EXPECT_TRUE(s.reason.starts_with("it")) << files[i] << ": " << s.reason;
            EXPECT_FALSE(s.pages.empty()) << files[i];
        }
        for (const auto p : worked->report.pages_cleaned) EXPECT_LT(p, pages.size()) << files[i];
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_LT(seconds, kFileSeconds) << files[i];
    }
    std::cout << fmt::format("[scan clean-up sweep {}] {} files open, {} with targets, {} images cleaned, {} left alone\n",
                             GetParam(), opened, with_targets, images, skipped);
}

// The range excludes its end, giving 0 to 3. It has to follow `kShards`, or some files would never
// be visited.
INSTANTIATE_TEST_SUITE_P(Corpus, ScanCleanSweep, testing::Range<std::size_t>(0, kShards));

}  // namespace dovel_engine::scan_clean_sweep_test
