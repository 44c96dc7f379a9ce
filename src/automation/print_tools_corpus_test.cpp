// doc_print over the automation layer on every corpus file of the document
// categories, one layout after another (fit, 2-up, booklet): each
// print-ready file passes qpdf's check with one page a planned sheet (one
// qpdf run gives both), and encrypted files are refused exactly where qpdf
// says low-resolution printing is not allowed (or the file opened view-only)
// and print as pictures where only high resolution is not allowed. Fit's
// sheets carry the words pdftotext reads on the source's pages. The basic
// files also go to a stub CUPS queue, whose `lp` must receive the same
// checked print-ready file.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "automation/print_stub_queue.h"
#include "testing/corpus.h"
#include "testing/pdfimages_list.h"
#include "testing/scratch.h"
#include "testing/word_order.h"
#include "trelk/print/cups_stub.h"

namespace dovel_automation::print_tools_corpus {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Files that are not printed, each with its cause.
const std::map<std::string, std::string> kExcused = {
    {"encrypted/pdfjs_auth-event-ef-open.pdf",
     "only its embedded files are encrypted, with a password of their own: the print copy is written without "
     "encryption, which needs that password (the writer's refusal)"},
};

// Files whose Fit sheets are not compared word for word, each with its cause.
const std::map<std::string, std::string> kWordsExcused = {
    {"annotations/pdfbox_embedded_zip.pdf",
     "one word runs off the page: pdftotext cuts it at the source's crop box but keeps it whole on the sheet"},
    {"annotations/pdfjs_freetext_no_appearance.pdf",
     "its free-text annotation has no appearance: the print copy draws one, whose glyphs pdftotext reads as '?'"},
    {"annotations/qpdf_annotations-no-acroform.pdf",
     "two widgets without the print flag (\"Formy field\", \"Rot-ccw field\") are shown on screen, not printed"},
    {"annotations/qpdf_annotations-rotated-180.pdf",
     "two widgets without the print flag (\"Formy field\", \"Rot-ccw field\") are shown on screen, not printed"},
    {"annotations/qpdf_annotations-rotated-90.pdf",
     "two widgets without the print flag (\"Formy field\", \"Rot-ccw field\") are shown on screen, not printed"},
    {"forms-acro/qpdf_fields-two-pages.pdf",
     "two widgets without the print flag (\"Formy field\", \"Rot-ccw field\") are shown on screen, not printed"},
    {"forms-acro/qpdf_form-fields-and-annotations-shared.pdf",
     "two widgets without the print flag (\"Formy field\", \"Rot-ccw field\") on each page are shown on screen, "
     "not printed"},
    {"forms-acro/qpdf_kept-some-fields.pdf",
     "two widgets without the print flag (\"Formy field\", \"Rot-ccw field\") are shown on screen, not printed"},
    {"forms-acro/qpdf_resolved-field-conflicts.pdf",
     "two widgets without the print flag (\"Formy field\", \"Rot-ccw field\") on each page are shown on screen, "
     "not printed"},
    {"forms-acro/pdfjs_checkbox-bad-appearance.pdf",
     "the check box's broken appearance is drawn anew with a check mark, which pdftotext reads as a word"},
    {"forms-acro/pdfjs_doc_actions.pdf",
     "its will-print script writes \"WillPrint\" into a field printed on the first sheet"},
    {"encrypted/pdfjs_issue15893_reduced.pdf",
     "poppler decrypts the page's content to garbage (syntax errors) and reads no word of it; the sheet shows "
     "\"Issue 15893 - password\""},
    {"large/pdfjs_freeculture.pdf",
     "printer's marks (job name, date, \"4TH PAGES PASS\") stand outside the crop box of 46 pages: pdftotext reads "
     "them on the source, Fit prints the crop box"},
    {"forms-acro/qpdf_need-appearances-more.pdf",
     "poppler draws the fields anew (NeedAppearances) without \u03C0 and \u02AC and without the radio buttons' "
     "ZapfDingbats marks, for which it has no font (\"Unknown font tag 'ZaDb'\"); the sheet draws them all"},
    {"forms-acro/qpdf_need-appearances-utf8.pdf",
     "poppler draws the fields anew (NeedAppearances) without \u03C0 and \u02AC and without the radio buttons' "
     "ZapfDingbats marks, for which it has no font (\"Unknown font tag 'ZaDb'\"); the sheet draws them all"},
    {"encrypted/qpdf_nontrivial-crypt-filter.pdf",
     "its file-attachment annotation (\"Click for attachment2\") has no print flag: shown on screen, not printed"},
};

// The lowest word F1 of a Fit sheet against its source page.
constexpr double kMinWordF1 = 0.98;

// Gives "ok" for a success, so fault texts can be built without testing the result first.
std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// A failed or empty result becomes JSON null, which callers tell apart with `is_object()`. The
// first output item must be JSON, or `std::get` throws.
json json_of(const Output& r) { return r && !r->empty() ? std::get<json>(r->front()) : json(nullptr); }

// Totals of one category. Faults are collected, not asserted, so one bad file does not hide those
// after it. `printed` counts files and `checked` counts outputs: a file that passes in three
// layouts adds 1 and 3. `worst_f1` starts at the top score and can only fall.
struct Tally {
    std::size_t printed = 0, checked = 0, refused = 0, excused = 0, pictures = 0;
    std::size_t unopened = 0;
    std::size_t word_files = 0, word_agree = 0, word_excused = 0, spooled = 0;
    double worst_f1 = 1;
    std::vector<std::string> faults;
};

// Order matters: index 0 is the layout whose words are compared. It is an empty object, so it
// relies on what `doc_print` does when no layout is named.
const json kLayouts[] = {
    json::object(),
    {{"layout", "multiple"}, {"per_sheet", 2}},
    {{"layout", "booklet"}},
};

// What qpdf says of the file's printing rights with the password.
struct Rights {
    // Both start as allowed, which is what an unencrypted file keeps, since qpdf is asked only
    // about encrypted ones.
    bool low = true, high = true;
};

// Words of each page, as pdftotext reads them in content order.
std::vector<std::vector<std::string>> page_words(const std::string& text) {
    std::vector<std::vector<std::string>> pages;
    for (const auto& page : dovel_testing::form_feed_pages(text)) pages.push_back(dovel_testing::word_list(page));
    return pages;
}

// How many words of `a` are missing from `b` (as multisets), and the first
// dozen of them.
std::string only_in(std::vector<std::string> a, std::vector<std::string> b) {
    // `set_difference` needs sorted ranges, so the lists are taken by value and sorted here,
    // leaving the caller's page order intact. Repeats count: "a a b" against "a" gives "2 (a b)".
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::vector<std::string> missing;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(missing));
    std::string out = fmt::format("{} (", missing.size());
    for (std::size_t j = 0; j < missing.size() && j < 12; ++j) out += (j ? " " : "") + missing[j];
    return out + ")";
}

// The source is read inside its crop box, the part Fit prints.
std::vector<std::string> pdftotext_argv(const fs::path& file, const std::optional<std::string>& password,
                                        bool crop_box) {
    // "-raw" keeps content order, "-upw" passes the user password and the final "-" sends the text
    // to standard output, where the caller reads it.
    std::vector<std::string> argv = {"pdftotext", "-raw", "-enc", "UTF-8"};
    if (crop_box) argv.push_back("-cropbox");
    if (password) argv.insert(argv.end(), {"-upw", *password});
    argv.insert(argv.end(), {file.string(), "-"});
    return argv;
}

// Fit's sheets against the source's pages, one to one.
void compare_words(const std::string& name, const fs::path& source, const std::optional<std::string>& password,
                   const fs::path& out, Tally& t) {
    if (kWordsExcused.contains(name)) {
        ++t.word_excused;
        return;
    }
    // The source is read inside its crop box and with its password. The sheets below need neither:
    // Fit has already cut to the box, and the print copy carries no encryption.
    const auto src = password ? dovel_testing::run_tool(pdftotext_argv(source, password, true), "", 120)
                              : dovel_testing::peer_run(pdftotext_argv(source, password, true), 120);
    const auto got = dovel_testing::run_tool(pdftotext_argv(out, std::nullopt, false), "", 120);
    auto a = page_words(src.out);
    const auto b = page_words(got.out);
    ++t.word_files;
    // The print copy draws the appearances a file lacks: compared then with
    // the file whose appearances qpdf generated.
    const auto below = [&] {
        // Stops at the first weak page. A different page count also counts as below, because pages
        // are paired by index and one lost page would shift the pairs after it.
        for (std::size_t k = 0; k < a.size() && k < b.size(); ++k)
            if (dovel_testing::word_f1(a[k], b[k]) < kMinWordF1) return true;
        return a.size() != b.size();
    };
    if (below()) {
        const fs::path drawn = out.parent_path() / "drawn.pdf";
        // A second reading is made only when the first falls short, so most of the cost is spared
        // for files that already agree. "--decrypt" lets the drawn copy be read without a
        // password.
        std::vector<std::string> argv = {"qpdf", "--generate-appearances"};
        if (password) argv.push_back("--password=" + *password);
        argv.insert(argv.end(), {"--decrypt", source.string(), drawn.string()});
        const auto made = dovel_testing::run_tool(argv, "", 120);
        // qpdf ends with 3 when it succeeded with warnings, so the file it wrote is still usable.
        if (made.exit_code == 0 || made.exit_code == 3) {
            const auto again =
                page_words(dovel_testing::run_tool(pdftotext_argv(drawn, std::nullopt, true), "", 120).out);
            // The new reading replaces the old one only if the pages still pair up. It is taken
            // even if it is no closer, and the scores below then speak of the drawn copy.
            if (again.size() == a.size()) a = again;
        }
    }
    // Unequal counts end the comparison here, since the loop below indexes both lists by the same
    // `k`.
    if (a.size() != b.size()) {
        t.faults.push_back(fmt::format("{}: pdftotext reads {} source pages and {} sheets", name, a.size(), b.size()));
        return;
    }
    std::size_t misses = 0;
    double worst = 1;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const double f = dovel_testing::word_f1(a[k], b[k]);
        worst = std::min(worst, f);
        // The limit itself passes: a sheet at exactly 0.98 is no miss. The differing words are
        // printed for both directions, which shows whether text was lost, added or changed.
        if (f < kMinWordF1) {
            ++misses;
            std::printf("words differ: %s sheet %zu: only on the source %s; only on the sheet %s\n", name.c_str(),
                        k + 1, only_in(a[k], b[k]).c_str(), only_in(b[k], a[k]).c_str());
        }
    }
    t.worst_f1 = std::min(t.worst_f1, worst);
    // One weak sheet is enough to keep the whole file out of `word_agree`; the file then adds one
    // fault, however many sheets missed.
    if (misses == 0) ++t.word_agree;
    else t.faults.push_back(fmt::format("{}: {} of {} sheets below word F1 {} (worst {:.4f})", name, misses, a.size(),
                                        kMinWordF1, worst));
}

Rights qpdf_rights(const fs::path& file, const std::optional<std::string>& password) {
    std::vector<std::string> argv = {"qpdf", "--show-encryption"};
    if (password) argv.push_back("--password=" + *password);
    argv.push_back(file.string());
    const auto run = dovel_testing::peer_run(argv);
    Rights r;
    // The owner password lifts the restrictions, so this returns before the "not allowed" lines
    // are read; they would otherwise be taken as limits on this opening.
    if (run.out.find("Supplied password is owner password") != std::string::npos) return r;
    // Permission is read from the absence of the refusal, so output without these lines, as from a
    // failed run, counts as allowed.
    r.low = run.out.find("print low resolution: not allowed") == std::string::npos;
    r.high = run.out.find("print high resolution: not allowed") == std::string::npos;
    return r;
}

// What is wrong with a print-ready file of `sheets` sheets: qpdf's check
// and its page count (one qpdf run gives both).
std::optional<std::string> check_output(const fs::path& file, std::size_t sheets) {
    const auto check = dovel_testing::run_tool({"qpdf", "--check", "--show-npages", file.string()}, "", 120);
    std::istringstream lines(check.out);
    std::string line, last;
    // The page count is printed after the check's own text, so the last line that is not empty is
    // the number to compare.
    while (std::getline(lines, line))
        if (!line.empty()) last = line;
    // Exit code 3 means warnings and is accepted, but the sentence about syntax and stream
    // encoding must be there too, so a warned file passes only if qpdf still finds its structure
    // sound.
    if ((check.exit_code != 0 && check.exit_code != 3) ||
        check.out.find("No syntax or stream encoding errors") == std::string::npos)
        return fmt::format("qpdf --check: {}{}", check.out, check.err);
    if (last != std::to_string(sheets)) return fmt::format("{} pages, {} sheets", last, sheets);
    return std::nullopt;
}

// Fit sent to the stub queue: the job text and the file `lp` was given.
void check_spool(const std::string& name, Automation& a, const json& doc, trelk_print::cups_stub::Stub& stub,
                 Tally& t) {
    // Traces of the file before are cleared first. Otherwise an earlier `lp` run and its spooled
    // copy could pass for this file's.
    stub.forget("lp");
    std::error_code ec;
    fs::remove(stub.dir() / "spool.pdf", ec);
    // No layout is given, so this prints the same default as index 0 of `kLayouts`.
    const auto r = a.call("doc_print", {{"doc", doc}, {"printer", "default"}});
    const json got = json_of(r);
    if (!got.is_object()) {
        t.faults.push_back(name + " (printer): " + err_of(r));
        return;
    }
    const auto sheets = got["sheets"].get<std::size_t>();
    // The tests go from the reply to the effect: the job text, then whether `lp` ran, then the
    // file it received. The first that fails gives the fault, and `spooled` rises only when all
    // three hold. Three sheets must read "spooled 3 sheet(s)".
    if (got["job"] != fmt::format("spooled {} sheet(s)", sheets))
        t.faults.push_back(name + " (printer): job " + got["job"].dump());
    else if (!stub.ran("lp"))
        t.faults.push_back(name + " (printer): lp did not run");
    else if (const auto fault = check_output(stub.dir() / "spool.pdf", sheets))
        t.faults.push_back(name + " (printer): " + *fault);
    else ++t.spooled;
}

void check_file(const dovel_testing::ManifestRow& row, const dovel_testing::ScratchDir& dir,
                trelk_print::cups_stub::Stub* stub, Tally& t) {
    const std::string name = row.get("path");
    if (kExcused.contains(name)) {
        ++t.excused;
        return;
    }
    const auto password = dovel_testing::manifest_password(row.get("notes"));
    // A fresh instance for each file, so no open document or session state reaches the next one.
    Automation a;
    json open{{"path", row.path().string()}};
    if (password) open["password"] = *password;
    const json opened = json_of(a.call("doc_open", open));
    if (!opened.is_object()) {  // files that don't open are the opening checks' business
        ++t.unopened;
        return;
    }
    // A field missing from the reply is read as not encrypted and editable, the case without
    // restrictions.
    const bool encrypted = opened.value("encrypted", false);
    const bool view_only = !opened.value("editable", true);
    Rights rights;
    if (encrypted) rights = qpdf_rights(row.path(), password);
    // View-only blocks printing only together with encryption: an unencrypted view-only file may
    // still print. An encrypted editable file depends on qpdf's low-resolution answer alone,
    // because high resolution decides how it prints, not whether.
    const bool may_print = !(encrypted && view_only) && rights.low;
    for (std::size_t i = 0; i < std::size(kLayouts); ++i) {
        const fs::path out = dir / fmt::format("print-{}.pdf", i);
        json args = kLayouts[i];
        args["doc"] = opened["doc"];
        args["path"] = out.string();
        const auto r = a.call("doc_print", args);
        // One attempt settles a forbidden file, as the right does not depend on the layout, so the
        // loop ends here. The refusal must also name the security settings; another error counts
        // as a fault.
        if (!may_print) {
            if (r) t.faults.push_back(name + ": printed though printing is not allowed");
            else if (err_of(r).find("security settings don't allow printing") == std::string::npos)
                t.faults.push_back(name + ": " + err_of(r));
            else ++t.refused;
            break;
        }
        // A failed print skips the remaining layouts, while an output that fails its check below
        // is noted and the next layout still runs.
        if (!r) {
            t.faults.push_back(fmt::format("{} (layout {}): {}", name, i, err_of(r)));
            break;
        }
        const json got = json_of(r);
        // The planned sheet count comes from the tool's own reply, so this catches a file that
        // disagrees with what was announced.
        if (const auto fault = check_output(out, got["sheets"].get<std::size_t>()))
            t.faults.push_back(fmt::format("{} (layout {}): {}", name, i, *fault));
        else {
            ++t.checked;
            // Pictures carry no words.
            if (i == 0 && rights.high && dovel_testing::have_tool("pdftotext"))
                compare_words(name, row.path(), password, out, t);
        }
    }
    if (may_print && encrypted && !rights.high) {
        // At the page's own size the pictures' resolution is the rendering's.
        const fs::path out = dir / "actual.pdf";
        // A further print beside the three layouts: fitting or placing several pages on a sheet
        // would scale the pictures and change the resolution measured.
        const json got = json_of(a.call("doc_print", {{"doc", opened["doc"]}, {"path", out.string()}, {"layout", "actual"}}));
        const auto rows = dovel_testing::pdfimages_rows(dovel_testing::run_tool({"pdfimages", "-list", out.string()}).out);
        // Each sheet should carry at least one picture, so fewer rows than sheets is a fault. The
        // object test comes first because a null reply has no "sheets" to read.
        if (!got.is_object() || rows.size() < got["sheets"].get<std::size_t>())
            t.faults.push_back(name + ": printed without pictures though high-resolution printing is not allowed");
        for (const auto& img : rows)
            if (img.xppi > 150.5 || img.yppi > 150.5) {
                // A picture at 150 ppi passes and one at 151 does not. The loop stops at the first
                // one over, so a file adds one such fault at most.
                t.faults.push_back(fmt::format("{}: a picture at {} by {} ppi", name, img.xppi, img.yppi));
                break;
            }
        ++t.pictures;
    }
    // The pointer is null unless the category asked for spooling, and forbidden files are not sent
    // to the queue.
    if (may_print && stub) check_spool(name, a, opened["doc"], *stub, t);
    // Counted by permission and not by outcome, so a file with faults in its outputs is still
    // among the printed ones.
    if (may_print) ++t.printed;
}

void run_category(const std::string& category, bool spool = false) {
    // Skipping returns from this function only, which is enough because the tests below do nothing
    // after calling it.
    if (!fs::exists(dovel_testing::corpus_dir())) GTEST_SKIP() << "the corpus is absent";
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdfimages"))
        GTEST_SKIP() << "qpdf or pdfimages is not installed";
    // One folder serves the whole category. Output names repeat from file to file, so a file's
    // outputs are overwritten by the next and the space used stays small.
    dovel_testing::ScratchDir dir;
    // The stubs go first on PATH, the real tools stay behind them.
    std::optional<trelk_print::cups_stub::Stub> stub;
    if (spool) {
        // Built only when wanted and before any file is checked. It lives in an `optional` outside
        // the block so that the stubs last through the whole loop.
        stub.emplace(std::vector<std::string>{"lp", "lpstat", "lpoptions"}, true);
        print_stub::office_queue(*stub, "PageSize/Media Size: *Letter A4\n");
    }
    Tally t;
    std::size_t files = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        // The manifest lists all categories, and rows that are not PDF files are passed over
        // without being counted.
        if (row.get("category") != category || row.path().extension() != ".pdf") continue;
        // Counted before a file can be excused, refused or left unopened, so the summary line can
        // be held against the full number.
        ++files;
        check_file(row, dir, stub ? &*stub : nullptr, t);
    }
    // Faults become test failures only after the last file, so the summary is printed even when
    // some failed.
    for (const auto& f : t.faults) ADD_FAILURE() << f;
    std::printf("%s: %zu files, %zu printed (%zu outputs checked, %zu as pictures), %zu refused, %zu excused, "
                "%zu not opened; Fit words: %zu of %zu files agree (worst F1 %.4f), %zu excused; %zu spooled; "
                "%zu faults\n",
                category.c_str(), files, t.printed, t.checked, t.pictures, t.refused, t.excused, t.unopened,
                t.word_agree, t.word_files, t.worst_f1, t.word_excused, t.spooled, t.faults.size());
}

// The one category that also goes through the stub queue; the others leave `spool` at false and
// need no stub.
TEST(PrintToolsCorpus, Basic) { run_category("basic", true); }
TEST(PrintToolsCorpus, Text) { run_category("text"); }
TEST(PrintToolsCorpus, Annotations) { run_category("annotations"); }
TEST(PrintToolsCorpus, FormsAcro) { run_category("forms-acro"); }
TEST(PrintToolsCorpus, Encrypted) { run_category("encrypted"); }
TEST(PrintToolsCorpus, Large) { run_category("large"); }

}  // namespace
}  // namespace dovel_automation::print_tools_corpus
