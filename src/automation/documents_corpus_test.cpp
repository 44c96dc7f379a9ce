// The document tools on the shared corpus, checked against independent tools:
// every file the COS layer opens opens with doc_open and has qpdf's page
// count; the security report of encrypted files agrees with qpdf; unsigned
// files saved in full pass qpdf --check with their pages and text; signed
// files refuse a full save; unchanged, unrepaired files saved in place stay
// byte-identical; doc_revisions places every signature pdfsig lists in the
// revision that holds the end of its signed ranges. Split into shards that
// ctest runs in parallel.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "automation/automation.h"
#include "automation/summary.h"
#include "cos/document/document.h"
#include "cos/document/open.h"
#include "forms/scripts.h"
#include "testing/corpus.h"

namespace dovel_automation {
namespace {
namespace documents_corpus_test {

namespace fs = std::filesystem;
using nlohmann::json;
using dovel_testing::run_tool;

// This number is both the stride through the manifest rows and the end of the parameter range, so
// every row falls to exactly one shard: shard 2 takes rows 2, 8, 14 and so on. Using different
// numbers in the two places would skip rows or test them twice.
constexpr std::size_t kShards = 6;

// Files whose pages or text differ from qpdf's and pdftotext's for a known
// reason, with that reason.
struct Note {
    // Compared exactly with the manifest's "path" column, so it must be spelled as it is there,
    // folder included.
    const char* file;
    // Read by no check; it tells the maintainer why the entry is allowed to stay.
    const char* why;
};
// An entry here drops the page comparison for both the original and the fully saved copy. The file
// is still opened, saved and put through the other checks.
const Note kPageCountNotes[] = {
    {"xref-streams/pdfjs_issue9418.pdf",
     "hybrid file whose /XRefStm holds the catalog's page tree; qpdf and pdfinfo read only the "
     "classic table and find no pages, we find its one page"},
    {"damaged/opf_T02-02_005_page-tree-no-kids.pdf",
     "the page tree has no /Kids; the page is found only by scanning the page objects, which "
     "opening does once the inspection model (not built yet) reports the page"},
    {"damaged/pdfjs_poppler-937-0-fuzzed.pdf",
     "a fuzzed page tree the walk can't follow; as above, recovery waits for the inspection "
     "model"},
    {"damaged/pysample_unreadablemetadata.pdf",
     "the renderer's reader lists 3 pages where qpdf and pdfinfo list 4 (cause not traced yet)"},
    {"forms-xfa/pdfjs_xfa_filled_imm1344e.pdf",
     "a dynamic XFA form laid out when it opens: its 7 laid-out pages, where qpdf counts the file's one fallback "
     "page"},
};
// Files the renderer's reader refuses, so `doc_open` refuses them too.
const Note kRendererRefusals[] = {
    {"damaged/opf_T02-01_003_document-catalog-indirecte-pa-5b6e58.pdf",
     "the catalog is reached only through an indirect chain the renderer's reader does not follow"},
    {"damaged/pyhanko_broken-objstream3.pdf",
     "the page tree lies in a broken object stream; the renderer's reader finds no page"},
    {"damaged/pdfjs_poppler-937-0-fuzzed.pdf", "a fuzzed page tree the renderer's walk can't follow"},
    {"encrypted/pyhanko_minimal-aes256-malformed-perms.pdf",
     "the renderer's reader refuses the malformed /Perms entry (encryption not supported)"},
};
// Whether saving the document runs scripts (its will-save action).
bool saving_runs_scripts(const dovel_engine::document::Document& doc) {
    // A document without an editor counts as running no scripts.
    return doc.editor && !dovel_forms::scripting::document_action_scripts(doc.editor->cos, 1).empty();
}

// These entries excuse a file from the text comparison alone; its page count, `qpdf --check` and
// in-place bytes are still tested.
const Note kTextNotes[] = {
    {"incremental/qpdf_incremental-3.pdf",
     "the update frees the page's content stream; pdftotext still reads the freed object, the "
     "saved file has no content, as qpdf reads it"},
    {"xref-streams/qpdf_xref-compressed-in-compressed.pdf",
     "malformed on purpose (object streams inside object streams): its objects read differently "
     "from poppler's repair"},
};

// The array is taken by reference so that its length is deduced, which lets one function search
// lists of different sizes and lets entries be added without a count to update.
template <std::size_t N>
bool noted(const Note (&notes)[N], const std::string& file) {
    return std::any_of(std::begin(notes), std::end(notes),
                       [&](const Note& n) { return file == n.file; });
}

// With one of these missing the whole shard is skipped rather than partly run. pdfinfo is not
// required here, because it only gives a second opinion on damaged files and having no answer from
// it is accepted.
bool tools_present() {
    return dovel_testing::have_tool("qpdf") && dovel_testing::have_tool("pdftotext") &&
           dovel_testing::have_tool("pdfsig");
}

// Gives no argument at all for a file without a password, so callers can append the result
// unconditionally. qpdf takes the password joined to the option as one argument, unlike pdfinfo's
// separate `-upw` and value.
std::vector<std::string> password_args(const std::optional<std::string>& password) {
    if (!password) return {};
    return {"--password=" + *password};
}

std::optional<long> qpdf_pages(const fs::path& file, const std::optional<std::string>& password) {
    std::vector<std::string> argv = {"qpdf", "--show-npages"};
    for (auto& a : password_args(password)) argv.push_back(a);
    argv.push_back(file.string());
    auto run = run_tool(argv, "", 60);
    // qpdf exits with 3 when it only had warnings, and its page count is still usable then. Any
    // other nonzero code yields no count, and the callers then skip the comparison.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    try {
        // `stol` stops at the newline after the number and throws when there is no number, which
        // becomes "no count" below.
        return std::stol(run.out);
    } catch (...) {
        return std::nullopt;
    }
}

// "Pages:" of pdfinfo, the second opinion on damaged files.
std::optional<long> pdfinfo_pages(const fs::path& file, const std::optional<std::string>& password) {
    std::vector<std::string> argv = {"pdfinfo"};
    if (password) {
        argv.push_back("-upw");
        argv.push_back(*password);
    }
    argv.push_back(file.string());
    auto run = run_tool(argv, "", 60);
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("Pages:")) continue;
        try {
            // Dropping the six characters of "Pages:" leaves blanks and the number, and `stol`
            // skips the blanks: "Pages:          4" gives 4.
            return std::stol(line.substr(6));
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Turns qpdf's report into a lookup table. "R = 3" is stored as "R" with "3", and "modify forms:
// allowed" as "modify forms" with "allowed". Lines with neither separator are dropped, so a file
// that qpdf calls unencrypted has no "R" key, which the test relies on.
std::map<std::string, std::string> qpdf_encryption(const fs::path& file,
                                                   const std::optional<std::string>& password) {
    std::vector<std::string> argv = {"qpdf", "--show-encryption"};
    for (auto& a : password_args(password)) argv.push_back(a);
    argv.push_back(file.string());
    auto run = run_tool(argv, "", 60);
    std::map<std::string, std::string> out;
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
        auto colon = line.find(": ");
        auto eq = line.find(" = ");
        // " = " is tried first, so a line holding both separators is split at the equals sign. The
        // offsets 3 and 2 are the lengths of the separators.
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 3);
        else if (colon != std::string::npos) out[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return out;
}

std::string pdftotext(const fs::path& file) {
    auto run = run_tool({"pdftotext", "-q", "-enc", "UTF-8", file.string(), "-"}, "", 60);
    return run.exit_code == 0 ? run.out : std::string("<failed>");
}

// (field name, end of the signed ranges) of every signature pdfsig lists.
std::vector<std::pair<std::string, std::uint64_t>> pdfsig_ranges(const fs::path& file) {
    auto run = run_tool({"pdfsig", file.string()}, "", 60);
    std::vector<std::pair<std::string, std::uint64_t>> out;
    std::istringstream in(run.out);
    std::string line, name;
    // Matches one "[start - end]" pair; the second group, the end, is the one used.
    static const std::regex range(R"(\[(\d+) - (\d+)\])");
    while (std::getline(in, line)) {
        if (auto at = line.find("Signature Field Name: "); at != std::string::npos) {
            // 22 is the length of the label searched for. The name is kept until the ranges line,
            // because pdfsig prints a signature's field name before its ranges.
            name = line.substr(at + 22);
        }
        if (line.find("Signed Ranges: ") == std::string::npos) continue;
        std::uint64_t end = 0;
        for (std::sregex_iterator it(line.begin(), line.end(), range), e; it != e; ++it) {
            // The greatest end is kept whatever the order of the ranges: "[0 - 840], [960 - 1200]"
            // gives 1200.
            end = std::max<std::uint64_t>(end, std::stoull((*it)[2]));
        }
        out.emplace_back(name, end);
    }
    return out;
}

// A key qpdf did not print counts as not allowed, as does every value other than exactly
// "allowed".
bool yes(const std::map<std::string, std::string>& q, const std::string& key) {
    auto it = q.find(key);
    return it != q.end() && it->second == "allowed";
}

// Translates qpdf's method name into the words the security report's method must start with. A
// name other than these three, such as "none" for streams left unencrypted, is expected to be
// reported as attachments only.
std::string method_of(const std::string& qpdf_method) {
    if (qpdf_method == "AESv2") return "AES, 128-bit";
    if (qpdf_method == "AESv3") return "AES, 256-bit";
    if (qpdf_method == "RC4") return "RC4";
    return "Attachments only";
}

// Tallies for the line printed at the end of a shard. Nothing asserts on them; they show how much
// was really compared, since many files skip some of the checks.
struct Counts {
    std::size_t files = 0, opened = 0, pages_checked = 0, encrypted_compared = 0, saved_full = 0,
                signed_refused = 0, in_place_identical = 0, signatures_placed = 0;
};

class CorpusDocuments : public testing::TestWithParam<std::size_t> {};

// Each file goes through opening, page count, security report, revisions, full save and in-place
// save, in that order and in one session. A failed `ASSERT` ends the shard and leaves its
// remaining rows untested, while a failed `EXPECT` lets the loop go on.
TEST_P(CorpusDocuments, OpenSaveAndRevisions) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!tools_present()) GTEST_SKIP() << "qpdf, pdftotext or pdfsig not found; skipping";
    dovel_testing::TempDir tmp;
    Counts n;
    const auto rows = dovel_testing::read_manifest();
    for (std::size_t i = GetParam(); i < rows.size(); i += kShards) {
        const auto& row = rows[i];
        const fs::path file = row.path();
        const std::string shown = row.get("path");
        ++n.files;
        auto raw = dovel_testing::read_file(file);
        if (!raw) continue;
        auto password = dovel_testing::manifest_password(row.get("notes"));
        // These bytes are kept for the whole iteration, because the later checks compare the
        // opened document and the saved copy with them.
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*raw));
        auto cos = dovel_cos::document::Document::open_as(
            bytes, dovel_cos::document::Credentials::password(password), 1073741824);
        // A file the COS layer itself refuses is not expected to open through `doc_open`, so it
        // ends here without a failure.
        if (!cos) continue;
        // A new session for each file keeps documents and state of one row from reaching the next.
        Automation a;
        json args = {{"path", file.string()}};
        if (password) args["password"] = *password;
        auto opened = a.call("doc_open", args);
        // The list is consulted only after a refusal, so a listed file that does open is checked
        // like the rest.
        if (!opened && noted(kRendererRefusals, shown)) continue;
        ASSERT_TRUE(opened) << shown << ": " << opened.error().message();
        ++n.opened;
        const json summary = std::get<json>((*opened)[0]);
        const auto id = summary["doc"].get<std::uint64_t>();
        const auto* doc = a.session().get(id);
        const bool pages_noted = noted(kPageCountNotes, shown);
        // Where qpdf's count of a damaged file differs, pdfinfo's must agree.
        const long ours = summary["pages"].get<long>();
        // If we count 4 pages in a damaged file and qpdf counts 3, pdfinfo has to say 4. For a
        // file of another category the same difference is a failure at once.
        if (auto pages = qpdf_pages(file, password); pages && !pages_noted) {
            if (*pages != ours && row.get("category") == "damaged") {
                // pdfinfo not reading it either leaves no second opinion.
                if (auto second = pdfinfo_pages(file, password)) {
                    EXPECT_EQ(*second, ours) << shown;
                }
            } else {
                EXPECT_EQ(ours, *pages) << shown;
            }
            ++n.pages_checked;
        }

        // The security report against qpdf, for files opened without owner rights.
        const auto summary_of = doc->security_summary();
        if (summary_of && !summary_of->full_access) {
            auto q = qpdf_encryption(file, password);
            // "R" is the revision of the encryption; without it qpdf reported no encryption to
            // compare with.
            if (q.count("R")) {
                const json report = dovel_automation::json::security(*doc);
                EXPECT_EQ(report["accessibility"], yes(q, "extract for accessibility")) << shown;
                EXPECT_EQ(report["copy"], yes(q, "extract for any purpose")) << shown;
                EXPECT_EQ(report["assemble"], yes(q, "modify document assembly")) << shown;
                EXPECT_EQ(report["annotate"], yes(q, "modify annotations")) << shown;
                EXPECT_EQ(report["modify"], yes(q, "modify other")) << shown;
                // The PDF permission to annotate also covers filling in form fields, while qpdf
                // lists the two separately, so agreement with either line is accepted.
                EXPECT_TRUE(report["fill_forms"] == yes(q, "modify forms") ||
                            report["fill_forms"] == yes(q, "modify annotations"))
                    << shown;
                // High resolution is asked first because a file that allows it normally allows low
                // resolution as well, and would otherwise be taken for "low".
                const std::string printing = yes(q, "print high resolution")  ? "high"
                                             : yes(q, "print low resolution") ? "low"
                                                                              : "none";
                EXPECT_EQ(report["printing"], printing) << shown;
                const std::string method = report["method"].get<std::string>();
                // qpdf names the stream method only from V 4; below it is RC4.
                const auto stream = q.find("stream encryption method");
                const std::string expected =
                    stream == q.end() ? std::string("RC4") : method_of(stream->second);
                // Only the start is compared, so the report may add details after the method's
                // name.
                EXPECT_TRUE(method.starts_with(expected)) << shown << ": " << method;
                ++n.encrypted_compared;
            }
        }

        // Revisions against pdfsig.
        if (doc->is_signed()) {
            auto listed = a.call("doc_revisions", {{"doc", id}});
            ASSERT_TRUE(listed) << shown;
            const json revisions = std::get<json>((*listed)[0])["revisions"];
            // The last revision's end is taken as the end of everything listed, which relies on
            // the revisions coming in file order.
            const std::uint64_t last =
                revisions.empty() ? 0 : revisions.back()["end"].get<std::uint64_t>();
            for (const auto& [name, end] : pdfsig_ranges(file)) {
                // Ranges past the end of the file (a cut-off copy) lie in no revision.
                if (end > last) continue;
                std::uint64_t previous = 0;
                bool placed = false;
                for (const auto& r : revisions) {
                    const auto e = r["end"].get<std::uint64_t>();
                    // Revisions are treated as half-open spans, from after the previous end up to
                    // and including their own. With ends 1000 and 1500, a signature ending at 1200
                    // belongs to the second, and one ending at exactly 1000 to the first.
                    if (end > previous && end <= e) {
                        for (const auto& who : r["signed_by"]) {
                            const std::string w = who.get<std::string>();
                            // The revision may give a qualified field name where pdfsig gives only
                            // its last part: "form.Sig1" matches "Sig1". The full stop in the
                            // suffix keeps "MySig1" from matching.
                            placed = placed || w == name || w.ends_with("." + name);
                        }
                        // Only the revision holding the end is searched, so a signature listed
                        // under another one counts as misplaced.
                        break;
                    }
                    previous = e;
                }
                EXPECT_TRUE(placed) << shown << ": " << name << " ending at " << end;
                n.signatures_placed += placed ? 1 : 0;
            }
        }

        // A full save to another file.
        const fs::path out = tmp / ("full-" + std::to_string(i) + ".pdf");
        auto full = a.call("doc_save", {{"doc", id}, {"path", out.string()}, {"full", true}});
        if (doc->is_signed()) {
            ASSERT_FALSE(full) << shown;
            // This is the opening of `kSignedFullSaveHow`, so rewording the start of that message
            // has to be matched here.
            EXPECT_TRUE(full.error().message().starts_with("this document is signed")) << shown;
            ++n.signed_refused;
        } else if (full) {
            // A file qpdf checks without complaint must stay so once saved;
            // encrypted ones are checked with their password.
            std::vector<std::string> check_args = {"qpdf", "--check"};
            for (auto& a : password_args(password)) check_args.push_back(a);
            // Copied before a file name is appended, so both commands share the password argument
            // and each ends in its own file.
            auto original = check_args;
            original.push_back(file.string());
            check_args.push_back(out.string());
            // Requiring 0 also rules out originals with mere warnings, for which qpdf exits with
            // 3; the saved copy is held to the same standard.
            const bool clean = run_tool(original, "", 60).exit_code == 0;
            if (clean) {
                auto check = run_tool(check_args, "", 60);
                EXPECT_EQ(check.exit_code, 0) << shown << "\n" << check.out << check.err;
            }
            if (auto pages = qpdf_pages(out, password); pages && !pages_noted) {
                if (*pages != ours && row.get("category") == "damaged") {
                    if (auto second = pdfinfo_pages(out, password)) {
                        EXPECT_EQ(*second, ours) << shown << " saved";
                    }
                } else {
                    EXPECT_EQ(ours, *pages) << shown << " saved";
                }
            }
            // The text of files the independent tools read without complaint
            // (not of a dynamic XFA form, which opens laid out). Will-save
            // scripts change what is saved (forms-acro/pdfjs_doc_actions.pdf
            // sets a field): such files keep neither their text nor their bytes.
            if (clean && !password && !doc->info().encrypted && !noted(kTextNotes, shown) && !saving_runs_scripts(*doc) &&
                doc->file_bytes && std::ranges::equal(*doc->file_bytes, *bytes)) {
                // When pdftotext fails on the original there is nothing to compare with. A failure
                // on the saved copy alone gives "<failed>" there and shows up as a difference.
                const std::string before = pdftotext(file);
                if (before != "<failed>") {
                    EXPECT_EQ(pdftotext(out), before) << shown;
                }
            }
            ++n.saved_full;
        }

        // An unchanged, unrepaired file saved in place stays byte-identical
        // (a dynamic XFA form opens laid out: its bytes are the layout's).
        const auto* now = a.session().get(id);
        // The document is looked up again and tested for null because a save has run since the
        // first lookup. Equal `file_bytes` show that opening did not replace the file's bytes.
        if (now && now->repair_log().empty() && !now->dirty && now->path && !saving_runs_scripts(*now) &&
            now->file_bytes && std::ranges::equal(*now->file_bytes, *bytes)) {
            // An in-place save writes over the file it was opened from, so it is done on a copy
            // and the corpus file stays untouched.
            const fs::path copy = tmp / ("same-" + std::to_string(i) + ".pdf");
            fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
            // `copy_file` carries the permissions over, so a copy of a read-only corpus file could
            // not be opened for writing without this.
            fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
            json again_args = {{"path", copy.string()}};
            if (password) again_args["password"] = *password;
            auto again = a.call("doc_open", again_args);
            if (again) {
                const auto again_id = std::get<json>((*again)[0])["doc"].get<std::uint64_t>();
                if (a.session().get(again_id)->repair_log().empty()) {
                    // Giving neither "path" nor "full" is what asks for a save in place.
                    auto same = a.call("doc_save", {{"doc", again_id}});
                    ASSERT_TRUE(same) << shown << ": " << same.error().message();
                    EXPECT_EQ(*dovel_testing::read_file(copy), *bytes) << shown;
                    ++n.in_place_identical;
                }
            }
        }
    }
    // Reached only when no `ASSERT` has ended the shard early.
    std::printf(
        "shard %zu: %zu files, %zu opened, %zu page counts checked, %zu security reports compared, "
        "%zu saved in full, %zu signed refused, %zu identical in place, %zu signatures placed\n",
        GetParam(), n.files, n.opened, n.pages_checked, n.encrypted_compared, n.saved_full,
        n.signed_refused, n.in_place_identical, n.signatures_placed);
}

// The end of the range is exclusive, so the shards are numbered 0 to 5, each registered as a test
// of its own.
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusDocuments, testing::Range<std::size_t>(0, kShards));

}  // namespace documents_corpus_test
}  // namespace
}  // namespace dovel_automation
