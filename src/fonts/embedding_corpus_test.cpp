// Coverage and names of every TrueType and OpenType program embedded in the
// font and CJK corpus folders (taken out with `mutool extract`) against
// fontTools' `ttx`: `names` gives a family and PostScript name among the
// name table's ID 1 and ID 6 records (and refuses exactly when there is no
// ID 1 record), and `covers` answers yes for every character of the
// character map FreeType chooses and no for probe characters it lacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "cos/utf8.h"
#include "fonts/embedding.h"
#include "fonts/pdf/sfnt.h"
#include "fonts/corpus_programs.h"
#include "testing/corpus.h"

namespace dovel_fonts::embedding {
namespace {


// What ttx reports about one font. A name ID can have several texts, one per platform or language,
// and names may return any of them.
struct TtxFont {
    std::map<int, std::set<std::string>> names;  // name ID -> texts
    std::set<std::uint32_t> cmap;                 // the codes of the subtable FreeType chooses
};

std::string unescape(std::string s) {
    // "&amp;" has to come last: "&amp;lt;" stands for the text "&lt;", and replacing the ampersand
    // first would turn it into "<".
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities)
        for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1))
            s.replace(at, std::string_view(from).size(), to);
    return s;
}

// Gives "" when the attribute is missing. The number conversions in read_ttx throw on that, so an
// unexpected ttx layout doesn't pass unnoticed.
std::string attribute(const std::string& line, const std::string& key) {
    const std::string open = key + "=\"";
    const std::size_t at = line.find(open);
    if (at == std::string::npos) return "";
    const std::size_t end = line.find('"', at + open.size());
    return line.substr(at + open.size(), end - at - open.size());
}

// Reads ttx's regular layout line by line, without an XML parser. Map lines belong to the cmap
// subtable opened last.
TtxFont read_ttx(const std::string& xml) {
    TtxFont out;
    struct Sub {
        int platform, encoding;
        std::set<std::uint32_t> codes;
    };
    std::vector<Sub> subs;
    std::size_t pos = 0;
    while (pos < xml.size()) {
        std::size_t end = xml.find('\n', pos);
        if (end == std::string::npos) end = xml.size();
        const std::string line = xml.substr(pos, end - pos);
        if (line.find("<namerecord ") != std::string::npos) {
            // Skips the newline and six blanks of indentation. The text then runs to the closing
            // tag, so a name of several lines is kept whole.
            const std::size_t text_start = end + 1 + 6;  // the record's indented text line
            const std::size_t close = xml.find("\n    </namerecord>", end);
            if (close != std::string::npos && close >= text_start)
                out.names[std::stoi(attribute(line, "nameID"))].insert(
                    unescape(xml.substr(text_start, close - text_start)));
        } else if (line.find("<cmap_format_") != std::string::npos && line.find("cmap_format_14") == std::string::npos) {
            subs.push_back({std::stoi(attribute(line, "platformID")), std::stoi(attribute(line, "platEncID")), {}});
        } else if (line.find("<map code=") != std::string::npos && !subs.empty()) {
            // A code mapped to .notdef shows no character, which covers also reports as missing.
            if (attribute(line, "name") != ".notdef")
                subs.back().codes.insert(static_cast<std::uint32_t>(std::stoul(attribute(line, "code"), nullptr, 16)));
        }
        pos = end + 1;
    }
    // FreeType's choice: the last UCS-4 map, else the first Unicode BMP map,
    // else (our reader's) the first Windows symbol map.
    const Sub* chosen = nullptr;
    // Has no test of chosen, so a later UCS-4 map replaces an earlier one; the two loops after it
    // keep their first match.
    for (const Sub& s : subs)
        if ((s.platform == 3 && s.encoding == 10) || (s.platform == 0 && (s.encoding == 4 || s.encoding == 6)))
            chosen = &s;
    for (const Sub& s : subs)
        if (!chosen && ((s.platform == 0 && s.encoding != 5) || (s.platform == 3 && s.encoding == 1))) chosen = &s;
    for (const Sub& s : subs)
        if (!chosen && s.platform == 3 && s.encoding == 0) chosen = &s;
    // With no suitable subtable the set stays empty, and covers then has to refuse all the probes.
    if (chosen) out.cmap = chosen->codes;
    return out;
}

std::string utf8_of(std::uint32_t c) {
    std::string s;
    dovel_cos::utf8::append(static_cast<char32_t>(c), s);
    return s;
}

// Surrogates and codes above 0x10FFFF have no UTF-8 form, so they are left out of the text given
// to covers.
bool scalar(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

std::vector<std::uint32_t> probes() {
    std::vector<std::uint32_t> out;
    // Both ends are included, so the first range gives 95 codes. The ranges avoid the surrogates,
    // since each probe is encoded as UTF-8.
    auto range = [&](std::uint32_t a, std::uint32_t b) {
        for (std::uint32_t c = a; c <= b; ++c) out.push_back(c);
    };
    range(0x20, 0x7E);
    range(0xA0, 0xFF);
    range(0x391, 0x3C9);
    range(0x410, 0x44F);
    range(0x5D0, 0x5EA);
    range(0x621, 0x64A);
    range(0xE01, 0xE3A);
    range(0x3041, 0x3060);
    range(0x4E00, 0x4E3F);
    range(0xAC00, 0xAC1F);
    range(0xF020, 0xF0FF);
    return out;
}

TEST(EmbeddingCorpus, CoversAndNamesAgreeWithTtx) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("mutool") || !dovel_testing::have_tool("ttx"))
        GTEST_SKIP() << "mutool or ttx (fonttools) is not installed";
    // Programs excused, by file and extracted name, with the reason.
    const std::map<std::string, std::string> excused = {};
    std::size_t programs = 0, opened = 0, agreed = 0;
    std::vector<std::string> differences;
    const auto extracted = testing::extracted_programs({"fonts", "text-rtl-cjk"}, {".ttf", ".otf"});
    dovel_testing::TempDir dir;
    for (const auto& [label, program] : extracted) {
        ++programs;
        // Programs FreeType refuses leave both sides of the final comparison.
        if (!pdf::FtFace::open(program)) continue;  // counted only when FreeType opens it
        ++opened;
        if (excused.contains(label)) continue;
        // The same path is overwritten for each program, with the .ttf ending for CFF fonts too.
        const std::string file = (dir / "program.ttf").string();
        dovel_testing::write_file(file, program.data(), program.size());
        auto run = dovel_testing::run_tool({"ttx", "-q", "-t", "name", "-t", "cmap", "-o", "-", file}, "", 120);
        if (run.exit_code != 0) {
            differences.push_back(label + ": ttx failed: " + run.err.substr(0, 200));
            continue;
        }
        const TtxFont ttx = read_ttx(run.out);
        std::vector<std::string> problems;
        auto got = names(program);
        // The conditional yields a temporary, a copy or an empty set, and the const reference
        // keeps it alive to the end of the loop body.
        const auto& families = ttx.names.count(1) ? ttx.names.at(1) : std::set<std::string>{};
        const auto& postscripts = ttx.names.count(6) ? ttx.names.at(6) : std::set<std::string>{};
        if (!got) {
            // Having no family is the one refusal accepted, and then only if ttx lists none
            // either.
            if (got.error().message() != kNoFamily) problems.push_back("names refused: " + got.error().message());
            else if (!families.empty()) problems.push_back("names found no family, ttx lists " + *families.begin());
        } else {
            if (!families.contains(got->family)) problems.push_back("family " + got->family + " not in ttx");
            // Without an ID 6 record names derives the PostScript name from the family, so ttx has
            // nothing to compare.
            if (!postscripts.empty() && !postscripts.contains(got->postscript))
                problems.push_back("PostScript name " + got->postscript + " not in ttx");
        }
        std::string all;
        for (std::uint32_t c : ttx.cmap)
            if (scalar(c)) all += utf8_of(c);
        // All mapped characters go in one call, so a single miss fails the font.
        if (!ttx.cmap.empty() && !covers(program, all))
            problems.push_back(fmt::format("covers refuses the {} mapped characters", ttx.cmap.size()));
        // Probes go one at a time, because in a joined text one missing character would hide
        // another that is wrongly covered.
        for (std::uint32_t c : probes()) {
            if (ttx.cmap.contains(c)) continue;
            if (covers(program, utf8_of(c))) problems.push_back(fmt::format("covers U+{:04X}, ttx has none", c));
        }
        // A program counts once however many problems it has, and its first problem is the one
        // listed.
        if (problems.empty()) ++agreed;
        else differences.push_back(label + ": " + problems.front());
    }
    std::string listed;
    for (const auto& d : differences) listed += d + "\n";
    std::printf("programs %zu, opened by FreeType %zu, excused %zu, agreeing %zu\n", programs, opened, excused.size(),
                agreed);
    // Without this, an extraction that finds nothing would pass, as zero programs agree with zero
    // opened.
    EXPECT_GT(programs, 40u) << "the folders hold embedded TrueType programs";
    EXPECT_EQ(agreed + excused.size(), opened) << listed;
}

}  // namespace
}  // namespace dovel_fonts::embedding
