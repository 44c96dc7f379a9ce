// Real-world files through combining, extracting and page-as-Form, checked
// with independent tools. Each file that opens is combined with the next
// one that opens and saved in full: qpdf --check passes (no worse than the
// sources for damaged ones), the page count is the sum, the first page of
// each source reads as in `qpdf --empty --pages a b --`'s combination, the
// outline has the two sources' titles at its top with the first source's
// bookmarks below, and qpdf lists both sources' attachments. Each file is
// then split into single pages (the first kSplitPages, one part in memory
// at a time): every part holds one page object, the first and last pass
// qpdf --check and page 1 reads as in the source; output intents and page
// labels are carried; and its first page drawn as a Form on a blank page
// renders like the page (pdftoppm, else mutool; counted, not asserted).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "organize/import/combine.h"
#include "organize/import/form.h"
#include "organize/labels.h"
#include "organize/pages.h"
#include "testing/corpus.h"

namespace dovel_organize::import::combine {
namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using nlohmann::json;
namespace fs = std::filesystem;

// A file's index modulo kShards picks its shard: with 8, shard 3 takes files 3, 11, 19 and so on.
// The loop's step and the range of test parameters both use this constant, so changing it still
// covers each file once.
constexpr int kShards = 8;
// Pages of one file split off and checked, at most.
constexpr std::uint64_t kSplitPages = 12;
// Neighbours tried when looking for the next file that opens.
constexpr std::size_t kNeighbourTries = 4;

// Guards `notes`. It isn't recursive, so `note` must not be called while it is held, as it is
// during the printing at the end of a shard.
std::mutex notes_mutex;
std::vector<std::string> notes;

void note(std::string text) {
    std::lock_guard lock(notes_mutex);
    notes.push_back(std::move(text));
}

// Files other readers show differently once rewritten, with the reason.
const std::map<std::string, std::string> kLookDifferences = {
    {"damaged/pdfjs_poppler-67295-0.pdf",
     "the tree's /Count is 9999999999: poppler shows no page of the source, our walk finds the one page"},
    {"damaged/pdfjs_issue5954.pdf", "a broken file (manifest) that poppler reads differently once rewritten"},
    {"damaged/qpdf_form-bad-fields-array.pdf", "a broken /Fields array (manifest)"},
    {"xref-streams/qpdf_object-stream-self-ref.pdf",
     "an object stream that contains itself (manifest): poppler reads the source and the rewritten copy differently"},
    {"incremental/qpdf_incremental-3.pdf", "the first page's text differs in pdftotext after any rewrite"},
};

// Has a side effect: a known file leaves a note each time it is asked about. Callers therefore put
// it last in their conditions, so that a file already ruled out for another reason isn't noted
// here.
bool looks_differ(const std::string& where) {
    if (auto known = kLookDifferences.find(where); known != kLookDifferences.end()) {
        note(fmt::format("{}: not compared in text: {}", where, known->second));
        return true;
    }
    return false;
}

// Running counts for the whole process. They are not reset between shards, so each shard prints
// the sums "so far", whereas the notes are cleared after printing.
struct Totals {
    std::atomic<std::size_t> files{0}, opened{0}, combined{0}, refused{0}, text_compared{0}, text_skipped{0},
        outline_equal{0}, outline_differ{0}, attachments{0}, attachment_files{0}, renamed{0}, split_files{0},
        parts{0}, intents_kept{0}, labelled{0}, label_differ{0}, forms{0}, forms_alike{0}, forms_alike_mutool{0}, forms_differ{0},
        forms_refused{0};
};
Totals totals;

// The manifest is read once, on the first call, and then searched row by row. The path must equal
// the one the row builds; a file without a row has no password.
std::optional<std::string> password_of(const fs::path& path) {
    static const auto rows = dovel_testing::read_manifest();
    for (const auto& row : rows)
        if (row.path() == path) return dovel_testing::manifest_password(row.get("notes"));
    return std::nullopt;
}

// Puts the program name first and the password option right behind it, ahead of the caller's
// arguments, so callers pass neither.
std::vector<std::string> qpdf(std::vector<std::string> argv, const std::optional<std::string>& password) {
    argv.insert(argv.begin(), "qpdf");
    if (password) argv.insert(argv.begin() + 1, "--password=" + *password);
    return argv;
}

// Puts qpdf's exit codes in order of badness: 0 is clean, 3 means warnings, and the rest count as
// errors. The raw codes can't be compared, because qpdf uses 2 for errors and 3 for the milder
// warnings.
int severity(int code) { return code == 0 ? 0 : code == 3 ? 1 : 2; }

// Returns the raw exit code. Compare two results through `severity`; test against 0 directly only
// to ask whether qpdf had nothing to report.
int check(const fs::path& file, const std::optional<std::string>& password) {
    return dovel_testing::run_tool(qpdf({"--check", file.string()}, password), "", 120).exit_code;
}

// `page` is 1-based here, unlike the 0-based indices given to `extract_pages` and `label_at`. A
// failed run gives a marker text, so a failure on one side alone shows up as a difference.
std::string pdftotext(const fs::path& file, const std::optional<std::string>& password, std::uint64_t page) {
    std::vector<std::string> argv{"pdftotext", "-f", std::to_string(page), "-l", std::to_string(page), file.string(),
                                  "-"};
    if (password) argv.insert(argv.begin() + 1, {"-upw", *password});
    auto run = dovel_testing::run_tool(argv, "", 120);
    return run.exit_code == 0 ? run.out : "(pdftotext failed)";
}

std::optional<std::vector<std::uint8_t>> save_full(const Document& doc) {
    dovel_cos::writer::WriteOptions options;
    // A fixed date is passed, so the modification date handed to the writer doesn't vary from run
    // to run.
    options.mod_date = "D:20261217000000Z";
    auto bytes = dovel_cos::writer::write_full(doc, options);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// False both when the document can't be serialised and when the file can't be written; in the
// first case the file is not touched.
bool write(const fs::path& file, const Document& doc) {
    auto bytes = save_full(doc);
    return bytes && dovel_testing::write_file(file, bytes->data(), bytes->size());
}

std::size_t page_objects(const Document& doc) {
    // Counts over the scanned objects instead of walking the page tree. A page that came along
    // through a bookmark or an annotation but isn't in the tree is counted too: a one-page part
    // dragging a second page with it gives 2.
    std::size_t n = 0;
    auto scan = dovel_cos::document::scan_objects(doc);
    while (auto item = scan.next()) {
        const auto* o = item->object.get();
        const auto* d = o->as_dict() ? o->as_dict() : o->as_stream() ? &o->as_stream()->dict : nullptr;
        if (d && d->name("Type") == std::optional<std::string_view>("Page")) ++n;
    }
    return n;
}

// Attachment names qpdf lists, or none when it can't read the file.
std::optional<std::vector<std::string>> attachments(const fs::path& file, const std::optional<std::string>& password) {
    auto run = dovel_testing::run_tool(qpdf({"--list-attachments", file.string()}, password), "", 120);
    // Exit code 3 means qpdf had warnings but still did its work, so its listing is used.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    std::vector<std::string> out;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        // Cuts at the last arrow, because a name may contain one itself: "a -> b -> 12,0" gives "a
        // -> b". Lines without an arrow are not entries and are skipped.
        if (auto at = line.rfind(" -> "); at != std::string::npos) out.push_back(line.substr(0, at));
    }
    return out;
}

// qpdf's outline: top-level titles and the number of children of each.
std::optional<std::vector<std::pair<std::string, std::size_t>>> outline(const fs::path& file,
                                                                         const std::optional<std::string>& password) {
    auto run = dovel_testing::run_tool(qpdf({"--json=2", "--json-key=outlines", file.string()}, password), "", 120);
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    // With exceptions turned off, bad JSON comes back as a discarded value, which has to be tested
    // before the value is indexed.
    auto j = json::parse(run.out, nullptr, false);
    if (j.is_discarded() || !j["outlines"].is_array()) return std::nullopt;
    std::vector<std::pair<std::string, std::size_t>> out;
    for (const auto& n : j["outlines"]) {
        // Only the direct children are counted, not the deeper levels. A bookmark without a /Title
        // text in the JSON gets an empty title.
        out.emplace_back(n.value("title", ""), n["kids"].is_array() ? n["kids"].size() : 0);
    }
    return out;
}

// The result points into `o`. Callers keep the resolved object in a variable of its own (`cat`,
// `intent`) for as long as they use the dictionary.
const Dict* dict_of(const Object* o) {
    if (!o) return nullptr;
    if (const Dict* d = o->as_dict()) return d;
    if (const auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

// (/S, /OutputConditionIdentifier) of each output intent of the catalog.
std::vector<std::string> intents(const Document& doc) {
    std::vector<std::string> out;
    auto root = doc.root();
    if (!root) return out;
    auto cat = doc.get(root->num, root->generation);
    const Dict* c = dict_of(cat.get());
    const Object* oi = c ? c->get("OutputIntents") : nullptr;
    // The array may be direct or behind a reference, and so may each entry and each value in it,
    // hence a resolve at every level.
    auto list = oi ? doc.resolve(*oi) : nullptr;
    if (!list || !list->as_array()) return out;
    for (const Object& e : *list->as_array()) {
        auto intent = doc.resolve(e);
        const Dict* d = dict_of(intent.get());
        if (!d) continue;
        std::string s;
        // An /S of GTS_PDFX with the identifier X1 gives "GTS_PDFX|X1". Without /S it is "|X1",
        // and an /S that isn't a name reads "?". Entries stay in array order, which matters
        // because `split` compares the whole lists.
        if (const Object* v = d->get("S")) s += std::string(doc.resolve(*v)->as_name().value_or("?"));
        s += "|";
        if (const Object* v = d->get("OutputConditionIdentifier")) {
            auto r = doc.resolve(*v);
            if (r->as_string()) s += r->as_string()->to_text();
        }
        out.push_back(s);
    }
    return out;
}

// A page's label, or none when the labels can't be read.
std::optional<std::string> label_at(const Document& doc, std::uint64_t page) {
    auto ranges = labels::checked_ranges(doc);
    if (!ranges) return std::nullopt;
    // A document without label ranges shows plain page numbers, so 0-based page 4 is "5".
    if (ranges->empty()) return std::to_string(page + 1);
    const labels::LabelRange* range = nullptr;
    // Keeps the last range starting at or before the page, which relies on the ranges being in
    // ascending order. With starts 0 and 4, page 3 falls in the first and page 5 in the second. A
    // page ahead of the first range falls back to its plain number.
    for (const auto& r : *ranges)
        if (r.start <= page) range = &r;
    if (!range) return std::to_string(page + 1);
    auto text = range->label(page);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Labels that can't be read count as none, so `split` then leaves out its label check.
bool has_labels(const Document& doc) {
    auto ranges = labels::checked_ranges(doc);
    return ranges && !ranges->empty();
}

// What keeps another reader's combination from reading like ours: form
// defaults and output intents live in the catalog, which qpdf's page
// combination leaves behind.
bool catalog_matters(const Document& doc) {
    auto root = doc.root();
    // A catalog that can't be found or isn't a dictionary counts as mattering, which leaves the
    // file out of the text comparison.
    if (!root) return true;
    auto cat = doc.get(root->num, root->generation);
    const Dict* c = dict_of(cat.get());
    return !c || c->contains("AcroForm") || c->contains("OutputIntents");
}

std::vector<std::string> pixels(const fs::path& file, const std::optional<std::string>& password,
                                const fs::path& dir) {
    fs::create_directories(dir);
    std::vector<std::string> argv{"pdftoppm", "-r", "20", "-gray", "-hide-annotations", "-f", "1", "-l", "1",
                                  file.string(), (dir / "p").string()};
    if (password) argv.insert(argv.begin() + 1, {"-upw", *password});
    auto run = dovel_testing::run_tool(argv, "", 120);
    std::vector<std::string> out;
    // pdftoppm chooses the number part of its output name, so the directory is read instead of a
    // fixed file name. `dir` must hold nothing but this run's output; each file is removed once
    // read because the same directory serves the next source.
    for (const auto& e : fs::directory_iterator(dir)) {
        auto bytes = dovel_testing::read_file(e.path());
        out.emplace_back(bytes ? std::string(bytes->begin(), bytes->end()) : std::string());
        fs::remove(e.path());
    }
    // The marker makes a failed run differ from a successful one even if it left an image behind.
    if (run.exit_code != 0) out.push_back("(pdftoppm failed)");
    return out;
}

// Sources pdftoppm draws too slowly to draw twice per check, with the cause:
// their first page is compared as mutool draws it.
const std::map<std::string, std::string> kPdftoppmTooSlow = {
    {"xref-streams/pdfjs_issue16263.pdf",
     "pdftoppm spends 13 s of processor time on each drawing of its 34,862 x 4,332 soft mask (mutool 0.1 s)"},
};

// The first page in gray at 20 dpi as mutool draws it (annotations shown).
std::string mutool_pixels(const fs::path& file, const std::optional<std::string>& password, const fs::path& dir) {
    fs::create_directories(dir);
    const fs::path out = dir / "m.pgm";
    std::vector<std::string> argv{"mutool", "draw", "-q", "-r", "20", "-c", "gray", "-o", out.string(), file.string(),
                                  "1"};
    // The password goes in at position 2, since "draw" is mutool's subcommand and its options must
    // follow it.
    if (password) argv.insert(argv.begin() + 2, {"-p", *password});
    auto run = dovel_testing::run_tool(argv, "", 120);
    auto bytes = dovel_testing::read_file(out);
    // Removed before the exit code is looked at, so a failed run leaves no image for the next call
    // to read as its own.
    fs::remove(out);
    if (run.exit_code != 0 || !bytes) return "(mutool failed)";
    return std::string(bytes->begin(), bytes->end());
}

// A source both as the library sees it (`doc`) and as the external tools need it (`path` and
// `password`). `open` is where these are made, and it gives `pages` of at least 1, which the
// checks on page 1 and on `pages - 1` rely on.
struct Opened {
    fs::path path;
    std::string where;
    std::optional<std::string> password;
    Document doc;
    std::uint64_t pages = 0;
};

// None for a file that can't be read, can't be opened, has no countable pages or has zero pages.
// The test passes over such files without failing.
std::optional<Opened> open(const fs::path& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return std::nullopt;
    auto password = password_of(path);
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    auto opened = password ? Document::open_with_password(buffer, *password) : Document::open(buffer);
    if (!opened) return std::nullopt;
    auto count = page_count(*opened);
    if (!count || *count == 0) return std::nullopt;
    // `where` is the path relative to the corpus directory, the form in which the tables of known
    // exceptions are keyed.
    return Opened{path, fs::relative(path, dovel_testing::corpus_dir()).string(), password, std::move(*opened),
                  *count};
}

// Recognises expected refusals by how their message begins. Rewording one of these messages in the
// library makes the tests fail until the text here follows.
bool refused_on_purpose(const std::string& m) {
    return m.starts_with("the pages refer to objects nested more than") ||
           m.starts_with("an attached file is encrypted");
}

// Combines two sources and holds the saved result against the sources and qpdf's own combination.
// A failed ASSERT leaves only this function; the caller goes on to split `a`.
void combine_pair(const Opened& a, const Opened& b, const fs::path& dir) {
    const std::string name_a = a.path.stem().string(), name_b = b.path.stem().string();
    // The list holds references to the documents, not copies, so both must stay alive during the
    // call.
    auto combined = combine({{name_a, a.doc}, {name_b, b.doc}});
    if (!combined) {
        const std::string m = combined.error().message();
        EXPECT_TRUE(refused_on_purpose(m)) << a.where << " + " << b.where << ": " << m;
        note(fmt::format("{} + {}: refused: {}", a.where, b.where, m));
        ++totals.refused;
        return;
    }
    ++totals.combined;
    const fs::path out = dir / "combined.pdf";
    ASSERT_TRUE(write(out, *combined)) << a.where;
    const int ca = check(a.path, a.password), cb = check(b.path, b.password), co = check(out, std::nullopt);
    // The result may be as bad as the worse source but no worse: sources with codes 0 and 3 allow
    // 0 or 3, not 2.
    EXPECT_LE(severity(co), std::max(severity(ca), severity(cb))) << a.where << " + " << b.where;
    const bool clean = ca == 0 && cb == 0;
    if (clean) {
        // Page counts are compared only for sources qpdf finds clean.
        auto n = dovel_testing::qpdf_pages(out);
        ASSERT_TRUE(n) << a.where;
        EXPECT_EQ(n->pages, a.pages + b.pages) << a.where << " + " << b.where;
    }

    // The first page of each source, as qpdf's combination shows it.
    if (clean && !a.password && !b.password && !catalog_matters(a.doc) && !catalog_matters(b.doc) &&
        !looks_differ(a.where) && !looks_differ(b.where)) {
        // This reference file is made without passwords, which is one reason sources that have one
        // were ruled out above.
        const fs::path ref = dir / "qpdf.pdf";
        auto run = dovel_testing::run_tool(
            {"qpdf", "--empty", "--pages", a.path.string(), b.path.string(), "--", ref.string()}, "", 120);
        if (run.exit_code == 0 || run.exit_code == 3) {
            EXPECT_EQ(pdftotext(out, std::nullopt, 1), pdftotext(ref, std::nullopt, 1)) << a.where;
            // The second source starts right after the first: if `a` has 3 pages, its first page
            // is page 4, counted from 1.
            EXPECT_EQ(pdftotext(out, std::nullopt, a.pages + 1), pdftotext(ref, std::nullopt, a.pages + 1))
                << b.where;
            ++totals.text_compared;
        }
    } else {
        ++totals.text_skipped;
    }

    auto marks = outline(out, std::nullopt);
    ASSERT_TRUE(marks) << a.where;
    // Two entries at the top, one per source, because `add` files each source's pages under a
    // bookmark with the name it was given, here the file's stem.
    ASSERT_EQ(marks->size(), 2u) << a.where;
    EXPECT_EQ((*marks)[0].first, name_a);
    EXPECT_EQ((*marks)[1].first, name_b);
    if (auto theirs = outline(a.path, a.password)) {
        if (theirs->size() == (*marks)[0].second) {
            ++totals.outline_equal;
        } else {
            ++totals.outline_differ;
            note(fmt::format("{}: {} top-level bookmarks, {} carried", a.where, theirs->size(), (*marks)[0].second));
            // A difference fails the test only for a clean source without a password; for the
            // others it is just counted and noted.
            if (ca == 0 && !a.password) {
                EXPECT_EQ(theirs->size(), (*marks)[0].second) << a.where;
            }
        }
    }

    auto listed = attachments(out, std::nullopt);
    auto la = attachments(a.path, a.password), lb = attachments(b.path, b.password);
    if (listed && la && lb) {
        // The sum must hold even when both sources have an attachment of the same name: neither
        // may replace the other.
        EXPECT_EQ(listed->size(), la->size() + lb->size()) << a.where << " + " << b.where;
        // Adds up only the first source's attachments. The second one is a first source in its own
        // turn, so counting it here would count it twice.
        totals.attachments += la->size();
        if (!la->empty()) ++totals.attachment_files;
        for (const auto& n : *listed)
            if (n.ends_with(" (2)") || n.ends_with(" (3)")) ++totals.renamed;
    }
}

// Splits off single pages from the front of the document, then checks labels on a part with its
// pages reversed. One expected refusal ends the function early, without the label check and
// without counting the file as split.
void split(const Opened& a, const fs::path& dir) {
    const std::uint64_t parts = std::min(a.pages, kSplitPages);
    const int source_check = check(a.path, a.password);
    for (std::uint64_t k = 0; k < parts; ++k) {
        auto part = extract_pages(a.doc, {k});
        if (!part) {
            const std::string m = part.error().message();
            EXPECT_TRUE(refused_on_purpose(m)) << a.where << " page " << k + 1 << ": " << m;
            note(fmt::format("{} page {}: refused: {}", a.where, k + 1, m));
            return;
        }
        // More than one page object would mean that the part still carries pages nobody asked for.
        EXPECT_EQ(page_objects(*part), 1u) << a.where << " page " << k + 1;
        ++totals.parts;
        // Only the first and last parts go to disk and to the tools. A 30-page file gives parts 0
        // to 11, of which 0 and 11 are saved; a single-page file has one part that is both.
        if (k != 0 && k + 1 != parts) continue;
        const fs::path file = dir / "part.pdf";
        ASSERT_TRUE(write(file, *part));
        EXPECT_LE(severity(check(file, std::nullopt)), severity(source_check)) << a.where << " page " << k + 1;
        if (k == 0) {
            if (source_check == 0 && !catalog_matters(a.doc) && !looks_differ(a.where)) {
                EXPECT_EQ(pdftotext(file, std::nullopt, 1), pdftotext(a.path, a.password, 1)) << a.where;
            }
            const auto want = intents(a.doc);
            if (!want.empty()) {
                EXPECT_EQ(intents(*part), want) << a.where;
                ++totals.intents_kept;
            }
        }
    }
    ++totals.split_files;

    if (a.pages >= 2 && has_labels(a.doc)) {
        // Taking the last page first shows whether labels follow their pages and not their
        // positions. Five pages labelled i, ii, 1, 2, 3 must give a part labelled "3", "i".
        auto part = extract_pages(a.doc, {a.pages - 1, 0});
        ASSERT_TRUE(part) << a.where;
        ++totals.labelled;
        const auto last = label_at(a.doc, a.pages - 1), first = label_at(a.doc, 0);
        if (label_at(*part, 0) != last || label_at(*part, 1) != first) {
            ++totals.label_differ;
            ADD_FAILURE() << fmt::format("{}: labels [{}, {}] became [{}, {}]", a.where, last.value_or("?"),
                                         first.value_or("?"), label_at(*part, 0).value_or("?"),
                                         label_at(*part, 1).value_or("?"));
        }
    }
}

// Builds a one-page document that does nothing but draw the source's first page as a Form, then
// compares its rendering with the page itself. A refusal is counted and noted, not failed.
void first_page_as_form(const Opened& a, const fs::path& dir) {
    Document target = Document::new_empty();
    auto form = page_as_form(target, a.doc, 0);
    if (!form) {
        ++totals.forms_refused;
        note(fmt::format("{}: page as Form refused: {}", a.where, form.error().message()));
        return;
    }
    Dict resources;
    Dict xobjects;
    // The key must match the name the content stream below draws, /P.
    xobjects.set("P", Object(form->form));
    resources.set("XObject", Object(std::move(xobjects)));
    Dict page;
    page.set("Type", Object::name("Page"));
    // The page is exactly as large as the Form, so the Form needs no scaling and both renderings
    // should have the same pixel size.
    page.set("MediaBox", Object(Array{Object(0), Object(0), Object(form->width), Object(form->height)}));
    page.set("Resources", Object(std::move(resources)));
    const std::string content = "q /P Do Q";
    page.set("Contents",
             Object(ObjRef{target.add(Object(dovel_cos::object::Stream::from_raw(
                                  Dict{}, std::vector<std::uint8_t>(content.begin(), content.end())))),
                           0}));
    const ObjRef page_ref{target.add(Object(std::move(page))), 0};
    // Adding the page object doesn't yet make it a page of the document; it has to be listed here
    // with its reference before saving.
    ASSERT_TRUE(rebuild(target, {{page_ref, Dict{}}}));
    const fs::path file = dir / "form.pdf";
    ASSERT_TRUE(write(file, target));
    // For looking at a result by hand: the variable names a file to copy to. Each source
    // overwrites it, so set DOVEL_CORPUS_FILE as well to keep a particular one.
    if (const char* keep = std::getenv("DOVEL_CORPUS_KEEP")) fs::copy_file(file, keep, fs::copy_options::overwrite_existing);
    ++totals.forms;
    const bool pdftoppm_too_slow =
        kPdftoppmTooSlow.contains(fs::relative(a.path, dovel_testing::corpus_dir()).string());
    // The flag comes first so that a slow source is not drawn by pdftoppm at all and goes straight
    // to mutool. The two renderings use separate directories because `pixels` reads everything it
    // finds in its own.
    if (!pdftoppm_too_slow && pixels(file, std::nullopt, dir / "f") == pixels(a.path, a.password, dir / "s")) {
        ++totals.forms_alike;
    } else if (dovel_testing::have_tool("mutool") &&
               mutool_pixels(file, std::nullopt, dir / "f") == mutool_pixels(a.path, a.password, dir / "s")) {
        // Poppler clips a Form to its box where the page edge clipped
        // before (a stroke on the box's edge anti-aliases differently);
        // mutool draws both alike.
        ++totals.forms_alike_mutool;
    } else {
        ++totals.forms_differ;
        note(fmt::format("{}: page 1 as a Form renders differently at 20 dpi (pdftoppm and mutool)", a.where));
    }
}

class CombineCorpus : public ::testing::TestWithParam<int> {};

TEST_P(CombineCorpus, CombinedSplitAndFormPagesAgreeWithTheTools) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    // mutool isn't required: it only gives a second opinion where pdftoppm's renderings differ or
    // were not made.
    for (const char* tool : {"qpdf", "pdftotext", "pdftoppm"}) {
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found; skipping the combine corpus test";
    }
    dovel_testing::TempDir tmp;
    const fs::path dir = tmp.path();
    auto all = dovel_testing::corpus_pdfs();
    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < all.size(); i += kShards) {
        // Limits the run to files of one name. The others are still tried as second sources, so
        // combining works as in a full run.
        if (const char* only = std::getenv("DOVEL_CORPUS_FILE"); only && all[i].filename() != only) continue;
        ++totals.files;
        auto a = open(all[i]);
        if (!a) continue;
        ++totals.opened;
        std::optional<Opened> b;
        // Wraps round at the end of the list: with 100 files, file 98 tries 99, 0, 1 and 2. If
        // none of them opens, combining is left out and the other two checks still run.
        for (std::size_t t = 1; t <= kNeighbourTries && !b; ++t) b = open(all[(i + t) % all.size()]);
        if (b) combine_pair(*a, *b, dir);
        split(*a, dir);
        first_page_as_form(*a, dir);
    }
    std::lock_guard lock(notes_mutex);
    std::cout << fmt::format(
        "so far: {} files, {} opened; {} combined ({} refused), {} compared in text with qpdf's combination "
        "({} not: damaged, encrypted or with catalog-level form or colour data); outlines: {} equal to qpdf's "
        "top level, {} differ; {} attachments in {} sources, {} renamed; {} files split ({} parts); {} with "
        "output intents kept; {} labelled, {} differ; {} pages as Forms, {} render alike in pdftoppm, {} more in mutool, {} differ in both, {} refused\n",
        totals.files.load(), totals.opened.load(), totals.combined.load(), totals.refused.load(),
        totals.text_compared.load(), totals.text_skipped.load(), totals.outline_equal.load(),
        totals.outline_differ.load(), totals.attachments.load(), totals.attachment_files.load(),
        totals.renamed.load(), totals.split_files.load(), totals.parts.load(), totals.intents_kept.load(),
        totals.labelled.load(), totals.label_differ.load(), totals.forms.load(), totals.forms_alike.load(),
        totals.forms_alike_mutool.load(), totals.forms_differ.load(), totals.forms_refused.load());
    for (const auto& n : notes) std::cout << n << "\n";
    // Notes are printed once, by the shard that finishes next after they were made; without this,
    // later shards in the same process would repeat them.
    notes.clear();
}

// The range excludes its end, so the parameters are 0 to kShards - 1, the possible remainders of a
// file's index.
INSTANTIATE_TEST_SUITE_P(Shards, CombineCorpus, ::testing::Range(0, kShards));

}  // namespace
}  // namespace dovel_organize::import::combine
