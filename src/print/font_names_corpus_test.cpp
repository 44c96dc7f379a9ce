// Font names on the print-ready files the imposition writes of the fonts and
// text categories (Fit on US Letter): after the step, pdffonts lists every
// embedded TrueType and OpenType font under a name of ours (subset tags
// kept), no two programs share a name, each program is the one read with
// only its 'name' table renamed, ots-sanitize accepts each it accepted
// before, ttx shows the name in IDs 1, 4 and 6, pdftotext reads the same
// text, and pdftoppm draws the pages the same.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cos/budget.h"
#include "cos/document/document.h"
#include "print/font_names.h"
#include "testing/corpus.h"
#include "trelk/print/sheets/print_ready_test.h"

namespace dovel_print::font_names::corpus {
namespace {

namespace fs = std::filesystem;
using dovel_cos::object::Object;
using Bytes = std::vector<std::uint8_t>;

// Share of pages drawn pixel for pixel the same, at least.
constexpr double kSamePages = 0.99;

// One entry per font dictionary, not per program: fonts that share a program give several entries
// with the same reference and equal bytes. The bytes are empty when the program couldn't be
// decoded.
struct Embedded {
    ObjRef program;
    std::string base;  // of the simple font or CIDFont
    Bytes bytes;       // decoded
};

// Every simple font and CIDFont with a TrueType or OpenType program.
std::vector<Embedded> embedded(const Bytes& file) {
    std::vector<Embedded> out;
    auto doc = Document::open(std::make_shared<const Bytes>(file));
    // A file that doesn't open gives an empty list rather than an error.
    if (!doc) return out;
    // Found::add decides which dictionaries count here. Only the program reference it returns is
    // used; the names it hands out play no part.
    Found found;
    // Keeps each program's bytes by reference, so a program used by many fonts is decoded once.
    std::map<ObjRef, Bytes> decoded;
    for (std::uint32_t n : doc->object_numbers()) {
        const auto object = doc->get(n, doc->generation(n));
        const Dict* d = object ? object->as_dict() : nullptr;
        if (!d) continue;
        auto program = found.add(*doc, *d);
        if (!program) continue;
        if (!decoded.contains(*program)) {
            const auto stream = doc->get(program->num, program->generation);
            Bytes bytes;
            // A failed decode still stores empty bytes, so the font stays in the list and the
            // decode isn't tried again for the next font on that program.
            if (stream && stream->as_stream())
                if (auto d = doc->decoding_view(*stream->as_stream()).decoded()) bytes = std::move(*d);
            decoded[*program] = std::move(bytes);
        }
        // Here d is the font dictionary again; the d of the decoding step above was the decoded
        // stream and is out of scope.
        out.push_back({*program, std::string(d->name("BaseFont").value_or("")), decoded[*program]});
    }
    return out;
}

// "ABCDEF+DovelPrint3" gives "DovelPrint3". A prefix of five letters or of small letters is no
// subset tag and stays.
std::string untagged(const std::string& name) {
    static const std::regex tag("^[A-Z]{6}\\+");
    return std::regex_replace(name, tag, "");
}

struct FontRow {
    std::string name, type;
    bool embedded = false;
};

std::vector<FontRow> pdffonts(const fs::path& file) {
    auto r = dovel_testing::run_tool({"pdffonts", file.string()}, "", 300);
    std::vector<FontRow> rows;
    std::istringstream in(r.out);
    std::string line;
    // The first two lines are the column titles and the rule of dashes under them.
    std::getline(in, line);
    std::getline(in, line);
    // The type may hold spaces ("CID TrueType"), so it is matched lazily up to the single-word
    // encoding. The three yes/no columns are embedded, subset and unicode, which makes group 4 the
    // embedded flag. A row that doesn't end in two numbers, the object and its generation, is
    // skipped.
    static const std::regex row(R"(^(\S+)\s+(.*?)\s+(\S+)\s+(yes|no)\s+(yes|no)\s+(yes|no)\s+\d+\s+\d+\s*$)");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, row)) rows.push_back({m[1], m[2], m[4] == "yes"});
    return rows;
}

// pdffonts marks CFF outlines inside an OpenType program with "(OT)". Bare CFF and Type 1 fonts
// lack the mark and are not counted, as the step leaves them alone.
bool truetype_or_opentype(const FontRow& r) {
    return r.embedded && (r.type.find("TrueType") != std::string::npos || r.type.find("(OT)") != std::string::npos);
}

std::string text_of(const fs::path& file) {
    return dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", file.string(), "-"}, "", 300).out;
}

// Every page at 72 dpi, as its PGM bytes.
std::vector<std::string> pages_of(const fs::path& file, const fs::path& dir, const std::string& stem) {
    dovel_testing::run_tool({"pdftoppm", "-r", "72", "-gray", file.string(), (dir / stem).string()}, "", 600);
    std::vector<fs::path> names;
    // The dash belongs to the match: pdftoppm names its files stem-number, so "a-1.pgm" counts and
    // "a.pdf" wouldn't. Paths are gathered first because the files are deleted further down.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(stem + "-")) names.push_back(e.path());
    // Directory order is unspecified. pdftoppm pads page numbers to one width, so sorting by name
    // gives page order.
    std::sort(names.begin(), names.end());
    std::vector<std::string> pages;
    for (const auto& p : names) {
        auto bytes = dovel_testing::read_file(p);
        // An unreadable page becomes an empty string instead of being left out, which keeps index
        // k on the same page in both lists.
        pages.emplace_back(bytes ? std::string(bytes->begin(), bytes->end()) : "");
        // The directory serves every PDF of the test, so pages left behind would be read as pages
        // of the next one.
        fs::remove(p);
    }
    return pages;
}

bool ots_accepts(const fs::path& file) { return dovel_testing::run_tool({"ots-sanitize", file.string()}, "", 120).exit_code == 0; }

// The names of IDs 1, 4 and 6 that ttx reads from each file.
std::vector<std::map<int, std::set<std::string>>> ttx_names(const std::vector<fs::path>& files, const fs::path& dir) {
    // One ttx run dumps just the 'name' table of each program to stem.ttx in dir, so the stems of
    // the files must differ.
    std::vector<std::string> argv = {"ttx", "-q", "-t", "name", "-d", dir.string()};
    for (const auto& f : files) argv.push_back(f.string());
    dovel_testing::run_tool(argv, "", 600);
    std::vector<std::map<int, std::set<std::string>>> out;
    static const std::regex record(R"re(<namerecord nameID="(\d+)"[^>]*>\s*([^<]*?)\s*</namerecord>)re");
    for (const auto& f : files) {
        auto xml = dovel_testing::read_file(dir / (f.stem().string() + ".ttx"));
        std::map<int, std::set<std::string>> names;
        // A dump that can't be read leaves an empty map, still pushed, so result k belongs to file
        // k.
        if (xml) {
            const std::string s(xml->begin(), xml->end());
            // Records of one ID on several platforms fall into one set; a set of one value means
            // they all agree. IDs other than 1, 4 and 6 are collected too and ignored by the
            // caller.
            for (std::sregex_iterator it(s.begin(), s.end(), record), end; it != end; ++it)
                names[std::stoi((*it)[1])].insert((*it)[2]);
        }
        out.push_back(std::move(names));
    }
    return out;
}

std::string name_of(const fs::path& p) { return p.parent_path().filename().string() + "/" + p.filename().string(); }

class FontNamesCorpus : public testing::TestWithParam<std::string> {};

TEST_P(FontNamesCorpus, EveryProgramGetsItsOwnName) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"pdffonts", "pdftotext", "pdftoppm", "ots-sanitize", "ttx"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found";
    dovel_testing::TempDir dir;
    std::size_t files = 0, renamed_files = 0, agreed = 0, programs = 0, pages = 0, same_pages = 0, without_family = 0;
    for (const fs::path& p : dovel_testing::corpus_pdfs(GetParam())) {
        auto ready = trelk_print::sheets::print_ready::of(p);
        if (!ready) continue;
        ++files;
        const std::string name = name_of(p);
        // Taken before any check on this file and compared at the end of the loop, to tell whether
        // this file added a failure.
        const int failures_before = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        // A fresh budget for each file, of the size the spool front passes, so one file's decoding
        // can't use up another's.
        DecodeBudget budget(kSpoolBudgetBytes, dovel_cos::budget::kUnbounded);
        auto out = distinct_within(std::make_shared<const Bytes>(ready->bytes), budget);
        ASSERT_TRUE(out) << name << ": " << out.error().message();
        const auto before = embedded(ready->bytes);
        if (!*out) {
            // Nothing renamed: no program it could take.
            for (const auto& e : before) EXPECT_FALSE(renamed_program(e.bytes, "DovelPrint1")) << name << " " << e.base;
            ++agreed;
            continue;
        }
        ++renamed_files;
        const Bytes& bytes = **out;
        const auto after = embedded(bytes);
        const fs::path in_path = dir / "in.pdf", out_path = dir / "out.pdf";
        ASSERT_TRUE(dovel_testing::write_file(in_path, ready->bytes.data(), ready->bytes.size()));
        ASSERT_TRUE(dovel_testing::write_file(out_path, bytes.data(), bytes.size()));

        // Names: every TrueType and OpenType font of pdffonts is ours, the
        // subset tags kept.
        const auto rows_before = pdffonts(in_path), rows_after = pdffonts(out_path);
        // Rows are paired by position below, so a font missing from either list would set the
        // wrong names against each other.
        ASSERT_EQ(rows_before.size(), rows_after.size()) << name;
        static const std::regex ours("^([A-Z]{6}\\+)?DovelPrint\\d+$");
        for (std::size_t k = 0; k < rows_after.size(); ++k) {
            if (!truetype_or_opentype(rows_after[k])) continue;
            EXPECT_TRUE(std::regex_match(rows_after[k].name, ours)) << name << ": " << rows_after[k].name;
            static const std::regex tag("^[A-Z]{6}\\+.+");
            // A tag with its plus sign is seven characters: "ABCDEF+Arial" must turn into a name
            // that starts with "ABCDEF+".
            if (std::regex_match(rows_before[k].name, tag))
                EXPECT_TRUE(rows_after[k].name.starts_with(rows_before[k].name.substr(0, 7)))
                    << name << ": " << rows_before[k].name << " -> " << rows_after[k].name;
            else
                EXPECT_TRUE(rows_after[k].name.starts_with("DovelPrint"))
                    << name << ": " << rows_before[k].name << " -> " << rows_after[k].name;
        }
        // One name a program; each program the one read, renamed.
        std::map<std::string, std::set<ObjRef>> by_name;
        // Keeps one entry per program, pointing into after, which must not change while this map
        // is in use.
        std::map<ObjRef, const Embedded*> written;
        for (const auto& e : after) {
            // Tags are removed first, so "ABCDEF+DovelPrint1" and "GHIJKL+DovelPrint1" count as
            // the same name and must lead to one program.
            by_name[untagged(e.base)].insert(e.program);
            written[e.program] = &e;
        }
        for (const auto& [n, refs] : by_name) EXPECT_EQ(refs.size(), 1u) << name << ": " << n << " names two programs";
        std::vector<fs::path> ours_files, old_files;
        std::vector<std::string> ours_names;
        for (const auto& [ref, e] : written) {
            const std::string new_name = untagged(e->base);
            // The source is found by content, without relying on object numbers: each old program
            // is renamed to the new name and compared byte for byte. This works because the result
            // depends only on the program and the name.
            const Embedded* source = nullptr;
            for (const auto& b : before)
                if (auto r = renamed_program(b.bytes, new_name); r && *r == e->bytes) source = &b;
            ASSERT_TRUE(source || e->base.find("DovelPrint") == std::string::npos)
                << name << ": " << e->base << " is no renamed program of the file";
            // Only a program that kept its old name gets here, and there is nothing more to
            // compare for it.
            if (!source) continue;
            ++programs;
            // The counter runs over the whole test, so stems never repeat. Without that, ttx would
            // find an earlier .ttx file and write under another name.
            const fs::path old_file = dir / fmt::format("old{}.ttf", programs);
            const fs::path new_file = dir / fmt::format("new{}.ttf", programs);
            ASSERT_TRUE(dovel_testing::write_file(old_file, source->bytes.data(), source->bytes.size()));
            ASSERT_TRUE(dovel_testing::write_file(new_file, e->bytes.data(), e->bytes.size()));
            // A program the sanitizer refused beforehand tells nothing about the renaming, so it
            // is passed over.
            if (ots_accepts(old_file)) EXPECT_TRUE(ots_accepts(new_file)) << name << ": " << e->base;
            ours_files.push_back(new_file);
            old_files.push_back(old_file);
            ours_names.push_back(new_name);
        }
        // The step renames the records a table has and adds none: some
        // subset programs carry only a PostScript name (ID 6).
        const auto shown = ttx_names(ours_files, dir.path()), had = ttx_names(old_files, dir.path());
        for (std::size_t k = 0; k < shown.size(); ++k) {
            EXPECT_TRUE(had[k].contains(1) || had[k].contains(4) || had[k].contains(6)) << name << ": no names read";
            // An ID the old table had but the new one lacks is compared as an empty set and fails.
            for (int id : {1, 4, 6})
                if (had[k].contains(id))
                    EXPECT_EQ(shown[k].contains(id) ? shown[k].at(id) : std::set<std::string>{},
                              std::set<std::string>{ours_names[k]})
                        << name << ": name ID " << id << " of " << ours_names[k];
            // Counts programs that lack either ID. The number is only printed.
            if (!had[k].contains(1) || !had[k].contains(4)) ++without_family;
        }
        for (const auto& f : ours_files) fs::remove(f);
        for (const auto& f : old_files) fs::remove(f);

        EXPECT_EQ(text_of(in_path), text_of(out_path)) << name << ": pdftotext";
        const auto drawn_before = pages_of(in_path, dir.path(), "a"), drawn_after = pages_of(out_path, dir.path(), "b");
        EXPECT_EQ(drawn_before.size(), drawn_after.size()) << name;
        // Stops at the shorter list; a difference in page count has already failed above.
        for (std::size_t k = 0; k < std::min(drawn_before.size(), drawn_after.size()); ++k) {
            // A page drawn differently is printed but doesn't fail the file. Only the share over
            // the whole category is checked: of 200 pages, 198 the same pass and 197 don't.
            ++pages;
            if (drawn_before[k] == drawn_after[k]) ++same_pages;
            else std::printf("%s: page %zu drawn differently\n", name.c_str(), k + 1);
        }
        if (testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() == failures_before)
            ++agreed;
    }
    std::printf("%s: %zu print-ready files, %zu renamed, %zu programs (%zu without IDs 1 and 4), %zu agree; %zu of %zu "
                "pages drawn the same\n",
                GetParam().c_str(), files, renamed_files, programs, without_family, agreed, same_pages, pages);
    EXPECT_EQ(agreed, files);
    // A category that drew no pages has no share to check, and the test avoids dividing by zero.
    if (pages) EXPECT_GE(double(same_pages) / double(pages), kSamePages);
}

std::string category_name(const testing::TestParamInfo<std::string>& info) { return info.param; }

// The suffix makes the tests end in "/fonts" and "/text". GoogleTest allows only letters, digits
// and underscores there, so a new category must keep to them.
INSTANTIATE_TEST_SUITE_P(Categories, FontNamesCorpus, testing::Values("fonts", "text"), category_name);

}  // namespace
}  // namespace dovel_print::font_names::corpus
