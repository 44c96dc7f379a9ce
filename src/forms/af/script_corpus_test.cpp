// The field scripts of the corpus's form and annotation files, collected
// from qpdf's JSON: every format, keystroke, validate and calculate script
// of a field's additional actions and every push button's JavaScript
// action. Each is tokenized, read for its sites and by every script reader
// without a fault; each setting read writes back to a script that reads
// back the same setting. pdfinfo -js lists the same field scripts.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "forms/af/calc.h"
#include "forms/af/qpdf_objects_test.h"
#include "forms/af/script.h"
#include "testing/corpus.h"

namespace dovel_forms::af {
namespace {

using nlohmann::json;
using qpdf_json::Objects;

const char* const kCategories[] = {"forms-acro", "forms-xfa", "annotations"};
// The position is the kind number used throughout this test: 0 to 3 for these triggers and 4 for a
// button's action. The name and count tables follow the same order.
const char* const kTriggers[] = {"/F", "/K", "/V", "/C"};
constexpr std::size_t kKinds = 5;  // F, K, V, C, button
const char* const kKindNames[kKinds] = {"F", "K", "V", "C", "button"};
// What pdfinfo prints before a field script; counting these gives the number of scripts it found.
const char* const kPdfinfoLabels[] = {
    "Format Field:", "Field Modified:", "Validate Field:", "Calculate Field:"};

// Files whose field scripts pdfinfo does not list, with the cause.
const std::map<std::string, std::string> kPdfinfoExcused = {
    {"pypdf_SF424_page2.pdf",
     "a page cut out of a form: its widgets carry scripts but the catalog has no "
     "AcroForm, and pdfinfo lists the scripts of a form's fields only"},
};

// Scripts and recognised scripts measured per kind over the categories.
constexpr std::size_t kMeasuredScripts[kKinds] = {24, 37, 1, 2, 9};
// Both tables are lower limits, so a corpus that gains files still passes, while a reader that
// stops recognising scripts falls below them. A 0 asks for nothing.
constexpr std::size_t kMeasuredRecognised[kKinds] = {23, 0, 0, 1, 0};

// A field entry of the dictionary or of its nearest ancestor that has it.
const json* inherited(const Objects& objs, const json& d, const char* key) {
    // The result points into the JSON and is not resolved further, so it may still be a reference
    // text.
    const json* at = &d;
    // The limit ends the walk when parents form a loop. A parent that cannot be resolved gives
    // null and ends it too.
    for (int depth = 0; at && depth < 64; ++depth) {
        // The key is tested first because indexing a const JSON object with a missing key is
        // undefined.
        if (at->contains(key)) return &(*at)[key];
        if (!at->contains("/Parent")) return nullptr;
        at = objs.dict((*at)["/Parent"]);
    }
    return nullptr;
}

bool is_field(const json& d) {
    // A page also has a /Parent, its page tree node, so it must be turned away before that key is
    // taken as the sign of a field.
    if (d.contains("/Type") && d["/Type"] == "/Page") return false;
    return d.contains("/FT") || d.contains("/T") || d.contains("/Parent") ||
           (d.contains("/Subtype") && d["/Subtype"] == "/Widget");
}

bool push_button(const Objects& objs, const json& d) {
    // Type and flags may be set on a parent field and shared by its children, hence the lookup
    // through the ancestors.
    const json* ft = inherited(objs, d, "/FT");
    const json* ff = inherited(objs, d, "/Ff");
    // 0x10000 is the push-button flag; without it a /Btn field is a check box or radio button.
    return ft && *ft == "/Btn" && ff && ff->is_number_integer() &&
           (ff->get<std::int64_t>() & 0x10000) != 0;
}

// Whether the setting read from a script writes back to one read the same.
bool round_trips(std::size_t kind, std::string_view js) {
    // A keystroke setting is compared through the second script of the pair. A script that is no
    // lone keystroke call falls through to the format reader, which also reads mask calls.
    if (kind == 1) {
        if (const auto k = script::parse_keystroke(js)) {
            const auto out = script::format_js(*k);
            return out && script::parse_keystroke(out->second) == k;
        }
    }
    if (kind <= 1) {
        const auto f = script::parse_format(js);
        // A script that gives no setting has nothing to write back and passes.
        if (!f) return true;
        const auto out = script::format_js(*f);
        // A mask has an empty format script, so its keystroke script is read back instead. A
        // failed reread is none, which differs from `f` and fails the check.
        return out && script::parse_format(out->first.empty() ? out->second : out->first) == f;
    }
    if (kind == 2) {
        const auto v = script::parse_validate(js);
        if (!v) return true;
        const auto out = script::validate_js(*v);
        return out && script::parse_validate(*out) == v;
    }
    // Kinds 3 and 4 both arrive here; a button script without a calculation gives none and passes.
    const auto c = script::parse_calculate(js);
    if (!c) return true;
    const auto out = script::calculate_js(*c);
    return out && script::parse_calculate(*out) == c;
}

bool recognised(std::size_t kind, std::string_view js) {
    switch (kind) {
        case 0:
            return script::parse_format(js).has_value();
        case 1:
            // Accepts either reader, in step with the two paths of `round_trips`.
            return script::parse_keystroke(js).has_value() || script::parse_format(js).has_value();
        case 2:
            return script::parse_validate(js).has_value();
        case 3:
            return script::parse_calculate(js).has_value();
        default:
            // JavaScript is what `button_script` falls back to, so any other action means the
            // script was understood.
            return !std::holds_alternative<ButtonAction::JavaScript>(button_script(js).v);
    }
}

// Why a script naming an AF function is not read.
std::string why(std::size_t kind, std::string_view js, const std::string& function) {
    // `call` finds the function anywhere in the script, while `parse_keystroke` wants it alone.
    // Finding it here after that reader gave none points to the surrounding script.
    if (kind == 1 && function.find("_Keystroke") != std::string::npos && script::call(js, function))
        return "a keystroke call with more script around it (runs as written)";
    if (!script::call(js, function)) return "no call with a literal argument list";
    return "the call's arguments give no setting";
}

// Shortens a script to its first 80 bytes and turns line breaks into blanks, so that one script
// takes one line of the log.
std::string one_line(std::string_view s) {
    std::string out;
    for (const char c : s.substr(0, 80)) out += (c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

TEST(AfScriptCorpus, FieldScriptsReadAndWriteBack) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdfinfo"))
        GTEST_SKIP() << "qpdf or pdfinfo not found; skipping the AF script corpus check";
    // Keyed by the full path text, which must be spelled as `corpus_pdfs` gives it for the lookup
    // below to hit.
    std::map<std::string, std::string> passwords;
    for (const auto& row : dovel_testing::read_manifest())
        if (auto p = dovel_testing::manifest_password(row.get("notes")))
            passwords[row.path().string()] = *p;

    const std::regex af_name("AF[A-Za-z]+_[A-Za-z]+");
    std::size_t scripts[kKinds] = {}, read[kKinds] = {};
    std::size_t files = 0, pdfinfo_missing = 0, pdfinfo_extra = 0;
    std::vector<std::string> unread;
    for (const char* category : kCategories) {
        std::size_t cat_scripts[kKinds] = {}, cat_read[kKinds] = {};
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            ++files;
            const auto p = passwords.find(path.string());
            const std::optional<std::string> password =
                p == passwords.end() ? std::nullopt : std::optional<std::string>(p->second);
            const auto j = qpdf_json::read(path.string(), password);
            if (!j) {
                // Collected and checked after the loops, so one unreadable file does not stop the
                // others from being tested.
                unread.push_back(path.filename().string());
                continue;
            }
            // In this JSON form the first item of the array is a header and the second maps object
            // keys to objects. `objs` points into `j`, which must outlive it.
            const Objects objs{&(*j)["qpdf"][1]};
            const std::string file = path.filename().string();
            // Holds one entry per use, repeats included, while the set below keeps distinct texts.
            // Three fields sharing one format script add three entries here and one there.
            std::vector<std::string> field_scripts;
            std::set<std::string> aa_scripts;  // format, keystroke, validate, calculate
            for (const auto& [key, obj] : objs.all->items()) {
                const json* d = objs.dict(obj);
                if (!d || !is_field(*d)) continue;
                std::vector<std::pair<std::size_t, std::string>> found;
                if (d->contains("/AA"))
                    if (const json* aa = objs.dict((*d)["/AA"]))
                        for (std::size_t k = 0; k < 4; ++k) {
                            if (!aa->contains(kTriggers[k])) continue;
                            // The action may be written in place or as a reference; `dict` handles
                            // both.
                            const json* action = objs.dict((*aa)[kTriggers[k]]);
                            if (!action || !action->contains("/JS")) continue;
                            if (auto js = objs.script((*action)["/JS"])) found.emplace_back(k, *js);
                        }
                // Other annotations can have an /A as well, so the button test comes first.
                if (d->contains("/A") && push_button(objs, *d))
                    if (const json* action = objs.dict((*d)["/A"]);
                        action && action->contains("/S") && (*action)["/S"] == "/JavaScript" &&
                        action->contains("/JS"))
                        if (auto js = objs.script((*action)["/JS"])) found.emplace_back(4, *js);
                for (const auto& [k, js] : found) {
                    field_scripts.push_back(js);
                    if (k < 4) aa_scripts.insert(js);
                }
                for (const auto& [kind, js] : found) {
                    // Counted before the readers run, so the total includes scripts that are not
                    // recognised.
                    ++cat_scripts[kind];
                    // Every reader runs on every script.
                    (void)calc::js_tokens(js);
                    (void)calc::calculation_sites(js);
                    (void)calc::calculation_reads(js);
                    (void)script::parse_format(js);
                    (void)script::parse_keystroke(js);
                    (void)script::parse_validate(js);
                    (void)script::parse_calculate(js);
                    (void)button_script(js);
                    if (recognised(kind, js)) {
                        ++cat_read[kind];
                        // A recognised script must also survive being written; being read is not
                        // enough.
                        EXPECT_TRUE(round_trips(kind, js))
                            << file << " " << key << " " << one_line(js);
                        continue;
                    }
                    std::smatch m;
                    // `m` refers to characters of `text`, which therefore has to be a named string
                    // that is still alive when `m.str()` is called.
                    const std::string text(js);
                    // An AF function that is not read is reported with a reason but does not fail
                    // the test; the minimum counts at the end do that.
                    if (kind < 4 && std::regex_search(text, m, af_name))
                        std::cout << category << " " << file << " " << key << " "
                                  << kKindNames[kind] << " not read (" << why(kind, js, m.str())
                                  << "): " << one_line(js) << "\n";
                }
            }
            // pdfinfo lists the same field scripts: each collected one is in
            // its listing, and it lists at least as many format, keystroke,
            // validate and calculate scripts as distinct ones were
            // collected (none when none were).
            if (kPdfinfoExcused.count(file)) continue;
            const auto info = dovel_testing::peer_run(
                password
                    ? std::vector<std::string>{"pdfinfo", "-js", "-upw", *password, path.string()}
                    : std::vector<std::string>{"pdfinfo", "-js", path.string()},
                120);
            std::string listing = info.out;
            // Carriage returns are removed from the listing and from each script, so that
            // different line endings do not count as a missing script.
            std::erase(listing, '\r');
            // Taken by copy because the script is changed before the search.
            for (auto js : field_scripts) {
                std::erase(js, '\r');
                if (listing.find(js) == std::string::npos) {
                    ++pdfinfo_missing;
                    std::cout << file << ": pdfinfo does not list " << one_line(js) << "\n";
                }
            }
            // Button scripts carry none of these labels, which is why the count is compared with
            // `aa_scripts` alone.
            std::size_t labels = 0;
            for (const char* label : kPdfinfoLabels)
                for (std::size_t at = listing.find(label); at != std::string::npos;
                     at = listing.find(label, at + 1))
                    ++labels;
            // More labels than distinct scripts is accepted, since fields may share a script: two
            // texts used by three fields may show three labels. Fewer labels, or labels where
            // nothing was collected, is a mismatch.
            if (labels < aa_scripts.size() || (aa_scripts.empty() && labels > 0)) {
                ++pdfinfo_extra;
                std::cout << file << ": pdfinfo lists " << labels << " field scripts, collected "
                          << field_scripts.size() << "\n";
            }
        }
        std::cout << category << ":";
        for (std::size_t k = 0; k < kKinds; ++k) {
            std::cout << " " << kKindNames[k] << " " << cat_read[k] << "/" << cat_scripts[k];
            // The category counts are printed first and then added to the totals that are checked
            // at the end.
            scripts[k] += cat_scripts[k];
            read[k] += cat_read[k];
        }
        std::cout << " (recognised/scripts)\n";
    }
    std::cout << files << " files\n";
    // The condition guards `front`, which is undefined on an empty list; the message names one
    // file as a starting point.
    EXPECT_TRUE(unread.empty()) << "qpdf could not read " << unread.size() << " files, first "
                                << (unread.empty() ? "" : unread.front());
    EXPECT_EQ(pdfinfo_missing, 0u);
    EXPECT_EQ(pdfinfo_extra, 0u);
    for (std::size_t k = 0; k < kKinds; ++k) {
        // Checked by kind, so a loss in one is not hidden by a gain in another.
        EXPECT_GE(scripts[k], kMeasuredScripts[k]) << kKindNames[k];
        EXPECT_GE(read[k], kMeasuredRecognised[k]) << kKindNames[k];
    }
}

}  // namespace
}  // namespace dovel_forms::af
