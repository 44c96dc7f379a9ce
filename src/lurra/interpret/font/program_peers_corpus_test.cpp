// The corpus's embedded font programs against two independent readers:
// every FontFile, FontFile2 and FontFile3 stream is taken through the COS
// store (manifest passwords), decoded, and given to our font program holders
// and to the peers. TrueType and OpenType programs go to ots-sanitize and to
// ttx (a full decompile); a bare CFF program goes to ttx wrapped as the only
// table of an OpenType file (ots refuses a file without its required
// tables, so it is not asked); a Type 1 program has no peer (neither tool
// reads Type 1) and is only counted. Each program one side accepts and the
// other refuses must match a known cause, in both directions; where both
// read a program, our holder's glyph count must be the one ttx lists.
// Sharded for ctest.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// The glyph count of the program when our holder accepts it.
std::optional<std::uint32_t> ours_accepts(const std::shared_ptr<const Buf>& bytes, Format f) {
    switch (f) {
        case Format::Sfnt:
            if (auto b = OpenTypeFontBlob::make(bytes, 0)) return b->glyph_count();
            break;
        case Format::BareCff:
            if (auto b = CffFontBlob::make(bytes)) return b->glyph_count();
            break;
        case Format::Type1:
            if (auto b = Type1FontBlob::make(bytes)) return b->glyph_count();
            break;
    }
    return std::nullopt;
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
    std::optional<std::size_t> glyphs;  // ttx: the glyphs it lists
};

// A peer's complaint: ots's first ERROR line; for ttx the last line, the
// exception that stopped it.
std::string complaint_of(const std::string& text, bool first_error) {
    std::size_t at = 0;
    std::string last;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        if (first_error && line.starts_with("ERROR")) return line;
        last = line;
    }
    return last;
}

Verdict run_peer(const std::vector<std::string>& argv, bool first_error) {
    auto run = dovel_testing::run_tool(argv, "", kPeerSeconds);
    Verdict v;
    v.accepted = run.exit_code == 0;
    if (run.exit_code == -1)
        v.complaint = "timed out or could not start";
    else if (!v.accepted)
        v.complaint = complaint_of(run.err + "\n" + run.out, first_error);
    return v;
}

Verdict ots(const std::filesystem::path& file) {
    return run_peer({"ots-sanitize", file.string(), "/dev/null"}, true);
}

// Occurrences of `what` in a text.
std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The glyphs of the glyph order a ttx file lists.
std::size_t glyphs_listed(const std::string& xml) { return count_of(xml, "<GlyphID "); }

// ttx's full decompile (every table, each glyph's outline written out),
// and the glyphs of the glyph order it lists.
Verdict ttx(const std::filesystem::path& file, const std::filesystem::path& xml) {
    Verdict v = run_peer({"ttx", "-q", "-o", xml.string(), file.string()}, false);
    if (!v.accepted) return v;
    if (auto text = dovel_testing::read_file(xml)) v.glyphs = glyphs_listed(std::string(text->begin(), text->end()));
    return v;
}

// ttx's verdicts on several programs. ttx decompiles the files of one
// command line in turn and stops at the first it can't read, so one run
// takes a whole batch (a run costs about a tenth of a second before it
// reads anything): each file whose decompile was written out whole was
// read as a run of its own would; from the first one that was not, the
// files are given to runs of their own until one is refused, and the rest
// go to the next batch run.
std::vector<Verdict> ttx_batch(const std::vector<std::filesystem::path>& files, const std::filesystem::path& out) {
    std::vector<Verdict> verdicts(files.size());
    std::filesystem::create_directories(out);
    const auto xml_of = [&](std::size_t k) { return out / (files[k].stem().string() + ".ttx"); };
    std::size_t next = 0;
    while (next < files.size()) {
        std::vector<std::string> argv{"ttx", "-q", "-d", out.string()};
        for (std::size_t k = next; k < files.size(); ++k) argv.push_back(files[k].string());
        const auto run = dovel_testing::run_tool(argv, "", kPeerSeconds * static_cast<int>(files.size() - next));
        for (; next < files.size(); ++next) {
            const auto bytes = dovel_testing::read_file(xml_of(next));
            const std::string text = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
            if (!text.ends_with("</ttFont>\n")) break;
            verdicts[next].accepted = true;
            verdicts[next].glyphs = glyphs_listed(text);
        }
        if (run.exit_code == 0 && next == files.size()) break;
        for (; next < files.size(); ++next) {
            verdicts[next] = ttx(files[next], xml_of(next));
            if (!verdicts[next].accepted) {
                ++next;
                break;
            }
        }
    }
    for (std::size_t k = 0; k < files.size(); ++k) std::filesystem::remove(xml_of(k));
    return verdicts;
}

// What a peer refuses in programs we accept, by its complaint: rules of
// the OpenType format that PDF programs break and readers do not need, and
// what fontTools does not read.
struct ComplaintCause {
    std::string_view peer;
    std::string_view complaint;  // a part of the peer's complaint
    std::string_view cause;
};
constexpr ComplaintCause kComplaintCauses[] = {
    {"ots-sanitize", "OS/2: missing required table",
     "no 'OS/2' table: PDF's embedded TrueType programs need not carry one (the descriptor gives "
     "the metrics)"},
    {"ots-sanitize", "cmap: missing required table",
     "no 'cmap' table: a PDF TrueType program may map codes by glyph ids alone (CID fonts, "
     "symbolic fonts)"},
    {"ots-sanitize", "post: missing required table",
     "no 'post' table: PDF programs need not carry one (glyph names are optional)"},
    {"ots-sanitize", "misaligned table",
     "a table not starting at a four-byte boundary: readers do not need the alignment"},
    {"ots-sanitize", "hmtx: Failed to read side bearing",
     "an 'hmtx' shorter than a left side bearing for every glyph (subsetters drop the trailing "
     "ones; they "
     "read as 0)"},
    {"ots-sanitize", "expected search range",
     "a 'cmap' format 4 subtable with wrong binary-search fields: readers search the segment ends "
     "themselves"},
    {"ots-sanitize", "subtable language should be zero",
     "a 'cmap' subtable of a non-Macintosh platform with a language field other than 0: readers "
     "ignore it"},
    {"ots-sanitize", "cmap: no supported subtables were found",
     "a 'cmap' whose only subtable is a Macintosh format 6 one, which ots does not keep (FreeType "
     "and our "
     "'cmap' reader read format 6)"},
    {"ots-sanitize", "OS/2: invalid table offset",
     "an empty 'OS/2' table record at the end of the file: readers take the table as absent"},
    {"ttx", "AttributeError: charset",
     "a CFF Top DICT without a charset entry, which means the ISOAdobe charset: fontTools takes "
     "the entry "
     "as required"},
    {"ttx", "Encoding supplements are not yet supported",
     "a CFF encoding with supplements, which fontTools does not read"},
    {"ttx", "AttributeError: Private",
     "a CID-keyed CFF program whose Font DICT has no Private DICT: fontTools needs one, FreeType "
     "draws the "
     "glyphs with the default private values"},
};

// Single programs one peer judges otherwise than we do, by "path N 0 R"
// and the peer, with the cause.
const std::map<std::pair<std::string, std::string>, std::string> kListedPrograms = {
    {{"forms-acro/pdfjs_checkbox-bad-appearance.pdf 16 0 R", "ttx"},
     "a format 4 'cmap' subtable whose length field is odd: fontTools refuses the table (\"bytes "
     "length not "
     "a multiple of item size\"); its segment arrays are whole and FreeType and our reader read "
     "them"},
    {{"text/pdfminer_issue-00352-hash-twos-complement.pdf 32 0 R", "ttx"},
     "a format 4 'cmap' subtable whose length field is odd (as above)"},
    {{"text/pdfminer_issue-00352-hash-twos-complement.pdf 39 0 R", "ttx"},
     "a format 4 'cmap' subtable whose length field is odd (as above)"},
};

struct Tally {
    std::size_t files = 0;
    std::map<std::string, std::size_t> programs;  // by format
    std::map<std::string, std::size_t> accepted;  // by format, by us
    std::map<std::string, std::size_t> agreed;    // by peer
    std::map<std::string, std::size_t> causes;    // explained disagreements by cause
    std::vector<std::string> unexplained;
    std::vector<std::string> listing;
    std::size_t counted = 0, equal_counts = 0;  // glyph counts of programs both read
    std::set<std::pair<std::string, std::string>> listed_seen;
};

// A program waiting for ttx's verdict, with our reading and ots's.
struct Pending {
    std::string where, fname;
    std::size_t size = 0;
    std::optional<std::uint32_t> glyphs;
    std::optional<Verdict> ots;
    std::filesystem::path file;
};

// Programs given to one ttx run (their files and decompiles stay on disk until it ends).
constexpr std::size_t kTtxBatch = 32;

// One program's verdicts against ours.
void judge(const Pending& p, const Verdict& ttx_verdict, Tally& t) {
    const bool ours = p.glyphs.has_value();
    std::vector<std::pair<std::string, Verdict>> peers;
    if (p.ots) peers.emplace_back("ots-sanitize", *p.ots);
    peers.emplace_back("ttx", ttx_verdict);
    for (const auto& [peer, verdict] : peers) {
        if (verdict.accepted == ours) {
            ++t.agreed[peer];
            if (verdict.glyphs && p.glyphs) {
                ++t.counted;
                if (*verdict.glyphs == *p.glyphs)
                    ++t.equal_counts;
                else
                    t.unexplained.push_back(fmt::format("{} ({}): {} glyphs, ttx lists {}", p.where,
                                                        p.fname, *p.glyphs, *verdict.glyphs));
            }
            continue;
        }
        const std::string line =
            fmt::format("{} ({}, {} bytes): {} {}, we {}: {}", p.where, p.fname, p.size, peer,
                        verdict.accepted ? "accepts" : "refuses", ours ? "accept" : "refuse",
                        verdict.complaint);
        std::optional<std::string> cause;
        if (auto listed = kListedPrograms.find({p.where, peer}); listed != kListedPrograms.end()) {
            t.listed_seen.insert(listed->first);
            cause = listed->second;
        } else if (ours) {
            for (const auto& known : kComplaintCauses)
                if (known.peer == peer &&
                    verdict.complaint.find(known.complaint) != std::string::npos)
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

// The waiting programs through ttx, judged in the order they came.
void flush(std::vector<Pending>& pending, const dovel_testing::TempDir& dir, Tally& t) {
    if (pending.empty()) return;
    std::vector<std::filesystem::path> files;
    for (const auto& p : pending) files.push_back(p.file);
    const auto verdicts = ttx_batch(files, dir / "ttx");
    for (std::size_t k = 0; k < pending.size(); ++k) {
        judge(pending[k], verdicts[k], t);
        std::filesystem::remove(pending[k].file);
    }
    pending.clear();
}

// One program through our holder and ots; ttx's verdict comes with its batch.
void check_program(const std::string& where, const Buf& program, std::string_view key,
                   const dovel_testing::TempDir& dir, Tally& t, std::vector<Pending>& pending) {
    const Format format = format_of(program, key);
    const std::string fname(format_name(format));
    ++t.programs[fname];
    const auto bytes = std::make_shared<const Buf>(program);
    const auto glyphs = ours_accepts(bytes, format);
    const bool ours = glyphs.has_value();
    t.accepted[fname] += ours;
    if (format == Format::Type1) return;  // neither peer reads Type 1
    const auto file = dir / fmt::format("program{}.otf", pending.size());
    const Buf written = format == Format::Sfnt ? program : wrap_cff(program);
    ASSERT_TRUE(dovel_testing::write_file(file, written.data(), written.size()));
    Pending p{where, fname, program.size(), glyphs, std::nullopt, file};
    if (format == Format::Sfnt) p.ots = ots(file);
    pending.push_back(std::move(p));
    if (pending.size() >= kTtxBatch) flush(pending, dir, t);
}

void scan_file(const dovel_testing::ManifestRow& row, const dovel_testing::TempDir& dir, Tally& t,
               std::vector<Pending>& pending) {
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
                          t, pending);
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
    std::vector<Pending> pending;
    for (std::size_t i = GetParam(); i < rows.size(); i += kShards) {
        if (rows[i].path().extension() != ".pdf") continue;
        shard_files.insert(rows[i].get("path"));
        scan_file(rows[i], dir, t, pending);
    }
    flush(pending, dir, t);
    std::string formats;
    for (const auto& [f, n] : t.programs)
        formats += fmt::format(" {} {} ({} accepted by us),", f, n, t.accepted[f]);
    std::string agreed;
    for (const auto& [p, n] : t.agreed) agreed += fmt::format(" {} {},", p, n);
    std::cout << fmt::format(
        "[ shard {} ] {} files; programs:{} agreements:{} glyph counts equal to ttx's: {} of {}\n",
        GetParam(), t.files, formats, agreed, t.equal_counts, t.counted);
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
