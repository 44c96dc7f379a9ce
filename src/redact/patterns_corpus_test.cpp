// The sensitive-data finders over the text pdftotext reads from every page
// of every corpus file: every built-in pattern and three user expressions (a
// word, a digit run, a case-insensitive phrase). Nothing may fail but the
// page refusal the expressions allow (more than 10,000 matches); the counts
// and a few matches of each are printed for review.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "cos/utf8.h"
#include "redact/patterns.h"
#include "redact/user_regex.h"
#include "testing/corpus.h"

namespace patterns_corpus {
namespace {

namespace fs = std::filesystem;
using namespace dovel_redact;

// A shard takes its slice of the corpus list, turns each file into text with pdftotext, cuts that
// text at form feeds into pages, and runs the built-in patterns and then the compiled expressions
// on every page. The ranges found go through one lambda that counts them and keeps a few samples
// in maps shared by the whole shard. Only the form of the ranges is checked, not whether a match
// is right, which is left to whoever reads the printed samples. Without the corpus or the tool the
// test is skipped.
constexpr int kShards = 4;
constexpr int kPeerSeconds = 120;
constexpr std::size_t kSamplesPerShard = 5;

std::string utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) dovel_cos::utf8::append(c, out);
    return out;
}

// The text of an expression is also its key in the counts and samples, beside the pattern ids, so
// two equal entries would be added up as one.
constexpr std::array<const char*, 3> kExpressions = {"(?i)\\bthe\\b", "[0-9]+", "(?i)united\\s+states"};

class PatternsCorpus : public testing::TestWithParam<int> {};

TEST_P(PatternsCorpus, EveryPatternOverEveryPage) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed; skipping";
    std::vector<user_regex::UserRegex> expressions;
    for (const char* e : kExpressions) {
        auto r = user_regex::UserRegex::compile(e);
        ASSERT_TRUE(r.has_value()) << e << ": " << r.error().message();
        expressions.push_back(std::move(*r));
    }
    std::map<std::string, std::size_t> counts;
    std::map<std::string, std::vector<std::string>> samples;
    std::size_t files = 0, pages = 0, characters = 0, refused_pages = 0;
    const auto all = dovel_testing::corpus_pdfs();
    // Shard 1 takes entries 1, 5, 9 and so on. The four shards cover the list once, provided it
    // comes in the same order in each of them.
    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < all.size(); i += kShards) {
        const std::string name = fs::relative(all[i], dovel_testing::corpus_dir()).string();
        if (dovel_testing::pdftotext_too_slow(name)) continue;
        const auto run = dovel_testing::peer_run({"pdftotext", "-raw", "-enc", "UTF-8", all[i].string(), "-"}, kPeerSeconds);
        // A file the tool cannot convert is passed over and not counted, so the printed file count
        // may be below the shard's share.
        if (run.exit_code != 0) continue;
        ++files;
        std::size_t from = 0;
        // A form feed ends a page, so "A\fB\f" gives two pages and no empty third one: after the
        // last feed `from` equals the size. Text without a final feed ends the loop with `from`
        // one past the size.
        while (from < run.out.size()) {
            std::size_t to = run.out.find('\f', from);
            if (to == std::string::npos) to = run.out.size();
            const std::u32string text = dovel_redact::patterns::chars(std::string_view(run.out).substr(from, to - from));
            from = to + 1;
            ++pages;
            characters += text.size();
            // The view points into this page's text, so a sample is copied to a string before the
            // page goes away.
            auto note = [&](const std::string& what, std::u32string_view found) {
                ++counts[what];
                auto& list = samples[what];
                if (list.size() < kSamplesPerShard) list.push_back(fmt::format("{}: {}", name, utf8(found)));
            };
            for (patterns::Pattern::Value v : patterns::kPatterns) {
                const patterns::Pattern p(v);
                // Starts again for each pattern: matches of different patterns may overlap, and
                // two of the same pattern may touch.
                std::size_t last_end = 0;
                for (const patterns::Range& r : patterns::find(p, text)) {
                    ASSERT_LT(r.start, r.end) << name;
                    ASSERT_LE(r.end, text.size()) << name;
                    ASSERT_GE(r.start, last_end) << name << ": overlapping " << p.id() << " matches";
                    last_end = r.end;
                    note(std::string(p.id()), std::u32string_view(text).substr(r.start, r.end - r.start));
                }
            }
            for (std::size_t e = 0; e < expressions.size(); ++e) {
                auto found = expressions[e].find(text);
                if (!found) {
                    ASSERT_TRUE(std::holds_alternative<user_regex::RegexError::TooManyMatches>(found.error().value()))
                        << name << ": " << found.error().message();
                    ++refused_pages;
                    // Goes on with the next expression, so a page refused by two expressions
                    // counts twice.
                    continue;
                }
                for (const patterns::Range& r : *found) {
                    ASSERT_LT(r.start, r.end) << name;
                    ASSERT_LE(r.end, text.size()) << name;
                    note(kExpressions[e], std::u32string_view(text).substr(r.start, r.end - r.start));
                }
            }
        }
    }
    fmt::print("shard {}: {} files, {} pages, {} characters; pages refused by an expression: {}\n", GetParam(), files,
               pages, characters, refused_pages);
    for (const auto& [what, n] : counts) {
        fmt::print("  {}: {} matches\n", what, n);
        for (const std::string& s : samples[what]) fmt::print("    {}\n", s);
    }
}

// The upper bound is exclusive, giving shards 0 to 3. It must stay equal to the stride of the file
// loop, or files would be left out or read twice.
INSTANTIATE_TEST_SUITE_P(Shards, PatternsCorpus, testing::Range(0, kShards));

}  // namespace
}  // namespace patterns_corpus
