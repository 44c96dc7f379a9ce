// The PDF/A tools over the corpus files with a known PDF/A-2b verdict: the
// tool gives the library's clauses, and a file converted by the tool and
// saved (in place) passes qpdf --check and declares PDF/A-2b to pdfinfo.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "preflight/xmp.h"
#include "testing/corpus.h"

namespace dovel_automation::standards_tools_corpus {

using nlohmann::json;

// The files whose verdict the verification corpus check knows.
constexpr const char* kKnown[] = {
    "3d/vera_a2b-6-3-1-t01-fail-b.pdf",        "3d/vera_a2b-6-3-2-t01-fail-x.pdf",
    "3d/vera_a2b-6-3-3-t01-fail-x.pdf",        "3d/vera_a2b-6-5-1-t01-fail-j.pdf",
    "annotations/vera_a2b-6-3-2-t01-fail-y.pdf", "annotations/vera_a2b-6-3-3-t01-fail-b.pdf",
    "forms-xfa/vera_a2b-6-4-2-t01-fail-a.pdf", "forms-xfa/vera_a2b-6-4-2-t01-fail-b.pdf",
    "pdfa/vera_a2b-6-1-6-t01-pass-a.pdf",      "pdfa/vera_a2b-6-3-2-t01-pass-a.pdf",
    "pdfa/vera_a2b-6-4-1-t02-pass-a.pdf",      "pdfa/vera_a2b-6-5-1-t02-pass-a.pdf",
    "pdfa/vera_a2b-6-6-2-3-1-t02-pass-f.pdf",  "pdfa/vera_a2b-6-9-t03-pass-a.pdf",
    "signatures/vera_a2b-6-1-12-t01-pass-a.pdf", "signatures/vera_a2b-6-1-12-t02-fail-a.pdf",
    "signatures/vera_a2b-6-1-12-t02-fail-b.pdf", "signatures/vera_a2b-6-1-12-t02-fail-c.pdf",
    "signatures/vera_a2b-6-1-12-t02-pass-a.pdf",
};

// Keeps order and repeats, so two lists match only when they have the same clauses in the same
// sequence. Clauses 6.1.2 and 6.3.3 give "6.1.2 6.3.3 ", with the closing space that the library's
// side of the comparison also has.
std::string clauses(const json& issues) {
    std::string out;
    for (const auto& i : issues) out += i["clause"].get<std::string>() + " ";
    return out;
}

TEST(PdfaToolsCorpus, SameClausesAsTheLibraryAndConvertedFilesCheckClean) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdfinfo"))
        GTEST_SKIP() << "qpdf or pdfinfo not installed; skipping";
    const auto root = dovel_testing::corpus_dir();
    dovel_testing::TempDir dir;
    std::size_t same = 0, converted = 0, clean = 0, declared = 0, compliant = 0;
    std::vector<std::string> problems;
    // The loop variable must stay a reference: its address minus the array's start is the index
    // that names the copy, so the third entry becomes 2.pdf.
    for (const char* const& name : kKnown) {
        // A copy, saved in place: signed files are saved as an incremental
        // update only.
        const auto path = dir / fmt::format("{}.pdf", &name - kKnown);
        std::filesystem::copy_file(root / name, path);
        // The copy can take over the permissions of a read-only corpus file, and saving in place
        // needs to write to it.
        std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
        // A new instance for each file, so no open document or edit carries over to the next one.
        Automation a;
        auto opened = a.call("doc_open", {{"path", path.string()}});
        if (!opened) {
            problems.push_back(fmt::format("{}: doc_open: {}", name, opened.error().text()));
            continue;
        }
        const auto id = std::get<json>(opened->front())["doc"].get<std::int64_t>();
        // Stays true only if both levels agree. The library's list is taken from the very document
        // the tool checked, before any conversion changes it.
        bool agree = true;
        for (const char* level : {"2b", "3b"}) {
            auto got = a.call("pdfa_verify", {{"doc", id}, {"level", level}});
            std::string library;
            const auto* doc = a.session().get(static_cast<dovel_engine::document::DocId>(id));
            for (const auto& i : doc->pdfa_verify(*dovel_preflight::Level::from_id(level)))
                library += std::string(i.clause) + " ";
            // A failed call is tested first, as there is no answer to read the issues from.
            if (!got || clauses(std::get<json>(got->front())["issues"]) != library) agree = false;
        }
        same += agree;
        if (!agree) problems.push_back(fmt::format("{}: the tool's clauses differ from the library's", name));
        // No level is passed, so the tool's default of 2b applies, which is what the
        // identification is compared with below.
        auto conv = a.call("pdfa_convert", {{"doc", id}});
        if (!conv) continue;  // a refusal (for example a signed file) leaves it unchanged
        ++converted;
        // Only a result that verifies clean claims the level.
        const bool passes = std::get<json>(conv->front())["compliant"] == true;
        // Adds 1 or 0, as same and declared do with their flags.
        compliant += passes;
        const auto& out = path;
        auto saved = a.call("doc_save", {{"doc", id}});
        if (!saved) {
            problems.push_back(fmt::format("{}: doc_save: {}", name, saved.error().text()));
            // The file already counts as converted but will not count as clean, so the totals at
            // the end differ as well.
            continue;
        }
        const auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()});
        if (check.exit_code == 0) ++clean;
        else problems.push_back(fmt::format("{}: qpdf --check: {}", name, check.out.substr(0, 300)));
        const auto meta = dovel_testing::run_tool({"pdfinfo", "-meta", out.string()});
        namespace xmp = dovel_preflight::xmp;
        // The metadata holds the conformance as a capital B, while the tool's answer writes it in
        // lower case. Part and conformance must both match.
        const bool identified = xmp::identifier(meta.out, xmp::kPdfaId, "part") == "2" &&
                                xmp::identifier(meta.out, xmp::kPdfaId, "conformance") == "B";
        declared += identified;
        // Checked in both directions: a result that passes must carry the identification, and one
        // that fails must not.
        if (identified != passes)
            problems.push_back(fmt::format("{}: pdfinfo -meta shows {} PDF/A-2b identification on a result that {}",
                                           name, identified ? "a" : "no", passes ? "passes" : "fails"));
    }
    const std::size_t files = std::size(kKnown);
    std::printf("pdfa tools: %zu of %zu files give the library's clauses; %zu converted, %zu pass qpdf --check, "
                "%zu compliant, %zu declare PDF/A-2b\n",
                same, files, converted, clean, compliant, declared);
    EXPECT_EQ(same, files);
    // Refused conversions are in neither count, so they do not upset this comparison.
    EXPECT_EQ(clean, converted);
    // Equal totals alone could hide two files that are wrong in opposite ways; the check made for
    // each file above reports those.
    EXPECT_EQ(declared, compliant);
    // Problems are gathered and reported last, so one bad file does not keep the others from being
    // checked or the summary from being printed.
    for (const auto& p : problems) ADD_FAILURE() << p;
}

}  // namespace dovel_automation::standards_tools_corpus
