// The corpus forms' own structure against the XFA host: the node table built
// from each form's live form (one node per container and instance, SOM paths
// equal to the field paths the form writer stored), the property elements
// xmllint lists below the containers of each template against the schema and
// against what the host reads through its property paths, the stored field
// paths qpdf lists and every field name resolved as SOM expressions, and the
// references of the templates' scripts resolved from their own nodes.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <pugixml.hpp>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "js/xfa/nodes.h"
#include "js/xfa/host.h"
#include "js/xfa/live_fixture_test.h"
#include "js/xfa/model.h"
#include "js/xfa/props.h"
#include "testing/corpus.h"
#include "xfa/corpus_testing.h"
#include "xfa/lib.h"
#include "xfa/model.h"
#include "xfa/packets.h"
#include "xfa/script.h"

namespace {

namespace props_corpus_test {

namespace host = dovel_js::xfa::host;
namespace props = dovel_js::xfa::props;
namespace script = dovel_xfa::script;
using dovel_cos::document::Document;

using xfa_live_test::kind_of;
using xfa_live_test::props_of;
using xfa_live_test::snapshot_of;

// A parent goes in before its children, and siblings keep their order, because the caller compares
// the list with the node table index by index. The pointers borrow from the tree under `n`, so
// that tree must outlive `out` and must not change meanwhile.
void preorder(const script::FormNode& n, std::vector<const script::FormNode*>& out) {
    out.push_back(&n);
    for (const auto& c : n.children) preorder(c, out);
}

using dovel_xfa::corpus_testing::documents;

// Two separate checks decide whether a form passes: each live node must match its table entry in
// path, name and kind, and each path stored by the layout must occur in the table. The first
// applies to every form with a template, the second only where a layout was rendered.
TEST(XfaHostCorpus, SnapshotTableFollowsTheLiveForm) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t forms = 0, passed = 0, nodes = 0, dynamic = 0, paths = 0, paths_found = 0;
    for (auto& [rel, doc] : documents()) {
        auto form = script::template_of(doc);
        if (!form) continue;
        ++forms;
        // Rendering writes into the document, so it works on a copy. A form that is not dynamic
        // goes through the rest of the loop as an unchanged copy with `stored` left empty.
        Document laid = doc.clone();
        std::set<std::string> stored;
        if (dovel_xfa::is_dynamic(doc) && dovel_xfa::render_into(laid)) {
            ++dynamic;
            for (const auto& [som, name] : script::fields_by_som(laid)) stored.insert(som);
        }
        const auto data = script::data_of(laid);
        // The page area uses come from `laid`, not `doc`, so that the live form has the same page
        // content as the layout whose paths were just collected.
        const auto live = script::form_tree_paged(form->root, data ? &*data : nullptr, {},
                                                  script::page_area_uses(laid, form->root));
        std::vector<const script::FormNode*> order;
        preorder(live.root, order);
        const auto table = host::flattened(snapshot_of(live.root));
        // The table holds one entry more than the live form, at index 0, so live node i sits at i
        // + 1. Three live nodes need four entries, and `order[2]` is compared with `table[3]`.
        bool ok = table.size() == order.size() + 1;
        // `ok` in the loop condition also guards the indexing: when the sizes differ the loop
        // never starts, so `table[i + 1]` cannot run past the end. An `Empty` node is expected as
        // a subform in the table and is mapped here rather than through `kind_of`.
        for (std::size_t i = 0; ok && i < order.size(); ++i)
            ok = table[i + 1].som == order[i]->som && table[i + 1].name == order[i]->name &&
                 table[i + 1].kind == (order[i]->kind == script::NodeKind::Empty ? host::kSubform
                                                                                 : kind_of(order[i]->kind));
        std::set<std::string> soms;
        for (const auto& n : table) soms.insert(n.som);
        // The check runs one way: a stored path without a table entry fails the form, while a
        // table path that was not stored is fine, since containers other than fields have paths
        // too.
        for (const auto& s : stored) {
            ++paths;
            if (soms.contains(s)) ++paths_found;
            else ok = false;
        }
        nodes += order.size();
        // A failed form is reported without ending the test, so the totals printed below still
        // cover the whole corpus.
        EXPECT_TRUE(ok) << rel << ": table of " << table.size() << " for " << order.size() << " live nodes";
        if (ok) ++passed;
    }
    std::cout << fmt::format("snapshot tables: {} of {} forms ({} dynamic), {} live nodes; stored field paths found "
                             "{} of {}\n",
                             passed, forms, dynamic, nodes, paths_found, paths);
    EXPECT_EQ(passed, forms);
    EXPECT_EQ(paths_found, paths);
    // Without a lower bound, a corpus in which no template could be read would pass with 0 of 0.
    EXPECT_GE(forms, 5u);
}

// The elements the template reader records as properties of a container.
constexpr const char* kPropertyNames[] = {
    "ui",     "font",   "para",   "bind",     "keep",      "occur",      "break",       "value", "items", "border",
    "margin", "assist", "format", "caption",  "validate",  "calculate",  "breakAfter",  "breakBefore", "desc", "extras"};

// What occurs below the corpus containers without a schema record: (parent
// element, element) for elements the schema does not know (the object's
// own breakBefore and desc, the rich text inside exData, the drawn shapes a
// draw's value holds), (element, "@" attribute) for attributes it gives no
// default. Scripts read these as the template gives them, without defaults.
const std::set<std::pair<std::string, std::string>> kUnknownElements = {
    {"", "breakBefore"}, {"", "desc"}, {"assist", "@role"}, {"body", "p"}, {"border", "@hand"},
    {"checkButton", "@mark"}, {"checkButton", "@shape"}, {"checkButton", "@size"}, {"choiceList", "@commitOn"},
    {"choiceList", "@open"}, {"exData", "@contentType"}, {"exData", "body"}, {"font", "@baselineShift"},
    {"font", "@fontHorizontalScale"}, {"font", "@fontVerticalScale"}, {"font", "@kerningMode"}, {"p", "span"},
    {"para", "@lineHeight"}, {"para", "@marginLeft"}, {"para", "@marginRight"}, {"para", "@spaceAbove"},
    {"para", "@spaceBelow"}, {"para", "@textIndent"}, {"span", "span"}, {"speak", "@disable"},
    {"text", "@maxChars"}, {"text", "@name"}, {"text", "@nil"}, {"textEdit", "@hScrollPolicy"},
    {"textEdit", "@multiLine"}, {"textEdit", "@vScrollPolicy"}, {"value", "arc"}, {"value", "line"},
    {"value", "rectangle"},
};

std::string local(std::string_view n) {
    // Only the first colon splits: "xfa:field" gives "field", and a name without a colon comes
    // back whole.
    const auto colon = n.find(':');
    return std::string(colon == std::string_view::npos ? n : n.substr(colon + 1));
}

using Triples = std::map<std::string, std::size_t>;

// Attributes the schema gives a default, and the two whose defaults depend
// on the node.
bool known_attr(const props::ElementSchema& s, std::string_view element, std::string_view attr) {
    // These two are tested before the schema's list because their default is not a fixed value the
    // list could hold.
    if ((element == "keep" && attr == "intact") || (element == "calculate" && attr == "override")) return true;
    for (const auto& [n, d] : s.attributes)
        if (n == attr) return true;
    return false;
}

// Triples (path below the container, the top element without its index;
// attribute or text; value) of one element and its subtree, from xmllint's
// listing.
// `leaf`: an element whose content the property record leaves out (the
// children of a value element stand for the node's own value, which the
// host holds as the node's value): its attributes alone.
void listed_triples(pugi::xml_node e, const std::string& path, const std::string& parent, Triples& out,
                    std::set<std::pair<std::string, std::string>>& unknown, std::size_t& known_names,
                    bool leaf = false) {
    const std::string name = local(e.name());
    const auto* s = props::schema(name);
    // The caller passes an empty parent for the element directly below a container, which is why
    // the list of known exceptions has pairs such as {"", "desc"}. Deeper elements are recorded
    // with their parent's local name.
    if (!s) unknown.insert({parent, name});
    for (auto a : e.attributes()) {
        const std::string an = a.name();
        // pugixml does not process namespaces and hands out their declarations as ordinary
        // attributes, so they have to be dropped by name.
        if (an == "xmlns" || an.starts_with("xmlns:")) continue;
        // The element itself is already in `unknown`; its attributes are neither listed one by one
        // nor counted as triples.
        if (!s) continue;
        // `read_triples` filters with the same function, so an attribute left out here is left out
        // on the host's side as well and the two counts stay comparable.
        if (!known_attr(*s, name, local(an))) {
            unknown.insert({name, "@" + local(an)});
            continue;
        }
        ++known_names;
        // The key does not name the container, so equal settings in different containers add up:
        // two fields whose `para` has the same attribute and value give one key with count 2. The
        // comparison is therefore between counted sets over the whole template.
        ++out[fmt::format("{} @{}={}", path, local(an), a.value())];
    }
    if (leaf) return;
    bool has_elements = false;
    // Indexes count siblings of the same name from 0. Two `edge` children and one `corner` below
    // `border` become border/edge#0, border/edge#1 and border/corner#0, whatever their order among
    // each other.
    std::map<std::string, std::uint64_t> seen;
    for (auto c : e.children()) {
        if (c.type() != pugi::node_element) continue;
        has_elements = true;
        const std::string cn = local(c.name());
        // The leaf rule applies only to the `value` directly below a container. A `value` inside a
        // caption has the path caption/value#0, so its children are listed with their text.
        listed_triples(c, fmt::format("{}/{}#{}", path, cn, seen[cn]++), name, out, unknown, known_names,
                       name == "value" && path == "value");
    }
    // Text counts only for elements the schema marks as having content. An element with child
    // elements is normally structure, and whitespace between its children is no value; `exData` is
    // the exception because its children are markup around the text.
    if ((!has_elements || name == "exData") && s && s->content) {
        // Rich text reads as its text alone.
        std::string text;
        for (auto c : e.select_nodes(".//text()")) text += c.node().value();
        // Text that is empty after trimming gives no triple, which matches `read_triples` skipping
        // absent and empty text.
        if (const auto t = dovel_js::xfa::model::trim_space(text); !t.empty()) ++out[fmt::format("{} text={}", path, t)];
    }
}

// The same triples as the host reads them through property paths.
void read_triples(const host::XHost& h, std::uint64_t node, const props::XfaProp& p, const std::string& path,
                  const std::string& key, Triples& out, std::size_t& misread) {
    // Reading the path of a recorded property must give back that same path. Any other result
    // means that the host does not find the property where the record has it.
    if (props::read_path(h, node, path) != path) ++misread;
    const auto* s = props::schema(p.name);
    if (s)
        for (const auto& [n, v] : p.attrs) {
            if (!known_attr(*s, p.name, n)) continue;
            // Differences between the record and the path access go to `misread`, while the triple
            // is built from the recorded value. A fault in the property access thus shows up in
            // `misread`, and a fault in the record shows up in the comparison with xmllint.
            if (props::attr(h, node, path, n) != v) ++misread;
            ++out[fmt::format("{} @{}={}", key, n, v)];
        }
    if (s && s->content && p.children.empty() && p.text && !p.text->empty()) {
        // Both ways of reading the text must agree with the record; one mismatch is counted even
        // if both differ.
        if (props::content(h, node, path) != *p.text || props::value_of(h, node, path) != *p.text) ++misread;
        ++out[fmt::format("{} text={}", key, *p.text)];
    }
    std::map<std::string, std::uint64_t> seen;
    for (const auto& c : p.children) {
        // The index is taken once because the host path and the key both need it, and the
        // increment must happen once per child. The numbering has to match `listed_triples`, or
        // equal properties would get different keys.
        const std::uint64_t i = seen[c.name]++;
        read_triples(h, node, c, props::join(path, c.name, i), fmt::format("{}/{}#{}", key, c.name, i), out,
                     misread);
    }
}

// Every container of a template (page-set contents included) with its
// property record.
void containers(const std::vector<dovel_xfa::model::Node>& list, std::vector<host::HNode>& table) {
    for (const auto& n : list) {
        host::HNode h;
        h.properties = props_of(*n.common().props);
        // Whatever is not a field, draw or exclusion group is entered as a subform, areas
        // included.
        h.kind = n.as<dovel_xfa::model::Field>() ? host::kField
                 : n.as<dovel_xfa::model::Draw>() ? host::kDraw
                 : n.as<dovel_xfa::model::ExclGroup>() ? host::kExclGroup
                                                        : host::kSubform;
        // Entries are added without parent links. The property reads go by table index, and the
        // triples are summed over the template, so neither nesting nor order affects the result.
        table.push_back(std::move(h));
        if (const auto* s = n.as<dovel_xfa::model::Subform>()) {
            containers(s->children, table);
            if (s->page_set)
                for (const auto& a : s->page_set->areas) containers(a.children, table);
        } else if (const auto* a = n.as<dovel_xfa::model::Area>()) {
            containers(a->children, table);
        } else if (const auto* g = n.as<dovel_xfa::model::ExclGroup>()) {
            // The fields of an exclusion group are held as plain `Field` values rather than as
            // `Node`, so the recursion cannot take them and their entries are built here.
            for (const auto& f : g->fields) {
                host::HNode fh;
                fh.properties = props_of(*f.common.props);
                fh.kind = host::kField;
                table.push_back(std::move(fh));
            }
        }
    }
}

// The same properties are collected twice, once by xmllint from the template's text and once by
// the host from the parsed model, and both are reduced to counted triples. Equal counts show that
// the parser lost nothing, added nothing and filed each value under the right path.
TEST(XfaHostCorpus, PropertyElementsReadThroughTheirPaths) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed; skipping";
    dovel_testing::TempDir dir;
    std::string names;
    // Joins the names into one condition, `local-name()='ui' or local-name()='font' or ...`; the
    // empty string on the first round keeps a leading "or" out.
    for (const char* n : kPropertyNames) names += fmt::format("{}local-name()='{}'", names.empty() ? "" : " or ", n);
    // Template elements are in a namespace, and a plain name in XPath 1.0 matches only elements
    // without one, hence `local-name()`. The single "/" before the predicate takes direct children
    // of a container, so a `font` inside a `caption` is reached through the caption and not listed
    // twice.
    const std::string xpath = "//*[local-name()='field' or local-name()='draw' or local-name()='subform' or "
                              "local-name()='exclGroup']/*[" + names + "]";
    std::set<std::pair<std::string, std::string>> unknown;
    std::size_t files = 0, listed = 0, matched = 0, ours = 0, misread = 0, known_names = 0;
    for (auto& [rel, doc] : documents()) {
        if (rel == dovel_xfa::corpus_testing::kScriptObjectsForm) continue;
        auto form = script::template_of(doc);
        auto packets = dovel_xfa::packets::read_packets(doc);
        // `packets` is tested at two levels: whether reading succeeded, and whether the document
        // has any packets. Both must hold before the text is used.
        if (!form || !packets || !*packets) continue;
        const auto element = dovel_xfa::corpus_testing::template_element((*packets)->text);
        if (!element) continue;
        ++files;
        const auto file = dir / "template.xml";
        ASSERT_TRUE(dovel_testing::write_file(file, element->data(), element->size()));
        const auto run = dovel_testing::run_tool({"xmllint", "--xpath", xpath, file.string()});
        Triples theirs, mine;
        pugi::xml_document x;
        // xmllint prints the matches one after another without a common parent, so they are
        // wrapped in `<r>` to parse as one document. `parse_ws_pcdata` keeps text nodes of
        // whitespace alone, which pugixml drops by default; in rich text the space between two
        // spans is such a node.
        ASSERT_TRUE(x.load_string(("<r>" + run.out + "</r>").c_str(), pugi::parse_default | pugi::parse_ws_pcdata)) << rel;
        for (auto e : x.first_child().children())
            if (e.type() == pugi::node_element) listed_triples(e, local(e.name()), "", theirs, unknown, known_names);
        // Index 0 is left as an empty entry so that the containers start at 1, as in a real node
        // table. The loop below starts at 1 for that reason: entry 0 has no properties to read.
        std::vector<host::HNode> table(1);
        containers({dovel_xfa::model::Node(form->root)}, table);
        host::XHost h(std::move(table), "", {});
        for (std::uint64_t i = 1; i < h.nodes.size(); ++i) {
            std::map<std::string, std::uint64_t> seen;
            for (const auto& c : h.nodes[i].properties->children) {
                const std::uint64_t k = seen[c.name]++;
                // The path carries the index `k` so that the host finds the right one of several,
                // but the key leaves it out, as the listing does for top elements. A second
                // `breakAfter` in a container is read at its own index and counted under the same
                // key as the first.
                read_triples(h, i, c, props::join("", c.name, k), c.name, mine, misread);
            }
        }
        std::size_t file_listed = 0, file_matched = 0, file_ours = 0;
        // The match is the sum of the smaller counts. A triple listed 3 times and read twice
        // matches 2, which differs from the 3 listed; listed twice and read 3 times also matches
        // 2, which differs from the 3 read. Only when both checks below hold are the two counted
        // sets equal.
        for (const auto& [t, n] : theirs) {
            file_listed += n;
            const auto it = mine.find(t);
            file_matched += it == mine.end() ? 0 : std::min(n, it->second);
        }
        for (const auto& [t, n] : mine) file_ours += n;
        EXPECT_EQ(file_matched, file_listed) << rel;
        EXPECT_EQ(file_matched, file_ours) << rel;
        if (file_matched != file_listed || file_matched != file_ours) {
            // `mine[t]` adds a zero entry for a key the host did not read, so this must run after
            // the sums are taken. The second loop then prints only keys missing from `theirs`,
            // which keeps those added entries from showing up twice.
            for (const auto& [t, n] : theirs)
                if (mine[t] != n) std::cout << "  " << rel << " xmllint " << n << " host " << mine[t] << ": " << t << "\n";
            for (const auto& [t, n] : mine)
                if (!theirs.contains(t)) std::cout << "  " << rel << " xmllint 0 host " << n << ": " << t << "\n";
        }
        listed += file_listed;
        matched += file_matched;
        ours += file_ours;
    }
    std::vector<std::string> unexpected;
    // Names are collected over all templates and judged once here. An entry of the known list that
    // no longer occurs is not reported.
    for (const auto& u : unknown)
        if (!kUnknownElements.contains(u)) unexpected.push_back(u.first + ">" + u.second);
    std::cout << fmt::format("property elements of {} templates: {} known attributes, texts and values listed by "
                             "xmllint, {} read equal through their paths, {} read by the host; unknown names: {}\n",
                             files, listed, matched, ours, unknown.size());
    // Names the schema does not know that the list above does not hold.
    EXPECT_TRUE(unexpected.empty()) << fmt::format("{}", fmt::join(unexpected, ", "));
    EXPECT_EQ(misread, 0u);
    EXPECT_EQ(matched, listed);
    EXPECT_GE(files, 5u);
}


// --- SOM resolution over the corpus forms ---

// The node table of a document's live form (laid out first when `laid`).
struct Live {
    // Positions in this vector are the node numbers that `resolve_som` takes and returns, so the
    // order must stay as `flattened` made it.
    std::vector<host::HNode> table;
    // An event is tied to its node by the SOM path alone; the script test searches the table for
    // it.
    std::vector<script::ScriptEvent> events;
};

Live live_of(const Document& doc, const dovel_xfa::model::Subform& root) {
    // `data` may be empty, in which case the form is built from the template alone. It has to stay
    // alive during the call below, which gets a pointer into it.
    const auto data = script::data_of(doc);
    auto live = script::form_tree_paged(root, data ? &*data : nullptr, {}, script::page_area_uses(doc, root));
    return {host::flattened(snapshot_of(live.root)), std::move(live.events)};
}

// Whether node `n` has an ancestor below the form root named `name`.
bool ancestor_named(const std::vector<host::HNode>& t, std::uint64_t n, std::string_view name) {
    // The walk begins at the parent, so the node's own name does not count, and it ends before
    // entry 0. For a node 5 below 3 below 1 below 0, the names of 3 and 1 are compared.
    for (auto p = t[n].parent; p && *p != 0; p = t[*p].parent)
        if (t[*p].name == name) return true;
    return false;
}

// The /DVSom texts of a saved document, from qpdf's JSON of its objects.
std::vector<std::string> stored_soms(const std::string& json) {
    std::vector<std::string> out;
    // With exceptions turned off, malformed JSON gives a discarded value, and the function returns
    // an empty list instead of throwing.
    const auto j = nlohmann::json::parse(json, nullptr, false);
    // In version 2 of qpdf's JSON, "qpdf" is an array of two: a header with file information, then
    // the map of objects. The size test comes before `[1]` is used.
    if (j.is_discarded() || !j.contains("qpdf") || j["qpdf"].size() < 2) return out;
    for (const auto& [key, entry] : j["qpdf"][1].items()) {
        // Stream objects have "stream" in place of "value" and are passed over, as are objects
        // that are not dictionaries.
        if (!entry.contains("value") || !entry["value"].is_object()) continue;
        const auto& v = entry["value"];
        if (v.contains("/DVSom") && v["/DVSom"].is_string()) {
            const std::string s = v["/DVSom"].get<std::string>();
            // qpdf marks text strings with "u:" and binary ones with "b:". The mark is not part of
            // the path, so it is cut off.
            if (s.starts_with("u:")) out.push_back(s.substr(2));
        }
    }
    return out;
}

// Resolution is tested in two directions: a stored full path must lead to exactly one node, and a
// search by bare field name must find every node of that name in table order. The first needs a
// rendered layout; the second runs for every form with a template.
TEST(XfaSomCorpus, StoredPathsAndFieldNamesResolve) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed; skipping";
    dovel_testing::TempDir dir;
    std::size_t laid_out = 0, soms = 0, soms_ok = 0, names = 0, names_ok = 0, unaddressable = 0, forms = 0;
    for (auto& [rel, doc] : documents()) {
        auto form = script::template_of(doc);
        if (!form) continue;
        ++forms;
        Document laid = doc.clone();
        const bool dynamic = dovel_xfa::is_dynamic(doc) && dovel_xfa::render_into(laid).has_value();
        // The table must be built from the same document the paths were written into, because the
        // layout decides which page content the live form includes.
        const Live live = live_of(dynamic ? laid : doc, form->root);
        const auto& t = live.table;
        if (dynamic) {
            ++laid_out;
            const auto bytes = dovel_cos::writer::write_full(laid, {});
            ASSERT_TRUE(bytes) << rel;
            const auto file = dir / "laid.pdf";
            ASSERT_TRUE(dovel_testing::write_file(file, bytes->data(), bytes->size()));
            const auto run = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=qpdf", file.string()});
            // qpdf also exits with a nonzero code when it only has warnings, so a written file
            // must pass without any.
            ASSERT_EQ(run.exit_code, 0) << rel << ": " << run.err;
            const auto stored = stored_soms(run.out);
            for (const auto& som : stored) {
                ++soms;
                std::vector<std::uint64_t> want;
                // The search stops at the first node with this path. The vectors are compared as a
                // whole, so a path that also resolves to a second node fails.
                for (std::uint64_t i = 1; i < t.size() && want.empty(); ++i)
                    if (t[i].som == som) want.push_back(i);
                const auto got = dovel_js::xfa::nodes::resolve_som(t, 0, som);
                if (!want.empty() && got == want) ++soms_ok;
                else std::cout << "  " << rel << ": " << som << " resolves to " << got.size() << " nodes\n";
            }
        }
        std::set<std::string> field_names;
        for (const auto& n : t)
            if (n.kind == host::kField && !n.name.empty()) field_names.insert(n.name);
        for (const auto& name : field_names) {
            // A name holding "." or "[" cannot be written as one SOM step.
            if (name.find_first_of(".[") != std::string::npos) {
                ++unaddressable;
                continue;
            }
            ++names;
            std::vector<std::uint64_t> want;
            // The wanted nodes include subforms and draws that share the field's name, since a
            // name in SOM is not bound to a kind. Nodes below another node of the same name are
            // left out: with A inside A, only the outer one is expected. The order is table order,
            // which the comparison below also requires.
            for (std::uint64_t i = 1; i < t.size(); ++i)
                if (t[i].name == name && !t[i].removed && !ancestor_named(t, i, name)) want.push_back(i);
            // ".." searches at any depth below the form and "[*]" takes all instances; without an
            // index, SOM would pick a single one.
            const auto got = dovel_js::xfa::nodes::resolve_som(t, 0, "$form.." + name + "[*]");
            if (got == want) ++names_ok;
            else std::cout << "  " << rel << ": $form.." << name << "[*] gives " << got.size() << " of " << want.size() << "\n";
        }
    }
    std::cout << fmt::format("SOM over {} forms ({} laid out): stored field paths {} of {} resolve to their node; "
                             "field names {} of {} resolve to every node of the name ({} not addressable)\n",
                             forms, laid_out, soms_ok, soms, names_ok, names, unaddressable);
    EXPECT_EQ(soms_ok, soms);
    EXPECT_EQ(names_ok, names);
    EXPECT_GE(laid_out, 5u);
    EXPECT_GE(soms, 5u);
}

// The dotted references of a script's text (identifiers with optional
// "[n]" or "[*]", joined by "."), comments and string literals left out,
// with the members scripts read of nodes (rawValue, presence, methods...)
// cut off. References to the script objects' own globals and to names the
// script declares are not node references.
std::vector<std::string> references(std::string_view src, bool formcalc) {
    // A reference ends before the first of these names: `a.b.rawValue` becomes `a.b`, which is the
    // part that names a node. A reference that begins with one of them is dropped as a whole.
    static const std::set<std::string, std::less<>> kMembers = {
        "rawValue", "value", "formattedValue", "presence", "access", "name", "length", "isNull", "index",
        "somExpression", "className", "parent", "all", "nodes", "resolveNode", "resolveNodes", "getElement",
        "getAttribute", "setAttribute", "isPropertySpecified", "instanceManager", "addInstance", "removeInstance",
        "setInstances", "count", "min", "max", "toString", "mandatory", "fillColor", "fontColor", "borderColor",
        "validationMessage", "formatMessage", "mandatoryMessage", "item", "namedItem", "execEvent", "execCalculate",
        "execValidate", "execInitialize", "clone", "insertInstance", "moveInstance", "remerge", "recalculate",
        "relayout", "caption", "border", "font", "ui", "items", "validate", "para", "margin", "assist", "format",
        "extras", "calculate", "bind", "desc", "keep", "occur", "break", "breakAfter", "breakBefore",
        "selectedIndex", "boundItem", "getField", "resetForm", "print", "submitForm", "exportAsFDF", "importAnFDF", "addItem", "clearItems", "setItems", "getDisplayItem", "getSaveItem",
        "editValue", "h", "w", "x", "y", "locale", "event", "layout", "toUpperCase", "toLowerCase", "indexOf",
        "substr", "substring", "charAt", "replace", "split", "push", "join", "test", "match", "slice", "concat",
        "exec", "trim", "apply", "call", "prototype"};
    static const std::set<std::string, std::less<>> kGlobals = {
        "event", "app", "console", "util", "host", "Math", "JSON", "String", "Number", "Date", "Array", "Object",
        "RegExp", "Boolean", "Error", "Function", "this", "$", "$event", "$host", "$layout", "xfa", "$xfa",
        "document", "window", "$data", "$template", "$config", "$connectionSet"};
    // Holds the script with comments and literals blanked out. Both scans below work on it, so a
    // name inside a string or comment is neither declared nor taken as a reference.
    std::string text;
    std::set<std::string> declared;
    // Comments and string literals out.
    for (std::size_t i = 0; i < src.size(); ++i) {
        const char c = src[i];
        if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            while (i < src.size() && src[i] != '\n') ++i;
            text += '\n';
        } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
            const auto end = src.find("*/", i + 2);
            // An unclosed comment swallows the rest of the script. Otherwise `i` is left on the
            // closing slash, and the loop's own increment steps past it.
            i = end == std::string_view::npos ? src.size() : end + 1;
            text += ' ';
        } else if (c == '"' || c == '\'') {
            ++i;
            while (i < src.size() && src[i] != c && src[i] != '\n') i += src[i] == '\\' ? 2 : 1;
            // The literal is replaced by a number with spaces around it, which cannot start an
            // identifier or join with its neighbours.
            text += " 0 ";
        } else {
            text += c;
        }
    }
    // The cast is needed because `isalpha` is undefined for negative values, which UTF-8 bytes are
    // where `char` is signed. "$" counts as a letter so that `$form` stays one word.
    const auto ident_start = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
    const auto ident_char = [&](char c) { return ident_start(c) || std::isdigit(static_cast<unsigned char>(c)); };
    // Declared names: after var, function and FormCalc's func; function parameters.
    for (std::size_t i = 0; i < text.size();) {
        // A word is taken only at its first character, and not after a dot: in `x.var` the `var`
        // is a member, not a declaration.
        if (!ident_start(text[i]) || (i > 0 && (ident_char(text[i - 1]) || text[i - 1] == '.'))) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && ident_char(text[j])) ++j;
        const std::string word = text.substr(i, j - i);
        if (word == "var" || word == "function" || word == "func" || word == "let" || word == "const" ||
            word == "catch") {
            // Skipping "(" as well as blanks makes `catch (e)` declare `e`.
            std::size_t k = j;
            while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '(')) ++k;
            std::size_t e = k;
            while (e < text.size() && ident_char(text[e])) ++e;
            if (e > k) declared.insert(text.substr(k, e - k));
            if (word == "function" || word == "func") {
                // The search starts behind the function's name. For `function f(a, b)` the text
                // between the parentheses is "a, b"; replacing every character that is not part of
                // a name with a space leaves the words `a` and `b`, which are declared in turn.
                const auto open = text.find('(', e);
                const auto close = open == std::string::npos ? open : text.find(')', open);
                if (close != std::string::npos) {
                    std::string params = text.substr(open + 1, close - open - 1);
                    for (char& ch : params)
                        if (!ident_char(ch)) ch = ' ';
                    std::size_t p = 0;
                    while (p < params.size()) {
                        while (p < params.size() && params[p] == ' ') ++p;
                        std::size_t q = p;
                        while (q < params.size() && params[q] != ' ') ++q;
                        if (q > p) declared.insert(params.substr(p, q - p));
                        p = q;
                    }
                }
            }
        }
        i = j;
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        // A name after "." belongs to a reference that has already ended, for instance behind a
        // computed index, and one after "#" is a class name. Neither can be resolved from the
        // script's node as a reference of its own.
        if (!ident_start(text[i]) || (i > 0 && (ident_char(text[i - 1]) || text[i - 1] == '.' || text[i - 1] == '#'))) {
            ++i;
            continue;
        }
        // One reference: steps of an identifier and an optional index.
        std::vector<std::string> steps;
        std::size_t j = i;
        for (;;) {
            const std::size_t s = j;
            while (j < text.size() && ident_char(text[j])) ++j;
            if (j == s) break;
            std::string step = text.substr(s, j - s);
            if (j < text.size() && text[j] == '[') {
                const auto close = text.find(']', j);
                const std::string inside = close == std::string::npos ? "" : text.substr(j + 1, close - j - 1);
                // Only a literal index is kept. `tbl.row[2].amount` gives the steps `tbl`,
                // `row[2]` and `amount`; in `tbl.row[i].amount` the index is known only at run
                // time, so the reference ends as `tbl.row`. A missing "]" leaves `inside` empty
                // and ends it the same way.
                if (!inside.empty() && (inside == "*" || std::all_of(inside.begin(), inside.end(), ::isdigit))) {
                    step += "[" + inside + "]";
                    j = close + 1;
                } else {
                    steps.push_back(step);
                    break;
                }
            }
            steps.push_back(step);
            // The dot must be followed directly by a name. `a..b` and `a.#c` therefore end after
            // `a`.
            if (j + 1 < text.size() && text[j] == '.' && ident_start(text[j + 1])) {
                ++j;
                continue;
            }
            break;
        }
        // Moves on by at least one character, so the scan always ends.
        i = std::max(j, i + 1);
        // FormCalc names a node by a bare name too; a name before "(" is a
        // function, and the language's words are not names.
        static const std::set<std::string, std::less<>> kWords = {
            "if", "then", "else", "elseif", "endif", "while", "do", "endwhile", "for", "upto", "downto", "step",
            "endfor", "foreach", "in", "endfor", "func", "endfunc", "var", "return", "break", "continue", "and",
            "or", "not", "eq", "ne", "lt", "le", "gt", "ge", "null", "true", "false", "infinity", "nan"};
        const bool dotted = steps.size() > 1 || (!steps.empty() && steps[0].find('[') != std::string::npos);
        std::size_t after = j;
        while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
        const bool call = after < text.size() && text[after] == '(';
        // In JavaScript a single bare name may be any variable, so only names with a further step
        // or an index count. FormCalc also takes bare names, unless they are called or are words
        // of the language: `Sum(Total)` gives `Total` but not `Sum`.
        if (!dotted && !(formcalc && !steps.empty() && !call && !kWords.contains(steps[0]))) continue;
        const std::string first = steps[0].substr(0, steps[0].find('['));
        if (declared.contains(first)) continue;
        // `xfa.form.a` passes because it leads into the form, while `xfa.host.name` is dropped.
        // `this` and `$` are kept because steps after them can name nodes relative to the script's
        // own.
        if (kGlobals.contains(first) && !(first == "xfa" && steps.size() > 1 && steps[1] == "form") &&
            first != "this" && first != "$")
            continue;
        std::string ref;
        for (std::size_t k = 0; k < steps.size(); ++k) {
            const std::string bare = steps[k].substr(0, steps[k].find('['));
            // A step starting with "_" is cut off too, as in `a._row.count`, where `_row` names
            // the instance manager of `row` and not a node; what is left is `a`.
            if (k > 0 && (kMembers.contains(bare) || bare.starts_with('_'))) break;
            if (k == 0 && kMembers.contains(bare) && first != "this") break;
            ref += (k ? "." : "") + steps[k];
        }
        // What remains may be nothing, or only the script's own node, as for `this.rawValue`;
        // resolving that would raise the share without testing anything.
        if (ref.empty() || ref == "this" || ref == "$") continue;
        // Repeated references stay in the list, so one used three times in a script weighs three
        // times in the share.
        out.push_back(ref);
    }
    return out;
}

// xmllint supplies the script texts and the live form supplies the nodes that run them; a text and
// its nodes are brought together by comparing trimmed sources. Each reference is then resolved
// from each of those nodes, since a relative name can lead to different places from different
// nodes.
TEST(XfaSomCorpus, ScriptReferencesResolveFromTheirNodes) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed; skipping";
    dovel_testing::TempDir dir;
    std::size_t files = 0, scripts = 0, distinct = 0, outside = 0, refs = 0, resolved = 0;
    std::vector<std::string> misses;
    for (auto& [rel, doc] : documents()) {
        if (rel == dovel_xfa::corpus_testing::kScriptObjectsForm) continue;
        auto form = script::template_of(doc);
        auto packets = dovel_xfa::packets::read_packets(doc);
        if (!form || !packets || !*packets) continue;
        const auto element = dovel_xfa::corpus_testing::template_element((*packets)->text);
        if (!element) continue;
        const auto file = dir / "template.xml";
        ASSERT_TRUE(dovel_testing::write_file(file, element->data(), element->size()));
        const auto run = dovel_testing::run_tool({"xmllint", "--xpath", "//*[local-name()='script']", file.string()});
        pugi::xml_document x;
        if (!x.load_string(("<r>" + run.out + "</r>").c_str(), pugi::parse_default | pugi::parse_ws_pcdata)) continue;
        ++files;
        const Live live = live_of(doc, form->root);
        const auto& t = live.table;
        std::set<std::string> texts;
        for (auto e : x.first_child().children()) {
            if (e.type() != pugi::node_element) continue;
            std::string src;
            // A script may be written as plain text, as CDATA or as a mix of both, so the pieces
            // are joined before trimming.
            for (auto c : e.children())
                if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) src += c.value();
            const auto body = dovel_js::xfa::model::trim_space(src);
            if (body.empty()) continue;
            ++scripts;
            // Its nodes: every node of the live form whose event runs this text
            // (a text several nodes share counts once for each).
            if (!texts.insert(std::string(body)).second) continue;
            ++distinct;
            std::vector<std::uint64_t> from;
            bool formcalc = false;
            for (const auto& ev : live.events)
                if (dovel_js::xfa::model::trim_space(ev.source) == body)
                    for (std::uint64_t i = 1; i < t.size(); ++i)
                        if (t[i].som == ev.som) {
                            from.push_back(i);
                            // The language comes from the matching event, so a text that no live
                            // node runs is scanned as JavaScript and gives dotted references only.
                            formcalc = ev.language == dovel_xfa::model::ScriptLanguage::FormCalc;
                            break;
                        }
            if (from.empty()) {
                ++outside;
                // Entry 1 is the root subform. Entry 0 is used only if the table holds nothing
                // else, so that `from` is never empty and the references are still counted.
                from.push_back(t.size() > 1 ? 1 : 0);
            }
            for (const auto& ref : references(body, formcalc)) {
                for (std::uint64_t n : from) {
                    // The count is per node and reference: a text with 3 references run by 2 nodes
                    // adds 6.
                    ++refs;
                    // Any result counts as resolved. Whether it is the intended node is not
                    // checked here; the test of stored paths and field names does that.
                    if (!dovel_js::xfa::nodes::resolve_som(t, n, ref).empty()) ++resolved;
                    else misses.push_back(fmt::format("{}: {} from {}", rel, ref, t[n].som.str()));
                }
            }
        }
    }
    // With no references the share is set to 100 rather than dividing by zero.
    const double share = refs ? 100.0 * static_cast<double>(resolved) / static_cast<double>(refs) : 100.0;
    std::cout << fmt::format("script references of {} templates: {} scripts, {} distinct texts ({} not run by a live "
                             "node, read from the root subform), {} of {} references resolve ({:.1f}%)\n",
                             files, scripts, distinct, outside, resolved, refs, share);
    for (const auto& m : misses) std::cout << "  unresolved " << m << "\n";
    // The bound allows for references the text scan cannot judge, such as names made at run time:
    // 9 of 10 resolved still passes. The misses are printed even on success, so a falling share
    // can be traced.
    EXPECT_GE(share, 90.0);
    EXPECT_GE(files, 5u);
}

}  // namespace props_corpus_test

}  // namespace
