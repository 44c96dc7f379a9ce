// Tag reading and editing over every file of the tagged and pdfa corpus
// categories, against independent tools: the text each page's marked content
// draws against pdftotext's text of the page; bookmarks made from the tagged
// headings against the headings of qpdf's objects and the outline qpdf reads
// back; and structure edits (a tag's title, the reading order, a decorative
// figure) saved, checked by qpdf, seen in qpdf's objects and drawn by
// pdftoppm exactly as before.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "a11y/alt.h"
#include "a11y/headings.h"
#include "a11y/structure.h"
#include "a11y/tags.h"
#include "engine/session.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"
#include "testing/word_order.h"

namespace dovel_engine {
namespace tags_corpus {

namespace fs = std::filesystem;
using dovel_engine::session::Session;
using nlohmann::json;

// Corpus categories walked by the three tests below, in this order. Each one is also the first
// part of the names that name_of gives.
const char* const kCategories[] = {"tagged", "pdfa"};

// Joins the file lists of the categories one after the other, without removing duplicates. The
// loop variable is a plain reference so that each path can be moved out of the temporary list.
std::vector<fs::path> corpus_files() {
    std::vector<fs::path> out;
    for (const char* c : kCategories)
        for (auto& p : dovel_testing::corpus_pdfs(c)) out.push_back(std::move(p));
    return out;
}

// The path below the corpus root, so the category stays in the name, as in
// "tagged/pdfjs_issue21346.pdf". The keys of kParentTreeKept have this form and are looked up by
// exact match, so changing the form here would lose those excuses.
std::string name_of(const fs::path& p) { return fs::relative(p, dovel_testing::corpus_dir()).string(); }

// One session holding one document. cos() follows the document and its editor without checking
// either, which holds because open() hands out an Open only after both were found.
struct Open {
    Session session;
    session::DocId id{};
    const dovel_cos::document::Document& cos() const { return session.get(id)->editor->cos; }
};

// Reads and opens one corpus file. Null means the file could not be read, the session refused it,
// or it has no editor; the tests then skip the file instead of failing.
std::unique_ptr<Open> open(const fs::path& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return nullptr;
    auto o = std::make_unique<Open>();
    auto id = o->session.open(path.filename().string(), path,
                              std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), std::nullopt);
    // The three conditions run from left to right, each guarding the next: the id must exist
    // before it is looked up, and the document before its editor is read. The id is stored only
    // after all of them hold.
    if (!id || !o->session.get(*id) || !o->session.get(*id)->editor) return nullptr;
    o->id = *id;
    return o;
}

// pdftotext's text of each page (-raw, content order), split at form feeds.
std::vector<std::string> pdftotext_pages(const fs::path& path) {
    // The exit code is not looked at. A run that prints nothing gives a list of one empty page,
    // not an empty list.
    const auto run = dovel_testing::peer_run({"pdftotext", "-raw", "-enc", "UTF-8", path.string(), "-"}, 120);
    std::vector<std::string> out;
    std::size_t start = 0;
    const std::string& t = run.out;
    // The index runs one past the last character so that text after the last form feed is kept
    // too. "A\fB\f" gives "A", "B" and a last empty string, so the list can be one longer than the
    // page count; callers go by page index, not by its size.
    for (std::size_t i = 0; i <= t.size(); ++i) {
        if (i == t.size() || t[i] == '\f') {
            out.push_back(t.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// Uses the same squeezed function the title check calls, but passes 1,048,576 where that check
// passes 256, so the shorter figure is applied in one place only.
std::string squeeze(const std::string& text) { return dovel_a11y::headings::squeezed(text, 1u << 20); }

// For each page, joins the text of its marked content and scores the words against pdftotext's
// words for the same page. A low page is only printed; the test fails on a median below 0.95 or on
// too few pages. Files without a structure tree are passed over.
TEST(TagsCorpus, McidTextsAgreeWithPdftotext) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not found";
    std::vector<double> figures;
    std::vector<std::string> low;
    std::size_t files = 0;
    for (const auto& path : corpus_files()) {
        // Asked before the file is opened, so a file on the slow list costs neither a parse nor a
        // pdftotext run.
        if (dovel_testing::pdftotext_too_slow(name_of(path))) continue;
        auto doc = open(path);
        if (!doc || !dovel_a11y::structure::tree_root(doc->cos())) continue;
        const auto pages = dovel_model::pages(doc->cos());
        const auto theirs_pages = pdftotext_pages(path);
        bool counted = false;
        // Pages are paired by index and the loop ends with the shorter list, so neither side is
        // read past its end.
        for (std::size_t i = 0; i < pages.size() && i < theirs_pages.size(); ++i) {
            const auto texts = dovel_a11y::headings::mcid_texts(doc->cos(), pages[i]);
            // A page without marked content has nothing to compare and gets no score, rather than
            // a score of 0 that would pull the median down.
            if (texts.empty()) continue;
            std::string joined;
            // The blank keeps the last word of one marked-content sequence from running into the
            // first word of the next. A word split over two sequences therefore counts as two
            // words.
            for (const auto& [mcid, text] : texts) joined += text + " ";
            const auto ours = dovel_testing::word_list(joined);
            const auto theirs = dovel_testing::word_list(theirs_pages[i]);
            // With no words on either side the score below would be 0 divided by 0, which would
            // put a NaN among the figures.
            if (ours.empty() && theirs.empty()) continue;
            // Word F1 is twice the shared words over the words of both sides. With 10 words here,
            // 10 from pdftotext and 9 shared it is 18 / 20 = 0.9, which is below 0.95 and lists
            // the page.
            const double f1 = 2.0 * static_cast<double>(dovel_testing::shared_words(ours, theirs)) /
                              static_cast<double>(ours.size() + theirs.size());
            figures.push_back(f1);
            counted = true;
            if (f1 < 0.95) low.push_back(fmt::format("{} page {}: F1 {:.3f} ({} words, pdftotext {})", name_of(path),
                                                     i + 1, f1, ours.size(), theirs.size()));
        }
        // Adds 1 when at least one page was scored, so a file counts once however many pages it
        // has.
        files += counted;
    }
    const double median = dovel_testing::median_of(figures);
    std::printf("MCID texts against pdftotext -raw: %zu pages of %zu files, median word F1 %.3f, %zu pages below "
                "0.95\n",
                figures.size(), files, median, low.size());
    for (const auto& l : low) std::printf("  %s\n", l.c_str());
    // Stops before the median is judged when 20 pages or fewer were scored, so a nearly empty
    // corpus cannot pass on a handful of good pages.
    ASSERT_GT(figures.size(), 20u);
    EXPECT_GE(median, 0.95);
}

// The headings qpdf's objects hold: from the root's /K, elements whose type
// (through the role map) is H or H1 to H6, each with its reference, its
// /ActualText and whether it has one; their kids are not searched.
struct QpdfHeading {
    // In the form "12 0 R", the same as ref_text gives. Empty for an element written directly
    // inside its parent, which has no reference of its own.
    std::string ref;
    // No value when the element has no /ActualText; an empty string when the entry is there but is
    // empty or not a string.
    std::optional<std::string> actual_text;
};

// qpdf's JSON marks text strings with "u:", which is taken off here, so "u:Intro" becomes "Intro".
// Other strings come back as they are, and a value that is not a string gives empty text.
std::string qpdf_text(const json& v) {
    if (!v.is_string()) return "";
    const std::string s = v.get<std::string>();
    if (s.starts_with("u:")) return s.substr(2);
    return s;
}

// Walks the structure tree depth first with a stack of its own, so a deeply nested tree does not
// deepen the call stack. A file without a catalog, a structure root or a /K gives an empty list.
std::vector<QpdfHeading> qpdf_headings(const dovel_testing::QpdfObjects& q) {
    std::vector<QpdfHeading> out;
    const json catalog = q.catalog();
    if (!catalog.is_object() || !catalog.contains("/StructTreeRoot")) return out;
    const json root = q.resolve(catalog["/StructTreeRoot"]);
    if (!root.is_object() || !root.contains("/K")) return out;
    const json roles = root.contains("/RoleMap") ? q.resolve(root["/RoleMap"]) : json();
    // Follows the role map from the element's type until a heading type is reached. With /Title
    // mapped to /Head and /Head to /H1, two steps give true. A type that is already a heading is
    // not mapped further, and the limit of 12 steps ends a circular map such as /A to /B to /A.
    const auto standard = [&](std::string type) {
        static const std::set<std::string> kHeadings = {"/H", "/H1", "/H2", "/H3", "/H4", "/H5", "/H6"};
        for (int i = 0; i < 12 && !kHeadings.contains(type); ++i) {
            if (!roles.is_object() || !roles.contains(type)) break;
            const json next = q.resolve(roles[type]);
            // A target that is not a string, or a type mapped to itself, ends the chain.
            if (!next.is_string() || next.get<std::string>() == type) break;
            type = next.get<std::string>();
        }
        return kHeadings.contains(type);
    };
    // Each entry is a value still to be looked at with the reference it was reached by, empty when
    // it was reached directly.
    std::vector<std::pair<json, std::string>> stack{{root["/K"], ""}};
    // Objects already followed. This ends the walk on a tree that refers back to itself and keeps
    // an element named twice from being listed twice.
    std::unordered_set<std::string> visited;
    while (!stack.empty()) {
        auto [v, ref] = std::move(stack.back());
        stack.pop_back();
        // A reference is swapped for the object it names and pushed back with its reference, so
        // the next turn handles the element itself and still knows where it came from.
        if (const auto key = dovel_testing::qpdf_ref_key(v)) {
            if (!visited.insert(*key).second || !q.objects.contains(*key)) continue;
            const json& o = q.objects[*key];
            // qpdf puts an ordinary object under "value" and a stream's dictionary under "stream"
            // and "dict". An object with neither becomes null, which matches none of the branches
            // and is dropped.
            const json value = o.contains("value") ? o["value"] : o.contains("stream") ? o["stream"]["dict"] : json();
            // The object keys start with "obj:", so dropping four characters turns "obj:12 0 R"
            // into "12 0 R", the form the heading lookup in the bookmarks test builds.
            stack.emplace_back(value, key->substr(4));
        } else if (v.is_array()) {
            // Pushed from last to first because the stack hands back the last one pushed. This
            // keeps the headings in tree order.
            for (auto it = v.rbegin(); it != v.rend(); ++it) stack.emplace_back(*it, "");
        } else if (v.is_object() && v.contains("/S")) {
            // Only dictionaries with /S are structure elements. Marked-content numbers and content
            // references have none, so they fall through here.
            if (v["/S"].is_string() && standard(v["/S"].get<std::string>())) {
                QpdfHeading h{ref, std::nullopt};
                if (v.contains("/ActualText")) h.actual_text = qpdf_text(q.resolve(v["/ActualText"]));
                out.push_back(std::move(h));
                continue;
            }
            // An element that is not a heading, such as a section, is only passed through on the
            // way to its kids.
            if (v.contains("/K")) stack.emplace_back(v["/K"], "");
        }
    }
    return out;
}

// Goes by the output and not by the exit code, since qpdf exits with 3 when it only warned and has
// still written its JSON.
std::optional<dovel_testing::QpdfObjects> qpdf_json_of(const fs::path& path) {
    const auto run = dovel_testing::run_tool({"qpdf", "--json", "--json-key=qpdf", path.string()}, "", 120);
    if (run.out.empty()) return std::nullopt;
    return dovel_testing::qpdf_objects(run.out);
}

// Only exit code 0 is clean, so warnings alone, exit code 3, give false. The text in why is
// replaced on each call, on success as well.
bool qpdf_check_clean(const fs::path& path, std::string& why) {
    const auto run = dovel_testing::run_tool({"qpdf", "--check", path.string()}, "", 120);
    why = run.out + run.err;
    return run.exit_code == 0;
}

// qpdf's warnings about a file, each without the file's name.
std::set<std::string> qpdf_warnings(const fs::path& path) {
    const auto run = dovel_testing::run_tool({"qpdf", "--check", path.string()}, "", 120);
    // A set, so a repeated warning counts once and the warnings are sorted, as std::includes in
    // checks_as_original needs.
    std::set<std::string> out;
    std::size_t start = 0;
    const std::string text = run.out + run.err;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.starts_with("WARNING: ")) {
            // The saved file and its original lie at different paths. With the path left in, no
            // warning of one would ever equal a warning of the other.
            if (const auto at = line.find(path.string()); at != std::string::npos) line.erase(at, path.string().size());
            out.insert(line);
        }
        start = end + 1;
    }
    return out;
}

// A saved file passes qpdf --check, or warns only as its original did (an
// incremental update keeps the original's cross-reference sections).
bool checks_as_original(const fs::path& saved, const fs::path& original, std::string& why) {
    if (qpdf_check_clean(saved, why)) return true;
    const auto mine = qpdf_warnings(saved);
    const auto before = qpdf_warnings(original);
    // Each warning must be among the original's: {A} against {A, B} passes, {A, C} does not. An
    // empty set fails, because qpdf then found the file not clean without a warning line to
    // account for it.
    return !mine.empty() && std::includes(before.begin(), before.end(), mine.begin(), mine.end());
}

// Outline titles in reading order, depth first.
void outline_titles(const json& items, std::vector<std::string>& out) {
    if (!items.is_array()) return;
    for (const auto& item : items) {
        // The title goes in before its kids are visited, which gives the order a reader meets the
        // entries in. An item without a title adds an empty string, so the count still matches the
        // outline.
        out.push_back(item.value("title", std::string()));
        if (auto kids = item.find("kids"); kids != item.end()) outline_titles(*kids, out);
    }
}

// The title of the first top-level bookmark, then those of everything below it. Other top-level
// bookmarks are left out, so an outline the file already had does not mix with the new entries.
// Empty when qpdf's output does not parse or holds no outline.
std::vector<std::string> saved_outline_under_first(const fs::path& path) {
    const auto run = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=outlines", path.string()}, "", 120);
    const auto parsed = json::parse(run.out, nullptr, false);
    std::vector<std::string> out;
    if (parsed.is_discarded() || !parsed["outlines"].is_array() || parsed["outlines"].empty()) return out;
    const json& first = parsed["outlines"][0];
    out.push_back(first.value("title", std::string()));
    if (auto kids = first.find("kids"); kids != first.end()) outline_titles(*kids, out);
    return out;
}

// Whether every word of the title occurs in the page text's words.
bool words_on_page(const std::string& title, const std::string& page) {
    const auto words = dovel_testing::word_list(title);
    const auto text = dovel_testing::word_list(page);
    // A title without words would share 0 of 0 words and count as found, so it is turned down
    // first.
    return !words.empty() && dovel_testing::shared_words(words, text) == words.size();
}

// Each file goes one of two ways. With headings, the bookmarks are made, saved, read back by qpdf
// and compared with the headings one by one. Without headings, the edit must be refused and leave
// the document as it was.
TEST(TagsCorpus, BookmarksFromStructureFollowTheHeadings) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdftotext"))
        GTEST_SKIP() << "qpdf or pdftotext not found";
    dovel_testing::TempDir dir;
    std::size_t with = 0, without = 0, refused_unchanged = 0, headings_total = 0, qpdf_total = 0, titled = 0;
    std::vector<std::string> problems, untitled, dropped;
    for (const auto& path : corpus_files()) {
        const auto q = qpdf_json_of(path);
        if (!q) continue;
        const auto theirs = qpdf_headings(*q);
        auto doc = open(path);
        if (!doc) continue;
        const std::string name = name_of(path);
        const auto ours = dovel_a11y::headings::headings(doc->cos());
        const auto applied = doc->session.apply(doc->id, edit::BookmarksFromStructure{});
        if (ours.empty()) {
            ++without;
            // The order matters: the error is read only when the edit was refused. An undo that
            // finds nothing to take back shows that the refused edit left no step behind, and the
            // message must match word for word.
            const bool unchanged = !applied && !doc->session.undo(doc->id) &&
                                   applied.error().message() ==
                                       "this document has no tagged headings to make bookmarks from";
            refused_unchanged += unchanged;
            if (!unchanged) problems.push_back(fmt::format("{}: no headings, but not refused unchanged", name));
            // Headings that only qpdf's objects show are printed for a reader and do not fail the
            // test.
            if (!theirs.empty()) dropped.push_back(fmt::format("{}: all {} headings without text or page", name, theirs.size()));
            continue;
        }
        ++with;
        headings_total += ours.size();
        qpdf_total += theirs.size();
        if (!applied) {
            problems.push_back(fmt::format("{}: {}", name, applied.error().message()));
            continue;
        }
        if (theirs.size() != ours.size())
            dropped.push_back(fmt::format("{}: {} headings listed of {} in qpdf's objects", name, ours.size(), theirs.size()));
        auto bytes = doc->session.save_bytes(doc->id);
        if (!bytes) {
            problems.push_back(fmt::format("{}: save: {}", name, bytes.error().message()));
            continue;
        }
        const fs::path out = dir / path.filename().string();
        ASSERT_TRUE(dovel_testing::write_file(out, (*bytes)->data(), (*bytes)->size()));
        std::string why;
        if (!checks_as_original(out, path, why)) problems.push_back(fmt::format("{}: qpdf --check: {}", name, why));
        const auto titles = saved_outline_under_first(out);
        // The outline starts with "Untitled" and has one entry per heading below it, so 5 headings
        // need 6 titles. Leaving on a mismatch also keeps titles[i + 1] in the loop below within
        // range.
        if (titles.size() != ours.size() + 1 || titles[0] != "Untitled") {
            problems.push_back(fmt::format("{}: {} bookmarks under the first, {} headings", name,
                                           titles.empty() ? 0 : titles.size() - 1, ours.size()));
            continue;
        }
        // Headings without a reference share the empty key. The lookup below is made with a full
        // reference such as "12 0 R", so it never meets that entry.
        std::map<std::string, std::optional<std::string>> actual;
        for (const auto& h : theirs) actual[h.ref] = h.actual_text;
        const auto pages = pdftotext_pages(path);
        for (std::size_t i = 0; i < ours.size(); ++i) {
            const std::string& title = titles[i + 1];
            if (title != ours[i].text) problems.push_back(fmt::format("{}: bookmark {} reads \"{}\"", name, i + 1, title));
            std::optional<std::string> want;
            if (ours[i].object) {
                // An /ActualText that is blank once squeezed sets no wanted title, and the heading
                // is then judged by the words on its page.
                const auto it = actual.find(fmt::format("{} {} R", ours[i].object->num, ours[i].object->generation));
                if (it != actual.end() && it->second && !squeeze(*it->second).empty()) want = squeeze(*it->second);
            }
            // With an /ActualText the title must equal it, cut the way squeezed does for 256.
            // Without one, the title's words must be on the heading's page; the page index counts
            // from 0 and may lie past the pages pdftotext gave, which counts as not found.
            const bool good = want ? squeeze(title) == dovel_a11y::headings::squeezed(*want, 256)
                                   : ours[i].page < pages.size() && words_on_page(title, pages[ours[i].page]);
            titled += good;
            if (!good) untitled.push_back(fmt::format("{} page {}: \"{}\"", name, ours[i].page + 1, title));
        }
    }
    std::printf("bookmarks from structure: %zu files with headings (%zu headings, qpdf's objects hold %zu); titles "
                "from /ActualText or the page's pdftotext text: %zu of %zu; %zu of %zu files without headings refused "
                "unchanged\n",
                with, headings_total, qpdf_total, titled, headings_total, refused_unchanged, without);
    for (const auto& d : dropped) std::printf("  dropped: %s\n", d.c_str());
    for (const auto& u : untitled) std::printf("  title not found: %s\n", u.c_str());
    std::string list;
    for (const auto& p : problems) list += p + "\n";
    EXPECT_TRUE(problems.empty()) << list;
    ASSERT_GT(with, 0u);
    // Nine in ten titles are enough, in whole numbers: 90 of 100 gives 900 against 900 and passes,
    // 89 does not. Entries in problems have no such margin.
    EXPECT_GE(titled * 10, headings_total * 9);
    EXPECT_EQ(refused_unchanged, without);
}

// pdftoppm's drawing of every page at 50 dpi, one PPM per page, in order.
std::vector<std::string> drawing(const fs::path& file, const fs::path& prefix) {
    // The exit code is not checked. A run that draws nothing leaves no files with this prefix, and
    // the empty list that follows is what the caller tests for.
    dovel_testing::run_tool({"pdftoppm", "-r", "50", file.string(), prefix.string()}, "", 300);
    std::vector<fs::path> pages;
    // The directory is shared by the drawings of all files, so pages are picked by prefix and
    // dash: "1-a-" does not take in "11-a-".
    for (const auto& e : fs::directory_iterator(prefix.parent_path()))
        if (e.path().filename().string().starts_with(prefix.filename().string() + "-")) pages.push_back(e.path());
    // Directory order is unspecified. pdftoppm pads page numbers to one width, so sorting by name
    // puts the pages in order.
    std::sort(pages.begin(), pages.end());
    std::vector<std::string> out;
    for (const auto& p : pages) {
        const auto bytes = dovel_testing::read_file(p);
        // A page that can't be read stays in the list as an empty string, so the pages after it
        // keep their places.
        out.emplace_back(bytes ? std::string(bytes->begin(), bytes->end()) : std::string());
    }
    return out;
}

// The spelling qpdf's JSON uses for a reference, such as "12 0 R", so the result can be resolved
// or compared as a string.
std::string ref_text(dovel_cos::object::ObjRef r) { return fmt::format("{} {} R", r.num, r.generation); }

// The references of a /K as qpdf writes it.
std::vector<std::string> kid_refs(const dovel_testing::QpdfObjects& q, const std::string& parent) {
    std::vector<std::string> out;
    const json p = q.resolve(json(parent));
    if (!p.is_object() || !p.contains("/K")) return out;
    json k = q.resolve(p["/K"]);
    // A single kid may stand in /K without an array. The unresolved entry is wrapped, since the
    // resolved one would be the kid's dictionary and its reference would be lost.
    if (!k.is_array()) k = json::array({p["/K"]});
    // Kids without a reference, such as marked-content numbers, are left out; the others keep
    // their order, which the move check relies on.
    for (const auto& kid : k)
        if (dovel_testing::qpdf_ref_key(kid)) out.push_back(kid.get<std::string>());
    return out;
}

// Whether any parent-tree array of the root's own /Nums names the reference.
bool in_parent_tree(const dovel_testing::QpdfObjects& q, const std::string& ref) {
    const json catalog = q.catalog();
    const json root = catalog.is_object() && catalog.contains("/StructTreeRoot") ? q.resolve(catalog["/StructTreeRoot"]) : json();
    if (!root.is_object() || !root.contains("/ParentTree")) return false;
    const json node = q.resolve(root["/ParentTree"]);
    if (!node.is_object() || !node.contains("/Nums") || !node["/Nums"].is_array()) return false;
    const json& nums = node["/Nums"];
    // /Nums alternates keys and values, so the values are at the odd places 1, 3, 5. Only values
    // that are arrays are searched.
    for (std::size_t i = 1; i < nums.size(); i += 2) {
        const json value = q.resolve(nums[i]);
        if (value.is_array() && std::find(value.begin(), value.end(), json(ref)) != value.end()) return true;
    }
    return false;
}

// Decorative figures whose parent-tree entry stays, with why.
const std::map<std::string, std::string> kParentTreeKept = {
    // The content is rewritten only on the figure's page, and the parent
    // tree only where content was rewritten.
    {"tagged/pdfjs_bug1997343.pdf",
     "the figure has no page (no /Pg of its own or inherited; only its marked-content reference names one), so "
     "its content and its entry stay"},
    {"tagged/pdfjs_issue21346.pdf", "the root's /ParentTree is written directly, not as a reference"},
};

// Makes up to three edits in one session, saves once, and checks that one file with qpdf and
// pdftoppm. An edit the session refuses for the move or the figure is only noted; a refused title
// is a problem.
TEST(TagsCorpus, StructureEditsKeepTheDrawing) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdftoppm"))
        GTEST_SKIP() << "qpdf or pdftoppm not found";
    dovel_testing::TempDir dir;
    std::size_t files = 0, titles = 0, moves = 0, figures = 0, identical = 0;
    std::vector<std::string> problems, notes;
    for (const auto& path : corpus_files()) {
        auto doc = open(path);
        if (!doc) continue;
        const std::string name = name_of(path);
        // Taken before any edit. The references in it are used again after saving to find the same
        // tags in qpdf's objects.
        const auto list = doc->session.get(doc->id)->tags();
        if (list.empty()) continue;
        ++files;
        const auto& first = list.front();
        const dovel_cos::object::ObjRef first_ref{first.object, first.generation};
        if (auto r = doc->session.apply(doc->id, edit::SetTagProperty{first_ref, "title", std::string("Edited title")}); !r)
            problems.push_back(fmt::format("{}: title: {}", name, r.error().message()));

        // The last kid of the first parent with two tag kids, before its first sibling.
        std::optional<std::pair<dovel_cos::object::ObjRef, dovel_cos::object::ObjRef>> moved;
        std::optional<dovel_cos::object::ObjRef> moved_parent;
        for (const auto& parent : list) {
            std::vector<dovel_cos::object::ObjRef> kids;
            const dovel_cos::object::ObjRef pref{parent.object, parent.generation};
            for (const auto& t : list)
                if (t.parent == pref) kids.push_back({t.object, t.generation});
            if (kids.size() < 2) continue;
            // With kids A, B and C this asks for C before A. Only the first parent with two tag
            // kids is tried, whether or not the move is accepted.
            const auto r = doc->session.apply(doc->id, edit::MoveTag{kids.back(), kids.front(), true});
            if (r) {
                moved = std::pair{kids.back(), kids.front()};
                moved_parent = pref;
            } else {
                notes.push_back(fmt::format("{}: move refused: {}", name, r.error().message()));
            }
            break;
        }

        std::optional<dovel_cos::object::ObjRef> figure;
        const auto figs = doc->session.get(doc->id)->figures();
        std::optional<dovel_cos::object::ObjRef> figure_parent;
        if (!figs.empty()) {
            // The list is older than the move, but the move stays among the kids of one parent, so
            // the parent found here still holds.
            for (const auto& t : list)
                if (t.object == figs.front().id.num && t.generation == figs.front().id.generation) figure_parent = t.parent;
            if (auto r = doc->session.apply(doc->id, edit::MarkDecorative{figs.front().id.num}); r)
                figure = figs.front().id;
            else
                notes.push_back(fmt::format("{}: decorative refused: {}", name, r.error().message()));
        }

        auto bytes = doc->session.save_bytes(doc->id);
        if (!bytes) {
            problems.push_back(fmt::format("{}: save: {}", name, bytes.error().message()));
            continue;
        }
        // The running number gives each file its own output name, even when two categories hold a
        // file of the same name, and it also starts the prefixes of the drawings.
        const std::string base = std::to_string(files);
        const fs::path out = dir / (base + ".pdf");
        ASSERT_TRUE(dovel_testing::write_file(out, (*bytes)->data(), (*bytes)->size()));
        std::string why;
        if (!checks_as_original(out, path, why)) {
            problems.push_back(fmt::format("{}: qpdf --check: {}", name, why));
        } else if (!qpdf_check_clean(out, why)) {
            notes.push_back(fmt::format("{}: qpdf --check warns only as for the original", name));
        }
        const auto q = qpdf_json_of(out);
        if (!q) {
            problems.push_back(fmt::format("{}: qpdf --json gave nothing", name));
            continue;
        }
        const json tag = q->resolve(json(ref_text(first_ref)));
        if (tag.is_object() && tag.contains("/T") && qpdf_text(tag["/T"]) == "Edited title")
            ++titles;
        else
            problems.push_back(fmt::format("{}: the new /T is not in qpdf's objects", name));
        // A moved tag that is also the decorative figure has left its parent's /K, so its order
        // can't be looked up there any more.
        if (moved && figure && (moved->first == *figure || moved->second == *figure)) {
            ++moves;  // the figure check below sees the moved tag leave
            notes.push_back(fmt::format("{}: the moved tag is the decorative figure", name));
        } else if (moved) {
            const auto kids = kid_refs(*q, moved_parent ? ref_text(*moved_parent) : std::string());
            const auto a = std::find(kids.begin(), kids.end(), ref_text(moved->first));
            const auto b = std::find(kids.begin(), kids.end(), ref_text(moved->second));
            // Both tags must still be kids of the parent, the moved one first. They need not be
            // next to each other.
            if (a != kids.end() && b != kids.end() && a < b)
                ++moves;
            else
                problems.push_back(fmt::format("{}: the new /K order is not in qpdf's objects: {} before {} in {} [{}]",
                                               name, ref_text(moved->first), ref_text(moved->second),
                                               moved_parent ? ref_text(*moved_parent) : "-", fmt::join(kids, ", ")));
        }
        if (figure) {
            const auto kids = figure_parent ? kid_refs(*q, ref_text(*figure_parent)) : std::vector<std::string>();
            const bool gone = std::find(kids.begin(), kids.end(), ref_text(*figure)) == kids.end();
            const bool tree_clear = !in_parent_tree(*q, ref_text(*figure));
            const auto excused = kParentTreeKept.find(name);
            // The figure must be gone from its parent's /K in any case; an entry in
            // kParentTreeKept excuses only what stays in the parent tree.
            if (gone && tree_clear) {
                ++figures;
            } else if (gone && excused != kParentTreeKept.end()) {
                ++figures;
                notes.push_back(fmt::format("{}: parent-tree entry kept: {}", name, excused->second));
            } else
                problems.push_back(fmt::format("{}: figure {} still in {}", name, ref_text(*figure),
                                               gone ? "the parent tree" : "its parent's /K"));
        }
        const auto before = drawing(path, dir / (base + "-a"));
        const auto after = drawing(out, dir / (base + "-b"));
        // Two failed runs would give two equal empty lists, so at least one page must have been
        // drawn before equality counts.
        if (!before.empty() && before == after)
            ++identical;
        else
            problems.push_back(fmt::format("{}: pdftoppm draws {} pages before, {} after, not identically", name,
                                           before.size(), after.size()));
    }
    std::printf("structure edits: %zu tagged files saved; new titles %zu, moves %zu, decorative figures %zu seen in "
                "qpdf's objects; drawn identically by pdftoppm: %zu of %zu\n",
                files, titles, moves, figures, identical, files);
    for (const auto& n : notes) std::printf("  %s\n", n.c_str());
    std::string list;
    for (const auto& p : problems) list += p + "\n";
    EXPECT_TRUE(problems.empty()) << list;
    // Counts files with tags, so the test can't pass on a corpus where hardly a file was edited.
    EXPECT_GT(files, 20u);
}

}  // namespace tags_corpus
}  // namespace dovel_engine
