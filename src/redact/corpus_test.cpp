// The redaction readers on every corpus file, checked against qpdf's reading
// of the same objects:
// - marks: the Redact annotations qpdf's JSON lists on each page (referenced
//   from /Annots) are our marks plus our unusable entries, page for page,
//   each mark's areas the bounding boxes of its /QuadPoints (or its /Rect);
// - content: every page's content streams decoded as qpdf decodes them;
// - localisation: every page given its own resources, the document saved
//   in full, qpdf --check finding no new error and every page drawn by
//   pdftoppm pixel for pixel as the original.
// Each check skips with a message without the corpus or the tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cos/full_save.h"
#include "model/document_source.h"
#include "redact/corpus_files.h"
#include "redact/mark.h"
#include "redact/page.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/pixel_compare.h"
#include "testing/qpdf_objects.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace dovel_redact;

// The number of shards is used twice, as the step through the corpus list and as the range of the
// test parameter. Both must be this constant: file i belongs to shard i % 8, so a smaller range
// would leave files unchecked.
constexpr int kShards = 8;
// The time limit in seconds for one qpdf run; the drawings by pdftoppm have their own limit in
// corpus_files.h.
constexpr int kPeerSeconds = 120;

using corpus_files::CorpusFile;
using corpus_files::open;

std::vector<CorpusFile> shard(int index) { return corpus_files::shard(index, kShards); }

// qpdf's objects and page list of a file (the same question other corpus
// checks ask, so the answer is shared).
struct QpdfView {
    // The second element of the "qpdf" array, which holds the objects by key; the first is a
    // header.
    dovel_testing::QpdfObjects objects;
    // The page entries in page order; the checks use their "object" (the page's reference) and
    // "contents" (the references of its content streams).
    json pages;
};

// Gives nothing when qpdf fails or its output lacks the expected shape. The callers over the
// corpus then skip the file, as there is no second reading to compare with.
std::optional<QpdfView> qpdf_view(const CorpusFile& f) {
    const auto run = dovel_testing::peer_run(
        dovel_testing::qpdf_with_password({"qpdf", "--json", "--json-key=pages", "--json-key=qpdf", f.path.string()},
                                          f.password),
        kPeerSeconds);
    // qpdf exits with 3 when it succeeded with warnings, which is common for damaged files, so
    // that output is still used.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    // With exceptions turned off, broken output gives a discarded value, which the next test
    // catches before any key is looked up.
    json whole = json::parse(run.out, nullptr, false);
    if (whole.is_discarded() || !whole.contains("pages") || !whole.contains("qpdf") || whole["qpdf"].size() < 2)
        return std::nullopt;
    return QpdfView{dovel_testing::QpdfObjects{whole["qpdf"][1]}, whole["pages"]};
}

// Reads a reference as qpdf writes it in JSON: "12 0 R" gives object 12, generation 0. Names such
// as "/Redact", and values that are not strings, give nothing, so callers can use this to tell a
// reference from a direct object.
std::optional<ObjRef> ref_of(const json& v) {
    if (!v.is_string()) return std::nullopt;
    unsigned num = 0, gen = 0;
    char r = 0;
    if (std::sscanf(v.get<std::string>().c_str(), "%u %u %c", &num, &gen, &r) != 3 || r != 'R') return std::nullopt;
    return ObjRef{num, static_cast<std::uint16_t>(gen)};
}

// Whether our page walk and qpdf's list the same page objects.
bool same_pages(const std::vector<dovel_model::Page>& ours, const json& theirs) {
    // The order counts too: marks and content are compared by page index below, which means
    // something only if index k is the same page in both readings.
    if (ours.size() != theirs.size()) return false;
    for (std::size_t k = 0; k < ours.size(); ++k)
        if (ref_of(theirs[k]["object"]) != ours[k].reference) return false;
    return true;
}

// ---- marks ----

struct QpdfMarks {
    // Both maps are keyed by the page's index from 0. A page with nothing to record has no entry,
    // so the unusable counts can be compared as whole maps without zeros getting in the way.
    std::map<std::size_t, std::vector<std::pair<ObjRef, std::vector<Rect>>>> marks;
    std::map<std::size_t, std::size_t> unusable;
};

// The areas of one annotation as qpdf prints its numbers.
std::vector<Rect> qpdf_areas(const dovel_testing::QpdfObjects& q, const json& annot) {
    // An empty result means the annotation is unusable. /QuadPoints decides if it holds anything:
    // /Rect is read only when the array is missing, empty or not an array, and never to rescue a
    // bad group.
    std::vector<Rect> out;
    // Keeps one slot per array element, empty where the element is not a number, so that the
    // positions within a group of eight stay right. References are followed for the array and for
    // its elements.
    const auto numbers = [&](const char* key) {
        std::vector<std::optional<double>> n;
        if (!annot.contains(key)) return n;
        const json value = q.resolve(annot[key]);
        if (!value.is_array()) return n;
        for (const auto& e : value) {
            const json v = q.resolve(e);
            n.push_back(v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt);
        }
        return n;
    };
    const auto quads = numbers("/QuadPoints");
    // A group that can't be read, or numbers past the last group, leave the
    // mark without an area.
    if (quads.size() % 8 != 0) return out;
    // Eight numbers are four x, y pairs. One bad group discards the areas of the groups before it
    // as well.
    for (std::size_t g = 0; g + 8 <= quads.size(); g += 8) {
        std::array<float, 8> v{};
        bool ok = true;
        for (std::size_t k = 0; k < 8 && ok; ++k) {
            ok = quads[g + k].has_value();
            // The value is narrowed to float before the test for finiteness, so a number beyond
            // the float range, about 3.4e38, makes the group unreadable although a double could
            // hold it. 1e30 still fits.
            if (ok) v[k] = static_cast<float>(*quads[g + k]);
            ok = ok && std::isfinite(v[k]);
        }
        if (!ok) return {};
        // The even slots are x and the odd ones y, so the corners may come in any order: 0 10 10
        // 10 0 0 10 0 gives the box 0 0 10 10.
        out.push_back(Rect{std::min({v[0], v[2], v[4], v[6]}), std::min({v[1], v[3], v[5], v[7]}),
                           std::max({v[0], v[2], v[4], v[6]}), std::max({v[1], v[3], v[5], v[7]})});
    }
    // Boxes from /QuadPoints are returned as they are, even without width or height; the filter
    // for empty boxes further down applies to /Rect alone.
    if (!out.empty()) return out;
    std::vector<double> rect;
    // Entries that are not numbers are left out before the count, so exactly four numbers must
    // remain.
    for (const auto& n : numbers("/Rect"))
        if (n) rect.push_back(*n);
    // Opposite corners may be given either way round: 110 40.5 10 20 becomes 10 20 110 40.5.
    if (rect.size() == 4 && std::ranges::all_of(rect, [](double d) { return std::isfinite(d); }))
        out.push_back(Rect{std::min(rect[0], rect[2]), std::min(rect[1], rect[3]), std::max(rect[0], rect[2]),
                           std::max(rect[1], rect[3])});
    // A rectangle with no width or no height is no area, which turns the annotation into an
    // unusable one.
    std::erase_if(out, [](const Rect& r) { return !(r[2] > r[0] && r[3] > r[1]); });
    return out;
}

// Sorts the Redact annotations of each page into marks and unusable entries, in the order of
// /Annots. A page without a readable /Annots array, and entries that are not dictionaries or have
// no /Subtype, add nothing to either.
QpdfMarks qpdf_marks(const QpdfView& view) {
    QpdfMarks out;
    const auto& q = view.objects;
    for (std::size_t page = 0; page < view.pages.size(); ++page) {
        const json dict = q.resolve(view.pages[page]["object"]);
        if (!dict.is_object() || !dict.contains("/Annots")) continue;
        const json annots = q.resolve(dict["/Annots"]);
        if (!annots.is_array()) continue;
        for (const auto& entry : annots) {
            const json annot = q.resolve(entry);
            if (!annot.is_object() || !annot.contains("/Subtype")) continue;
            // /Subtype may itself be a reference, so it is resolved before it is compared.
            if (q.resolve(annot["/Subtype"]) != "/Redact") continue;
            const auto ref = ref_of(entry);
            // A mark is identified by its reference, so an annotation written directly into
            // /Annots counts as unusable whatever its /Rect says. This also means `ref` has a
            // value wherever the areas are not empty, which the dereference below relies on.
            auto areas = ref ? qpdf_areas(q, annot) : std::vector<Rect>();
            if (areas.empty())
                ++out.unusable[page];
            else
                out.marks[page].push_back({*ref, std::move(areas)});
        }
    }
    return out;
}

// Areas are matched by position, so the same boxes in another order count as different.
bool close_areas(const std::vector<Rect>& a, const std::vector<Rect>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        for (std::size_t c = 0; c < 4; ++c) {
            // The tolerance grows with the coordinate and has a floor of 1e-6 near zero: at 600 it
            // is 0.0006. A fixed one would be too strict for a coordinate such as 1e30.
            const double tolerance = std::max(1e-6, std::abs(a[k][c]) * 1e-6);
            // Written as a negated <= so that a difference that is not a number counts as a
            // mismatch.
            if (!(std::abs(a[k][c] - b[k][c]) <= tolerance)) return false;
        }
    return true;
}

// Our marks against qpdf's reading, page for page, both ways: the faults go
// to `faults`; gives the numbers of our marks and unusable entries.
std::pair<std::size_t, std::size_t> compare_marks(const Document& doc, const QpdfView& view, const std::string& name,
                                                  std::vector<std::string>& faults) {
    const auto theirs = qpdf_marks(view);
    auto [ours, unusable] = marks_checked(doc);
    std::map<std::size_t, std::vector<std::pair<ObjRef, std::vector<Rect>>>> by_page;
    // The order marks_checked gives is kept within a page, because the lists are compared position
    // by position.
    for (const auto& m : ours) by_page[m.page].push_back({m.annotation, m.areas});
    std::map<std::size_t, std::size_t> our_unusable;
    // marks_checked lists one page index per unusable entry, so a page with four of them appears
    // four times; here they are counted.
    for (auto p : unusable) ++our_unusable[p];
    if (our_unusable != theirs.unusable) faults.push_back(fmt::format("{}: unusable marks differ from qpdf's", name));
    // The pages of both sides are joined, so a page where just one reader finds marks is compared
    // as well, against an empty list.
    std::set<std::size_t> keys;
    for (const auto& [p, l] : by_page) keys.insert(p);
    for (const auto& [p, l] : theirs.marks) keys.insert(p);
    for (auto p : keys) {
        const auto& a = by_page[p];
        const auto it = theirs.marks.find(p);
        // `b` is a reference to either this empty list or the one in the map, so `none` has to
        // live as long as `b` does.
        const auto none = std::vector<std::pair<ObjRef, std::vector<Rect>>>();
        const auto& b = it == theirs.marks.end() ? none : it->second;
        // The sizes are compared first, which keeps the loop from reading past the end of the
        // shorter list.
        bool same = a.size() == b.size();
        for (std::size_t k = 0; same && k < a.size(); ++k)
            same = a[k].first == b[k].first && close_areas(a[k].second, b[k].second);
        if (!same) faults.push_back(fmt::format("{} page {}: {} marks, qpdf's reading {}", name, p + 1, a.size(), b.size()));
    }
    return {ours.size(), unusable.size()};
}

class MarksCorpus : public testing::TestWithParam<int> {};

// A file that does not open here, that qpdf can't read or whose pages the two walk differently is
// passed over without a failure. Disagreements are collected and reported after the whole shard,
// so one bad file does not hide the others.
TEST_P(MarksCorpus, RedactAnnotationsAsQpdfListsThem) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed; skipping the marks corpus check";
    std::size_t files = 0, compared = 0, with_marks = 0, marks_seen = 0, unusable_seen = 0, other_walk = 0;
    std::vector<std::string> faults;
    for (const auto& f : shard(GetParam())) {
        auto doc = open(f);
        if (!doc) continue;
        ++files;
        auto view = qpdf_view(f);
        if (!view) continue;
        const auto pages = dovel_model::pages(*doc);
        if (!same_pages(pages, view->pages)) {
            ++other_walk;  // the sweep compares the page walks themselves
            continue;
        }
        ++compared;
        const auto found = compare_marks(*doc, *view, f.name, faults);
        if (found.first + found.second > 0) ++with_marks;
        marks_seen += found.first;
        unusable_seen += found.second;
    }
    // Since skipped files raise no failure, these totals are what shows how much a passing run
    // compared.
    std::cout << fmt::format(
        "marks shard {}: {} files opened, {} compared with qpdf ({} walk their pages otherwise), {} with Redact "
        "annotations: {} marks, {} unusable; {} differ\n",
        GetParam(), files, compared, other_walk, with_marks, marks_seen, unusable_seen, faults.size());
    for (const auto& fault : faults) ADD_FAILURE() << fault;
}

// Range leaves out its end, giving shards 0 to 7, each a test of its own that can be run apart
// from the others.
INSTANTIATE_TEST_SUITE_P(Shards, MarksCorpus, testing::Range(0, kShards));

// A file of every kind of Redact annotation the readers tell apart, read by
// both: areas from QuadPoints (17 numbers, a name in a group, references,
// 1e30 and a value past 32-bit range), Rect fallbacks, direct and mistyped
// entries.
TEST(MarksGenerated, EdgeCasesAsQpdfReadsThem) {
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed; skipping";
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 600 800] >>");
    // Page index 0 has one mark, 22, through its /Rect. The direct entry, 20, 21 and 30 are
    // unusable, and 26 is a highlight that neither reader may count.
    b.object(3, "<< /Type /Page /Parent 2 0 R /Annots [20 0 R 21 0 R << /Subtype /Redact /Rect [0 0 5 5] >> 22 0 R "
                "26 0 R 30 0 R] >>");
    // Page index 1 has three marks, 23, 24 and 25, and two unusable entries, 27 and 28.
    b.object(4, "<< /Type /Page /Parent 2 0 R /Annots [23 0 R 24 0 R 25 0 R 27 0 R 28 0 R] >>");
    // 17 numbers are two whole groups and one left over, 17 % 8 = 1, so the mark is unusable
    // although both groups and the /Rect could be read.
    b.object(20, "<< /Type /Annot /Subtype /Redact /QuadPoints [0 10 10 10 0 0 10 0 20 30 40 30 20 25 40 25 99] "
                 "/Rect [0 0 1 1] >>");
    b.object(21, "<< /Type /Annot /Subtype /Redact /QuadPoints [0 10 /X 10 0 0 10 0] /Rect [0 0 1] >>");
    b.object(22, "<< /Type /Annot /Subtype /Redact /Rect [110 40.5 10 20] >>");
    // Reals: qpdf reads integers past 64 bits as unreadable objects.
    b.object(23, "<< /Type /Annot /Subtype /Redact /QuadPoints [0 0 1000000000000000000000000000000.0 0 0 1 "
                 "1000000000000000000000000000000.0 1.25] >>");
    // The first number is a reference to -3.5, so the box is -3.5 0.1 5.5 6.75.
    b.object(24, "<< /Type /Annot /Subtype /Redact /QuadPoints [29 0 R 0.1 3 0.2 0.3 4 5.5 6.75] >>");
    b.object(25, "<< /Type /Annot /Subtype 31 0 R /Rect [1 2 3 4] >>");
    b.object(26, "<< /Type /Annot /Subtype /Highlight /QuadPoints [0 0 1 0 0 1 1 1] >>");
    // A 1 followed by 39 zeros is finite as a double but not as a float, so the group is
    // unreadable and the good /Rect must not be used in its place.
    b.object(27, "<< /Type /Annot /Subtype /Redact /QuadPoints [0 10 1" + std::string(39, '0') +
                     ".0 10 0 0 10 0] /Rect [7 8 9 10] >>");
    // Four numbers do not fill a group, so the /Rect is not consulted, although its reference
    // leads to a proper rectangle.
    b.object(28, "<< /Type /Annot /Subtype /Redact /QuadPoints [0 1 2 3] /Rect 32 0 R >>");
    b.object(29, "-3.5");
    b.object(30, "<< /Type /Annot /Subtype /Redact >>");
    b.object(31, "/Redact");
    b.object(32, "[5 6 7 8]");
    const std::string text = b.build();
    dovel_testing::TempDir dir;
    const CorpusFile f{dir / "marks.pdf", "marks.pdf", std::nullopt};
    dovel_testing::write_file(f.path, text.data(), text.size());
    auto doc = open(f);
    ASSERT_TRUE(doc);
    auto view = qpdf_view(f);
    ASSERT_TRUE(view);
    std::vector<std::string> faults;
    const auto found = compare_marks(*doc, *view, f.name, faults);
    // Agreement with qpdf would also hold if both readings missed the same entry, so the numbers
    // are fixed here too: four marks, six unusable entries.
    EXPECT_EQ(found, (std::pair<std::size_t, std::size_t>{4, 6}));
    // One page index per unusable entry: four on the first page, two on the second.
    EXPECT_EQ(dovel_redact::marks_checked(*doc).second, (std::vector<std::size_t>{0, 0, 0, 0, 1, 1}));
    for (const auto& fault : faults) ADD_FAILURE() << fault;
}

// ---- content ----

// Pages we refuse whose streams qpdf decodes, each with qpdf's own complaint.
const std::map<std::string, std::string> kUnreadable = {
    {"damaged/qpdf_issue-1688b.pdf",
     "/DecodeParms /Colors 536870913 is beyond any predictor; qpdf: no complaint, gives 1 byte"},
    {"damaged/opf_govdocs-435321.pdf",
     "page 6: the Flate data ends early; qpdf: \"input stream is complete but output may still be valid\""},
    {"images/pdfminer_issue-1057-tiff-predictor.pdf",
     "content stream 4 0 R is /FlateDecode with no data at all; qpdf: no complaint, reads it as empty"},
};

// Files whose content bytes differ from qpdf's, each with its cause: the
// two readers recover damaged streams differently.
const std::map<std::string, std::string> kContentExcused = {
    {"basic/opf_hello_world.pdf", "the content stream's /Length is wrong: qpdf's length recovery keeps the line feed before endstream, ours ends the data before it"},
    {"damaged/opf_T01_001_header-invalid-major-version.pdf", "the content stream's /Length is wrong: qpdf's length recovery keeps the line feed before endstream, ours ends the data before it"},
    {"damaged/opf_T01_005_header-invalid-syntax-replace-char.pdf", "the content stream's /Length is wrong: qpdf's length recovery keeps the line feed before endstream, ours ends the data before it"},
    {"damaged/opf_T02-01_007_document-catalog-type-key-value-pair-missing.pdf", "the content stream's /Length is wrong: qpdf's length recovery keeps the line feed before endstream, ours ends the data before it"},
    {"damaged/opf_T02-02_009_page-tree-wrong-type.pdf", "the content stream's /Length is wrong: qpdf's length recovery keeps the line feed before endstream, ours ends the data before it"},
    {"damaged/opf_T02-03_005_page-object-parent-contains-array.pdf", "the content stream's /Length is wrong: qpdf's length recovery keeps the line feed before endstream, ours ends the data before it"},
    {"damaged/opf_T02-03_009_page-object-mediabox-not-rectangle.pdf", "the content stream's /Length is wrong: qpdf's length recovery keeps the line feed before endstream, ours ends the data before it"},
    {"damaged/opf_T02-04-01_002_resources-basefont-wrong-font.pdf", "the content stream's /Length is wrong: qpdf's length recovery keeps the line feed before endstream, ours ends the data before it"},
    {"damaged/opf_T02-04-01_006_resources_subtype_wrong.pdf", "the content stream's /Length is wrong: qpdf's length recovery keeps the line feed before endstream, ours ends the data before it"},
    {"damaged/opf_T02-05-01_005_invalid-Font-name-operator.pdf", "the content stream's /Length is wrong: qpdf's length recovery keeps the line feed before endstream, ours ends the data before it"},
    {"damaged/opf_T02-05-01_009_Missing_open_paranthesis.pdf", "the content stream's /Length is wrong: qpdf's length recovery keeps the line feed before endstream, ours ends the data before it"},
    {"damaged/opf_T02-05-01_018_position-information-missing.pdf", "the content stream's /Length is wrong: qpdf's length recovery keeps the line feed before endstream, ours ends the data before it"},
    {"damaged/opf_T03_005_number-of-entries-too-few.pdf", "the content stream's /Length is wrong: qpdf's length recovery keeps the line feed before endstream, ours ends the data before it"},
    {"damaged/opf_T03_009_invalid-keyword-entry.pdf", "the content stream's /Length is wrong: qpdf's length recovery keeps the line feed before endstream, ours ends the data before it"},
    {"damaged/opf_T04_004_EOF-incomplete_EOF.pdf", "the content stream's /Length is wrong: qpdf's length recovery keeps the line feed before endstream, ours ends the data before it"},
    {"damaged/opf_T04_017_trailer-no-startxref-keyword.pdf", "the content stream's /Length is wrong: qpdf's length recovery keeps the line feed before endstream, ours ends the data before it"},
    {"damaged/pdfjs_issue15150.pdf", "the content stream's /Length is wrong: qpdf's length recovery keeps the line feed before endstream, ours ends the data before it"},
    {"damaged/pdfjs_issue17554.pdf", "the content stream's /Length is wrong: qpdf's length recovery keeps the line feed before endstream, ours ends the data before it"},
    {"damaged/pdfjs_operator-in-TJ-array.pdf", "the content stream's /Length is wrong: qpdf's length recovery keeps the line feed before endstream, ours ends the data before it"},
    {"damaged/pypdf_issue-297.pdf", "the content stream's /Length is wrong: qpdf's length recovery keeps the line feed before endstream, ours ends the data before it"},
    {"text/pdfminer_issue_1165_linewidth.pdf", "the content stream's /Length is wrong: qpdf's length recovery keeps the line feed before endstream, ours ends the data before it"},
    {"damaged/qpdf_bad24.pdf", "the endstream keyword is misspelt (enxstream): qpdf keeps it and the line after as data, ours ends the data before it"},
    {"damaged/opf_T02-05-01_014_endstream-keyword-missing.pdf", "endstream is missing: the two readers recover different ends of the data (ours 68 bytes, qpdf 65)"},
    {"encrypted/pdfjs_issue15893_reduced.pdf", "qpdf gives the stream still encrypted (random bytes); ours decrypts it to readable content"},
    {"images/qpdf_stream-line-enders.pdf", "the stream keyword is followed by a space before the line end: qpdf skips it and keeps the line feed before endstream, ours keeps the space"},
};

// qpdf's decoded data of the given stream objects: number → bytes, for
// the streams qpdf could decode (none left with a /Filter).
std::optional<std::map<ObjRef, std::vector<std::uint8_t>>> qpdf_streams(const CorpusFile& f,
                                                                        const std::set<ObjRef>& refs) {
    // An empty map means that nothing was decoded, while no value means that the run failed and
    // the file can't be compared.
    std::map<ObjRef, std::vector<std::uint8_t>> out;
    // Without any --json-object argument qpdf would print all objects of the file, so an empty
    // request ends here.
    if (refs.empty()) return out;
    // The generalized level undoes filters such as Flate, LZW and ASCII85 but leaves image
    // compression like DCT in place. A stream qpdf could not fully decode therefore still has its
    // /Filter.
    std::vector<std::string> argv = {"qpdf", "--json=2", "--json-key=qpdf", "--json-stream-data=inline",
                                     "--decode-level=generalized"};
    for (const auto& r : refs) argv.push_back(fmt::format("--json-object={},{}", r.num, r.generation));
    argv.push_back(f.path.string());
    const auto run = dovel_testing::run_tool(dovel_testing::qpdf_with_password(argv, f.password), "", kPeerSeconds);
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    json whole = json::parse(run.out, nullptr, false);
    if (whole.is_discarded() || !whole.contains("qpdf") || whole["qpdf"].size() < 2) return std::nullopt;
    for (const auto& [key, value] : whole["qpdf"][1].items()) {
        // Object keys look like "obj:5 0 R", and dropping four characters leaves the reference.
        // The "trailer" key becomes "ler", which ref_of turns away.
        auto ref = ref_of(json(key.substr(4)));
        if (!ref || !value.contains("stream")) continue;
        const auto& stream = value["stream"];
        // Data that is still filtered would not be comparable with decoded bytes, so the stream is
        // left out and its pages are later treated as not decoded by qpdf.
        if (stream["dict"].contains("/Filter") || !stream.contains("data")) continue;
        auto bytes = dovel_testing::base64(stream["data"].get<std::string>());
        if (bytes) out[*ref] = std::move(*bytes);
    }
    return out;
}

// Up to 24 bytes from `at`, unprintable ones escaped.
std::string shown(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    // Quotes and backslashes are escaped along with the unprintable bytes, because the text is set
    // between quotes in the fault message. A line feed shows as \x0a; a position at the end gives
    // empty text.
    std::string out;
    for (std::size_t k = at; k < bytes.size() && k < at + 24; ++k) {
        const auto c = bytes[k];
        out += c >= 0x20 && c < 0x7f && c != '"' && c != '\\' ? std::string(1, char(c)) : fmt::format("\\x{:02x}", c);
    }
    return out;
}

class ContentCorpus : public testing::TestWithParam<int> {};

TEST_P(ContentCorpus, PageStreamsDecodeAsQpdfDecodesThem) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed; skipping the content corpus check";
    std::size_t files = 0, pages_read = 0, pages_compared = 0, pages_agreeing = 0, refused = 0, excused = 0;
    std::vector<std::string> faults;
    for (const auto& f : shard(GetParam())) {
        auto doc = open(f);
        if (!doc) continue;
        auto view = qpdf_view(f);
        if (!view) continue;
        const auto pages = dovel_model::pages(*doc);
        if (!same_pages(pages, view->pages)) continue;
        ++files;
        // The references of all pages are gathered first, so one qpdf run serves the file and a
        // stream shared by several pages is asked for once.
        std::set<ObjRef> refs;
        for (const auto& p : view->pages)
            for (const auto& c : p["contents"])
                if (auto r = ref_of(c)) refs.insert(*r);
        auto theirs = qpdf_streams(f, refs);
        if (!theirs) continue;
        for (std::size_t index = 0; index < pages.size(); ++index) {
            auto ours = page_streams(*doc, pages[index].dict, index);
            std::vector<ObjRef> listed;
            for (const auto& c : view->pages[index]["contents"])
                if (auto r = ref_of(c)) listed.push_back(*r);
            // True for a page that lists no contents, so such a page is still compared: our
            // reading must then find no referenced stream either.
            const bool qpdf_decodes = std::ranges::all_of(listed, [&](ObjRef r) { return theirs->contains(r); });
            // A page refused here is a fault only if qpdf decodes all its streams and the file is
            // not in kUnreadable. If qpdf can't decode it either, it is counted as refused and
            // nothing more.
            if (!ours) {
                ++refused;
                if (!qpdf_decodes) continue;
                if (kUnreadable.contains(f.name)) {
                    ++excused;
                    continue;
                }
                faults.push_back(fmt::format("{} page {}: refused ({}) where qpdf decodes every stream", f.name,
                                             index + 1, ours.error().message()));
                continue;
            }
            ++pages_read;
            // We read the page but qpdf did not decode it, so there is nothing to hold our bytes
            // against.
            if (!qpdf_decodes) continue;
            ++pages_compared;
            // Our stream entries, references in order, against qpdf's list.
            std::vector<ObjRef> entries;
            std::string differs;
            // bytes[k] belongs to streams[k], so entries that are not references to streams are
            // skipped in place and k stays in step for both lists.
            for (std::size_t k = 0; k < ours->streams.size(); ++k) {
                const auto r = ours->streams[k].as_ref();
                auto held = r ? doc->resolve(ours->streams[k]) : nullptr;
                if (!r || !held || !held->as_stream()) continue;
                entries.push_back(*r);
                if (!theirs->contains(*r)) {
                    differs += fmt::format(" {} not listed by qpdf;", *r);
                } else if (const auto& b = theirs->at(*r); b != ours->bytes[k]) {
                    // The offset of the first difference. If one side is a beginning of the other,
                    // it is the shorter length: with 65 equal bytes and more on our side, it is 65
                    // and qpdf's excerpt is empty.
                    const auto at = std::ranges::mismatch(b, ours->bytes[k]).in1 - b.begin();
                    differs += fmt::format(" {}: {} bytes, qpdf's {}, from byte {} (ours \"{}\", qpdf's \"{}\");", *r,
                                           ours->bytes[k].size(), b.size(), at, shown(ours->bytes[k], at),
                                           shown(b, at));
                }
            }
            // Compares order and repeats as well as the set of streams, so a stream left out or
            // listed twice is caught even when the bytes of the rest agree.
            if (entries != listed) differs += " other streams than qpdf lists;";
            // The excuse is looked up only once a difference is found, so pages of an excused file
            // that agree still count as agreeing.
            if (differs.empty())
                ++pages_agreeing;
            else if (kContentExcused.contains(f.name))
                ++excused;
            else
                faults.push_back(fmt::format("{} page {}:{}", f.name, index + 1, differs));
        }
    }
    // With no page compared the share is given as 100, which avoids a division by zero.
    std::cout << fmt::format(
        "content shard {}: {} files, {} pages read, {} refused; {} pages qpdf decodes, {} agree ({:.2f}%), "
        "{} excused\n",
        GetParam(), files, pages_read, refused, pages_compared, pages_agreeing,
        pages_compared ? 100.0 * pages_agreeing / pages_compared : 100.0, excused);
    for (const auto& fault : faults) ADD_FAILURE() << fault;
}

INSTANTIATE_TEST_SUITE_P(Shards, ContentCorpus, testing::Range(0, kShards));

// ---- localisation ----

// Files whose localised save is excused, each with its cause.
const std::map<std::string, std::string> kLocalizeExcused = {};

// The pages of a file drawn by pdftoppm at 50 dpi, in page order.
std::optional<std::vector<std::string>> drawn(const fs::path& file, const std::optional<std::string>& password,
                                              const fs::path& folder) {
    // Give each call a folder of its own: whatever files lie in it after the run are read back as
    // pages.
    return corpus_files::drawn(file, password, folder, 50);
}

class LocalizeCorpus : public testing::TestWithParam<int> {};

// Each file passes through up to three gates: localising and saving must succeed, qpdf must find
// no new error, and the drawings must match. The first fault found is the one reported for the
// file.
TEST_P(LocalizeCorpus, OwnResourcesSaveAndDrawTheSame) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdftoppm"))
        GTEST_SKIP() << "qpdf or pdftoppm not installed; skipping the localisation corpus check";
    std::size_t files = 0, unchanged = 0, changed = 0, passed = 0, pages_drawn = 0, excused = 0;
    std::vector<std::string> faults, undrawn;
    for (const auto& f : shard(GetParam())) {
        auto doc = open(f);
        if (!doc) continue;
        ++files;
        std::vector<std::size_t> all(dovel_model::pages(*doc).size());
        for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
        auto copy = *doc;
        std::string fault;
        if (auto done = localize_resources(copy, all); !done) {
            fault = "localisation failed: " + done.error().message();
        } else if (copy.modified_objects().empty()) {
            ++unchanged;
            continue;
        }
        // Counts files whose localisation failed too, so passes, excuses and faults add up to this
        // number.
        ++changed;
        if (fault.empty()) {
            dovel_cos::writer::WriteOptions options;
            options.id_seed = 1;
            auto bytes = dovel_cos::writer::write_full(copy, options);
            if (!bytes) {
                fault = "the save was refused: " + bytes.error().message();
            } else {
                dovel_testing::TempDir dir;
                const auto saved = dir / "saved.pdf";
                dovel_testing::write_file(saved, bytes->data(), bytes->size());
                const auto before = dovel_testing::peer_run(
                    dovel_testing::qpdf_with_password({"qpdf", "--check", f.path.string()}, f.password), kPeerSeconds);
                const auto after = dovel_testing::run_tool(
                    dovel_testing::qpdf_with_password({"qpdf", "--check", saved.string()}, f.password), "",
                    kPeerSeconds);
                // qpdf exits with 2 for errors and 3 for warnings. Only an error the original did
                // not already have is held against the save; warnings alone pass.
                if (after.exit_code == 2 && before.exit_code != 2) {
                    fault = "qpdf --check finds errors: " + after.out.substr(0, 300);
                } else {
                    // The two drawings go into separate folders of a directory made for this file,
                    // so neither picks up the other's pages.
                    auto a = drawn(f.path, f.password, dir / "a");
                    auto b = drawn(saved, f.password, dir / "b");
                    if (a && b) {
                        pages_drawn += a->size();
                        // Compares the number of pages and the bytes of every image, so a single
                        // changed pixel is a fault.
                        if (*a != *b) fault = fmt::format("{} pages drawn, not all the same", a->size());
                    } else if (a) {
                        fault = "pdftoppm can't draw the saved file";
                    } else {
                        // Without a drawing of the original there is nothing to compare with. The
                        // name is listed after the totals, and the file passes on qpdf's check
                        // alone.
                        undrawn.push_back(f.name);
                    }
                }
            }
        }
        if (fault.empty()) {
            ++passed;
        } else if (kLocalizeExcused.contains(f.name)) {
            ++excused;
        } else {
            faults.push_back(f.name + ": " + fault);
        }
    }
    std::cout << fmt::format(
        "localisation shard {}: {} files opened, {} without inheriting pages, {} localised: {} pass ({} pages "
        "drawn), {} excused; {} faults\n",
        GetParam(), files, unchanged, changed, passed, pages_drawn, excused, faults.size());
    for (const auto& name : undrawn) std::cout << "  pdftoppm can't draw the original: " << name << "\n";
    for (const auto& fault : faults) ADD_FAILURE() << fault;
}

INSTANTIATE_TEST_SUITE_P(Shards, LocalizeCorpus, testing::Range(0, kShards));

// A generated file whose pages inherit from two page-tree nodes (a direct
// dictionary with a font and a form, and a reference), some pages
// localised: the save checks clean and draws the same.
TEST(LocalizeGenerated, SharedInheritedResourcesSaveAndDrawTheSame) {
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdftoppm"))
        GTEST_SKIP() << "qpdf or pdftoppm not installed; skipping";
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // The pages in tree order are 3, 4, 11 and 12, indices 0 to 3. /Count is 4 because it counts
    // leaf pages, not the three direct kids.
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 10 0 R] /Count 4 /MediaBox [0 0 200 200] "
                "/Resources << /Font << /F1 6 0 R >> /XObject << /X1 7 0 R >> >> >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
    // One content stream serves all four pages and names its font and form only as /F1 and /X1, so
    // what is drawn depends wholly on the resources a page ends up with.
    b.stream(5, "", "BT /F1 24 Tf 20 100 Td (Inherited) Tj ET /X1 Do");
    b.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.stream(7, "/Type /XObject /Subtype /Form /BBox [0 0 50 50]", "0 0 1 rg 0 0 50 50 re f");
    b.object(8, "<< /Font << /F1 9 0 R >> /XObject << /X1 7 0 R >> >>");
    // The nearer node maps /F1 to Courier where the root maps it to Helvetica. A page given the
    // wrong node's resources would be drawn in another font and fail the comparison.
    b.object(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    b.object(10, "<< /Type /Pages /Parent 2 0 R /Kids [11 0 R 12 0 R] /Count 2 /Resources 8 0 R >>");
    b.object(11, "<< /Type /Page /Parent 10 0 R /Contents 5 0 R >>");
    b.object(12, "<< /Type /Page /Parent 10 0 R /Contents 5 0 R >>");
    const std::string text = b.build();
    dovel_testing::TempDir dir;
    const auto original = dir / "original.pdf";
    dovel_testing::write_file(original, text.data(), text.size());
    const CorpusFile f{original, "original.pdf", std::nullopt};
    // One page whose sibling goes on inheriting, one page from each node, then all four. The lists
    // differ in length, and the length names the saved file and the drawing folders; another list
    // of the same length would mix its drawings with the earlier ones.
    for (const std::vector<std::size_t>& listed : std::vector<std::vector<std::size_t>>{{0}, {0, 2}, {0, 1, 2, 3}}) {
        // Opened anew for each list, so no round starts from pages localised in the one before.
        auto doc = open(f);
        ASSERT_TRUE(doc);
        ASSERT_TRUE(localize_resources(*doc, listed));
        dovel_cos::writer::WriteOptions options;
        options.id_seed = 1;
        auto bytes = dovel_cos::writer::write_full(*doc, options);
        ASSERT_TRUE(bytes) << bytes.error().message();
        const auto saved = dir / fmt::format("saved{}.pdf", listed.size());
        dovel_testing::write_file(saved, bytes->data(), bytes->size());
        const auto check = dovel_testing::run_tool({"qpdf", "--check", saved.string()});
        // Stricter than the corpus check: this file is generated whole, so warnings, exit code 3,
        // fail as well.
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
        auto a = drawn(original, std::nullopt, dir / fmt::format("a{}", listed.size()));
        auto c = drawn(saved, std::nullopt, dir / fmt::format("b{}", listed.size()));
        ASSERT_TRUE(a && c);
        EXPECT_EQ(a->size(), 4u);
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print the image bytes on a failure.
        EXPECT_TRUE(*a == *c) << listed.size() << " pages localised";
    }
}

}  // namespace
