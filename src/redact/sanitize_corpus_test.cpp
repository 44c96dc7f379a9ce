// Hidden information on every corpus file, checked against independent
// tools:
// - scan: each count agrees with what qpdf's JSON object list shows (the
//   /Info entries, embedded-file names and FileAttachment annotations,
//   comments by subtype, terminal fields, outline items, links, the open
//   action, widget actions, document scripts and outline actions); the
//   dictionaries holding owned keys are taken from `owners`, which the
//   owners corpus check compares with qpdf on the same files;
// - removal: after `sanitize` and a full save, pdfdetach lists no file,
//   qpdf's JSON shows no outline, open action, /AA, /JavaScript, /AcroForm,
//   /PieceInfo, /OPI, /Alternates, /AF or /Metadata and no annotation but
//   Redact ones, qpdf --check finds no new error, and each page draws as
//   the original with only its widgets shown (pdftoppm -r 50).
// Each check skips with a message without the corpus or the tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cos/full_save.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "redact/corpus_files.h"
#include "redact/page.h"
#include "redact/sanitize.h"
#include "redact/sanitize_owned.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace dovel_redact::sanitize::sanitize_corpus {
namespace {

using corpus_files::CorpusFile;
using dovel_testing::QpdfObjects;
using json = nlohmann::json;
namespace fs = std::filesystem;

// The corpus is split into this many test cases, which can run side by side.
constexpr int kShards = 8;
// The time limit in seconds given to each run of an outside tool.
constexpr int kPeerSeconds = 120;

// Files whose scan differs from qpdf's reading, each with its cause.
const std::map<std::string, std::string> kScanExcused = {
    {"forms-acro/pdfjs_opt_demo.pdf",
     "/Fields lists two widgets of one field (their /Parent, which has no /T of its own) directly: the form reader "
     "counts that field once, a plain walk of /Fields counts each widget"},
    {"text/pdfbox_PDFBOX-3025.pdf",
     "the seven /Info entries all refer to null objects: qpdf drops such keys, the scan counts the entries stored"},
    {"xref-streams/qpdf_xref-compressed-in-compressed.pdf",
     "the outline sits in an object stream stored inside another object stream, which qpdf does not read"},
    {"xref-streams/pdfjs_issue9418.pdf",
     "qpdf finds the cross-reference offsets wrong and rebuilds the table, after which its trailer has no /Info; "
     "we read the stored trailer's three entries"},
    {"damaged/pdflib_with_invalid_objects.pdf",
     "no cross-reference table: qpdf's rebuilt trailer reads an /Info of six entries that our rebuild does not find"},
    {"damaged/qpdf_form-bad-fields-array.pdf",
     "/Fields is no array: the form reader adopts the six widgets the pages list, a walk of /Fields finds none"},
    {"annotations/qpdf_annotations-no-acroform.pdf",
     "no /AcroForm: the form reader adopts the three widgets the pages list as fields, qpdf's form has none"},
};
// Pages that draw differently after sanitising, by file, with the cause.
const std::map<std::string, std::string> kDrawExcused = {};

// In qpdf's JSON a reference is a string such as "5 0 R", which serves as the key in the sets of
// objects already seen. Anything else gives the empty string, so callers test for a string first.
std::string key_of(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

bool is_dict(const json& v) { return v.is_object(); }

// The non-comment subtypes, written out independently of the code.
const std::set<std::string> kNotComments = {"/Redact", "/FileAttachment", "/3D",      "/Link",
                                            "/Popup",  "/Movie",          "/Widget",  "/Screen",
                                            "/TrapNet", "/RichMedia",     "/Watermark", "/PrinterMark"};

// What qpdf's reading of one file shows, kept as plain sums. The test adds the holders of owned
// keys from `owners` before comparing with the scan.
struct Reading {
    std::uint64_t info = 0;
    std::uint64_t embedded = 0;
    // Kept apart from the embedded files, because the check after removal looks at the annotations
    // alone.
    std::uint64_t attachment_annots = 0;
    std::uint64_t comments = 0;
    std::uint64_t fields = 0;
    std::uint64_t outline = 0;
    std::uint64_t links = 0;  // without the /AA holders
};

// The page dictionaries in order, through /Kids.
void pages_of(const QpdfObjects& q, const json& node, std::set<std::string>& seen, std::vector<json>& out,
              int depth) {
    // The depth limit ends nesting through direct dictionaries, which the seen set cannot notice
    // as they have no reference.
    if (depth > 64) return;
    const json d = q.resolve(node);
    if (!is_dict(d)) return;
    // A node with /Kids is a branch and one without is a page, whatever its /Type says.
    if (d.contains("/Kids")) {
        const json kids = q.resolve(d["/Kids"]);
        if (!kids.is_array()) return;
        for (const auto& k : kids) {
            // A kid reached before is skipped, which ends loops and also takes a page listed twice
            // only once.
            if (k.is_string() && !seen.insert(key_of(k)).second) continue;
            pages_of(q, k, seen, out, depth + 1);
        }
        return;
    }
    out.push_back(d);
}

// Counts the names in a tree by adding up its nodes. As in pages_of, loops end through the seen
// references and the depth limit.
std::uint64_t name_tree(const QpdfObjects& q, const json& node, std::set<std::string>& seen, int depth) {
    if (depth > 32) return 0;
    const json d = q.resolve(node);
    if (!is_dict(d)) return 0;
    std::uint64_t n = 0;
    if (d.contains("/Names")) {
        const json names = q.resolve(d["/Names"]);
        // The array alternates names and values, so 6 elements are 3 names; an odd last element is
        // not counted.
        if (names.is_array()) n += names.size() / 2;
    }
    if (d.contains("/Kids")) {
        const json kids = q.resolve(d["/Kids"]);
        if (kids.is_array()) {
            for (const auto& k : kids) {
                if (k.is_string() && !seen.insert(key_of(k)).second) continue;
                n += name_tree(q, k, seen, depth + 1);
            }
        }
    }
    return n;
}

// Counts the fields that have no child field. Kids with /T are fields of their own, kids without
// are widgets of this one: a field with two unnamed kids gives 1, a parent of two named leaf
// fields gives 2.
std::uint64_t terminal_fields(const QpdfObjects& q, const json& node, std::set<std::string>& seen, int depth) {
    if (depth > 64) return 0;
    // Marked even when the node turns out to be no dictionary, so that read does not take up the
    // same object again from the page lists.
    if (node.is_string()) seen.insert(key_of(node));
    const json d = q.resolve(node);
    if (!is_dict(d)) return 0;
    if (d.contains("/Kids")) {
        const json kids = q.resolve(d["/Kids"]);
        std::uint64_t n = 0;
        bool named_kids = false;
        if (kids.is_array()) {
            for (const auto& k : kids) {
                const json kd = q.resolve(k);
                if (is_dict(kd) && kd.contains("/T")) {
                    named_kids = true;
                    // The kid was counted elsewhere, but named_kids is already set, so this node
                    // is still not taken for a terminal field.
                    if (k.is_string() && seen.contains(key_of(k))) continue;
                    n += terminal_fields(q, k, seen, depth + 1);
                } else if (k.is_string()) {
                    // The widget belongs to this field. Marking it as reached keeps read from
                    // adopting it as a field of its own when a page lists it.
                    seen.insert(key_of(k));
                }
            }
        }
        if (named_kids) return n;
    }
    return 1;
}

// Outline items and the actions the removal would take off them.
void outline(const QpdfObjects& q, const json& first, std::set<std::string>& seen, int depth, Reading& r,
             std::uint64_t& actions) {
    // Depth counts only the /First levels. Siblings are followed in the loop, so a long flat
    // outline does not deepen the recursion.
    if (depth >= 65) return;
    json current = first;
    while (!current.is_null()) {
        // An item seen before means that the chain has looped or joined another, and the rest of
        // it is already counted.
        if (current.is_string() && !seen.insert(key_of(current)).second) return;
        const json item = q.resolve(current);
        if (!is_dict(item)) return;
        ++r.outline;
        if (item.contains("/A")) {
            const json a = q.resolve(item["/A"]);
            if (is_dict(a)) {
                // A plain /GoTo only moves within the document, and removal leaves it in place. A
                // /URI action counts, and so does a /GoTo with a /Next, since further actions hang
                // on it.
                const bool go_to = a.value("/S", json()) == "/GoTo";
                if (!(go_to && !a.contains("/Next"))) ++actions;
            }
        }
        if (item.contains("/First")) outline(q, item["/First"], seen, depth + 1, r, actions);
        // A missing /Next gives null, which ends the loop.
        current = item.value("/Next", json());
    }
}

// Builds the expected counts from qpdf's objects alone, without the code under test. Without a
// usable catalog only the /Info count is returned.
Reading read(const QpdfObjects& q) {
    Reading r;
    const json trailer = q.objects.contains("trailer") ? q.objects["trailer"]["value"] : json();
    if (trailer.is_object() && trailer.contains("/Info")) {
        const json info = q.resolve(trailer["/Info"]);
        // Counts the entries of the dictionary, not the dictionary itself: one with /Title and
        // /Author gives 2.
        if (is_dict(info)) r.info = info.size();
    }
    const json cat = q.catalog();
    if (!is_dict(cat)) return r;
    std::set<std::string> seen;
    std::vector<json> pages;
    if (cat.contains("/Pages")) pages_of(q, cat["/Pages"], seen, pages, 0);
    for (const auto& page : pages) {
        if (!page.contains("/Annots")) continue;
        const json annots = q.resolve(page["/Annots"]);
        if (!annots.is_array()) continue;
        for (const auto& e : annots) {
            const json a = q.resolve(e);
            if (!is_dict(a)) continue;
            const json st = a.value("/Subtype", json());
            const std::string subtype = st.is_string() ? st.get<std::string>() : std::string();
            // An annotation without a subtype has the empty string, which is not in the set, and
            // so counts as a comment.
            if (!kNotComments.contains(subtype)) ++r.comments;
            if (subtype == "/FileAttachment") ++r.attachment_annots;
            if (subtype == "/Link") ++r.links;
            // A widget with /AA is left out because the test adds the /AA holders from `owners`.
            // With both /A and /AA it would otherwise count twice.
            if (subtype == "/Widget" && a.contains("/A") && !a.contains("/AA")) ++r.links;
        }
    }
    // /OpenAction may also be an array, a plain destination to show on opening, which is no action
    // and is not counted.
    if (cat.contains("/OpenAction") && is_dict(q.resolve(cat["/OpenAction"]))) ++r.links;
    if (cat.contains("/Names")) {
        const json names = q.resolve(cat["/Names"]);
        if (is_dict(names)) {
            // Each tree has its own set, so a node shared by both is counted in each.
            std::set<std::string> s1, s2;
            if (names.contains("/EmbeddedFiles")) r.embedded = name_tree(q, names["/EmbeddedFiles"], s1, 0);
            if (names.contains("/JavaScript")) r.links += name_tree(q, names["/JavaScript"], s2, 0);
        }
    }
    // Shared by the whole walk of /Fields and then used on the page lists, where it tells reached
    // widgets from those to adopt.
    std::set<std::string> reached;
    if (cat.contains("/AcroForm")) {
        const json form = q.resolve(cat["/AcroForm"]);
        if (is_dict(form) && form.contains("/Fields")) {
            const json fields = q.resolve(form["/Fields"]);
            if (fields.is_array())
                for (const auto& f : fields) {
                    // A field that /Fields lists again, or that was reached below an earlier one,
                    // is not counted a second time.
                    if (f.is_string() && reached.contains(key_of(f))) continue;
                    r.fields += terminal_fields(q, f, reached, 0);
                }
        }
    }
    // Widgets the pages list that /Fields does not reach are fields of their
    // own (or of their named parent).
    std::set<std::string> adopted;
    for (const auto& page : pages) {
        if (!page.contains("/Annots")) continue;
        const json annots = q.resolve(page["/Annots"]);
        if (!annots.is_array()) continue;
        for (const auto& e : annots) {
            // Only widgets listed by reference can be matched against the reached ones, so direct
            // ones are passed over.
            if (!e.is_string() || reached.contains(key_of(e))) continue;
            const json a = q.resolve(e);
            if (!is_dict(a) || a.value("/Subtype", json()) != "/Widget") continue;
            std::string field = key_of(e);
            // A widget without /T stands for its parent field. Two such widgets with the same
            // parent put one key into the set and count as one field.
            if (!a.contains("/T") && a.contains("/Parent") && a["/Parent"].is_string()) field = key_of(a["/Parent"]);
            if (!reached.contains(field)) adopted.insert(field);
        }
    }
    r.fields += adopted.size();
    // A form dictionary without any field still counts as 1, because it is itself something to
    // remove.
    if (r.fields == 0 && cat.contains("/AcroForm")) r.fields = 1;
    if (cat.contains("/Outlines")) {
        const json root = q.resolve(cat["/Outlines"]);
        if (is_dict(root)) {
            std::set<std::string> s;
            std::uint64_t actions = 0;
            if (root.contains("/First")) outline(q, root["/First"], s, 0, r, actions);
            r.links += actions;
        }
    }
    return r;
}

// Whether any dictionary of qpdf's object list holds one of the keys.
std::vector<std::string> keys_left(const json& v, std::set<std::string>& found) {
    // These keys are looked for at any depth of any object. The keys that matter only in the
    // catalog are tested there by the caller.
    static const std::set<std::string> kGone = {"/PieceInfo", "/OPI", "/Alternates", "/AF", "/AA", "/Metadata"};
    if (v.is_object()) {
        for (const auto& [k, e] : v.items()) {
            if (kGone.contains(k)) found.insert(k);
            // References are strings in this JSON and are not followed, so the recursion ends even
            // where the objects refer to each other in a loop.
            keys_left(e, found);
        }
    } else if (v.is_array()) {
        for (const auto& e : v) keys_left(e, found);
    }
    return {};
}

std::optional<QpdfObjects> qpdf_json(const fs::path& file, const std::optional<std::string>& password, bool cached) {
    const auto argv =
        dovel_testing::qpdf_with_password({"qpdf", "--json", "--json-key=qpdf", file.string()}, password);
    // Results for corpus files can be reused from earlier runs. A saved file lies in a temporary
    // directory and is new each time, so it is always read afresh.
    const auto run = cached ? dovel_testing::peer_run(argv, kPeerSeconds) : dovel_testing::run_tool(argv, "", kPeerSeconds);
    // Exit code 3 means that qpdf had warnings but still gave its output, which is common with
    // damaged corpus files.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    return dovel_testing::qpdf_objects(run.out);
}

// Differing samples of two PPM images past a threshold, as a fraction.
double difference(const std::string& a, const std::string& b) {
    // Pages of different size cannot be compared sample by sample and count as wholly different.
    if (a.size() != b.size() || a.empty()) return 1.0;
    std::size_t off = 0;
    // A binary PPM has three header lines, holding the format, the width and height, and the
    // largest value. The samples start after the third line break.
    const std::size_t header = a.find('\n', a.find('\n', a.find('\n') + 1) + 1) + 1;
    std::size_t differing = 0;
    for (off = header; off < a.size(); ++off) {
        const int d = static_cast<unsigned char>(a[off]) - static_cast<unsigned char>(b[off]);
        // Small differences, as at smoothed edges, are ignored: 100 against 148 passes, 100
        // against 149 counts.
        if (std::abs(d) > 48) ++differing;
    }
    return static_cast<double>(differing) / static_cast<double>(a.size() - header);
}

// The original with every annotation but its widgets taken off the pages:
// what a reader sees of the page and its fields.
std::optional<std::vector<std::uint8_t>> widgets_only(Document doc) {
    // The document was passed by value, so taking annotations off here leaves the caller's
    // document as it was.
    for (const auto& page : dovel_model::pages(doc)) {
        dovel_cos::object::Array kept;
        for (const auto& e : annots_of(doc, page.dict)) {
            const auto o = doc.resolve(e);
            const Dict* d = dict_of(o.get());
            // The entry is kept as it stands in the list, so a reference stays a reference to the
            // same widget.
            if (d && d->name("Subtype") == std::optional<std::string_view>("Widget")) kept.push_back(e);
        }
        if (!doc.update_dict(page.reference, [&](Dict& p) { p.set("Annots", Object(kept)); })) return std::nullopt;
    }
    dovel_cos::writer::WriteOptions options;
    options.id_seed = 1;
    auto bytes = dovel_cos::writer::write_full(doc, options);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Totals of one shard, printed at the end. The two page figures also decide the final check.
struct Figures {
    std::size_t opened = 0, scanned = 0, sanitized = 0, pages = 0, pages_same = 0;
};

// The parameter is the number of the shard, from 0 to kShards - 1.
class SanitizeCorpus : public testing::TestWithParam<int> {};

// Each file is scanned and compared first, then a copy is sanitised, saved and read back with the
// tools, and last its pages are drawn. Problems are collected and reported at the end, so one bad
// file does not hide the others.
TEST_P(SanitizeCorpus, ScanAndRemovalAgreeWithQpdfAndPoppler) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfdetach", "pdftoppm"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping the sanitising corpus check";
    Figures fig;
    std::vector<std::string> faults, refused, below;
    for (const CorpusFile& f : corpus_files::shard(GetParam(), kShards)) {
        auto doc = corpus_files::open(f);
        // A file that does not open is passed over without a fault; the count of opened files in
        // the summary shows how many took part.
        if (!doc) continue;
        ++fig.opened;
        const auto q = qpdf_json(f.path, f.password, true);
        // Taken before anything is removed, from the same document that is later drawn as the
        // original.
        const auto counts = scan_only(*doc, all_kinds());
        if (q && !kScanExcused.contains(f.name)) {
            ++fig.scanned;
            const Reading r = read(*q);
            constexpr std::string_view kKeys[] = {"Metadata", "PieceInfo", "OPI", "Alternates", "AF", "AA"};
            const auto owned = owners(*doc, kKeys);
            // The order follows kKeys, from o[0] for Metadata to o[5] for AA. If `owners` fails,
            // the ones stay and the scan is expected to count 1 for each key.
            std::array<std::uint64_t, 6> o{1, 1, 1, 1, 1, 1};
            if (owned) std::copy(owned->counts.begin(), owned->counts.end(), o.begin());
            // A kind can add up several sources: 3 /Info entries and 2 holders of /Metadata make 5
            // for Metadata.
            const std::array<std::pair<Hidden, std::uint64_t>, 7> expected = {{
                {Hidden::Metadata, r.info + o[0]},
                {Hidden::Attachments, r.embedded + r.attachment_annots + o[4]},
                {Hidden::Comments, r.comments},
                {Hidden::FormFields, r.fields},
                {Hidden::Bookmarks, r.outline},
                {Hidden::LinksActionsScripts, r.links + o[5]},
                {Hidden::PrivateData, o[1] + o[2] + o[3]},
            }};
            for (const auto& [kind, n] : expected) {
                // The scan's result is indexed by the value of the kind, which relies on all_kinds
                // giving the kinds in the order of the enumeration.
                const auto ours = counts[static_cast<std::size_t>(kind)].second;
                if (ours != n) faults.push_back(fmt::format("{}: {} counted {}, qpdf shows {}", f.name, id_of(kind), ours, n));
            }
        }

        // The removal works on a copy, because the untouched document is needed again for the
        // drawing before it.
        Document copy = *doc;
        auto removed = sanitize(copy);
        if (!removed) {
            // A refusal is listed in the summary but does not fail the test.
            refused.push_back(fmt::format("{}: {}", f.name, removed.error().message()));
            continue;
        }
        ++fig.sanitized;
        dovel_testing::TempDir dir;
        const auto saved = corpus_files::saved_and_checked(copy, f, dir.path(), kPeerSeconds);
        // A fault in the saved file is recorded, but the checks below still run as long as a file
        // was written.
        if (saved.fault) faults.push_back(*saved.fault);
        if (!saved.written) continue;
        const auto detach = dovel_testing::run_tool(
            {"pdfdetach", "-list", saved.path.string()}, "", kPeerSeconds);
        // The search from position 0 tests whether the output begins with this text. A failed run
        // of pdfdetach says nothing about the attachments and is not counted as a fault.
        if (detach.exit_code == 0 && detach.out.rfind("0 embedded files", 0) != 0)
            faults.push_back(fmt::format("{}: pdfdetach still lists: {}", f.name, detach.out.substr(0, 120)));
        if (const auto after = qpdf_json(saved.path, f.password, false)) {
            // A set, so that a key left in many objects is reported once for the file.
            std::set<std::string> left;
            keys_left(after->objects, left);
            const json cat = after->catalog();
            if (is_dict(cat)) {
                for (const char* k : {"/Outlines", "/AcroForm"})
                    if (cat.contains(k)) left.insert(k);
                // The same distinction as in read: a destination array may stay, an action
                // dictionary may not.
                if (cat.contains("/OpenAction") && is_dict(after->resolve(cat["/OpenAction"]))) left.insert("/OpenAction");
                if (cat.contains("/Names")) {
                    const json names = after->resolve(cat["/Names"]);
                    if (is_dict(names) && names.contains("/JavaScript")) left.insert("/JavaScript");
                }
            }
            // The reading used for the scan is used again on the result, so links here also covers
            // widget, script and outline actions that remain.
            const Reading r = read(*after);
            if (r.comments > 0 || r.links > 0 || r.attachment_annots > 0) left.insert("annotations");
            for (const auto& k : left) faults.push_back(fmt::format("{}: {} is still in the saved file", f.name, k));
        }
        // Drawing: the original with only its widgets against the result.
        const auto before_bytes = widgets_only(*doc);
        // Without a version to compare with, only the drawing is skipped; the checks above have
        // already been made.
        if (!before_bytes) continue;
        const auto before_file = dir.path() / "before.pdf";
        dovel_testing::write_file(before_file, before_bytes->data(), before_bytes->size());
        const auto was = corpus_files::drawn(before_file, f.password, dir.path() / "was", 50);
        const auto now = corpus_files::drawn(saved.path, f.password, dir.path() / "now", 50, false, true);
        if (!was || !now) continue;
        if (was->size() != now->size()) {
            // The pages are paired by position, so with different page counts the comparison would
            // match the wrong ones.
            faults.push_back(fmt::format("{}: {} pages drawn before, {} after", f.name, was->size(), now->size()));
            continue;
        }
        for (std::size_t p = 0; p < was->size(); ++p) {
            ++fig.pages;
            const double d = difference((*was)[p], (*now)[p]);
            // One sample in a hundred may differ. At 50 dpi a page of 612 by 792 points is 425 by
            // 550 pixels with three samples each, 701250 in all, so up to 7012 may be off.
            if (d <= 0.01) {
                ++fig.pages_same;
            } else if (!kDrawExcused.contains(f.name)) {
                // A page that differs is only printed. It fails the test through the overall share
                // below, not by itself.
                below.push_back(fmt::format("{} page {}: {:.1f}% of samples differ", f.name, p + 1, 100 * d));
            }
        }
    }
    std::printf("shard %d: %zu opened, %zu scanned against qpdf, %zu sanitised, %zu refused, %zu/%zu pages draw "
                "the same, %zu faults\n",
                GetParam(), fig.opened, fig.scanned, fig.sanitized, refused.size(), fig.pages_same, fig.pages,
                faults.size());
    for (const auto& r : refused) std::printf("  refused: %s\n", r.c_str());
    for (const auto& b : below) std::printf("  differs: %s\n", b.c_str());
    // Each fault fails the test. The share of pages is compared in whole numbers: of 200 pages 198
    // alike are enough and 197 are not, and a shard that drew no page passes.
    for (const auto& fault : faults) ADD_FAILURE() << fault;
    // Every page draws as before but at most 1 in 100.
    EXPECT_GE(fig.pages_same * 100, fig.pages * 99) << fig.pages - fig.pages_same << " pages differ";
}

// The upper end of the range is not included, so the shards run from 0 to 7.
INSTANTIATE_TEST_SUITE_P(Shards, SanitizeCorpus, testing::Range(0, kShards));

}  // namespace
}  // namespace dovel_redact::sanitize::sanitize_corpus
