// Real-world files against independent tools. On every corpus file that
// opens: the page-label ranges equal qpdf's (read the way our reader reads a
// label dictionary), the bookmark tree's titles, nesting and target pages
// equal qpdf's outlines, and the six summary fields equal pdfinfo's where
// the Info dictionary holds them. Then, on a copy of each unencrypted file:
// a non-ASCII Title, pages 2-3 numbered lower-roman, a bookmark added, the
// exported outline imported in place of the whole outline, a full save; the
// result passes qpdf --check, the tools show the new values, and pdfinfo
// -meta shows the packet with only dc:title changed. Split into shards that
// run in parallel.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <nlohmann/json.hpp>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "organize/info.h"
#include "organize/labels.h"
#include "organize/outline_io.h"
#include "organize/pages.h"
#include "organize/text.h"
#include "organize/xmp.h"
#include "testing/corpus.h"

namespace dovel_organize {
namespace corpus_test {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::PdfString;
using nlohmann::json;

// Both the stride of the file loop and the number of test instances. With 8 shards, shard 3 takes
// files 3, 11, 19 and so on, so each file falls to exactly one shard.
constexpr int kShards = 8;
// The literal is split after \x9C and \xBC because a hexadecimal escape takes every hex digit that
// follows, and the next letters are b and f. The text mixes two-byte and three-byte UTF-8, and its
// last two characters have no place in PDFDocEncoding, so the title can't be stored in that
// encoding.
constexpr std::string_view kNewTitle = "\xC3\x9C" "berpr\xC3\xBC" "fung \xE2\x80\x93 \xE8\xA9\xA6\xE9\xA8\x93";
constexpr std::string_view kNewBookmark = "Dovel bookmark";
// The same spelling serves as the key in the Info dictionary and as the label pdfinfo prints
// before the colon, so a name added here has to exist in both.
constexpr std::array<std::string_view, 6> kSummary = {"Title",   "Author",  "Subject",
                                                      "Keywords", "Creator", "Producer"};

// Counters shared by the shards that run in one process; atomic, so shards on several threads
// could add to them without a lock. They serve the printed summary only, and no check depends on
// them.
struct Totals {
    std::atomic<std::size_t> files{0}, opened{0}, label_files{0}, ranges{0}, label_refusals{0},
        outline_files{0}, bookmarks{0}, info_fields{0}, info_skipped{0}, edited{0}, packets{0},
        unusable_outlines{0}, info_differences{0};
};
Totals totals;
std::atomic<std::size_t> unresolved_by_qpdf{0};

// Files on which our reading differs from qpdf's on purpose.
const std::map<std::string, std::string> kInfoDifferences = {
    {"basic/pypdf_bytes.pdf",
     "an Info string of UTF-8 bytes without a byte-order mark reads as UTF-8; pdfinfo reads "
     "PDFDocEncoding"},
    {"pdf20/pdfassoc_pdf20-utf8-test.pdf",
     "PDF 2.0 UTF-8 text strings (after EF BB BF) read as UTF-8; pdfinfo reads PDFDocEncoding"},
};
// The keys are paths relative to the corpus directory. A file listed here or among the label
// differences has that comparison skipped entirely, while an entry among the Info differences
// excuses only a field whose values really differ.
const std::map<std::string, std::string> kOutlineDifferences = {
    {"damaged/qpdf_direct-outlines.pdf",
     "/Outlines is a direct dictionary; only a reference names the outline root"},
    {"xref-streams/qpdf_xref-compressed-in-compressed.pdf",
     "qpdf reads no catalog entries (it finds the catalog's object stream is not a stream)"},
};
const std::map<std::string, std::string> kLabelDifferences = {
    {"xref-streams/qpdf_xref-compressed-in-compressed.pdf",
     "qpdf reads no catalog entries (it finds the catalog's object stream is not a stream)"},
};

// The manifest is read once, on the first call, and the initialisation of a local static is
// thread-safe. The first row with the same path decides; a file without a row has no password.
std::optional<std::string> password_of(const std::filesystem::path& path) {
    static const auto rows = dovel_testing::read_manifest();
    for (const auto& row : rows)
        if (row.path() == path) return dovel_testing::manifest_password(row.get("notes"));
    return std::nullopt;
}

// The password goes right after the program name, ahead of the other options and the file. For a
// password x, qpdf gets the single argument --password=x and pdfinfo gets the pair -upw x. The
// argument list must hold at least the program name.
std::vector<std::string> with_password(std::vector<std::string> argv,
                                       const std::optional<std::string>& password, bool qpdf) {
    if (!password) return argv;
    if (qpdf) {
        argv.insert(argv.begin() + 1, "--password=" + *password);
    } else {
        argv.insert(argv.begin() + 1, {"-upw", *password});
    }
    return argv;
}

// Gives nothing when qpdf fails or prints something that isn't JSON; the caller then skips a
// corpus file, but fails the test for an edited copy.
std::optional<json> qpdf_json(const std::filesystem::path& file, const std::optional<std::string>& password) {
    auto run = dovel_testing::run_tool(
        with_password({"qpdf", "--json=2", "--json-key=pagelabels", "--json-key=outlines", file.string()},
                      password, true),
        "", 60);
    // qpdf exits with 3 when it finished with warnings, which is common for damaged files, and its
    // output is still usable then.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    // The last argument turns exceptions off, so malformed output comes back as a discarded value
    // instead of ending the test with a throw.
    auto j = json::parse(run.out, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

// A qpdf JSON string value as text: "u:" text, "b:" hexadecimal bytes.
std::optional<std::string> qpdf_text(const json& v) {
    if (!v.is_string()) return std::nullopt;
    std::string s = v.get<std::string>();
    if (s.starts_with("u:")) return s.substr(2);
    if (s.starts_with("b:")) {
        std::vector<std::uint8_t> bytes;
        // Two digits make one byte: "b:feff0041" gives FE FF 00 41. The bound i + 1 < size keeps
        // substr on whole pairs, so a single digit left at the end is dropped.
        for (std::size_t i = 2; i + 1 < s.size(); i += 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
        }
        // These bytes are decoded by our own PdfString, so for a "b:" value the comparison checks
        // which bytes were found, not how they are decoded.
        return PdfString(std::move(bytes)).to_text();
    }
    return std::nullopt;
}

// A qpdf label dictionary read the way our reader reads one.
labels::LabelRange qpdf_range(const json& entry) {
    // Whatever the dictionary lacks, or gives in a form not accepted below, keeps the default of
    // LabelRange. An unknown /S name therefore leaves the style empty, just as a missing one does.
    labels::LabelRange r;
    r.start = entry.value("index", std::uint64_t{0});
    const json& d = entry["label"];
    if (d.contains("/S") && d["/S"].is_string()) {
        std::string s = d["/S"].get<std::string>();
        if (s == "/D") r.style = labels::LabelStyle::Decimal;
        if (s == "/R") r.style = labels::LabelStyle::UpperRoman;
        if (s == "/r") r.style = labels::LabelStyle::LowerRoman;
        if (s == "/A") r.style = labels::LabelStyle::UpperAlpha;
        if (s == "/a") r.style = labels::LabelStyle::LowerAlpha;
    }
    if (d.contains("/P")) r.prefix = qpdf_text(d["/P"]).value_or("");
    if (d.contains("/St") && d["/St"].is_number()) {
        double st = d["/St"].get<double>();
        // Only whole numbers from 2 up replace the default: 5 is taken, while 0, -3 and 2.5 are
        // ignored. The value is capped before the cast, because converting a double beyond the
        // range of a 32-bit integer is undefined; 5000000000 becomes 4294967295.
        if (st >= 2 && st == std::floor(st)) r.first = static_cast<std::uint32_t>(std::min(st, 4294967295.0));
    }
    return r;
}

// Ranges are compared as text so that a failed expectation prints readable values. A missing style
// shows as -1, for example (0, -1, 'A-', 1).
std::string range_text(const labels::LabelRange& r) {
    return fmt::format("({}, {}, '{}', {})", r.start, r.style ? static_cast<int>(*r.style) : -1, r.prefix,
                       r.first);
}

// Applied to qpdf's titles only. Ours are compared as they come, so the outline reader has to
// deliver titles already trimmed in this way.
std::string trimmed(std::string_view s) { return std::string(text::trim_nul_then_space(s)); }

// Compares nested bookmarks with qpdf's outlines; counts the bookmarks.
void compare_outline(const std::vector<outline_io::OutlineNode>& ours, const json& theirs,
                     const std::string& where, std::size_t& count, int depth) {
    // A failed ASSERT returns from this call only. A wrong number of children ends the comparison
    // of that subtree, and the caller goes on with the next sibling.
    ASSERT_TRUE(theirs.is_array()) << where;
    ASSERT_EQ(ours.size(), theirs.size()) << where;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const json& t = theirs[i];
        // The position becomes part of the failure message: outline/2/0 is the first child of the
        // third top-level bookmark.
        std::string at = fmt::format("{}/{}", where, i);
        ++count;
        EXPECT_EQ(ours[i].title, trimmed(t.value("title", std::string()))) << at;
        std::optional<std::uint64_t> page;
        if (t.contains("destpageposfrom1") && t["destpageposfrom1"].is_number()) {
            // qpdf counts pages from 1 and we count from 0, so its page 1 is our page 0.
            page = t["destpageposfrom1"].get<std::uint64_t>() - 1;
        }
        // qpdf leaves a destination given as a dictionary with /D unresolved.
        bool qpdf_unresolved = !page && t.contains("dest") && t["dest"].is_object() && t["dest"].contains("/D");
        if (qpdf_unresolved) {
            ++unresolved_by_qpdf;
        } else {
            // Both sides are optional, so a bookmark that leads to no page passes only if neither
            // reader found one.
            EXPECT_EQ(ours[i].page, page) << at;
        }
        // The limit bounds the recursion on very deep trees. Children below a bookmark at depth 32
        // are neither compared nor counted.
        if (depth < 32) compare_outline(ours[i].children, t["kids"], at, count, depth + 1);
    }
}

// An empty map means pdfinfo could not read the file. The caller relies on that both to skip the
// summary fields and to decide whether pdfinfo is asked about the edited copy.
std::map<std::string, std::string> pdfinfo_fields(const std::filesystem::path& file,
                                                  const std::optional<std::string>& password) {
    auto run = dovel_testing::run_tool(with_password({"pdfinfo", "-enc", "UTF-8", file.string()}, password, false),
                                       "", 60);
    std::map<std::string, std::string> out;
    if (run.exit_code != 0) return out;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        // Only the first colon separates label from value, so "Title: A: B" gives the key Title
        // and the value "A: B". Lines without a colon are passed over, and a repeated label keeps
        // its last value.
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        auto value = line.substr(colon + 1);
        out[key] = std::string(text::trim(value));
    }
    return out;
}

// The Info value as stored, when it is a string holding text.
std::optional<std::string> stored_info(const Document& doc, std::string_view key) {
    // Returns nothing when there is no Info entry, when the value isn't a string, or when it holds
    // only NUL bytes and white space. The caller compares a field only if this finds text for it.
    const auto* entry = doc.trailer.get("Info");
    if (!entry) return std::nullopt;
    auto d = doc.resolve(*entry);
    const auto* dict = d->as_dict() ? d->as_dict() : d->as_stream() ? &d->as_stream()->dict : nullptr;
    const auto* v = dict ? dict->get(key) : nullptr;
    if (!v) return std::nullopt;
    auto value = doc.resolve(*v);
    const auto* s = value->as_string();
    if (!s) return std::nullopt;
    std::string t = s->to_text();
    if (text::trim_nul_and_space(t).empty()) return std::nullopt;
    return t;
}

// Runs one file through the edits and the save, then checks the copy with the outside tools. The
// edits are made on a copy of the opened document. The output name is the same for each file, so a
// shard overwrites its previous result in its own temporary directory.
void edit_and_check(const std::filesystem::path& source, const Document& opened, std::size_t pages, bool pdfinfo_reads,
                    const dovel_testing::TempDir& tmp) {
    Document doc = opened;
    // Read before the title is set, because the expected packet further down is built from the
    // untouched text.
    auto packet = xmp::find_packet(doc);
    ASSERT_TRUE(set_info(doc, "Title", kNewTitle).has_value());
    bool numbered = false;
    // Page indexes start at 0, so numbering begins on the second page. With fewer than three
    // pages, or when the edit is refused, the label check below is skipped.
    if (pages >= 3) numbered = labels::number_pages(doc, 1, 2, labels::LabelStyle::LowerRoman, "", 1).has_value();
    // The empty path and position 0 put the bookmark first at the top level, and page 0 is the
    // first page. The checks on outlines[0] below depend on both.
    auto added = outline::add_bookmark_at(doc, {}, 0, kNewBookmark, 0, std::nullopt, std::nullopt);
    // An outline root that names no dictionary (a deleted object) can't take
    // children; the edit refuses with the COS error naming it.
    bool bookmarked = added.has_value();
    if (!added) {
        auto root = outline::outline_root(doc);
        ASSERT_TRUE(root.has_value()) << added.error().message();
        EXPECT_EQ(added.error().message(), fmt::format("object {} {} R is not a dictionary", root->num, root->generation));
        ++totals.unusable_outlines;
    }
    // Exported after the bookmark was added, so this tree already holds it. It is what gets
    // imported and also what qpdf's view of the saved file must equal.
    auto exported = outline_io::outline_tree(doc, {});
    ASSERT_TRUE(exported.has_value());
    if (bookmarked) {
        // The final true replaces the existing outline. Were the nodes added beside it, each
        // bookmark would appear twice and the size check in compare_outline would fail.
        ASSERT_TRUE(outline_io::import_outline(doc, {}, 0, exported->nodes, true).has_value());
    }
    dovel_cos::writer::WriteOptions options;
    // A fixed modification date keeps the output independent of the clock.
    options.mod_date = "D:20261217000000Z";
    auto bytes = dovel_cos::writer::write_full(doc, options);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    auto file = tmp / "edited.pdf";
    ASSERT_TRUE(dovel_testing::write_file(file, bytes->data(), bytes->size()));

    // A damaged input may carry damaged stream data into the copy unchanged:
    // the copy must then be no worse than the input.
    auto check = dovel_testing::run_tool({"qpdf", "--check", file.string()}, "", 60);
    if (check.exit_code != 0) {
        auto before = dovel_testing::run_tool({"qpdf", "--check", source.string()}, "", 60);
        // qpdf's exit codes don't rise with severity: 3 stands for warnings and 2 for errors. They
        // are mapped to 0 for no findings, 1 for warnings and 2 for the rest, so that they can be
        // ordered.
        auto severity = [](int code) { return code == 0 ? 0 : code == 3 ? 1 : 2; };
        EXPECT_LE(severity(check.exit_code), severity(before.exit_code)) << check.out << check.err;
        if (before.exit_code == 0) ADD_FAILURE() << check.out << check.err;
    }
    // If pdfinfo could not read the source, it isn't expected to read the copy.
    if (pdfinfo_reads) {
        auto fields = pdfinfo_fields(file, std::nullopt);
        EXPECT_EQ(fields["Title"], kNewTitle);
    }
    auto j = qpdf_json(file, std::nullopt);
    ASSERT_TRUE(j.has_value());
    if (numbered) {
        bool found = false;
        for (const auto& e : (*j)["pagelabels"]) {
            if (e.value("index", -1) == 1) found = qpdf_range(e) == labels::LabelRange{1, labels::LabelStyle::LowerRoman, "", 1};
        }
        EXPECT_TRUE(found) << (*j)["pagelabels"].dump();
    }
    const json& outlines = (*j)["outlines"];
    if (bookmarked) {
        ASSERT_TRUE(outlines.is_array() && !outlines.empty());
        EXPECT_EQ(outlines[0].value("title", std::string()), kNewBookmark);
        EXPECT_EQ(outlines[0].value("destpageposfrom1", 0), 1);
        std::size_t ignored = 0;
        // Covers the whole path of export, import, save and reading by qpdf. The count is thrown
        // away because the totals count only bookmarks of the original files.
        compare_outline(exported->nodes, outlines, "edited", ignored, 0);
    }
    if (packet) {
        auto meta = dovel_testing::run_tool({"pdfinfo", "-meta", file.string()}, "", 60);
        auto expected = xmp::set_property(packet->text, "dc:title", xmp::kDcUri, xmp::Form::Alt, kNewTitle);
        // The property may fail to be set only in a packet without a closing rdf:RDF tag; any
        // other refusal fails the test.
        ASSERT_TRUE(expected.has_value() || packet->text.find("</rdf:RDF>") == std::string::npos);
        if (expected) {
            // pdfinfo prints the packet as a C string: up to a NUL byte.
            std::string shown = expected->substr(0, expected->find('\0'));
            EXPECT_TRUE(meta.out == shown || meta.out == shown + "\n");
            // The saved bytes are opened again to compare the complete packet, including any part
            // after a NUL byte that pdfinfo can't show.
            auto reopened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(*bytes));
            ASSERT_TRUE(reopened.has_value());
            auto saved = xmp::find_packet(*reopened);
            ASSERT_TRUE(saved.has_value());
            EXPECT_EQ(saved->text, *expected);
            EXPECT_EQ(xmp::get_property(*expected, "dc:title", xmp::Form::Alt), kNewTitle);
            ++totals.packets;
        }
    }
    // Reached only when no ASSERT above ended the function, so copies given up early aren't
    // counted.
    ++totals.edited;
}

class OrganizeCorpus : public ::testing::TestWithParam<int> {};

TEST_P(OrganizeCorpus, AgreesWithQpdfAndPdfinfo) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdfinfo")) {
        GTEST_SKIP() << "qpdf or pdfinfo not found; skipping the page-organisation corpus test";
    }
    dovel_testing::TempDir tmp;
    auto all = dovel_testing::corpus_pdfs();
    // A failed ASSERT in the loop body ends the whole shard, whereas an EXPECT lets the remaining
    // files run.
    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < all.size(); i += kShards) {
        const auto& path = all[i];
        // The variable limits a run to files of that name. It is compared with the file name
        // alone, so equal names in different directories all run.
        if (const char* only = std::getenv("DOVEL_CORPUS_FILE"); only && path.filename() != only) continue;
        SCOPED_TRACE(path.string());
        ++totals.files;
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes);
        auto password = password_of(path);
        auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        auto opened = password ? Document::open_with_password(buffer, *password) : Document::open(buffer);
        // A file our reader refuses is no failure here; it shows as the gap between the files and
        // opened counts.
        if (!opened) continue;
        ++totals.opened;
        const Document& doc = *opened;
        auto j = qpdf_json(path, password);
        // Without qpdf's answer there is nothing to compare with, so the summary fields and the
        // edited copy are skipped as well.
        if (!j) continue;

        auto relative = std::filesystem::relative(path, dovel_testing::corpus_dir()).string();
        // Page labels.
        auto ours = labels::checked_ranges(doc);
        const json& theirs = (*j)["pagelabels"];
        // A refusal is counted and printed but doesn't fail the test.
        if (!ours) {
            ++totals.label_refusals;
            std::cout << path.string() << ": labels refused: " << ours.error().message() << "\n";
        } else if (kLabelDifferences.contains(relative)) {
            std::cout << relative << ": labels differ on purpose: " << kLabelDifferences.at(relative) << "\n";
        } else if (theirs.is_array()) {
            std::vector<labels::LabelRange> qr;
            for (const auto& e : theirs) qr.push_back(qpdf_range(e));
            // qpdf lists the ranges that start on a page of the document.
            auto count = page_count(doc).value_or(0);
            std::vector<std::string> a, b;
            for (const auto& r : *ours) {
                // In a document of 10 pages, a range of ours starting at index 12 is left out. It
                // still counts in the range total below, which takes all of our ranges.
                if (r.start < count) a.push_back(range_text(r));
            }
            for (const auto& r : qr) b.push_back(range_text(r));
            EXPECT_EQ(a, b);
            if (!ours->empty()) {
                ++totals.label_files;
                totals.ranges += ours->size();
            }
        }

        // Bookmarks.
        auto tree = outline_io::outline_tree(doc, {});
        ASSERT_TRUE(tree.has_value());
        std::size_t count = 0;
        // For a known difference the count stays 0, so the file adds nothing to the outline
        // totals.
        if (auto known = kOutlineDifferences.find(relative); known != kOutlineDifferences.end()) {
            std::cout << relative << ": outline differs on purpose: " << known->second << "\n";
        } else {
            compare_outline(tree->nodes, (*j)["outlines"], "outline", count, 0);
        }
        if (count) {
            ++totals.outline_files;
            totals.bookmarks += count;
        }

        // Summary fields.
        auto fields = pdfinfo_fields(path, password);
        // Both branches need the same array type, so "no fields" is expressed as six empty names,
        // which the first line of the loop skips.
        for (auto key : fields.empty() ? std::array<std::string_view, 6>{} : kSummary) {
            if (key.empty()) continue;
            auto stored = stored_info(doc, key);
            if (!stored) continue;
            // pdfinfo's output is split by lines, so a value with a line break in it could not be
            // matched whole.
            if (stored->find_first_of("\r\n") != std::string::npos) {
                ++totals.info_skipped;
                continue;
            }
            auto value = info(doc, key);
            ASSERT_TRUE(value.has_value());
            // A listed file is excused only where the values differ; its fields that agree still
            // go through the ordinary check and count.
            if (std::string(text::trim(*value)) != fields[std::string(key)] && kInfoDifferences.contains(relative)) {
                std::cout << relative << ": " << key << " differs on purpose: " << kInfoDifferences.at(relative) << "\n";
                ++totals.info_differences;
                continue;
            }
            EXPECT_EQ(std::string(text::trim(*value)), fields[std::string(key)]) << key;
            ++totals.info_fields;
        }

        // An edited copy.
        auto pages = page_count(doc);
        // A file can be encrypted and still open without a password, so the document's own handler
        // is tested as well as the manifest.
        if (!password && pages && *pages > 0 && doc.output_handler() == nullptr) {
            edit_and_check(path, doc, *pages, !fields.empty(), tmp);
        }
    }
    // One mutex for all shards in the process keeps their summaries from mixing. The totals are
    // shared, so each summary covers whatever has run up to then.
    static std::mutex m;
    std::lock_guard lock(m);
    std::cout << fmt::format(
        "so far: {} files, {} opened; labels: {} files, {} ranges, {} refused; outlines: {} files, "
        "{} bookmarks ({} targets qpdf leaves unresolved); {} info fields ({} with line breaks skipped, {} known differences); {} edited copies ({} outline roots unusable), {} packets\n",
        totals.files.load(), totals.opened.load(), totals.label_files.load(), totals.ranges.load(),
        totals.label_refusals.load(), totals.outline_files.load(), totals.bookmarks.load(), unresolved_by_qpdf.load(),
        totals.info_fields.load(), totals.info_skipped.load(), totals.info_differences.load(),
        totals.edited.load(), totals.unusable_outlines.load(), totals.packets.load());
}

// Range excludes its end, giving shards 0 to 7. It has to match the stride of the loop, or some
// files would never be visited.
INSTANTIATE_TEST_SUITE_P(Shards, OrganizeCorpus, ::testing::Range(0, kShards));

}  // namespace
}  // namespace corpus_test
}  // namespace dovel_organize
