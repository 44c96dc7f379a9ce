// Black-box tests of `dovel-cli text`: page texts separated by form-feed
// lines, failed pages, copy protection, and the text of corpus files
// against pdftotext's (median word F1 per category) and page counts against
// pdfinfo's.
#include <gtest/gtest.h>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using Args = std::vector<std::string>;
using dovel_testing::TempDir;

dovel_testing::ToolRun cli(const Args& args) {
    Args argv{DOVEL_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return dovel_testing::run_tool(argv, "", 120);
}

// Pages drawing the given texts in Helvetica; an empty text draws nothing.
std::string text_pdf(const std::vector<std::string>& texts) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t i = 0; i < texts.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(texts.size()) + " >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto n = static_cast<std::uint32_t>(10 + 2 * i);
        b.object(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                    "/Contents " + std::to_string(n + 1) + " 0 R >>");
        b.stream(n + 1, "", texts[i].empty() ? "" : "BT /F1 12 Tf 72 700 Td (" + texts[i] + ") Tj ET");
    }
    return b.build();
}

std::string write(const TempDir& dir, const std::string& name, const std::string& bytes) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

TEST(TextCommand, PagesAndFailures) {
    TempDir dir;
    const std::string file = write(dir, "three.pdf", text_pdf({"First page", "", "Third"}));
    struct Case {
        Args args;
        int code;
        std::string out, err;
    };
    const Case cases[] = {
        {{"text", file}, 0, "First page\n\f\n\n\f\nThird\n", ""},
        {{"text", file, "--page", "3"}, 0, "Third\n", ""},
        {{"text", file, "--page", "2"}, 0, "\n", ""},
        {{"text", file, "--page", "3", "--page", "1"}, 0, "Third\n", ""},
        {{"text", file, "--page", "4"}, 1, "",
         "page 4: the page could not be read\ndovel-cli: text: page(s) 4 could not be read\n"},
    };
    for (const auto& c : cases) {
        const auto r = cli(c.args);
        EXPECT_EQ(r.exit_code, c.code) << c.args.back();
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
    }
    const std::string junk = write(dir, "junk.pdf", "not a pdf at all");
    const auto r = cli({"text", junk});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("dovel-cli: text: ", 0), 0u) << r.err;
}

TEST(TextCommand, CopyProtectionNeedsTheOwnerPassword) {
    const auto files = dovel_testing::corpus_pdfs("encrypted");
    if (files.empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    const std::pair<const char*, const char*> cases[] = {{"opf_encryption_nocopy.pdf", "test123"},
                                                         {"opf_oo32-simple-password-nocopy.pdf", "password"}};
    for (const auto& [name, owner] : cases) {
        const auto it = std::find_if(files.begin(), files.end(), [&](const auto& p) { return p.filename() == name; });
        if (it == files.end()) continue;
        const auto refused = cli({"text", it->string()});
        EXPECT_EQ(refused.exit_code, 1) << name;
        EXPECT_EQ(refused.err,
                  "dovel-cli: text: the document's permissions don't allow copying its text; pass the owner "
                  "password with --password to extract it\n");
        const auto allowed = cli({"text", it->string(), "--password", owner});
        EXPECT_EQ(allowed.exit_code, 0) << name << allowed.err;
        EXPECT_FALSE(allowed.out.empty()) << name;
    }
}

std::map<std::string, int> words(const std::string& text) {
    std::string norm;
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfkc = icu::Normalizer2::getNFKCInstance(status);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    if (U_SUCCESS(status)) u = nfkc->normalize(u, status);
    u.toUTF8String(norm);
    std::map<std::string, int> out;
    std::istringstream in(norm);
    for (std::string w; in >> w;) ++out[w];
    return out;
}

double word_f1(const std::string& a, const std::string& b) {
    const auto x = words(a), y = words(b);
    std::size_t nx = 0, ny = 0, both = 0;
    for (const auto& [w, n] : x) {
        nx += static_cast<std::size_t>(n);
        if (auto it = y.find(w); it != y.end()) both += static_cast<std::size_t>(std::min(n, it->second));
    }
    for (const auto& [w, n] : y) ny += static_cast<std::size_t>(n);
    if (nx == 0 && ny == 0) return 1;
    if (both == 0) return 0;
    const double p = static_cast<double>(both) / static_cast<double>(nx);
    const double r = static_cast<double>(both) / static_cast<double>(ny);
    return 2 * p * r / (p + r);
}

// The first files of each category (manifest order), within a bound.
constexpr std::size_t kFilesPerCategory = 12;
constexpr double kMedianF1 = 0.95;

class TextCorpus : public testing::TestWithParam<const char*> {};

TEST_P(TextCorpus, WordsAgreeWithPdftotextAndPagesWithPdfinfo) {
    const std::string category = GetParam();
    if (dovel_testing::corpus_pdfs(category).empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftotext") || !dovel_testing::have_tool("pdfinfo"))
        GTEST_SKIP() << "pdftotext or pdfinfo not installed; skipping";
    std::vector<double> scores;
    std::size_t taken = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (row.get("category") != category || taken == kFilesPerCategory) continue;
        ++taken;
        const std::string path = row.path().string();
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        Args args{"text", path};
        Args theirs{"pdftotext", "-enc", "UTF-8"}, info{"pdfinfo"};
        if (password) {
            args.insert(args.end(), {"--password", *password});
            theirs.insert(theirs.end(), {"-upw", *password});
            info.insert(info.end(), {"-upw", *password});
        }
        theirs.insert(theirs.end(), {path, "-"});
        info.push_back(path);
        const auto ref = dovel_testing::run_tool(theirs, "", 60);
        const auto pages = dovel_testing::run_tool(info, "", 60);
        if (ref.exit_code != 0 || pages.exit_code != 0) continue;
        const auto ours = cli(args);
        if (ours.err.find("permissions don't allow copying") != std::string::npos) continue;
        const double f1 = word_f1(ours.out, ref.out);
        scores.push_back(f1);
        if (f1 < 0.9) std::cout << "  " << row.get("path") << ": word F1 " << f1 << "\n";
        // Pages printed: one more than the form-feed lines.
        const auto at = pages.out.find("Pages:");
        if (at != std::string::npos && ours.exit_code == 0) {
            const long want = std::stol(pages.out.substr(at + 6));
            const long feeds = static_cast<long>(std::count(ours.out.begin(), ours.out.end(), '\f'));
            if (want > 0) {
                EXPECT_EQ(feeds + 1, want) << row.get("path");
            }
        }
    }
    if (scores.empty()) GTEST_SKIP() << "no file of " << category << " readable by pdftotext";
    std::sort(scores.begin(), scores.end());
    const double median = scores[scores.size() / 2];
    std::cout << category << ": " << scores.size() << " files, median word F1 " << median << "\n";
    EXPECT_GE(median, kMedianF1);
}

INSTANTIATE_TEST_SUITE_P(Categories, TextCorpus,
                         testing::Values("basic", "text", "fonts", "annotations", "forms-acro", "tagged",
                                         "linearized", "xref-streams", "incremental", "pdf20", "signatures"),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace
