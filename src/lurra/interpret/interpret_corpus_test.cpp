// The interpreter over every page of every corpus file that opens: the page
// content run with the recording device in 64 KiB windows, in 4 KiB windows
// and whole must give the same calls, end balanced (one state, no refused
// save, no group open, no pop without its push) and take under a second of
// processor time. Sharded for ctest.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include <fmt/format.h>

#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/interpret/recording_device.h"
#include "lurra/syntax/page/content_reader.h"
#include "lurra/syntax/pdf.h"
#include "sweep/walk.h"
#include "testing/corpus.h"

namespace {

using namespace lurra_interpret;
using Clock = dovel_sweep::Clock;

// Used both as the row stride and as the number of test instances; the two must agree, or rows
// would be missed or run twice. Shard 3 takes rows 3, 11, 19 and so on.
constexpr std::size_t kShards = 8;
// Applied to each window's run separately, not to the three together.
constexpr auto kPageLimit = std::chrono::seconds(1);
// 0 stands for the whole content at once. check_page compares exactly three results by index, so
// another window size needs that comparison extended as well.
constexpr std::size_t kWindows[] = {65'536, 4'096, 0};

// Totals of one shard. Problems are gathered as text and reported at the end, so one bad page does
// not stop the rest from being checked.
struct Tally {
    std::size_t files = 0, opened = 0, pages = 0, same = 0, balanced = 0, content_bytes = 0;
    std::uint64_t calls = 0;
    double slowest = 0;
    std::string slowest_page;
    std::vector<std::string> problems;
};

std::vector<std::uint8_t> page_content(const lurra_syntax::page::Page& page) {
    auto reader = page.content_reader();
    std::vector<std::uint8_t> out;
    // The condition does the work: each call reads up to 1 MiB into the buffer, until one returns
    // 0.
    while (reader.read_into(out, 1 << 20) != 0) {
    }
    return out;
}

void check_page(const lurra_syntax::pdf::Pdf& doc, const lurra_syntax::page::Page& page, const std::string& where,
                Tally& t) {
    const auto content = page_content(page);
    t.content_bytes += content.size();
    const auto m = page.initial_transform(true);
    const auto [w, h] = page.render_dimensions();
    interpret::InterpreterSettings settings;
    // One cache serves all three runs, so a later window can meet entries left by an earlier one.
    // The context and the device are made anew for each run, which keeps state and digests
    // separate.
    cache::InterpreterCache cache;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> results;
    bool balanced = true;
    for (std::size_t window : kWindows) {
        // The time includes building the context but not reading the content, which was done once
        // above.
        const auto start = Clock::now();
        context::Context ctx = context::Context::new_page(types::Affine{m}, types::Rect{0, 0, w, h}, cache,
                                                          &doc.xref, settings);
        device::RecordingDevice dev(0);  // digests only
        interpret::interpret_page_content(content, window, page.resources(), ctx, dev);
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        if (secs > t.slowest) {
            t.slowest = secs;
            t.slowest_page = where;
        }
        if (secs > std::chrono::duration<double>(kPageLimit).count())
            t.problems.push_back(fmt::format("{}: {:.2f} s of processor time", where, secs));
        // Digest and count are compared as a pair, but the message below prints only the counts;
        // it can show three equal numbers when just the digests differ.
        results.emplace_back(dev.digest(), dev.call_count());
        // Clips still open at the end are accepted; only a negative count, more pops than pushes,
        // fails.
        if (ctx.states.size() != 1 || !ctx.refused_saves.empty() || dev.open_groups() != 0 ||
            dev.unmatched_pops() != 0 || dev.open_clips() < 0) {
            balanced = false;
            t.problems.push_back(fmt::format("{}: unbalanced with window {}", where, window));
        }
    }
    ++t.pages;
    // Counts the last run only, so a page's calls are not added three times.
    t.calls += results.back().second;
    if (balanced) ++t.balanced;
    if (results[0] == results[1] && results[1] == results[2]) ++t.same;
    else t.problems.push_back(fmt::format("{}: calls differ between windows ({} / {} / {})", where,
                                          results[0].second, results[1].second, results[2].second));
}

class InterpretCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(InterpretCorpus, EveryPageInWindowsAndWhole) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    Tally t;
    const auto rows = dovel_testing::read_manifest();
    for (std::size_t i = GetParam(); i < rows.size(); i += kShards) {
        const auto path = rows[i].path();
        // Rows that are not PDFs, cannot be read or do not open are passed over without a failure;
        // the file and open counts in the summary show how many got through.
        if (path.extension() != ".pdf") continue;
        auto bytes = dovel_testing::read_file(path);
        if (!bytes) continue;
        ++t.files;
        const std::string password = dovel_testing::manifest_password(rows[i].get("notes")).value_or("");
        auto data = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        auto pdf = lurra_syntax::pdf::Pdf::new_with_password(
            data, {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()});
        if (!pdf) continue;
        ++t.opened;
        // A reference into pdf, which must outlive the page loop.
        const auto& doc = **pdf;
        for (std::size_t p = 0; p < doc.pages.len(); ++p)
            check_page(doc, doc.pages.get(p), fmt::format("{} page {}", rows[i].get("path"), p + 1), t);
    }
    // Printed before the failures, so the totals appear whether or not the shard passes.
    std::printf("shard %zu: %zu files, %zu open, %zu pages (%zu content bytes, %llu calls); %zu same in all windows, "
                "%zu balanced; slowest %.3f s (%s)\n",
                GetParam(), t.files, t.opened, t.pages, t.content_bytes, static_cast<unsigned long long>(t.calls),
                t.same, t.balanced, t.slowest, t.slowest_page.c_str());
    // ADD_FAILURE does not end the test, so every gathered problem is listed.
    for (const auto& p : t.problems) ADD_FAILURE() << p;
}

// The end of Range is exclusive: shards 0 to 7.
INSTANTIATE_TEST_SUITE_P(Corpus, InterpretCorpus, ::testing::Range<std::size_t>(0, kShards));

}  // namespace
