// doc_export_office over MCP on the text-bearing corpus categories, in all
// six formats: every package passes `unzip -t` and every XML part of it
// xmllint; every HTML file passes xmllint's HTML parser; the Markdown's
// words (marks and escapes taken out) against pdftotext's; the pictures of
// the HTML and DOCX against the images `pdfimages -list` places from page
// resources, and the DOCX's JPEG parts against `pdfimages -j`'s files.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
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
#include "render/raster.h"
#include "render/text.h"
#include "testing/corpus.h"
#include "testing/scratch.h"
#include "testing/word_order.h"

namespace dovel_automation {
namespace office_export_corpus_test {

namespace fs = std::filesystem;
using nlohmann::json;
using mcp::McpServer;

// Both the stride of the shard loop and the range of the suite below use this constant. They must
// agree, or some files would run in no shard or in two.
constexpr int kShards = 8;
// Each name is a folder of the corpus and the first part of a file's relative name. The order
// fixes each file's index in the joined list and so its shard; adding a category in the middle
// moves later files to other shards, which does no harm because a shard carries nothing over from
// another.
const std::vector<std::string> kCategories = {"text", "basic", "tagged", "fonts", "text-rtl-cjk", "images", "large"};
// The median word F1 of the Markdown against pdftotext per category. On
// text-rtl-cjk it is the measured 0.845: every file of it below 0.8 is one
// whose words the text reader itself decodes differently from pdftotext
// (the test checks that for each).
const std::map<std::string, double> kF1Figure = {{"text-rtl-cjk", 0.84}};
// The floor for the median of every category without its own entry in kF1Figure. It is held
// against the median, so single files may fall below it.
constexpr double kDefaultF1Figure = 0.95;
// Files below this F1 are listed with their cause.
constexpr double kLowF1 = 0.8;
// Only pdfimages' count is cut to this number, not the counts of the export. A file with 1,200
// placements is expected to show exactly 1,000 pictures.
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
    {"basic/pypdf_indirect-rotation.pdf",
     "each page is one scan under its invisible text layer: exported as its words (scanned: \"text\", the "
     "default), the picture left out"},
    {"large/pdfjs_freeculture.pdf",
     "its 9,258 x 12,259 stencil mask passes image extraction's 100,000,000-pixel limit"},
    {"basic/pdflib_normal.pdf", "its picture is in a Separation colour space, which image extraction does not convert"},
};

// One doc_export_office call and what its reply must say. `file` is also the key under which the
// test keeps the written bytes, so two rows can't share a file name.
struct Export {
    const char* file;
    // With null the html_mode argument is left out of the call altogether, so the tool's own
    // default applies.
    const char* mode;  // html_mode, or null
    // Compared with the reply's "format", not sent with the call. The request holds only the
    // document, the path and perhaps html_mode, so the path's extension is what tells the formats
    // apart.
    const char* format;
};
// The two HTML rows expect the same format and differ in mode. The picture count below reads
// out.html only, while xmllint gets both.
const Export kExports[] = {{"out.docx", nullptr, "docx"}, {"out.pptx", nullptr, "pptx"},
                           {"out.html", nullptr, "html"}, {"simple.html", "simple", "html"},
                           {"out.rtf", nullptr, "rtf"}};  // Markdown: OfficeExportWords

using mcp_testing::call;

// The Markdown's text with its marks and escapes taken out: heading marks,
// page rules, table pipes and delimiter rows, asterisks and the strong and
// em tags; an escaped character stands for itself.
std::string markdown_words(const std::string& md) {
    // Works line by line, then character by character, with the escape test ahead of the marks.
    // For example `a\*b*c*` becomes `a*bc`: the first asterisk is text, the other two are marks.
    std::string out;
    std::istringstream lines(md);
    for (std::string line; std::getline(lines, line);) {
        // These lines hold no words of the document. Left in, their dashes would count as extra
        // words and lower the F1. Only an exact "---" or a row beginning with "| --- |" is
        // dropped.
        if (line == "---" || line.starts_with("| --- |")) continue;
        std::size_t i = 0;
        // Only unescaped marks at the start of the line are skipped. A paragraph that begins with
        // `\#5` starts with a backslash, so it passes by here and the escape branch below gives
        // `#5`.
        if (line.starts_with("#")) {
            while (i < line.size() && line[i] == '#') ++i;
        }
        while (i < line.size()) {
            const char c = line[i];
            // Has to come before the tests for asterisk and pipe, so that an escaped mark is kept
            // as text. A backslash at the very end of a line escapes nothing and is copied as it
            // is.
            if (c == '\\' && i + 1 < line.size()) {
                out += line[i + 1];
                i += 2;
                continue;
            }
            // Nothing is put in the asterisk's place, so a word that is only partly emphasised
            // stays whole: `**wo**rd` gives `word`.
            if (c == '*') {
                ++i;
                continue;
            }
            // A pipe parts two cells, so it turns into a space. Without it `|a|b|` would read as
            // the one word `ab`.
            if (c == '|') {
                out += ' ';
                ++i;
                continue;
            }
            bool tag = false;
            // Like asterisks, these tags vanish without a space, since emphasis may begin or end
            // inside a word. A '<' that starts none of the four is copied as text.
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
        // getline has removed the line end. It is put back so that the last word of a line and the
        // first of the next don't join.
        out += '\n';
    }
    return out;
}

// F1 as twice the shared words over the sum of both word counts. With 4 words of ours, 6 of the
// reference and 3 shared it is 2 * 3 / 10 = 0.6. Order plays no part in the formula; extra words
// lower the score as much as lost ones.
double word_f1(const std::string& ours, const std::string& ref) {
    // Direction marks are invisible, and one side may write them where the other doesn't. They are
    // taken out of both texts, or equal right-to-left words would count as different.
    const auto a = dovel_testing::word_list(dovel_testing::without_direction_marks(ours));
    const auto b = dovel_testing::word_list(dovel_testing::without_direction_marks(ref));
    // Two texts without words agree, and returning here avoids dividing by zero. When only one
    // side is empty, nothing is shared and the formula gives 0.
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
    // pdfimages -list begins with a line of column names and a line of dashes. Both are read and
    // dropped before the count starts.
    std::getline(in, line);
    std::getline(in, line);
    std::size_t n = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        // Declared inside the loop, so a short line leaves its later fields empty instead of
        // keeping those of the row before.
        std::string page, num, type, w, h, colour, comp, bpc, enc, interp, object;
        // The columns are read by position, and `object` is the eleventh. The columns after it are
        // ignored.
        f >> page >> num >> type >> w >> h >> colour >> comp >> bpc >> enc >> interp >> object;
        if (type != "image" && type != "stencil") continue;
        if (enc == "jpx") continue;
        // An inline image has no object number, so its column isn't all digits and the row is left
        // out. The test for empty is needed because all_of is true on an empty string.
        if (object.empty() || !std::all_of(object.begin(), object.end(), ::isdigit)) continue;
        ++n;
    }
    return n;
}

// Counts plain text matches, with no parsing. The search goes on one character after each match,
// so overlapping matches count too; for "<img " that makes no difference.
std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The parameter is the shard number, from 0 to kShards - 1.
class OfficeExportCorpus : public testing::TestWithParam<int> {};

// For each file of the shard: export it, test and unpack the two packages, then compare the
// pictures. The XML and HTML checks wait until all files are done. Faults are gathered and
// asserted once at the end, so one bad file doesn't hide the others.
TEST_P(OfficeExportCorpus, EveryFormatParsesAndKeepsTheWordsAndPictures) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"unzip", "xmllint", "pdftotext", "pdfimages"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping";
    // Printed by shard 0 alone, so the note appears once and not eight times.
    if (GetParam() == 0 && !dovel_testing::have_tool("soffice"))
        std::cout << "LibreOffice (soffice) is not installed: the DOCX, PPTX, HTML and RTF files are not converted "
                     "to PDF\n";
    // Every shard builds the complete list and takes its share by index. The list must therefore
    // come out in the same order in each shard, or a file could be tested twice or not at all.
    std::vector<fs::path> files;
    for (const auto& c : kCategories)
        for (auto& f : dovel_testing::corpus_pdfs(c)) files.push_back(std::move(f));
    dovel_testing::ScratchDir dir;
    // `faults` fails the test at the end. `excused` is only printed, so that a file left out of
    // the picture comparison stays visible in the report.
    std::vector<std::string> faults, excused;
    std::map<std::string, std::size_t> counted;
    std::size_t compared = 0, jpeg_parts = 0;
    std::vector<std::string> html_files, xml_parts;
    // Shard 3 takes the files 3, 11, 19 and so on. Neighbouring files, often of one category, are
    // spread over the shards this way.
    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < files.size(); k += kShards) {
        const fs::path& file = files[k];
        // The path relative to the corpus, such as "images/x.pdf". It is the key of
        // kPictureCauses, and the part before the first slash is the category.
        const std::string name = fs::relative(file, dovel_testing::corpus_dir()).string();
        const std::string category = name.substr(0, name.find('/'));
        // A new server for each file, so no document stays open into the next round. `doc` below
        // points into this server's session and must not be used after the iteration.
        McpServer server;
        auto opened = call(server, "doc_open", {{"path", file.string()}});
        if (!opened) continue;  // encrypted with a password, or beyond repair
        const auto* doc = server.automation().session().get((*opened)["doc"].get<std::uint64_t>());
        if (!doc || doc->encrypted()) continue;
        // Files with annotations get a looser picture check below, because their appearances can
        // add pictures to the export.
        const bool annotated = !doc->info().annotations.empty();
        ++counted[category];
        // k is the index in the full list, not in the shard, so the folder name is unique. The
        // folder has to exist before the export writes into it.
        const fs::path out = dir / fmt::format("f{}", k);
        fs::create_directories(out);
        // The exported bytes by file name. A failed export leaves no entry, and reading it later
        // with [] gives an empty string, which counts as no pictures.
        std::map<std::string, std::string> written;
        for (const auto& e : kExports) {
            json args{{"doc", (*opened)["doc"]}, {"path", (out / e.file).string()}};
            if (e.mode) args["html_mode"] = e.mode;
            auto r = call(server, "doc_export_office", args);
            if (!r) {
                faults.push_back(fmt::format("{} {}: {}", name, e.file, r.error()));
                // Goes on with the next format, not the next file: one format that fails doesn't
                // stop the others from being checked.
                continue;
            }
            // A file that can't be read counts as empty, so its size of 0 disagrees with a reply
            // that reports written bytes, and the line below records the fault.
            const auto bytes = dovel_testing::read_file(out / e.file).value_or(std::vector<std::uint8_t>{});
            if ((*r)["format"] != e.format || (*r)["bytes"] != bytes.size())
                faults.push_back(fmt::format("{} {}: {}", name, e.file, r->dump()));
            written[e.file] = std::string(bytes.begin(), bytes.end());
        }
        // Only the paths are gathered here. The files stay in the scratch folder until the single
        // xmllint run after the loop.
        for (const char* html : {"out.html", "simple.html"}) html_files.push_back((out / html).string());
        for (const char* package : {"out.docx", "out.pptx"}) {
            const auto path = out / package;
            // Reads every entry and checks it against its stored checksum without writing
            // anything. The quiet flags keep the output down to problems, which go into the fault
            // text.
            const auto test = dovel_testing::run_tool({"unzip", "-tqq", path.string()}, "", 120);
            if (test.exit_code != 0) faults.push_back(fmt::format("{} {}: unzip -t: {}", name, package, test.out + test.err));
            // The picture check below looks for word/media inside this folder, so the ".parts"
            // name must stay the same in both places.
            const auto parts = out / (std::string(package) + ".parts");
            const auto unpacked = dovel_testing::run_tool({"unzip", "-qq", "-o", path.string(), "-d", parts.string()}, "", 120);
            // With an error code, is_directory returns false instead of throwing. A package that
            // left no folder becomes a fault and the test carries on.
            std::error_code ec;
            if (unpacked.exit_code != 0 || !fs::is_directory(parts, ec)) {
                faults.push_back(fmt::format("{} {}: unzip: {}", name, package, unpacked.out + unpacked.err));
                continue;
            }
            for (const auto& entry : fs::recursive_directory_iterator(parts, ec)) {
                // Relationship parts such as document.xml.rels are XML as well, though their
                // extension is another one. Pictures and other binary parts are passed over.
                const auto ext = entry.path().extension();
                if (ext == ".xml" || ext == ".rels") xml_parts.push_back(entry.path().string());
            }
        }
        // Pictures.
        const auto listing = dovel_testing::peer_run({"pdfimages", "-list", file.string()}, 120);
        // When pdfimages can't read the file there is nothing to compare with, so the whole
        // picture check is skipped without a fault.
        if (listing.exit_code == 0) {
            const std::size_t expected = std::min(placements(listing.out), kMaxPictures);
            const std::size_t in_html = count_of(written["out.html"], "<img ");
            // Counts files, not references to them, and the comparison below wants one file per
            // placement. If the DOCX export came to store equal pictures once, this number would
            // fall below `expected`.
            std::size_t media = 0;
            std::vector<fs::path> jpegs;
            // The folder is there only if the DOCX was unpacked and holds pictures. Otherwise the
            // count stays 0, which is right for a file without placements.
            const auto media_dir = out / "out.docx.parts" / "word" / "media";
            if (fs::exists(media_dir))
                for (const auto& entry : fs::directory_iterator(media_dir)) {
                    ++media;
                    if (entry.path().extension() == ".jpg") jpegs.push_back(entry.path());
                }
            // A listed cause comes first and takes the file out of the comparison even when the
            // counts agree. To have such a file compared again, its entry must be removed.
            if (const auto cause = kPictureCauses.find(name); cause != kPictureCauses.end()) {
                excused.push_back(fmt::format("{}: {} placements, {} pictures: {}", name, expected, in_html,
                                              cause->second));
            } else if (annotated) {
                // With annotations a difference proves nothing, so it is noted and not a fault.
                // Equal counts are passed over in silence, and `compared` doesn't include the file
                // either way.
                if (expected != in_html)
                    excused.push_back(fmt::format("{}: {} placements, {} pictures (comment appearances may draw "
                                                  "pictures too)",
                                                  name, expected, in_html));
            } else {
                // The strict case: the HTML and the DOCX must each match pdfimages' count exactly.
                // Too many pictures is a fault just like too few.
                ++compared;
                if (in_html != expected || media != expected)
                    faults.push_back(fmt::format("{}: pdfimages places {} images, the HTML shows {}, the DOCX "
                                                 "holds {}",
                                                 name, expected, in_html, media));
            }
            // Runs for excused and annotated files too. Whatever the picture counts are, a JPEG in
            // the DOCX must be the PDF's own data, byte for byte, and not a new encoding.
            if (!jpegs.empty()) {
                // pdfimages takes the last part as a prefix and adds a number and an extension, as
                // in i-000.jpg. Only the parent folder is created here, as the prefix itself is
                // not a folder.
                const auto prefix = out / "pdfimages" / "i";
                fs::create_directories(prefix.parent_path());
                dovel_testing::run_tool({"pdfimages", "-j", file.string(), prefix.string()}, "", 120);
                // The two programs name and order their files differently, so whole contents are
                // compared. The set also merges pictures that were written more than once.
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
        // The HTML parser recovers from many errors and can still end with exit code 0, so any
        // message counts as a fault. The text is cut to 2,000 characters to keep the report
        // readable.
        if (lint.exit_code != 0 || !lint.err.empty()) faults.push_back("xmllint --html: " + lint.err.substr(0, 2000));
    }
    // Without a file name xmllint would fail for want of input, so a shard that unpacked no XML
    // skips the run.
    if (!xml_parts.empty()) {
        std::vector<std::string> args = {"xmllint", "--noout"};
        args.insert(args.end(), xml_parts.begin(), xml_parts.end());
        const auto lint = dovel_testing::run_tool(args, "", 600);
        if (lint.exit_code != 0 || !lint.err.empty()) faults.push_back("xmllint: " + lint.err.substr(0, 2000));
    }
    // The report is printed whether or not the test passes, which keeps the counts and the excused
    // files in sight on a good run.
    std::string report = fmt::format("[shard {}]", GetParam());
    for (const auto& [c, n] : counted) report += fmt::format(" {} {}", c, n);
    report += fmt::format("; pictures compared on {} files, {} JPEG parts", compared, jpeg_parts);
    for (const auto& f : faults) report += "\n  fault: " + f;
    for (const auto& e : excused) report += "\n  not compared: " + e;
    std::cout << report << "\n";
    EXPECT_TRUE(faults.empty()) << report;
}

// The range leaves out its upper end, so with kShards = 8 the shards are 0 to 7, the same values
// the stride above starts from.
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
    // Files that fail the test: those whose export failed and those with a low score that nothing
    // accounts for. All categories are run before it is checked.
    std::vector<std::string> unexplained;
    for (const auto& category : kCategories) {
        std::vector<double> scores;
        for (const fs::path& file : dovel_testing::corpus_pdfs(category)) {
            const std::string name = fs::relative(file, dovel_testing::corpus_dir()).string();
            McpServer server;
            auto opened = call(server, "doc_open", {{"path", file.string()}});
            if (!opened) continue;
            const auto* doc = server.automation().session().get((*opened)["doc"].get<std::uint64_t>());
            // The reader's paragraphs below are read through doc->editor, so a document without
            // one has to be left out here.
            if (!doc || doc->encrypted() || !doc->editor) continue;
            const auto ref = dovel_testing::peer_run({"pdftotext", "-enc", "UTF-8", file.string(), "-"}, 120);
            // No reference, no score: the file is left out of the median and not counted as 0.
            if (ref.exit_code != 0) continue;
            // Every file writes to the same path. A failed export must therefore skip the scoring,
            // or the Markdown of an earlier file would be scored in its place.
            const auto out = dir / "out.md";
            if (auto r = call(server, "doc_export_office", {{"doc", (*opened)["doc"]}, {"path", out.string()}}); !r) {
                unexplained.push_back(name + ": " + r.error());
                continue;
            }
            const auto md = dovel_testing::read_file(out).value_or(std::vector<std::uint8_t>{});
            const double score = word_f1(markdown_words(std::string(md.begin(), md.end())), ref.out);
            // Stored before the test for a low score, so poor files weigh on the median even when
            // their cause is known.
            scores.push_back(score);
            // Everything below only looks for the cause of a low score. It reads each page twice
            // more, so the files that score well are spared it.
            if (score >= kLowF1) continue;
            // The text of the reader's paragraphs, joined over all pages. A page whose blocks
            // can't be read adds nothing, which can only lose words.
            std::string reader;
            for (std::uint64_t p = 0; p < doc->page_count(); ++p)
                if (auto read = dovel_edit::text::blocks::reading_blocks_checked(doc->editor->cos, p))
                    for (const auto& b : read->blocks) reader += b.text + "\n";
            const double own = word_f1(reader, ref.out);
            // The export's words are the page text's (what `text` reads).
            std::string page_text;
            auto renderer = dovel_engine::document::one_shot_renderer(*doc);
            for (std::uint64_t p = 0; p < doc->page_count(); ++p) {
                const auto page = renderer.render(dovel_render::raster::RenderRequest::text(p));
                if (page.text) page_text += page.text->plain_text() + "\n";
            }
            const double text_own = word_f1(page_text, ref.out);
            const auto cause = kLowCauses.find(name);
            // With a score of 0.62, a figure of 0.66 from either reading is within 0.05 and puts
            // the loss down to the decoding. With 0.90 for the paragraphs and 0.85 for the page
            // text no condition holds, and the export itself lost the words. A page text below
            // kLowF1 is enough alone, whatever the paragraphs score.
            const bool words_differ = own <= score + 0.05 || text_own <= score + 0.05 || text_own < kLowF1;
            report += fmt::format("\n  below {}: {} {:.3f} (the reader's own paragraphs {:.3f}, the page text {:.3f}){}",
                                  kLowF1, name, score, own, text_own,
                                  cause != kLowCauses.end() ? ": " + cause->second
                                  : words_differ            ? ": the words differ"
                                                            : "");
            // A low score passes if either the automatic comparison or an entry in kLowCauses
            // accounts for it.
            if (!words_differ && cause == kLowCauses.end()) unexplained.push_back(name);
        }
        const double median = dovel_testing::median_of(scores);
        report += fmt::format("\n{}: {} files, median word F1 {:.4f}", category, scores.size(), median);
        const auto figure = kF1Figure.find(category);
        // EXPECT and not ASSERT, so a category below its floor doesn't stop the later ones from
        // being measured.
        EXPECT_GE(median, figure != kF1Figure.end() ? figure->second : kDefaultF1Figure) << category;
    }
    std::cout << report << "\n";
    EXPECT_TRUE(unexplained.empty()) << report;
}

// The round trip over every corpus file with text of at most 30 pages:
// exported to the five formats, DOCX, PPTX and RTF drawn back to PDF by
// LibreOffice (one soffice run per format for all files), HTML and
// Markdown read as text; each one's words against pdftotext's of the
// original (word F1, multisets). Every PPTX shape lies inside its slide.
// Four shards, which ctest runs side by side: DOCX, PPTX and RTF (each one
// soffice conversion of its files), HTML with Markdown.
constexpr std::size_t kMaxRoundTripPages = 30;
constexpr std::size_t kFilesPerConversion = 200;
// The keys are the format names used in the round trip test, which looks them up with at(). A
// format added there without a floor here would throw.
const std::map<std::string, double> kRoundTripMedian = {
    {"docx", 0.98}, {"pptx", 0.95}, {"html", 0.98}, {"rtf", 0.98}, {"md", 0.98}};

// Files below kLowF1 in a format, and why.
const std::map<std::string, std::string> kRoundTripCauses = {
    {"annotations/pdfbox_embedded_zip.pdf",
     "a word the page sets on one line is wider in LibreOffice's face than its line (a large size, a narrow box or cell, or a face without the page's metrics), so LibreOffice breaks it mid-word"},
    {"annotations/pdfminer_issue-1082-annotations.pdf",
     "a word the page sets on one line is wider in LibreOffice's face than its line (a large size, a narrow box or cell, or a face without the page's metrics), so LibreOffice breaks it mid-word"},
    {"basic/opf_Neddy_Flyer_HeatherRyan.pdf",
     "a word the page sets on one line is wider in LibreOffice's face than its line (a large size, a narrow box or cell, or a face without the page's metrics), so LibreOffice breaks it mid-word"},
    {"damaged/opf_govdocs-268346.pdf",
     "the slide's text boxes sit where the page's text sits; where two of them nearly touch, pdftotext reads LibreOffice's drawing of them as merged or split words"},
    {"damaged/pdflib_stuff_following_header.pdf",
     "the slide's text boxes sit where the page's text sits; where two of them nearly touch, pdftotext reads LibreOffice's drawing of them as merged or split words"},
    {"damaged/pypdf_issue-301.pdf",
     "the page is a scan's text layer of scattered punctuation and single letters, which LibreOffice's face spaces into other words"},
    {"fonts/pdfjs_ZapfDingbats.pdf",
     "LibreOffice draws the slide's dingbats in a fallback face that names its glyphs (a103[x2767]), and pdftotext reads those names"},
    {"fonts/pdfjs_issue5039.pdf",
     "the last digit of the word is set at another size, so it is a run, and on the slide a text box, of its own"},
    {"fonts/pdfjs_pattern_text_embedded_font.pdf",
     "a word the page sets on one line is wider in LibreOffice's face than its line (a large size, a narrow box or cell, or a face without the page's metrics), so LibreOffice breaks it mid-word"},
    {"forms-acro/pdfbox_CombTest.pdf",
     "a comb field's letters stand in the field's cells, so pdftotext reads them as one-letter words; the export gives the value as the page text reads it, one word"},
    {"forms-acro/pdfjs_file_pdfjs_form.pdf",
     "a word the page sets on one line is wider in LibreOffice's face than its line (a large size, a narrow box or cell, or a face without the page's metrics), so LibreOffice breaks it mid-word"},
    {"forms-acro/qpdf_appearances-1-rotated.pdf",
     "a word the page sets on one line is wider in LibreOffice's face than its line (a large size, a narrow box or cell, or a face without the page's metrics), so LibreOffice breaks it mid-word"},
    {"graphics/pdfbox_4PP-Highlighting.pdf",
     "the slide's text boxes sit where the page's text sits; where two of them nearly touch, pdftotext reads LibreOffice's drawing of them as merged or split words"},
    {"graphics/pdfjs_blendmode.pdf",
     "a word the page sets on one line is wider in LibreOffice's face than its line (a large size, a narrow box or cell, or a face without the page's metrics), so LibreOffice breaks it mid-word"},
    {"graphics/pdfjs_extgstate.pdf",
     "a word set half in italic and half upright (\"I sh\" and \"ould\"): LibreOffice draws the two runs so that pdftotext reads two words"},
    {"images/pdfjs_calrgb.pdf",
     "a word the page sets on one line is wider in LibreOffice's face than its line (a large size, a narrow box or cell, or a face without the page's metrics), so LibreOffice breaks it mid-word"},
    {"incremental/pdfjs_issue16063.pdf",
     "lines of Japanese without spaces: LibreOffice breaks them at other places than the page, and each line is one word to the F1"},
    {"linearized/pdfjs_issue6387.pdf",
     "lines of Japanese without spaces: LibreOffice breaks them at other places than the page, and each line is one word to the F1"},
    {"signatures/pdfcpu_adbe-pkcs7-detached-usageRights.pdf",
     "the slide's text boxes sit where the page's text sits; where two of them nearly touch, pdftotext reads LibreOffice's drawing of them as merged or split words"},
    {"text-rtl-cjk/pdfjs_ArabicCIDTrueType.pdf",
     "right-to-left text: pdftotext orders LibreOffice's drawing of its words and punctuation (and shapes its letters) differently from the page's"},
    {"text-rtl-cjk/pdfjs_noembed-identity-2.pdf",
     "the page draws a Japanese character and a Latin word touching, pdftotext reads one word; LibreOffice's faces draw them apart"},
    {"text-rtl-cjk/pdfminer_issue-1059-cmap-decode.pdf",
     "a word the page sets on one line is wider in LibreOffice's face than its line (a large size, a narrow box or cell, or a face without the page's metrics), so LibreOffice breaks it mid-word"},
    {"text-rtl-cjk/pdfminer_issue-449-vertical.pdf",
     "vertical text: its turned text box is as narrow as the page's column, so LibreOffice breaks its words"},
    {"text/pdfminer_pr-00530-ml-lines.pdf",
     "the slide's text boxes sit where the page's text sits; where two of them nearly touch, pdftotext reads LibreOffice's drawing of them as merged or split words"},
    {"xref-streams/pdfjs_issue11656.pdf",
     "right-to-left text: pdftotext orders LibreOffice's drawing of its words and punctuation (and shapes its letters) differently from the page's"},
};

// Reduces the exported HTML to its words with one pass and one flag for being inside a tag. It is
// no general HTML parser: it knows just the tags and entities named below.
std::string html_text(const std::string& html) {
    std::string out;
    bool tag = false;
    for (std::size_t i = 0; i < html.size(); ++i) {
        const char c = html[i];
        if (c == '<') {
            // The head holds the title and styles, which are not words of the page. `end + 6` is
            // the '>' of "</head>", and the loop's own ++i then steps past it. If the head isn't
            // closed, the text gathered so far is returned.
            if (html.compare(i, 5, "<head") == 0) {
                const auto end = html.find("</head>", i);
                if (end == std::string::npos) break;
                i = end + 6;
                continue;
            }
            // Block elements part words, inline ones (spans, emphasis) don't.
            tag = true;
            // Eight characters are enough for the longest name in the list. The short names carry
            // their closing '>' or space, so that <body> isn't taken for <b> nor <embed> for <em>.
            const std::string_view rest = std::string_view(html).substr(i + 1, 8);
            bool inline_tag = false;
            for (std::string_view t : {"span", "/span", "strong", "/strong", "em>", "/em>", "em ", "b>", "/b>", "i>", "/i>"})
                if (rest.starts_with(t)) inline_tag = true;
            // `sh<em>ould</em>` stays one word, while `<td>a</td><td>b</td>` gives two. Surplus
            // spaces don't matter, as only the words are compared.
            if (!inline_tag) out += ' ';
        } else if (c == '>') {
            tag = false;
        } else if (!tag) {
            if (c == '&') {
                const auto semi = html.find(';', i);
                // Reaches from the '&' to the next ';', however far that is. If the result isn't
                // one of the known entities, the '&' is copied as plain text and the characters
                // after it follow in the normal way.
                const std::string entity = semi == std::string::npos ? "" : html.substr(i, semi - i + 1);
                const std::map<std::string, std::string> named = {
                    {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
                if (auto it = named.find(entity); it != named.end()) {
                    out += it->second;
                    // Skips the whole entity, so its result isn't decoded again: `&amp;lt;` gives
                    // `&lt;` and not `<`.
                    i = semi;
                    continue;
                }
            }
            out += c;
        }
    }
    return out;
}

// Whether every shape offset and extent of the package's slides lies inside
// the slide size its presentation gives.
std::optional<std::string> shape_outside(const fs::path& pptx) {
    // unzip -p writes the part to standard output, so nothing has to be unpacked. The function
    // returns nothing when all is well and otherwise a text about the first shape outside.
    const auto size = dovel_testing::run_tool({"unzip", "-p", pptx.string(), "ppt/presentation.xml"}, "", 60);
    long long w = 0, h = 0;
    const auto at = size.out.find("<p:sldSz ");
    // The pattern needs cx and cy directly after the tag name and in this order. Output from a
    // failed unzip has no such tag and also ends as "no slide size", so a broken package is
    // reported and not passed over.
    if (at == std::string::npos || std::sscanf(size.out.c_str() + at, "<p:sldSz cx=\"%lld\" cy=\"%lld\"", &w, &h) != 2)
        return "no slide size";
    // The pattern is handed to unzip, which matches it against the names in the package itself.
    // All slides arrive as one string, so the message for a shape can't say which slide it is on.
    const auto slides = dovel_testing::run_tool({"unzip", "-p", pptx.string(), "ppt/slides/*.xml"}, "", 60);
    // Moving 8 characters on leaves the start of the present match behind, so the next search
    // finds the next shape and not this one again.
    for (std::size_t k = 0; (k = slides.out.find("<a:off x=\"", k)) != std::string::npos; k += 8) {
        long long x = 0, y = 0, cx = 0, cy = 0;
        // All four numbers must be read, with the extent directly after the offset. Offsets
        // written in another way are passed over and not measured.
        if (std::sscanf(slides.out.c_str() + k, "<a:off x=\"%lld\" y=\"%lld\"/><a:ext cx=\"%lld\" cy=\"%lld\"", &x, &y, &cx,
                        &cy) != 4)
            continue;
        // Touching the edge is allowed. On a slide 1,000 wide, a shape at 900 with a width of 100
        // passes and one with a width of 101 is reported.
        if (x < 0 || y < 0 || x + cx > w || y + cy > h)
            return fmt::format("shape at {},{} of {} x {} on a {} x {} slide", x, y, cx, cy, w, h);
    }
    return std::nullopt;
}

// The word F1 of our own page text of a file against pdftotext's: what a
// low score is put down to when no cause is listed for it.
double own_f1(const fs::path& file, const std::string& ref) {
    // Opens the file again in a session of its own, since the test's first pass has let go of its
    // documents by the time scores are known. A file that can't be read or opened gives 0.
    dovel_engine::session::Session session;
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return 0;
    auto id = session.open(file.filename().string(), std::nullopt,
                           std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), std::nullopt);
    if (!id) return 0;
    const auto* doc = session.get(*id);
    if (!doc) return 0;
    std::string own;
    auto renderer = dovel_engine::document::one_shot_renderer(*doc);
    for (std::uint64_t p = 0; p < doc->page_count(); ++p) {
        const auto page = renderer.render(dovel_render::raster::RenderRequest::text(p));
        if (page.text) own += page.text->plain_text() + "\n";
    }
    return word_f1(own, ref);
}

// The parameter is the list of formats one shard handles, named by their file extensions.
class OfficeExportRoundTrip : public ::testing::TestWithParam<std::vector<std::string>> {};

// Works in three passes: export every file, convert the office formats to PDF in bulk, then score.
// Scoring can't follow each export directly, because soffice is run for many files at once.
TEST_P(OfficeExportRoundTrip, EveryFormatKeepsTheWordsPdftotextReads) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"pdftotext", "unzip"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping";
    // Without soffice the office formats are still exported and the PPTX shapes still checked
    // against the slide. Only their word scores are left out.
    const bool office = dovel_testing::have_tool("soffice");
    if (!office)
        std::cout << "LibreOffice (soffice) is not installed: DOCX, PPTX and RTF are not drawn back and not scored\n";
    const auto started = std::chrono::steady_clock::now();
    dovel_testing::ScratchDir dir;
    // What the later passes need once the document is closed. `name` is the key into
    // kRoundTripCauses, `ref` the words to reach, and `stem` the common file name of all exports
    // of the file.
    struct File {
        fs::path path;
        std::string name;
        std::string ref;
        std::string stem;
    };
    std::vector<File> files;
    std::vector<std::string> skipped, faults;
    std::map<std::string, std::vector<double>> scores;
    std::map<std::string, std::vector<std::string>> inputs;
    // The same scores as in `scores`, but by file and then by format: the medians need the lists,
    // the report of low files needs the names.
    std::map<std::string, std::map<std::string, double>> per_file;
    using dovel_engine::compare::OfficeFormat;
    // Each string serves as parameter, folder name, file extension and key of kRoundTripMedian, so
    // it must be spelled the same in all of them.
    const std::vector<std::pair<std::string, OfficeFormat>> all_formats = {{"docx", OfficeFormat::Docx},
                                                                            {"pptx", OfficeFormat::Pptx},
                                                                            {"html", OfficeFormat::Html},
                                                                            {"rtf", OfficeFormat::Rtf},
                                                                            {"md", OfficeFormat::Markdown}};
    // This shard's formats.
    std::vector<std::pair<std::string, OfficeFormat>> formats;
    for (const auto& f : all_formats)
        if (std::find(GetParam().begin(), GetParam().end(), f.first) != GetParam().end()) formats.push_back(f);
    // A misspelt format in the parameter list would otherwise be dropped without notice, and its
    // shard would pass having tested nothing.
    ASSERT_EQ(formats.size(), GetParam().size());
    const bool pptx = std::find(GetParam().begin(), GetParam().end(), "pptx") != GetParam().end();
    for (const fs::path& file : dovel_testing::corpus_pdfs()) {
        const std::string name = fs::relative(file, dovel_testing::corpus_dir()).string();
        // Asked before the file is opened, so no time goes into exporting a file that couldn't be
        // scored. Such files are named in the report.
        if (auto slow = dovel_testing::pdftotext_too_slow(name)) {
            skipped.push_back(fmt::format("{}: {}", name, *slow));
            continue;
        }
        // Lives for one file only, so no more than one document of the corpus is held in memory.
        // The exports are on disk by the time it ends.
        dovel_engine::session::Session session;
        auto bytes = dovel_testing::read_file(file);
        if (!bytes) continue;
        auto id = session.open(file.filename().string(), std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), std::nullopt);
        if (!id) continue;  // encrypted with a password, or beyond repair
        const auto* doc = session.get(*id);
        if (!doc || doc->encrypted() || !doc->editor || doc->page_count() > kMaxRoundTripPages) continue;
        const auto ref = dovel_testing::peer_run({"pdftotext", "-q", "-enc", "UTF-8", file.string(), "-"}, 120);
        // A file without reference words is dropped. An empty export of it would score 1 and raise
        // the median without showing anything.
        if (ref.exit_code != 0 || dovel_testing::word_list(ref.out).empty()) continue;
        // Numbered by the files accepted so far, so the push_back at the end of the loop must come
        // after the exports. The short name also keeps apart files of the same name from different
        // folders, since each PDF is later looked up by its stem.
        const std::string stem = fmt::format("f{}", files.size());
        for (const auto& [ext, format] : formats) {
            const auto exported = doc->export_office_checked(format);
            const auto path = dir / ext / (stem + "." + ext);
            fs::create_directories(path.parent_path());
            // The stream is a temporary and closes at the end of the statement, so the file is
            // complete before soffice reads it.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(exported.bytes.data()), static_cast<std::streamsize>(exported.bytes.size()));
            inputs[ext].push_back(path.string());
        }
        files.push_back({file, name, ref.out, stem});
    }
    // One soffice run converts the files of a format 200 at a time (one
    // run given some 500 files stops after about half of them); a file
    // LibreOffice drew before (the layout check exports the same files) is
    // taken from the peer cache.
    if (office)
        for (const char* ext : {"docx", "pptx", "rtf"}) {
            // A shard that doesn't handle this format has no input for it, and soffice isn't
            // started.
            if (!inputs.contains(ext)) continue;
            const auto converted = dovel_testing::office_to_pdf(inputs[ext], dir / (std::string(ext) + "-pdf"),
                                                                dir / "profile", kFilesPerConversion, 3000);
            // A missing output folder sets the error code and gives an empty iteration, so the
            // count stays 0 instead of the test ending in an exception.
            std::size_t drawn = 0;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(dir / (std::string(ext) + "-pdf"), ec)) drawn += e.is_regular_file();
            // A shortfall is only printed here. It still shows in the result: a file without a PDF
            // yields no text in the next pass and scores 0.
            if (drawn < inputs[ext].size())
                std::cout << fmt::format("soffice drew {} of {} {} files back (exit {}): {}\n", drawn, inputs[ext].size(),
                                         ext, converted.exit_code, converted.err.substr(0, 500));
        }
    for (const auto& f : files) {
        for (const auto& [ext, format] : formats) {
            std::string text;
            if (ext == "html" || ext == "md") {
                const auto b = dovel_testing::read_file(dir / ext / (f.stem + "." + ext)).value_or(std::vector<std::uint8_t>{});
                const std::string raw(b.begin(), b.end());
                text = ext == "md" ? markdown_words(raw) : html_text(raw);
            } else {
                // Leaves the format without any entry in `scores`, so its median isn't tested at
                // all and not judged as 0.
                if (!office) continue;
                const auto pdf = dir / (ext + "-pdf") / (f.stem + ".pdf");
                // The exit code isn't looked at. If the PDF isn't there the output is empty, and
                // since `ref` has words the score becomes 0 and the file is listed below the mark.
                text = dovel_testing::run_tool({"pdftotext", "-q", "-enc", "UTF-8", pdf.string(), "-"}, "", 120).out;
            }
            const double score = word_f1(text, f.ref);
            scores[ext].push_back(score);
            per_file[f.name][ext] = score;
        }
        if (!pptx) continue;
        // Reads the exported package itself, not LibreOffice's PDF, and therefore needs no
        // soffice.
        if (auto outside = shape_outside(dir / "pptx" / (f.stem + ".pptx")))
            faults.push_back(fmt::format("{}: {}", f.name, *outside));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string report = fmt::format("round trip of {} files in {:.0f} s", files.size(), seconds);
    // Goes over the formats that have scores, so the office formats drop out here on a machine
    // without soffice.
    for (const auto& [ext, list] : scores) {
        const double median = dovel_testing::median_of(list);
        const auto low = std::count_if(list.begin(), list.end(), [](double v) { return v < kLowF1; });
        report += fmt::format("\n{}: median word F1 {:.4f}, {} below {}", ext, median, low, kLowF1);
        EXPECT_GE(median, kRoundTripMedian.at(ext)) << ext;
    }
    std::vector<std::string> unexplained;
    // Reading a file's page text again is slow, and one file can be low in several formats of a
    // shard, such as html and md.
    std::map<std::string, double> own_of;  // own_f1 of the files below the mark, each read once
    for (const auto& f : files)
        for (const auto& [ext, score] : per_file[f.name]) {
            if (score >= kLowF1) continue;
            // A key with the format after the name, as in "a/b.pdf pptx", is tried first and
            // excuses that format alone. A plain name excuses the file in every format.
            auto cause = kRoundTripCauses.find(f.name + " " + ext);
            if (cause == kRoundTripCauses.end()) cause = kRoundTripCauses.find(f.name);
            std::string why;
            // A listed cause wins and saves the second reading. Without one, an own page text of
            // 0.72 lies below 0.8 and accounts for the score, while 0.90 shows that the words were
            // lost on the way through the format, and the file counts as unexplained.
            if (cause != kRoundTripCauses.end()) why = cause->second;
            else if (const double own = own_of.contains(f.name) ? own_of[f.name]
                                                                  : own_of[f.name] = own_f1(f.path, f.ref);
                     own < kLowF1)
                why = fmt::format("the page text itself reads its words differently from pdftotext (F1 {:.3f})", own);
            else unexplained.push_back(f.name + " " + ext);
            report += fmt::format("\n  below {}: {} {} {:.3f}{}", kLowF1, f.name, ext, score, why.empty() ? "" : ": " + why);
        }
    for (const auto& s : skipped) report += "\n  skipped: " + s;
    for (const auto& f : faults) report += "\n  fault: " + f;
    std::cout << report << "\n";
    // Shapes off the slide and low scores are separate findings, so each has its own check and
    // both are reported in one run.
    EXPECT_TRUE(faults.empty()) << report;
    EXPECT_TRUE(unexplained.empty()) << fmt::format("{} files below {} without a cause", unexplained.size(), kLowF1);
}

// The office formats each get a shard because their conversion takes the time. HTML and Markdown
// need no soffice and share one.
INSTANTIATE_TEST_SUITE_P(Shards, OfficeExportRoundTrip,
                         ::testing::Values(std::vector<std::string>{"docx"}, std::vector<std::string>{"pptx"},
                                           std::vector<std::string>{"rtf"}, std::vector<std::string>{"html", "md"}),
                         [](const auto& info) {
                             // Joins the formats with an underscore, so the last shard is called
                             // html_md. Test names may hold only letters, digits and underscores
                             // and must differ from each other, which limits what can be used as a
                             // separator.
                             std::string name;
                             for (const auto& ext : info.param) name += (name.empty() ? "" : "_") + ext;
                             return name;
                         });

}  // namespace office_export_corpus_test
}  // namespace dovel_automation
