// Corpus check of the render pool: every page of every basic, text, large
// and images file, drawn and read through a pool of seven workers (which
// share their decoded pictures), equals the one-shot renderer's pixels byte
// for byte and its page text, results taken as they come.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "render/raster.h"
#include "render/raster/pool.h"
#include "testing/corpus.h"

namespace dovel_render::raster::pool {
namespace {

using namespace std::chrono_literals;

// For each PDF of the category named by the test parameter, a fresh pool receives every page
// twice, once for pixels and once for text. The results are drained in whatever order they finish,
// and each is compared with what a single PageRenderer gives for the same request. Mismatches are
// tallied per file and described in one list reported at the end.
class PoolCorpus : public ::testing::TestWithParam<const char*> {};

TEST_P(PoolCorpus, PoolOfSevenEqualsTheOneShotRenderer) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    const std::string category = GetParam();
    std::size_t files = 0, pages = 0, results = 0;
    std::vector<std::string> differing;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (row.get("category") != category || row.path().extension() != ".pdf") continue;
        auto data = dovel_testing::read_file(row.path());
        ASSERT_TRUE(data) << row.get("path");
        ++files;
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*data));
        RenderConfig config;
        config.system_fonts = true;  // as the session's display pools
        if (const auto pw = dovel_testing::manifest_password(row.get("notes")))
            config.password = std::make_shared<const std::string>(*pw);
        PageRenderer one(bytes, config);
        const std::size_t count = std::max<std::size_t>(one.page_count(), 1);  // page 1 of an unopened file fails alike
        pages += count;
        auto pool = RenderPool::with_mode(bytes, 7, config, RenderPool::Mode::Working);
        // Page p gets order values 2p for its pixels and 2p + 1 for its text, so page 3 enters as
        // 6 and 7 and earlier pages are served first.
        std::uint64_t order = 0;
        for (std::uint64_t p = 0; p < count; ++p) {
            RenderRequest px;
            px.page = p;
            ASSERT_TRUE(pool.submit(px, order++));
            ASSERT_TRUE(pool.submit(RenderRequest::text(p), order++));
        }
        std::size_t got = 0, same = 0;
        while (got < 2 * count) {
            // The wait is bounded so that a lost result fails the test instead of hanging it.
            auto r = pool.take(120'000ms);
            ASSERT_TRUE(r) << row.get("path") << ": no result after " << got;
            ++got;
            // Workers finish out of order, so the reference is drawn from the request carried by
            // the result, not from a running page number.
            const auto want = one.render(r->request);
            bool equal = r->error == want.error && r->width == want.width && r->height == want.height &&
                         r->pixels.data == want.pixels.data && (r->text == nullptr) == (want.text == nullptr);
            // The null comparison above has already matched both sides, so a non-null want.text
            // means r->text can be dereferenced too.
            if (equal && want.text)
                equal = r->text->plain_text() == want.text->plain_text() && r->text->lines == want.text->lines &&
                        r->text->space_before == want.text->space_before;
            if (equal) ++same;
            else if (differing.size() < 40)
                differing.push_back(row.get("path") + " page " + std::to_string(r->request.page + 1) +
                                    (r->request.text_only ? " text" : " pixels") + (r->error ? ": " + *r->error : ""));
        }
        results += got;
        EXPECT_EQ(same, got) << row.get("path");
        // With all 2 * count results taken, anything still queued would be a duplicate delivery.
        EXPECT_FALSE(pool.take(0ms)) << row.get("path");
    }
    // Without this, a category matching no file would pass with nothing compared.
    EXPECT_GT(files, 0u);
    std::string list;
    for (const auto& d : differing) list += "\n  " + d;
    EXPECT_TRUE(differing.empty()) << differing.size() << " results differ:" << list;
    std::printf("%s: %zu files, %zu pages, %zu results compared, %zu differ\n", category.c_str(), files, pages,
                results, differing.size());
}

INSTANTIATE_TEST_SUITE_P(Categories, PoolCorpus, ::testing::Values("basic", "text", "large", "images"));

}  // namespace
}  // namespace dovel_render::raster::pool
