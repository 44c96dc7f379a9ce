// A session that serves the pages alone (`set_pages_only`) against one that
// serves everything, over the forms-xfa and signatures files of the corpus,
// each opened as `text` and `render` open a dynamic form: the display copy
// both make is byte for byte the same, and so are the entries of the
// signature fields; the pages-only session searches no file for the document
// time stamps no field holds, lets the pending part of a laid-out form's
// summary go unread and makes no render pool.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/session.h"
#include "testing/corpus.h"

namespace {

namespace pages_only_corpus_test {

using namespace dovel_engine;

document::Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                            std::istreambuf_iterator<char>());
}

std::vector<std::filesystem::path> files() {
    std::vector<std::filesystem::path> out = dovel_testing::corpus_pdfs("forms-xfa");
    for (auto& p : dovel_testing::corpus_pdfs("signatures")) out.push_back(std::move(p));
    return out;
}

struct Opened {
    std::unique_ptr<session::Session> session;
    const document::Document* doc = nullptr;
};

Opened open(const std::filesystem::path& path, const document::Bytes& bytes, bool pages_only) {
    Opened out{std::make_unique<session::Session>()};
    // One time for both: the rewrites of opening are dated.
    out.session->set_clock([] { return std::int64_t{1735689600}; });
    out.session->set_xfa_pages(1);
    out.session->set_xfa_pictures_off(true);
    out.session->set_xfa_never_saved(true);
    out.session->set_pages_only(pages_only);
    auto id = out.session->open(path.filename().string(), std::nullopt, bytes, std::nullopt);
    if (id) out.doc = out.session->get(*id);
    return out;
}

// The entries of a signature list but the time stamps no field holds, each
// as its field, whether it is signed, its verdict and whether it is shown.
std::vector<std::string> fields_of(const std::vector<dovel_sign::pdf::SignatureInfo>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) {
        if (s.field == "DocumentTimestamp" && s.doc_timestamp) continue;
        out.push_back(fmt::format("{} {} {} {}", s.field, s.signed_, static_cast<int>(s.verdict), s.verdict_shown));
    }
    return out;
}

TEST(PagesOnlySession, SameDisplayCopyAndSignaturesWithLessWork) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    const auto list = files();
    ASSERT_FALSE(list.empty());
    std::size_t scanned = 0, laid_out = 0;
    for (const auto& path : list) {
        SCOPED_TRACE(path.filename().string());
        const auto bytes = read_file(path);
        const Opened full = open(path, bytes, false);
        const Opened pages = open(path, bytes, true);
        ASSERT_EQ(full.doc == nullptr, pages.doc == nullptr);
        if (!full.doc) continue;
        ASSERT_TRUE(full.doc->display_bytes && pages.doc->display_bytes);
        EXPECT_TRUE(std::ranges::equal(*full.doc->display_bytes, *pages.doc->display_bytes));
        EXPECT_EQ(full.doc->read_only_text(), pages.doc->read_only_text());
        EXPECT_EQ(full.doc->xfa_report.has_value(), pages.doc->xfa_report.has_value());
        EXPECT_EQ(pages.doc->render_pool.workers(), 0u);
        // The same entries of the fields, without the time stamps outside
        // them, whose search the pages-only session never makes.
        ASSERT_TRUE(full.doc->signatures && pages.doc->signatures);
        EXPECT_EQ(fields_of(*full.doc->signatures), fields_of(*pages.doc->signatures));
        EXPECT_EQ(pages.doc->digest_cache->counts().full_scans, 0u);
        if (full.doc->digest_cache->counts().full_scans > 0) ++scanned;
        if (full.doc->xfa_report) {
            // Its notes finish the summary of a form laid out; unless
            // nothing reads them, when its pending part is let go unread.
            EXPECT_FALSE(full.doc->info_pending());
            EXPECT_FALSE(pages.doc->info_pending());
            if (!full.doc->info().outline.empty()) {
                ++laid_out;
                EXPECT_TRUE(pages.doc->info().outline.empty());
            }
        }
    }
    EXPECT_GT(scanned, 0u);
    EXPECT_GT(laid_out, 0u);
}

}  // namespace pages_only_corpus_test

}  // namespace
