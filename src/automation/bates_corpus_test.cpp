// Bates numbering over real files: sets of corpus files numbered in one
// sequence, each output checked by qpdf and read back with pdftotext.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <cctype>
#include <sstream>

#include <fmt/format.h>

#include "automation/bates.h"
#include "testing/corpus.h"

namespace dovel_automation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The words of a text, in order.
std::vector<std::string> bates_words(const std::string& text) {
    // Extraction splits at any white space, so line breaks and column gaps in the extracted text
    // do not affect the comparison.
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// pdftotext's pages of a file (split at form feeds).
std::vector<std::string> bates_page_texts(const fs::path& file, const std::optional<std::string>& password) {
    std::vector<std::string> argv = {"pdftotext", "-q"};
    if (password) argv.insert(argv.end(), {"-upw", *password});
    // The "-" sends the text to standard output. The exit code is not looked at here: a run that
    // prints nothing simply yields no pages, which the caller handles.
    argv.insert(argv.end(), {file.string(), "-"});
    const auto run = dovel_testing::run_tool(argv);
    std::vector<std::string> pages;
    std::size_t at = 0;
    // pdftotext ends each page with a form feed, so "a\fb\f" gives the pages "a" and "b". Whatever
    // follows the last form feed is not a page and is dropped.
    for (std::size_t ff; (ff = run.out.find('\f', at)) != std::string::npos; at = ff + 1) {
        pages.push_back(run.out.substr(at, ff - at));
    }
    return pages;
}

// Files whose result differs from the peers', each with its cause.
const std::map<std::string, std::string> kBatesExcused = {
    {"text/pdfminer_pr-00530-ml-lines.pdf", "signed: a full rewrite is refused, so it gets the save's refusal"},
    {"xref-streams/qpdf_xref-compressed-in-compressed.pdf",
     "its page tree lists page 13 0 R a second time where page 53 0 R belongs: the session, as qpdf, numbers the "
     "repeat as page 28 (a copy of page 8), pdftotext shows the left-out page 53 0 R there"},
    {"encrypted/qpdf_bad-encryption-length.pdf",
     "a wrong /Length in the encryption dictionary: the open asks for a password qpdf does without"},
    {"encrypted/pdfjs_PDFBOX-4352-0.pdf",
     "qpdf cannot read the input (/Encrypt is not a dictionary); its undecodable content stream is kept as it is"},
    {"encrypted/pdfjs_bug1782186.pdf",
     "pdftotext reports its R4 V4 handler as unsupported and reads no page of the rewritten file (qpdf checks it)"},
    {"encrypted/pdfjs_auth-event-ef-open.pdf",
     "only embedded files encrypted, password unknown: qpdf cannot check the input, nor open the rewritten file"},
};

bool bates_excused(const fs::path& f) {
    // The table's keys are paths below the corpus folder with forward slashes, so the file is
    // brought to that form before the lookup.
    const auto rel = fs::relative(f, dovel_testing::corpus_dir()).generic_string();
    return kBatesExcused.count(rel) != 0;
}

// The words of `inner` missing from `outer`, counted with repeats.
std::string bates_words_missing(const std::vector<std::string>& inner, const std::vector<std::string>& outer) {
    std::map<std::string, int> have;
    for (const auto& w : outer) ++have[w];
    std::string missing;
    for (const auto& w : inner) {
        // Each use takes one from the stock, and a word not in the map starts at 0 and goes
        // negative at once. Inner "a a b" against outer "a b" reports one missing "a".
        if (--have[w] < 0) missing += w + " ";
    }
    return missing;
}

// Every character of `inner` (but white space) found in `outer`, with repeats.
bool bates_chars_kept(const std::string& inner, const std::string& outer) {
    std::map<char, int> have;
    for (char c : outer) ++have[c];
    for (char c : inner) {
        // White space is let through before the count is touched. Extra characters in the outer
        // text do no harm; only a shortage fails.
        if (!std::isspace(static_cast<unsigned char>(c)) && --have[c] < 0) return false;
    }
    return true;
}

// Works in two passes: a dry run of each file alone finds those the session opens, then these are
// numbered for real in sets and compared with qpdf and pdftotext. It needs the corpus and both
// tools, and is skipped without them.
TEST(BatesCorpus, NumbersSetsOfFilesReadBackByPeers) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdftotext"}) {
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found; skipping the Bates corpus check";
    }
    std::map<fs::path, std::optional<std::string>> passwords;
    for (const auto& row : dovel_testing::read_manifest()) passwords[row.path()] = dovel_testing::manifest_password(row.get("notes"));
    std::vector<fs::path> files;
    for (const char* cat : {"basic", "text", "pdf20", "xref-streams", "encrypted"}) {
        for (auto& f : dovel_testing::corpus_pdfs(cat)) files.push_back(f);
    }
    // Every file our session opens joins a set; qpdf must not read one we refuse.
    std::vector<fs::path> usable;
    std::size_t peer_only = 0;
    for (const auto& f : files) {
        Automation probe;
        json entry = {{"input", f.string()}};
        // Indexing the map gives an empty password for a file the manifest does not list, so such
        // a file is tried without one.
        const auto& pw = passwords[f];
        if (pw) entry["password"] = *pw;
        dovel_testing::TempDir scratch;
        // The output is never written in a dry run, but its folder must exist and its name must be
        // free, which a new temporary folder provides.
        entry["output"] = (scratch / "x.pdf").string();
        auto plan = probe.doc_bates_multi({{"files", json::array({entry})}, {"dry_run", true}});
        if (plan) {
            usable.push_back(f);
            continue;
        }
        std::vector<std::string> argv = {"qpdf", "--check"};
        if (pw) argv.push_back("--password=" + *pw);
        argv.push_back(f.string());
        const auto check = dovel_testing::peer_run(argv);
        // Only a file that qpdf reads without even a warning counts against the preflight, as qpdf
        // exits with 3 for warnings. A file both sides refuse is left out quietly.
        if (check.exit_code == 0 && !bates_excused(f)) {
            ++peer_only;
            ADD_FAILURE() << f << ": qpdf reads it, the preflight refuses: " << plan.error().message();
        }
    }
    std::size_t numbered = 0, refused = 0, pages_checked = 0, words_lost = 0, text_unread = 0;
    std::size_t at = 0;
    const std::size_t sizes[] = {2, 10, 50};
    for (std::size_t round = 0; at < usable.size(); ++round) {
        // Sets hold 2 files, then 10, then 50 each, and the last takes what remains. For 216
        // usable files that makes 2, 10, four times 50, and 4.
        const std::size_t n = std::min(sizes[std::min<std::size_t>(round, 2)], usable.size() - at);
        const std::vector<fs::path> set(usable.begin() + static_cast<std::ptrdiff_t>(at),
                                        usable.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        dovel_testing::TempDir out;
        json list = json::array();
        for (std::size_t i = 0; i < set.size(); ++i) {
            json e = {{"input", set[i].string()}, {"output", (out / ("out" + std::to_string(i) + ".pdf")).string()}};
            if (passwords[set[i]]) e["password"] = *passwords[set[i]];
            list.push_back(e);
        }
        Automation a;
        auto r = a.doc_bates_multi({{"files", list}, {"prefix", "DV"}, {"digits", 6}});
        // The call as a whole must succeed even when some files are refused, since a refusal comes
        // back as an entry with an error.
        ASSERT_TRUE(r) << r.error().message();
        const json& entries = (*r)["files"];
        ASSERT_EQ(entries.size(), set.size());
        std::uint64_t expect_first = 1;
        for (std::size_t i = 0; i < set.size(); ++i) {
            const json& e = entries[i];
            EXPECT_EQ(e["first"].get<std::uint64_t>(), expect_first) << set[i];
            // Advanced before the status is looked at, because a refused file keeps its interval
            // and the next file starts after it all the same.
            expect_first = e["last"].get<std::uint64_t>() + 1;
            const fs::path output = out / ("out" + std::to_string(i) + ".pdf");
            const auto& pw = passwords[set[i]];
            // Where the settings forbid changes, the refusal matches qpdf's reading.
            std::vector<std::string> enc = {"qpdf", "--show-encryption"};
            if (pw) enc.push_back("--password=" + *pw);
            enc.push_back(set[i].string());
            const auto shown = dovel_testing::peer_run(enc);
            const bool forbidden = shown.out.find("modify other: not allowed") != std::string::npos;
            if (e["status"] != "ok") {
                ++refused;
                // A refusal must leave nothing at the output path, not even a partial file.
                EXPECT_FALSE(fs::exists(output)) << set[i];
                const std::string why = e["error"];
                // Searching backwards from position 0 can only match at the start, so this tests
                // for a prefix.
                if (why.rfind("this document is signed", 0) == 0) {
                    // A signed file keeps its signatures: the full rewrite is refused.
                } else if (why.find("security settings don't allow") != std::string::npos) {
                    EXPECT_TRUE(forbidden) << set[i] << ": refused although qpdf allows changes";
                } else if (!bates_excused(set[i])) {
                    ADD_FAILURE() << set[i] << ": " << why;
                }
                continue;
            }
            // Reached only for a file that was numbered. If its settings forbid changes, the one
            // accepted reason is that the password given is the owner's.
            if (forbidden) {
                EXPECT_NE(shown.out.find("Supplied password is owner password"), std::string::npos)
                    << set[i] << ": changed without the owner password although qpdf forbids it";
            }
            // Counted before the excused files are skipped, so an excused file that was numbered
            // still adds to the floor checked at the end.
            ++numbered;
            std::vector<std::string> check = {"qpdf", "--check"};
            if (pw) check.push_back("--password=" + *pw);
            check.push_back(output.string());
            const auto checked = dovel_testing::run_tool(check);
            if (bates_excused(set[i])) continue;
            // qpdf exits with 0 when it finds nothing and with 3 when it has warnings but no
            // errors, and both are accepted for the output.
            EXPECT_TRUE(checked.exit_code == 0 || checked.exit_code == 3)
                << set[i] << " -> " << output << checked.out << checked.err;
            std::vector<std::string> npages = {"qpdf", "--show-npages"};
            if (pw) npages.push_back("--password=" + *pw);
            npages.push_back(output.string());
            const auto counted = bates_words(dovel_testing::run_tool(npages).out);
            // The stand-by "none" avoids taking the front of an empty list when qpdf prints
            // nothing, and it matches no page count, so the check fails with a readable text.
            EXPECT_EQ(counted.empty() ? std::string("none") : counted.front(), std::to_string(e["pages"].get<std::uint64_t>()))
                << set[i];
            const auto before = bates_page_texts(set[i], pw);
            const auto after = bates_page_texts(output, pw);
            if (before.empty() && after.empty()) {
                ++text_unread;  // pdftotext reads neither (an encryption it does not support)
                continue;
            }
            // An ASSERT, not an EXPECT: the loop below matches text to numbers by page index,
            // which means nothing if the counts differ.
            ASSERT_EQ(after.size(), e["pages"].get<std::size_t>()) << set[i];
            for (std::size_t k = 0; k < after.size(); ++k) {
                // Page index k of a file carries first + k, padded to the six digits asked for.
                // With first 4 and k 2 the text sought is "DV000006".
                const std::string number = fmt::format("DV{:06}", e["first"].get<std::uint64_t>() + k);
                EXPECT_NE(after[k].find(number), std::string::npos) << set[i] << " page " << k + 1;
                // The page's own words stay, in order, once the number is taken out.
                std::string rest = after[k];
                // Replaced by a space rather than erased, so that the words on either side of the
                // number do not run together and look lost.
                if (auto p = rest.find(number); p != std::string::npos) rest.replace(p, number.size(), " ");
                // The input may yield fewer pages of text than the output. Pages without a
                // counterpart are checked for their number only.
                if (k < before.size()) {
                    const std::string missing = bates_words_missing(bates_words(before[k]), bates_words(rest));
                    // pdftotext may join a word to a neighbour differently once the
                    // page has one more line; the characters must all stay.
                    if (!missing.empty() && !bates_chars_kept(before[k], rest)) {
                        ++words_lost;
                        ADD_FAILURE() << set[i] << " page " << k + 1 << ": words lost: " << missing;
                    }
                }
                ++pages_checked;
            }
        }
    }
    std::printf("Bates corpus: %zu files, %zu usable, %zu numbered, %zu refused, %zu read only by qpdf, %zu pages, %zu pages with words lost, %zu outputs pdftotext cannot read\n",
                files.size(), usable.size(), numbered, refused, peer_only, pages_checked, words_lost, text_unread);
    EXPECT_EQ(words_lost, 0u);
    // The figure measured: 197 of the 216 files the session opens are numbered,
    // the rest refused for their security settings or signatures, or excused.
    EXPECT_GE(numbered, 197u);
    // Nothing stays behind in any output folder but the outputs (the folders are gone with TempDir).
}

}  // namespace
}  // namespace dovel_automation
