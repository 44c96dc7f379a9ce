// Find and replace over the corpus: on every unencrypted basic and text
// file, a word pdftotext shows is replaced everywhere (as text_find
// matches it: case folded, within words) by the word reversed and, on a
// fresh copy, by a longer one, through text_replace. Every match the page text counted
// before is replaced or skipped with a reason; the saved file passes
// qpdf --check wherever the original does; pdftotext finds the new word on
// every changed page; our page text finds the old word exactly as often as
// matches were skipped; pages the plan didn't change keep their decoded
// content byte for byte.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "automation/automation.h"
#include "edit/text/lines.h"
#include "testing/corpus.h"

namespace dovel_automation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kPeerSeconds = 120;

// Runs whose pdftotext reading can't hold, with the cause.
const std::map<std::string, std::string> kExcused = {};

// The first word of 4 to 12 ASCII letters that pdftotext shows.
std::optional<std::string> a_word(const std::string& text) {
    std::string w;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            w += c;
            continue;
        }
        const bool word_end = !(c >= '0' && c <= '9') && static_cast<unsigned char>(c) < 0x80;
        if (word_end && w.size() >= 4 && w.size() <= 12) return w;
        w.clear();
    }
    return std::nullopt;
}

std::uint64_t count(Automation& a, std::uint64_t id, const std::string& word) {
    auto r = a.call("text_find", {{"doc", id}, {"query", word}, {"limit", 10000}});
    if (!r) return UINT64_MAX;
    const json& out = std::get<json>(r->front());
    if (out.contains("next")) return UINT64_MAX;  // more than the limit
    return out.value("count", UINT64_MAX);
}

std::vector<std::vector<std::uint8_t>> contents(const dovel_cos::document::Document& doc) {
    std::vector<std::vector<std::uint8_t>> out;
    for (std::uint64_t p = 0;; ++p) {
        auto d = dovel_edit::text::lines::page_dict(doc, p);
        if (!d) break;
        std::vector<std::uint8_t> bytes;
        if (auto s = dovel_edit::text::lines::content_streams(doc, d->dict))
            for (const auto& c : *s) bytes.insert(bytes.end(), c.data.begin(), c.data.end());
        out.push_back(std::move(bytes));
    }
    return out;
}

struct Tally {
    std::size_t files = 0, runs = 0, changed = 0, signed_docs = 0;
    std::uint64_t matches = 0, replaced = 0, skipped = 0;
    std::map<std::string, std::uint64_t> by, notes;
    std::vector<std::string> faults;
    std::multimap<std::uint64_t, std::string, std::greater<>> most_skipped;  // skipped matches, the run
};
// Runs listed with their skipped matches, the most first.
constexpr std::size_t kListedRuns = 12;

void one_run(const fs::path& file, const std::vector<std::uint8_t>& bytes, const std::string& word,
             const std::string& with, const std::string& where, const dovel_testing::TempDir& tmp, Tally& t) {
    Automation a;
    auto id = a.session().open(file.filename().string(), std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(bytes), std::nullopt);
    if (!id || !a.session().get(*id)->editor) return;
    const auto before = contents(a.session().get(*id)->editor->cos);
    const std::uint64_t found = count(a, *id, word);
    if (found == UINT64_MAX || found == 0) return;
    ++t.runs;
    auto r = a.call("text_replace", {{"doc", *id}, {"find", word}, {"replace", with}});
    if (!r) {
        // A refusal of the whole call: the document's permissions.
        if (r.error().text().find("permission") == std::string::npos && r.error().text().find("not allow") == std::string::npos)
            t.faults.push_back(where + ": " + r.error().text());
        return;
    }
    const json out = std::get<json>(r->front());
    const std::uint64_t replaced = out["replaced"], skipped = out["skipped"];
    t.matches += found, t.replaced += replaced, t.skipped += skipped;
    for (auto it = out["skipped_by"].begin(); it != out["skipped_by"].end(); ++it) t.by[it.key()] += it->get<std::uint64_t>();
    if (out.contains("refusals"))
        for (const auto& note : out["refusals"]) {
            const std::string text = note.get<std::string>();
            const auto colon = text.find(": ");
            ++t.notes[colon == std::string::npos ? text : text.substr(colon + 2, 70)];
        }
    if (skipped > 0) {
        std::string first_note;
        if (out.contains("refusals") && !out["refusals"].empty()) first_note = out["refusals"][0].get<std::string>();
        t.most_skipped.emplace(skipped, fmt::format("{} ({} of {}) {}", where, skipped, found, first_note.substr(0, 90)));
    }
    if (replaced + skipped != found)
        t.faults.push_back(fmt::format("{}: {} found, {} replaced and {} skipped", where, found, replaced, skipped));
    if (!out["changed"].get<bool>()) return;
    ++t.changed;
    std::vector<std::uint64_t> pages;
    for (const auto& p : out["pages"]) pages.push_back(p.get<std::uint64_t>() - 1);
    auto saved = a.session().save_full_bytes(*id);
    if (!saved && saved.error().message().starts_with("this document is signed")) {
        ++t.signed_docs;  // a full save would break its signatures
        return;
    }
    if (!saved) {
        t.faults.push_back(where + ": the save failed: " + saved.error().message());
        return;
    }
    {
        // The saved file read afresh: the old word is found only where
        // matches were left alone (the page text may count more matches
        // than the paragraphs hold, which the plan skips as not editable).
        Automation fresh;
        auto again = fresh.session().open("replaced.pdf", std::nullopt, *saved, std::nullopt);
        const std::uint64_t left = again ? count(fresh, *again, word) : UINT64_MAX;
        if (left > skipped)
            t.faults.push_back(fmt::format("{}: the old word is read {} times, {} skipped", where, left, skipped));
    }
    const fs::path out_file = tmp / "replaced.pdf";
    ASSERT_TRUE(dovel_testing::write_file(out_file, (*saved)->data(), (*saved)->size()));
    const int qpdf_before = dovel_testing::peer_run({"qpdf", "--check", file.string()}, kPeerSeconds).exit_code;
    const auto check = dovel_testing::run_tool({"qpdf", "--check", out_file.string()}, "", kPeerSeconds);
    if (check.exit_code == 2 && qpdf_before != 2)
        t.faults.push_back(where + ": qpdf --check: " + check.out.substr(0, 200));
    for (std::uint64_t p : pages) {
        if (kExcused.contains(where)) break;
        const std::string n = std::to_string(p + 1);
        const auto text = dovel_testing::run_tool({"pdftotext", "-f", n, "-l", n, out_file.string(), "-"}, "", kPeerSeconds).out;
        if (text.find(with) == std::string::npos)
            t.faults.push_back(fmt::format("{}: pdftotext doesn't read \"{}\" on page {}", where, with, n));
    }
    auto reopened = dovel_cos::document::Document::open(*saved);
    if (!reopened) {
        t.faults.push_back(where + ": the saved file doesn't open");
        return;
    }
    const auto after = contents(*reopened);
    for (std::size_t p = 0; p < before.size() && p < after.size(); ++p)
        if (std::find(pages.begin(), pages.end(), p) == pages.end() && before[p] != after[p]) {
            t.faults.push_back(fmt::format("{}: page {}, which the plan didn't change, changed", where, p + 1));
            break;
        }
}

TEST(TextReplaceCorpus, EveryMatchReplacedOrSkippedWithItsReason) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"pdftotext", "qpdf"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping";
    dovel_testing::TempDir tmp;
    Tally t;
    for (const char* category : {"basic", "text"})
        for (const auto& file : dovel_testing::corpus_pdfs(category)) {
            auto bytes = dovel_testing::read_file(file);
            if (!bytes) continue;
            auto probe = dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(*bytes));
            if (!probe || probe->security) continue;
            const auto word =
                a_word(dovel_testing::peer_run({"pdftotext", "-l", "4", file.string(), "-"}, kPeerSeconds).out);
            if (!word) continue;
            ++t.files;
            std::string same(word->rbegin(), word->rend());
            if (same == *word) same[0] = same[0] == 'x' ? 'y' : 'x';
            const std::string name = fs::relative(file, dovel_testing::corpus_dir()).string();
            one_run(file, *bytes, *word, same, name + " (" + *word + " → " + same + ")", tmp, t);
            one_run(file, *bytes, *word, same + same.back(), name + " (" + *word + " → longer)", tmp, t);
        }
    std::string report = fmt::format(
        "files {}, runs {}, changed {} ({} signed, not saved in full); matches {}: {} replaced, {} skipped", t.files,
        t.runs, t.changed, t.signed_docs, t.matches, t.replaced, t.skipped);
    for (const auto& [k, n] : t.by) report += fmt::format("\n  skipped {}: {}", k, n);
    for (const auto& [k, n] : t.notes) report += fmt::format("\n  noted {} times: {}", n, k);
    std::size_t listed = 0;
    for (const auto& [n, run] : t.most_skipped)
        if (listed++ < kListedRuns) report += "\n  most skipped: " + run;
    for (const auto& f : t.faults) report += "\n  fault: " + f;
    std::cout << report << "\n";
    EXPECT_TRUE(t.faults.empty()) << report;
}

}  // namespace
}  // namespace dovel_automation
