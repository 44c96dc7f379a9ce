// The link, destination, form-action and external-reference clean-ups over
// every unencrypted corpus file that qpdf --check accepts, judged from qpdf's
// JSON of the file before and after (read here by its own small walk, not by
// our object reader):
// - the output passes qpdf --check;
// - every link that led to a page still does, to the same page; every link
//   gone had led nowhere or only elsewhere; web links are unchanged;
// - no link or bookmark action chain leads to another document or program;
// - the bookmark titles are the same, in the same order;
// - the named destinations left are exactly those the output still uses;
// - no form action is left anywhere, and their count is what the JSON walk
//   finds (a direct one at each place, an indirect one once).
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <iostream>
#include <map>
#include <set>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "optimize/lib.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace dovel_optimize::links_check {
namespace {

using dovel_cos::document::Document;
using json = nlohmann::json;

// Shard k takes files k, k + 8, k + 16 and so on from the corpus list, so the parameters 0 to 7
// together cover each file once.
constexpr std::size_t kShards = 8;

// qpdf exits with 3 when it met warnings but no errors, so a file with warnings is still taken.
bool accepted(const dovel_testing::ToolRun& r) { return r.exit_code == 0 || r.exit_code == 3; }

// One file as qpdf's JSON shows it.
struct Pdf {
    dovel_testing::QpdfObjects objects;
    std::vector<std::string> pages;  // "N G R", in page order
    // Keyed by the same "N G R" text that references have in the JSON, so a destination's page is
    // found by plain string lookup. A page object listed twice keeps its later position.
    std::map<std::string, int> page_index;

    json res(const json& v) const { return objects.resolve(v); }
    // A missing key, or a value that is no dictionary, gives JSON null. Lookups can therefore be
    // chained without checks in between, and the contains() test must come first because [] on a
    // const object may not be used with an absent key.
    json get(const json& dict, const char* key) const {
        return dict.is_object() && dict.contains(key) ? dict[key] : json();
    }
};

std::optional<Pdf> read_pdf(const std::string& out) {
    // With exceptions turned off, malformed output comes back as a discarded value, which the next
    // test turns into nullopt.
    json whole = json::parse(out, nullptr, false);
    if (whole.is_discarded() || !whole.contains("qpdf") || whole["qpdf"].size() < 2 || !whole.contains("pages"))
        return std::nullopt;
    // The second element of the "qpdf" array holds the objects, which is why fewer than two
    // elements were refused above.
    Pdf pdf{dovel_testing::QpdfObjects{whole["qpdf"][1]}, {}, {}};
    for (const json& p : whole["pages"]) {
        // The size is read before the push, so it is the 0-based position this page is about to
        // take.
        pdf.page_index[p["object"].get<std::string>()] = static_cast<int>(pdf.pages.size());
        pdf.pages.push_back(p["object"].get<std::string>());
    }
    return pdf;
}

bool is_ref(const json& v) { return dovel_testing::qpdf_ref_key(v).has_value(); }

// The bytes of a name ("/A#20b") or a string ("u:text", "b:hex").
std::optional<std::string> bytes_of(const json& v) {
    // References are JSON strings too ("12 0 R"), so they have to be ruled out before the prefixes
    // are looked at.
    if (!v.is_string() || is_ref(v)) return std::nullopt;
    const std::string s = v.get<std::string>();
    auto hex = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10); };
    if (s.starts_with("/")) {
        std::string out;
        for (std::size_t i = 1; i < s.size(); ++i) {
            // For "/A#20b" the '#' is followed by 2 and 0, giving 2 * 16 + 0 = 32, a space; i then
            // skips both digits. A '#' without two hexadecimal digits after it is kept as an
            // ordinary character.
            if (s[i] == '#' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
                out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
                i += 2;
            } else {
                out.push_back(s[i]);
            }
        }
        return out;
    }
    if (s.starts_with("u:")) return s.substr(2);
    if (s.starts_with("b:")) {
        std::string out;
        // Two digits make one byte: "b:4142" gives "AB". The start at 2 skips the prefix, and a
        // last digit without a partner is dropped.
        for (std::size_t i = 2; i + 1 < s.size(); i += 2) out.push_back(static_cast<char>(hex(s[i]) * 16 + hex(s[i + 1])));
        return out;
    }
    return std::nullopt;
}

// /S may itself be an indirect object, so it is resolved before comparing. The names passed in
// carry their leading slash, as in qpdf's JSON.
bool has_s(const Pdf& pdf, const json& dict, std::initializer_list<const char*> names) {
    const json s = pdf.res(pdf.get(dict, "/S"));
    if (!s.is_string()) return false;
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return s == n; });
}

// The named destinations: the catalog's /Dests dictionary and its name
// tree, with whether the tree was read whole.
struct NamedDests {
    // Both maps are keyed by plain bytes and hold the values unresolved; explicit_page() resolves
    // them when a target is looked up.
    std::map<std::string, json> dict, tree;
    // Once this is false, a name absent from `tree` may still exist in the file, so the test must
    // not call a link to it broken.
    bool tree_whole = true;
    bool has_tree = false;
};

NamedDests named_dests(const Pdf& pdf) {
    NamedDests out;
    const json cat = pdf.objects.catalog();
    if (!cat.is_object()) return out;
    const json dests = pdf.res(pdf.get(cat, "/Dests"));
    // The dictionary's keys are names with a slash. bytes_of() strips it, so /Good here and the
    // string (Good) in a link meet under the same key.
    if (dests.is_object())
        for (const auto& [k, v] : dests.items()) out.dict[*bytes_of(json(k))] = v;
    const json names = pdf.res(pdf.get(cat, "/Names"));
    // Without a tree, tree_whole stays true: there is no unread part in which a name could hide.
    if (!names.is_object() || !names.contains("/Dests")) return out;
    out.has_tree = true;
    std::set<std::string> seen;
    std::deque<std::pair<json, int>> queue{{names["/Dests"], 0}};
    while (!queue.empty()) {
        auto [node, depth] = queue.front();
        queue.pop_front();
        // The root has depth 0, so 64 levels below it are read. A node at depth 65 is dropped and
        // the tree counts as not whole.
        if (depth > 64) {
            out.tree_whole = false;
            continue;
        }
        // A node reached a second time has already given its pairs, so skipping it loses nothing
        // and leaves tree_whole alone. This is also what ends a /Kids loop through references.
        if (is_ref(node) && !seen.insert(node.get<std::string>()).second) continue;
        const json d = pdf.res(node);
        if (!d.is_object()) {
            out.tree_whole = false;
            continue;
        }
        const json pairs = pdf.res(pdf.get(d, "/Names"));
        if (pairs.is_array()) {
            // A trailing key without a value is ignored, since i + 1 must still be inside the
            // array.
            for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
                const json key = pdf.res(pairs[i]);
                // Tree keys must be strings; a key that is a name starts with "/" in the JSON and
                // is passed over. emplace() keeps the first value when the same key turns up
                // again.
                if (key.is_string() && !key.get<std::string>().starts_with("/"))
                    if (auto b = bytes_of(key)) out.tree.emplace(*b, pairs[i + 1]);
            }
        } else if (d.contains("/Names")) {
            out.tree_whole = false;
        }
        // A node without /Kids is a leaf and ends here normally, whereas /Kids of another type,
        // below, makes the tree not whole.
        if (!d.contains("/Kids")) continue;
        const json kids = pdf.res(d["/Kids"]);
        if (!kids.is_array()) {
            out.tree_whole = false;
            continue;
        }
        for (const json& k : kids) queue.emplace_back(k, depth + 1);
    }
    return out;
}

// The page an explicit destination leads to, or -1.
int explicit_page(const Pdf& pdf, const json& value) {
    json v = pdf.res(value);
    // A destination may be wrapped as << /D [...] >>. Just one level is unwrapped; if /D is not an
    // array the result is -1.
    if (v.is_object()) v = pdf.res(pdf.get(v, "/D"));
    if (!v.is_array() || v.empty()) return -1;
    const json& first = v[0];
    // The lookup uses number and generation together, so "5 1 R" does not match a page listed as
    // "5 0 R".
    if (is_ref(first)) {
        auto it = pdf.page_index.find(first.get<std::string>());
        return it == pdf.page_index.end() ? -1 : it->second;
    }
    // Integers are 0-based page positions: in a file of three pages 2 is accepted and 3 gives -1.
    // A real number such as 2.0 is not an integer in the JSON and also ends as -1.
    if (first.is_number_integer()) {
        const auto n = first.get<std::int64_t>();
        return n >= 0 && n < static_cast<std::int64_t>(pdf.pages.size()) ? static_cast<int>(n) : -1;
    }
    return -1;
}

// Both values are negative, so target >= 0 always means a page. Keeping them apart matters to the
// test: a link with no destination has to stay, a broken one may go.
constexpr int kNoDest = -2, kBroken = -1;

// Where a link or bookmark leads: a page, kBroken, or kNoDest.
int target(const Pdf& pdf, const NamedDests& names, const json& dict) {
    json dest;
    // /Dest takes precedence: when it is present /A is not consulted, even if /Dest is broken.
    if (dict.contains("/Dest")) {
        dest = pdf.res(dict["/Dest"]);
    } else {
        const json a = pdf.res(pdf.get(dict, "/A"));
        // A GoTo without /D counts as having no destination rather than a broken one, just like a
        // web link or a dictionary without an action.
        if (!a.is_object() || !has_s(pdf, a, {"/GoTo"}) || !a.contains("/D")) return kNoDest;
        dest = pdf.res(a["/D"]);
    }
    // An explicit destination is tried first. Otherwise the bytes are looked up in the dictionary
    // and then the tree; if the first table's value leads nowhere the second still gets its turn.
    // The value found must itself be explicit, so a name mapped to another name is broken.
    if (int p = explicit_page(pdf, dest); p >= 0) return p;
    if (auto name = bytes_of(dest)) {
        for (const auto* table : {&names.dict, &names.tree})
            if (auto it = table->find(*name); it != table->end())
                if (int p = explicit_page(pdf, it->second); p >= 0) return p;
    }
    return kBroken;
}

// Whether an action chain leads to another document or program.
bool leads_elsewhere(const Pdf& pdf, const json& start) {
    // The stack holds unresolved values, so a reference can be recorded before it is opened.
    std::vector<json> stack{start};
    std::set<std::string> seen;
    while (!stack.empty()) {
        json v = stack.back();
        stack.pop_back();
        if (is_ref(v)) {
            // An indirect value is examined once, so a /Next chain that leads back to an earlier
            // action ends.
            if (!seen.insert(v.get<std::string>()).second) continue;
            v = pdf.res(v);
        }
        if (v.is_array()) {
            // /Next may be a single action or an array of them; an array simply puts its elements
            // on the stack.
            for (const json& e : v) stack.push_back(e);
        } else if (v.is_object()) {
            if (has_s(pdf, v, {"/GoToR", "/GoToE", "/Launch", "/ImportData"})) return true;
            // A /Thread action stays inside the document unless its /F names a file; a null /F
            // counts as none.
            if (has_s(pdf, v, {"/Thread"}) && v.contains("/F") && !pdf.res(v["/F"]).is_null()) return true;
            if (v.contains("/Next")) stack.push_back(v["/Next"]);
        }
    }
    return false;
}

struct Link {
    std::string rect;
    int target;
    std::string uri;
    bool external;
    // `external` is left out of the comparison on purpose of matching before with after: a link to
    // a page whose chain also led elsewhere keeps its key when that part of the chain is taken
    // out.
    auto key() const { return std::tie(rect, target, uri); }
    friend bool operator<(const Link& a, const Link& b) { return a.key() < b.key(); }
};

std::vector<std::vector<Link>> links_of(const Pdf& pdf, const NamedDests& names) {
    std::vector<std::vector<Link>> out;
    for (const std::string& page : pdf.pages) {
        // The page's list is added before anything can skip the page, so out[p] belongs to
        // pdf.pages[p] even where there are no annotations.
        out.emplace_back();
        const json annots = pdf.res(pdf.get(pdf.res(json(page)), "/Annots"));
        if (!annots.is_array()) continue;
        for (const json& entry : annots) {
            const json a = pdf.res(entry);
            if (!a.is_object() || pdf.res(pdf.get(a, "/Subtype")) != "/Link") continue;
            std::string rect;
            const json r = pdf.res(pdf.get(a, "/Rect"));
            // Coordinates are compared as text with two decimals, so 10 and 10.0 both become
            // "10.00 " and a different spelling of a number is not seen as a changed link.
            if (r.is_array())
                for (const json& n : r) rect += n.is_number() ? fmt::format("{:.2f} ", n.get<double>()) : "? ";
            std::string uri;
            const json action = pdf.res(pdf.get(a, "/A"));
            if (action.is_object() && has_s(pdf, action, {"/URI"})) uri = pdf.res(pdf.get(action, "/URI")).dump();
            out.back().push_back({rect, target(pdf, names, a), uri, a.contains("/A") && leads_elsewhere(pdf, a["/A"])});
        }
    }
    return out;
}

// The outline items depth first, as (title, item dictionary).
std::vector<std::pair<std::string, json>> outline_items(const Pdf& pdf) {
    std::vector<std::pair<std::string, json>> out;
    const json outlines = pdf.res(pdf.get(pdf.objects.catalog(), "/Outlines"));
    if (!outlines.is_object() || !outlines.contains("/First")) return out;
    // An explicit stack replaces recursion, so a long chain of bookmarks cannot exhaust the call
    // stack.
    std::vector<json> stack{outlines["/First"]};
    std::set<std::string> seen;
    // The test precedes the push, so up to 100,001 items are listed. The same limit applies before
    // and after the clean-up, which keeps the two lists comparable.
    while (!stack.empty() && out.size() <= 100000) {
        json v = stack.back();
        stack.pop_back();
        if (is_ref(v) && !seen.insert(v.get<std::string>()).second) continue;
        const json item = pdf.res(v);
        if (!item.is_object()) continue;
        // dump() turns whatever /Title holds into text, so a missing title becomes "null" and
        // still takes its place in the comparison.
        out.emplace_back(pdf.res(pdf.get(item, "/Title")).dump(), item);
        // /Next goes on the stack first and /First last, so an item's children come out before its
        // next sibling.
        if (item.contains("/Next")) stack.push_back(item["/Next"]);
        if (item.contains("/First")) stack.push_back(item["/First"]);
    }
    return out;
}

// Every value of the file: each object's value (a stream's dictionary)
// with everything written directly in it.
template <class F>
void each_value(const Pdf& pdf, F&& f) {
    for (const auto& [key, o] : pdf.objects.objects.items()) {
        // The stack points into the JSON held by `pdf`, which is const here, so the pointers stay
        // valid. References are plain strings and are not followed; their targets are reached
        // under their own keys.
        std::vector<const json*> stack;
        if (o.contains("value")) stack.push_back(&o["value"]);
        else if (o.contains("stream")) stack.push_back(&o["stream"]["dict"]);
        while (!stack.empty()) {
            const json* v = stack.back();
            stack.pop_back();
            f(*v, key);
            if (v->is_array() || v->is_object())
                for (const auto& e : *v) stack.push_back(&e);
        }
    }
}

// Names used as a /Dest or as a GoTo's /D anywhere in the file.
std::set<std::string> used_names(const Pdf& pdf) {
    std::set<std::string> out;
    each_value(pdf, [&](const json& v, const std::string&) {
        if (!v.is_object()) return;
        // Any dictionary with a /Dest counts, whatever its type. Explicit destinations are arrays,
        // for which bytes_of() gives nothing, so they add no name.
        if (v.contains("/Dest"))
            if (auto b = bytes_of(pdf.res(v["/Dest"]))) out.insert(*b);
        // The GoTo test keeps out /D of a GoToR, which names a destination in another document.
        if (v.contains("/D") && has_s(pdf, v, {"/GoTo"}))
            if (auto b = bytes_of(pdf.res(v["/D"]))) out.insert(*b);
    });
    return out;
}

// /ImportData is also among the actions leads_elsewhere() looks for, so it belongs to two of the
// clean-ups the test turns on.
bool is_form_action(const Pdf& pdf, const json& v) {
    return v.is_object() && has_s(pdf, v, {"/SubmitForm", "/ResetForm", "/ImportData"});
}

// Form actions named through action keys: a direct one at each place, an
// indirect one once. Streams' dictionaries are not looked at.
std::uint64_t form_action_count(const Pdf& pdf) {
    // Direct actions are counted at each occurrence. Indirect ones go into a set of object keys,
    // so an action shared by ten buttons adds one.
    std::uint64_t direct = 0;
    std::set<std::string> indirect, arrays;
    // Counts the action or actions found under one key. It does not follow /Next itself: `object`
    // walks on into direct actions and visits indirect ones as objects of their own, and finds
    // /Next there.
    std::function<void(const json&, int)> entry = [&](const json& v, int depth) {
        if (depth > 64) return;
        if (v.is_array()) {
            for (const json& e : v) entry(e, depth + 1);
        } else if (v.is_object()) {
            if (is_form_action(pdf, v)) ++direct;
        } else if (is_ref(v)) {
            const std::string key = "obj:" + v.get<std::string>();
            // A missing object is ignored, and so is a stream, which has "stream" instead of
            // "value" in the JSON.
            if (!pdf.objects.objects.contains(key) || !pdf.objects.objects[key].contains("value")) return;
            const json& target = pdf.objects.objects[key]["value"];
            // An array shared by several keys is opened the first time only, so the direct actions
            // in it are not counted again.
            if (target.is_array() && arrays.insert(key).second)
                for (const json& e : target) entry(e, depth + 1);
            else if (is_form_action(pdf, target))
                indirect.insert(key);
        }
    };
    std::set<std::string> aa_seen;
    // Takes /A << /S /SubmitForm /Next << /S /ResetForm >> >> as two: `entry` counts the first
    // under /A, then the walk below enters that dictionary and counts the second under /Next.
    std::function<void(const json&, int)> object = [&](const json& v, int depth) {
        if (depth > 64) return;
        if (v.is_array()) {
            for (const json& e : v) object(e, depth + 1);
            return;
        }
        if (!v.is_object()) return;
        for (const char* k : {"/A", "/OpenAction", "/Next"})
            if (v.contains(k)) entry(v[k], depth);
        // The entries of /AA sit under event keys, not under the action keys above, so the
        // dictionary has to be opened here for its actions to be seen. An indirect one is opened
        // once, however many objects share it.
        if (v.contains("/AA")) {
            const json& aa = v["/AA"];
            if (aa.is_object()) {
                for (const auto& e : aa) entry(e, depth);
            } else if (is_ref(aa) && aa_seen.insert(aa.get<std::string>()).second) {
                const json d = pdf.res(aa);
                if (d.is_object() && !pdf.objects.is_stream(aa))
                    for (const auto& e : d) entry(e, depth);
            }
        }
        for (const auto& e : v) object(e, depth + 1);
    };
    // The "obj:" prefix leaves the trailer out, and "value" leaves out the streams.
    for (const auto& [key, o] : pdf.objects.objects.items())
        if (key.starts_with("obj:") && o.contains("value")) object(o["value"], 0);
    return direct + indirect.size();
}

// Totals for the line printed at the end. `kept` counts the links that had to stay, not those
// found afterwards.
struct Figures {
    std::size_t files = 0, skipped = 0, checked = 0, links = 0, kept = 0, removed = 0, bookmarks = 0, names = 0,
                form_files = 0, form_actions = 0, external = 0;
};

class LinksCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LinksCorpus, CleanUpsKeepEveryWorkingLinkAndBookmark) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the link clean-up corpus test";
    dovel_testing::TempDir tmp;
    const auto out_path = tmp / "out.pdf";
    const auto files = dovel_testing::corpus_pdfs();
    Settings settings;
    settings.discard_form_actions = settings.remove_invalid_links = settings.discard_external_refs =
        settings.remove_unreferenced_dests = true;
    Figures f;
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) {
        const auto& path = files[i];
        const std::string name = path.lexically_relative(dovel_testing::corpus_dir()).string();
        SCOPED_TRACE(name);
        ++f.files;
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes);
        auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        // The cheap tests come first, so qpdf is started just for files that open and are not
        // encrypted.
        if (!opened || opened->security || opened->trailer.contains("Encrypt") ||
            !accepted(dovel_testing::peer_run({"qpdf", "--check", path.string()}, 120))) {
            ++f.skipped;
            continue;
        }
        auto before_json = dovel_testing::peer_run(
            {"qpdf", "--json", "--json-key=qpdf", "--json-key=pages", path.string()}, 300);
        auto before = read_pdf(before_json.out);
        if (!before) {
            ++f.skipped;
            continue;
        }
        const NamedDests names_before = named_dests(*before);
        const auto links_before = links_of(*before, names_before);
        const auto outline_before = outline_items(*before);
        const std::uint64_t forms_before = form_action_count(*before);
        const bool any_links = std::any_of(links_before.begin(), links_before.end(), [](const auto& p) { return !p.empty(); });
        // A file with nothing to clean is skipped before the costly rewrite. `has_tree` is tested
        // instead of an empty tree, because an unreadable tree yields no names yet is still worth
        // checking.
        if (!any_links && outline_before.empty() && names_before.dict.empty() && !names_before.has_tree &&
            forms_before == 0) {
            ++f.skipped;
            continue;
        }
        Document doc = *opened;
        auto stats = optimize_with_progress(doc, settings, {});
        // A document without a page tree is the one failure that is tolerated; other errors fail
        // the test.
        if (!stats && stats.error().kind() == OptimizeError::NoPageTree) {
            ++f.skipped;
            continue;
        }
        ASSERT_TRUE(stats) << stats.error().message();
        ++f.checked;
        dovel_cos::writer::WriteOptions options;
        options.mod_date = "D:20261231000000Z";
        auto out = dovel_cos::writer::write_full(doc, options);
        ASSERT_TRUE(out) << out.error().message();
        ASSERT_TRUE(dovel_testing::write_file(out_path, out->data(), out->size()));
        const std::string o = out_path.string();
        auto check = dovel_testing::run_tool({"qpdf", "--check", o}, "", 120);
        EXPECT_TRUE(accepted(check)) << check.out << check.err;
        auto after_json = dovel_testing::run_tool({"qpdf", "--json", "--json-key=qpdf", "--json-key=pages", o}, "", 300);
        auto after = read_pdf(after_json.out);
        ASSERT_TRUE(after) << after_json.err;
        // The comparison below indexes both link lists by the same page number, so a differing
        // count has to stop the test here.
        ASSERT_EQ(after->pages.size(), before->pages.size());

        // Links: what worked still works, on the same page; only broken or
        // external links are gone.
        const NamedDests names_after = named_dests(*after);
        const auto links_after = links_of(*after, names_after);
        for (std::size_t p = 0; p < links_before.size(); ++p) {
            // A multiset lets identical links on a page be matched one to one: the erase below
            // removes the single entry found, so two equal links before need two after.
            std::multiset<Link> now(links_after[p].begin(), links_after[p].end());
            for (const Link& l : links_before[p]) {
                ++f.links;
                // A link to a page must stay even if its chain also leads elsewhere, as just that
                // part should go. One without a destination, such as a web link, must stay unless
                // it is external. Broken links are free to go.
                const bool must_stay = l.target >= 0 || (l.target == kNoDest && !l.external);
                if (!must_stay) continue;
                ++f.kept;
                auto it = now.find(l);
                EXPECT_TRUE(it != now.end()) << fmt::format("page {}: the link at [{}] to {} {} is gone or changed", p + 1,
                                                            l.rect, l.target, l.uri);
                if (it != now.end()) now.erase(it);
            }
            EXPECT_LE(links_after[p].size(), links_before[p].size()) << "page " << p + 1;
            // The subtraction is unsigned and the expectation above does not stop the test, so
            // min() keeps a page that gained links from wrapping round.
            f.removed += links_before[p].size() - std::min(links_before[p].size(), links_after[p].size());
            for (const Link& l : links_after[p]) {
                EXPECT_FALSE(l.external) << fmt::format("page {}: the link at [{}] still leads elsewhere", p + 1, l.rect);
                // A name the tree may hold in a part that cannot be read stays.
                if (names_after.tree_whole)
                    EXPECT_NE(l.target, kBroken) << fmt::format("page {}: the link at [{}] still leads nowhere", p + 1, l.rect);
            }
        }

        // Bookmarks: the same titles in the same order, none leading
        // elsewhere.
        const auto outline_after = outline_items(*after);
        // Fatal, because the loop below reads outline_before[k] for each k of the later list.
        ASSERT_EQ(outline_after.size(), outline_before.size());
        f.bookmarks += outline_before.size();
        for (std::size_t k = 0; k < outline_after.size(); ++k) {
            EXPECT_EQ(outline_after[k].first, outline_before[k].first) << "bookmark " << k;
            const json& item = outline_after[k].second;
            if (item.contains("/A")) EXPECT_FALSE(leads_elsewhere(*after, item["/A"])) << "bookmark " << k;
        }

        // Named destinations: exactly those still used stay.
        const std::set<std::string> used = used_names(*after);
        for (const auto* table : {&names_after.dict, &names_after.tree})
            for (const auto& [n, v] : *table) EXPECT_TRUE(used.contains(n)) << "an unused named destination stays: " << n;
        // Names that are used but were never defined are not demanded: the loop asks only for
        // those defined before and still used.
        if (names_before.tree_whole)
            for (const auto* table : {&names_before.dict, &names_before.tree})
                for (const auto& [n, v] : *table)
                    if (used.contains(n))
                        EXPECT_TRUE(names_after.dict.contains(n) || names_after.tree.contains(n))
                            << "a named destination still used is gone: " << n;
        f.names += names_after.dict.size() + names_after.tree.size();

        // Form actions: none left, counted as the JSON walk counts them.
        EXPECT_EQ(stats->form_actions, forms_before);
        if (forms_before > 0) ++f.form_files;
        f.form_actions += forms_before;
        // This looks wider than the count above: it also visits streams' dictionaries and actions
        // that no action key leads to.
        each_value(*after, [&](const json& v, const std::string& key) {
            EXPECT_FALSE(is_form_action(*after, v)) << "a form action is left in " << key;
        });
        f.external += stats->external_links + stats->external_bookmarks;
    }
    std::cout << fmt::format(
        "shard {}: {} files, {} skipped (encrypted, refused by qpdf, or nothing to clean), {} checked; {} links, {} that "
        "must stay, {} removed; {} bookmarks; {} named destinations left; {} form actions in {} files; {} external "
        "actions taken out\n",
        GetParam(), f.files, f.skipped, f.checked, f.links, f.kept, f.removed, f.bookmarks, f.names, f.form_actions,
        f.form_files, f.external);
}

INSTANTIATE_TEST_SUITE_P(Shards, LinksCorpus, ::testing::Range<std::size_t>(0, kShards));

}  // namespace
}  // namespace dovel_optimize::links_check
