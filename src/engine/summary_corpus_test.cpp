// The Summary of Comments of every corpus file that opens and has comments:
// the new PDF passes qpdf --check and pdftotext reads back the summary text
// (as laid out: code points in place of what Helvetica can't draw) with its
// words in order; a document that doesn't allow copying is refused with the
// permission message. Files that don't open, or open without comments, are
// counted. Split into shards that run in parallel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <string>

#include "create/text.h"
#include "create/text_font.h"
#include "engine/comments.h"
#include "engine/session.h"
#include "testing/corpus.h"
#include "testing/word_order.h"

namespace {

using dovel_engine::session::Session;

constexpr std::size_t kShards = 4;

// Files whose summary pdftotext can't give back, with the cause; their
// summary is read back with mutool instead.
const std::map<std::string, std::string> kPdftotextExcused = {
    {"annotations/pypdf_commented-xmp.pdf",
     "a comment line of ten hyphens: pdftotext takes a line ending in a hyphen for a hyphenated word, drops the "
     "hyphen and joins the next line to it"},
};

// The text pdftotext should give back for a summary text.
std::string as_laid_out(const std::string& text) {
    if (!dovel_create::first_undrawable_line(text)) return text;
    if (!dovel_create::text_font::first_missing(text)) {
        std::string out;
        for (std::size_t at = 0; at < text.size();) {
            if (text.compare(at, 2, "\xC2\xAD") == 0) {
                out += '-';
                at += 2;
            } else {
                out += text[at++];
            }
        }
        return out;
    }
    return dovel_create::escape_undrawable(text).first;
}

// The words joined: the same characters in the same order, wherever a line
// was broken.
std::string joined(const std::string& text) {
    std::string out;
    for (const auto& w : dovel_testing::word_list(text)) out += w;
    return out;
}

class SummaryCorpus : public testing::TestWithParam<std::size_t> {};

TEST_P(SummaryCorpus, EveryCommentedFileSummarised) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdftotext") ||
        !dovel_testing::have_tool("mutool"))
        GTEST_SKIP() << "qpdf, pdftotext or mutool not found; skipping";
    const auto rows = dovel_testing::read_manifest();
    const auto out = std::filesystem::temp_directory_path() /
                     ("summary-corpus-" + std::to_string(::getpid()) + "-" + std::to_string(GetParam()) + ".pdf");
    std::size_t files = 0, unopened = 0, uncommented = 0, summarised = 0, refused = 0, exact = 0;
    for (std::size_t i = GetParam(); i < rows.size(); i += kShards) {
        const auto path = rows[i].path();
        const std::string label = rows[i].get("path");
        ++files;
        auto bytes = dovel_testing::read_file(path.string());
        if (!bytes) {
            ++unopened;
            continue;
        }
        Session s;
        auto id = s.open(path.filename().string(), path,
                         std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
                         dovel_testing::manifest_password(rows[i].get("notes")));
        if (!id) {
            ++unopened;
            continue;
        }
        const auto* doc = s.get(*id);
        if (doc->info().annotations.empty()) {
            ++uncommented;
            continue;
        }
        auto made = s.summarize_comments(*id, dovel_engine::comments::SummarySort::Page);
        if (!doc->allows_copying()) {
            ++refused;
            ASSERT_FALSE(made.has_value()) << label;
            EXPECT_EQ(made.error().message(),
                      "the document's security settings don't allow copying text and images; open it with the "
                      "owner password to make this change")
                << label;
            continue;
        }
        ASSERT_TRUE(made.has_value()) << label << ": " << made.error().message();
        ++summarised;
        std::ofstream(out, std::ios::binary)
            .write(reinterpret_cast<const char*>((*made)->data()), static_cast<std::streamsize>((*made)->size()));
        auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()});
        EXPECT_EQ(check.exit_code, 0) << label << ": " << check.out << check.err;
        const bool excused = kPdftotextExcused.contains(label);
        auto text = excused ? dovel_testing::run_tool({"mutool", "draw", "-q", "-F", "txt", out.string()})
                            : dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", out.string(), "-"});
        const std::string summary = dovel_engine::comments::comment_summary(
            doc->name, doc->info().annotations, dovel_engine::comments::SummarySort::Page);
        const std::string expected = as_laid_out(summary);
        EXPECT_EQ(joined(text.out), joined(expected)) << label;
        exact += dovel_testing::word_list(text.out) == dovel_testing::word_list(expected);
    }
    std::filesystem::remove(out);
    std::printf("shard %zu: %zu files, %zu not opened, %zu without comments, %zu summarised (%zu with the very "
                "same words), %zu refused for copying\n",
                GetParam(), files, unopened, uncommented, summarised, exact, refused);
    EXPECT_GT(summarised, 0u);
}

INSTANTIATE_TEST_SUITE_P(Corpus, SummaryCorpus, testing::Range<std::size_t>(0, kShards));

}  // namespace
