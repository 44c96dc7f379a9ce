// Text styles of the corpus against pdffonts: every font a style names
// (without its subset tag) is a font pdffonts lists for the document. Our
// list may be shorter (only fonts that set text lines count); how many of
// pdffonts' fonts set no line of ours is reported, not judged.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "cos/document/document.h"
#include "engine/text_style_bookmarks.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
namespace tsb = dovel_engine::text_style_bookmarks;

std::optional<std::string> styles_corpus_password(const fs::path& path) {
    static const auto rows = dovel_testing::read_manifest();
    for (const auto& row : rows)
        if (row.path() == path) return dovel_testing::manifest_password(row.get("notes"));
    return std::nullopt;
}

// The names of pdffonts' table (first column), subset tags taken off; none
// when pdffonts fails.
std::optional<std::set<std::string>> pdffonts_names(const fs::path& file, const std::optional<std::string>& password) {
    for (const char* flag : {"-upw", "-opw"}) {
        std::vector<std::string> argv{"pdffonts"};
        if (password) {
            argv.push_back(flag);
            argv.push_back(*password);
        }
        argv.push_back(file.string());
        auto run = dovel_testing::peer_run(argv, 120);
        if (run.exit_code != 0) {
            if (!password) return std::nullopt;
            continue;
        }
        std::set<std::string> out;
        std::istringstream in(run.out);
        std::string line;
        bool table = false;
        while (std::getline(in, line)) {
            if (line.starts_with("----")) {
                table = true;
                continue;
            }
            if (!table || line.empty()) continue;
            // The name column is as wide as its dashes: 36 characters.
            std::string name = line.substr(0, std::min<std::size_t>(line.size(), 36));
            while (!name.empty() && name.back() == ' ') name.pop_back();
            if (name.empty() || name == "[none]") continue;
            out.insert(std::string(tsb::untagged_font(name)));
        }
        return out;
    }
    return std::nullopt;
}

TEST(TextStylesCorpus, FontsArePdffontsFonts) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdffonts")) GTEST_SKIP() << "pdffonts not found; skipping";
    std::size_t files = 0, ours_total = 0, ours_found = 0, theirs_total = 0, theirs_used = 0;
    std::vector<std::string> misses;
    for (const char* category : {"basic", "text", "fonts", "tagged"}) {
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            auto bytes = dovel_testing::read_file(path);
            if (!bytes) continue;
            auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
            const auto password = styles_corpus_password(path);
            auto cos = password ? dovel_cos::document::Document::open_with_password(shared, *password)
                                : dovel_cos::document::Document::open(shared);
            if (!cos) continue;
            auto theirs = pdffonts_names(path, password);
            if (!theirs) continue;
            ++files;
            const std::string name = fs::relative(path, dovel_testing::corpus_dir()).string();
            std::set<std::string> ours;
            for (const auto& s : tsb::styles(*cos)) ours.insert(s.font);
            for (const auto& f : ours) {
                ++ours_total;
                if (theirs->contains(f)) {
                    ++ours_found;
                } else {
                    misses.push_back(fmt::format("{}: {}", name, f));
                }
            }
            theirs_total += theirs->size();
            for (const auto& f : *theirs) theirs_used += ours.contains(f);
        }
    }
    std::printf("text styles: %zu files; %zu of our %zu fonts listed by pdffonts; %zu of pdffonts' %zu fonts set "
                "text lines of ours\n",
                files, ours_found, ours_total, theirs_used, theirs_total);
    std::string list;
    for (const auto& m : misses) list += m + "\n";
    EXPECT_TRUE(misses.empty()) << list;
}

}  // namespace
