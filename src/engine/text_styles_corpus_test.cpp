// Text styles of the corpus against pdffonts: every font a style names
// (without its subset tag) is a font pdffonts lists for the document. Our
// list may be shorter (only fonts that set text lines count); how many of
// pdffonts' fonts set no line of ours is reported, not judged.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <vector>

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

struct PdffontsList {
    std::set<std::string> names;  // subset tags taken off
    std::vector<std::vector<std::string>> rows;  // each named row's names
    std::size_t unnamed = 0;      // "[none]": Type 3 fonts, which have no /BaseFont
};

// The names of pdffonts' table (its first column, which a long name
// overflows, so up to the first blank); none when pdffonts fails.
std::optional<PdffontsList> pdffonts_names(const fs::path& file, const std::optional<std::string>& password) {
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
        PdffontsList out;
        std::istringstream in(run.out);
        std::string line;
        bool table = false;
        while (std::getline(in, line)) {
            if (line.starts_with("----")) {
                table = true;
                continue;
            }
            if (!table || line.empty()) continue;
            if (line.starts_with("[none]")) {
                ++out.unnamed;
                continue;
            }
            // The name column is 36 characters wide; a longer name pushes
            // the rest of the row right and ends at the first blank.
            std::string name = line.size() > 36 && line[36] == ' ' ? line.substr(0, 36) : line.substr(0, line.find(' '));
            while (!name.empty() && name.back() == ' ') name.pop_back();
            out.names.insert(std::string(tsb::untagged_font(name)));
            out.rows.push_back({std::string(tsb::untagged_font(name))});
            // A Type 0 font's own name is often its descendant's joined to
            // its CMap; pdffonts lists it either way, so take both.
            std::istringstream cols(line.substr(std::min(line.size(), std::max<std::size_t>(name.size(), 36))));
            std::vector<std::string> words;
            for (std::string w; cols >> w;) words.push_back(w);
            if (words.size() >= 2 && words[0] == "CID") {
                for (const char* cmap : {"-Identity-H", "-Identity-V"})
                    if (name.ends_with(cmap)) {
                        out.names.insert(std::string(tsb::untagged_font(name.substr(0, name.size() - 11))));
                        out.rows.back().push_back(std::string(tsb::untagged_font(name.substr(0, name.size() - 11))));
                    }
            }
        }
        return out;
    }
    return std::nullopt;
}

TEST(TextStylesCorpus, FontsArePdffontsFonts) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdffonts")) GTEST_SKIP() << "pdffonts not found; skipping";
    std::size_t files = 0, ours_total = 0, ours_found = 0, theirs_total = 0, theirs_used = 0, type3 = 0;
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
            // Fonts pdffonts shows without a name are Type 3 fonts, which we
            // name by their /Name (or not at all); as many of our unlisted
            // fonts as it has such fonts count as them.
            std::size_t unnamed_left = theirs->unnamed;
            for (const auto& f : ours) {
                ++ours_total;
                if (theirs->names.contains(f)) {
                    ++ours_found;
                } else if (unnamed_left > 0) {
                    --unnamed_left;
                    ++type3;
                } else {
                    misses.push_back(fmt::format("{}: {}", name, f));
                }
            }
            theirs_total += theirs->rows.size() + theirs->unnamed;
            for (const auto& row : theirs->rows)
                theirs_used += std::any_of(row.begin(), row.end(), [&](const auto& f) { return ours.contains(f); });
            theirs_used += theirs->unnamed - unnamed_left;
        }
    }
    std::printf("text styles: %zu files; %zu of our %zu fonts listed by name by pdffonts, %zu as unnamed Type 3 "
                "fonts, %zu missing; %zu of pdffonts' %zu fonts set text lines of ours\n",
                files, ours_found, ours_total, type3, misses.size(), theirs_used, theirs_total);
    std::string list;
    for (const auto& m : misses) list += m + "\n";
    EXPECT_TRUE(misses.empty()) << list;
}

}  // namespace
