// combine, extract and split run on real files and checked with independent
// tools. Every PDF of the manifest that opens without a password is taken,
// in manifest order, split into shards by index modulo kShards. Within a
// shard the files are combined in pairs (page count the sum of qpdf's, each
// page's boxes and rotation as pdfinfo shows them in its source, the first
// page of each source reading as in the source, one top-level bookmark per
// input); every file is cut with `extract --pages 3,1` and `split --every 2`
// (the same per-page comparison, part page counts summing to the original).
// Encrypted files opened with their user password are refused exactly when
// qpdf says assembly or copying is not allowed. Every output passes qpdf
// --check where its sources do. Each peer reads each source once per run.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using dovel_testing::TempDir;

constexpr int kShards = 16;
// Files with more pages are not cut (their per-page checks would be long).
constexpr std::size_t kMaxCutPages = 40;
// Pages compared per output, at most.
constexpr std::size_t kMaxComparedPages = 8;

// Files other readers show differently once rewritten, with the reason.
const std::map<std::string, std::string> kLookDifferences = {
    {"qpdf_object-stream-self-ref.pdf",
     "an object stream that contains itself (manifest): poppler reads the source and the rewritten "
     "copy differently"},
};

// A dynamic XFA form opens laid out: the pages the commands take are the
// layout's, not the placeholder pages of the file the peers read.
constexpr const char* kLaidOutXfa =
    "a dynamic XFA form: the assembly commands open it laid out, so its pages are the layout's pages, not the "
    "file's own";

// Damaged files that qpdf or poppler read otherwise than the assembly
// commands do, with the cause: their page counts and pages are compared and
// each difference printed, not failed (their outputs still pass qpdf --check
// where they do). A listed file that shows no difference fails the check,
// so the list stays true.
const std::map<std::string, std::string> kReadOtherwise = {
    {"pdfjs_issue14130.pdf", kLaidOutXfa},
    {"pdfjs_xfa_filled_imm1344e.pdf", kLaidOutXfa},
    {"pdfjs_xfa_issue14315.pdf", kLaidOutXfa},
    {"vera_a2b-6-4-2-t01-fail-a.pdf", kLaidOutXfa},
    {"vera_a2b-6-4-2-t01-fail-b.pdf", kLaidOutXfa},
    {"vera_a4-6-4-2-t01-fail-a.pdf", kLaidOutXfa},
    {"vera_ua1-7.15-t01-fail-a.pdf", kLaidOutXfa},
    {"qpdf_xref-compressed-in-compressed.pdf",
     "page 28 is page 8's object listed again, which the assembly page walk takes once (qpdf "
     "copies it); object "
     "26's damaged endstream keyword makes its data run on to the next stream's end, so page 14 "
     "draws page 15's "
     "text too"},
    {"qpdf_stream-line-enders.pdf",
     "stream keywords followed by a CR alone, a space or a comment: the store reads the data from "
     "there as qpdf "
     "does; poppler reads the page as empty and reads our rewritten streams' text"},
    {"qpdf_incremental-3.pdf",
     "its last revision frees the page's content stream: qpdf, mutool and the store read the page "
     "empty, while "
     "pdftotext rebuilds the cross-reference table and shows the freed stream's text"},
    {"pdfjs_issue5954.pdf",
     "poppler reads no text on its page; mutool and the store read \"Issue 5954\", which poppler "
     "reads in our copy"},
    {"opf_T02-02_005_page-tree-no-kids.pdf",
     "its page tree has no /Kids: poppler and mutool show an empty page; combine and split take "
     "the page object our recovery finds, with its text"},
    {"pysample_unreadablemetadata.pdf",
     "an unreadable older cross-reference section: qpdf and mutool find no pages, pdfinfo 4; "
     "combine and split take the 3 pages our repair finds"},
    {"pyhanko_broken-objstream1.pdf",
     "the page tree is lost in a broken object stream: qpdf and mutool find no pages, our recovery "
     "finds the one "
     "page object"},
    {"pyhanko_broken-objstream3.pdf",
     "an object stream header that does not parse: qpdf and mutool find no pages; combine takes "
     "one page from it"},
    {"pdfjs_poppler-91414-0-53.pdf",
     "a stream whose /Length refers to itself: qpdf and mutool find no pages, we read one"},
    {"qpdf_pages-is-page.pdf",
     "its /Pages root is the page itself: qpdf and mutool find no pages, pdfinfo and we one"},
    {"pdfjs_issue21436.pdf",
     "a page tree without /Count: qpdf and mutool find no pages, pdfinfo and we one"},
    {"pdfjs_issue9418.pdf",
     "a first object whose header does not parse: qpdf's rebuilt table and mutool find no pages, "
     "we read one"},
    {"pdfjs_poppler-937-0-fuzzed.pdf",
     "an invalid cross-reference entry: qpdf and pdfinfo rebuild one page, mutool and we find "
     "none, so split "
     "refuses it"},
};

// pdftotext's time on one file: it spends minutes on a decompression bomb
// (damaged/pdfjs_bomb_giant.pdf); such a file's text is not compared.
constexpr int kTextSeconds = 20;

dovel_testing::ToolRun cli(const Args& args) {
    Args argv{DOVEL_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return dovel_testing::run_tool(argv, "", 300);
}

bool tools_present() {
    return dovel_testing::have_tool("qpdf") && dovel_testing::have_tool("pdfinfo") &&
           dovel_testing::have_tool("pdftotext");
}

// A peer run: kept for the whole run when it reads a source (which does not
// change), run afresh on an output.
dovel_testing::ToolRun peer(const Args& argv, bool source, int seconds = 60) {
    return source ? dovel_testing::peer_run(argv, seconds)
                  : dovel_testing::run_tool(argv, "", seconds);
}

std::optional<std::size_t> npages(const fs::path& p, bool source) {
    auto r = peer({"qpdf", "--show-npages", p.string()}, source);
    if (r.exit_code != 0 && r.exit_code != 3) return std::nullopt;
    try {
        return static_cast<std::size_t>(std::stoul(r.out));
    } catch (...) {
        return std::nullopt;
    }
}

bool qpdf_accepts(const fs::path& p, bool source) {
    auto r = peer({"qpdf", "--check", p.string()}, source);
    return r.exit_code == 0 || r.exit_code == 3;
}

// A source whose form asks readers to make new appearances: poppler draws
// its fields from their values, while the copied pages (whose form
// dictionary stays with the source's catalog) show the stored appearances.
bool needs_appearances(const fs::path& p) {
    auto r = dovel_testing::peer_run({"qpdf", "--json", "--json-key=acroform", p.string()});
    const auto tree = nlohmann::json::parse(r.out, nullptr, false);
    return !tree.is_discarded() && tree.contains("acroform") &&
           tree["acroform"].value("needappearances", false);
}

// What pdfinfo and pdftotext show of a file's pages, each run once on the
// whole file: per page (0-based) pdfinfo's size, box and rotation lines
// with the page number removed, and pdftotext's text (none when it ran out
// of time or was not asked for).
struct PagesSeen {
    std::vector<std::string> boxes, texts;
    bool have_text = false;
};

PagesSeen pages_seen(const fs::path& p, std::size_t pages, bool source, bool with_text = true) {
    PagesSeen seen;
    seen.boxes.resize(pages);
    seen.texts.resize(pages);
    if (pages == 0) return seen;
    const auto info =
        peer({"pdfinfo", "-box", "-f", "1", "-l", std::to_string(pages), p.string()}, source);
    std::istringstream in(info.out);
    for (std::string line; std::getline(in, line);) {
        std::size_t page = 0;
        if (!line.starts_with("Page ") || line.size() < 10) continue;
        try {
            page = std::stoul(line.substr(5, 5));
        } catch (...) {
            continue;
        }
        if (page >= 1 && page <= pages) seen.boxes[page - 1] += line.substr(10) + "\n";
    }
    if (!with_text) return seen;
    // A source pdftotext is known to spend minutes on runs out of time anyway.
    if (source && dovel_testing::pdftotext_too_slow(
                      (p.parent_path().filename() / p.filename()).generic_string())) {
        std::cout << p.filename() << ": pdftotext ran out of time; text not compared\n";
        return seen;
    }
    // The arguments of the text corpus check, whose run this shares.
    const auto text = peer({"pdftotext", "-enc", "UTF-8", p.string(), "-"}, source, kTextSeconds);
    if (text.exit_code == -1) {
        std::cout << p.filename() << ": pdftotext ran out of time; text not compared\n";
        return seen;
    }
    seen.have_text = true;
    std::size_t page = 0;
    for (std::size_t at = 0; at < text.out.size() && page < pages; ++page) {
        std::size_t end = text.out.find('\f', at);
        if (end == std::string::npos) end = text.out.size();
        seen.texts[page] = text.out.substr(at, end - at);
        at = end + 1;
    }
    return seen;
}

// A source file as the peers show it, read once per shard.
struct Source {
    fs::path file;
    std::optional<std::size_t> pages;  // qpdf's
    PagesSeen seen;                    // of the pages any output compares
    bool compare_text = true;
    std::string look_difference;  // why its pages are not compared, if they aren't
    std::string read_otherwise;   // why its pages may differ, if they may
};

// Failures about a source: printed for a source read otherwise (and the
// source noted as differing), failed for the others.
class Differences {
  public:
    void report(const Source& s, const std::string& what) {
        if (s.read_otherwise.empty()) {
            ADD_FAILURE() << what;
            return;
        }
        differing_.insert(s.file.filename().string());
        std::cout << "read otherwise (" << s.file.filename().string() << ": " << s.read_otherwise
                  << "): " << what << "\n";
    }
    // Every listed file of the shard that showed no difference fails.
    void expect_listed_differ(const std::vector<fs::path>& files) const {
        for (const auto& f : files) {
            const std::string name = f.filename().string();
            if (kReadOtherwise.contains(name) && !differing_.contains(name))
                ADD_FAILURE() << f
                              << " is listed as read otherwise but agrees with qpdf and poppler";
        }
    }

  private:
    std::set<std::string> differing_;
};

class Sources {
  public:
    const Source& get(const fs::path& file) {
        auto it = sources_.find(file);
        if (it != sources_.end()) return it->second;
        Source s{file, npages(file, true), {}, true, "", ""};
        if (auto known = kLookDifferences.find(file.filename().string());
            known != kLookDifferences.end())
            s.look_difference = known->second;
        if (auto known = kReadOtherwise.find(file.filename().string());
            known != kReadOtherwise.end())
            s.read_otherwise = known->second;
        if (s.pages) {
            s.seen = pages_seen(
                file, *s.pages <= kMaxCutPages ? *s.pages : std::min(*s.pages, kMaxComparedPages),
                true);
            s.compare_text = s.seen.have_text && !needs_appearances(file);
        }
        return sources_.emplace(file, std::move(s)).first->second;
    }

  private:
    std::map<fs::path, Source> sources_;
};

struct Page {
    const Source* source;
    std::size_t page;  // 1-based
};

// Each output page against its source page; gives the number of
// differences, each one reported.
int compare_pages(const fs::path& out, const std::vector<Page>& pages, const std::string& what,
                  Differences& differences) {
    const std::size_t n = std::min(pages.size(), kMaxComparedPages);
    bool with_text = true;
    for (std::size_t i = 0; i < n; ++i) with_text = with_text && pages[i].source->seen.have_text;
    const PagesSeen got = pages_seen(out, n, false, with_text);
    int differ = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Source& s = *pages[i].source;
        const std::size_t at = pages[i].page - 1;
        if (!s.look_difference.empty()) {
            std::cout << s.file.filename() << ": not compared: " << s.look_difference << "\n";
            continue;
        }
        if (at >= s.seen.boxes.size()) continue;
        if (s.seen.have_text && !s.compare_text)
            std::cout << s.file.filename() << ": form needs appearances; text not compared\n";
        const bool same_text =
            !s.compare_text || !got.have_text || s.seen.texts[at] == got.texts[i];
        if (s.seen.boxes[at] != got.boxes[i] || !same_text) {
            ++differ;
            differences.report(
                s, fmt::format("{}: page {} differs from page {} of {}\nboxes: {} / {}{}", what,
                               i + 1, at + 1, s.file.string(), s.seen.boxes[at], got.boxes[i],
                               same_text ? "" : "\ntext differs"));
        }
    }
    return differ;
}

// The output passes qpdf --check, or is no worse than a damaged source (a
// content stream that can't be decoded is copied as it is).
void check(const fs::path& p, const std::vector<fs::path>& sources) {
    if (qpdf_accepts(p, false)) return;
    for (const auto& s : sources) {
        if (!qpdf_accepts(s, true)) {
            std::cout << p.filename() << ": qpdf --check fails, as it does for " << s << "\n";
            return;
        }
    }
    auto r = dovel_testing::run_tool({"qpdf", "--check", p.string()});
    ADD_FAILURE() << p << " from " << sources.front() << "\n" << r.out << r.err;
}

bool plain(const dovel_testing::ManifestRow& row) {
    return row.get("path").ends_with(".pdf") && row.get("category") != "encrypted" &&
           row.get("notes").find("password") == std::string::npos;
}

// The plain files of one shard, in manifest order.
std::vector<fs::path> shard_files(int shard) {
    std::vector<fs::path> out;
    std::size_t index = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (!plain(row)) continue;
        if (static_cast<int>(index++ % kShards) == shard) out.push_back(row.path());
    }
    return out;
}

struct Counts {
    std::size_t combined = 0, refused = 0, extracted = 0, split = 0, parts = 0;
};

// What one shard's checks share.
struct Shard {
    TempDir dir;
    Counts counts;
    Differences differences;
};

// A difference about a pair: put on the source read otherwise when one is.
void report_pair(Shard& shard, const Source& a, const Source& b, const std::string& what) {
    shard.differences.report(a.read_otherwise.empty() ? b : a, what);
    if (!a.read_otherwise.empty() && !b.read_otherwise.empty()) shard.differences.report(b, what);
}

void combine_pair(const Source& a, const Source& b, std::size_t k, Shard& shard) {
    const fs::path out = shard.dir / fmt::format("c{}.pdf", k);
    auto r = cli({"combine", a.file.string(), b.file.string(), "--out", out.string()});
    if (r.exit_code != 0) {
        ++shard.counts.refused;
        std::cout << "combine refused " << a.file.filename() << " + " << b.file.filename() << ": "
                  << r.err;
        EXPECT_FALSE(fs::exists(out));
        return;
    }
    ++shard.counts.combined;
    check(out, {a.file, b.file});
    if (a.pages && b.pages) {
        const auto got = npages(out, false);
        if (got != *a.pages + *b.pages) {
            // The pages no longer line up with their sources: not compared.
            report_pair(shard, a, b,
                        fmt::format("combine: {} pages, not {} + {}, from {} + {}", got.value_or(0),
                                    *a.pages, *b.pages, a.file.string(), b.file.string()));
            return;
        }
        std::vector<Page> pages;
        for (std::size_t p = 1; p <= *a.pages && pages.size() < kMaxComparedPages; ++p)
            pages.push_back({&a, p});
        for (std::size_t p = 1; p <= *b.pages && pages.size() < kMaxComparedPages; ++p)
            pages.push_back({&b, p});
        // The first pages of the first input, and the first of the second.
        compare_pages(out, pages, "combine", shard.differences);
        const fs::path only_b = shard.dir / fmt::format("c{}b.pdf", k);
        if (*b.pages > 0 && cli({"extract", out.string(), "--pages", std::to_string(*a.pages + 1),
                                 "--out", only_b.string()})
                                    .exit_code == 0) {
            compare_pages(only_b, {{&b, 1}}, "combine, second input", shard.differences);
        }
    }
    auto outline = dovel_testing::run_tool({"qpdf", "--json", "--json-key=outlines", out.string()});
    const auto tree = nlohmann::json::parse(outline.out, nullptr, false);
    if (!tree.is_discarded() && tree.contains("outlines") && tree["outlines"].size() != 2u) {
        report_pair(shard, a, b,
                    fmt::format("combine: {} top-level bookmarks, not 2, from {} + {}",
                                tree["outlines"].size(), a.file.string(), b.file.string()));
    }
}

void cut(const Source& a, std::size_t k, Shard& shard) {
    if (!a.pages || *a.pages > kMaxCutPages) return;
    if (*a.pages >= 3) {
        const fs::path ex = shard.dir / fmt::format("ex{}.pdf", k);
        auto e = cli({"extract", a.file.string(), "--pages", "3,1", "--out", ex.string()});
        if (e.exit_code != 0) {
            shard.differences.report(a,
                                     fmt::format("extract refused {}: {}", a.file.string(), e.err));
        } else {
            ++shard.counts.extracted;
            check(ex, {a.file});
            EXPECT_EQ(npages(ex, false), 2u) << a.file;
            compare_pages(ex, {{&a, 3}, {&a, 1}}, "extract", shard.differences);
        }
    }
    const fs::path parts_dir = shard.dir / fmt::format("parts{}", k);
    auto s = cli({"split", a.file.string(), "--every", "2", "--out-dir", parts_dir.string()});
    if (s.exit_code != 0) {
        // A file qpdf finds no page in may be refused.
        if (*a.pages == 0) {
            std::cout << "split refused " << a.file.filename()
                      << ", in which qpdf finds no pages: " << s.err;
        } else {
            shard.differences.report(a,
                                     fmt::format("split refused {}: {}", a.file.string(), s.err));
        }
        return;
    }
    ++shard.counts.split;
    std::istringstream printed(s.out);
    std::size_t total = 0, first = 1;
    for (std::string line; std::getline(printed, line);) {
        ++shard.counts.parts;
        check(line, {a.file});
        const auto n = npages(line, false).value_or(0);
        total += n;
        std::vector<Page> want;
        for (std::size_t p = 0; p < n; ++p) want.push_back({&a, first + p});
        compare_pages(line, want, "split", shard.differences);
        first += n;
    }
    if (total != *a.pages)
        shard.differences.report(a, fmt::format("split: parts of {} pages, not {}, from {}", total,
                                                *a.pages, a.file.string()));
}

class AssembleCorpus : public testing::TestWithParam<int> {};

TEST_P(AssembleCorpus, CombineExtractSplit) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!tools_present()) GTEST_SKIP() << "qpdf, pdfinfo or pdftotext missing; skipping";
    const std::vector<fs::path> files = shard_files(GetParam());
    Sources sources;
    Shard shard;
    for (std::size_t k = 0; k < files.size(); ++k) {
        const Source& a = sources.get(files[k]);
        // Pairs (0, 1), (2, 3)...; an odd last file is combined with the first.
        if (k % 2 == 0 && files.size() > 1) {
            const Source& b = sources.get(files[k + 1 < files.size() ? k + 1 : 0]);
            combine_pair(a, b, k, shard);
        }
        cut(a, k, shard);
    }
    shard.differences.expect_listed_differ(files);
    const Counts& c = shard.counts;
    std::cout << fmt::format(
        "shard {}: {} files; {} pairs combined, {} refused; {} extracted, {} split into {} parts\n",
        GetParam(), files.size(), c.combined, c.refused, c.extracted, c.split, c.parts);
}

TEST_P(AssembleCorpus, EncryptedFilesRefusedExactlyWhenQpdfSays) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!tools_present()) GTEST_SKIP() << "qpdf, pdfinfo or pdftotext missing; skipping";
    std::size_t checked = 0, refused = 0;
    TempDir dir;
    const auto rows = dovel_testing::read_manifest();
    std::size_t index = 0;
    for (const auto& row : rows) {
        if (row.get("category") != "encrypted") continue;
        if (static_cast<int>(index++ % kShards) != GetParam()) continue;
        const auto user = dovel_testing::manifest_quoted(row.get("notes"), "user password");
        const std::string password = user.value_or("");
        auto shown = dovel_testing::run_tool(
            {"qpdf", "--show-encryption", "--password=" + password, row.path().string()});
        if (shown.exit_code != 0 ||
            shown.out.find("Supplied password is user password") == std::string::npos)
            continue;
        const bool owner =
            shown.out.find("Supplied password is owner password") != std::string::npos;
        const bool forbidden =
            !owner &&
            (shown.out.find("modify document assembly: not allowed") != std::string::npos ||
             shown.out.find("extract for any purpose: not allowed") != std::string::npos);
        const fs::path out = dir / "e.pdf";
        fs::remove(out);
        auto e = cli({"extract", row.path().string(), "--pages", "1", "--password", password,
                      "--out", out.string()});
        auto s = cli({"split", row.path().string(), "--every", "1000000", "--password", password,
                      "--out-dir", (dir / "s").string()});
        // Files our opening refuses belong to the opening's checks.
        if (e.err.find("not a readable PDF") != std::string::npos ||
            e.err.find("the password is incorrect") != std::string::npos ||
            e.err.find("protected by a password") != std::string::npos) {
            std::cout << row.path().filename() << ": not opened: " << e.err;
            continue;
        }
        ++checked;
        if (forbidden) {
            ++refused;
            EXPECT_NE(e.exit_code, 0) << row.path();
            EXPECT_NE(e.err.find("don't allow extracting pages"), std::string::npos)
                << row.path() << e.err;
            EXPECT_NE(s.err.find("don't allow splitting the document"), std::string::npos)
                << row.path() << s.err;
            EXPECT_FALSE(fs::exists(out));
        } else {
            EXPECT_EQ(e.exit_code, 0) << row.path() << e.err;
            EXPECT_EQ(s.exit_code, 0) << row.path() << s.err;
            if (e.exit_code == 0) check(out, {row.path()});
        }
    }
    std::cout << fmt::format("shard {}: {} encrypted files checked, {} refused as qpdf says\n",
                             GetParam(), checked, refused);
}

INSTANTIATE_TEST_SUITE_P(Shards, AssembleCorpus, testing::Range(0, kShards));

}  // namespace
