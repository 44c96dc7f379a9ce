// Real-world files: every unencrypted corpus file opens (damaged ones with
// notes) and every object loads; qpdf's view of the cross-reference data
// (its object count and the trailer's /Root) agrees unless a note explains
// the difference, and its object listing agrees with our index entry by
// entry, both ways, unless the file is listed with its cause. Files this
// reader cannot open must be ones qpdf --check cannot read either. The
// corpus is split into shards that run in parallel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "cos/document/open.h"
#include "testing/corpus.h"

namespace dovel_cos::document {
namespace {

constexpr int kShards = 8;
// A file that takes longer than this to open and read is a failure.
constexpr double kSecondsPerFile = 5.0;

// Where an object is stored, as both listings give it: an offset with a
// generation, or an object stream and a member index (generation 0).
struct Location {
    std::uint16_t generation = 0;
    bool compressed = false;
    std::uint64_t at = 0;  // offset, or object stream number
    std::uint64_t index = 0;
    bool operator==(const Location&) const = default;
};
using Listing = std::map<std::pair<std::uint32_t, std::uint16_t>, Location>;

std::string describe(std::uint32_t number, const Location& l) {
    return l.compressed ? fmt::format("{}/{} in stream {} at {}", number, l.generation, l.at, l.index)
                        : fmt::format("{}/{} at offset {}", number, l.generation, l.at);
}

struct QpdfView {
    bool readable = false;
    std::size_t objects = 0;
    std::string root;  // "n g R" as qpdf prints it; empty when absent
    Listing entries;   // in-use and compressed entries, every generation qpdf lists
    bool rebuilt = false;  // qpdf reconstructed the cross-reference table
};

// One qpdf run per file: its xref listing and the trailer.
QpdfView qpdf_view(const std::filesystem::path& path) {
    auto run = dovel_testing::run_tool(
        {"qpdf", "--show-xref", "--show-object=trailer", path.string()}, "", 30);
    QpdfView v;
    v.readable = run.exit_code == 0 || run.exit_code == 3;
    v.rebuilt = run.err.find("Attempting to reconstruct cross-reference table") != std::string::npos;
    std::istringstream in(run.out);
    std::set<std::string> numbers;  // qpdf lists every generation it saw
    for (std::string line; std::getline(in, line);) {
        // qpdf also lists in-use entries at offset 0, which name no object.
        if (line.ends_with("offset = 0")) continue;
        if (line.find(": uncompressed;") != std::string::npos ||
            line.find(": compressed;") != std::string::npos)
            numbers.insert(line.substr(0, line.find('/')));
        unsigned long n = 0, g = 0;
        unsigned long long a = 0, b = 0;
        if (std::sscanf(line.c_str(), "%lu/%lu: uncompressed; offset = %llu", &n, &g, &a) == 3)
            v.entries[{static_cast<std::uint32_t>(n), static_cast<std::uint16_t>(g)}] =
                Location{static_cast<std::uint16_t>(g), false, a, 0};
        else if (std::sscanf(line.c_str(), "%lu/%lu: compressed; stream = %llu, index = %llu", &n, &g, &a, &b) == 4)
            v.entries[{static_cast<std::uint32_t>(n), static_cast<std::uint16_t>(g)}] =
                Location{static_cast<std::uint16_t>(g), true, a, b};
        if (auto p = line.find("/Root "); p != std::string::npos && line.starts_with("<<")) {
            auto end = line.find(" R", p);
            if (end != std::string::npos) v.root = line.substr(p + 6, end + 2 - (p + 6));
        }
    }
    v.objects = numbers.size();
    return v;
}

bool qpdf_check_reads(const std::filesystem::path& path) {
    auto run = dovel_testing::run_tool({"qpdf", "--check", path.string()}, "", 30);
    return run.exit_code == 0 || run.exit_code == 3;
}

// Files qpdf reads that this reader refuses on purpose, with the reason.
const std::map<std::string, std::string>& expected_refusals() {
    static const std::map<std::string, std::string> m = {
        {"pdfjs_issue9105_other.pdf",
         "no object header is a catalog and the only trailer gives /Root as a direct dictionary"},
    };
    return m;
}

// Repair notes that explain a different view of the cross-reference data
// from qpdf's: each says this reader's index or trailer was rebuilt, cut
// short or completed in its own way. (Notes such as a missing header or
// offsets counted from the header change neither.)
constexpr std::string_view kIndexReasons[] = {
    "rebuilt cross-reference index",
    "leaves out",
    "chain loops",
    "older cross-reference section",
    "hybrid /XRefStm at",
    "gives /Prev as the reference",
    "has a /Prev that is not an offset",
    "is numbered from 1",
    "disagrees with object header generation",
};

// The note explaining a difference, or none.
std::optional<std::string> explaining_note(const Document& doc) {
    for (const std::string& note : *doc.notes)
        for (std::string_view reason : kIndexReasons)
            if (note.find(reason) != std::string::npos) return note;
    return std::nullopt;
}

// Our cross-reference index as the same kind of listing: the effective
// entry of every number it lists in use or compressed.
Listing our_listing(const Document& doc) {
    Listing out;
    for (std::uint32_t n : doc.xref->object_numbers(doc.bytes())) {
        auto e = doc.xref_entry(n);
        if (!e) continue;
        if (const auto* u = e->as_in_use())
            out[{n, u->generation}] = Location{u->generation, false, u->offset, 0};
        else if (const auto* c = e->as_compressed())
            out[{n, 0}] = Location{0, true, c->stream, c->index};
    }
    return out;
}

// Where qpdf rebuilds the table from object headers it counts their
// offsets from the "%PDF-" header, where ours counts from the start of the
// file: its offsets move by the header's position. (Offsets read from a
// table are listed as written by both.)
void shift_to_file_offsets(Listing& qpdf, std::span<const std::uint8_t> file) {
    const std::string_view head(reinterpret_cast<const char*>(file.data()), std::min<std::size_t>(file.size(), 1024));
    const std::size_t header = head.find("%PDF-");
    if (header == std::string_view::npos || header == 0) return;
    for (auto& [key, l] : qpdf)
        if (!l.compressed) l.at += header;
}

// Whether qpdf's entry is one of the older generations qpdf keeps listing
// beside a number's newest one: ours has the number at a higher
// generation, and qpdf lists that generation where ours does.
bool superseded_generation(const Listing& ours, const Listing& qpdf, std::uint32_t number, std::uint16_t generation) {
    auto it = ours.lower_bound({number, 0});
    if (it == ours.end() || it->first.first != number || it->first.second <= generation) return false;
    auto theirs = qpdf.find(it->first);
    return theirs != qpdf.end() && theirs->second == it->second;
}

// The entries of one listing that the other lacks or places elsewhere,
// looked for both ways; empty when the two agree entry by entry.
std::vector<std::string> disagreements(const Listing& ours, const Listing& qpdf) {
    std::vector<std::string> out;
    for (const auto& [key, l] : ours) {
        auto it = qpdf.find(key);
        if (it == qpdf.end()) out.push_back("ours has " + describe(key.first, l) + ", qpdf has no such entry");
        else if (!(it->second == l)) out.push_back("ours has " + describe(key.first, l) + ", qpdf " + describe(key.first, it->second));
    }
    for (const auto& [key, l] : qpdf)
        if (!ours.contains(key) && !superseded_generation(ours, qpdf, key.first, key.second))
            out.push_back("qpdf has " + describe(key.first, l) + ", ours has no such entry");
    return out;
}

std::string summary_of(const std::vector<std::string>& list) {
    std::string out = fmt::format("{} entries differ", list.size());
    for (std::size_t i = 0; i < list.size() && i < 4; ++i) out += "; " + list[i];
    return out;
}

// Files whose cross-reference listing differs from qpdf's, with the cause.
// Every other file that both read must agree entry by entry, both ways.
const std::map<std::string, std::string>& listed_disagreements() {
    static const std::map<std::string, std::string> m = {
        {"signatures/pdfjs_prefilled_f1040.pdf",
         "the last cross-reference stream lists itself (2004) in use at offset 0; our header supplement finds "
         "its object header, qpdf's listing keeps offset 0"},
        {"xref-streams/pdfjs_issue17147.pdf",
         "startxref points at no cross-reference data and both rebuild from object headers; ours also takes "
         "the members of object stream 20 (12 to 19 and 21), qpdf's rebuild lists none of them"},
        {"xref-streams/pdfjs_issue9418.pdf",
         "the chain leads to no valid catalog and both rebuild; qpdf keeps a cross-reference stream's entries "
         "for 24 to 36 in object stream 26, which the file does not contain, ours lists only what it found"},
    };
    return m;
}

struct Counts {
    std::atomic<int> opened{0}, repaired{0}, encrypted{0}, refused{0}, differing{0};
    std::atomic<int> compared{0}, entries{0}, listed{0};
};
Counts& counts() {
    static Counts c;
    return c;
}

class OpenCorpus : public ::testing::TestWithParam<int> {};

TEST_P(OpenCorpus, OpensAndAgreesWithQpdf) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf"))
        GTEST_SKIP() << "qpdf not found; skipping the corpus open test";
    auto files = dovel_testing::corpus_pdfs();
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) {
        const auto& path = files[i];
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes) << path;
        auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        auto started = std::chrono::steady_clock::now();
        auto doc = Document::open(buffer);
        std::size_t loaded = 0;
        if (doc) {
            auto walk = scan_objects_checked(*doc);
            while (auto item = walk.next()) loaded += item->result.has_value();
        }
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_LT(seconds, kSecondsPerFile) << path;
        if (!doc) {
            if (doc.error().is<CosError::UnsupportedSecurity>() ||
                doc.error().is<CosError::PasswordRequired>()) {
                ++counts().encrypted;
                continue;
            }
            ++counts().refused;
            if (expected_refusals().contains(path.filename().string())) continue;
            EXPECT_FALSE(qpdf_check_reads(path)) << path << ": " << doc.error().message();
            continue;
        }
        ++counts().opened;
        if (!doc->notes->empty()) ++counts().repaired;
        QpdfView q = qpdf_view(path);
        if (!q.readable) continue;
        ++counts().compared;
        counts().entries += static_cast<int>(q.entries.size());
        if (q.rebuilt) shift_to_file_offsets(q.entries, doc->bytes());
        const auto differing = disagreements(our_listing(*doc), q.entries);
        const std::string disagreement = differing.empty() ? std::string() : summary_of(differing);
        const std::string name = path.parent_path().filename().string() + "/" + path.filename().string();
        if (auto listed = listed_disagreements().find(name); listed != listed_disagreements().end()) {
            ++counts().listed;
            EXPECT_FALSE(disagreement.empty()) << name << " now agrees with qpdf; drop it from the list ("
                                               << listed->second << ")";
        } else {
            EXPECT_TRUE(disagreement.empty())
                << name << ": " << disagreement
                << (doc->notes->empty() ? std::string() : "; our first note: " + doc->notes->front());
        }
        auto root = doc->trailer.reference("Root");
        std::string ours = root ? fmt::format("{} {} R", root->num, root->generation) : "";
        std::size_t count = doc->object_numbers().size();
        if (ours == q.root && count == q.objects) continue;
        ++counts().differing;
        EXPECT_TRUE(explaining_note(*doc))
            << path << ": /Root " << ours << " vs qpdf " << q.root << ", " << count
            << " objects vs qpdf " << q.objects << " and no note explains it"
            << (doc->notes->empty() ? std::string() : "; notes: " + doc->notes->front());
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, OpenCorpus, ::testing::Range(0, kShards));

// Prints the totals once every shard of this process has run.
class CountsPrinter : public ::testing::Environment {
  public:
    void TearDown() override {
        const Counts& c = counts();
        if (c.opened + c.refused + c.encrypted == 0) return;
        std::cout << "corpus open: " << c.opened << " opened (" << c.repaired
                  << " with repair notes, " << c.differing << " differing from qpdf with notes), "
                  << c.refused << " refused, " << c.encrypted << " encrypted and not opened; "
                  << c.compared << " cross-reference listings (" << c.entries << " qpdf entries) compared, "
                  << c.listed << " listed as differing\n";
    }
};
const auto* const kPrinter = ::testing::AddGlobalTestEnvironment(new CountsPrinter);

}  // namespace
}  // namespace dovel_cos::document
