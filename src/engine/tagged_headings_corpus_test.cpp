// Headings of tagged files against their structure trees, read by poppler
// (`pdfinfo -struct-text`): the tagging preview's H1 candidates are text the
// file tags as /H1 and that pdftotext finds on the page, and bookmarks made
// from the styles the /H1 and /H2 lines are set in carry those headings in
// order, nested by level, in a file qpdf checks clean.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "engine/session.h"
#include "engine/text_style_bookmarks.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
namespace tsb = dovel_engine::text_style_bookmarks;
using dovel_engine::session::Session;

// White space runs as one blank, none at the ends.
std::string heading_squeeze(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

struct TaggedHeading {
    int level = 0;  // 1 for /H1, 2 for /H2
    std::string text;
};

// The /H1 and /H2 elements of a file's structure tree in tree order, each
// with the text poppler reads under it; none when pdfinfo fails.
std::optional<std::vector<TaggedHeading>> tagged_headings(const fs::path& file) {
    auto run = dovel_testing::peer_run({"pdfinfo", "-struct-text", file.string()}, 120);
    if (run.exit_code != 0) return std::nullopt;
    std::vector<TaggedHeading> out;
    std::istringstream in(run.out);
    std::string line;
    std::optional<std::size_t> open_indent;  // the heading being read
    while (std::getline(in, line)) {
        const std::size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) continue;
        const std::string_view body = std::string_view(line).substr(indent);
        if (open_indent && indent <= *open_indent) open_indent.reset();
        if (body.starts_with('"')) {
            if (open_indent && body.size() >= 2 && body.back() == '"') {
                out.back().text += ' ';
                out.back().text += body.substr(1, body.size() - 2);
            }
            continue;
        }
        if (open_indent || body.starts_with('/')) continue;
        const std::string_view type = body.substr(0, body.find(' '));
        if (type == "H1" || type == "H2") {
            out.push_back({type == "H1" ? 1 : 2, {}});
            open_indent = indent;
        }
    }
    for (auto& h : out) h.text = heading_squeeze(h.text);
    std::erase_if(out, [](const TaggedHeading& h) { return h.text.empty(); });
    return out;
}

std::string tagged_page_text(const fs::path& file, std::uint64_t page) {
    const std::string k = std::to_string(page + 1);
    return heading_squeeze(dovel_testing::peer_run({"pdftotext", "-f", k, "-l", k, file.string(), "-"}, 120).out);
}

struct OpenTagged {
    Session session;
    dovel_engine::session::DocId id{};
};

std::unique_ptr<OpenTagged> open_tagged(const fs::path& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return nullptr;
    auto o = std::make_unique<OpenTagged>();
    auto id = o->session.open(path.filename().string(), path,
                              std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), std::nullopt);
    if (!id) return nullptr;
    o->id = *id;
    return o;
}

bool tagged_tools_missing() { return !dovel_testing::have_tool("pdfinfo") || !dovel_testing::have_tool("pdftotext"); }

TEST(TaggedHeadingsCorpus, PreviewHeadingsAreTaggedHeadingsOnThePage) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (tagged_tools_missing()) GTEST_SKIP() << "pdfinfo or pdftotext not found; skipping";
    std::size_t files = 0, holding = 0, candidates = 0, tagged_h1 = 0, proposed_h1 = 0;
    std::vector<std::string> off_page, not_tagged;
    for (const auto& path : dovel_testing::corpus_pdfs("tagged")) {
        auto headings = tagged_headings(path);
        if (!headings) continue;
        std::vector<std::string> h1;
        for (const auto& h : *headings)
            if (h.level == 1) h1.push_back(h.text);
        if (h1.empty()) continue;
        auto doc = open_tagged(path);
        if (!doc) continue;
        const auto* d = doc->session.get(doc->id);
        ASSERT_NE(d, nullptr);
        ++files;
        tagged_h1 += h1.size();
        const std::string name = path.filename().string();
        bool all_tagged = true;
        std::vector<std::string> ours;
        for (std::uint64_t page = 0; page < d->info().page_count(); ++page) {
            auto preview = d->autotag_preview(page);
            if (!preview) continue;
            std::string text;  // read when the page has a candidate
            for (const auto& c : preview->candidates) {
                if (c.role != "H1") continue;
                ++candidates;
                const std::string mine = heading_squeeze(c.text);
                ours.push_back(mine);
                if (text.empty()) text = tagged_page_text(path, page);
                if (text.find(mine) == std::string::npos) {
                    off_page.push_back(fmt::format("{} page {}: \"{}\"", name, page + 1, mine));
                }
                // A tagged heading may be set on two lines, each its own
                // paragraph here: a candidate inside one counts.
                const bool tagged = std::any_of(h1.begin(), h1.end(), [&](const std::string& t) {
                    return t == mine || (mine.size() >= 3 && t.find(mine) != std::string::npos);
                });
                if (!tagged) {
                    all_tagged = false;
                    not_tagged.push_back(fmt::format("{} page {}: \"{}\"", name, page + 1, mine));
                }
            }
        }
        holding += all_tagged;
        // The other way: tagged headings the preview proposed.
        for (const auto& t : h1) {
            proposed_h1 += std::any_of(ours.begin(), ours.end(), [&](const std::string& m) {
                return m == t || (m.size() >= 3 && t.find(m) != std::string::npos);
            });
        }
    }
    std::printf("tagging preview: %zu tagged files with /H1; on %zu every H1 candidate is tagged /H1 (%zu "
                "candidates, %zu not tagged, %zu not in pdftotext's page text); %zu of the %zu /H1 headings "
                "proposed as H1\n",
                files, holding, candidates, not_tagged.size(), off_page.size(), proposed_h1, tagged_h1);
    std::string list;
    for (const auto& m : not_tagged) list += "not tagged /H1: " + m + "\n";
    ASSERT_GT(files, 0u) << "no tagged file with /H1 headings";
    std::printf("%s", list.c_str());
    EXPECT_GE(holding * 10, files * 8) << list;
    std::string off;
    for (const auto& m : off_page) off += m + "\n";
    EXPECT_TRUE(off_page.empty()) << off;
}

// The outline qpdf reads: each title with its depth, in order.
void outline_titles(const nlohmann::json& items, int depth, std::vector<std::pair<int, std::string>>& out) {
    if (!items.is_array()) return;
    for (const auto& item : items) {
        out.emplace_back(depth, item.value("title", std::string()));
        if (auto kids = item.find("kids"); kids != item.end()) outline_titles(*kids, depth + 1, out);
    }
}

// Files whose tagged heading order the bookmarks can't follow, with why.
const std::map<std::string, std::string> kHeadingOrderExcused = {
    // Two columns: bookmarks follow the lines from the top of the page down
    // (then left to right), so the right column's headings fall between the
    // left column's; the structure reads a column at a time.
    {"pdfjs_bug1997343.pdf", "two-column pages"},
};

TEST(TaggedHeadingsCorpus, BookmarksFromHeadingStylesCarryTheHeadingsInOrder) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (tagged_tools_missing() || !dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "pdfinfo, pdftotext or qpdf missing";
    std::size_t files = 0, headings_total = 0, headings_found = 0, saved = 0, excused_total = 0, excused_found = 0;
    std::vector<std::string> problems, misses;
    dovel_testing::TempDir dir;
    for (const auto& path : dovel_testing::corpus_pdfs("tagged")) {
        auto headings = tagged_headings(path);
        if (!headings || headings->empty()) continue;
        auto doc = open_tagged(path);
        if (!doc) continue;
        const auto* d = doc->session.get(doc->id);
        ASSERT_NE(d, nullptr);
        if (!d->editor) continue;
        ++files;
        const std::string name = path.filename().string();
        (kHeadingOrderExcused.contains(name) ? excused_total : headings_total) += headings->size();
        // The style of each level: that of the first line of ours reading as
        // a heading of the level, else of the first line of at least four
        // characters that is part of one (a heading set on two lines).
        const auto lines = tsb::lines(d->editor->cos);
        std::optional<tsb::TextStyle> level_style[2];
        for (const bool whole : {true, false}) {
            for (const auto& h : *headings) {
                auto& style = level_style[h.level - 1];
                if (style) continue;
                for (const auto& l : lines) {
                    const bool reads = whole ? l.text == h.text
                                             : l.text.size() >= 4 && h.text.find(l.text) != std::string::npos;
                    if (reads) {
                        style = tsb::TextStyle{l.font, l.size, l.bold, l.italic};
                        break;
                    }
                }
            }
        }
        std::vector<tsb::TextStyle> levels;
        for (const auto& s : level_style) {
            if (!s) continue;
            if (!levels.empty() && tsb::same_style(levels.back(), *s)) continue;
            levels.push_back(*s);
        }
        if (levels.empty()) {
            for (const auto& h : *headings) misses.push_back(fmt::format("{}: \"{}\" (no line of ours)", name, h.text));
            continue;
        }
        auto applied = doc->session.apply(doc->id, dovel_engine::edit::BookmarksFromTextStyles{levels});
        if (!applied) {
            problems.push_back(fmt::format("{}: {}", name, applied.error().message()));
            continue;
        }
        auto bytes = doc->session.save_full_bytes(doc->id);
        if (!bytes) {
            problems.push_back(fmt::format("{}: save: {}", name, bytes.error().message()));
            continue;
        }
        const fs::path out = dir / name;
        ASSERT_TRUE(dovel_testing::write_file(out, (*bytes)->data(), (*bytes)->size()));
        auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()}, "", 120);
        if (check.exit_code != 0 && check.exit_code != 3) {
            problems.push_back(fmt::format("{}: qpdf --check: {}", name, check.err + check.out));
        }
        auto json = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=outlines", out.string()}, "", 120);
        auto parsed = nlohmann::json::parse(json.out, nullptr, false);
        std::vector<std::pair<int, std::string>> titles;
        if (!parsed.is_discarded()) outline_titles(parsed["outlines"], 0, titles);
        ++saved;
        if (titles.empty() || titles.front() != std::pair<int, std::string>{0, "Untitled"}) {
            problems.push_back(fmt::format("{}: the new outline does not start with \"Untitled\"", name));
            continue;
        }
        // Entries under "Untitled" go one level deeper per style level.
        const auto new_end = std::find_if(titles.begin() + 1, titles.end(), [](const auto& t) { return t.first == 0; });
        std::vector<std::pair<int, std::string>> made(titles.begin() + 1, new_end);
        for (const auto& [depth, title] : made) {
            if (depth < 1 || depth > static_cast<int>(levels.size())) {
                problems.push_back(fmt::format("{}: \"{}\" at depth {} of {} levels", name, title, depth, levels.size()));
            }
        }
        // Headings in order: each one matched by a later title than the last
        // (on an excused file, anywhere).
        const bool any_order = kHeadingOrderExcused.contains(name);
        std::size_t at = 0;
        for (const auto& h : *headings) {
            if (any_order) at = 0;
            auto hit = std::find_if(made.begin() + static_cast<std::ptrdiff_t>(std::min(at, made.size())), made.end(),
                                    [&](const auto& t) {
                                        const std::string title = heading_squeeze(t.second);
                                        return !title.empty() &&
                                               (title == h.text || h.text.find(title) != std::string::npos ||
                                                title.find(h.text) != std::string::npos);
                                    });
            if (hit == made.end()) {
                misses.push_back(fmt::format("{}: H{} \"{}\"", name, h.level, h.text));
                continue;
            }
            ++(any_order ? excused_found : headings_found);
            at = static_cast<std::size_t>(hit - made.begin()) + 1;
        }
    }
    std::printf("bookmarks from heading styles: %zu tagged files with /H1 or /H2, %zu saved; %zu of %zu headings "
                "in order among the bookmarks; on the %zu excused files %zu of %zu headings in any order\n",
                files, saved, headings_found, headings_total, kHeadingOrderExcused.size(), excused_found,
                excused_total);
    std::string list;
    for (const auto& p : problems) list += p + "\n";
    EXPECT_TRUE(problems.empty()) << list;
    std::string missed;
    for (const auto& m : misses) missed += m + "\n";
    ASSERT_GT(headings_total, 0u);
    EXPECT_GE(headings_found * 10, headings_total * 9) << missed;
    EXPECT_EQ(excused_found, excused_total) << missed;
}

}  // namespace
