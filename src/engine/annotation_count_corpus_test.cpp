// The annotation counts a pending summary gives without being finished (a
// count of redaction marks) against the finished summary's, for every
// subtype the finished summary lists and the kinds it leaves out, on every
// corpus file that opens with its summary pending. Split into shards.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/session.h"
#include "testing/corpus.h"

namespace {

using dovel_engine::session::Session;

constexpr std::size_t kShards = 4;

class AnnotationCountCorpus : public testing::TestWithParam<std::size_t> {};

TEST_P(AnnotationCountCorpus, PendingCountsAreTheFinishedSummarys) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    const auto rows = dovel_testing::read_manifest();
    std::size_t pending = 0, counted = 0;
    for (std::size_t i = GetParam(); i < rows.size(); i += kShards) {
        const std::string label = rows[i].get("path");
        auto bytes = dovel_testing::read_file(rows[i].path().string());
        if (!bytes) continue;
        const auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        std::set<std::string> subtypes = {"Redact", "Link", "Widget", "Popup", "Text"};
        {
            Session s;
            auto id = s.open("file.pdf", std::nullopt, shared, std::nullopt);
            if (!id) continue;
            for (const auto& a : s.get(*id)->info().annotations) subtypes.insert(a.subtype);
        }
        Session s;
        auto id = s.open("file.pdf", std::nullopt, shared, std::nullopt);
        if (!id || !s.get(*id)->info_pending()) continue;
        ++pending;
        std::vector<std::size_t> counts;
        for (const auto& subtype : subtypes) counts.push_back(s.get(*id)->annotation_count(subtype));
        EXPECT_TRUE(s.get(*id)->info_pending()) << label;
        const auto& list = s.get(*id)->info().annotations;
        std::size_t k = 0;
        for (const auto& subtype : subtypes) {
            const auto expected = static_cast<std::size_t>(
                std::count_if(list.begin(), list.end(), [&](const auto& a) { return a.subtype == subtype; }));
            EXPECT_EQ(counts[k++], expected) << label << " " << subtype;
            counted += expected;
        }
    }
    // Each shard holds about 180 files whose summary is put off, and about
    // 50 of their records.
    EXPECT_GT(pending, 150u);
    EXPECT_GT(counted, 40u);
}

INSTANTIATE_TEST_SUITE_P(Shards, AnnotationCountCorpus, testing::Range<std::size_t>(0, kShards));

}  // namespace
