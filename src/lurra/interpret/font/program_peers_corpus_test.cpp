// The corpus's embedded font programs against two independent readers:
// every FontFile, FontFile2 and FontFile3 stream is taken through the COS
// store (manifest passwords), decoded, and given to our font program holders
// and to the peers. TrueType and OpenType programs go to ots-sanitize and to
// ttx (a full decompile); a bare CFF program goes to ttx wrapped as the only
// table of an OpenType file (ots refuses a file without its required
// tables, so it is not asked); a Type 1 program has no peer (neither tool
// reads Type 1) and is only counted. Each program one side accepts and the
// other refuses must match a known cause, in both directions. Sharded for
// ctest.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>
#include <iostream>
#include <map>
#include <set>

#include "cos/document/document.h"
#include "lurra/interpret/font/blob.h"
#include "testing/corpus.h"

namespace lurra_interpret::font::program_peers {
namespace {

using Buf = std::vector<std::uint8_t>;
using dovel_cos::document::Document;

constexpr std::size_t kShards = 8;
// The largest decoded program given to the readers.
constexpr std::uint64_t kProgramLimit = 64u << 20;
// Seconds one peer run may take.
constexpr int kPeerSeconds = 120;

enum class Format { Sfnt, BareCff, Type1 };

std::string_view format_name(Format f) {
    switch (f) {
        case Format::Sfnt:
            return "sfnt";
        case Format::BareCff:
            return "bare CFF";
        case Format::Type1:
            return "Type 1";
    }
    return "";
}

// The program format by its first bytes: an sfnt version tag or a
// collection; otherwise what the descriptor key holds.
Format format_of(const Buf& b, std::string_view key) {
    auto tag = [&](const char* t) { return b.size() >= 4 && std::equal(t, t + 4, b.begin()); };
    if (tag("OTTO") || tag("true") || tag("ttcf") ||
        (b.size() >= 4 && b[0] == 0 && b[1] == 1 && b[2] == 0 && b[3] == 0))
        return Format::Sfnt;
    return key == "FontFile" ? Format::Type1 : Format::BareCff;
}

bool ours_accepts(const std::shared_ptr<const Buf>& bytes, Format f) {
    switch (f) {
        case Format::Sfnt:
            return OpenTypeFontBlob::make(bytes, 0).has_value();
        case Format::BareCff:
            return CffFontBlob::make(bytes).has_value();
        case Format::Type1:
            return Type1FontBlob::make(bytes).has_value();
    }
    return false;
}

// An OpenType file whose only table is the bare CFF program: the sfnt
// header and one table record (its checksum left 0), then the program.
Buf wrap_cff(const Buf& cff) {
    constexpr std::size_t kHeader = 12 + 16;
    Buf out(kHeader + cff.size() + (4 - cff.size() % 4) % 4, 0);
    auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k)
            out[at + k] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - k)));
    };
    const char* version = "OTTO";
    const char* tag = "CFF ";
    for (int k = 0; k < 4; ++k) {
        out[k] = static_cast<std::uint8_t>(version[k]);
        out[12 + k] = static_cast<std::uint8_t>(tag[k]);
    }
    put(4, 1, 2);   // one table
    put(6, 16, 2);  // search range
    put(20, kHeader, 4);
    put(24, static_cast<std::uint32_t>(cff.size()), 4);
    std::copy(cff.begin(), cff.end(), out.begin() + kHeader);
    return out;
}

// A peer's verdict: accepted, or refused with the first line of its
// complaint.
struct Verdict {
    bool accepted = false;
    std::string complaint;
};

std::string first_error_line(const std::string& text) {
    std::size_t at = 0;
    std::string last;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        // ttx: the exception's own line comes last; ots: the first ERROR.
        if (line.find("ERROR") != std::string::npos && last.find("ERROR") == std::string::npos)
            return line;
        last = line;
    }
    return last;
}

Verdict run_peer(const std::vector<std::string>& argv) {
    auto run = dovel_testing::run_tool(argv, "", kPeerSeconds);
    if (run.exit_code == 0) return {true, ""};
    if (run.exit_code == -1) return {false, "timed out or could not start"};
    return {false, first_error_line(run.err + "\n" + run.out)};
}

Verdict ots(const std::filesystem::path& file) {
    return run_peer({"ots-sanitize", file.string(), "/dev/null"});
}

Verdict ttx(const std::filesystem::path& file, bool cff_only) {
    std::vector<std::string> argv{"ttx", "-q"};
    if (cff_only) argv.insert(argv.end(), {"-t", "CFF "});
    argv.insert(argv.end(), {"-o", "/dev/null", file.string()});
    return run_peer(argv);
}

// What ots-sanitize refuses in programs we accept, by its complaint: rules
// of the OpenType format that PDF programs break and readers do not need.
struct ComplaintCause {
    std::string_view complaint;  // a part of ots's first ERROR line
    std::string_view cause;
};
constexpr ComplaintCause kOtsCauses[] = {
    {"OS/2: missing required table",
     "no 'OS/2' table: PDF's embedded TrueType programs need not carry one (the descriptor gives "
     "the metrics)"},
    {"cmap: missing required table",
     "no 'cmap' table: a PDF TrueType program may map codes by glyph ids alone (CID fonts, "
     "symbolic fonts)"},
    {"post: missing required table",
     "no 'post' table: PDF programs need not carry one (glyph names are optional)"},
    {"misaligned table",
     "a table not starting at a four-byte boundary: readers do not need the alignment"},
    {"hmtx: Failed to read side bearing",
     "an 'hmtx' shorter than a left side bearing for every glyph (subsetters drop the trailing "
     "ones; they read as 0)"},
    {"expected search range",
     "a 'cmap' format 4 subtable with wrong binary-search fields: readers search the segment ends "
     "themselves"},
    {"subtable language should be zero",
     "a 'cmap' subtable of a non-Macintosh platform with a language field other than 0: readers "
     "ignore the field"},
    {"cmap: no supported subtables were found",
     "a 'cmap' whose only subtable is a Macintosh format 6 one, which ots does not keep (FreeType "
     "and our "
     "'cmap' reader read format 6)"},
    {"OS/2: invalid table offset",
     "an empty 'OS/2' table record at the end of the file: readers take the table as absent"},
};

// Single programs one peer judges otherwise than we do, by "path N 0 R"
// and the peer, with the cause.
const std::map<std::pair<std::string, std::string>, std::string> kListedPrograms = {
    {{"forms-acro/pdfjs_checkbox-bad-appearance.pdf 16 0 R", "ttx"},
     "a format 4 'cmap' subtable whose length field is odd: fontTools refuses the table; its "
     "segment arrays are "
     "whole and FreeType and our reader read them"},
    {{"text/pdfminer_issue-00352-hash-twos-complement.pdf 32 0 R", "ttx"},
     "a format 4 'cmap' subtable whose length field is odd (as above)"},
    {{"text/pdfminer_issue-00352-hash-twos-complement.pdf 39 0 R", "ttx"},
     "a format 4 'cmap' subtable whose length field is odd (as above)"},
    {{"text/pdfbox_PDFBOX-3044-010197-p5-ligatures.pdf 10 0 R", "ttx"},
     "a CFF encoding with supplements, which fontTools does not read (\"Encoding supplements are "
     "not yet "
     "supported\")"},
    {{"text/pdfbox_PDFBOX-3044-010197-p5-ligatures.pdf 11 0 R", "ttx"},
     "a CFF encoding with supplements, which fontTools does not read"},
    {{"graphics/pdfjs_issue9278.pdf 13 0 R", "ttx"},
     "a CID-keyed CFF program whose Font DICT has no Private DICT: fontTools needs one, FreeType "
     "draws the "
     "glyphs with the default private values"},
    {{"graphics/pdfjs_issue9278.pdf 14 0 R", "ttx"},
     "a CID-keyed CFF program whose Font DICT has no Private DICT (as above)"},
    {{"damaged/pdfjs_poppler-395-0-fuzzed.pdf 15 0 R", "ttx"},
     "37 fuzzed bytes, not a font program: fontTools' CFF reader takes them without decompiling a "
     "glyph, our "
     "holder refuses them"},
};

struct Tally {
    std::size_t files = 0;
    std::map<std::string, std::size_t> programs;  // by format
    std::map<std::string, std::size_t> accepted;  // by format, by us
    std::map<std::string, std::size_t> agreed;    // by peer
    std::map<std::string, std::size_t> causes;    // explained disagreements by cause
    std::vector<std::string> unexplained;
    std::vector<std::string> listing;
    std::set<std::pair<std::string, std::string>> listed_seen;
};

// One program through our holder and the peers.
void check_program(const std::string& where, const Buf& program, std::string_view key,
                   const dovel_testing::TempDir& dir, Tally& t) {
    const Format format = format_of(program, key);
    const std::string fname(format_name(format));
    ++t.programs[fname];
    const auto bytes = std::make_shared<const Buf>(program);
    const bool ours = ours_accepts(bytes, format);
    t.accepted[fname] += ours;
    if (format == Format::Type1) return;  // neither peer reads Type 1
    const auto file = dir / "program.otf";
    const Buf written = format == Format::Sfnt ? program : wrap_cff(program);
    ASSERT_TRUE(dovel_testing::write_file(file, written.data(), written.size()));
    std::vector<std::pair<std::string, Verdict>> peers;
    if (format == Format::Sfnt) peers.emplace_back("ots-sanitize", ots(file));
    peers.emplace_back("ttx", ttx(file, format == Format::BareCff));
    for (const auto& [peer, verdict] : peers) {
        if (verdict.accepted == ours) {
            ++t.agreed[peer];
            continue;
        }
        const std::string line =
            fmt::format("{} ({}, {} bytes): {} {}, we {}: {}", where, fname, program.size(), peer,
                        verdict.accepted ? "accepts" : "refuses", ours ? "accept" : "refuse",
                        verdict.complaint);
        std::optional<std::string> cause;
        if (auto listed = kListedPrograms.find({where, peer}); listed != kListedPrograms.end()) {
            t.listed_seen.insert(listed->first);
            cause = listed->second;
        } else if (peer == "ots-sanitize" && ours) {
            for (const auto& known : kOtsCauses)
                if (verdict.complaint.find(known.complaint) != std::string::npos)
                    cause = std::string(known.cause);
        }
        if (!cause) {
            t.unexplained.push_back(line);
            continue;
        }
        ++t.causes[*cause];
        t.listing.push_back(line + " -- " + *cause);
    }
}

void scan_file(const dovel_testing::ManifestRow& row, const dovel_testing::TempDir& dir, Tally& t) {
    auto data = dovel_testing::read_file(row.path());
    if (!data) return;
    auto buffer = std::make_shared<const Buf>(std::move(*data));
    const auto password = dovel_testing::manifest_password(row.get("notes"));
    auto doc = password ? Document::open_with_password(buffer, *password) : Document::open(buffer);
    if (!doc) return;
    ++t.files;
    std::set<std::uint32_t> seen;
    for (std::uint32_t number : doc->object_numbers()) {
        auto loaded = doc->try_get(number);
        if (!loaded || !*loaded) continue;
        const auto* d = (*loaded)->as_dict();
        if (!d) continue;
        for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
            const auto* value = d->get(key);
            if (!value) continue;
            auto ref = value->as_ref();
            if (!ref || !seen.insert(ref->num).second) continue;
            auto target = doc->resolve(*value);
            const auto* s = target ? target->as_stream() : nullptr;
            if (!s) continue;
            auto decoded = s->decoded_within(kProgramLimit);
            if (!decoded) continue;  // no program to compare
            check_program(fmt::format("{} {} 0 R", row.get("path"), ref->num), *decoded, key, dir,
                          t);
        }
    }
}

class FontProgramPeers : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FontProgramPeers, HoldersAgreeWithOtsAndTtx) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("ots-sanitize") || !dovel_testing::have_tool("ttx"))
        GTEST_SKIP() << "ots-sanitize or ttx not found; the font program comparison needs both";
    const auto rows = dovel_testing::read_manifest();
    dovel_testing::TempDir dir;
    Tally t;
    std::set<std::string> shard_files;
    for (std::size_t i = GetParam(); i < rows.size(); i += kShards) {
        if (rows[i].path().extension() != ".pdf") continue;
        shard_files.insert(rows[i].get("path"));
        scan_file(rows[i], dir, t);
    }
    std::string formats;
    for (const auto& [f, n] : t.programs)
        formats += fmt::format(" {} {} ({} accepted by us),", f, n, t.accepted[f]);
    std::string agreed;
    for (const auto& [p, n] : t.agreed) agreed += fmt::format(" {} {},", p, n);
    std::cout << fmt::format("[ shard {} ] {} files; programs:{} agreements:{}\n", GetParam(),
                             t.files, formats, agreed);
    for (const auto& [cause, n] : t.causes) std::cout << fmt::format("  {}: {}\n", cause, n);
    for (const auto& line : t.listing) std::cout << "    " << line << "\n";
    for (const auto& [key, cause] : kListedPrograms) {
        const auto file = key.first.substr(0, key.first.find(' '));
        if (shard_files.contains(file) && !t.listed_seen.contains(key))
            ADD_FAILURE() << key.first << ": listed as judged otherwise by " << key.second
                          << ", but now agreed";
    }
    for (const auto& line : t.unexplained) ADD_FAILURE() << line << " (no known cause)";
}

INSTANTIATE_TEST_SUITE_P(Corpus, FontProgramPeers, ::testing::Range<std::size_t>(0, kShards));

}  // namespace
}  // namespace lurra_interpret::font::program_peers
