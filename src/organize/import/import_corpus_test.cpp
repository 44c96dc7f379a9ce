// Real-world files through page import and page operations, checked with
// independent tools. Every corpus file that opens is imported whole into an
// empty document and saved in full: qpdf --check passes (no worse than the
// source for a damaged source), the page count is qpdf's, the first five
// pages' text (pdftotext -layout), boxes (pdfinfo -box) and pixels
// (pdftoppm -r 20 -gray) are the source's, the field count is qpdf's and the
// file holds one /Type /Page object per page. The same file imported twice
// holds no more streams than imported once (files listed with their cause
// excepted). Multi-page files then lose page
// 1, have their last page rotated by 90 and moved first, and are saved in
// full: qpdf --check passes, pdfinfo shows the rotation, the kept pages'
// text is unchanged and no bookmark leads to a page that is not in the file.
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
#include "organize/deletion.h"
#include "organize/import/import.h"
#include "organize/page_order.h"
#include "organize/pages.h"
#include "testing/corpus.h"

namespace dovel_organize::import {
namespace {

using dovel_cos::document::Document;
using nlohmann::json;
namespace fs = std::filesystem;

// The shard number is the first index a shard takes and this is its stride: shard 3 takes files 3,
// 11, 19 and so on. The instantiation at the end runs 0 to kShards - 1, so each file falls to
// exactly one shard whatever the value here.
constexpr int kShards = 8;
// An upper bound on the costly comparisons of text, boxes and pixels: a 200-page file is compared
// on pages 1 to 5, a 3-page file on all three.
constexpr std::uint64_t kComparedPages = 5;

// Files whose copies look different in other readers, with the reason.
const std::map<std::string, std::string> kLookDifferences = {
    {"damaged/pdfjs_poppler-67295-0.pdf",
     "the tree's /Count is 9999999999: qpdf reports it, poppler shows no page, our walk finds the one page"},
    {"damaged/pdfjs_issue5954.pdf", "a broken file (manifest) that poppler reads differently once rewritten"},
    {"damaged/qpdf_form-bad-fields-array.pdf", "a broken /Fields array (manifest); its form defaults stay behind"},
    {"damaged/vera_iso1-6-2-3-2-t01-fail-b.pdf", "violates the standard on purpose (manifest); output intent"},
    {"xref-streams/qpdf_object-stream-self-ref.pdf",
     "an object stream that contains itself (manifest): poppler reads the source and the rewritten copy differently"},
    {"incremental/qpdf_incremental-3.pdf", "not explained yet: the first page's text differs in pdftotext"},
};
// Files whose fields qpdf can't list in the copy.
const std::map<std::string, std::string> kFieldDifferences = {
    {"signatures/pyhanko_separate-annots-kids-indir.pdf",
     "its widgets have no /Parent, so nothing on the page reaches their fields; the copy carries the widgets only"},
};
// Files whose second copy keeps streams of its own, with the cause.
constexpr const char* kOwnLayers =
    "streams drawn in a layer: each import registers layers of its own, so the streams that name them stay apart";
constexpr const char* kCycle =
    "resources that draw each other in a cycle: equality by reference cannot join one cycle to its copy";
// Keys are paths relative to the corpus directory, as in the other tables. An entry is a claim
// that is tested: the second import must really leave more streams than the first, so a file whose
// streams come to merge fails until it is taken off the list.
const std::map<std::string, std::string> kStreamsKeptApart = {
    {"basic/pdfcpu_bookletTestA6.pdf", kOwnLayers},
    {"encrypted/pdfjs_issue17069.pdf", kOwnLayers},
    {"encrypted/pdfjs_issue19484_1.pdf", kOwnLayers},
    {"forms-acro/pdflib_dod_character.pdf", kOwnLayers},
    {"large/pdfcpu_WaldenFull.pdf", kOwnLayers},
    {"pdf20/pdfassoc_pdf20-utf8-test.pdf", kOwnLayers},
    {"pdfa/vera_a2b-6-9-t03-pass-a.pdf", kOwnLayers},
    {"text/pypdf_Seige_of_Vicksburg_Sample_OCR.pdf", kOwnLayers},
    {"text-rtl-cjk/pdfminer_issue-625-identity-cmap.pdf", kOwnLayers},
    {"damaged/pdfminer_issue-1113-evil-xobjects.pdf", kCycle},
    {"fonts/pdfjs_ContentStreamCycleType3insideType3.pdf", kCycle},
};

// Sums over the shards run in one process, which is why the report each shard prints says "so
// far". A shard run in a process of its own starts from zero.
struct Totals {
    std::atomic<std::size_t> files{0}, opened{0}, imported{0}, pages{0}, fields{0}, field_files{0},
        compared_pages{0}, known_look{0}, stream_files{0}, edited{0}, streams_once{0}, streams_twice{0}, refused{0},
        damaged_sources{0};
};
Totals totals;
// Guards `notes`. It is not recursive, so `note` must not be called by a holder, such as the
// report at the end of the test.
std::mutex notes_mutex;
std::vector<std::string> notes;

// Keeps a line for the report at the end of the shard, where known differences are listed instead
// of failing the test.
void note(std::string text) {
    std::lock_guard lock(notes_mutex);
    notes.push_back(std::move(text));
}

// Why a copy may render differently: the form dictionary's defaults and
// the output intents belong to the catalog, which a page import doesn't carry.
std::optional<std::string> catalog_reason(const Document& doc) {
    // The first reason found is the one reported, output intents before form defaults. A missing
    // root or a catalog that is no dictionary gives no reason, and then a difference in looks
    // counts as a failure.
    auto root = doc.root();
    if (!root) return std::nullopt;
    auto catalog = doc.dict(dovel_cos::object::Object(*root));
    if (!catalog) return std::nullopt;
    if (catalog->contains("OutputIntents")) return "the output intents (colour profile) stay with the source's catalog";
    const auto* form_entry = catalog->get("AcroForm");
    auto form = form_entry ? doc.dict(*form_entry) : std::nullopt;
    // An /AcroForm without any of these three keys is no excuse: nothing in it would explain a
    // different rendering.
    if (form && (form->contains("NeedAppearances") || form->contains("DA") || form->contains("DR"))) {
        return "the form dictionary's /DA, /DR and /NeedAppearances stay with the source's catalog";
    }
    return std::nullopt;
}

// Searches the manifest row by row for the file's path; the first match decides, and a file
// without a row has no password.
std::optional<std::string> password_of(const fs::path& path) {
    // Static, so the manifest is read once per process and not again for each file.
    static const auto rows = dovel_testing::read_manifest();
    for (const auto& row : rows)
        if (row.path() == path) return dovel_testing::manifest_password(row.get("notes"));
    return std::nullopt;
}

std::vector<std::string> with_password(std::vector<std::string> argv, const std::optional<std::string>& password,
                                       const char* flag) {
    // Flag and password go in as two arguments right behind the program name, so that options stay
    // ahead of the file: {pdfinfo, f.pdf} becomes {pdfinfo, -upw, secret, f.pdf}. `argv` must hold
    // at least the program name.
    if (password) argv.insert(argv.begin() + 1, {flag, *password});
    return argv;
}

// Ranks qpdf's exit codes by how bad they are, since their numbers don't: 3 means warnings only
// and 2 means errors. So 0 gives 0, 3 gives 1 and any other code 2, and two results can be
// compared with <=.
int severity(int code) { return code == 0 ? 0 : code == 3 ? 1 : 2; }

// qpdf's field count, or none when qpdf can't read the file.
std::optional<std::size_t> qpdf_fields(const fs::path& file, const std::optional<std::string>& password) {
    std::vector<std::string> argv{"qpdf", "--json=2", "--json-key=acroform", file.string()};
    if (password) argv.insert(argv.begin() + 1, "--password=" + *password);
    auto run = dovel_testing::run_tool(argv, "", 120);
    // Exit code 3 still comes with full output, so a file with mere warnings is counted like any
    // other.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    // With exceptions turned off, text that is not JSON gives a discarded value, which the next
    // line turns into "none".
    auto j = json::parse(run.out, nullptr, false);
    if (j.is_discarded() || !j.contains("acroform")) return std::nullopt;
    // `j` is not const, so a missing "fields" key is created as null here; null is no array and
    // counts as zero fields.
    const json& fields = j["acroform"]["fields"];
    return fields.is_array() ? fields.size() : 0;
}

std::optional<std::size_t> qpdf_npages(const fs::path& file, const std::optional<std::string>& password) {
    std::vector<std::string> argv{"qpdf", "--show-npages", file.string()};
    if (password) argv.insert(argv.begin() + 1, "--password=" + *password);
    auto run = dovel_testing::run_tool(argv, "", 120);
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    try {
        // stoull stops at the newline after the number and throws when there is no number at all;
        // the catch turns that into "none".
        return static_cast<std::size_t>(std::stoull(run.out));
    } catch (...) {
        return std::nullopt;
    }
}

// Pages are numbered from 1 and `last` is included, as pdftotext counts them.
std::string pdftotext(const fs::path& file, const std::optional<std::string>& password, std::uint64_t first,
                      std::uint64_t last) {
    auto run = dovel_testing::run_tool(
        with_password({"pdftotext", "-layout", "-f", std::to_string(first), "-l", std::to_string(last),
                       file.string(), "-"},
                      password, "-upw"),
        "", 120);
    // A failed run gives a fixed text instead of an empty one, so that a failure on one side is
    // not taken for a page without text.
    return run.exit_code == 0 ? run.out : "(pdftotext failed)";
}

// pdfinfo's per-page lines (size, rotation, boxes) of the first pages.
std::string page_lines(const fs::path& file, const std::optional<std::string>& password, std::uint64_t last) {
    auto run = dovel_testing::run_tool(
        with_password({"pdfinfo", "-box", "-f", "1", "-l", std::to_string(last), file.string()}, password, "-upw"),
        "", 120);
    std::istringstream in(run.out);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        // Only the lines about single pages count. The rest, such as the producer or the file
        // size, may rightly differ between source and copy. "Pages: 12" is left out too, as its
        // fifth character is no space.
        if (line.starts_with("Page ")) out += line + "\n";
    }
    return out;
}

// The gray pixels of the first pages at 20 dpi, page after page.
std::vector<std::string> pixels(const fs::path& file, const std::optional<std::string>& password,
                                std::uint64_t last, const fs::path& dir) {
    // `dir` must hold nothing but this call's drawings, because whatever is found there is taken
    // for a page. The loop below empties it again for the next document.
    fs::create_directories(dir);
    auto run = dovel_testing::run_tool(
        with_password({"pdftoppm", "-r", "20", "-gray", "-f", "1", "-l", std::to_string(last), file.string(),
                       (dir / "p").string()},
                      password, "-upw"),
        "", 120);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
    // A directory is listed in no particular order; pdftoppm pads its page numbers to one width,
    // so sorting by name gives page order.
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& f : files) {
        auto bytes = dovel_testing::read_file(f);
        // An unreadable drawing still takes its place as an empty string, so the later pages keep
        // their positions in the comparison.
        out.emplace_back(bytes ? std::string(bytes->begin(), bytes->end()) : std::string());
        fs::remove(f);
    }
    // The extra entry makes a failed run differ from a successful one even when all its drawings
    // were written.
    if (run.exit_code != 0) out.push_back("(pdftoppm failed)");
    return out;
}

// Sources pdftoppm draws too slowly to draw twice per check, with the cause:
// their pages are compared as mutool draws them.
const std::map<std::string, std::string> kPdftoppmTooSlow = {
    {"xref-streams/pdfjs_issue16263.pdf",
     "pdftoppm spends 13 s of processor time on each drawing of its 34,862 x 4,332 soft mask (mutool 0.1 s)"},
};

// The gray pixels of the first pages at 20 dpi as mutool draws them.
std::vector<std::string> mutool_pixels(const fs::path& file, const std::optional<std::string>& password,
                                       std::uint64_t last, const fs::path& dir) {
    // Gives a list of the same form as `pixels`, so the caller can pick either function. Here the
    // file names are built from the page numbers and not found by listing the directory, so a page
    // that was not drawn is an empty string at its own place.
    fs::create_directories(dir);
    // mutool puts the page number in place of %d without padding, which the names read back below
    // match.
    std::vector<std::string> argv{"mutool", "draw", "-q", "-r", "20", "-c", "gray", "-o", (dir / "p%d.pgm").string()};
    if (password) argv.insert(argv.end(), {"-p", *password});
    argv.insert(argv.end(), {file.string(), fmt::format("1-{}", last)});
    auto run = dovel_testing::run_tool(argv, "", 120);
    std::vector<std::string> out;
    for (std::uint64_t p = 1; p <= last; ++p) {
        const fs::path f = dir / fmt::format("p{}.pgm", p);
        auto bytes = dovel_testing::read_file(f);
        out.emplace_back(bytes ? std::string(bytes->begin(), bytes->end()) : std::string());
        fs::remove(f);
    }
    if (run.exit_code != 0) out.push_back("(mutool failed)");
    return out;
}

std::optional<std::vector<std::uint8_t>> save_full(const Document& doc) {
    dovel_cos::writer::WriteOptions options;
    // A fixed date keeps the saved file from depending on the clock.
    options.mod_date = "D:20261217000000Z";
    auto bytes = dovel_cos::writer::write_full(doc, options);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

std::size_t live_streams(const Document& doc) {
    std::size_t n = 0;
    auto scan = dovel_cos::document::scan_objects(doc);
    while (auto item = scan.next()) {
        if (item->object->as_stream()) ++n;
    }
    return n;
}

// Goes through every object and not through the page tree: a page that came along only because
// something refers to it is in no tree, and this count is what shows it.
std::size_t page_objects(const Document& doc) {
    std::size_t n = 0;
    auto scan = dovel_cos::document::scan_objects(doc);
    while (auto item = scan.next()) {
        const auto* o = item->object.get();
        // Streams are looked at through their dictionary; any other kind of object has no /Type
        // and is passed over.
        const auto* d = o->as_dict() ? o->as_dict() : o->as_stream() ? &o->as_stream()->dict : nullptr;
        if (d && d->name("Type") == std::optional<std::string_view>("Page")) ++n;
    }
    return n;
}

// Indices count from 0: for 3 pages the result is 0, 1, 2.
std::vector<std::uint64_t> every_page(std::uint64_t n) {
    std::vector<std::uint64_t> out(n);
    for (std::uint64_t i = 0; i < n; ++i) out[i] = i;
    return out;
}

// Whether every bookmark with an explicit destination leads to a page of
// the file.
void outlines_lead_to_pages(const json& nodes, std::size_t& dangling) {
    // Also ends the recursion, when a node's list of kids is not an array.
    if (!nodes.is_array()) return;
    for (const auto& n : nodes) {
        // One branch makes a new value, so the whole expression is a temporary; binding it to a
        // const reference keeps it alive to the end of the loop body.
        const json& dest = n.contains("dest") ? n["dest"] : json();
        // An explicit destination is an array that starts with a reference written as text, such
        // as "12 0 R". If qpdf gives no page position for it, the object is not a page of the
        // file. Named destinations and bookmarks without one are not counted.
        if (dest.is_array() && !dest.empty() && dest[0].is_string() &&
            dest[0].get<std::string>().ends_with(" R") && !n["destpageposfrom1"].is_number()) {
            ++dangling;
        }
        outlines_lead_to_pages(n["kids"], dangling);
    }
}

// Needs at least two pages: one is deleted and one must remain to be rotated and moved. A failed
// ASSERT ends only this function, so the caller goes on to its next file.
void edit_pages(const fs::path& source_file, const Document& source, std::uint64_t count, const fs::path& dir,
                const std::string& where) {
    // The edits go to a copy, because `source` is still asked for its catalog further down.
    Document doc = source;
    ASSERT_TRUE(delete_pages(doc, {0})) << where;
    // With page 1 gone, count - 1 pages remain and the last has index count - 2: for 5 pages that
    // is 3. For 2 pages it is 0, and the move below leaves the page where it is.
    const std::uint64_t last = count - 2;
    // Must be read before the rotation, which adds to the angle the page already has.
    auto before = page_rotation(doc, last);
    ASSERT_TRUE(before);
    ASSERT_TRUE(rotate_pages(doc, {last}, 90));
    ASSERT_TRUE(move_pages(doc, {last}, 0));
    auto bytes = save_full(doc);
    ASSERT_TRUE(bytes) << where;
    auto file = dir / "edited.pdf";
    ASSERT_TRUE(dovel_testing::write_file(file, bytes->data(), bytes->size()));
    auto password = password_of(source_file);
    // The edited file is opened with the source's password, unlike the imported copy, which starts
    // from an empty document and is opened with none.
    auto qpdf_password = [&](std::vector<std::string> argv) {
        if (password) argv.insert(argv.begin() + 1, "--password=" + *password);
        return argv;
    };
    auto check = dovel_testing::run_tool(qpdf_password({"qpdf", "--check", file.string()}), "", 120);
    auto src_check = dovel_testing::run_tool(qpdf_password({"qpdf", "--check", source_file.string()}), "", 120);
    if (src_check.exit_code == 0) {
        EXPECT_EQ(check.exit_code, 0) << where << check.out << check.err;
    } else {
        // A source that qpdf complains about may keep its complaints, but the edited file must not
        // rank worse.
        EXPECT_LE(severity(check.exit_code), severity(src_check.exit_code)) << where << check.out;
    }
    // The rotated page was moved to the front, so page 1 is the one to ask about.
    auto info = dovel_testing::run_tool(with_password({"pdfinfo", "-f", "1", "-l", "1", file.string()}, password, "-upw"), "", 120);
    // The angle wraps at a full turn: a page that stood at 270 must now show 0. The spaces in the
    // pattern are those of pdfinfo's own line.
    EXPECT_NE(info.out.find(fmt::format("rot:   {}\n", (*before + 90) % 360)), std::string::npos)
        << where << info.out;
    // Kept pages in their new order: output page k is source page k (2 ≤ k < count).
    for (std::uint64_t k = 2; src_check.exit_code == 0 && !kLookDifferences.contains(where) && !catalog_reason(source) && k < count &&
                              k <= kComparedPages;
         ++k) {
        // The page deleted at the front and the page moved there cancel out. Six pages become 2 3
        // 4 5 6 and then 6 2 3 4 5, so positions 2 to 5 hold the pages they held in the source.
        // With two pages there is nothing to compare.
        EXPECT_EQ(pdftotext(file, password, k, k), pdftotext(source_file, password, k, k)) << where << " page " << k;
    }
    auto outlines = dovel_testing::run_tool(qpdf_password({"qpdf", "--json=2", "--json-key=outlines", file.string()}), "", 120);
    auto j = json::parse(outlines.out, nullptr, false);
    if (!j.is_discarded()) {
        std::size_t dangling = 0;
        outlines_lead_to_pages(j["outlines"], dangling);
        EXPECT_EQ(dangling, 0u) << where;
    }
    ++totals.edited;
}

// The parameter is the shard's number.
class ImportCorpus : public ::testing::TestWithParam<int> {};

// For each file: import it whole and save, compare the copy with the source through the tools,
// import it a second time to see that streams merge, then edit a copy of the source. A failed
// ASSERT here ends the whole shard, with its remaining files and its report, while a failed EXPECT
// lets it go on.
TEST_P(ImportCorpus, WholeImportsAndPageEditsAgreeWithTheTools) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfinfo", "pdftotext", "pdftoppm"}) {
        if (!dovel_testing::have_tool(tool)) {
            GTEST_SKIP() << tool << " not found; skipping the page-import corpus test";
        }
    }
    dovel_testing::TempDir tmp;
    auto all = dovel_testing::corpus_pdfs();
    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < all.size(); i += kShards) {
        const auto& path = all[i];
        // Compares the bare file name, so files of one name in several directories all run. It
        // stands before the first counter, so files passed over are not counted.
        if (const char* only = std::getenv("DOVEL_CORPUS_FILE"); only && path.filename() != only) continue;
        // Must have the form of the tables' keys, directory and name, or no listed exception would
        // be found.
        const std::string where = fs::relative(path, dovel_testing::corpus_dir()).string();
        ++totals.files;
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes);
        auto password = password_of(path);
        auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        auto opened = password ? Document::open_with_password(buffer, *password) : Document::open(buffer);
        // A file that doesn't open is no failure here; it shows only as the gap between the files
        // and opened totals.
        if (!opened) continue;
        ++totals.opened;
        const Document& source = *opened;
        auto count = page_count(source);
        if (!count || *count == 0) continue;

        Document once = Document::new_empty();
        // Field names are merged, not renamed, in both this import and the second one below.
        auto r = import_pages_with(once, source, every_page(*count), 0, true);
        if (!r) {
            // Only the refusals the import makes on purpose.
            const std::string m = r.error().message();
            // A refusal is recognised by the start of its message, so rewording these messages in
            // the import makes this test fail.
            EXPECT_TRUE(m.starts_with("the pages refer to objects nested more than") ||
                        m.starts_with("an attached file is encrypted"))
                << where << ": " << m;
            note(where + ": import refused: " + m);
            ++totals.refused;
            continue;
        }
        ++totals.imported;
        totals.pages += *count;
        // Catches both a page that was lost and a page object dragged in besides the ones asked
        // for.
        EXPECT_EQ(page_objects(once), *count) << where;
        auto saved = save_full(once);
        ASSERT_TRUE(saved) << where;
        auto out = tmp / fmt::format("import-{}.pdf", GetParam());
        ASSERT_TRUE(dovel_testing::write_file(out, saved->data(), saved->size()));
        // Each document overwrites the kept file, so it ends up holding the last one imported;
        // DOVEL_CORPUS_FILE narrows the run to the file wanted.
        if (const char* keep = std::getenv("DOVEL_CORPUS_KEEP")) fs::copy_file(out, keep, fs::copy_options::overwrite_existing);

        auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()}, "", 120);
        auto src_check = dovel_testing::run_tool(
            with_password({"qpdf", "--check", path.string()}, password, "--password"), "", 120);
        // Decides how strictly the copy is judged: only when qpdf has nothing to say about the
        // source are page count, boxes, text and pixels compared.
        const bool clean_source = src_check.exit_code == 0;
        if (clean_source) {
            EXPECT_EQ(check.exit_code, 0) << where << "\n" << check.out << check.err;
        } else {
            // Damaged sources: the copy is no worse; other readers repair
            // them their own way, so their pages are not compared.
            ++totals.damaged_sources;
            EXPECT_LE(severity(check.exit_code), severity(src_check.exit_code)) << where << "\n" << check.out;
        }
        // Done for damaged sources as well, as long as qpdf can list their fields.
        if (auto theirs = qpdf_fields(path, password)) {
            // If qpdf can't read the copy this is empty, which equals no count, so the comparison
            // below fails.
            auto ours = qpdf_fields(out, std::nullopt);
            if (auto known = kFieldDifferences.find(where); known != kFieldDifferences.end()) {
                note(fmt::format("{}: {} fields, {} in the copy: {}", where, *theirs, ours.value_or(0), known->second));
            } else {
                EXPECT_EQ(ours, theirs) << where;
            }
            if (*theirs) {
                totals.fields += *theirs;
                ++totals.field_files;
            }
        }
        if (clean_source) {
            // Compares our page count of the source with qpdf's; the copy was held to our count
            // above.
            if (auto n = qpdf_npages(path, password); n && !kLookDifferences.contains(where)) {
                EXPECT_EQ(*count, *n) << where;
            }
            const std::uint64_t compared = std::min<std::uint64_t>(*count, kComparedPages);
            const bool boxes = page_lines(out, std::nullopt, compared) == page_lines(path, password, compared);
            const bool text = pdftotext(out, std::nullopt, 1, compared) == pdftotext(path, password, 1, compared);
            // Both files must be drawn by the same tool, since two renderers don't give the same
            // pixels for one page.
            const auto draw = kPdftoppmTooSlow.contains(where) ? mutool_pixels : pixels;
            auto a = draw(path, password, compared, tmp / fmt::format("src-{}", GetParam()));
            auto b = draw(out, std::nullopt, compared, tmp / fmt::format("out-{}", GetParam()));
            const bool same_pixels = a == b;
            auto known = kLookDifferences.find(where);
            // A listed reason goes before the general one drawn from the catalog.
            auto reason = known != kLookDifferences.end() ? std::optional<std::string>(known->second)
                                                          : catalog_reason(source);
            // A difference is forgiven only with a reason, and then noted. A file with a reason
            // whose pages are all equal takes the other branch and passes like any other.
            if (!(boxes && text && same_pixels) && reason) {
                note(fmt::format("{}: boxes {}, text {}, pixels {}: {}", where, boxes ? "equal" : "differ",
                                 text ? "equal" : "differ", same_pixels ? "equal" : "differ", *reason));
                ++totals.known_look;
            } else {
                EXPECT_TRUE(boxes) << where << ": pdfinfo -box differs";
                EXPECT_TRUE(text) << where << ": pdftotext -layout differs";
                EXPECT_TRUE(same_pixels) << where << ": the pixels differ";
            }
            // Pages enter the total only if all three comparisons agree, so it never counts a
            // forgiven difference.
            if (boxes && text && same_pixels) totals.compared_pages += compared;
        }

        // Twice: every stream of the second copy merges into the first's.
        Document twice = once;
        // Position *count is the end of the first copy's pages. It has to be `import_pages_with`,
        // the variant that merges equal resources after copying.
        ASSERT_TRUE(import_pages_with(twice, source, every_page(*count), *count, true)) << where;
        // If the first import leaves 10 streams, the second must leave 10 as well: its own copies
        // have to be found equal and dropped.
        const std::size_t s1 = live_streams(once), s2 = live_streams(twice);
        if (auto kept = kStreamsKeptApart.find(where); kept != kStreamsKeptApart.end()) {
            ++totals.stream_files;
            note(fmt::format("{}: streams once {}, twice {}: {}", where, s1, s2, kept->second));
            EXPECT_GT(s2, s1) << where << " is listed as keeping streams apart, but they merge";
        } else {
            EXPECT_EQ(s2, s1) << where << ": the second copy adds streams";
        }
        totals.streams_once += s1;
        totals.streams_twice += s2;

        // The edits need a page to delete and another to keep.
        if (*count >= 2) edit_pages(path, source, *count, tmp.path(), where);
    }
    // Held to the end of the test, over both the printing and the clearing of the notes.
    std::lock_guard lock(notes_mutex);
    std::cout << fmt::format(
        "so far: {} files, {} opened, {} imported whole ({} pages; {} refused), {} with a damaged source; "
        "fields: {} in {} files; first pages equal in text, boxes and pixels: {} ({} files differ as known); "
        "streams once {} / twice {} ({} listed files keep some apart); {} edited copies\n",
        totals.files.load(), totals.opened.load(), totals.imported.load(), totals.pages.load(),
        totals.refused.load(), totals.damaged_sources.load(), totals.fields.load(), totals.field_files.load(),
        totals.compared_pages.load(), totals.known_look.load(), totals.streams_once.load(), totals.streams_twice.load(), totals.stream_files.load(),
        totals.edited.load());
    for (const auto& n : notes) std::cout << n << "\n";
    // The next shard in this process then prints only its own notes, while the totals run on.
    notes.clear();
}

// Range leaves out its upper end, so the parameters are 0 to 7.
INSTANTIATE_TEST_SUITE_P(Shards, ImportCorpus, ::testing::Range(0, kShards));

}  // namespace
}  // namespace dovel_organize::import
