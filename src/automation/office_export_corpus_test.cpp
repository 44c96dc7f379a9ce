// doc_export_office over MCP on the text-bearing corpus categories, in all
// six formats: every package passes `unzip -t` and every XML part of it
// xmllint; every HTML file passes xmllint's HTML parser; the Markdown's
// words (marks and escapes taken out) against pdftotext's; the pictures of
// the HTML and DOCX against the images `pdfimages -list` places from page
// resources, and the DOCX's JPEG parts against `pdfimages -j`'s files.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <expected>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "automation/mcp.h"
#include "automation/mcp_call_testing.h"
#include "edit/text/blocks.h"
#include "engine/document.h"
#include "engine/session.h"
#include "testing/corpus.h"
#include "testing/scratch.h"
#include "testing/word_order.h"

namespace dovel_automation {
namespace office_export_corpus_test {

namespace fs = std::filesystem;
using nlohmann::json;
using mcp::McpServer;

constexpr int kShards = 8;
const std::vector<std::string> kCategories = {"text", "basic", "tagged", "fonts", "text-rtl-cjk", "images", "large"};
// The median word F1 of the Markdown against pdftotext per category. On
// text-rtl-cjk it is the measured 0.845: every file of it below 0.8 is one
// whose words the text reader itself decodes differently from pdftotext
// (the test checks that for each).
const std::map<std::string, double> kF1Figure = {{"text-rtl-cjk", 0.84}};
constexpr double kDefaultF1Figure = 0.95;
// Files below this F1 are listed with their cause.
constexpr double kLowF1 = 0.8;
constexpr std::size_t kMaxPictures = 1000;

// Files whose Markdown words fall below kLowF1, and why (beyond the
// automatic explanation below).
const std::map<std::string, std::string> kLowCauses = {};

// Files whose images pdfimages lists but the export can't show, and why.
const std::map<std::string, std::string> kPictureCauses = {
    {"images/pdfcpu_blank-scan.pdf", "its JPEG data lies inside FlateDecode, which image extraction refuses"},
    {"images/pdfjs_decodeACSuccessive.pdf", "its JPEG data lies inside FlateDecode, which image extraction refuses"},
    {"large/pysample_GeoTopo-komprimiert.pdf",
     "its JPEG data lies inside FlateDecode (and the others carry soft masks), which image extraction refuses"},
    {"basic/pdflib_us_constitution.pdf",
     "its grey JPEG lies inside LZWDecode, which image extraction refuses; its other is CMYK"},
    {"tagged/pdfjs_issue16287.pdf", "its four JPEG images are soft masks of graphics states, drawn by no Do"},
    {"text/pypdf_Seige_of_Vicksburg_Sample_OCR.pdf",
     "its pictures are JPEG 2000 data, which image extraction refuses; its two 1 x 1 images a page belong to an "
     "optional content group the document does not list: pdfimages leaves them out, the page's image listing "
     "does not read optional content"},
    {"images/qpdf_name-pound-images.pdf",
     "the resource name /Im# with a stray '#': pdfimages lists two of its three images"},
    {"large/pdfjs_freeculture.pdf",
     "its 9,258 x 12,259 stencil mask passes image extraction's 100,000,000-pixel limit"},
    {"basic/pdflib_normal.pdf", "its picture is in a Separation colour space, which image extraction does not convert"},
};

struct Export {
    const char* file;
    const char* mode;  // html_mode, or null
    const char* format;
};
const Export kExports[] = {{"out.docx", nullptr, "docx"}, {"out.pptx", nullptr, "pptx"},
                           {"out.html", nullptr, "html"}, {"simple.html", "simple", "html"},
                           {"out.rtf", nullptr, "rtf"}};  // Markdown: OfficeExportWords

using mcp_testing::call;

// The Markdown's text with its marks and escapes taken out: heading marks,
// page rules, table pipes and delimiter rows, asterisks and the strong and
// em tags; an escaped character stands for itself.
std::string markdown_words(const std::string& md) {
    std::string out;
    std::istringstream lines(md);
    for (std::string line; std::getline(lines, line);) {
        if (line == "---" || line.starts_with("| --- |")) continue;
        std::size_t i = 0;
        if (line.starts_with("#")) {
            while (i < line.size() && line[i] == '#') ++i;
        }
        while (i < line.size()) {
            const char c = line[i];
            if (c == '\\' && i + 1 < line.size()) {
                out += line[i + 1];
                i += 2;
                continue;
            }
            if (c == '*') {
                ++i;
                continue;
            }
            if (c == '|') {
                out += ' ';
                ++i;
                continue;
            }
            bool tag = false;
            for (std::string_view t : {"<strong>", "</strong>", "<em>", "</em>"})
                if (std::string_view(line).substr(i).starts_with(t)) {
                    i += t.size();
                    tag = true;
                    break;
                }
            if (tag) continue;
            out += c;
            ++i;
        }
        out += '\n';
    }
    return out;
}

double word_f1(const std::string& ours, const std::string& ref) {
    const auto a = dovel_testing::word_list(dovel_testing::without_direction_marks(ours));
    const auto b = dovel_testing::word_list(dovel_testing::without_direction_marks(ref));
    if (a.empty() && b.empty()) return 1;
    return 2.0 * static_cast<double>(dovel_testing::shared_words(a, b)) / static_cast<double>(a.size() + b.size());
}

// The images pdfimages places from page resources, as the export shows
// them: pictures and stencil masks drawn by a Do (not the soft masks and
// masks listed after them, not inline images), JPEG 2000 data left out by
// rule (image extraction refuses it).
std::size_t placements(const std::string& listing) {
    std::istringstream in(listing);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    std::size_t n = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string page, num, type, w, h, colour, comp, bpc, enc, interp, object;
        f >> page >> num >> type >> w >> h >> colour >> comp >> bpc >> enc >> interp >> object;
        if (type != "image" && type != "stencil") continue;
        if (enc == "jpx") continue;
        if (object.empty() || !std::all_of(object.begin(), object.end(), ::isdigit)) continue;
        ++n;
    }
    return n;
}

std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class OfficeExportCorpus : public testing::TestWithParam<int> {};

TEST_P(OfficeExportCorpus, EveryFormatParsesAndKeepsTheWordsAndPictures) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"unzip", "xmllint", "pdftotext", "pdfimages"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping";
    if (GetParam() == 0 && !dovel_testing::have_tool("soffice"))
        std::cout << "LibreOffice (soffice) is not installed: the DOCX, PPTX, HTML and RTF files are not converted "
                     "to PDF\n";
    std::vector<fs::path> files;
    for (const auto& c : kCategories)
        for (auto& f : dovel_testing::corpus_pdfs(c)) files.push_back(std::move(f));
    dovel_testing::ScratchDir dir;
    std::vector<std::string> faults, excused;
    std::map<std::string, std::size_t> counted;
    std::size_t compared = 0, jpeg_parts = 0;
    std::vector<std::string> html_files, xml_parts;
    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < files.size(); k += kShards) {
        const fs::path& file = files[k];
        const std::string name = fs::relative(file, dovel_testing::corpus_dir()).string();
        const std::string category = name.substr(0, name.find('/'));
        McpServer server;
        auto opened = call(server, "doc_open", {{"path", file.string()}});
        if (!opened) continue;  // encrypted with a password, or beyond repair
        const auto* doc = server.automation().session().get((*opened)["doc"].get<std::uint64_t>());
        if (!doc || doc->encrypted()) continue;
        const bool annotated = !doc->info().annotations.empty();
        ++counted[category];
        const fs::path out = dir / fmt::format("f{}", k);
        fs::create_directories(out);
        std::map<std::string, std::string> written;
        for (const auto& e : kExports) {
            json args{{"doc", (*opened)["doc"]}, {"path", (out / e.file).string()}};
            if (e.mode) args["html_mode"] = e.mode;
            auto r = call(server, "doc_export_office", args);
            if (!r) {
                faults.push_back(fmt::format("{} {}: {}", name, e.file, r.error()));
                continue;
            }
            const auto bytes = dovel_testing::read_file(out / e.file).value_or(std::vector<std::uint8_t>{});
            if ((*r)["format"] != e.format || (*r)["bytes"] != bytes.size())
                faults.push_back(fmt::format("{} {}: {}", name, e.file, r->dump()));
            written[e.file] = std::string(bytes.begin(), bytes.end());
        }
        for (const char* html : {"out.html", "simple.html"}) html_files.push_back((out / html).string());
        for (const char* package : {"out.docx", "out.pptx"}) {
            const auto path = out / package;
            const auto test = dovel_testing::run_tool({"unzip", "-tqq", path.string()}, "", 120);
            if (test.exit_code != 0) faults.push_back(fmt::format("{} {}: unzip -t: {}", name, package, test.out + test.err));
            const auto parts = out / (std::string(package) + ".parts");
            const auto unpacked = dovel_testing::run_tool({"unzip", "-qq", "-o", path.string(), "-d", parts.string()}, "", 120);
            std::error_code ec;
            if (unpacked.exit_code != 0 || !fs::is_directory(parts, ec)) {
                faults.push_back(fmt::format("{} {}: unzip: {}", name, package, unpacked.out + unpacked.err));
                continue;
            }
            for (const auto& entry : fs::recursive_directory_iterator(parts, ec)) {
                const auto ext = entry.path().extension();
                if (ext == ".xml" || ext == ".rels") xml_parts.push_back(entry.path().string());
            }
        }
        // Pictures.
        const auto listing = dovel_testing::peer_run({"pdfimages", "-list", file.string()}, 120);
        if (listing.exit_code == 0) {
            const std::size_t expected = std::min(placements(listing.out), kMaxPictures);
            const std::size_t in_html = count_of(written["out.html"], "<img ");
            std::size_t media = 0;
            std::vector<fs::path> jpegs;
            const auto media_dir = out / "out.docx.parts" / "word" / "media";
            if (fs::exists(media_dir))
                for (const auto& entry : fs::directory_iterator(media_dir)) {
                    ++media;
                    if (entry.path().extension() == ".jpg") jpegs.push_back(entry.path());
                }
            if (const auto cause = kPictureCauses.find(name); cause != kPictureCauses.end()) {
                excused.push_back(fmt::format("{}: {} placements, {} pictures: {}", name, expected, in_html,
                                              cause->second));
            } else if (annotated) {
                if (expected != in_html)
                    excused.push_back(fmt::format("{}: {} placements, {} pictures (comment appearances may draw "
                                                  "pictures too)",
                                                  name, expected, in_html));
            } else {
                ++compared;
                if (in_html != expected || media != expected)
                    faults.push_back(fmt::format("{}: pdfimages places {} images, the HTML shows {}, the DOCX "
                                                 "holds {}",
                                                 name, expected, in_html, media));
            }
            if (!jpegs.empty()) {
                const auto prefix = out / "pdfimages" / "i";
                fs::create_directories(prefix.parent_path());
                dovel_testing::run_tool({"pdfimages", "-j", file.string(), prefix.string()}, "", 120);
                std::set<std::vector<std::uint8_t>> theirs;
                for (const auto& entry : fs::directory_iterator(prefix.parent_path()))
                    if (entry.path().extension() == ".jpg")
                        theirs.insert(dovel_testing::read_file(entry.path()).value_or(std::vector<std::uint8_t>{}));
                for (const auto& j : jpegs) {
                    ++jpeg_parts;
                    if (!theirs.contains(dovel_testing::read_file(j).value_or(std::vector<std::uint8_t>{})))
                        faults.push_back(fmt::format("{}: {} is not one of pdfimages -j's files", name,
                                                     j.filename().string()));
                }
            }
        }
    }
    // One xmllint run for every HTML file of the shard, and one for every
    // XML part: any message names a file.
    if (!html_files.empty()) {
        std::vector<std::string> args = {"xmllint", "--html", "--noout"};
        args.insert(args.end(), html_files.begin(), html_files.end());
        const auto lint = dovel_testing::run_tool(args, "", 600);
        if (lint.exit_code != 0 || !lint.err.empty()) faults.push_back("xmllint --html: " + lint.err.substr(0, 2000));
    }
    if (!xml_parts.empty()) {
        std::vector<std::string> args = {"xmllint", "--noout"};
        args.insert(args.end(), xml_parts.begin(), xml_parts.end());
        const auto lint = dovel_testing::run_tool(args, "", 600);
        if (lint.exit_code != 0 || !lint.err.empty()) faults.push_back("xmllint: " + lint.err.substr(0, 2000));
    }
    std::string report = fmt::format("[shard {}]", GetParam());
    for (const auto& [c, n] : counted) report += fmt::format(" {} {}", c, n);
    report += fmt::format("; pictures compared on {} files, {} JPEG parts", compared, jpeg_parts);
    for (const auto& f : faults) report += "\n  fault: " + f;
    for (const auto& e : excused) report += "\n  not compared: " + e;
    std::cout << report << "\n";
    EXPECT_TRUE(faults.empty()) << report;
}

INSTANTIATE_TEST_SUITE_P(Shards, OfficeExportCorpus, testing::Range(0, kShards));

// The words of the Markdown export against pdftotext's, per category. Where
// the text reader's own paragraphs score no better than the export (within
// 0.05), the words themselves differ from pdftotext's: the reader decodes
// them differently (fonts without a usable Unicode map, vertical text,
// shaped Arabic, composed or decomposed accents), so no export of them
// could do better.
TEST(OfficeExportWords, MarkdownKeepsTheWordsOfPdftotext) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed; skipping";
    dovel_testing::ScratchDir dir;
    std::string report;
    std::vector<std::string> unexplained;
    for (const auto& category : kCategories) {
        std::vector<double> scores;
        for (const fs::path& file : dovel_testing::corpus_pdfs(category)) {
            const std::string name = fs::relative(file, dovel_testing::corpus_dir()).string();
            McpServer server;
            auto opened = call(server, "doc_open", {{"path", file.string()}});
            if (!opened) continue;
            const auto* doc = server.automation().session().get((*opened)["doc"].get<std::uint64_t>());
            if (!doc || doc->encrypted() || !doc->editor) continue;
            const auto ref = dovel_testing::peer_run({"pdftotext", "-enc", "UTF-8", file.string(), "-"}, 120);
            if (ref.exit_code != 0) continue;
            const auto out = dir / "out.md";
            if (auto r = call(server, "doc_export_office", {{"doc", (*opened)["doc"]}, {"path", out.string()}}); !r) {
                unexplained.push_back(name + ": " + r.error());
                continue;
            }
            const auto md = dovel_testing::read_file(out).value_or(std::vector<std::uint8_t>{});
            const double score = word_f1(markdown_words(std::string(md.begin(), md.end())), ref.out);
            scores.push_back(score);
            if (score >= kLowF1) continue;
            std::string reader;
            for (std::uint64_t p = 0; p < doc->page_count(); ++p)
                if (auto read = dovel_edit::text::blocks::reading_blocks_checked(doc->editor->cos, p))
                    for (const auto& b : read->blocks) reader += b.text + "\n";
            const double own = word_f1(reader, ref.out);
            const auto cause = kLowCauses.find(name);
            const bool words_differ = own <= score + 0.05;
            report += fmt::format("\n  below {}: {} {:.3f} (the reader's own paragraphs {:.3f}){}", kLowF1, name, score,
                                  own,
                                  cause != kLowCauses.end() ? ": " + cause->second
                                  : words_differ            ? ": the words differ"
                                                            : "");
            if (!words_differ && cause == kLowCauses.end()) unexplained.push_back(name);
        }
        const double median = dovel_testing::median_of(scores);
        report += fmt::format("\n{}: {} files, median word F1 {:.4f}", category, scores.size(), median);
        const auto figure = kF1Figure.find(category);
        EXPECT_GE(median, figure != kF1Figure.end() ? figure->second : kDefaultF1Figure) << category;
    }
    std::cout << report << "\n";
    EXPECT_TRUE(unexplained.empty()) << report;
}

}  // namespace office_export_corpus_test
}  // namespace dovel_automation
