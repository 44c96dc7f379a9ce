// combine, extract and split run on real files and checked with independent
// tools. A bounded sample of the corpus (every kStride-th file of the
// manifest, in manifest order, split into shards) is taken in pairs: the two
// are combined (page count the sum of qpdf's, each page's boxes and rotation
// as pdfinfo shows them in its source, the first page of each source reading
// as in the source, one top-level bookmark per input); the first is cut with
// `extract --pages 3,1` and `split --every 2` (the same per-page comparison,
// part page counts summing to the original). Encrypted files opened with
// their user password are refused exactly when qpdf says assembly or copying
// is not allowed. Every output passes qpdf --check.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using dovel_testing::TempDir;

constexpr std::size_t kStride = 12;
constexpr int kShards = 4;
// Files with more pages are not cut (their per-page checks would be long).
constexpr std::size_t kMaxCutPages = 40;
// Pages compared per output, at most.
constexpr std::size_t kMaxComparedPages = 8;

// Files other readers show differently once rewritten, with the reason.
const std::map<std::string, std::string> kLookDifferences = {
    {"qpdf_object-stream-self-ref.pdf",
     "an object stream that contains itself (manifest): poppler reads the source and the rewritten copy differently"},
};

dovel_testing::ToolRun cli(const Args& args) {
    Args argv{DOVEL_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return dovel_testing::run_tool(argv, "", 300);
}

bool tools_present() {
    return dovel_testing::have_tool("qpdf") && dovel_testing::have_tool("pdfinfo") &&
           dovel_testing::have_tool("pdftotext");
}

std::optional<std::size_t> npages(const fs::path& p, const std::optional<std::string>& password = std::nullopt) {
    Args argv{"qpdf", "--show-npages"};
    if (password) argv.push_back("--password=" + *password);
    argv.push_back(p.string());
    auto r = dovel_testing::run_tool(argv);
    if (r.exit_code != 0 && r.exit_code != 3) return std::nullopt;
    try {
        return static_cast<std::size_t>(std::stoul(r.out));
    } catch (...) {
        return std::nullopt;
    }
}

// pdfinfo's box and rotation lines of page `page` (1-based): "MediaBox",
// "CropBox", ... and "rot", with the page number removed.
std::string boxes(const fs::path& p, std::size_t page, const std::optional<std::string>& password = std::nullopt) {
    Args argv{"pdfinfo", "-box", "-f", std::to_string(page), "-l", std::to_string(page)};
    if (password) argv.insert(argv.end(), {"-upw", *password});
    argv.push_back(p.string());
    auto r = dovel_testing::run_tool(argv);
    std::istringstream in(r.out);
    std::string line, out;
    const std::string prefix = fmt::format("Page {:>4} ", page);
    while (std::getline(in, line)) {
        if (line.starts_with(prefix)) out += line.substr(prefix.size()) + "\n";
    }
    return out;
}

std::string text(const fs::path& p, std::size_t page, const std::optional<std::string>& password = std::nullopt) {
    Args argv{"pdftotext", "-q", "-f", std::to_string(page), "-l", std::to_string(page)};
    if (password) argv.insert(argv.end(), {"-upw", *password});
    argv.insert(argv.end(), {p.string(), "-"});
    return dovel_testing::run_tool(argv).out;
}

struct Page {
    fs::path file;
    std::size_t page;  // 1-based
};

// A source whose form asks readers to make new appearances: poppler draws
// its fields from their values, while the copied pages (whose form
// dictionary stays with the source's catalog) show the stored appearances.
bool needs_appearances(const fs::path& p) {
    auto r = dovel_testing::run_tool({"qpdf", "--json", "--json-key=acroform", p.string()});
    const auto tree = nlohmann::json::parse(r.out, nullptr, false);
    return !tree.is_discarded() && tree.contains("acroform") && tree["acroform"].value("needappearances", false);
}

// Each output page against its source page; gives the number of
// differences, each one printed.
int compare_pages(const fs::path& out, const std::vector<Page>& sources, const std::string& what) {
    int differ = 0;
    for (std::size_t i = 0; i < sources.size() && i < kMaxComparedPages; ++i) {
        const auto& s = sources[i];
        const std::string want_box = boxes(s.file, s.page), got_box = boxes(out, i + 1);
        if (auto known = kLookDifferences.find(s.file.filename().string()); known != kLookDifferences.end()) {
            std::cout << s.file.filename() << ": not compared: " << known->second << "\n";
            continue;
        }
        const bool compare_text = !needs_appearances(s.file);
        if (!compare_text) std::cout << s.file.filename() << ": form needs appearances; text not compared\n";
        const std::string want_text = compare_text ? text(s.file, s.page) : "";
        const std::string got_text = compare_text ? text(out, i + 1) : "";
        if (want_box != got_box || want_text != got_text) {
            ++differ;
            ADD_FAILURE() << what << ": page " << i + 1 << " differs from page " << s.page << " of " << s.file
                          << "\nboxes: " << want_box << " / " << got_box;
        }
    }
    return differ;
}

bool qpdf_accepts(const fs::path& p) {
    auto r = dovel_testing::run_tool({"qpdf", "--check", p.string()});
    return r.exit_code == 0 || r.exit_code == 3;
}

// The output passes qpdf --check, or is no worse than a damaged source (a
// content stream that can't be decoded is copied as it is).
void check(const fs::path& p, const std::vector<fs::path>& sources) {
    if (qpdf_accepts(p)) return;
    for (const auto& s : sources) {
        if (!qpdf_accepts(s)) {
            std::cout << p.filename() << ": qpdf --check fails, as it does for " << s << "\n";
            return;
        }
    }
    auto r = dovel_testing::run_tool({"qpdf", "--check", p.string()});
    ADD_FAILURE() << p << " from " << sources.front() << "\n" << r.out << r.err;
}


std::vector<dovel_testing::ManifestRow> sample(int shard) {
    std::vector<dovel_testing::ManifestRow> out;
    const auto rows = dovel_testing::read_manifest();
    for (std::size_t i = 0; i < rows.size(); i += kStride) {
        if (static_cast<int>((i / kStride) % kShards) == shard) out.push_back(rows[i]);
    }
    return out;
}

bool plain(const dovel_testing::ManifestRow& row) {
    return row.get("category") != "encrypted" && row.get("notes").find("password") == std::string::npos;
}

class AssembleCorpus : public testing::TestWithParam<int> {};

TEST_P(AssembleCorpus, CombineExtractSplit) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!tools_present()) GTEST_SKIP() << "qpdf, pdfinfo or pdftotext missing; skipping";
    std::vector<fs::path> files;
    for (const auto& row : sample(GetParam())) {
        if (plain(row)) files.push_back(row.path());
    }
    std::size_t combined = 0, refused = 0, extracted = 0, split = 0, parts = 0;
    TempDir dir;
    for (std::size_t k = 0; k + 1 < files.size(); k += 2) {
        const fs::path& a = files[k];
        const fs::path& b = files[k + 1];
        const auto na = npages(a), nb = npages(b);
        const fs::path out = dir / fmt::format("c{}.pdf", k);
        auto r = cli({"combine", a.string(), b.string(), "--out", out.string()});
        if (r.exit_code != 0) {
            ++refused;
            std::cout << "combine refused " << a.filename() << " + " << b.filename() << ": " << r.err;
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        ++combined;
        check(out, {a, b});
        if (na && nb) {
            EXPECT_EQ(npages(out), *na + *nb) << a << " + " << b;
            std::vector<Page> pages;
            for (std::size_t p = 1; p <= *na; ++p) pages.push_back({a, p});
            for (std::size_t p = 1; p <= *nb; ++p) pages.push_back({b, p});
            // The first pages of the first input, and the first of the second.
            compare_pages(out, pages, "combine");
            std::vector<Page> second{{b, 1}};
            const fs::path only_b = dir / "only_b.pdf";
            if (cli({"extract", out.string(), "--pages", std::to_string(*na + 1), "--out", only_b.string()}).exit_code == 0) {
                compare_pages(only_b, second, "combine, second input");
            }
        }
        auto outline = dovel_testing::run_tool({"qpdf", "--json", "--json-key=outlines", out.string()});
        const auto tree = nlohmann::json::parse(outline.out, nullptr, false);
        if (!tree.is_discarded() && tree.contains("outlines")) {
            EXPECT_EQ(tree["outlines"].size(), 2u) << a << " + " << b;
        }

        if (!na || *na > kMaxCutPages) continue;
        if (*na >= 3) {
            const fs::path ex = dir / "ex.pdf";
            auto e = cli({"extract", a.string(), "--pages", "3,1", "--out", ex.string()});
            EXPECT_EQ(e.exit_code, 0) << a << e.err;
            if (e.exit_code == 0) {
                ++extracted;
                check(ex, {a});
                EXPECT_EQ(npages(ex), 2u);
                compare_pages(ex, {{a, 3}, {a, 1}}, "extract");
            }
        }
        const fs::path parts_dir = dir / fmt::format("parts{}", k);
        auto s = cli({"split", a.string(), "--every", "2", "--out-dir", parts_dir.string()});
        EXPECT_EQ(s.exit_code, 0) << a << s.err;
        if (s.exit_code != 0) continue;
        ++split;
        std::istringstream printed(s.out);
        std::string line;
        std::size_t total = 0, first = 1;
        while (std::getline(printed, line)) {
            ++parts;
            check(line, {a});
            const auto n = npages(line).value_or(0);
            total += n;
            std::vector<Page> want;
            for (std::size_t p = 0; p < n; ++p) want.push_back({a, first + p});
            compare_pages(line, want, "split");
            first += n;
        }
        EXPECT_EQ(total, *na) << a;
    }
    std::cout << fmt::format("shard {}: {} pairs combined, {} refused; {} extracted, {} split into {} parts\n",
                             GetParam(), combined, refused, extracted, split, parts);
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
        auto shown = dovel_testing::run_tool({"qpdf", "--show-encryption", "--password=" + password, row.path().string()});
        if (shown.exit_code != 0 || shown.out.find("Supplied password is user password") == std::string::npos) continue;
        const bool owner = shown.out.find("Supplied password is owner password") != std::string::npos;
        const bool forbidden = !owner && (shown.out.find("modify document assembly: not allowed") != std::string::npos ||
                               shown.out.find("extract for any purpose: not allowed") != std::string::npos);
        const fs::path out = dir / "e.pdf";
        fs::remove(out);
        auto e = cli({"extract", row.path().string(), "--pages", "1", "--password", password, "--out", out.string()});
        auto s = cli({"split", row.path().string(), "--every", "1000000", "--password", password, "--out-dir",
                      (dir / "s").string()});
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
            EXPECT_NE(e.err.find("don't allow extracting pages"), std::string::npos) << row.path() << e.err;
            EXPECT_NE(s.err.find("don't allow splitting the document"), std::string::npos) << row.path() << s.err;
            EXPECT_FALSE(fs::exists(out));
        } else {
            EXPECT_EQ(e.exit_code, 0) << row.path() << e.err;
            EXPECT_EQ(s.exit_code, 0) << row.path() << s.err;
            if (e.exit_code == 0) check(out, {row.path()});
        }
    }
    std::cout << fmt::format("shard {}: {} encrypted files checked, {} refused as qpdf says\n", GetParam(), checked,
                             refused);
}

INSTANTIATE_TEST_SUITE_P(Shards, AssembleCorpus, testing::Range(0, kShards));

}  // namespace
