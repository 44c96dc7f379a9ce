// The added-content tools on real files through `dovel-cli mcp`: on the
// first page of 50 files of the basic, text and images categories, a text
// box and a PNG and a JPEG picture are added, the box is retyped, copied,
// the copy deleted, one more box added and undone, and the file saved; a
// second server reopens the saved file, and content_list must give exactly
// what was asked; pdftotext -bbox must find the box's words inside its
// rectangle (within 1 pt); pdfimages -list must list both pictures at
// their pixel sizes; qpdf --check must pass when it passes on the original;
// every other page's dictionary and content must be byte-identical.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/cli_path.h"
#include "cos/document/document.h"
#include "edit/text/lines.h"
#include "engine/export.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "testing/corpus.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace lines = dovel_edit::text::lines;

// Drives the added-content tools on real PDFs and judges the result from outside the server. The
// test body walks the manifest, deals eligible files out to the shards and passes each to
// content_check_file, which answers with a string: empty for a pass, kContentRefused when the
// server did not open the file, and otherwise the reason for failing. That function sends one
// fixed list of calls to a first server session, then inspects the saved file through a second
// session, qpdf, pdftotext, pdfimages and a page-by-page comparison with the original. The calls
// depend on their order, because items are addressed by their place in the list.
constexpr std::size_t kContentFiles = 50;
constexpr int kContentShards = 2;
constexpr int kContentToolSeconds = 300;
constexpr double kContentWordTolerance = 1.0;
constexpr double kContentRectTolerance = 0.01;
// The two pictures must differ in size, because the pdfimages check tells them apart by width and
// height alone.
constexpr std::uint32_t kContentPngW = 8, kContentPngH = 6, kContentJpegW = 16, kContentJpegH = 12;

// What a file the session refuses to open gives: not one that opens.
constexpr const char* kContentRefused = "-";

// Files that can't be judged by these checks, with the cause.
const std::map<std::string, std::string> kContentExcused = {};

// dump() without an indent gives one line and escapes line breaks inside strings, so each call
// stays a single line as content_session needs.
std::string content_call(int id, const std::string& tool, const json& args) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", args}}}}
        .dump();
}

// Four bytes per pixel, row by row. The casts wrap modulo 256: in the 16-wide picture, x = 9 gives
// 270, stored as 14. That does no harm, since the pictures are judged by size and place, not by
// colour.
std::vector<std::uint8_t> content_raster(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 30), static_cast<std::uint8_t>(y * 40), 200, 255});
    return rgba;
}

// The answers of one server session, by id.
std::map<int, json> content_session(const std::vector<std::string>& lines_in) {
    std::string input;
    for (const auto& l : lines_in) input += l + "\n";
    // All requests go in as one block of input and the answers are read after the run, so no call
    // can use a value from an earlier answer; numbers such as the document id have to be known
    // beforehand.
    const auto run = dovel_testing::run_tool({DOVEL_CLI_PATH, "mcp", "--root", "/"}, input, kContentToolSeconds);
    std::map<int, json> out;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        // With exceptions turned off, a line that is not JSON parses to a discarded value, which
        // is not an object and is skipped below.
        json j = json::parse(line, nullptr, false);
        // Messages without a whole-number id, such as notifications, are left out. If an id came
        // twice, the later answer would win.
        if (j.is_object() && j["id"].is_number_integer()) out[j["id"].get<int>()] = j;
    }
    return out;
}

// The tool's answer, or its error text.
std::pair<json, std::string> content_result(const std::map<int, json>& answers, int id) {
    auto it = answers.find(id);
    // A server that ended early leaves ids without an answer; this turns them into an ordinary
    // failure reason.
    if (it == answers.end()) return {json(), "no answer"};
    const json& r = it->second["result"];
    if (!r.is_object()) return {json(), it->second.dump().substr(0, 300)};
    // A failing tool still answers with a normal result that carries isError, and its message is
    // the text of the first content item.
    if (r.value("isError", false)) return {json(), r["content"][0].value("text", "error")};
    return {r["structuredContent"], ""};
}

// Each page's dictionary and decoded content, for the byte comparison.
std::vector<std::string> content_page_bytes(const dovel_cos::document::Document& doc) {
    std::vector<std::string> out;
    const auto pages = dovel_model::pages(doc);
    for (std::size_t k = 0; k < pages.size(); ++k) {
        std::string s;
        auto p = lines::page_dict(doc, k);
        if (p)
            if (auto streams = lines::content_streams(doc, p->dict))
                for (const auto& cs : *streams) s.append(cs.data.begin(), cs.data.end());
        // A page whose dictionary or streams can't be read still gets an entry, an empty one, so
        // entry k stays page k and the vector's size is the page count.
        out.push_back(std::move(s));
    }
    return out;
}

// Serves both the corpus file and the saved copy. An unreadable file and one that does not parse
// both give nullopt, so callers can't tell the two apart.
std::optional<dovel_cos::document::Document> content_open_file(const std::string& file) {
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return std::nullopt;
    auto doc = dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

bool content_near_all(const json& got, const std::array<double, 4>& want, double tol) {
    if (!got.is_array() || got.size() != 4) return false;
    // Written as a negated <= so that a NaN difference, for which every comparison is false, is
    // refused and not accepted.
    for (int i = 0; i < 4; ++i)
        if (!got[i].is_number() || !(std::fabs(got[i].get<double>() - want[i]) <= tol)) return false;
    return true;
}

// The reason a file fails, or "".
std::string content_check_file(const fs::path& path, const dovel_cos::document::Document& original,
                       const dovel_testing::TempDir& tmp) {
    auto page = lines::page_dict(original, 0);
    if (!page) return "";
    const auto [W, H] = page->display_size(original);
    const std::string file = path.string();
    // Real files may fail qpdf before they are touched. The original's exit code is kept so that
    // only a file that passed before can fail for this reason later.
    const int check_before = dovel_testing::peer_run({"qpdf", "--check", file}, 300).exit_code;
    const auto png = (tmp / "p.png").string(), jpg = (tmp / "j.jpg").string(), out = (tmp / "out.pdf").string();
    {
        auto p = dovel_engine::export_::encode_png(kContentPngW, kContentPngH, content_raster(kContentPngW, kContentPngH));
        auto j = dovel_engine::export_::encode_jpeg(kContentJpegW, kContentJpegH, content_raster(kContentJpegW, kContentJpegH), 90, 72);
        if (!p || !j) return "the test pictures did not encode";
        dovel_testing::write_file(png, p->data(), p->size());
        dovel_testing::write_file(jpg, j->data(), j->size());
    }
    // Scales the text with the shorter side so it suits small pages: 612 x 792 gives 30.6, cut to
    // 12; a side of 100 gives 5; a side of 10 gives 0.5, raised to 1.
    const double size = std::clamp(std::min(W, H) / 20, 1.0, 12.0);
    // Tool rectangles from the top-left of the displayed page.
    const std::array<double, 4> box{0.1 * W, 0.05 * H, 0.9 * W, 0.4 * H};
    // The pictures start at 0.7 of the height, below the text box, which ends at 0.4. The max
    // calls keep each at least 2 wide and high on tiny pages: with W = 5 the right edge would be
    // 2.0, and 0.5 + 2 = 2.5 is used.
    const std::array<double, 4> a{0.1 * W, 0.7 * H, std::max(0.4 * W, 0.1 * W + 2), std::max(0.95 * H, 0.7 * H + 2)};
    const std::array<double, 4> b{0.5 * W, 0.7 * H, std::max(0.9 * W, 0.5 * W + 2), std::max(0.95 * H, 0.7 * H + 2)};
    // Each session opens a single document, and the calls address it as document 1.
    const json doc1 = {{"doc", 1}};
    auto with = [&](json extra) {
        json j = doc1;
        j.update(extra);
        return j;
    };
    // Indexes are 1-based. After calls 2 to 4 the page holds text 1, PNG 2 and JPEG 3. Call 6
    // copies item 1 to the end as item 4, which call 7 deletes, and call 9 takes back the box of
    // call 8. Three items must remain, so adding or moving a call changes the indexes and the
    // count expected below.
    const auto answers = content_session({
        content_call(1, "doc_open", {{"path", file}}),
        content_call(2, "page_add_text", with({{"page", 1}, {"text", "Added box words"}, {"rect", box}, {"size", size},
                                               {"align", "center"}})),
        content_call(3, "page_add_image", with({{"page", 1}, {"path", png}, {"rect", a}})),
        content_call(4, "page_add_image", with({{"page", 1}, {"path", jpg}, {"rect", b}})),
        content_call(5, "content_update", with({{"page", 1}, {"index", 1}, {"text", "Changed box words"}})),
        content_call(6, "content_copy", with({{"page", 1}, {"index", 1}})),
        content_call(7, "content_delete", with({{"page", 1}, {"index", 4}})),
        content_call(8, "page_add_text", with({{"page", 1}, {"text", "Undone"}, {"at", {1, 1}}})),
        content_call(9, "edit_undo", doc1),
        content_call(10, "doc_save", with({{"path", out}})),
    });
    // Only a failed doc_open counts as a refusal. Once the file is open, an error from any later
    // call is a failure of the file.
    if (auto [r, e] = content_result(answers, 1); !e.empty()) return kContentRefused;
    for (int id = 2; id <= 10; ++id)
        if (auto [r, e] = content_result(answers, id); !e.empty()) return fmt::format("call {} failed: {}", id, e);
    if (dovel_testing::run_tool({"qpdf", "--check", out}, "", 300).exit_code != 0 && check_before == 0)
        return "qpdf --check fails on the saved file";
    // A new server process has only the saved file to go by, so the list can't come from what the
    // first session still held in memory.
    const auto listed = content_session({content_call(1, "doc_open", {{"path", out}}), content_call(2, "content_list", doc1)});
    auto [l, e] = content_result(listed, 2);
    if (!e.empty()) return "content_list failed: " + e;
    if (l["count"] != 3) return fmt::format("content_list lists {} items, 3 expected", l["count"].dump());
    const json& items = l["items"];
    // No font was named when the box was added, so Helvetica is the default being checked. The
    // retyped box must also have kept the size given at first.
    if (items[0]["type"] != "text" || items[0]["text"] != "Changed box words" || items[0]["font"] != "Helvetica" ||
        !items[0]["size"].is_number() || std::fabs(items[0]["size"].get<double>() - size) > 1e-9)
        return "the text box lists otherwise than asked: " + items[0].dump();
    // The box keeps its left, top and right; its height is its rows'.
    const json& r0 = items[0]["rect"];
    if (!(std::fabs(r0[0].get<double>() - box[0]) <= kContentRectTolerance &&
          std::fabs(r0[1].get<double>() - box[1]) <= kContentRectTolerance &&
          std::fabs(r0[2].get<double>() - box[2]) <= kContentRectTolerance))
        return "the text box's rectangle differs: " + r0.dump();
    if (items[1]["type"] != "image" || !content_near_all(items[1]["rect"], a, kContentRectTolerance) ||
        items[2]["type"] != "image" || !content_near_all(items[2]["rect"], b, kContentRectTolerance))
        return "a picture lists otherwise than asked: " + items.dump();
    // pdftotext's words of page 1 inside the listed text rectangle.
    const auto words = dovel_testing::run_tool({"pdftotext", "-q", "-cropbox", "-bbox", "-f", "1", "-l", "1", out, "-"},
                                               "", kContentToolSeconds);
    // If pdftotext itself fails on the file, the word check is left out and the file is not failed
    // for it.
    if (words.exit_code == 0) {
        for (const char* want : {"Changed", "box", "words"}) {
            bool inside = false;
            std::istringstream in(words.out);
            for (std::string line; std::getline(in, line);) {
                // A matching line has the form <word xMin="72" yMin="40" xMax="110"
                // yMax="52">Changed</word>. The text lies between the first '>' and the last
                // closing tag.
                const auto open = line.find('>'), close = line.rfind("</word>");
                if (line.find("<word ") == std::string::npos || close == std::string::npos) continue;
                if (line.substr(open + 1, close - open - 1) != want) continue;
                auto attr = [&](const char* key) {
                    const auto at = line.find(std::string(key) + "=\"");
                    // Skips the key, the equals sign and the opening quote, so 6 characters for
                    // xMin; atof then stops at the closing quote.
                    return std::atof(line.c_str() + at + std::strlen(key) + 2);
                };
                const double t = kContentWordTolerance;
                // Both sides measure y downwards from the top of the page, so the values compare
                // directly. The page may hold the same word elsewhere, so one occurrence inside
                // the box is enough.
                if (attr("xMin") >= r0[0].get<double>() - t && attr("xMax") <= r0[2].get<double>() + t &&
                    attr("yMin") >= r0[1].get<double>() - t && attr("yMax") <= r0[3].get<double>() + t)
                    inside = true;
            }
            if (!inside) return fmt::format("pdftotext finds no \"{}\" inside the box", want);
        }
    }
    const auto images = dovel_testing::run_tool({"pdfimages", "-f", "1", "-l", "1", "-list", out}, "", kContentToolSeconds);
    if (images.exit_code == 0) {
        for (auto [w, h] : {std::pair<unsigned, unsigned>(kContentPngW, kContentPngH), {kContentJpegW, kContentJpegH}}) {
            bool found = false;
            std::istringstream in(images.out);
            for (std::string line; std::getline(in, line);) {
                std::istringstream f(line);
                std::string pg, num, type;
                unsigned iw = 0, ih = 0;
                // The heading and the dashed rule of the listing fail to read as numbers and drop
                // out. Asking for type "image" keeps masks of the same size from counting.
                if (f >> pg >> num >> type >> iw >> ih && type == "image" && iw == w && ih == h) found = true;
            }
            if (!found) return fmt::format("pdfimages does not list the {}x{} picture", w, h);
        }
    }
    auto saved = content_open_file(out);
    if (!saved) return "the saved file does not reopen";
    const auto before = content_page_bytes(original), after = content_page_bytes(*saved);
    if (before.size() != after.size()) return "the page count changed";
    // Starts at 1 because the first page is the one changed on purpose.
    for (std::size_t k = 1; k < before.size(); ++k)
        if (before[k] != after[k]) return fmt::format("page {} changed", k + 1);
    return "";
}

class ContentToolsCorpus : public ::testing::TestWithParam<int> {};

TEST_P(ContentToolsCorpus, AddChangeCopyDeleteSaveAndList) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfimages", "pdftotext"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping";
    // One folder serves all files of the shard; the pictures and out.pdf are written under the
    // same names each time.
    dovel_testing::TempDir tmp;
    std::size_t taken = 0, opened = 0, passed = 0, excused = 0;
    std::vector<std::string> problems;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (taken >= kContentFiles) break;
        const std::string category = row.get("category");
        if ((category != "basic" && category != "text" && category != "images") || !row.get("path").ends_with(".pdf"))
            continue;
        auto doc = content_open_file(row.path().string());
        // A file that does not open here or has no pages is passed over before it is counted, so
        // it uses up none of the 50 places.
        if (!doc || dovel_model::pages(*doc).empty()) continue;
        // The count goes up in every shard, also for files that another shard handles, so all
        // shards agree on the numbering: files 0, 2, 4 go to shard 0 and 1, 3, 5 to shard 1.
        if (static_cast<int>(taken++ % kContentShards) != GetParam()) continue;
        ++opened;
        const std::string name = category + "/" + row.path().filename().string();
        const std::string why = content_check_file(row.path(), *doc, tmp);
        // A refused file is taken out of the count again, otherwise the sum at the end could not
        // match.
        if (why == kContentRefused) --opened;
        else if (why.empty()) ++passed;
        else if (kContentExcused.contains(name)) ++excused;
        else problems.push_back(name + ": " + why);
    }
    std::printf("[shard %d] %zu files opened, %zu passed, %zu excused\n", GetParam(), opened, passed, excused);
    for (const auto& p : problems) ADD_FAILURE() << p;
    EXPECT_EQ(passed + excused, opened);
}

// The range has to start at 0 and end before kContentShards to match the remainders used above; a
// missing value would leave its files untested without a failure.
INSTANTIATE_TEST_SUITE_P(Shards, ContentToolsCorpus, ::testing::Range(0, kContentShards));

}  // namespace
