/*
 * Checks how the tesseract reader turns untrusted text into values and how it finds the program to
 * run. The parsing tests feed hand-built strings straight to the parsers, so those run no program.
 * The discovery tests put small scripts in a scratch folder and steer the search through PATH,
 * DOVEL_TESSERACT and, in one test, the working directory. Those three are state of the whole
 * process, so each change is confined to a scope or undone before its test ends.
 */
#include "ocr/tesseract.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "testing/scratch.h"

namespace tesseract_test {

namespace fs = std::filesystem;
namespace t = dovel_ocr::tesseract;
using dovel_ocr::OcrError;
using dovel_testing::EnvVar;
using dovel_testing::ScratchDir;
using dovel_testing::write_script;
using Kind = OcrError::Kind;

// A TSV word row.
std::string row(std::string_view level, std::string_view b, std::string_view p, std::string_view l,
                std::string_view left, std::string_view top, std::string_view w, std::string_view h,
                std::string_view conf, std::string_view text) {
    // Page and word number are fixed at 1, so many rows can share both. This does not matter to
    // the parser, which groups words by block, paragraph and line alone.
    return fmt::format("{}\t1\t{}\t{}\t{}\t1\t{}\t{}\t{}\t{}\t{}\t{}\n", level, b, p, l, left, top, w, h, conf, text);
}
// Calls that differ only in text or confidence land in one line of the reading; another line value
// starts a new one. The box is always left 10, top 20, width 30, height 40.
std::string word(std::string_view text, std::string_view conf = "90", std::string_view line = "1") {
    return row("5", "1", "1", line, "10", "20", "30", "40", conf, text);
}
// Has the full twelve fields, so it is not dropped for being short. It is dropped because
// "block_num" does not read as a number, like any other row with unreadable keys.
constexpr std::string_view kHeading =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";

// Settings codes are trimmed and matched without regard to case, and whatever is not one of them
// falls back to "eng", even a program name such as "deu". Display names are stricter: "EN" finds
// no match and comes back unchanged.
TEST(TesseractLanguages, SettingsCodesMapToProgramNames) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"en", "eng"}, {" EN ", "eng"}, {"de", "deu"}, {"fr", "fra"},  {"es", "spa"},     {"it", "ita"},
        {"pt", "por"}, {"ru", "rus"},   {"zh", "chi_sim"}, {"ZH", "chi_sim"}, {"ja", "jpn"}, {"ko", "kor"},
        {"ar", "ara"}, {"nl", "nld"},   {"xx", "eng"}, {"deu", "eng"}, {"", "eng"},       {"de+fr", "eng"},
        {"\tDe\n", "deu"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(t::language_code(code), name) << "'" << code << "'";
    EXPECT_EQ(t::display_name("en"), "English");
    EXPECT_EQ(t::display_name("zh"), "Chinese (Simplified)");
    EXPECT_EQ(t::display_name("eng"), "eng");
    EXPECT_EQ(t::display_name("EN"), "EN");
}

TEST(TesseractLanguages, ListingKeepsCodeLinesOnly) {
    using V = std::vector<std::string>;
    EXPECT_EQ(t::parse_list_langs("List of available languages in \"/usr/share/tessdata/\" (3):\neng\ndeu\nchi_sim\n"),
              (V{"eng", "deu", "chi_sim"}));
    // Each line is trimmed and a line with a space inside is dropped. Repeats stay, so "eng"
    // appears twice, and the last line counts without a newline.
    EXPECT_EQ(t::parse_list_langs("\r\n  eng \r\n\n\tosd\r\neng\nnot a code\nlast"), (V{"eng", "osd", "eng", "last"}));
    // Whitespace here includes the Unicode kind: a no-break space inside a line rules it out,
    // while ideographic spaces around "c" are trimmed off. The literals are split because a hex
    // escape would otherwise swallow the following "b" or "c".
    EXPECT_EQ(t::parse_list_langs("a\xC2\xA0" "b\n\xE3\x80\x80" "c\xE3\x80\x80\n"), (V{"c"}));
    EXPECT_TRUE(t::parse_list_langs("").empty());
    EXPECT_TRUE(t::parse_list_langs("List of available languages (0):\n").empty());
    std::string many;
    for (int i = 0; i < 100000; ++i) many += fmt::format("l{}\n", i);
    // A long listing must come back whole, with neither a cap nor a lost tail.
    const auto codes = t::parse_list_langs(many);
    ASSERT_EQ(codes.size(), 100000u);
    EXPECT_EQ(codes.back(), "l99999");
}

struct TsvCase {
    const char* name;
    std::string table;
    // Empty when the row must be skipped, since a skipped row opens no line.
    std::vector<std::size_t> line_sizes;  // words per line
};

TEST(TesseractTsv, RowsAreReadByTheColumnRules) {
    const std::vector<TsvCase> cases = {
        {"heading", std::string(kHeading), {}},
        {"level 4 line row", row("4", "1", "1", "1", "0", "0", "100", "20", "-1", ""), {}},
        {"confidence -1", word("w", "-1"), {}},
        {"confidence 0", word("w", "0"), {1}},
        {"text of spaces", word("   "), {}},
        {"negative width", row("5", "1", "1", "1", "10", "20", "-1", "40", "90", "w"), {}},
        {"negative height", row("5", "1", "1", "1", "10", "20", "1", "-0.5", "90", "w"), {}},
        {"left nan", row("5", "1", "1", "1", "nan", "20", "1", "1", "90", "w"), {}},
        {"left inf", row("5", "1", "1", "1", "inf", "20", "1", "1", "90", "w"), {}},
        {"top infinity", row("5", "1", "1", "1", "1", "-infinity", "1", "1", "90", "w"), {}},
        {"huge width", row("5", "1", "1", "1", "1", "1", "1e39", "1", "90", "w"), {}},
        {"width beyond double", row("5", "1", "1", "1", "1", "1", "1e400", "1", "90", "w"), {}},
        {"tiny width", row("5", "1", "1", "1", "1", "1", "1e-400", "1", "90", "w"), {1}},
        {"hexadecimal left", row("5", "1", "1", "1", "0x10", "1", "1", "1", "90", "w"), {}},
        {"level with a space", row(" 5", "1", "1", "1", "1", "1", "1", "1", "90", "w"), {}},
        {"level 05", row("05", "1", "1", "1", "1", "1", "1", "1", "90", "w"), {}},
        {"block with plus", row("5", "+1", "1", "1", "1", "1", "1", "1", "90", "w"), {1}},
        {"block negative", row("5", "-1", "1", "1", "1", "1", "1", "1", "90", "w"), {}},
        {"block past 32 bits", row("5", "4294967296", "1", "1", "1", "1", "1", "1", "90", "w"), {}},
        {"block of spaces", row("5", " 7 ", "1", "1", "1", "1", "1", "1", "90", "w"), {1}},
        {"empty paragraph", row("5", "1", "", "1", "1", "1", "1", "1", "90", "w"), {}},
        {"non-numeric top", row("5", "1", "1", "1", "1", "x", "1", "1", "90", "w"), {}},
        {"two signs", row("5", "1", "1", "1", "+-1", "1", "1", "1", "90", "w"), {}},
        {"eleven fields", "5\t1\t1\t1\t1\t1\t10\t20\t30\t40\t90\n", {}},
        {"empty text field", "5\t1\t1\t1\t1\t1\t10\t20\t30\t40\t90\t\n", {}},
        {"carriage returns", "5\t1\t1\t1\t1\t1\t10\t20\t30\t40\t90\tw\r\n", {1}},
        {"no final newline", "5\t1\t1\t1\t1\t1\t10\t20\t30\t40\t90\tw", {1}},
        {"keys 111 111 112 111", word("a") + word("b") + word("c", "90", "2") + word("d"), {2, 1, 1}},
        {"rows out of order", word("a", "90", "3") + word("b", "90", "1") + word("c", "90", "3"), {1, 1, 1}},
    };
    for (const auto& c : cases) {
        // Names the failing case, which the shared expectations below could not do.
        SCOPED_TRACE(c.name);
        const auto reading = t::parse_tsv_bounded(c.table);
        EXPECT_FALSE(reading.truncated);
        std::vector<std::size_t> sizes;
        for (const auto& l : reading.lines) sizes.push_back(l.words.size());
        // Comparing whole vectors checks the number of lines and the words in each at once.
        EXPECT_EQ(sizes, c.line_sizes);
    }
}

TEST(TesseractTsv, WordsCarryTheirBoxConfidenceAndSource) {
    const std::string table = std::string(kHeading) + word("kept", "96.5") + word("capped", "130") +
                              row("5", "2", "1", "1", "1.5", "2", "0", "4", "0", "  spaced  ") +
                              "5\t1\t3\t1\t1\t1\t10\t20\t30\t40\t90\tte\txt\tmore\n" +
                              "5\t1\t4\t1\t1\t1\t1\t1\t1\t1\t50\tbad\xFFutf8\n";
    const auto reading = t::parse_tsv_bounded(table);
    // Blocks 1, 2, 3 and 4 give four lines; "kept" and "capped" share block 1.
    ASSERT_EQ(reading.lines.size(), 4u);
    ASSERT_EQ(reading.lines[0].words.size(), 2u);
    const auto& kept = reading.lines[0].words[0];
    EXPECT_EQ(kept.text, "kept");
    EXPECT_EQ(kept.source, "tesseract");
    // Exact comparison is sound because 96.5, like the 1.5 below, has an exact binary form.
    EXPECT_EQ(kept.confidence, 96.5f);
    EXPECT_EQ(kept.x0, 10);
    EXPECT_EQ(kept.y0, 20);
    // The table gives width and height, the word holds corners: 10 + 30 = 40 and 20 + 40 = 60.
    EXPECT_EQ(kept.x1, 40);
    EXPECT_EQ(kept.y1, 60);
    // The row said 130; confidence is cut to 100, whereas a negative one would drop the row.
    EXPECT_EQ(reading.lines[0].words[1].confidence, 100.0f);
    const auto& spaced = reading.lines[1].words[0];
    EXPECT_EQ(spaced.text, "spaced");
    EXPECT_EQ(spaced.x0, 1.5f);
    EXPECT_EQ(spaced.x1, 1.5f);  // width 0
    EXPECT_EQ(spaced.confidence, 0.0f);
    EXPECT_EQ(reading.lines[2].words[0].text, "te");  // the twelfth field alone
    // Bytes that are not valid UTF-8 pass through unchanged and do not cost the word.
    EXPECT_EQ(reading.lines[3].words[0].text, "bad\xFFutf8");
}

TEST(TesseractTsv, KeepsExactlyTheWordLimit) {
    std::string table(kHeading);
    // All rows share one key, so the limit is reached inside a single line.
    for (std::size_t i = 0; i < t::MAX_TSV_WORDS; ++i) table += word("w");
    auto reading = t::parse_tsv_bounded(table);
    EXPECT_FALSE(reading.truncated);
    ASSERT_EQ(reading.lines.size(), 1u);
    // The literal pins the value of the constant, so changing the limit fails here.
    EXPECT_EQ(reading.lines[0].words.size(), 50000u);
    // Rows that are skipped do not count.
    reading = t::parse_tsv_bounded(table + word("w", "-1") + kHeading.data());
    // A row is read before the limit is tested, so unreadable rows after the last allowed word
    // leave the flag clear.
    EXPECT_FALSE(reading.truncated);
    reading = t::parse_tsv_bounded(table + word("w"));
    // One more good row sets the flag and stops the reading without being added. The recognize
    // method turns this flag into an error and does not return a partial page.
    EXPECT_TRUE(reading.truncated);
    EXPECT_EQ(reading.lines[0].words.size(), 50000u);
}

// A data file (not executable) below a folder.
fs::path dir_file(const ScratchDir& d, std::string_view name) {
    const auto p = d / name;
    // Names may hold a folder, as in "noexec/tesseract", which has to exist before the write.
    fs::create_directories(p.parent_path());
    dovel_testing::write_file(p, "eng\n", 0644);
    return p;
}

// Programs for the discovery tests, in a scratch folder.
struct Programs {
    ScratchDir dir;
    // The default body prints one language code, enough to pass for a language listing.
    fs::path exec(std::string_view name, std::string_view body = "echo eng") {
        fs::create_directories((dir / std::string(name)).parent_path());
        return write_script(dir / std::string(name), body);
    }
};

TEST(TesseractLanguages, SettingsLanguagesBecomeProgramLanguages) {
    const std::vector<dovel_ocr::Language> installed = {{"deu", "deu"}, {"eng", "eng"}, {"osd", "osd"}, {"chi_tra", "chi_tra"}};
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"de", "deu"}, {"en", "eng"}, {" DE ", "deu"}, {"deu", "deu"}, {"eng+deu", "eng+deu"}, {"de + en", "deu+eng"},
        {"chi_tra+en", "chi_tra+eng"},
        // The twelve codes map whatever is installed, as `language_code` does.
        {"fr", "fra"}, {"de+fr", "deu+fra"}, {"zh", "chi_sim"},
        // Program names not installed, empty parts, or the orientation data: English.
        {"fra", "eng"}, {"deu+fra", "eng"}, {"de+", "eng"}, {"", "eng"}, {"osd", "eng"}, {"xx", "eng"},
    };
    // Parts are trimmed and keep their order, so "de + en" gives "deu+eng". One unusable part
    // discards the whole request: "deu+fra" becomes "eng", not "deu".
    for (const auto& [given, want] : cases) EXPECT_EQ(t::program_languages(given, installed), want) << given;
    EXPECT_EQ(t::settings_code("deu"), "de");
    EXPECT_EQ(t::settings_code("chi_sim"), "zh");
    // A program name with no settings code of its own is returned as it is.
    EXPECT_EQ(t::settings_code("chi_tra"), "chi_tra");
}

TEST(TesseractOsd, OrientationReportIsRead) {
    const std::string full =
        "Page number: 0\nOrientation in degrees: 90\nRotate: 270\nOrientation confidence: 5.50\n"
        "Script: Latin\nScript confidence: 5.00\n";
    // The turn comes from "Rotate", 270, not from the 90 degrees of orientation. Keys must match
    // at the start of a line, so "Script confidence" is not taken for the orientation's.
    EXPECT_EQ(t::parse_osd(full), (dovel_ocr::Orientation{270, 5.5f}));
    EXPECT_EQ(t::parse_osd("Rotate: 0\r\nOrientation confidence: 12\r\n"), (dovel_ocr::Orientation{0, 12}));
    // Missing lines, a turn that is not a quarter, a confidence that is not a number.
    for (const std::string_view bad : {"", "Rotate: 90\n", "Orientation confidence: 3\n",
                                       "Rotate: 45\nOrientation confidence: 3\n",
                                       "Rotate: 90\nOrientation confidence: nan\n",
                                       "Rotate: 90\nOrientation confidence: -1\n",
                                       "Too few characters. Skipping this page\n"})
        EXPECT_FALSE(t::parse_osd(bad)) << bad;
}

TEST(TesseractDiscovery, UsableProgramsAreAbsoluteExecutableRegularFiles) {
    Programs p;
    const auto good = p.exec("good");
    const auto data = dir_file(p.dir, "data");
    fs::create_directory(p.dir / "folder");
    fs::create_symlink(good, p.dir / "link");
    ::mkfifo((p.dir / "fifo").c_str(), 0755);
    // The link counts because its target does. The fifo is created with execute bits requested, so
    // its type is what rules it out.
    const struct {
        fs::path path;
        bool usable;
    } cases[] = {
        {good, true},
        {p.dir / "link", true},
        {data, false},             // no execute permission
        {p.dir / "folder", false},
        {p.dir / "missing", false},
        {p.dir / "fifo", false},
        {fs::path("good"), false},  // relative
        {fs::path(""), false},
    };
    for (const auto& c : cases) EXPECT_EQ(t::program_is_usable(c.path), c.usable) << c.path;
}

TEST(TesseractDiscovery, PathSearchSkipsRelativeEmptyAndUnusableEntries) {
    Programs p;
    p.exec("rel/tesseract");
    p.exec("abs/tesseract");
    dir_file(p.dir, "noexec/tesseract");
    const auto cwd = fs::current_path();
    // From here "rel" would resolve to a folder with a runnable script, so skipping it shows that
    // relative entries are refused even when they would work.
    fs::current_path(p.dir.path());
    {
        // The double colon makes an empty entry. Only the last of the four entries may match.
        EnvVar path("PATH", fmt::format("rel::{}:{}", (p.dir / "noexec").string(), (p.dir / "abs").string()));
        EXPECT_EQ(t::path_search(), p.dir / "abs" / "tesseract");
    }
    {
        EnvVar path("PATH", "\"" + (p.dir / "abs").string() + "\"");  // quotes are part of the name
        EXPECT_EQ(t::path_search(), std::nullopt);
    }
    {
        std::string many;
        // Ten thousand missing folders come first; the search must still reach the final entry.
        for (int i = 0; i < 10000; ++i) many += fmt::format("{}/none{}:", p.dir.path().string(), i);
        EnvVar path("PATH", many + (p.dir / "abs").string());
        EXPECT_EQ(t::path_search(), p.dir / "abs" / "tesseract");
    }
    {
        EnvVar path("PATH", std::nullopt);
        EXPECT_EQ(t::path_search(), std::nullopt);
    }
    // A failing EXPECT does not leave the test, so the old directory is restored after failures
    // too.
    fs::current_path(cwd);
}

TEST(TesseractDiscovery, ConfiguredProgramAloneIsConsidered) {
    Programs p;
    p.exec("abs/tesseract", "echo eng");
    fs::create_directory(p.dir / "folder");
    // A usable program stays on PATH throughout, so a null result below proves that a bad
    // configured value is not replaced by a search.
    EnvVar path("PATH", (p.dir / "abs").string());
    const std::optional<std::string> refused[] = {"tesseract", (p.dir / "folder").string(),
                                                  (p.dir / "missing").string(), ""};
    for (const auto& v : refused) {
        EnvVar configured("DOVEL_TESSERACT", v);
        EXPECT_EQ(t::TesseractCli::find(), nullptr) << *v;
    }
    {
        EnvVar configured("DOVEL_TESSERACT", std::nullopt);
        auto found = t::TesseractCli::find();
        // ASSERT, because the next line dereferences the pointer.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->program(), p.dir / "abs" / "tesseract");
    }
    const auto other = p.exec("other", "echo deu");
    EnvVar configured("DOVEL_TESSERACT", other.string());
    auto found = t::TesseractCli::find();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->program(), other);
    // The script on PATH prints "eng" and this one "deu", so the list shows which program was
    // asked.
    EXPECT_EQ(found->languages(), (std::vector<dovel_ocr::Language>{{"deu", "deu"}}));
}

}  // namespace tesseract_test
