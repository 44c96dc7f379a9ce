// Black-box tests of text added in many scripts: each tool that adds text
// (page text, text boxes, callouts, form field values) with texts of each
// script, saved and read back by pdftotext, mutool and `dovel-cli text`,
// which must all read the text as it was written (logical order).
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "testing/corpus.h"
#include "testing/png_read.h"

namespace scripts_text_test {
namespace {

using Args = std::vector<std::string>;
using dovel_testing::TempDir;
using nlohmann::json;

dovel_testing::ToolRun cli(const Args& args) {
    Args argv{DOVEL_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return dovel_testing::run_tool(argv, "", 120);
}

// A reader's text with each run of white space (form feeds and line ends
// included) made one space. The direction marks pdftotext adds around runs
// count as white space: it writes the space between a right-to-left word
// and a number on the far side of the mark (LibreOffice's PDF files read the
// same), which a reader of the marked text sees in its place.
std::string normalised(const std::string& text) {
    std::string out;
    std::size_t i = 0;
    bool space = false;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // U+200E, U+200F, U+202A-U+202E and U+2066-U+2069 in UTF-8.
        if (b == 0xE2 && i + 2 < text.size()) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]), b2 = static_cast<unsigned char>(text[i + 2]);
            if ((b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) ||
                (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) {
                space = !out.empty();
                i += 3;
                continue;
            }
        }
        if (b == ' ' || b == '\n' || b == '\r' || b == '\t' || b == '\f') {
            space = !out.empty();
            ++i;
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += text[i++];
    }
    return out;
}

bool have(const char* path) { return std::filesystem::exists(path); }

// The steps that add `text` with one tool on a blank page and save the
// document to `out`.
json steps(const std::string& tool, const std::string& text, const std::string& out) {
    json s = json::array();
    s.push_back({{"tool", "doc_create"}, {"args", {{"from", "blank"}, {"pages", 1}}}});
    if (tool == "page_add_text") {
        s.push_back({{"tool", "page_add_text"}, {"args", {{"doc", 1}, {"page", 1}, {"at", {72, 100}}, {"text", text}}}});
    } else if (tool == "textbox") {
        s.push_back({{"tool", "comment_add"},
                     {"args", {{"doc", 1}, {"page", 1}, {"type", "textbox"}, {"rect", {72, 100, 520, 160}},
                               {"contents", text}}}});
    } else if (tool == "callout") {
        s.push_back({{"tool", "comment_add"},
                     {"args", {{"doc", 1}, {"page", 1}, {"type", "callout"}, {"rect", {200, 100, 560, 160}},
                               {"to", {100, 300}}, {"contents", text}}}});
    } else if (tool == "header") {
        s.push_back({{"tool", "doc_header_footer"}, {"args", {{"doc", 1}, {"header_left", text}}}});
    } else if (tool == "watermark") {
        s.push_back({{"tool", "doc_watermark"}, {"args", {{"doc", 1}, {"text", text}}}});
    } else if (tool == "field") {
        s.push_back({{"tool", "form_add_field"},
                     {"args", {{"doc", 1}, {"page", 1}, {"type", "text"}, {"rect", {72, 100, 540, 130}}, {"name", "f"}}}});
        s.push_back({{"tool", "form_fill"}, {"args", {{"doc", 1}, {"values", {{"f", text}}}}}});
    }
    s.push_back({{"tool", "doc_save"}, {"args", {{"doc", 1}, {"path", out}}}});
    return s;
}

struct Script {
    const char* name;
    std::string text;
    std::vector<const char*> faces;  // the installed files the build's faces come from
};

constexpr const char* kArabicFace = "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf";
constexpr const char* kHebrewFace = "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf";

// Right-to-left text, with Arabic-Indic and Persian digits, a lam-alef
// ligature and Hebrew points, reads back in logical order in every reader
// from every tool.
TEST(ScriptsText, RightToLeftReadsBackInLogicalOrder) {
    for (const char* tool : {"pdftotext", "mutool"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    const Script scripts[] = {
        {"Arabic with digits", "\u0627\u0644\u0645\u0628\u0644\u063A \u0661\u0662\u0663\u0664\u0665 \u0631\u064A\u0627\u0644",
         {kArabicFace}},
        {"Arabic decimal", "\u0627\u0644\u0645\u0628\u0644\u063A \u0661\u0662\u066B\u0665", {kArabicFace}},
        {"Persian digits", "\u0645\u0628\u0644\u063A \u06F1\u06F2\u06F3\u06F4", {kArabicFace}},
        {"Arabic ligature", "\u0633\u0644\u0627\u0645 \u0639\u0644\u064A\u0643\u0645", {kArabicFace}},
        {"Hebrew with points", "\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD \u05E2\u05D5\u05DC\u05DD", {kHebrewFace}},
    };
    TempDir dir;
    for (const Script& script : scripts) {
        bool installed = true;
        for (const char* face : script.faces) installed = installed && have(face);
        if (!installed) {
            std::cout << script.name << ": its face is not installed; skipped\n";
            continue;
        }
        for (const char* tool : {"page_add_text", "textbox", "callout", "field"}) {
            SCOPED_TRACE(fmt::format("{} with {}", script.name, tool));
            const std::string out = (dir / "out.pdf").string(), step_file = (dir / "steps.json").string();
            std::filesystem::remove(out);
            std::ofstream(step_file) << steps(tool, script.text, out).dump();
            const auto run = cli({"run", "--script", step_file});
            ASSERT_EQ(run.exit_code, 0) << run.err;
            if (dovel_testing::have_tool("qpdf")) {
                const auto check = dovel_testing::run_tool({"qpdf", "--check", out}, "", 120);
                EXPECT_EQ(check.exit_code, 0) << check.out;
            }
            const auto poppler = dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", out, "-"}, "", 120);
            EXPECT_EQ(normalised(poppler.out), script.text) << "pdftotext";
            const auto layout = dovel_testing::run_tool({"pdftotext", "-layout", "-enc", "UTF-8", out, "-"}, "", 120);
            EXPECT_EQ(normalised(layout.out), script.text) << "pdftotext -layout";
            const auto mupdf = dovel_testing::run_tool({"mutool", "draw", "-q", "-F", "txt", "-o", "-", out}, "", 120);
            EXPECT_EQ(normalised(mupdf.out), script.text) << "mutool";
            const auto ours = cli({"text", out});
            EXPECT_EQ(normalised(ours.out), script.text) << "dovel-cli text";
        }
    }
}

// A letter followed by a combining mark that has a precomposed form is
// drawn as that character (NFC) by every tool: page text, headers and
// watermarks no longer refuse "e" + U+0301, and text boxes, callouts and
// fields no longer set the mark beside its letter; every reader reads the
// composed words.
TEST(ScriptsText, CombiningMarksAreComposed) {
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
    const std::string decomposed = "Cafe\u0301 Zo\u0308e";
    const std::vector<std::string> composed = {"Caf\u00E9", "Z\u00F6e"};
    TempDir dir;
    for (const char* tool : {"page_add_text", "textbox", "callout", "field", "header", "watermark"}) {
        SCOPED_TRACE(tool);
        const std::string out = (dir / "out.pdf").string(), step_file = (dir / "steps.json").string();
        std::filesystem::remove(out);
        std::ofstream(step_file) << steps(tool, decomposed, out).dump();
        const auto run = cli({"run", "--script", step_file});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
        // pdftotext takes the watermark's slanted line apart letter by
        // letter, marks or not: it is read by the other two.
        std::vector<std::pair<std::string, std::string>> reads;
        if (std::string_view(tool) != "watermark")
            reads.emplace_back("pdftotext", dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", out, "-"}, "", 120).out);
        if (dovel_testing::have_tool("mutool"))
            reads.emplace_back("mutool", dovel_testing::run_tool({"mutool", "draw", "-q", "-F", "txt", "-o", "-", out}, "", 120).out);
        reads.emplace_back("dovel-cli text", cli({"text", out}).out);
        for (const auto& [reader, text] : reads)
            for (const std::string& word : composed)
                EXPECT_NE(normalised(text).find(word), std::string::npos) << reader << ": " << text;
        // Drawn from the standard fonts: no shaped glyphs for the marks.
        if (dovel_testing::have_tool("pdffonts")) {
            const auto fonts = dovel_testing::run_tool({"pdffonts", out}, "", 120);
            EXPECT_EQ(fonts.out.find("Type 3"), std::string::npos) << fonts.out;
        }
    }
}

// The steps that add `text` with one tool in a column 150 points wide, so
// that a long text wraps, and save the document to `out`.
json narrow_steps(const std::string& tool, const std::string& text, const std::string& out) {
    json s = json::array();
    s.push_back({{"tool", "doc_create"}, {"args", {{"from", "blank"}, {"pages", 1}}}});
    if (tool == "page_add_text") {
        s.push_back({{"tool", "page_add_text"},
                     {"args", {{"doc", 1}, {"page", 1}, {"at", {72, 100}}, {"width", 150}, {"text", text}}}});
    } else if (tool == "textbox") {
        s.push_back({{"tool", "comment_add"},
                     {"args", {{"doc", 1}, {"page", 1}, {"type", "textbox"}, {"rect", {72, 100, 222, 400}},
                               {"contents", text}}}});
    } else if (tool == "field") {
        s.push_back({{"tool", "form_add_field"},
                     {"args", {{"doc", 1}, {"page", 1}, {"type", "text"}, {"rect", {72, 100, 222, 400}},
                               {"name", "f"}, {"multiline", true}}}});
        s.push_back({{"tool", "form_fill"}, {"args", {{"doc", 1}, {"values", {{"f", text}}}}}});
    }
    s.push_back({{"tool", "doc_save"}, {"args", {{"doc", 1}, {"path", out}}}});
    return s;
}

// The byte offsets inside `text` where ICU's line breaker (root locale, its
// dictionaries for Thai) allows a line to start.
std::set<std::size_t> icu_line_starts(const std::string& text) {
    std::set<std::size_t> out;
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), err));
    if (U_FAILURE(err) || !it) return out;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &err);
    it->setText(ut, err);
    for (int32_t p = it->first(); U_SUCCESS(err) && p != icu::BreakIterator::DONE; p = it->next())
        out.insert(static_cast<std::size_t>(p));
    utext_close(ut);
    return out;
}

// Where each line after the first starts in `typed`, reading `lines` (a
// reader's lines of the wrapped text) against it; the spaces a break
// swallows are skipped. Empty when the lines don't spell the typed text.
std::vector<std::size_t> line_starts(const std::string& typed, const std::vector<std::string>& lines) {
    std::vector<std::size_t> starts;
    std::size_t at = 0;
    for (const std::string& line : lines) {
        while (at < typed.size() && typed[at] == ' ') ++at;
        if (at != 0) starts.push_back(at);
        if (typed.compare(at, line.size(), line) != 0) return {};
        at += line.size();
    }
    if (at != typed.size()) return {};
    return starts;
}

// A reader's output cut into its non-empty lines, each without the white
// space around it.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto first = line.find_first_not_of(" \t\f\r");
        if (first == std::string::npos) continue;
        out.push_back(line.substr(first, line.find_last_not_of(" \t\f\r") - first + 1));
    }
    return out;
}

// Japanese that may not start a line: small kana, the prolonged sound mark,
// the iteration marks and closing punctuation (UTF-8).
bool starts_with_japanese_follower(std::string_view line) {
    static const std::vector<std::string_view> followers = {
        "\u3041", "\u3043", "\u3045", "\u3047", "\u3049", "\u3063", "\u3083", "\u3085", "\u3087", "\u308E",
        "\u30A1", "\u30A3", "\u30A5", "\u30A7", "\u30A9", "\u30C3", "\u30E3", "\u30E5", "\u30E7", "\u30EE",
        "\u30F5", "\u30F6", "\u30FC", "\u309D", "\u309E", "\u30FD", "\u30FE", "\u3005", "\u3001", "\u3002",
        "\u300D", "\u300F", "\u3011", "\u3015", "\uFF09", "\uFF0C", "\uFF0E", "\uFF01", "\uFF1F"};
    for (std::string_view f : followers)
        if (line.starts_with(f)) return true;
    return false;
}

// Thai and Japanese long enough to wrap, in page text, text boxes and
// multiline fields: every reader reads the typed text back line by line,
// and each line starts where ICU's line breaker allows one to (between Thai
// words as its dictionary finds them; never before a Japanese small kana,
// prolonged sound mark or closing punctuation).
TEST(ScriptsText, ThaiAndJapaneseWrapWhereIcuAllowsBreaks) {
    for (const char* tool : {"pdftotext", "mutool"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    struct Case {
        const char* name;
        std::string text;
        const char* face;
    };
    const Case cases[] = {
        {"Thai",
         "\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22\u0E44\u0E21\u0E48\u0E21\u0E35\u0E01\u0E32\u0E23\u0E40\u0E27"
         "\u0E49\u0E19\u0E27\u0E23\u0E23\u0E04\u0E23\u0E30\u0E2B\u0E27\u0E48\u0E32\u0E07\u0E04\u0E33\u0E40\u0E21"
         "\u0E37\u0E48\u0E2D\u0E40\u0E02\u0E35\u0E22\u0E19\u0E1B\u0E23\u0E30\u0E42\u0E22\u0E04\u0E22\u0E32\u0E27"
         "\u0E46 \u0E02\u0E49\u0E2D\u0E04\u0E27\u0E32\u0E21\u0E08\u0E36\u0E07\u0E15\u0E49\u0E2D\u0E07\u0E15\u0E31"
         "\u0E14\u0E1A\u0E23\u0E23\u0E17\u0E31\u0E14\u0E15\u0E32\u0E21\u0E1E\u0E08\u0E19\u0E32\u0E19\u0E38\u0E01"
         "\u0E23\u0E21",
         "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf"},
        {"Japanese",
         "\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u306F\u5358\u8A9E\u306E\u9593\u306B\u7A7A\u767D\u3092\u5165\u308C"
         "\u305A\u306B\u66F8\u304D\u307E\u3059\u3002\u300C\u3061\u3087\u3063\u3068\u300D\u5F85\u3063\u3066\u304F"
         "\u3060\u3055\u3044\u3001\u30AD\u30E3\u30C3\u30B7\u30E5\u3068\u30C1\u30E7\u30B3\u30EC\u30FC\u30C8\u304C"
         "\u3042\u308A\u307E\u3059\u3002\u30B3\u30FC\u30D2\u30FC\u3082\u3061\u3087\u3063\u3074\u308A\u3002",
         "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        if (!have(c.face)) {
            std::cout << c.name << ": its face is not installed; skipped\n";
            continue;
        }
        const std::set<std::size_t> allowed = icu_line_starts(c.text);
        ASSERT_FALSE(allowed.empty()) << "ICU's line breaker can't be made";
        for (const char* tool : {"page_add_text", "textbox", "field"}) {
            SCOPED_TRACE(fmt::format("{} with {}", c.name, tool));
            const std::string out = (dir / "out.pdf").string(), step_file = (dir / "steps.json").string();
            std::filesystem::remove(out);
            std::ofstream(step_file) << narrow_steps(tool, c.text, out).dump();
            const auto run = cli({"run", "--script", step_file});
            ASSERT_EQ(run.exit_code, 0) << run.err;
            const std::pair<std::string, std::string> reads[] = {
                {"pdftotext", dovel_testing::run_tool({"pdftotext", "-raw", "-enc", "UTF-8", out, "-"}, "", 120).out},
                {"mutool", dovel_testing::run_tool({"mutool", "draw", "-q", "-F", "txt", "-o", "-", out}, "", 120).out},
                {"dovel-cli text", cli({"text", out}).out}};
            for (const auto& [reader, text] : reads) {
                const auto lines = lines_of(text);
                EXPECT_GE(lines.size(), 3u) << reader << ": the text did not wrap:\n" << text;
                const auto starts = line_starts(c.text, lines);
                ASSERT_EQ(starts.size() + 1, lines.size()) << reader << " does not read the typed text:\n" << text;
                for (std::size_t k = 0; k < starts.size(); ++k) {
                    EXPECT_TRUE(allowed.contains(starts[k]))
                        << reader << ": line " << k + 2 << " starts where ICU allows no break: " << lines[k + 1];
                    EXPECT_FALSE(starts_with_japanese_follower(lines[k + 1]))
                        << reader << ": line " << k + 2 << " starts with a character that may not: " << lines[k + 1];
                }
            }
        }
    }
}

// A drawing of text as ink: 0 where the page is white, 1 where it is at its
// darkest.
struct Ink {
    int width = 0, height = 0;
    std::vector<float> at;  // rows from the top
    float operator()(int x, int y) const { return at[static_cast<std::size_t>(y) * width + x]; }
};

// The part of `image` inside [x0, x1) x [y0, y1) as ink, scaled so that its
// darkest pixel is 1 (a grey watermark is ink as black text is), cut to the
// bounding box of the pixels at least a quarter dark. Empty when nothing is
// drawn there.
Ink ink_box(const dovel_testing::RgbaImage& image, int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, static_cast<int>(image.width)), y1 = std::min(y1, static_cast<int>(image.height));
    Ink all;
    all.width = std::max(x1 - x0, 0), all.height = std::max(y1 - y0, 0);
    all.at.resize(static_cast<std::size_t>(all.width) * all.height);
    float darkest = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
            const float ink = 1.0f - (0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]) / 255.0f;
            all.at[static_cast<std::size_t>(y - y0) * all.width + (x - x0)] = ink;
            darkest = std::max(darkest, ink);
        }
    if (darkest < 0.25f) return {};
    int left = all.width, top = all.height, right = -1, bottom = -1;
    for (int y = 0; y < all.height; ++y)
        for (int x = 0; x < all.width; ++x)
            if (all(x, y) >= 0.25f * darkest) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    Ink box;
    box.width = right - left + 1, box.height = bottom - top + 1;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) box.at.push_back(all(x, y) / darkest);
    return box;
}

// The ink scaled (bilinear) to `width` x `height`.
Ink scaled(const Ink& in, int width, int height) {
    Ink out;
    out.width = width, out.height = height;
    out.at.resize(static_cast<std::size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const double sx = std::clamp((x + 0.5) * in.width / out.width - 0.5, 0.0, in.width - 1.0);
            const double sy = std::clamp((y + 0.5) * in.height / out.height - 0.5, 0.0, in.height - 1.0);
            const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
            const int jx = std::min(ix + 1, in.width - 1), jy = std::min(iy + 1, in.height - 1);
            const double fx = sx - ix, fy = sy - iy;
            out.at[static_cast<std::size_t>(y) * out.width + x] = static_cast<float>(
                (in(ix, iy) * (1 - fx) + in(jx, iy) * fx) * (1 - fy) + (in(ix, jy) * (1 - fx) + in(jx, jy) * fx) * fy);
        }
    return out;
}

// Each pixel the mean of the 5 x 5 pixels around it (outside the image
// counts as white).
Ink blurred(const Ink& in) {
    Ink out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            float sum = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int u = x + dx, v = y + dy;
                    if (u >= 0 && v >= 0 && u < in.width && v < in.height) sum += in(u, v);
                }
            out.at[static_cast<std::size_t>(y) * in.width + x] = sum / 25;
        }
    return out;
}

// How two drawings of one line compare.
struct Likeness {
    double proportion = 0;  // width over height of the first's ink box, over the second's
    double overlap = 0;     // 1 for the same drawing
};

// Two drawings of one line, each cut to its ink's box: how their boxes'
// proportions compare (a glyph missing or added changes the width, the
// height barely), and how their ink overlaps once the second is scaled onto
// the first's box at 48 rows and both are blurred over 5 x 5 pixels (a
// stroke drawn a pixel away still meets its twin): the sum over pixels of
// the lesser ink over the sum of the greater. A glyph missing, doubled,
// swapped or out of place lowers it.
Likeness likeness(const Ink& a, const Ink& b) {
    if (a.at.empty() || b.at.empty()) return {};
    constexpr int kRows = 48;
    const int width = std::max(1, static_cast<int>(std::lround(static_cast<double>(a.width) * kRows / a.height)));
    const Ink sa = blurred(scaled(a, width, kRows)), sb = blurred(scaled(b, width, kRows));
    double less = 0, more = 0;
    for (std::size_t i = 0; i < sa.at.size(); ++i) {
        less += std::min(sa.at[i], sb.at[i]);
        more += std::max(sa.at[i], sb.at[i]);
    }
    const double pa = static_cast<double>(a.width) / a.height, pb = static_cast<double>(b.width) / b.height;
    return {pa / pb, more == 0 ? 0 : less / more};
}

// Every digit run of `text` (Arabic-Indic, Persian or ASCII digits with the
// Arabic decimal and thousands separators inside them) written backwards:
// hb-view lays a whole line out right to left, without the bidirectional
// algorithm that keeps numbers left to right, so it is given the digits in
// the order that draws them as a reader sees them.
std::string digits_backwards(const std::string& text) {
    auto digit_at = [&](std::size_t i, std::size_t& len) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= '0' && b <= '9') return len = 1, true;
        if (i + 1 < text.size()) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            // U+0660-U+066C and U+06F0-U+06F9.
            if ((b == 0xD9 && b1 >= 0xA0 && b1 <= 0xAC) || (b == 0xDB && b1 >= 0xB0 && b1 <= 0xB9)) return len = 2, true;
        }
        return false;
    };
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = 0;
        if (!digit_at(i, len)) {
            out += text[i++];
            continue;
        }
        std::vector<std::string> run;
        while (i < text.size() && digit_at(i, len)) run.push_back(text.substr(i, len)), i += len;
        for (auto it = run.rbegin(); it != run.rend(); ++it) out += *it;
    }
    return out;
}

// The steps that add `text` at 36 points in black, level and opaque, with
// one tool; an "auto-sized field" 48 points tall sizes its text to its box.
json large_steps(const std::string& tool, const std::string& text, const std::string& out) {
    json s = json::array();
    s.push_back({{"tool", "doc_create"}, {"args", {{"from", "blank"}, {"pages", 1}}}});
    if (tool == "page_add_text") {
        s.push_back({{"tool", "page_add_text"},
                     {"args", {{"doc", 1}, {"page", 1}, {"at", {72, 100}}, {"width", 480}, {"size", 36}, {"text", text}}}});
    } else if (tool == "textbox") {
        s.push_back({{"tool", "comment_add"},
                     {"args", {{"doc", 1}, {"page", 1}, {"type", "textbox"}, {"rect", {72, 100, 560, 200}},
                               {"font_size", 36}, {"contents", text}}}});
    } else if (tool == "header") {
        s.push_back({{"tool", "doc_header_footer"}, {"args", {{"doc", 1}, {"header_left", text}, {"font_size", 36}}}});
    } else if (tool == "watermark") {
        s.push_back({{"tool", "doc_watermark"},
                     {"args", {{"doc", 1}, {"text", text}, {"font_size", 36}, {"rotation", 0}, {"opacity", 1},
                               {"color", "black"}}}});
    } else if (tool == "field" || tool == "auto-sized field") {
        const bool sized = tool == "field";
        s.push_back({{"tool", "form_add_field"},
                     {"args", {{"doc", 1}, {"page", 1}, {"type", "text"}, {"rect", {72, 100, 560, sized ? 172 : 148}},
                               {"name", "f"}}}});
        if (sized) s.push_back({{"tool", "form_set_props"}, {"args", {{"doc", 1}, {"field", "f"}, {"font_size", 36}}}});
        s.push_back({{"tool", "form_fill"}, {"args", {{"doc", 1}, {"values", {{"f", text}}}}}});
    }
    s.push_back({{"tool", "doc_save"}, {"args", {{"doc", 1}, {"path", out}}}});
    return s;
}

// Each script drawn by each tool, rendered at 96 dpi, looks as hb-view draws
// the same string from the same face at the same size: the two drawings'
// ink boxes have the same proportions and their ink overlaps (see
// likeness). The field's border is left out of its drawing: only the inside
// of its box is compared, so a line its box cuts off (an auto-sized field
// whose text reaches further than Latin letters do) fails.
TEST(ScriptsText, EveryToolDrawsEveryScriptAsHbViewDoes) {
    if (!dovel_testing::have_tool("hb-view"))
        GTEST_SKIP() << "hb-view is not installed (Debian's libharfbuzz-bin; scripts/setup installs it)";
    // Drawings of the same glyphs (ours beside hb-view's, viewed) overlap by
    // 0.81 to 0.99, their proportions within 3%; a conjunct not formed, a
    // number reversed or two letters missing (the wrong drawings below)
    // overlap by 0.34 to 0.66, or change the proportion by 6% or more.
    constexpr double kLeast = 0.75;
    constexpr double kProportion = 0.04;
    struct Cell {
        const char* name;
        std::string text;
        const char* face;  // the file hb-view draws with: the face ours come from
    };
    constexpr const char* kNoto = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
    // The standard Helvetica that Latin text is set in, drawn by the
    // renderer from a face with Nimbus Sans's shapes and metrics.
    constexpr const char* kHelvetica = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
    const Cell cells[] = {
        {"Latin with combining marks", "Cafe\u0301 Zo\u0308e", kHelvetica},
        {"Greek", "\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1 \u03BA\u03CC\u03C3\u03BC\u03B5", kNoto},
        {"Cyrillic", "\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440", kNoto},
        {"Arabic with digits",
         "\u0627\u0644\u0645\u0628\u0644\u063A \u0661\u0662\u0663\u0664\u0665 \u0631\u064A\u0627\u0644", kArabicFace},
        {"Persian digits", "\u0645\u0628\u0644\u063A \u06F1\u06F2\u06F3\u06F4", kArabicFace},
        {"Hebrew with points", "\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD \u05E2\u05D5\u05DC\u05DD", kHebrewFace},
        {"Thai", "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A",
         "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf"},
        {"Devanagari", "\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E",
         "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf"},
        {"Japanese", "\u3053\u3093\u306B\u3061\u306F\u4E16\u754C", "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"},
        {"simplified Chinese", "\u4F60\u597D\u4E16\u754C\uFF0C\u7B80\u4F53\u4E2D\u6587",
         "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"},
        {"Korean", "\uC548\uB155\uD558\uC138\uC694 \uC138\uACC4", "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"},
    };
    TempDir dir;
    auto hb_view = [&](const char* face, const std::string& text) {
        const std::string png = (dir / "hb.png").string();
        std::filesystem::remove(png);
        const auto run = dovel_testing::run_tool({"hb-view", std::string("--font-file=") + face, "--font-size=48",
                                                  "--margin=8", "-o", png, text},
                                                 "", 120);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const auto image = dovel_testing::read_png_rgba(png);
        return image ? ink_box(*image, 0, 0, static_cast<int>(image->width), static_cast<int>(image->height)) : Ink{};
    };
    // The measure tells wrong drawings apart: Devanagari with its virama
    // shown instead of the conjunct formed (a zero-width non-joiner after
    // it), Arabic with its number reversed, Thai without its last two
    // letters, each beside the right drawing.
    {
        const Cell& deva = cells[7];
        const Cell& arabic = cells[3];
        const Cell& thai = cells[6];
        if (have(deva.face) && have(arabic.face) && have(thai.face)) {
            const std::string unjoined =
                "\u0928\u092E\u0938\u094D\u200C\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E";
            const std::pair<Likeness, const char*> wrong[] = {
                {likeness(hb_view(deva.face, deva.text), hb_view(deva.face, unjoined)), "conjunct not formed"},
                {likeness(hb_view(arabic.face, digits_backwards(arabic.text)), hb_view(arabic.face, arabic.text)),
                 "number reversed"},
                {likeness(hb_view(thai.face, thai.text),
                              hb_view(thai.face, thai.text.substr(0, thai.text.size() - 6))),
                 "two letters missing"},
            };
            for (const auto& [like, what] : wrong) {
                std::cout << what << ": proportion " << like.proportion << ", overlap " << like.overlap << "\n";
                EXPECT_TRUE(like.overlap < kLeast || std::abs(like.proportion - 1) > kProportion) << what;
            }
        }
    }
    for (const Cell& cell : cells) {
        if (!have(cell.face)) {
            std::cout << cell.name << ": its face is not installed; skipped\n";
            continue;
        }
        const Ink expected = hb_view(cell.face, digits_backwards(cell.text));
        ASSERT_FALSE(expected.at.empty()) << cell.name << ": hb-view drew nothing";
        for (const char* tool : {"page_add_text", "textbox", "field", "auto-sized field", "header", "watermark"}) {
            SCOPED_TRACE(fmt::format("{} with {}", cell.name, tool));
            const std::string out = (dir / "out.pdf").string(), step_file = (dir / "steps.json").string();
            const std::string png = (dir / "out.png").string();
            std::filesystem::remove(out);
            std::ofstream(step_file) << large_steps(tool, cell.text, out).dump();
            const auto run = cli({"run", "--script", step_file});
            ASSERT_EQ(run.exit_code, 0) << run.err;
            const auto render = cli({"render", out, "--page", "1", "--dpi", "96", "--out", png});
            ASSERT_EQ(render.exit_code, 0) << render.err;
            const auto image = dovel_testing::read_png_rgba(png);
            ASSERT_TRUE(image);
            // The field's box at 96 dpi (points times 4/3, from the page's
            // top), less its border: text its box cuts off shows here.
            const std::string_view t = tool;
            const Ink drawn = t == "field"              ? ink_box(*image, 96 + 3, 133 + 3, 747 - 3, 229 - 3)
                              : t == "auto-sized field" ? ink_box(*image, 96 + 2, 133 + 2, 747 - 2, 197 - 2)
                                                        : ink_box(*image, 0, 0, static_cast<int>(image->width),
                                                                  static_cast<int>(image->height));
            const Likeness like = likeness(drawn, expected);
            std::cout << cell.name << " with " << tool << ": proportion " << like.proportion << ", overlap " << like.overlap << "\n";
            EXPECT_GE(like.overlap, kLeast);
            EXPECT_LE(std::abs(like.proportion - 1), kProportion) << like.proportion;
        }
    }
}

// Every tool that adds text draws every script whose face is installed: per
// cell the step succeeds without a warning, qpdf finds the file sound,
// pdffonts lists every font embedded, and pdftotext, mutool and `dovel-cli
// text` read the text back as it was typed (composed). pdftotext takes the
// watermark's slanted line apart glyph by glyph: the watermark is read by
// the other two.
TEST(ScriptsText, EveryToolDrawsEveryScript) {
    for (const char* tool : {"pdftotext", "mutool", "qpdf", "pdffonts"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    struct Cell {
        const char* name;
        std::string typed;
        std::string read;  // what every reader gives back
        std::vector<const char*> faces;
    };
    constexpr const char* kNoto = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
    constexpr const char* kThai = "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf";
    constexpr const char* kDeva = "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";
    constexpr const char* kJapanese = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
    constexpr const char* kChinese = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
    const Cell cells[] = {
        {"Latin with combining marks", "Cafe\u0301 Zo\u0308e", "Caf\u00E9 Z\u00F6e", {}},
        {"Greek", "\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1 \u03BA\u03CC\u03C3\u03BC\u03B5",
         "\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1 \u03BA\u03CC\u03C3\u03BC\u03B5", {kNoto}},
        {"Cyrillic", "\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440",
         "\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440", {kNoto}},
        {"Arabic with digits",
         "\u0627\u0644\u0645\u0628\u0644\u063A \u0661\u0662\u0663\u0664\u0665 \u0631\u064A\u0627\u0644",
         "\u0627\u0644\u0645\u0628\u0644\u063A \u0661\u0662\u0663\u0664\u0665 \u0631\u064A\u0627\u0644", {kArabicFace}},
        {"Persian digits", "\u0645\u0628\u0644\u063A \u06F1\u06F2\u06F3\u06F4",
         "\u0645\u0628\u0644\u063A \u06F1\u06F2\u06F3\u06F4", {kArabicFace}},
        {"Hebrew with points", "\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD \u05E2\u05D5\u05DC\u05DD",
         "\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD \u05E2\u05D5\u05DC\u05DD", {kHebrewFace}},
        {"Thai", "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A",
         "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A", {kThai}},
        {"Devanagari", "\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E",
         "\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E", {kDeva}},
        {"Japanese", "\u3053\u3093\u306B\u3061\u306F\u4E16\u754C", "\u3053\u3093\u306B\u3061\u306F\u4E16\u754C",
         {kJapanese}},
        {"simplified Chinese", "\u4F60\u597D\u4E16\u754C\uFF0C\u7B80\u4F53\u4E2D\u6587",
         "\u4F60\u597D\u4E16\u754C\uFF0C\u7B80\u4F53\u4E2D\u6587", {kJapanese, kChinese}},
        {"Korean", "\uC548\uB155\uD558\uC138\uC694 \uC138\uACC4", "\uC548\uB155\uD558\uC138\uC694 \uC138\uACC4",
         {kChinese}},
    };
    TempDir dir;
    for (const Cell& cell : cells) {
        bool installed = true;
        for (const char* face : cell.faces) installed = installed && have(face);
        if (!installed) {
            std::cout << cell.name << ": its face is not installed; skipped\n";
            continue;
        }
        for (const char* tool : {"page_add_text", "textbox", "field", "header", "watermark"}) {
            SCOPED_TRACE(fmt::format("{} with {}", cell.name, tool));
            const std::string out = (dir / "out.pdf").string(), step_file = (dir / "steps.json").string();
            std::filesystem::remove(out);
            std::ofstream(step_file) << steps(tool, cell.typed, out).dump();
            const auto run = cli({"run", "--script", step_file});
            ASSERT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(run.out.find("\"warnings\""), std::string::npos) << run.out;
            const auto check = dovel_testing::run_tool({"qpdf", "--check", out}, "", 120);
            EXPECT_EQ(check.exit_code, 0) << check.out;
            // pdffonts: a header line, a rule, then one line a font whose
            // "emb" column says yes.
            const auto fonts = dovel_testing::run_tool({"pdffonts", out}, "", 120);
            std::istringstream listed(fonts.out);
            std::string line;
            for (int k = 0; k < 2 && std::getline(listed, line); ++k) {
            }
            while (std::getline(listed, line))
                if (line.find("Type 3") != std::string::npos)
                    EXPECT_NE(line.find(" yes "), std::string::npos) << fonts.out;
            std::vector<std::pair<std::string, std::string>> reads;
            if (std::string_view(tool) != "watermark")
                reads.emplace_back("pdftotext",
                                   dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", out, "-"}, "", 120).out);
            reads.emplace_back("mutool",
                               dovel_testing::run_tool({"mutool", "draw", "-q", "-F", "txt", "-o", "-", out}, "", 120).out);
            reads.emplace_back("dovel-cli text", cli({"text", out}).out);
            for (const auto& [reader, text] : reads) EXPECT_EQ(normalised(text), cell.read) << reader;
        }
    }
}

}  // namespace
}  // namespace scripts_text_test
