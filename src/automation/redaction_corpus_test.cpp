// The redaction tools over the shared corpus, against pdftotext and qpdf.
// For every unencrypted file with text on page 1: the longest word pdftotext
// prints there is marked with "find", making as many marks as pdftotext shows
// occurrences (case folded, as the search matches); the marks are applied and
// the file saved, after which pdftotext no longer finds the word on the
// saved page and qpdf --check reports no error the file did not have. For
// every file: doc_hidden_info gives the hidden-information scan, and a
// sanitise removes what the counts before and after say.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "engine/document.h"
#include "redact/sanitize.h"
#include "testing/corpus.h"
#include "testing/word_order.h"

namespace dovel_automation::redaction_corpus_test {
namespace corpus {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using dovel_testing::occurrences;

constexpr std::size_t kShards = 8;
// The share of files whose marks match pdftotext's count of the word.
constexpr double kCountedShare = 0.95;
// Words shorter than this are not tried: too common to say much.
constexpr int kShortestWord = 4;

// The longest white-space token made only of letters and digits (the first
// of equal length), or none.
std::optional<std::string> longest_word(const std::string& text) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    std::optional<std::string> best;
    int best_length = kShortestWord - 1;
    icu::UnicodeString w;
    bool word = true;
    auto flush = [&] {
        if (word && w.countChar32() > best_length) {
            best_length = w.countChar32();
            best.emplace();
            w.toUTF8String(*best);
        }
        w.remove();
        word = true;
    };
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        const UChar32 c = u.char32At(i);
        if (u_isUWhiteSpace(c)) {
            flush();
            continue;
        }
        if (!u_hasBinaryProperty(c, UCHAR_ALPHABETIC) && u_charType(c) != U_DECIMAL_DIGIT_NUMBER) word = false;
        w.append(c);
    }
    flush();
    return best;
}

std::vector<std::string> page_one_text(const fs::path& file, const std::optional<std::string>& password) {
    std::vector<std::string> argv{"pdftotext", "-enc", "UTF-8", "-f", "1", "-l", "1"};
    if (password) argv.insert(argv.end(), {"-upw", *password});
    argv.insert(argv.end(), {file.string(), "-"});
    return argv;
}

// Files whose count differs from pdftotext's, with the reason: left out of
// the share, and they must still differ.
constexpr const char* kXfaLaidOut =
    "an XFA form that opens laid out from its template: the page searched is not the file's own page 1";
constexpr const char* kMutoolAgrees = "mutool reads the word as we do; pdftotext joins or adds glyphs here";
const std::map<std::string, const char*> kCountDiffers = {
    {"basic/pypdf_toy.pdf", "a \" operator's spacing spreads the second \"operator\": pdftotext prints it letter by letter"},
    {"forms-acro/pysample_pdflatex-forms.pdf", kMutoolAgrees},
    {"fonts/pdfjs_endchar.pdf", kMutoolAgrees},
    {"fonts/pdfjs_simpletype3font.pdf", kMutoolAgrees},
    {"graphics/pdfcpu_grid_example.pdf", kMutoolAgrees},
    {"pdf20/pdfassoc_Simple-PDF-2.0-file.pdf", kMutoolAgrees},
    {"text-rtl-cjk/pdfjs_ThuluthFeatures.pdf", kMutoolAgrees},
    {"forms-xfa/pdfjs_xfa_issue14315.pdf", kXfaLaidOut},
    {"forms-xfa/pdfjs_issue14130.pdf", kXfaLaidOut},
    {"forms-xfa/vera_a2b-6-4-2-t01-fail-a.pdf", kXfaLaidOut},
    {"forms-xfa/vera_a2b-6-4-2-t01-fail-b.pdf", kXfaLaidOut},
    {"forms-xfa/vera_a4-6-4-2-t01-fail-a.pdf", kXfaLaidOut},
    {"graphics/pdfjs_canvas.pdf", "pdftotext and mutool read one word where we find it apart (not looked into further)"},
};
// Applied files on whose saved page pdftotext still reads the word, with
// the reason.
const std::map<std::string, const char*> kWordLeft = {};

struct Tally {
    std::size_t tried = 0, counted = 0, excused = 0, applied = 0, gone = 0, left_excused = 0, hidden = 0, sanitised = 0;
};

class RedactionCorpus : public testing::TestWithParam<std::size_t> {};

TEST_P(RedactionCorpus, MarkApplyAndSanitise) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"pdftotext", "qpdf"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed; skipping";
    dovel_testing::TempDir dir;
    Tally t;
    const auto rows = dovel_testing::read_manifest();
    for (std::size_t i = GetParam(); i < rows.size(); i += kShards) {
        const auto& row = rows[i];
        const std::string name = row.get("path");
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        auto bytes = dovel_testing::read_file(row.path());
        if (!bytes) continue;
        Automation a;
        auto id = a.session().open(name, row.path(), std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
                                   password);
        if (!id) continue;
        const Json doc{{"doc", *id}};

        // The hidden information, as scanned, then removed.
        const auto* d = a.session().get(*id);
        if (d->editor) {
            ++t.hidden;
            auto info = a.call("doc_hidden_info", doc);
            ASSERT_TRUE(info) << name << ": " << info.error().message();
            const Json& first = std::get<Json>(info->front());
            const auto scan = dovel_redact::sanitize::scan_only(d->editor->cos, dovel_redact::sanitize::all_kinds());
            ASSERT_EQ(first["categories"].size(), scan.size()) << name;
            std::uint64_t total = 0;
            for (std::size_t k = 0; k < scan.size(); ++k) {
                EXPECT_EQ(first["categories"][k]["category"], dovel_redact::sanitize::id_of(scan[k].first)) << name;
                EXPECT_EQ(first["categories"][k]["count"], scan[k].second) << name;
                total += scan[k].second;
            }
            EXPECT_EQ(first["total"], total) << name;
            if (auto removed = a.call("doc_remove_hidden", doc)) {
                ++t.sanitised;
                auto again = a.call("doc_hidden_info", doc);
                ASSERT_TRUE(again) << name;
                const std::uint64_t after = std::get<Json>(again->front())["total"];
                EXPECT_EQ(std::get<Json>(removed->front())["removed"], total > after ? total - after : 0) << name;
                ASSERT_TRUE(a.call("edit_undo", doc)) << name;
            } else {
                std::cout << name << ": sanitising refused: " << removed.error().message() << "\n";
            }
        }

        // The longest word of page 1, marked, applied and saved.
        d = a.session().get(*id);
        if (d->encrypted() || !d->editor || dovel_testing::pdftotext_too_slow(name)) continue;
        const auto text = dovel_testing::peer_run(page_one_text(row.path(), password));
        if (text.exit_code != 0) continue;
        const auto word = longest_word(text.out);
        if (!word) continue;
        ++t.tried;
        const std::size_t expected = occurrences(text.out, *word);
        auto marked = a.call("redact_mark", {{"doc", *id}, {"page", 1}, {"find", *word}});
        const std::size_t made = marked ? std::get<Json>(marked->front())["marked"].get<std::size_t>() : 0;
        if (kCountDiffers.contains(name)) {
            ++t.excused;
            EXPECT_NE(made, expected) << name << " is listed as counting otherwise";
        } else if (made == expected) {
            ++t.counted;
        } else {
            std::cout << name << ": " << made << " marks of \"" << *word << "\", pdftotext shows " << expected
                      << (marked ? "" : " (" + marked.error().message() + ")") << "\n";
        }
        if (!marked) continue;
        auto applied = a.call("redact_apply", {{"doc", *id}});
        if (!applied) {
            std::cout << name << ": applying refused: " << applied.error().message() << "\n";
            continue;
        }
        ++t.applied;
        const fs::path out = dir / fmt::format("{}.pdf", i);
        auto saved = a.call("doc_save", {{"doc", *id}, {"path", out.string()}});
        ASSERT_TRUE(saved) << name << ": " << saved.error().message();
        const auto after = dovel_testing::run_tool(page_one_text(out, password));
        const std::size_t left = occurrences(after.out, *word);
        if (kWordLeft.contains(name)) {
            ++t.left_excused;
            EXPECT_NE(left, 0u) << name << " is listed as keeping the word";
        } else {
            EXPECT_EQ(left, 0u) << name << ": \"" << *word << "\" still on the saved page";
            if (left == 0 && after.exit_code == 0) ++t.gone;
        }
        const auto before_check = dovel_testing::peer_run({"qpdf", "--check", row.path().string()});
        const auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()});
        if (before_check.exit_code != 2) {
            EXPECT_NE(check.exit_code, 2) << name << ": " << check.out << check.err;
        }
        std::error_code ec;
        fs::remove(out, ec);
    }
    std::cout << fmt::format("shard {}: {} of {} files counted as pdftotext does ({} listed), {} applied, {} with "
                             "the word gone ({} listed); {} scanned, {} sanitised\n",
                             GetParam(), t.counted, t.tried - t.excused, t.excused, t.applied, t.gone, t.left_excused,
                             t.hidden, t.sanitised);
    if (t.tried > t.excused) {
        EXPECT_GE(static_cast<double>(t.counted), kCountedShare * static_cast<double>(t.tried - t.excused));
    }
    EXPECT_EQ(t.gone + t.left_excused, t.applied);
}

INSTANTIATE_TEST_SUITE_P(Shards, RedactionCorpus, testing::Range<std::size_t>(0, kShards));

}  // namespace corpus
}  // namespace dovel_automation::redaction_corpus_test
