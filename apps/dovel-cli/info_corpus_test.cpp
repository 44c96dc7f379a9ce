// `dovel-cli info` on the corpus against pdfinfo: every file pdfinfo and qpdf
// open is reported (exit 0); page count, encryption, tagging, the
// information texts (trimmed), the first page's size (swapped at 90 and 270
// degrees), the form kind (XFA, AcroForm or none) and JavaScript agree with
// pdfinfo, or differ for a reason listed by file. Then each reported file
// through `dovel-cli mcp`: doc_open, doc_info and doc_inspect agree with the
// command's report (the same information texts, flags and counts).
// Sharded; MANIFEST passwords.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/corpus.h"

namespace info_corpus_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Serves both as the stride through the manifest and as the end of the parameter range, so the
// shards together take each row exactly once. Shard 3 takes rows 3, 11, 19 and so on; the two uses
// must keep the same number.
constexpr int kShards = 8;
// Passed to each single tool run, so one corpus file may use it several times over: pdfinfo, the
// report, the XMP packet, the MCP server and the second report of a dynamic form.
constexpr int kToolSeconds = 60;
// Files over this size are not sent through the MCP server as well.
constexpr std::uintmax_t kMcpFileLimit = 8 << 20;

// Files pdfinfo and qpdf open that are not reported, with the reason.
const std::map<std::string, std::string> kRefused = {
    {"damaged/pdfjs_poppler-937-0-fuzzed.pdf", "the renderer's page walk finds no page"},
};

// Files whose outline the session's document and the `info` report count
// differently, with the reason.
const std::map<std::string, std::string> kOutlineReadsDiffer = {
    {"xref-streams/qpdf_xref-compressed-in-compressed.pdf",
     "its page tree lists a page twice, so opening gives the repeat a page object of its own and the session reads "
     "the update written in memory, where the summary finds the outline (2 items, its objects in an object stream "
     "held by another) that the summary of the stored file does not"},
};

// Differences from pdfinfo by (what, file), with their reason; all of them
// come from the inspection of the stored file (the document summary).
const std::map<std::pair<std::string, std::string>, std::string> kKnown = {
    {{"encrypted", "encrypted/pdfjs_bug1782186.pdf"}, "pdfinfo says no for a file the manifest lists as encrypted"},
    {{"encrypted", "encrypted/qpdf_nontrivial-crypt-filter.pdf"}, "as above"},
    {{"encrypted", "encrypted/pdfjs_issue15893_reduced.pdf"}, "as above"},
    {{"encrypted", "encrypted/pyhanko_embedded-encrypted-nocf.pdf"}, "as above"},
    {{"texts", "basic/pypdf_bytes.pdf"}, "pdfinfo shows the UTF-16 title as mojibake"},
    {{"texts", "pdf20/pdfassoc_pdf20-utf8-test.pdf"}, "pdfinfo shows UTF-8 strings as PDFDocEncoding"},
    {{"size", "damaged/opf_T02-02_005_page-tree-no-kids.pdf"}, "pdfinfo gives 0 x 0 for a page tree without kids"},
    {{"size", "damaged/pysample_unreadablemetadata.pdf"}, "pdfinfo gives 0 x 0"},
    {{"pages", "damaged/pysample_unreadablemetadata.pdf"}, "the renderer finds 3 pages, pdfinfo 4"},
    {{"form", "annotations/pdfbox_AnnotationTypes.pdf"}, "an /AcroForm that lists no field: pdfinfo names the form, the report counts no field"},
    {{"form", "annotations/pdfjs_annotation-fileattachment.pdf"}, "as above"},
    {{"form", "annotations/pdfjs_annotation-link-text-popup.pdf"}, "as above"},
    {{"form", "annotations/pdfjs_annotation-polyline-polygon.pdf"}, "as above"},
    {{"form", "annotations/pdfjs_annotation-square-circle.pdf"}, "as above"},
    {{"form", "annotations/pdfjs_annotation-stamp.pdf"}, "as above"},
    {{"form", "annotations/pdfjs_annotation-strikeout.pdf"}, "as above"},
    {{"form", "annotations/pdfjs_freetexts.pdf"}, "as above"},
    {{"form", "annotations/pdfjs_quadpoints.pdf"}, "as above"},
    {{"form", "basic/pdfbox_test_pagelabels.pdf"}, "as above"},
    {{"form", "basic/pdfbox_unencrypted.pdf"}, "as above"},
    {{"form", "basic/pypdf_bytes.pdf"}, "as above"},
    {{"form", "basic/pysample_reportlab-overlay.pdf"}, "as above"},
    {{"form", "damaged/opf_govdocs-033689.pdf"}, "as above"},
    {{"form", "damaged/opf_govdocs-435321.pdf"}, "as above"},
    {{"form", "damaged/pysample_unreadablemetadata.pdf"}, "as above"},
    {{"form", "encrypted/pdfbox_PasswordSample-128bit.pdf"}, "as above"},
    {{"form", "encrypted/pdfbox_PasswordSample-256bit.pdf"}, "as above"},
    {{"form", "encrypted/pdfbox_PasswordSample-40bit.pdf"}, "as above"},
    {{"form", "fonts/pdfjs_ZapfDingbats.pdf"}, "as above"},
    {{"form", "fonts/pdfjs_endchar.pdf"}, "as above"},
    {{"form", "fonts/pdfjs_zero_descent.pdf"}, "as above"},
    {{"form", "incremental/pdfjs_issue14497.pdf"}, "as above"},
    {{"form", "incremental/pdfjs_issue9713.pdf"}, "as above"},
    {{"form", "large/pdfcpu_WaldenFull.pdf"}, "as above"},
    {{"form", "large/pdfjs_freeculture.pdf"}, "as above"},
    {{"form", "linearized/pdfjs_file_pdfjs_test.pdf"}, "as above"},
    {{"form", "linearized/pdfjs_issue3458.pdf"}, "as above"},
    {{"form", "linearized/pdfjs_issue9940.pdf"}, "as above"},
    {{"form", "pdfa/pdfjs_issue15910.pdf"}, "as above"},
    {{"form", "pdfa/vera_a4f-6-3-1-t01-pass-a.pdf"}, "as above"},
    {{"form", "pdfa/vera_twg-A027-pdfa3-fail-d.pdf"}, "as above"},
    {{"form", "annotations/pypdf_SF424_page2.pdf"}, "widgets without /AcroForm in the catalog: the report counts the fields read through the widgets, pdfinfo sees no form"},
    {{"form", "annotations/qpdf_annotations-no-acroform.pdf"}, "as above"},
    {{"form", "signatures/vera_a2b-6-1-12-t01-pass-a.pdf"}, "as above"},
    {{"javascript", "annotations/pypdf_SF424_page2.pdf"}, "field scripts on widgets with no /AcroForm in the catalog (pdfinfo reads field scripts through /AcroForm)"},
    {{"javascript", "basic/opf_javascript.pdf"}, "an /OpenAction JavaScript action, which pdfinfo does not count"},
    {{"javascript", "damaged/pypdf_issue-297.pdf"}, "as above"},
    {{"javascript", "damaged/pdflib_with_newline_whitespace_in_indirect_object_numbers.pdf"}, "document scripts in /Names /JavaScript, which pdfinfo does not read in this damaged file"},
};

// Turns pdfinfo's "Key:   value" lines into a map. The map is filled whatever the exit code was,
// so the caller must look at `ok` before relying on it.
std::map<std::string, std::string> pdfinfo(const fs::path& file, const std::optional<std::string>& password,
                                           bool& ok) {
    std::vector<std::string> argv{"pdfinfo"};
    if (password) argv.insert(argv.end(), {"-upw", *password});
    argv.push_back(file.string());
    const auto run = dovel_testing::run_tool(argv, "", kToolSeconds);
    ok = run.exit_code == 0;
    std::map<std::string, std::string> out;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // Only the first colon separates key from value: "Title: A: B" gives the key "Title" and
        // the value "A: B". A line without a colon is passed over.
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        // When nothing but spaces follows the colon, the search gives npos and the erase empties
        // the value, so an empty entry reads the same as an absent one.
        value.erase(0, value.find_first_not_of(' '));
        // emplace keeps the first value of a key; a later line with the same key changes nothing.
        out.emplace(line.substr(0, colon), value);
    }
    return out;
}

// The XMP packet pdfinfo prints, empty when it prints none.
std::string pdfinfo_xmp(const fs::path& file, const std::optional<std::string>& password) {
    // The exit code is not looked at here: the caller only searches the output, and an empty
    // output simply holds none of the texts.
    std::vector<std::string> argv{"pdfinfo", "-meta"};
    if (password) argv.insert(argv.end(), {"-upw", *password});
    argv.push_back(file.string());
    return dovel_testing::run_tool(argv, "", kToolSeconds).out;
}

// A text as XML writes it in character data or an attribute.
std::string xml_escaped(const std::string& text) {
    std::string out;
    // Works one character at a time, so the ampersands it writes are not escaped again: "A & <B>"
    // becomes "A &amp; &lt;B&gt;". Apostrophes pass unchanged.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string trimmed(std::string s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    const auto e = s.find_last_not_of(" \t\r\n");
    // A text of white space alone has no first character to keep and must become empty before
    // substr is called. Otherwise both ends are kept: for "  ab ", b is 2 and e is 3, which gives
    // two characters.
    s = b == std::string::npos ? "" : s.substr(b, e - b + 1);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// A null in the report becomes an empty string, the same value `field` gives for a line pdfinfo
// did not print, so "no title" compares equal on both sides.
std::string text_of(const json& v) { return v.is_string() ? trimmed(v.get<std::string>()) : std::string(); }

std::vector<std::string> with_password(std::vector<std::string> argv, const std::optional<std::string>& pw) {
    if (pw) argv.insert(argv.end(), {"--password", *pw});
    return argv;
}

// dump() without an indent writes the request on one line and escapes line breaks inside strings,
// so requests can be joined with "\n" and still be told apart.
std::string call(int id, const std::string& tool, const json& args) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                {"params", {{"name", tool}, {"arguments", args}}}}
        .dump();
}

class InfoCorpus : public ::testing::TestWithParam<int> {};

// Each file passes a row of gates (both reference tools open it, the report succeeds, it is small
// enough, the session opens it), and a file stopped at one leaves the later comparisons out.
// Differences from pdfinfo go through `note`, which accepts the listed ones; differences between
// the report and the MCP answers fail directly, apart from the outline count of the listed files.
TEST_P(InfoCorpus, AgreesWithPdfinfoAndAnswersThroughMcp) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdfinfo") || !dovel_testing::have_tool("qpdf")) {
        GTEST_SKIP() << "pdfinfo or qpdf not found; skipping";
    }
    const auto rows = dovel_testing::read_manifest();
    // Each count is raised only after the gate before it, so the totals can only shrink from left
    // to right.
    std::size_t files = 0, both = 0, reported = 0, mcp_files = 0;
    std::map<std::string, std::size_t> differ;
    std::vector<std::string> listed;
    // Declared outside the loop because `note` captures it by reference and looks differences up
    // under it. It must be set for the current row before the first call of `note`.
    std::string name;
    // Counts and lists every difference handed to it, then fails only for one that kKnown does not
    // hold. The check is an EXPECT, so the remaining comparisons of the file still run.
    const auto note = [&](const std::string& what, const std::string& text) {
        ++differ[what];
        // The key is the kind and the file, nothing finer: one "texts" entry covers the title,
        // author, creator and producer of that file.
        const auto known = kKnown.find({what, name});
        listed.push_back(fmt::format("{}: {}{}", what, text, known == kKnown.end() ? "" : " — " + known->second));
        EXPECT_TRUE(known != kKnown.end()) << what << ": " << text;
    };
    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < rows.size(); k += kShards) {
        const auto& row = rows[k];
        const auto path = row.path();
        if (path.extension() != ".pdf" || !fs::exists(path)) continue;
        ++files;
        name = row.get("path");
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        bool pi_ok = false;
        const auto pi = pdfinfo(path, password, pi_ok);
        const auto qp = dovel_testing::qpdf_pages(path, password);
        // Without both tools there is nothing to hold the report against. qpdf's result serves
        // only as this gate; the page count compared below is pdfinfo's.
        if (!pi_ok || !qp) continue;
        ++both;
        const auto run = dovel_testing::run_tool(
            with_password({DOVEL_CLI_PATH, "info", path.string()}, password), "", kToolSeconds);
        // A refusal leaves no report to parse, so the file ends here whether or not it is listed
        // in kRefused.
        if (run.exit_code != 0) {
            const bool known = kRefused.contains(name);
            listed.push_back(fmt::format("not reported: {} ({}){}", name, trimmed(run.err),
                                         known ? " — " + kRefused.at(name) : ""));
            EXPECT_TRUE(known) << name << ": " << run.err;
            continue;
        }
        ++reported;
        // With exceptions off, broken output gives a discarded value, which is not an object and
        // so fails the next check instead of throwing.
        const json j = json::parse(run.out, nullptr, false);
        // The lookups on the const `j` below need their keys to be present, so the shape is
        // checked first. A failure ends the whole shard, with its later files and its printed
        // summary. A member added to the report changes this number and the one for the laid-out
        // report.
        ASSERT_TRUE(j.is_object() && j.size() == 32u) << name;

        const auto field = [&](const char* key) {
            auto it = pi.find(key);
            return it == pi.end() ? std::string() : it->second;
        };
        // Compared as text: an absent "Pages" line is an empty string and equals no number, so it
        // is noted as a difference.
        if (field("Pages") != std::to_string(j["pdf_pages"].get<std::size_t>())) {
            note("pages", fmt::format("{} ours {} pdfinfo {}", name, j["pdf_pages"].dump(), field("Pages")));
        }
        // Only the start is compared, because pdfinfo follows "yes" with the permissions and the
        // algorithm in parentheses.
        if (j["encrypted"].get<bool>() != field("Encrypted").starts_with("yes")) {
            note("encrypted", fmt::format("{} ours {} pdfinfo {}", name, j["encrypted"].dump(), field("Encrypted")));
        }
        if (j["tagged"].get<bool>() != (field("Tagged") == "yes")) {
            note("tagged", fmt::format("{} ours {} pdfinfo {}", name, j["tagged"].dump(), field("Tagged")));
        }
        // A text pdfinfo does not show is expected where the Info dictionary
        // has none and the XMP packet has it: the report completes its
        // information from the XMP metadata as the session does.
        std::optional<std::string> xmp;
        for (const auto& [key, label] : {std::pair{"title", "Title"}, std::pair{"author", "Author"},
                                         std::pair{"creator", "Creator"}, std::pair{"producer", "Producer"}}) {
            const std::string ours = text_of(j[key]);
            if (ours == trimmed(field(label))) continue;
            // Only a text that pdfinfo leaves out altogether can be explained by XMP. Two texts
            // that differ, or one that the report lacks, go straight to `note`.
            if (field(label).empty() && !ours.empty()) {
                // Fetched at most once per file: the optional is filled even by an empty packet,
                // so the other three texts do not run pdfinfo again.
                if (!xmp) xmp = pdfinfo_xmp(path, password);
                // The packet is searched as raw XML, where "A & B" stands as "A &amp; B", hence
                // both spellings. A match anywhere in the packet is enough.
                if (xmp->find(ours) != std::string::npos || xmp->find(xml_escaped(ours)) != std::string::npos) {
                    ++differ["texts completed from XMP (expected)"];
                    continue;
                }
            }
            note("texts", fmt::format("{} {}: ours {} pdfinfo \"{}\"", name, key, j[key].dump(), field(label)));
        }
        double w = 0, h = 0;
        int rot = 0;
        // "612 x 792 pts (letter)" gives w = 612 and h = 792. When two numbers cannot be read, the
        // size is not compared.
        if (std::sscanf(field("Page size").c_str(), "%lf x %lf", &w, &h) == 2) {
            (void)std::sscanf(field("Page rot").c_str(), "%d", &rot);
            // pdfinfo gives the size before rotation, the report the size as shown: 612 x 792 at
            // 90 degrees is compared as 792 x 612.
            if (rot == 90 || rot == 270) std::swap(w, h);
            const json& first = j["first_page_pt"];
            // The report gives null for a file without pages and for a side that is not finite,
            // and get<double> throws on null, so the type tests must come first. The tolerance
            // grows with the side: 612 points may differ by just under 0.01612.
            const bool same = first.is_array() && first[0].is_number() && first[1].is_number() &&
                              std::abs(first[0].get<double>() - w) < 0.01 + 1e-5 * w &&
                              std::abs(first[1].get<double>() - h) < 0.01 + 1e-5 * h;
            if (!same) note("size", fmt::format("{} ours {} pdfinfo {} x {} rot {}", name, first.dump(), w, h, rot));
        }
        // "dynamic" and "static" both count as XFA here; only null means no such form.
        if (!j["xfa"].is_null() != (field("Form") == "XFA")) {
            note("xfa", fmt::format("{} ours {} pdfinfo {}", name, j["xfa"].dump(), field("Form")));
        }
        if (j["javascript"].get<bool>() != (field("JavaScript") == "yes")) {
            note("javascript", fmt::format("{} ours {} pdfinfo {}", name, j["javascript"].dump(), field("JavaScript")));
        }
        // The form kind pdfinfo names, from what the report counts.
        const std::string form = !j["xfa"].is_null()                      ? "XFA"
                                 : j["acroform_fields"].get<std::size_t>() ? "AcroForm"
                                                                           : "none";
        // A file whose report names XFA while pdfinfo names another form is noted twice, as "xfa"
        // and as "form", and would need an entry in kKnown for each.
        if (!field("Form").empty() && form != field("Form")) {
            note("form", fmt::format("{} ours {} pdfinfo {}", name, form, field("Form")));
        }

        // The same file through the MCP server.
        std::error_code ec;
        // On an error file_size returns the largest value of its type, so the file is skipped by
        // the limit as well as by `ec`.
        if (fs::file_size(path, ec) > kMcpFileLimit || ec) continue;
        json open_args = {{"path", path.string()}};
        if (password) open_args["password"] = *password;
        // The four requests are written before any answer is read, so the later ones name document
        // 1 in advance, counting on the first document opened to get that number. The last call
        // names no document and asks for the list of open ones.
        const std::string input = call(1, "doc_open", open_args) + "\n" + call(2, "doc_info", {{"doc", 1}}) + "\n" +
                                  call(3, "doc_inspect", {{"doc", 1}}) + "\n" + call(4, "doc_inspect", json::object()) +
                                  "\n";
        const auto mcp = dovel_testing::run_tool({DOVEL_CLI_PATH, "mcp", "--root", "/"}, input, kToolSeconds);
        EXPECT_EQ(mcp.exit_code, 0) << name;
        std::vector<json> answers;
        std::istringstream lines(mcp.out);
        for (std::string line; std::getline(lines, line);) answers.push_back(json::parse(line, nullptr, false));
        // The answers are used by position below, so there must be one line for each request, in
        // the order sent.
        ASSERT_EQ(answers.size(), 4u) << name << mcp.out;
        // An answer without the flag counts as an error too. The file stays in `reported` but not
        // in `mcp_files`, as do files over the size limit.
        if (answers[0]["result"].value("isError", true)) continue;  // the session refuses the file
        ++mcp_files;
        const json& doc_info = answers[1]["result"]["structuredContent"];
        ASSERT_TRUE(doc_info.is_object()) << name << ": " << answers[1].dump().substr(0, 300);
        // The session lays a dynamic form out; `info` counts its page tree
        // unless asked for the layout's count, which is compared here.
        EXPECT_EQ(j["pages_from"], "page_tree") << name;
        // Stays null unless the form is dynamic, which is how the choice of `r` below tells
        // whether a second report was made.
        json laid;
        if (j["xfa"] == "dynamic") {
            EXPECT_EQ(j["pages"], j["pdf_pages"]) << name;
            const auto again = dovel_testing::run_tool(
                with_password({DOVEL_CLI_PATH, "info", path.string(), "--xfa-layout"}, password), "", kToolSeconds);
            laid = json::parse(again.out, nullptr, false);
            ASSERT_TRUE(laid.is_object() && laid.size() == 32u) << name << again.err;
            // Asking for the layout does not ensure one: when none was produced, "xfa_layout" is
            // null and the count must still come from the page tree.
            EXPECT_EQ(laid["pages_from"], laid["xfa_layout"].is_object() ? "xfa_layout" : "page_tree") << name;
        }
        // The session's pages, fields and annotations are those of the laid-out form, so a dynamic
        // form is compared with the second report and other files with the first.
        const json& r = laid.is_object() ? laid : j;
        // The server lists the pages, fields and annotations themselves where the report only
        // counts them, so a list's length is held against a number.
        EXPECT_EQ(doc_info["pages"].size(), r["pages"].get<std::size_t>()) << name;
        EXPECT_EQ(doc_info["fields"].size(), r["fields"].get<std::size_t>()) << name;
        EXPECT_EQ(doc_info["annotations"].size(), r["annotations"].get<std::size_t>()) << name;
        // Compared as whole lists, so the wording and order of the notes must agree, not only
        // their number.
        EXPECT_EQ(doc_info["repairs"], r["repairs"]) << name;
        for (const char* key : {"title", "author", "creator", "producer", "tagged", "outline_more"}) {
            EXPECT_EQ(doc_info[key], r[key]) << name << " " << key;
        }
        EXPECT_EQ(doc_info["has_javascript"], r["javascript"]) << name;
        if (!kOutlineReadsDiffer.contains(name)) {
            EXPECT_EQ(doc_info["outline"].size(), r["bookmarks"].get<std::size_t>()) << name;
        }
        // Inspecting a document by number must repeat doc_info exactly; without a number the same
        // object must be the only entry under "documents".
        EXPECT_EQ(answers[2]["result"]["structuredContent"], doc_info) << name;
        EXPECT_EQ(answers[3]["result"]["structuredContent"], (json{{"documents", {doc_info}}})) << name;
    }
    // Printed on success too, so the accepted differences stay visible with their reasons.
    for (const auto& line : listed) std::printf("  %s\n", line.c_str());
    std::string counts;
    for (const auto& [what, n] : differ) counts += fmt::format(", {} {}", what, n);
    std::printf("[shard %d] files %zu, pdfinfo and qpdf open %zu, reported %zu, through mcp %zu%s\n", GetParam(),
                files, both, reported, mcp_files, counts.c_str());
}

// Range leaves out its end, so the parameters are 0 to 7. Shards share no state and can run in any
// order or side by side.
INSTANTIATE_TEST_SUITE_P(Shards, InfoCorpus, ::testing::Range(0, kShards));

}  // namespace
}  // namespace info_corpus_test
