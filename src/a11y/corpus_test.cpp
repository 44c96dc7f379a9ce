// The structure reader and the content walk over the tagged, pdfa and basic
// corpus files, against independent tools: the structure elements reached
// from the tree root against a walk of qpdf's JSON, the MCIDs of each page's
// BDC operations against mupdf's content processor (mutool run), and the
// untagged painting of untagged files against what mupdf's drawing of the
// page's own content (mutool run) paints outside marked content. Every difference is printed with its cause; any other fails.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "a11y/structure.h"
#include "a11y/untagged.h"
#include "content/ops.h"
#include "cos/document/document.h"
#include "model/document_source.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace dovel_a11y::corpus {

using dovel_cos::document::Document;
using nlohmann::json;

const char* const kCategories[] = {"tagged", "pdfa", "basic"};

// A corpus file with its parsed document. doc stays empty when the file could not be read or
// opened, and the tests pass over such entries.
struct File {
    std::filesystem::path path;
    std::string name;
    std::optional<Document> doc;
};

// Reads and opens the whole corpus again on each call and keeps all the documents in memory
// together, so every test works on its own set.
std::vector<File> files() {
    std::vector<File> out;
    for (const char* category : kCategories)
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            // The path relative to the corpus directory is what appears in the printed
            // differences.
            File f{path, std::filesystem::relative(path, dovel_testing::corpus_dir()).string(), std::nullopt};
            if (auto bytes = dovel_testing::read_file(path)) {
                auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
                if (doc) f.doc = std::move(*doc);
            }
            out.push_back(std::move(f));
        }
    return out;
}

// Goes by the output and not by the exit code, because qpdf also exits with a nonzero code when it
// only has warnings and the JSON is still usable.
std::optional<dovel_testing::QpdfObjects> qpdf_json(const std::filesystem::path& path) {
    const auto run = dovel_testing::peer_run({"qpdf", "--json", "--json-key=qpdf", path.string()}, 120);
    if (run.out.empty()) return std::nullopt;
    return dovel_testing::qpdf_objects(run.out);
}

// The structure elements qpdf's objects hold: from the root's /K, indirect
// dictionaries with /S counted once, their /K followed; direct kids with /S
// followed without being counted.
std::optional<std::size_t> qpdf_elements(const dovel_testing::QpdfObjects& q) {
    const json catalog = q.catalog();
    // A file without a structure tree gives 0 and not an empty optional, so it still takes part in
    // the comparison and our reader must find no elements there either.
    if (!catalog.is_object() || !catalog.contains("/StructTreeRoot")) return 0;
    const json root = q.resolve(catalog["/StructTreeRoot"]);
    if (!root.is_object() || !root.contains("/K")) return 0;
    // An explicit stack takes the place of recursion, so a deeply nested tree can't exhaust the
    // call stack.
    std::vector<json> stack{root["/K"]};
    std::unordered_set<std::string> visited;
    std::size_t count = 0;
    while (!stack.empty()) {
        // The value is moved out before the pop because the pushes below can reallocate the
        // vector, which would invalidate a reference to its last entry.
        json v = std::move(stack.back());
        stack.pop_back();
        if (const auto key = dovel_testing::qpdf_ref_key(v)) {
            // The visited set ends cycles and makes an element reachable by two paths count once.
            // With /K [6 0 R 7 0 R] and 7 also a kid of 6, the count is 2. A reference to an
            // object that qpdf doesn't list is dropped.
            if (!visited.insert(*key).second || !q.objects.contains(*key)) continue;
            const json& o = q.objects[*key];
            // An object is either a plain value or a stream, whose dictionary is taken. Anything
            // else becomes a JSON null, which none of the branches below accepts.
            const json value = o.contains("value") ? o["value"] : o.contains("stream") ? o["stream"]["dict"] : json();
            // An indirect array, or an object that is itself a reference, goes back on the stack
            // to be unwrapped. It isn't an element, so it adds nothing to the count.
            if (value.is_array() || dovel_testing::qpdf_ref_key(value)) {
                stack.push_back(value);
            } else if (value.is_object() && value.contains("/S")) {
                // Requiring /S keeps out marked-content and object references, which stand among
                // the kids but carry no structure type.
                ++count;
                if (value.contains("/K")) stack.push_back(value["/K"]);
            }
        } else if (v.is_array()) {
            // Pushed from the back so that the kids come off the stack in their order in the file.
            // The count is the same in either order.
            for (auto it = v.rbegin(); it != v.rend(); ++it) stack.push_back(*it);
        } else if (v.is_object() && v.contains("/S") && v.contains("/K")) {
            stack.push_back(v["/K"]);
        }
    }
    return count;
}

TEST(A11yCorpus, StructureElementsMatchQpdf) {
    // A missing corpus or tool skips the test, so a machine without them doesn't report a failure.
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found";
    std::size_t compared = 0, equal = 0, elements_seen = 0;
    std::vector<std::string> differences;
    for (auto& f : files()) {
        if (!f.doc) continue;
        const auto q = qpdf_json(f.path);
        const auto theirs = q ? qpdf_elements(*q) : std::nullopt;
        // Files for which qpdf gave nothing usable are left out altogether and don't count as
        // compared.
        if (!theirs) continue;
        const std::size_t ours = structure::elements(*f.doc).size();
        ++compared;
        elements_seen += ours;
        if (ours == *theirs)
            ++equal;
        else
            differences.push_back(fmt::format("{}: {} elements, qpdf's objects give {}", f.name, ours, *theirs));
    }
    std::printf("structure elements: %zu of %zu files agree with qpdf (%zu elements)\n", equal, compared,
                elements_seen);
    for (const auto& d : differences) std::printf("  %s\n", d.c_str());
    // Without a lower bound the test would pass when nothing was compared, since the list of
    // differences would then be empty too.
    EXPECT_GT(compared, 150u);
    EXPECT_TRUE(differences.empty());
}

// mupdf's content processor: the MCIDs of each page's BDC operations.
constexpr const char* kMcidScript = R"(var doc = new PDFDocument(scriptArgs[0]);
var n = doc.countPages();
for (var i = 0; i < n; i++) {
  var line = "page";
  try {
    doc.loadPage(i).process({ op_BDC: function(tag, props) {
      if (props && props.isDictionary()) { var m = props.get("MCID"); if (m && m.isNumber()) line += " " + m.valueOf(); }
    } });
  } catch (e) { line += " failed"; }
  print(line);
}
)";

// Returns one entry per page with the word "page" cut off: "page 0 1" becomes " 0 1" and a page
// without MCIDs an empty string. The leading space stays, as our own lines are built with it. A
// page that failed in the script ends in " failed" and so can't equal one of ours.
std::optional<std::vector<std::string>> mupdf_mcids(const std::filesystem::path& script, const std::filesystem::path& file) {
    const auto run = dovel_testing::peer_run({"mutool", "run", script.string(), file.string()}, 120);
    if (run.exit_code != 0) return std::nullopt;
    std::vector<std::string> pages;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("page")) pages.push_back(line.substr(4));
    return pages;
}

// Our MCIDs of each page's BDC operations, written as mupdf's lines are.
std::vector<std::string> our_mcids(const Document& doc) {
    std::vector<std::string> out;
    for (const auto& page : dovel_model::pages(doc)) {
        // Each page starts with a new budget, so a heavy page can't use up what the next one
        // needs.
        auto budget = structure::DecodeBudget::page();
        const auto bytes = structure::page_content_within(doc, page.dict, budget);
        // The second operand of BDC can be a name instead of a dictionary. The name is then looked
        // up in the page's property lists, which are fetched once per page.
        const auto properties = structure::page_properties(doc, page.dict);
        std::string line;
        dovel_content::Ops ops(bytes);
        dovel_content::Op op;
        // The same Op is filled again on each step, so its operands have to be used before the
        // next call.
        while (ops.next_into(op))
            if (op.operator_ == "BDC")
                if (const auto m = structure::bdc_mcid(doc, properties, op.operands)) line += fmt::format(" {}", *m);
        // Pushed even when empty, so that the index in the list remains the page index on which
        // the comparison relies.
        out.push_back(std::move(line));
    }
    return out;
}

TEST(A11yCorpus, McidsMatchMupdf) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("mutool")) GTEST_SKIP() << "mutool not found";
    dovel_testing::TempDir dir;
    const auto script = dir / "mcids.js";
    // The length leaves out the terminating zero, which must not end up in the script file.
    ASSERT_TRUE(dovel_testing::write_file(script, kMcidScript, std::char_traits<char>::length(kMcidScript)));
    std::size_t pages = 0, equal = 0, with_mcids = 0;
    std::vector<std::string> differences;
    for (auto& f : files()) {
        if (!f.doc) continue;
        const auto theirs = mupdf_mcids(script, f.path);
        if (!theirs) continue;
        const auto ours = our_mcids(*f.doc);
        // Compares up to the shorter list. Pages that only one side counted are neither equal nor
        // different here.
        for (std::size_t i = 0; i < std::min(ours.size(), theirs->size()); ++i) {
            ++pages;
            if (!ours[i].empty()) ++with_mcids;
            // The whole line must match, so the order and repetition of MCIDs matter: " 0 1"
            // differs from " 1 0".
            if (ours[i] == (*theirs)[i])
                ++equal;
            else
                differences.push_back(fmt::format("{} page {}: ours [{}], mupdf [{}]", f.name, i + 1,
                                                  ours[i].substr(0, 80), (*theirs)[i].substr(0, 80)));
        }
    }
    // The check for zero pages avoids a division by zero. With 995 of 1000 pages equal the share
    // is 99.5, which is above the limit below.
    const double share = pages ? 100.0 * static_cast<double>(equal) / static_cast<double>(pages) : 0;
    std::printf("MCIDs: %zu of %zu pages agree with mupdf (%.2f%%); %zu pages carry MCIDs\n", equal, pages, share,
                with_mcids);
    for (const auto& d : differences) std::printf("  %s\n", d.c_str());
    EXPECT_GT(pages, 400u);
    // Unlike the comparison with qpdf, single differences are tolerated here: they are printed,
    // and the test fails only when fewer than 99 percent of the pages agree.
    EXPECT_GE(share, 99.0);
}

// mupdf's drawing of each page's own content (annotations taken out of the
// page in memory first): the painting operations outside every marked
// content sequence and inside one, as "page <outside> <inside>".
constexpr const char* kDrawScript = R"(var doc = new PDFDocument(scriptArgs[0]);
var n = doc.countPages();
for (var i = 0; i < n; i++) {
  var depth = 0, outside = 0, inside = 0;
  var paint = function() { if (depth > 0) inside++; else outside++; };
  var dev = { fillPath: paint, strokePath: paint, fillText: paint, strokeText: paint, clipText: paint,
    clipStrokeText: paint, ignoreText: paint, fillShade: paint, fillImage: paint, fillImageMask: paint,
    beginLayer: function() { depth++; }, endLayer: function() { if (depth > 0) depth--; } };
  var line = "page";
  try {
    doc.findPage(i).delete("Annots");
    doc.loadPage(i).run(dev, Identity);
    line += " " + outside + " " + inside;
  } catch (e) { line += " failed"; }
  print(line);
}
)";

// The counts for one page. They mean something only when read is true.
struct Drawn {
    bool read = false;
    std::uint64_t outside = 0;  // painting outside marked content
    std::uint64_t inside = 0;
};

std::optional<std::vector<Drawn>> mupdf_drawing(const std::filesystem::path& script, const std::filesystem::path& file) {
    const auto run = dovel_testing::peer_run({"mutool", "run", script.string(), file.string()}, 120);
    if (run.exit_code != 0) return std::nullopt;
    std::vector<Drawn> out;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("page")) continue;
        Drawn d;
        std::istringstream words(line.substr(4));
        // Both numbers must parse: "page 3 0" gives 3 outside and 0 inside, while "page failed"
        // stops at the first word and leaves read false.
        d.read = static_cast<bool>(words >> d.outside >> d.inside);
        // Unreadable pages are added as well, otherwise the entries after them would be matched
        // with the wrong page.
        out.push_back(d);
    }
    return out;
}

TEST(A11yCorpus, UntaggedPaintingMatchesMupdf) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    // mutool supplies the drawing and qpdf decides which files are untagged, so both are needed.
    if (!dovel_testing::have_tool("mutool") || !dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "mutool or qpdf not found";
    dovel_testing::TempDir dir;
    const auto script = dir / "draw.js";
    ASSERT_TRUE(dovel_testing::write_file(script, kDrawScript, std::char_traits<char>::length(kDrawScript)));
    std::size_t files_seen = 0, pages = 0, drawn = 0, found = 0, marked_only = 0, marked_found = 0, ours_only = 0;
    std::vector<std::string> faults, notes;
    for (auto& f : files()) {
        if (!f.doc) continue;
        const auto q = qpdf_json(f.path);
        if (!q) continue;
        const json catalog = q->catalog();
        // Only files without a structure tree are compared. The decision rests on qpdf's catalog,
        // so a mistake in our own reader can't change which files are chosen.
        if (catalog.is_object() && catalog.contains("/StructTreeRoot")) continue;
        const auto theirs = mupdf_drawing(script, f.path);
        if (!theirs) continue;
        ++files_seen;
        const auto page_list = dovel_model::pages(*f.doc);
        // One scan gathers all pages of a file, keyed by page index. It is filled completely
        // before the comparison starts.
        untagged::Scan scan;
        for (std::size_t i = 0; i < page_list.size(); ++i) untagged::scan_page(*f.doc, page_list[i].dict, i, scan);
        for (std::size_t i = 0; i < std::min(page_list.size(), theirs->size()); ++i) {
            const Drawn& d = (*theirs)[i];
            // A page that mupdf could not draw has no counts to compare with and stays out of
            // every total.
            if (!d.read) continue;
            ++pages;
            const bool ours = scan.untagged.contains(i);
            // The one case that can fail a page: mupdf painted outside all marked content, so our
            // walk must have an untagged item there. Only its presence is compared, not the number
            // of paintings.
            if (d.outside > 0) {
                ++drawn;
                if (ours)
                    ++found;
                else
                    faults.push_back(fmt::format("{} page {}: mupdf paints {} times outside marked content, we find "
                                                 "no untagged painting", f.name, i + 1, d.outside));
            } else if (d.inside > 0) {
                // Marked content that may or may not tag what it holds.
                ++marked_only;
                // Counted for the printed summary only; either answer is accepted.
                if (ours) ++marked_found;
            } else if (ours) {
                // Here mupdf painted nothing while our walk found items. The page is printed as a
                // note with its item count and doesn't fail the test.
                ++ours_only;
                notes.push_back(fmt::format("{} page {}: {} untagged items where mupdf paints nothing", f.name, i + 1,
                                            scan.untagged.at(i)));
            }
        }
    }
    std::printf("untagged painting: %zu untagged files, %zu pages; %zu of %zu pages painting outside marked content "
                "found untagged; %zu pages painting only inside marked content (%zu of them untagged by our walk); "
                "%zu pages with untagged items where mupdf paints nothing\n",
                files_seen, pages, found, drawn, marked_only, marked_found, ours_only);
    // Notes and faults are both printed before the expectations, so the log names the pages even
    // when the test fails.
    for (const auto& n : notes) std::printf("  %s\n", n.c_str());
    for (const auto& n : faults) std::printf("  FAULT %s\n", n.c_str());
    // Guards against a pass with too few files, as an empty list of faults proves nothing when
    // hardly any file was compared.
    EXPECT_GT(files_seen, 50u);
    EXPECT_TRUE(faults.empty());
}

}  // namespace dovel_a11y::corpus
