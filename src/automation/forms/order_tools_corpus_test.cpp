// Tab orders, document scripts, trigger actions, the calculation order and
// typed passwords on every corpus file of the form, signature and comment
// categories, against qpdf's objects and pdfinfo's scripts; one edited copy
// of each file is saved in full and read back by the same peers.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "automation/automation.h"
#include "engine/document.h"
#include "forms/actions/actions.h"
#include "forms/calc_order.h"
#include "forms/read/reader.h"
#include "forms/scripts.h"
#include "forms/tab_order.h"
#include "testing/corpus.h"

namespace dovel_automation {
namespace order_tools_corpus_test {

using nlohmann::json;
namespace actions = dovel_forms::actions;

// The number of test instances the corpus is split over. The modulo that deals out the files and
// the Range at the end of the file both use it, so each matching file is taken by exactly one
// shard.
constexpr int kShards = 4;
constexpr int kToolSeconds = 120;
const std::vector<std::string> kCategories = {"forms-acro", "forms-xfa", "signatures", "annotations"};
constexpr std::string_view kAddedScript = "var dovelCheck = 1;";

// Files whose document scripts differ from pdfinfo's, with the cause.
const std::string kLatin1Stream =
    "the script is a stream of PDFDocEncoding bytes (\"\xef\" in \"ïnstalleerd\"): script streams are read as "
    "UTF-8 with invalid bytes replaced, pdfinfo decodes PDFDocEncoding";
// A file listed here counts as excused instead of failing the shard. Equality is tested first, so
// a listed file whose scripts do agree still counts as the same.
const std::map<std::string, std::string> kScriptsDiffer = {
    {"forms-xfa/pdfjs_annotation-button-widget.pdf", kLatin1Stream},
    {"forms-xfa/pdfjs_annotation-choice-widget.pdf", kLatin1Stream},
    {"forms-xfa/pdfjs_annotation-text-widget.pdf", kLatin1Stream},
};
// Files whose saved copy qpdf --check does not pass, with the cause.
const std::map<std::string, std::string> kSaveExcused = {};

// Looks things up in the object map of qpdf's JSON, whose keys have the form "obj:12 0 R". The
// pointer is borrowed, so the parsed JSON must outlive this struct.
struct Objects {
    const json* all = nullptr;
    // A value with references followed (once) and a stream's dictionary.
    json value(const json& v) const {
        // A string such as "12 0 R" is looked up as "obj:12 0 R", and a missing object gives null.
        // Anything else passes through as it is. Only one step is followed: references inside the
        // returned dictionary or array stay strings, so callers call value again on each entry
        // they read.
        json out = v;
        if (v.is_string() && std::regex_match(v.get<std::string>(), std::regex(R"(\d+ \d+ R)"))) {
            auto it = all->find("obj:" + v.get<std::string>());
            if (it == all->end()) return json();
            // qpdf holds a plain object under "value" and a stream under "stream". For a stream
            // the dictionary is enough here, since no comparison looks at the stream data.
            out = it->contains("value") ? it->at("value") : it->contains("stream") ? it->at("stream").at("dict") : json();
        }
        // Keys of a PDF dictionary start with a slash in qpdf's JSON, so a bare "stream" key can
        // only be qpdf's own wrapper and not an entry of the dictionary.
        if (out.is_object() && out.contains("stream")) out = out["stream"].value("dict", json::object());
        return out;
    }
};

// qpdf marks text strings with "u:" and writes names with their slash, so "u:Sum" gives "Sum"
// while "/R" stays "/R". Anything that is not a string gives an empty string, which lets callers
// pass null for a missing entry.
std::string text(const json& v) {
    if (!v.is_string()) return "";
    std::string s = v.get<std::string>();
    return s.starts_with("u:") ? s.substr(2) : s;
}

// (name, script) of pdfinfo -js's name-dictionary entries.
std::multiset<std::pair<std::string, std::string>> pdfinfo_named(const std::string& out) {
    // A line that matches this starts a new named script; the captured part between the quotes is
    // the name. Lines that follow belong to the script until another heading comes.
    static const std::regex named(R"re(^Name Dictionary "(.*)":$)re");
    // Headings of scripts from other places, a capitalised phrase with a colon at the end. They
    // close the current script, and the lines under them are dropped because no name is set.
    static const std::regex other(R"(^[A-Z][A-Za-z ]+:$)");
    // A multiset, so two scripts with the same name and text count twice and a lost duplicate
    // shows up in the comparison.
    std::multiset<std::pair<std::string, std::string>> found;
    std::optional<std::string> name;
    std::string body;
    // Stores the script collected so far, without the line ends that the output adds after it. It
    // does nothing before the first named heading or after a heading of another kind, when name is
    // empty.
    auto flush = [&] {
        if (!name) return;
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' ')) body.pop_back();
        found.emplace(*name, body);
    };
    std::istringstream in(out);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, named)) {
            flush();
            name = m[1].str();
            body.clear();
        } else if (std::regex_match(line, other)) {
            flush();
            name.reset();
        } else if (name) {
            body += line + "\n";
        }
    }
    // The last script has no heading after it, so it is stored here.
    flush();
    return found;
}

// Brings both sides to the same line ends before they are compared: CR LF and a lone CR become LF,
// and trailing newlines and spaces go. "a\r\nb\r" first becomes "a\nb\n" and then "a\nb". The
// trimming is needed because pdfinfo_named cannot tell a script's own last line end from one
// printed after it.
std::string normalised(std::string s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out += '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out += s[i];
        }
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Reduces an action to the text that qpdf_actions builds for the same action: the kind, with the
// address for a URI and the page index for a GoTo. The two functions must produce the same
// spelling, since their results are compared as strings.
std::string kind_name(const actions::FieldAction& a) {
    static constexpr const char* kNames[] = {"JavaScript", "URI", "ResetForm", "Named",
                                             "GoTo", "Hide", "SubmitForm", "Other"};
    // The names are picked by the variant's index, so kNames must stay in the order of the
    // alternatives of FieldAction. A new alternative in the middle would shift every name after
    // it.
    std::string out = kNames[a.v.index()];
    if (const auto* u = std::get_if<actions::FieldAction::URI>(&a.v)) out += " " + u->address;
    if (const auto* g = std::get_if<actions::FieldAction::GoTo>(&a.v)) out += fmt::format(" page {}", g->page);
    return out;
}

// The trigger actions of one widget as qpdf's objects show them.
std::map<std::string, std::string> qpdf_actions(const Objects& o, const json& widget,
                                                const std::vector<std::string>& pages) {
    // Pairs the trigger ids that the reader reports with the keys of the /AA dictionary. The ids
    // become map keys and must equal what trigger.id() returns.
    static const std::pair<const char*, const char*> kKeys[] = {{"mouse_up", "/U"},   {"mouse_down", "/D"},
                                                                {"mouse_enter", "/E"}, {"mouse_exit", "/X"},
                                                                {"on_focus", "/Fo"},   {"on_blur", "/Bl"}};
    static const std::set<std::string> kKnown = {"JavaScript", "URI", "ResetForm", "Named", "Hide", "SubmitForm"};
    std::map<std::string, std::string> out;
    // The dictionary may be written inline or as a reference, and value handles both. A widget
    // without /AA gets an empty object, so the loop below finds nothing in it.
    const json aa = widget.contains("/AA") ? o.value(widget["/AA"]) : json::object();
    for (const auto& [id, key] : kKeys) {
        json entry;
        // The widget's own /A is taken as the mouse_up action and wins over /U in /AA. With both
        // present, /U is not looked at.
        if (std::string(id) == "mouse_up" && widget.contains("/A")) {
            entry = widget["/A"];
        } else if (aa.is_object() && aa.contains(key)) {
            entry = aa[key];
        } else {
            continue;
        }
        const json action = o.value(entry);
        // An action without a readable type gets no entry at all. As the maps are compared whole,
        // the reader has to leave it out too.
        if (!action.is_object() || !action.contains("/S") || !action["/S"].is_string()) continue;
        const std::string s = action["/S"].get<std::string>().substr(1);
        if (s == "GoTo") {
            const json d = action.contains("/D") ? o.value(action["/D"]) : json();
            // Only an explicit destination array that starts with a page reference is turned into
            // a page. A named destination is a string here and is skipped, as is a reference to
            // something that is not in the page list.
            if (!d.is_array() || d.empty() || !d[0].is_string()) continue;
            auto it = std::find(pages.begin(), pages.end(), d[0].get<std::string>());
            if (it == pages.end()) continue;
            // The index counts from 0, the same as the page printed by kind_name: a destination on
            // the first page gives "GoTo page 0" on both sides.
            out[id] = fmt::format("GoTo page {}", it - pages.begin());
        } else if (s == "URI") {
            // A URI action without an address gives "URI " with the trailing space, which is also
            // what kind_name writes for an empty address.
            out[id] = "URI " + (action.contains("/URI") ? text(o.value(action["/URI"])) : "");
        } else {
            out[id] = kKnown.contains(s) ? s : "Other";
        }
    }
    return out;
}

// Counts for one shard. Scripts, tabs, actions and calculation orders are held as matches against
// a total and checked at the end of the test; the other counts only go to the printed summary.
struct Tally {
    std::size_t files = 0, script_files = 0, scripts_same = 0, scripts_excused = 0, pages = 0, tabs_same = 0, fields = 0,
                actions_same = 0, round_trips = 0, saved = 0, saved_ok = 0, calc_files = 0, co_exact = 0,
                password_files = 0, passwords_hidden = 0, refused = 0;
};

// The parameter is the shard number, from 0 to kShards - 1.
class FormOrdersCorpus : public ::testing::TestWithParam<int> {};

// Each file is first compared as it stands, then edited through the tools, saved and read back.
// Most differences are collected in listed and the tally and judged after the loop, so one
// differing file does not hide the rest; an ASSERT, by contrast, ends the whole shard at once.
TEST_P(FormOrdersCorpus, ScriptsTabsActionsOrdersAndPasswordsAgreeWithQpdfAndPdfinfo) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdfinfo")) {
        GTEST_SKIP() << "qpdf or pdfinfo not found; skipping the form order comparison";
    }
    Tally t;
    std::vector<std::string> listed;
    const auto rows = dovel_testing::read_manifest();
    std::size_t k = 0;
    for (const auto& row : rows) {
        const std::string category = row.get("category");
        if (std::find(kCategories.begin(), kCategories.end(), category) == kCategories.end()) continue;
        // k counts only rows of the wanted categories, because the filter above runs first. With 4
        // shards, the matching row with k = 5 goes to shard 1, together with 1, 9 and 13.
        if (k++ % kShards != static_cast<std::size_t>(GetParam())) continue;
        const std::string name = row.get("path");
        const auto path = row.path();
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        std::vector<std::string> qargs{"qpdf", "--json=2", "--json-key=qpdf", "--json-key=acroform",
                                       "--json-key=pages"};
        if (password) qargs.push_back("--password=" + *password);
        qargs.push_back(path.string());
        // With exceptions turned off, output that is not JSON gives a discarded value instead of a
        // throw. Files that qpdf cannot dump are then skipped before they are counted.
        const json q = json::parse(dovel_testing::peer_run(qargs, kToolSeconds).out, nullptr, false);
        if (q.is_discarded() || !q.contains("qpdf")) continue;
        auto data = dovel_testing::read_file(path);
        if (!data) continue;
        // The bytes are shared: the document opened here and the session opened further down both
        // read this one buffer.
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*data));
        auto cos = password ? dovel_cos::document::Document::open_with_password(bytes, *password)
                            : dovel_cos::document::Document::open(bytes);
        // A file that does not open is passed over and is not part of the file count.
        if (!cos) continue;
        ++t.files;
        // In version 2 of qpdf's JSON, the first element of "qpdf" is a header and the second is
        // the object map. o points into q, which lives until the end of this round of the loop.
        const Objects o{&q["qpdf"][1]};

        // Document scripts against pdfinfo's name-dictionary scripts.
        std::vector<std::string> pargs{"pdfinfo", "-js"};
        if (password) pargs.insert(pargs.end(), {"-upw", *password});
        pargs.push_back(path.string());
        const auto theirs = pdfinfo_named(dovel_testing::peer_run(pargs, kToolSeconds).out);
        std::multiset<std::pair<std::string, std::string>> ours;
        // The pairs are taken by value, so that the name can be shortened below.
        for (auto [n, s] : dovel_forms::scripting::document_scripts_named(*cos)) {
            // pdfinfo prints a name as a C string: a key ending in a NUL
            // byte (ADBE::FileAttachmentsCompatibility) shows without it.
            while (!n.empty() && n.back() == '\0') n.pop_back();
            ours.emplace(n, normalised(s));
        }
        std::multiset<std::pair<std::string, std::string>> theirs_n;
        for (auto [n, s] : theirs) theirs_n.emplace(n, normalised(s));
        // A file where neither side finds a script is left out of the count, so the printed ratio
        // only speaks of files that have scripts.
        if (!ours.empty() || !theirs_n.empty()) {
            ++t.script_files;
            if (ours == theirs_n) {
                ++t.scripts_same;
            } else if (kScriptsDiffer.contains(name)) {
                ++t.scripts_excused;
            } else {
                std::string where;
                // Finds where the first script of each side parts, to make the listed line useful.
                // "var a;" against "var b;" gives position 4 and up to 12 characters from there.
                // If one text is the start of the other, the position is its length and substr
                // gives an empty string.
                if (!ours.empty() && !theirs_n.empty()) {
                    const auto& x = ours.begin()->second;
                    const auto& y = theirs_n.begin()->second;
                    std::size_t i = 0;
                    while (i < x.size() && i < y.size() && x[i] == y[i]) ++i;
                    where = fmt::format(" (first differ at {}: {:?} / {:?})", i, x.substr(i, 12), y.substr(i, 12));
                }
                listed.push_back(fmt::format("{}: {} scripts, pdfinfo {}{}", name, ours.size(), theirs_n.size(), where));
            }
        }

        // Tab orders against each page's /Tabs.
        std::vector<std::string> page_refs;
        // The page references in page order, such as "3 0 R". They lead to the page dictionaries
        // here and give the page index of GoTo destinations later.
        for (const auto& p : q["pages"]) page_refs.push_back(p.value("object", ""));
        const auto orders = dovel_forms::tab_order::tab_orders(*cos);
        // The loop stops at the shorter list; a difference in length is reported by the EXPECT_EQ
        // after it.
        for (std::size_t i = 0; i < page_refs.size() && i < orders.size(); ++i) {
            const json page = o.value(json(page_refs[i]));
            const std::string tabs = page.is_object() && page.contains("/Tabs") ? text(o.value(page["/Tabs"])) : "";
            using TO = dovel_forms::tab_order::TabOrder;
            // A page without /Tabs, or with a value other than these three, is expected to use the
            // order of its annotation array.
            const TO want = tabs == "/R" ? TO::Row : tabs == "/C" ? TO::Column : tabs == "/S" ? TO::Structure
                                                                                                : TO::Annotations;
            ++t.pages;
            if (orders[i] == want) {
                ++t.tabs_same;
            } else {
                listed.push_back(fmt::format("{}: page {} tabs {}", name, i + 1, tabs));
            }
        }
        EXPECT_EQ(orders.size(), page_refs.size()) << name;

        // Trigger actions of every field's first widget, and a round trip.
        const auto fields = dovel_forms::read::fields(*cos);
        // The round trips below write to this copy, while every comparison with qpdf goes on
        // reading cos.
        auto copy = cos->clone();
        for (const auto& f : fields) {
            if (f.widgets.empty()) continue;
            const auto& w = f.widgets.front().reference;
            // The reference is spelled the way qpdf spells it, "21 0 R", so that value can look it
            // up. A field whose widget is not found as a dictionary is skipped before it is
            // counted.
            const json widget = o.value(json(fmt::format("{} {} R", w.num, w.generation)));
            if (!widget.is_object()) continue;
            auto mine = actions::field_actions(*cos, f.name);
            ASSERT_TRUE(mine) << name << " " << f.name;
            std::map<std::string, std::string> got;
            for (const auto& [trigger, action] : *mine) {
                const std::string shown = kind_name(action);
                got[std::string(trigger.id())] = shown.starts_with("Other") ? "Other" : shown;
            }
            ++t.fields;
            // Two empty maps agree, so a field without any action counts as a match.
            if (got == qpdf_actions(o, widget, page_refs)) {
                ++t.actions_same;
            } else {
                listed.push_back(fmt::format("{}: actions of {}", name, f.name));
            }
            if (!mine->empty() && mine->size() < 7) {
                auto written = actions::set_field_actions(copy, f.name, *mine);
                ASSERT_TRUE(written) << name << " " << f.name << ": " << written.error().message();
                auto back = actions::field_actions(copy, f.name);
                ++t.round_trips;
                // The actions themselves are compared here, not their kind_name text. A failed
                // read stands in as an empty set, which cannot equal mine because empty sets were
                // left out above.
                EXPECT_EQ(back ? *back : actions::TriggerActions{}, *mine) << name << " " << f.name;
            }
        }

        // One edited copy through the tools, saved in full.
        Automation a;
        auto id = a.session().open(path.filename().string(), std::nullopt, bytes, password);
        if (!id) continue;
        const json doc = static_cast<std::int64_t>(*id);
        // Runs a tool on this document. args is taken by value so that the document id can be
        // added to it.
        auto call = [&](std::string_view tool, json args) {
            args["doc"] = doc;
            return a.call(tool, args);
        };
        const auto* opened = a.session().get(*id);
        // Without an editor, or with a reason to stay read-only, the file cannot be edited. Its
        // comparisons above have already been counted.
        if (!opened->editor || opened->read_only_reason) continue;
        std::vector<std::string> passwords;
        json values = json::object();
        for (const auto& f : *opened->fields) {
            // Collects the text fields flagged as passwords that can be filled in. They all get
            // the same marker text, which is searched for after the save.
            if (f.kind == dovel_forms::FieldKind::Text && (f.flags & dovel_forms::kFlagPassword) &&
                !(f.flags & dovel_forms::kFlagReadOnly)) {
                passwords.push_back(f.name);
                values[f.name] = "typed-secret";
            }
        }
        if (!values.empty()) {
            EXPECT_TRUE(call("form_fill", {{"values", values}})) << name;
        }
        auto added = call("js_set_document_script", {{"name", "dovel_check"}, {"script", kAddedScript}});
        if (!added && added.error().message().find("security settings don't allow") != std::string::npos) {
            ++t.refused;  // a file whose permissions forbid changes: the edit is refused, nothing is saved
            continue;
        }
        EXPECT_TRUE(added) << name << ": " << (added ? "" : added.error().message());
        // No pages are named, so the rule goes to every page; the saved copy is checked for /R on
        // each of them.
        EXPECT_TRUE(call("form_tab_order", {{"order", "row"}})) << name;
        // Decided once, before the save, so that the fix here and the check of /CO in the saved
        // copy apply to the same files.
        const bool calculates = !dovel_forms::calc_order::calculation_order(opened->editor->cos, *opened->fields)
                                     .fields.empty();
        if (calculates) {
            auto fixed = call("form_calculation_order", {{"fix", true}});
            EXPECT_TRUE(fixed) << name << ": " << (fixed ? "" : fixed.error().message());
        }
        // Signed files are saved as an update, every other file in full.
        auto saved = a.session().get(*id)->signed_() ? a.session().save_bytes(*id) : a.session().save_full_bytes(*id);
        ASSERT_TRUE(saved) << name << ": " << saved.error().message();
        dovel_testing::TempDir dir;
        const auto out = dir / "saved.pdf";
        ASSERT_TRUE(dovel_testing::write_file(out, (*saved)->data(), (*saved)->size()));
        ++t.saved;
        std::vector<std::string> check{"qpdf", "--check"};
        if (password) check.push_back("--password=" + *password);
        check.push_back(out.string());
        const auto checked = dovel_testing::run_tool(check, "", kToolSeconds);
        // qpdf also exits with a code other than 0 when it has only warnings, so a saved copy with
        // warnings does not pass.
        if (checked.exit_code == 0) {
            ++t.saved_ok;
        } else if (!kSaveExcused.contains(name)) {
            ADD_FAILURE() << name << ": qpdf --check of the saved copy: " << checked.out.substr(0, 400);
        }
        std::vector<std::string> back_js{"pdfinfo", "-js"};
        if (password) back_js.insert(back_js.end(), {"-upw", *password});
        back_js.push_back(out.string());
        const auto scripts_back = pdfinfo_named(dovel_testing::run_tool(back_js, "", kToolSeconds).out);
        // The script has no line end of its own and pdfinfo_named trims the printed one, so the
        // text can be compared without normalised.
        EXPECT_TRUE(scripts_back.contains({"dovel_check", std::string(kAddedScript)})) << name;

        std::vector<std::string> back{"qpdf", "--json=2", "--json-key=qpdf", "--json-key=acroform",
                                      "--json-key=pages"};
        if (password) back.push_back("--password=" + *password);
        back.push_back(out.string());
        const json b = json::parse(dovel_testing::run_tool(back, "", kToolSeconds).out, nullptr, false);
        ASSERT_FALSE(b.is_discarded()) << name;
        const Objects bo{&b["qpdf"][1]};
        for (const auto& p : b["pages"]) {
            const json page = bo.value(p["object"]);
            EXPECT_EQ(page.is_object() && page.contains("/Tabs") ? text(page["/Tabs"]) : "", "/R") << name;
        }
        std::map<std::string, std::string> field_of;  // object → full name
        if (b.contains("acroform")) {
            for (const auto& f : b["acroform"]["fields"]) {
                // The first entry for an object is kept if the object is listed again. The map
                // turns the references in /CO back into field names.
                field_of.try_emplace(f.value("object", ""), f.value("fullname", ""));
                if (std::find(passwords.begin(), passwords.end(), f.value("fullname", "")) != passwords.end()) {
                    ++t.passwords_hidden;
                    const std::string v = text(f.value("value", json()));
                    // The saved value of a password field must be empty or the field's default
                    // value, not the text typed above.
                    EXPECT_TRUE(v.empty() || v == text(f.value("defaultvalue", json()))) << name << " " << v;
                }
            }
        }
        if (!passwords.empty()) {
            ++t.password_files;
            auto listing = call("form_fields", json::object());
            ASSERT_TRUE(listing) << name;
            // The other half of the password rule: the open document still holds the typed text
            // after saving, and only the saved file goes without it.
            EXPECT_NE(std::get<json>(listing->front()).dump().find("typed-secret"), std::string::npos) << name;
        }
        if (calculates) {
            ++t.calc_files;
            auto reread = dovel_cos::document::Document::open(*saved);
            ASSERT_TRUE(reread) << name;
            std::set<std::string> want;
            for (const auto& c : dovel_forms::calc_order::calculation_order(*reread, dovel_forms::read::fields(*reread))
                                     .fields)
                want.insert(c.name);
            // A multiset, so that a field entered twice in /CO stays visible.
            std::multiset<std::string> co;
            // Walks from the trailer over the catalog and the form to /CO. Each step may be a
            // reference, so each goes through value, and a missing form or /CO ends in an empty
            // array.
            json root = bo.value(b["qpdf"][1]["trailer"]["value"]["/Root"]);
            json form = root.is_object() && root.contains("/AcroForm") ? bo.value(root["/AcroForm"]) : json();
            json entries = form.is_object() && form.contains("/CO") ? bo.value(form["/CO"]) : json::array();
            for (const auto& e : entries) co.insert(field_of.contains(text(e)) ? field_of[text(e)] : text(e));
            // The set comparison finds missing and foreign fields, the size finds duplicates: Sum,
            // Twice, Sum has the right set but 3 entries against 2. A reference without a known
            // field keeps its "31 0 R" text and so fails to match. The order of the entries is not
            // checked here.
            if (std::set<std::string>(co.begin(), co.end()) == want && co.size() == want.size()) {
                ++t.co_exact;
            } else {
                listed.push_back(fmt::format("{}: CO of the saved copy", name));
            }
        }
    }
    for (const auto& line : listed) std::cout << "  " << line << "\n";
    std::cout << fmt::format(
        "shard {}: {} files; scripts {}/{}; tabs {}/{}; actions {}/{} ({} round trips); saved {}/{}; CO {}/{}; "
        "password files {}, fields checked {}; {} refused by their permissions\n",
        GetParam(), t.files, t.scripts_same, t.script_files, t.tabs_same, t.pages, t.actions_same, t.fields,
        t.round_trips, t.saved_ok, t.saved, t.co_exact, t.calc_files, t.password_files, t.passwords_hidden, t.refused);
    // The differences were printed above, so a failure here can be traced to its files.
    EXPECT_EQ(t.scripts_same + t.scripts_excused, t.script_files);
    EXPECT_EQ(t.tabs_same, t.pages);
    EXPECT_EQ(t.actions_same, t.fields);
    EXPECT_EQ(t.co_exact, t.calc_files);
}

// Range leaves out its upper end, which gives the shards 0 to 3.
INSTANTIATE_TEST_SUITE_P(Shards, FormOrdersCorpus, ::testing::Range(0, kShards));

}  // namespace order_tools_corpus_test
}  // namespace dovel_automation
