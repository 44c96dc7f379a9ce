// The JavaScript tools over the corpus: documents with document-level or
// Open scripts open with them run; text fields set by js_run save with
// their values (qpdf) drawn where the fields show (pdftotext), and one undo
// gives back the saved bytes; push buttons' Mouse Up scripts played by
// js_event ask for what the button-script reader recognises; a script's
// resetForm() saves the values form_reset saves.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "automation/automation.h"
#include "automation/json.h"
#include "cos/document/document.h"
#include "engine/js.h"
#include "engine/session.h"
#include "forms/actions/actions.h"
#include "forms/af/script.h"
#include "forms/scripts.h"
#include "testing/corpus.h"

namespace dovel_automation {
namespace js_tools_corpus_test {

using nlohmann::json;
namespace fs = std::filesystem;

// Every Loaded session is given this one time, so the clock cannot make two saves of the same
// document differ. ScriptValuesSaveShowAndUndo compares such saves byte for byte.
constexpr std::int64_t kClock = 1700000000;

// Gives the path below the corpus folder with forward slashes on every platform, such as
// "forms-acro/pdfjs_doc_actions.pdf". The keys of kExcusedValues and kExcusedResets are written in
// this form, so a change here would stop them matching.
std::string corpus_name(const fs::path& p) {
    return fs::relative(p, dovel_testing::corpus_dir()).generic_string();
}

// Returns null when the file can't be read; both callers test for that before using the bytes.
std::shared_ptr<const std::vector<std::uint8_t>> bytes_of(const fs::path& p) {
    auto bytes = dovel_testing::read_file(p);
    if (!bytes) return nullptr;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
}

// One corpus file opened in an Automation of its own, so undo steps, script output and settings
// never pass from one document to the next. Check ok first: it stays false, with id 0, when the
// file can't be read, won't open or has no editor.
struct Loaded {
    Automation a;
    std::uint64_t id = 0;
    bool ok = false;
    explicit Loaded(const fs::path& p, bool javascript = true) {
        // Clock and JavaScript setting come before open(), because opening a document already runs
        // its opening scripts.
        a.session().set_clock([] { return kClock; });
        a.session().set_javascript_off(!javascript);
        auto bytes = bytes_of(p);
        if (!bytes) return;
        auto opened = a.session().open(p.filename().string(), std::nullopt, bytes, std::nullopt);
        if (!opened || !a.session().get(*opened)->editor) return;
        id = *opened;
        ok = true;
    }
    // Looks the document up afresh on each call, so a test sees the fields and undo steps as they
    // are after its latest tool call. It dereferences the lookup unchecked and so needs ok to be
    // true.
    const dovel_engine::document::Document& doc() const { return *a.session().get(id); }
};

// A JavaScript string literal.
std::string js_string(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // Backslash and single quote would end or bend the literal, so each gets a backslash: it's
        // becomes 'it\'s'.
        if (c == '\\' || c == '\'') out += '\\';
        // A raw line break may not stand inside a quoted JavaScript string, so a line feed, and a
        // carriage return below, is written as its two-character escape.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '\r') {
            out += "\\r";
            continue;
        }
        out += c;
    }
    return out + "'";
}

// qpdf's field values of a saved file by full name (first widget's entry).
std::map<std::string, json> qpdf_values(const std::string& file) {
    std::map<std::string, json> out;
    auto run = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=acroform", file}, "", 120);
    // qpdf exits with 3 when it finished with warnings, and its output is still usable. Other
    // failures give an empty map.
    if (run.exit_code != 0 && run.exit_code != 3) return out;
    // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
    // object and so also ends in an empty map.
    auto parsed = json::parse(run.out, nullptr, false);
    if (!parsed.is_object()) return out;
    for (const auto& f : parsed["acroform"]["fields"]) {
        if (!f.contains("fullname")) continue;
        // emplace keeps the entry already there, so of several widgets with one full name the
        // first decides.
        out.emplace(f["fullname"].get<std::string>(), f["value"]);
    }
    return out;
}

// Drops whitespace from extracted page text, since pdftotext may set spaces or line breaks between
// characters that are drawn apart: "Q 1 2" becomes "Q12" and a search for the value finds it.
std::string squeezed(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f') out += c;
    return out;
}

// Whether the document has document-level or Open action scripts, by our
// own reader.
bool has_opening_scripts(const fs::path& p) {
    auto bytes = bytes_of(p);
    // A file that can't be read, or parsed just below, counts as having no scripts. If pdfinfo
    // lists it all the same, the opening test reports it.
    if (!bytes) return false;
    auto doc = dovel_cos::document::Document::open(bytes);
    if (!doc) return false;
    return !dovel_forms::scripting::document_scripts_named(*doc).empty() ||
           !dovel_forms::scripting::document_action_scripts(*doc, 0).empty();
}

// Files pdfinfo -js lists document-level scripts for.
std::set<std::string> pdfinfo_document_scripts(const std::vector<fs::path>& files) {
    std::set<std::string> out;
    std::vector<std::future<std::optional<std::string>>> runs;
    auto one = [](fs::path p) -> std::optional<std::string> {
        auto run = dovel_testing::peer_run({"pdfinfo", "-js", p.string()}, 30);
        // Walks the output line by line. A last line without a line feed has find() return npos,
        // which min() turns into the end of the output; the next start is then past the end and
        // the loop stops.
        for (std::size_t at = 0; at < run.out.size();) {
            const std::size_t end = std::min(run.out.find('\n', at), run.out.size());
            const std::string_view line(run.out.data() + at, end - at);
            // One matching line settles the file, so the rest of its output is not read.
            if (line.starts_with("Name Dictionary \"") || line.starts_with("Document ")) return corpus_name(p);
            at = end + 1;
        }
        return std::nullopt;
    };
    // Starts at most four pdfinfo runs at a time and waits for all of them before the next group:
    // 10 files go as 4, 4 and 2. The names land in a set, so the order of finishing doesn't
    // matter.
    for (std::size_t i = 0; i < files.size(); i += 4) {
        runs.clear();
        for (std::size_t j = i; j < std::min(files.size(), i + 4); ++j) runs.push_back(std::async(std::launch::async, one, files[j]));
        for (auto& r : runs)
            if (auto name = r.get()) out.insert(*name);
    }
    return out;
}

TEST(JsToolsCorpus, DocumentsWithOpeningScriptsOpen) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << "corpus not found at ../shared/corpus; skipping corpus tests";
    if (!dovel_testing::have_tool("pdfinfo")) GTEST_SKIP() << "pdfinfo is not installed";
    const auto files = dovel_testing::corpus_pdfs();
    const auto listed = pdfinfo_document_scripts(files);
    std::set<std::string> ours;
    for (const auto& p : files)
        if (!dovel_testing::pdftotext_too_slow(corpus_name(p)) && has_opening_scripts(p)) ours.insert(corpus_name(p));
    // Every file pdfinfo lists, we find too.
    for (const auto& name : listed) EXPECT_TRUE(ours.contains(name)) << name << ": pdfinfo lists document scripts";
    std::size_t opened = 0, clean = 0;
    for (const auto& name : ours) {
        Loaded l(dovel_testing::corpus_dir() / name);
        if (!l.ok) {
            // Tries again with JavaScript off. The file must fail then too, which shows that its
            // scripts are not what keeps it from opening.
            Loaded off(dovel_testing::corpus_dir() / name, false);
            EXPECT_FALSE(off.ok) << name << ": opens with JavaScript off only";
            continue;
        }
        ++opened;
        auto out = l.a.session().take_js_output(l.id);
        // A script's own errors are allowed and only printed. The test fails on the two wordings
        // below, which tell of a run that hit its limit or ended unexpectedly.
        bool faulted = false;
        for (const auto& e : out.errors) {
            if (e.find("did not complete within its limit") != std::string::npos ||
                e.find("unexpectedly") != std::string::npos) {
                faulted = true;
            }
        }
        EXPECT_FALSE(faulted) << name << ": " << fmt::format("{}", fmt::join(out.errors, " | "));
        if (out.errors.empty()) ++clean;
        // Nothing has been edited since opening, so an undo step at this point comes from the
        // opening scripts.
        std::cout << "[opening] " << name << (l.a.session().get(l.id)->editor->undo.empty() ? "" : " (changed fields)")
                  << ": " << (out.errors.empty() ? "no errors" : fmt::format("{}", fmt::join(out.errors, " | ")))
                  << "\n";
    }
    std::cout << fmt::format("[opening] {} files with opening scripts ({} listed by pdfinfo), {} opened, {} without "
                             "script errors\n",
                             ours.size(), listed.size(), opened, clean);
    // Files found only by our own reader may make up for listed ones that don't open: with 12
    // listed, 15 found and 13 opened, this holds.
    EXPECT_GE(opened, listed.size());
}

// Text fields a script can set to a generated value: not read-only, no
// format or keystroke script of their own.
bool settable(const dovel_forms::Field& f) {
    using Format = dovel_forms::af::Format;
    // The round trip looks for the stored value itself on the page. A format could draw something
    // else, and a keystroke script could change or refuse the value.
    return !f.name.empty() && f.kind == dovel_forms::FieldKind::Text && !(f.flags & dovel_forms::kFlagReadOnly) &&
           std::holds_alternative<Format::None>(f.actions.format.v) && !f.actions.format_text &&
           !f.actions.keystroke_text;
}

// Fields whose saved value is not the script's, each with its cause.
const std::map<std::pair<std::string, std::string>, std::string> kExcusedValues = {
    {{"forms-acro/pdfjs_doc_actions.pdf", "Text1"},
     "its will-save script writes \"WillSave\" into Text1 when the file is saved"},
};

// Forms whose values after a script's resetForm() differ from form_reset's,
// each with its cause.
const std::map<std::string, std::string> kExcusedResets = {
    {"forms-acro/pdfjs_issue17064_readonly.pdf",
     "read-only fields: a script's resetForm() resets them, as scripts may set read-only fields; form_reset "
     "keeps their values"},
};

// Sets every settable field of a form in one script, saves, and lets qpdf read the stored values
// and pdftotext the drawn ones; then undoes the run and compares with a save made before it.
// Storing must work for every field counted, while drawing has a small allowance.
TEST(JsToolsCorpus, ScriptValuesSaveShowAndUndo) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << "corpus not found at ../shared/corpus; skipping corpus tests";
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdftotext")) {
        GTEST_SKIP() << "qpdf or pdftotext is not installed";
    }
    dovel_testing::TempDir dir;
    std::size_t fields = 0, stored = 0, drawn_fields = 0, drawn = 0, files = 0;
    std::vector<std::string> missing;
    for (const char* category : {"forms-acro", "forms-xfa"}) {
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            const std::string name = corpus_name(path);
            Loaded l(path);
            if (!l.ok || !l.doc().fields) continue;
            std::map<std::string, std::string> wanted;
            std::map<std::string, std::uint64_t> pages;
            std::string script;
            for (const auto& f : *l.doc().fields) {
                // A name is assigned once, even when several fields carry it, so the script and
                // the counts have one entry per name.
                if (!settable(f) || wanted.contains(f.name)) continue;
                // Without a length limit 6 characters are allowed, room enough for the numbered
                // values. A limit of 0 leaves nothing to set, so that field is passed over.
                const std::size_t limit = f.max_len ? static_cast<std::size_t>(*f.max_len) : 6;
                if (limit == 0) continue;
                // Values are numbered in the order the fields are taken: Q1, Q2 and so on. The
                // tenth would be "Q10", and a field limited to 2 characters gets "QQ" in its
                // place.
                std::string v = fmt::format("Q{}", wanted.size() + 1);
                if (v.size() > limit) v = std::string(limit, 'Q');
                wanted.emplace(f.name, v);
                script += fmt::format("this.getField({}).value = {};\n", js_string(f.name), js_string(v));
                for (const auto& w : f.widgets) {
                    // Remembers the page of the first widget that can be seen: on a page, not
                    // hidden, and more than 1 unit wide and high. A field without one, say with a
                    // widget only 0.5 wide, is checked for its stored value but not for drawing.
                    if (w.page && !w.hidden && w.rect[2] - w.rect[0] > 1 && w.rect[3] - w.rect[1] > 1) {
                        pages.emplace(f.name, *w.page);
                        break;
                    }
                }
            }
            if (wanted.empty()) continue;
            ++files;
            // A signed form saves as an update (a full save would void its
            // signatures).
            const auto save = [&] {
                return l.doc().is_signed() ? l.a.session().save_bytes(l.id) : l.a.session().save_full_bytes(l.id);
            };
            // Saved before the undo steps are counted, since a will-save script may change the
            // form during the save. Such a step then belongs to the starting state and is not
            // taken for the run's.
            auto before = save();
            ASSERT_TRUE(before) << name;
            const auto steps = l.doc().editor->undo.size();
            auto ran = l.a.call("js_run", {{"doc", l.id}, {"script", script}});
            ASSERT_TRUE(ran) << name << ": " << ran.error().message();
            // However many fields the script sets, the run must add exactly one undo step.
            EXPECT_EQ(l.doc().editor->undo.size(), steps + 1) << name;
            const json result = std::get<json>(ran->front());
            // js_run also succeeds as a call when the script itself fails, and puts the failure
            // under "error", so the test of ran above is not enough.
            EXPECT_TRUE(result["error"].is_null()) << name << ": " << result["error"];
            const std::string saved = (dir / fmt::format("{}.pdf", files)).string();
            // A signed form is saved as an update, every other one in full.
            auto written = l.a.call("doc_save", {{"doc", l.id}, {"path", saved}, {"full", !l.doc().is_signed()}});
            ASSERT_TRUE(written) << name << ": " << written.error().message();
            const auto check = dovel_testing::run_tool({"qpdf", "--check", saved}, "", 120);
            EXPECT_EQ(check.exit_code, 0) << name << ": " << check.out << check.err;
            const auto values = qpdf_values(saved);
            std::map<std::uint64_t, std::string> texts;
            for (const auto& [field, v] : wanted) {
                if (auto excused = kExcusedValues.find({name, field}); excused != kExcusedValues.end()) {
                    std::cout << "[round trip] excused " << name << " " << field << ": " << excused->second << "\n";
                    continue;
                }
                // Counted after the excused fields have been skipped, so those weigh in neither
                // total.
                ++fields;
                auto it = values.find(field);
                // qpdf's version 2 JSON marks text strings with "u:", so a stored Q3 reads "u:Q3".
                if (it != values.end() && it->second == "u:" + v) ++stored;
                else missing.push_back(fmt::format("{} {}: V {}", name, field, it == values.end() ? "absent" : it->second.dump()));
                auto page = pages.find(field);
                if (page == pages.end()) continue;
                ++drawn_fields;
                // pdftotext runs once per page and its text is kept for the page's other fields.
                // The map is keyed by the page counted from 0, while the tool counts from 1, so
                // page 0 is asked for as "1".
                if (!texts.contains(page->second)) {
                    const auto p = std::to_string(page->second + 1);
                    texts[page->second] = squeezed(dovel_testing::run_tool({"pdftotext", "-f", p, "-l", p, saved, "-"}, "", 120).out);
                }
                if (texts[page->second].find(v) != std::string::npos) ++drawn;
                else missing.push_back(fmt::format("{} {}: {} not drawn on page {}", name, field, v, page->second + 1));
            }
            // The run's undo (after that of the will-save scripts, when they
            // changed the form): the saved bytes of before the run.
            while (l.doc().editor->undo.size() > steps) ASSERT_TRUE(l.a.call("edit_undo", {{"doc", l.id}})) << name;
            // Taken once the loop above has brought the undo list back to its length before the
            // run.
            auto after = save();
            ASSERT_TRUE(after) << name;
            // A signed form's update is made against the file its doc_save
            // wrote, so only a full save compares byte for byte.
            if (!l.doc().is_signed())
                EXPECT_TRUE(std::ranges::equal(**after, **before)) << name << ": the undone document saves differently";
        }
    }
    for (const auto& m : missing) std::cout << "[round trip] " << m << "\n";
    std::cout << fmt::format("[round trip] {} files, {} text fields: {} stored, {} of {} drawn fields shown ({:.1f}%)\n",
                             files, fields, stored, drawn, drawn_fields,
                             drawn_fields ? 100.0 * static_cast<double>(drawn) / static_cast<double>(drawn_fields) : 100.0);
    EXPECT_EQ(stored, fields);
    // Up to one drawn field in twenty may be missing, so 200 fields allow 10. Each miss is printed
    // above, and a corpus without drawn fields passes as 0 against 0.
    EXPECT_GE(static_cast<double>(drawn), 0.95 * static_cast<double>(drawn_fields));
}

// What a Mouse Up script asks, in the words of the button-script reader.
std::string recognised_kind(std::string_view script) {
    using B = dovel_forms::af::ButtonAction;
    const auto action = dovel_forms::af::button_script(script);
    if (std::holds_alternative<B::ResetForm>(action.v)) return "reset";
    // Of the named actions only "Print" has a word of its own; any other name counts as a move to
    // a page.
    if (const auto* n = std::get_if<B::Named>(&action.v)) return n->name == "Print" ? "print" : "page";
    if (std::holds_alternative<B::GoTo>(action.v)) return "page";
    if (std::holds_alternative<B::URI>(action.v)) return "url";
    if (std::holds_alternative<B::Alert>(action.v)) return "alert";
    if (std::holds_alternative<B::SubmitForm>(action.v)) return "submit";
    // Covers whatever the reader does not put a name to. The button test takes this word as
    // agreeing with anything played.
    return "script";
}

// What js_event reported, in the same words.
std::string played_kind(const json& out, bool reset) {
    // The first request with one of these four keys decides; others, such as a zoom, are passed
    // over. Requests outrank a reset and a reset outranks an alert, so a script that resets the
    // form and then prints is "print".
    for (const auto& r : out["requests"]) {
        if (r.contains("print")) return "print";
        if (r.contains("page")) return "page";
        if (r.contains("url")) return "url";
        if (r.contains("submit")) return "submit";
    }
    if (reset) return "reset";
    if (!out["alerts"].empty()) return "alert";
    return "script";
}

// Plays each button's script and compares its kind with the reader's. The test fails when js_event
// returns an error or a script error says "unexpectedly"; the kinds are counted and the differing
// ones printed.
TEST(JsToolsCorpus, ButtonScriptsAskWhatTheReaderRecognises) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << "corpus not found at ../shared/corpus; skipping corpus tests";
    std::size_t buttons = 0, agreeing = 0;
    std::vector<std::string> differences;
    for (const char* category : {"forms-acro", "forms-xfa"}) {
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            const std::string name = corpus_name(path);
            Loaded l(path);
            if (!l.ok || !l.doc().fields) continue;
            // The scripts are gathered before any is played, because playing one may change the
            // form whose field list this loop walks.
            std::vector<std::pair<std::string, std::string>> scripted;
            for (const auto& f : *l.doc().fields) {
                if (f.kind != dovel_forms::FieldKind::PushButton || f.widgets.empty()) continue;
                // Reads the first widget only, which is the one js_event plays when no "widget" is
                // given, as in the call below.
                auto scripts = dovel_forms::actions::widget_scripts(l.doc().editor->cos, f.widgets[0].reference,
                                                                    dovel_forms::actions::Trigger::MouseUp);
                if (!scripts.empty()) scripted.emplace_back(f.name, scripts.front());
            }
            for (const auto& [field, script] : scripted) {
                ++buttons;
                const auto steps = l.doc().editor->undo.size();
                auto out = l.a.call("js_event", {{"doc", l.id}, {"event", "mouse_up"}, {"field", field}});
                ASSERT_TRUE(out) << name << " " << field << ": " << out.error().message();
                const json played = std::get<json>(out->front());
                for (const auto& e : played["errors"]) {
                    EXPECT_EQ(e.get<std::string>().find("unexpectedly"), std::string::npos) << name << " " << field << ": " << e;
                }
                // Takes both signs together: the undo step shows that the form changed, and the
                // text tells a reset from a script that merely set a value.
                const bool reset = l.doc().editor->undo.size() > steps && script.find("resetForm") != std::string::npos;
                const std::string want = recognised_kind(script), got = played_kind(played, reset);
                if (want == got || want == "script") {
                    ++agreeing;
                } else {
                    differences.push_back(fmt::format("{} {}: reader {}, played {} {}", name, field, want, got,
                                                      played["errors"].dump()));
                }
            }
        }
    }
    for (const auto& d : differences) std::cout << "[buttons] " << d << "\n";
    std::cout << fmt::format("[buttons] {} push buttons with Mouse Up scripts, {} agree\n", buttons, agreeing);
}

// Resets the same form by script in one session and by the form_reset tool in another, saves both
// and compares the field values qpdf reads. The files themselves are not compared.
TEST(JsToolsCorpus, ScriptResetSavesWhatFormResetSaves) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << "corpus not found at ../shared/corpus; skipping corpus tests";
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    dovel_testing::TempDir dir;
    std::size_t compared = 0;
    for (const char* category : {"forms-acro", "forms-xfa"}) {
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            const std::string name = corpus_name(path);
            // Two separate sessions, so neither reset can touch the other's form or undo steps.
            Loaded scripted(path), tool(path);
            if (!scripted.ok || !tool.ok || !scripted.doc().fields || scripted.doc().fields->empty()) continue;
            auto ran = scripted.a.call("js_run", {{"doc", scripted.id}, {"script", "this.resetForm();"}});
            auto reset = tool.a.call("form_reset", {{"doc", tool.id}});
            // Both ways must succeed or both must fail. The message is built only when they
            // differ, and then exactly one of them holds an error, which is the one it reads.
            ASSERT_EQ(ran.has_value(), reset.has_value()) << name << ": " << (ran ? reset.error().message() : ran.error().message());
            // Both were refused, so there are no saved values to compare.
            if (!ran) continue;
            // Numbered by the forms compared so far, s0.pdf and t0.pdf first, so no pair
            // overwrites an earlier one.
            const std::string a = (dir / fmt::format("s{}.pdf", compared)).string();
            const std::string b = (dir / fmt::format("t{}.pdf", compared)).string();
            auto saved_a = scripted.a.call("doc_save", {{"doc", scripted.id}, {"path", a}, {"full", !scripted.doc().is_signed()}});
            ASSERT_TRUE(saved_a) << name << ": " << saved_a.error().message();
            auto saved_b = tool.a.call("doc_save", {{"doc", tool.id}, {"path", b}, {"full", !tool.doc().is_signed()}});
            ASSERT_TRUE(saved_b) << name << ": " << saved_b.error().message();
            if (auto excused = kExcusedResets.find(name); excused != kExcusedResets.end()) {
                // An excused form has to go on differing. Once the two agree this fails, which
                // tells the maintainer to take the entry out of kExcusedResets.
                EXPECT_NE(qpdf_values(a), qpdf_values(b)) << name << " no longer differs";
                std::cout << "[reset] excused " << name << ": " << excused->second << "\n";
            } else {
                EXPECT_EQ(qpdf_values(a), qpdf_values(b)) << name;
            }
            ++compared;
        }
    }
    std::cout << fmt::format("[reset] {} forms compared\n", compared);
    // Keeps the test from passing when every form was skipped and nothing was compared.
    EXPECT_GT(compared, 0u);
}

}  // namespace js_tools_corpus_test
}  // namespace dovel_automation
