// The tagging preview counts a page's images from its own reading of the
// content: the count must be the page-image listing's on every page of the
// corpus's image, graphics, basic and large files.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "edit/images/listing.h"
#include "engine/session.h"
#include "testing/corpus.h"

namespace {

TEST(AutotagCorpus, ImageCountsAreThePageListings) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    // `files` counts the documents that opened with an editor, `pages` only those pages whose
    // preview succeeded and was compared.
    std::size_t files = 0, pages = 0, with_images = 0;
    std::vector<std::string> differ;
    for (const char* category : {"images", "graphics", "basic", "large"}) {
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            auto bytes = dovel_testing::read_file(path);
            if (!bytes) continue;
            dovel_engine::session::Session s;
            auto id = s.open(path.filename().string(), path,
                             std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), std::nullopt);
            if (!id) continue;
            const auto* d = s.get(*id);
            if (!d || !d->editor) continue;
            ++files;
            const std::uint64_t n = d->info().page_count();
            for (std::uint64_t p = 0; p < n; ++p) {
                auto preview = d->autotag_preview(p);
                // A page without a preview has no count to compare, so it is passed over rather
                // than reported.
                if (!preview) continue;
                ++pages;
                auto listed = dovel_edit::images::page_images(d->editor->cos, p);
                // A failed listing counts as 0, the value `preview` also falls back to, so a page
                // whose images can't be listed either way still agrees.
                const std::uint64_t want = listed ? listed->size() : 0;
                with_images += want > 0;
                // Differences are collected instead of asserted on the spot, so one run names
                // every differing page. Page numbers are printed from 1.
                if (preview->unclassified_images != want) {
                    differ.push_back(fmt::format("{} page {}: {} against {}", path.filename().string(), p + 1,
                                                 preview->unclassified_images, want));
                }
            }
        }
    }
    // Printed on success too, because skipped files and pages leave no other trace of how much was
    // compared.
    std::printf("tagging preview image counts: %zu files, %zu pages (%zu with images), %zu differ\n", files, pages,
                with_images, differ.size());
    std::string list;
    for (const auto& m : differ) list += m + "\n";
    EXPECT_TRUE(differ.empty()) << list;
}

}  // namespace
