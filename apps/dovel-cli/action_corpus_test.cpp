// The built-in actions run by `dovel-cli mcp` over corpus files, each
// result checked by independent tools: page numbers that pdftotext reads
// on every page of outputs qpdf finds clean, a CONFIDENTIAL watermark that
// pdftotext finds and pdftoppm shows as grey ink at the page centre, forms
// and comments that qpdf no longer lists after "Prepare for Distribution",
// scans made searchable and no larger, signed files saved incrementally with
// signatures pdfsig still finds valid, inputs left byte for byte and outputs
// written beside earlier ones under free names. One server process runs
// every file of a check.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "annot/info.h"
#include "engine/session.h"
#include "fonts/trelk.h"
#include "redact/sanitize.h"
#include "testing/corpus.h"
#include "testing/one_thread.h"
#include "testing/png_read.h"
#include "testing/scan_pdf.h"
#include "testing/scratch.h"

namespace action_corpus_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Why a check can't run here, or none.
std::optional<std::string> missing(std::initializer_list<const char*> tools) {
    // The corpus is looked for before the tools, so a machine that has neither reports the corpus.
    // Of several absent tools only the first one listed is named. Each test calls this first and
    // turns a value into a skip before it starts the server.
    if (!dovel_testing::corpus_available()) return std::string(dovel_testing::kNoCorpus);
    for (const char* tool : tools)
        if (!dovel_testing::have_tool(tool)) return fmt::format("{} is not installed; skipping", tool);
    return std::nullopt;
}

// The tools/call results of one `dovel-cli mcp` run, in order: each call's
// structured result, or its error text.
std::vector<json> mcp_calls(const std::vector<std::pair<std::string, json>>& calls, int timeout = 600) {
    // The whole conversation is built before the process starts: one JSON object per line, with
    // ids counted from 1 in the order of `calls`.
    std::string input;
    int id = 0;
    for (const auto& [tool, args] : calls)
        input += json{{"jsonrpc", "2.0"},
                      {"id", ++id},
                      {"method", "tools/call"},
                      {"params", {{"name", tool}, {"arguments", args}}}}
                     .dump() +
                 "\n";
    // The root passed is /, which contains the corpus and the scratch directory wherever they lie.
    const auto r = dovel_testing::run_tool({DOVEL_CLI_PATH, "mcp", "--root", "/"}, input, timeout);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<json> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // Parsing without exceptions gives a discarded value for a line that is not JSON. That
        // line, like a response without a result, still takes a slot as a string, so later results
        // keep their places. Results are matched to calls by line order; the ids are not compared.
        const json response = json::parse(line, nullptr, false);
        if (response.is_discarded() || !response.contains("result")) {
            out.push_back("no result: " + line.substr(0, 200));
            continue;
        }
        const json& result = response["result"];
        // A failed call is stored as a JSON string and a successful one as its structured result.
        // outcomes() relies on this: anything but an object gives it an empty map, and the
        // caller's size check then prints the text.
        if (result.value("isError", false)) out.push_back(result["content"][0]["text"]);
        else out.push_back(result["structuredContent"]);
    }
    // This does not stop the test, so each caller asserts the number of results again before it
    // indexes results[0].
    EXPECT_EQ(out.size(), calls.size()) << r.err;
    return out;
}

// The strings sent here are the keys the tests later look up in outcomes(), so both sides have to
// use the same string() form of a path.
json paths_of(const std::vector<fs::path>& files) {
    json out = json::array();
    for (const auto& f : files) out.push_back(f.string());
    return out;
}

// The files of action_run's result by input path: the output written, or
// the error.
struct Outcome {
    // `error` is filled only when there is no output, so callers test `output` first and print
    // `error` when it is absent.
    std::optional<fs::path> output;
    std::string error;
};

// Keyed by input path, so a path reported twice keeps its last entry and the map ends up smaller
// than the list of files. The callers' size assertions catch that as well as a file left out, and
// they have to come before done.at(), which throws for an unknown path.
std::map<std::string, Outcome> outcomes(const json& result) {
    std::map<std::string, Outcome> out;
    if (!result.is_object()) return out;
    for (const json& f : result["files"]) {
        Outcome o;
        if (f.contains("output")) o.output = fs::path(f["output"].get<std::string>());
        else o.error = f.value("error", "");
        out[f["path"].get<std::string>()] = o;
    }
    return out;
}

// Only exit code 0 passes, so a file that qpdf merely warns about (exit code 3) counts as not
// clean. `why` is filled on success too, with at most 600 bytes from each output stream.
bool qpdf_clean(const fs::path& file, std::string& why) {
    const auto r = dovel_testing::run_tool({"qpdf", "--check", file.string()}, "", 120);
    why = r.out.substr(0, 600) + r.err.substr(0, 600);
    return r.exit_code == 0;
}

// The text of each page, as pdftotext separates them with form feeds.
// With `raw`, in the order the content draws it.
std::vector<std::string> page_texts(const fs::path& file, bool raw = false) {
    std::vector<std::string> argv = {"pdftotext", "-enc", "UTF-8", file.string(), "-"};
    // The option goes in right after the program name, since pdftotext takes its options before
    // the file names.
    if (raw) argv.insert(argv.begin() + 1, "-raw");
    const auto r = dovel_testing::run_tool(argv, "", 120);
    std::vector<std::string> pages;
    std::string page;
    // A page is stored when its form feed arrives. pdftotext ends every page with one, so a blank
    // page still gives an empty entry and the size of the result is the page count. Text after the
    // last form feed is dropped, and a run that printed nothing gives an empty list.
    for (char c : r.out) {
        if (c == '\f') {
            pages.push_back(std::move(page));
            page.clear();
        } else {
            page += c;
        }
    }
    return pages;
}

// Each run of white space becomes one space and leading white space disappears, while one trailing
// space may stay: "\n Page 1\n of 3\n" gives "Page 1 of 3 ". Text of white space alone gives an
// empty string. The cast is needed because isspace is undefined for negative char values, which
// UTF-8 bytes can be.
std::string collapsed(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// The text without any white space.
std::string squeezed(const std::string& text) {
    // Letters broken over lines join up again: "CON\nFI\nDEN" gives "CONFIDEN". Word boundaries
    // are lost as well, so this suits a search for one known word and not a comparison of text.
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

// ---- "Add Page Numbers" and "Mark as Confidential" on basic files -----------------------

constexpr std::size_t kBasicFiles = 30;

// The cap keeps the front of the list in the order corpus_pdfs gives it; a shorter list is used
// whole.
std::vector<fs::path> basic_files() {
    auto all = dovel_testing::corpus_pdfs("basic");
    if (all.size() > kBasicFiles) all.resize(kBasicFiles);
    return all;
}

// Whole contents are held in memory, so a later comparison finds a change of any byte, even one
// that leaves the size and the date alone.
std::map<fs::path, std::string> bytes_of(const std::vector<fs::path>& files) {
    std::map<fs::path, std::string> out;
    for (const auto& f : files) out[f] = dovel_testing::read_text(f);
    return out;
}

// Two runs write into the same folder. The first has to give each output its input's own name and
// a number on each page; the second repeats three files and has to step aside to new names.
// Snapshots of the inputs and of the first outputs are compared only at the end, so they cover
// both runs.
TEST(ActionCorpus, PageNumbersOnEveryPageAndFreeNames) {
    if (auto why = missing({"qpdf", "pdftotext"})) GTEST_SKIP() << *why;
    dovel_testing::ScratchDir dir;
    const auto files = basic_files();
    const auto before = bytes_of(files);
    // The iterator arithmetic needs at least three files in the basic category.
    const std::vector<fs::path> again(files.begin(), files.begin() + 3);
    const auto results = mcp_calls({{"action_run", {{"action", "Add Page Numbers"},
                                                    {"folder", (dir / "out").string()},
                                                    {"paths", paths_of(files)}}}});
    ASSERT_EQ(results.size(), 1u);
    const auto done = outcomes(results[0]);
    ASSERT_EQ(done.size(), files.size()) << results[0].dump().substr(0, 800);
    std::size_t numbered = 0, pages_total = 0, pages_ok = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const Outcome& o = done.at(file.string());
        ASSERT_TRUE(o.output) << o.error;
        // The folder starts empty, so no name is taken yet. The inputs must therefore have
        // distinct file names, or two of them would claim the same output.
        EXPECT_EQ(*o.output, dir / "out" / file.filename());
        std::string why;
        EXPECT_TRUE(qpdf_clean(*o.output, why)) << why;
        const auto pages = page_texts(*o.output);
        std::size_t here = 0;
        for (std::size_t k = 0; k < pages.size(); ++k) {
            // The total is the page count of the output as pdftotext sees it. For a three-page
            // file the second pass, k = 1, looks for "Page 2 of 3". The page text is collapsed
            // first so that a line break or wide gap inside the label does not hide it.
            const std::string want = fmt::format("Page {} of {}", k + 1, pages.size());
            const bool found = collapsed(pages[k]).find(want) != std::string::npos;
            here += found;
            EXPECT_TRUE(found) << want << " not on page " << k + 1;
        }
        pages_total += pages.size();
        pages_ok += here;
        // Without the second condition a file from which no page was read would count as numbered,
        // since 0 == 0. The comparison of `numbered` with the number of files after the loop is
        // what fails for such a file.
        numbered += here == pages.size() && !pages.empty();
    }
    std::cout << fmt::format("[ figures  ] page numbers: {} of {} files, {} of {} pages read back\n", numbered,
                             files.size(), pages_ok, pages_total);
    EXPECT_EQ(numbered, files.size());
    // The same names again: the earlier outputs stay, the new ones are numbered.
    std::vector<fs::path> first_outputs;
    for (const auto& file : again) first_outputs.push_back(dir / "out" / file.filename());
    // Taken before the second run starts; afterwards an overwritten first output would be compared
    // with itself.
    const auto first = bytes_of(first_outputs);
    // The action's name is in lower case this time and must still find the same action, because an
    // output is asserted for each file below.
    const auto repeated = mcp_calls({{"action_run", {{"action", "add page numbers"},
                                                     {"folder", (dir / "out").string()},
                                                     {"paths", paths_of(again)}}}});
    ASSERT_EQ(repeated.size(), 1u);
    const auto second = outcomes(repeated[0]);
    for (const auto& file : again) {
        const Outcome& o = second.at(file.string());
        ASSERT_TRUE(o.output) << o.error;
        // Numbering starts at 2 and goes before the extension: a second "a.pdf" becomes "a
        // (2).pdf".
        EXPECT_EQ(*o.output, dir / "out" / fmt::format("{} (2).pdf", file.stem().string()));
        EXPECT_FALSE(page_texts(*o.output).empty());
    }
    for (const auto& [file, bytes] : first) EXPECT_EQ(dovel_testing::read_text(file), bytes) << file;
    for (const auto& [file, bytes] : before) EXPECT_EQ(dovel_testing::read_text(file), bytes) << file;
}

// The pixels of a binary PPM (P6, 8 bits a sample) as RGB rows.
struct Picture {
    // `rgb` holds exactly width * height * 3 bytes with no padding between rows, so the pixel at
    // (x, y) starts at (y * width + x) * 3.
    std::size_t width = 0, height = 0;
    std::string rgb;
};

// The header is "P6" and three decimal numbers: width, height and largest sample value. "P6\n2
// 1\n255\n" followed by six bytes gives a picture 2 wide and 1 high. A header that holds anything
// but digits and white space there, a comment for instance, gives none.
std::optional<Picture> read_ppm(const std::string& ppm) {
    if (!ppm.starts_with("P6")) return std::nullopt;
    std::size_t at = 2;
    std::vector<std::size_t> fields;
    while (fields.size() < 3) {
        while (at < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[at]))) ++at;
        std::size_t n = 0, start = at;
        while (at < ppm.size() && std::isdigit(static_cast<unsigned char>(ppm[at]))) n = n * 10 + (ppm[at++] - '0');
        // No digit where a number should start means a malformed or truncated header. Returning
        // here also ends the outer loop at the end of the input, where neither inner loop can
        // advance.
        if (at == start) return std::nullopt;
        fields.push_back(n);
    }
    // Exactly one white space byte separates the header from the pixels. Skipping a whole run
    // would swallow leading samples whose values happen to be white space, such as 10 or 32.
    ++at;
    // This length check is what lets grey_ink_at_centre index `rgb` without checks of its own.
    // Bytes after the last row are cut off.
    if (fields[2] != 255 || ppm.size() < at + fields[0] * fields[1] * 3) return std::nullopt;
    return Picture{fields[0], fields[1], ppm.substr(at, fields[0] * fields[1] * 3)};
}

// The pages of a file drawn at 50 dpi.
std::vector<Picture> drawn_pages(const fs::path& file, const fs::path& prefix) {
    // The exit code is not looked at. A failed or partial run shows up as too few pictures, so
    // callers have to compare the number returned with the number of pages they expect.
    dovel_testing::run_tool({"pdftoppm", "-r", "50", file.string(), prefix.string()}, "", 300);
    std::vector<fs::path> pictures;
    // Files are picked by name alone, so the prefix's directory must already exist and hold no
    // pictures from another run with the same prefix.
    for (const auto& e : fs::directory_iterator(prefix.parent_path()))
        if (e.path().filename().string().starts_with(prefix.filename().string() + "-")) pictures.push_back(e.path());
    // Shorter names sort first, which puts the page numbers in numeric order even without leading
    // zeros: p-2 comes before p-10, where a plain string comparison would reverse them.
    std::sort(pictures.begin(), pictures.end(), [](const fs::path& a, const fs::path& b) {
        return a.string().size() != b.string().size() ? a.string().size() < b.string().size() : a < b;
    });
    std::vector<Picture> out;
    for (const auto& p : pictures)
        if (auto pic = read_ppm(dovel_testing::read_text(p))) out.push_back(std::move(*pic));
    return out;
}

// Whether the window around the centre holds grey pixels that the input
// does not have there: a neutral change of at least 20 levels.
bool grey_ink_at_centre(const Picture& out, const Picture& in) {
    // Pages of different size can't be compared pixel by pixel, and the shared index below would
    // run outside the smaller one. They count as having no ink, which fails the caller's check.
    if (out.width != in.width || out.height != in.height || out.width == 0) return false;
    const std::size_t cx = out.width / 2, cy = out.height / 2;
    // The window reaches a tenth of the page to each side, at least 2 pixels. For a 400 by 600
    // picture it covers x from 160 to 239 and y from 240 to 359.
    const std::size_t rx = std::max<std::size_t>(out.width / 10, 2), ry = std::max<std::size_t>(out.height / 10, 2);
    // The subtraction is capped by the centre itself because these are unsigned values: with cy =
    // 0 and ry = 2, cy - ry would wrap to a huge number and the loop would not run.
    for (std::size_t y = cy - std::min(cy, ry); y < std::min(out.height, cy + ry); ++y)
        for (std::size_t x = cx - std::min(cx, rx); x < std::min(out.width, cx + rx); ++x) {
            const std::size_t i = (y * out.width + x) * 3;
            int d[3];
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<unsigned char>(out.rgb[i + c]) - static_cast<unsigned char>(in.rgb[i + c]);
            // Testing one channel is enough, because the neutral test ties the others to it. White
            // turned to 215 grey gives -40, -40, -40 and passes; white turned to pure red gives 0,
            // -255, -255 and fails. Lighter ink on a dark page counts as well, since the sign is
            // dropped.
            const bool changed = std::abs(d[0]) >= 20;
            const bool neutral = std::abs(d[0] - d[1]) <= 12 && std::abs(d[1] - d[2]) <= 12;
            if (changed && neutral) return true;
        }
    return false;
}

// The mark is checked in two ways for each page: as text in the output, and as ink by comparing
// drawings of the input and the output. Drawing the input too keeps grey that was already at the
// centre from passing as the watermark.
TEST(ActionCorpus, ConfidentialWatermarkOnEveryPage) {
    if (auto why = missing({"pdftotext", "pdftoppm"})) GTEST_SKIP() << *why;
    dovel_testing::ScratchDir dir;
    const auto files = basic_files();
    const auto results = mcp_calls({{"action_run", {{"action", "Mark as Confidential"},
                                                    {"folder", (dir / "out").string()},
                                                    {"paths", paths_of(files)}}}});
    ASSERT_EQ(results.size(), 1u);
    const auto done = outcomes(results[0]);
    ASSERT_EQ(done.size(), files.size()) << results[0].dump().substr(0, 800);
    std::size_t marked = 0, inked = 0, pages_total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path& file = files[i];
        SCOPED_TRACE(file.string());
        const Outcome& o = done.at(file.string());
        ASSERT_TRUE(o.output) << o.error;
        const auto pages = page_texts(*o.output, true);
        std::size_t here = 0;
        // The turned letters come out one or two to a line, after the
        // page's own text in drawing order.
        for (const auto& p : pages) here += squeezed(p).find("CONFIDENTIAL") != std::string::npos;
        EXPECT_EQ(here, pages.size());
        marked += here;
        pages_total += pages.size();
        // Each file and side gets its own directory because every drawing uses the prefix "p"; in
        // a shared one drawn_pages would also collect the pages of other files.
        fs::create_directories(dir / fmt::format("in{}", i));
        fs::create_directories(dir / fmt::format("out{}", i));
        const auto theirs = drawn_pages(file, dir / fmt::format("in{}", i) / "p");
        const auto ours = drawn_pages(*o.output, dir / fmt::format("out{}", i) / "p");
        // These two have to stop the test: the loop below indexes both lists with one k, and a
        // page that was not drawn or not parsed would shift the later ones against each other.
        ASSERT_EQ(ours.size(), theirs.size());
        ASSERT_EQ(ours.size(), pages.size());
        for (std::size_t k = 0; k < ours.size(); ++k) {
            const bool ink = grey_ink_at_centre(ours[k], theirs[k]);
            EXPECT_TRUE(ink) << "no grey ink at the centre of page " << k + 1;
            inked += ink;
        }
    }
    std::cout << fmt::format("[ figures  ] watermark: pdftotext finds CONFIDENTIAL on {} of {} pages, grey ink at "
                             "the centre of {} of them\n",
                             marked, pages_total, inked);
}

// ---- "Prepare for Distribution" on forms and comments ---------------------------------

// Files whose first step refuses, and why: the refusal keeps the file as it
// was rather than lose what it shows. Only in a build without Dovel's own
// faces: with them the Greek letter is drawn from Noto Sans.
const std::map<std::string, std::string> kRefusedForms = {
    {"qpdf_form-filled-with-atril.pdf",
     "a field shows U+03C0, which its font can't draw: flattening would make the wrong glyph permanent"},
    {"qpdf_need-appearances-more.pdf",
     "a field shows U+03C0, which its font can't draw: flattening would make the wrong glyph permanent"},
};

// The kinds flattening bakes into the pages: comments and form widgets.
// Popups, links and media stay what they are, and so do redaction marks:
// painting a mark's overlay would show as redacted what is still there.
bool flattened_kind(const std::string& subtype) {
    // Names are accepted with or without the leading slash: "/Widget", as qpdf writes it, and
    // "Widget" give the same answer.
    const std::string name = subtype.starts_with("/") ? subtype.substr(1) : subtype;
    if (name == "Redact") return false;
    return name == "Widget" || dovel_annot::info::is_comment_subtype(name);
}

// The subtypes of the annotations left on the pages of a file, as qpdf
// reads them.
std::vector<std::string> annotation_subtypes(const json& qpdf) {
    std::vector<std::string> out;
    if (!qpdf.contains("qpdf") || !qpdf["qpdf"].is_array() || qpdf["qpdf"].size() < 2) return out;
    // The "qpdf" entry is an array whose second element maps keys such as "obj:12 0 R" to objects.
    const json& objects = qpdf["qpdf"][1];
    // Follows one reference: "12 0 R" is looked up as "obj:12 0 R" and gives the object's value
    // or, for a stream, its dictionary; a missing object gives null. Anything else is returned as
    // the address of the argument itself, so callers must pass something that outlives the
    // pointer, not a temporary.
    const auto resolved = [&](const json& v) -> const json* {
        if (v.is_string() && v.get<std::string>().ends_with(" R")) {
            const auto it = objects.find("obj:" + v.get<std::string>());
            if (it == objects.end()) return nullptr;
            const json& o = *it;
            if (o.contains("value")) return &o["value"];
            if (o.contains("stream")) return &o["stream"]["dict"];
            return nullptr;
        }
        return &v;
    };
    // value() returns a copy, which the range-for keeps alive until the loop ends; pointers into
    // `page` therefore stay valid within the body.
    for (const json& page : qpdf.value("pages", json::array())) {
        const json* dict = resolved(page["object"]);
        if (!dict || !dict->is_object() || !dict->contains("/Annots")) continue;
        // The array may be written in place or referenced, and so may each of its elements, hence
        // a lookup at both levels.
        const json* annots = resolved((*dict)["/Annots"]);
        if (!annots || !annots->is_array()) continue;
        for (const json& a : *annots) {
            const json* annot = resolved(a);
            if (!annot || !annot->is_object()) continue;
            out.push_back(annot->value("/Subtype", std::string("(none)")));
        }
    }
    return out;
}

// The messages of files that do not open, left out of the figure.
bool does_not_open(const std::string& error) {
    // Only the start is compared, so the messages may carry more detail after it. A refusal by one
    // of the action's steps begins with the step's name, as in "Remove hidden information: ...",
    // so it doesn't match and fails the test.
    return error.starts_with("the file is not a readable PDF") ||
           error.starts_with("the document is protected by a password") ||
           error.starts_with("the password is incorrect") || error.starts_with("this document can't be edited");
}

// The keys of the document information dictionary, as qpdf reads it.
std::vector<std::string> info_keys(const json& qpdf) {
    std::vector<std::string> out;
    if (!qpdf.contains("qpdf") || !qpdf["qpdf"].is_array() || qpdf["qpdf"].size() < 2) return out;
    const json& objects = qpdf["qpdf"][1];
    // Every lookup falls back to an empty value, so a file without a trailer entry or without
    // /Info ends with no keys. Only a referenced /Info is followed.
    const json trailer = objects.value("trailer", json::object()).value("value", json::object());
    const json info = trailer.value("/Info", json());
    if (!info.is_string()) return out;
    const json dict = objects.value("obj:" + info.get<std::string>(), json::object()).value("value", json::object());
    for (auto it = dict.begin(); it != dict.end(); ++it) out.push_back(it.key());
    return out;
}

// What the engine would still remove from a saved file, by kind. The
// modification date that saving stamps into the document information is
// no hidden information of the document's own and is left out.
std::string hidden_left(const fs::path& file, const json& qpdf) {
    // True only when the modification date is the sole key. With /Title beside it the dictionary
    // counts as metadata of the document, and nothing is taken off the count below.
    const bool stamp_only = info_keys(qpdf) == std::vector<std::string>{"/ModDate"};
    dovel_engine::session::Session s;
    const std::string bytes = dovel_testing::read_text(file);
    auto id = s.open("out.pdf", std::nullopt, std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()),
                     std::nullopt);
    // The message is not empty, so a file that can't be reopened fails the caller's comparison
    // with "" and does not pass as having nothing hidden.
    if (!id) return "reopening failed: " + id.error().message();
    std::string left;
    for (auto [kind, count] : s.get(*id)->hidden_info()) {
        // One item is taken off, not the whole kind: a count of 1 drops to 0 and goes unreported,
        // while a count of 2 still reports the other 1. Testing count > 0 first keeps it from
        // going below zero.
        if (kind == dovel_redact::sanitize::Hidden::Metadata && stamp_only && count > 0) --count;
        if (count > 0) left += fmt::format("{}{} {}", left.empty() ? "" : ", ", count, dovel_redact::sanitize::id_of(kind));
    }
    return left;
}

// The parameter is a corpus category, so each category is a test of its own with its own server
// run and figures.
class PrepareForDistribution : public testing::TestWithParam<const char*> {};

// Each file ends in one of three ways: refused for a listed reason, not opened with a known
// message, or written and inspected. Only the last kind counts as opened, and each of those has to
// be clean.
TEST_P(PrepareForDistribution, NoCommentsFieldsOrHiddenInformationLeft) {
    if (auto why = missing({"qpdf"})) GTEST_SKIP() << *why;
    dovel_testing::ScratchDir dir;
    const auto files = dovel_testing::corpus_pdfs(GetParam());
    // With no files the loop would check nothing and the test would pass.
    ASSERT_FALSE(files.empty());
    const auto results = mcp_calls({{"action_run", {{"action", "Prepare for Distribution"},
                                                    {"folder", (dir / "out").string()},
                                                    {"paths", paths_of(files)}}}});
    ASSERT_EQ(results.size(), 1u);
    const auto done = outcomes(results[0]);
    ASSERT_EQ(done.size(), files.size()) << results[0].dump().substr(0, 800);
    std::size_t opened = 0, clean = 0, refused = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const Outcome& o = done.at(file.string());
        // The list applies only when no own face for Latin is built in. Otherwise these files go
        // through the same checks as the rest.
        if (!dovel_fonts::trelk::own_document_face("Latn") && kRefusedForms.contains(file.filename().string())) {
            ++refused;
            EXPECT_TRUE(o.error.starts_with("Remove hidden information: can't flatten a form field")) << o.error;
            continue;
        }
        if (!o.output) {
            EXPECT_TRUE(does_not_open(o.error)) << o.error;
            continue;
        }
        ++opened;
        const auto r = dovel_testing::run_tool({"qpdf", "--json", o.output->string()}, "", 120);
        // The result is judged by whether the report parses, not by qpdf's exit code, which is
        // also nonzero when there are only warnings.
        const json report = json::parse(r.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << r.err.substr(0, 400);
        std::vector<std::string> kinds;
        for (const auto& subtype : annotation_subtypes(report))
            if (flattened_kind(subtype)) kinds.push_back(subtype);
        const json fields = report.value("acroform", json::object()).value("fields", json::array());
        const std::string hidden = hidden_left(*o.output, report);
        EXPECT_TRUE(kinds.empty()) << fmt::format("annotations left: {}", json(kinds).dump());
        EXPECT_TRUE(fields.empty()) << "form fields left: " << fields.size();
        EXPECT_EQ(hidden, "");
        clean += kinds.empty() && fields.empty() && hidden.empty();
    }
    std::cout << fmt::format("[ figures  ] {}: {} of {} files open and are prepared ({} refused with cause); {} of "
                             "them without comments, fields or hidden information\n",
                             GetParam(), opened, files.size(), refused, clean);
    EXPECT_EQ(clean, opened);
}

INSTANTIATE_TEST_SUITE_P(Categories, PrepareForDistribution, testing::Values("forms-acro", "annotations"));

// ---- "Optimize Scanned Documents" on generated scans ----------------------------------

constexpr std::size_t kShards = 8;
constexpr int kScanDpi = 300;

// Scans whose optimised output may be larger than the scan, and why.
const std::map<std::string, std::string> kLarger = {};
// Scans on which recognition finds no word, and why.
const std::map<std::string, std::string> kNoWords = {
    {"text/pdfminer_simple2.pdf", "tesseract, run on the 300 dpi page directly, reads no word of its two short lines"},
    {"text/pypdf_Sample_Td-matrix.pdf", "tesseract, run on the 300 dpi page directly, reads no word of its one line"},
    {"text/pdfbox_FC60_Times.pdf", "tesseract, run on the 300 dpi page directly, reads no word of its one Arabic word"},
};

// The first page of a scan source drawn and wrapped as an image-only PDF.
bool make_scan(const std::string& source, const fs::path& to) {
    // Without an output name pdftoppm writes the picture to standard output, from where read_ppm
    // takes it.
    const auto drawn = dovel_testing::peer_run({"pdftoppm", "-r", std::to_string(kScanDpi), "-f", "1", "-l", "1",
                                                "-singlefile", (dovel_testing::corpus_dir() / source).string()},
                                               120);
    if (drawn.exit_code != 0) return false;
    const auto picture = read_ppm(drawn.out);
    if (!picture) return false;
    dovel_testing::RgbaImage image;
    image.width = static_cast<std::uint32_t>(picture->width);
    image.height = static_cast<std::uint32_t>(picture->height);
    image.rgba.resize(picture->width * picture->height * 4);
    // Three bytes a pixel become four: pixel 2 is read from bytes 6 to 8 and written to bytes 8 to
    // 10, with byte 11 set to opaque.
    for (std::size_t i = 0; i < picture->width * picture->height; ++i) {
        for (int c = 0; c < 3; ++c) image.rgba[i * 4 + c] = static_cast<std::uint8_t>(picture->rgb[i * 3 + c]);
        image.rgba[i * 4 + 3] = 255;
    }
    dovel_testing::write_file(to, dovel_testing::scan_pdf(image, kScanDpi));
    return true;
}

// The parameter is the shard's number, the first source index that the shard takes.
class OptimizeScans : public testing::TestWithParam<std::size_t> {};

// The scans are made first and shown to hold no text, then go through the action in one call. Any
// text found in an output must therefore come from recognition.
TEST_P(OptimizeScans, SearchableAndNoLarger) {
    if (auto why = missing({"tesseract", "pdftotext", "pdftoppm", "qpdf"})) GTEST_SKIP() << *why;
    const auto tesseract = dovel_testing::remembering_tesseract();
    if (!tesseract) GTEST_SKIP() << "the tesseract wrapper could not be made; skipping";
    // Must be set before the server starts, as a child process receives its environment at launch,
    // and must stay in scope until mcp_calls returns.
    const dovel_testing::EnvVar reader("DOVEL_TESSERACT", tesseract->string());
    dovel_testing::ScratchDir dir;
    std::vector<fs::path> scans;
    // Leads from a generated scan back to its source, whose name the exception lists and the
    // messages use.
    std::map<std::string, std::string> source_of;
    // Steps through the sources by the number of shards: shard 3 takes 3, 11, 19 and so on, so
    // each source falls in exactly one shard.
    for (std::size_t i = GetParam(); i < dovel_testing::kScanSources.size(); i += kShards) {
        const fs::path scan = dir / fmt::format("scan{}.pdf", i);
        ASSERT_TRUE(make_scan(dovel_testing::kScanSources[i], scan)) << dovel_testing::kScanSources[i];
        // Collapsing turns a page of nothing but line breaks and form feeds into an empty string,
        // so only real characters fail this.
        EXPECT_TRUE(collapsed(dovel_testing::run_tool({"pdftotext", scan.string(), "-"}).out).find_first_not_of(' ') ==
                    std::string::npos);
        source_of[scan.string()] = dovel_testing::kScanSources[i];
        scans.push_back(scan);
    }
    const auto before = bytes_of(scans);
    const auto results = mcp_calls({{"action_run", {{"action", "Optimize Scanned Documents"},
                                                    {"folder", (dir / "out").string()},
                                                    {"paths", paths_of(scans)}}}},
                                   1200);
    ASSERT_EQ(results.size(), 1u);
    const auto done = outcomes(results[0]);
    ASSERT_EQ(done.size(), scans.size()) << results[0].dump().substr(0, 800);
    std::size_t searchable = 0, smaller = 0;
    for (const auto& scan : scans) {
        const std::string& source = source_of[scan.string()];
        SCOPED_TRACE(source);
        const Outcome& o = done.at(scan.string());
        ASSERT_TRUE(o.output) << o.error;
        std::string why;
        EXPECT_TRUE(qpdf_clean(*o.output, why)) << why;
        const std::string text = collapsed(dovel_testing::run_tool({"pdftotext", o.output->string(), "-"}).out);
        const bool found = text.find_first_not_of(' ') != std::string::npos;
        // Listed sources are excused from having text, not required to lack it; a word found in
        // one still counts as searchable.
        if (!kNoWords.contains(source)) {
            EXPECT_TRUE(found) << "pdftotext finds no text";
        }
        searchable += found;
        const auto in = fs::file_size(scan), out = fs::file_size(*o.output);
        const bool no_larger = out <= in;
        smaller += no_larger;
        std::cout << fmt::format("[ scan     ] {}: {} -> {} bytes\n", source, in, out);
        if (!kLarger.contains(source)) {
            EXPECT_TRUE(no_larger) << in << " -> " << out << " bytes";
        }
    }
    std::cout << fmt::format("[ figures  ] shard {}: {} scans, {} searchable, {} no larger\n", GetParam(),
                             scans.size(), searchable, smaller);
    for (const auto& [file, bytes] : before) EXPECT_EQ(dovel_testing::read_text(file), bytes) << file;
}

// The end of the range is exclusive, so the parameters run from 0 to 7.
INSTANTIATE_TEST_SUITE_P(Shards, OptimizeScans, testing::Range<std::size_t>(0, kShards));

// ---- signed files --------------------------------------------------------------------

// The number of signatures pdfsig calls valid.
std::size_t valid_signatures(const fs::path& file, bool input) {
    // Inputs do not change, so they go through peer_run like the other reads of corpus files; an
    // output is always read by a fresh run.
    const std::vector<std::string> argv = {"pdfsig", file.string()};
    const auto r = input ? dovel_testing::peer_run(argv, 120) : dovel_testing::run_tool(argv, "", 120);
    std::size_t n = 0;
    // Counts one match per valid signature. "Signature is Invalid" does not contain the phrase,
    // and a run that prints nothing counts as 0.
    for (std::size_t at = r.out.find("Signature is Valid"); at != std::string::npos;
         at = r.out.find("Signature is Valid", at + 1))
        ++n;
    return n;
}

// Signed files whose title step is refused, and why.
const std::map<std::string, std::string> kRefused = {
    {"qpdf_minimal-signed-restricted.pdf", "its permissions allow no changes, so setting the title is refused"},
};

// Valid signatures are counted in the input first and must be the same in number after the title
// is set and the file saved.
TEST(ActionCorpus, SignedFilesAreSavedIncrementally) {
    if (auto why = missing({"pdfsig"})) GTEST_SKIP() << *why;
    dovel_testing::ScratchDir dir;
    const auto files = dovel_testing::corpus_pdfs("signatures");
    // The step is given in the call itself instead of by an action's name, so the title is the
    // only change made before saving.
    const auto results = mcp_calls({{"action_run", {{"steps", {{{"step", "set_title"}, {"arg", "Signed"}}}},
                                                    {"folder", (dir / "out").string()},
                                                    {"paths", paths_of(files)}}}});
    ASSERT_EQ(results.size(), 1u);
    const auto done = outcomes(results[0]);
    ASSERT_EQ(done.size(), files.size()) << results[0].dump().substr(0, 800);
    std::size_t signed_files = 0, kept = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const Outcome& o = done.at(file.string());
        const std::size_t valid = valid_signatures(file, true);
        // Inputs in which pdfsig finds no valid signature have nothing to keep, and their outcome
        // is not checked.
        if (valid == 0) continue;
        ++signed_files;
        if (kRefused.contains(file.filename().string())) {
            EXPECT_FALSE(o.output);
            continue;
        }
        ASSERT_TRUE(o.output) << o.error;
        const std::string in = dovel_testing::read_text(file), out = dovel_testing::read_text(*o.output);
        // The input must be an exact prefix of a longer output. A signature covers byte ranges of
        // the file, so rewriting earlier bytes would break it, while appended ones leave the
        // signed ranges as they were.
        EXPECT_TRUE(out.size() > in.size() && out.compare(0, in.size(), in) == 0) << "not an incremental update";
        const std::size_t still = valid_signatures(*o.output, false);
        EXPECT_EQ(still, valid);
        kept += still == valid;
    }
    std::cout << fmt::format("[ figures  ] signed files: {} of {} keep every valid signature ({} refused)\n", kept,
                             signed_files, kRefused.size());
    // Keeps the test from passing when pdfsig finds no valid signature in any input and each file
    // is passed over.
    EXPECT_GT(signed_files, 0u);
}

}  // namespace
}  // namespace action_corpus_test
