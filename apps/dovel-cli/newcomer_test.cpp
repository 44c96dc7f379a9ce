// What a newcomer reads holds together: every link of the README and of the
// pages under docs/ leads to a file and, where it names one, to a heading of
// that file; every step file of the user guide (docs/guide/) runs on a copy of
// examples/; and no guide page is longer than a user reads at one sitting.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "testing/corpus.h"
#include "testing/scratch.h"

namespace newcomer_test {
namespace {

namespace fs = std::filesystem;
using dovel_testing::TempDir;

// The longest a guide page may be, in words (runs of characters between
// white space, as `wc -w` counts them).
constexpr std::size_t kGuidePageWords = 2500;

using dovel_testing::lines_of;
using dovel_testing::read_text;

bool fence(const std::string& line) { return line.starts_with("```") || line.starts_with("~~~"); }

// The text with its fenced blocks left out (a link or heading in a block
// is an example, not a link or heading).
std::string without_blocks(const std::string& text) {
    std::string out;
    bool in_block = false;
    for (const std::string& line : lines_of(text)) {
        if (fence(line)) {
            in_block = !in_block;
            continue;
        }
        if (!in_block) out += line + "\n";
    }
    return out;
}

// The text with its code spans (`...`, also over a line break) left out.
std::string without_code_spans(const std::string& text) {
    static const std::regex span("`[^`]*`");
    return std::regex_replace(text, span, "");
}

// Whether a character past ASCII is punctuation or a symbol, which an anchor
// leaves out: Latin-1's signs, the general punctuation (dashes, quotes, the
// ellipsis), arrows, mathematical and other symbols, and CJK punctuation.
bool sign_past_ascii(char32_t c) {
    return (c >= 0xA0 && c <= 0xBF) || c == 0xD7 || c == 0xF7 || (c >= 0x2000 && c <= 0x206F) ||
           (c >= 0x2190 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F);
}

// The anchor GitHub gives a heading: the heading's text (a link's text for a
// link, code spans without their backquotes), lower case, with punctuation
// and symbols dropped (letters, digits, '-' and '_' kept, the letters of
// other scripts too), Latin-1's capitals in lower case, and each space made a '-'.
std::string anchor_of(std::string heading) {
    static const std::regex link("\\[([^\\]]*)\\]\\([^)]*\\)");
    heading = std::regex_replace(heading, link, "$1");
    while (!heading.empty() && (heading.back() == ' ' || heading.back() == '\t')) heading.pop_back();
    std::string out;
    for (std::size_t i = 0; i < heading.size();) {
        const unsigned char c = static_cast<unsigned char>(heading[i]);
        if (c < 0x80) {
            if (std::isalnum(c) || c == '-' || c == '_') out += static_cast<char>(std::tolower(c));
            if (c == ' ') out += '-';
            ++i;
            continue;
        }
        // One UTF-8 sequence, kept whole unless it is a sign.
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        char32_t point = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < heading.size(); ++k) {
            point = (point << 6) | (static_cast<unsigned char>(heading[i + k]) & 0x3F);
        }
        if (point >= 0xC0 && point <= 0xDE && point != 0xD7) {
            // Latin-1's capitals in lower case.
            point += 0x20;
            out += static_cast<char>(0xC0 | (point >> 6));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else if (!sign_past_ascii(point)) {
            out += heading.substr(i, length);
        }
        i += length;
    }
    return out;
}

// Every anchor of a Markdown file's headings; a repeated heading gets "-1",
// "-2"... after its anchor, as on GitHub.
std::set<std::string> anchors_of(const std::string& text) {
    std::set<std::string> out;
    std::map<std::string, int> seen;
    static const std::regex heading("^#{1,6}[ \t]+(.*?)[ \t#]*$");
    for (const std::string& line : lines_of(without_blocks(text))) {
        std::smatch m;
        if (!std::regex_match(line, m, heading)) continue;
        const std::string anchor = anchor_of(m[1].str());
        const int n = seen[anchor]++;
        out.insert(n == 0 ? anchor : anchor + "-" + std::to_string(n));
    }
    return out;
}

// The targets of a Markdown text's inline links, "[text](target)", outside
// code: each as written, a title after it left out.
std::vector<std::string> link_targets(const std::string& text) {
    std::vector<std::string> out;
    static const std::regex link("\\]\\([ \t]*<?([^)\\s>]+)>?(?:[ \t]+\"[^\"]*\")?[ \t]*\\)");
    const std::string prose = without_code_spans(without_blocks(text));
    for (std::sregex_iterator m(prose.begin(), prose.end(), link), end; m != end; ++m) {
        out.push_back((*m)[1].str());
    }
    return out;
}

// The README and every Markdown page under docs/, sorted.
std::vector<fs::path> newcomer_pages() {
    const fs::path root = dovel_testing::project_root();
    std::vector<fs::path> out{root / "README.md"};
    for (const auto& entry : fs::recursive_directory_iterator(root / "docs")) {
        if (entry.is_regular_file() && entry.path().extension() == ".md") out.push_back(entry.path());
    }
    std::sort(out.begin() + 1, out.end());
    return out;
}

std::vector<fs::path> guide_pages() {
    std::vector<fs::path> out;
    const fs::path guide = dovel_testing::project_root() / "docs" / "guide";
    if (!fs::is_directory(guide)) return out;
    for (const auto& entry : fs::directory_iterator(guide)) {
        if (entry.is_regular_file() && entry.path().extension() == ".md") out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// What is wrong with a link from `page`, or "" when it leads where it says.
std::string broken(const fs::path& page, const std::string& target) {
    // A web address or mail link is outside the checkout.
    static const std::regex scheme("^[A-Za-z][A-Za-z0-9+.-]*:.*");
    if (std::regex_match(target, scheme)) return "";
    const auto hash = target.find('#');
    const std::string file = target.substr(0, hash);
    const fs::path to = file.empty() ? page : (page.parent_path() / file).lexically_normal();
    std::error_code ec;
    if (!fs::exists(to, ec)) return "no file " + to.lexically_relative(dovel_testing::project_root()).string();
    if (hash == std::string::npos || to.extension() != ".md") return "";
    const std::string anchor = target.substr(hash + 1);
    if (!anchors_of(read_text(to)).contains(anchor)) {
        return "no heading with the anchor #" + anchor + " in " +
               to.lexically_relative(dovel_testing::project_root()).string();
    }
    return "";
}

// Anchors as GitHub makes them, of headings like the docs' own.
TEST(Newcomer, HeadingAnchorsAreGitHubs) {
    const struct {
        const char* heading;
        const char* anchor;
    } cases[] = {
        {"Limits", "limits"},
        {"What opening costs for one page", "what-opening-costs-for-one-page"},
        {"Speed (bench/prc, Release, on a shared 15-core machine, under load)",
         "speed-benchprc-release-on-a-shared-15-core-machine-under-load"},
        {"`doc_open` and `doc_save`", "doc_open-and-doc_save"},
        {"See [signatures](signatures.md) first", "see-signatures-first"},
        {"Rules past the catalogue: what's left?", "rules-past-the-catalogue-whats-left"},
        {"Sign — and check", "sign--and-check"},
        {"Été", "été"},
        {"How do I…", "how-do-i"},
    };
    for (const auto& c : cases) EXPECT_EQ(anchor_of(c.heading), c.anchor) << c.heading;
    // A repeated heading's anchors are numbered; headings in a block are examples.
    EXPECT_EQ(anchors_of("# Tools\n## Limits\n## Limits\n```\n## Not a heading\n```\n## Limits\n"),
              (std::set<std::string>{"tools", "limits", "limits-1", "limits-2"}));
    // Links in code are examples too; a title after a target is left out.
    EXPECT_EQ(link_targets("[a](a.md) `[b](b.md)`\n```\n[c](c.md)\n```\n[d](d.md#x \"D\") [e\nf](<e.md>)"),
              (std::vector<std::string>{"a.md", "d.md#x", "e.md"}));
}

TEST(Newcomer, EveryLinkOfTheReadmeAndTheDocsLeadsToAFileAndHeading) {
    const auto pages = newcomer_pages();
    ASSERT_GE(pages.size(), 2u);
    std::size_t links = 0;
    for (const fs::path& page : pages) {
        SCOPED_TRACE(page.lexically_relative(dovel_testing::project_root()).string());
        for (const std::string& target : link_targets(read_text(page))) {
            ++links;
            const std::string why = broken(page, target);
            EXPECT_EQ(why, "") << "link (" << target << ")";
        }
    }
    EXPECT_GE(links, pages.size()) << "the links were not found";
}

TEST(Newcomer, NoGuidePageIsLongerThanTheLimit) {
    for (const fs::path& page : guide_pages()) {
        std::istringstream in(read_text(page));
        std::size_t words = 0;
        for (std::string word; in >> word;) ++words;
        EXPECT_LE(words, kGuidePageWords) << page.filename().string() << " has " << words << " words";
    }
}

// Every ```json block of a guide page is an example: a step file (an array
// of steps) runs with `run --script` on a copy of examples/, the pages in
// name order and each page's blocks in order, so a page may use what its
// earlier steps wrote; any other JSON (a message, an answer) must parse.
TEST(Newcomer, EveryStepFileOfTheGuideRuns) {
    const auto pages = guide_pages();
    if (pages.empty()) GTEST_SKIP() << "no docs/guide/ pages";
    const bool tesseract = dovel_testing::have_tool("tesseract");
    TempDir dir;
    fs::copy(dovel_testing::project_root() / "examples", dir / "examples", fs::copy_options::recursive);
    const auto run = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$0\" \"$@\"", DOVEL_CLI_PATH,
                                      dir.path().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return dovel_testing::run_tool(argv, "", 300);
    };
    // What the docs' step files leave for others (as the docs' own check has):
    // a signed file, a redacted one and a scan.
    ASSERT_EQ(run({"run", "--script", "examples/steps/sign.json"}).exit_code, 0);
    ASSERT_EQ(run({"run", "--script", "examples/steps/redact.json"}).exit_code, 0);
    ASSERT_EQ(run({"render", "examples/sample.pdf", "--page", "1", "--dpi", "300", "--out", "scan.png"}).exit_code, 0);
    for (const fs::path& page : pages) {
        const auto lines = lines_of(read_text(page));
        int block = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!fence(lines[i])) continue;
            const bool json = lines[i] == "```json";
            std::string body;
            const std::size_t first = i + 1;
            for (++i; i < lines.size() && !fence(lines[i]); ++i) body += lines[i] + "\n";
            if (!json) continue;
            ++block;
            SCOPED_TRACE(page.filename().string() + ", the json block at line " + std::to_string(first));
            const auto parsed = nlohmann::json::parse(body, nullptr, false);
            ASSERT_FALSE(parsed.is_discarded()) << "not JSON:\n" << body;
            if (!parsed.is_array()) continue;
            if (!tesseract && body.find("ocr_") != std::string::npos) continue;
            const std::string name = "guide-" + page.stem().string() + "-" + std::to_string(block) + ".json";
            std::ofstream(dir / name) << body;
            const auto r = run({"run", "--script", name});
            EXPECT_EQ(r.exit_code, 0) << r.err;
        }
    }
}

}  // namespace
}  // namespace newcomer_test
