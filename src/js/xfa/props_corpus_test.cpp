// The corpus forms' own structure against the XFA host: the node table built
// from each form's live form (one node per container and instance, SOM paths
// equal to the field paths the form writer stored), and the property
// elements xmllint lists below the containers of each template against the
// schema and against what the host reads through its property paths.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "cos/document/document.h"
#include "js/xfa/host.h"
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

props::XfaProp prop_of(const dovel_xfa::model::Prop& p) {
    props::XfaProp out{p.name, p.attrs, {}, p.text};
    for (const auto& c : p.children) out.children.push_back(prop_of(c));
    return out;
}

std::shared_ptr<const props::XfaProps> props_of(const dovel_xfa::model::Props& p) {
    auto out = std::make_shared<props::XfaProps>();
    out->attrs = p.attrs;
    for (const auto& c : p.children) out->children.push_back(prop_of(c));
    return out;
}

std::uint8_t kind_of(script::NodeKind k) {
    switch (k) {
        case script::NodeKind::Subform: return host::kSubform;
        case script::NodeKind::Field: return host::kField;
        case script::NodeKind::ExclGroup: return host::kExclGroup;
        case script::NodeKind::Draw: return host::kDraw;
        case script::NodeKind::Area: return host::kArea;
        default: return host::kOther;
    }
}

// The snapshot record the script runner hands over for a live form node.
host::XfaNode snapshot_of(const script::FormNode& n) {
    host::XfaNode out;
    out.max_occurs = n.occur_max;
    out.name = n.name;
    out.som = n.som;
    out.value = n.value;
    out.presence = n.presence;
    out.access = n.access;
    out.properties = props_of(*n.props);
    out.min_occurs = n.occur_min;
    out.instance_index = n.index;
    out.numeric = n.numeric;
    out.repeatable = n.repeatable;
    out.kind = kind_of(n.kind);
    for (const auto& c : n.children) out.children.push_back(snapshot_of(c));
    return out;
}

void preorder(const script::FormNode& n, std::vector<const script::FormNode*>& out) {
    out.push_back(&n);
    for (const auto& c : n.children) preorder(c, out);
}

using dovel_xfa::corpus_testing::documents;

TEST(XfaHostCorpus, SnapshotTableFollowsTheLiveForm) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t forms = 0, passed = 0, nodes = 0, dynamic = 0, paths = 0, paths_found = 0;
    for (auto& [rel, doc] : documents()) {
        auto form = script::template_of(doc);
        if (!form) continue;
        ++forms;
        Document laid = doc.clone();
        std::set<std::string> stored;
        if (dovel_xfa::is_dynamic(doc) && dovel_xfa::render_into(laid)) {
            ++dynamic;
            for (const auto& [som, name] : script::fields_by_som(laid)) stored.insert(som);
        }
        const auto data = script::data_of(laid);
        const auto live = script::form_tree_paged(form->root, data ? &*data : nullptr, {},
                                                  script::page_area_uses(laid, form->root));
        std::vector<const script::FormNode*> order;
        preorder(live.root, order);
        const auto table = host::flattened(snapshot_of(live.root));
        bool ok = table.size() == order.size() + 1;
        for (std::size_t i = 0; ok && i < order.size(); ++i)
            ok = table[i + 1].som == order[i]->som && table[i + 1].name == order[i]->name &&
                 table[i + 1].kind == (order[i]->kind == script::NodeKind::Empty ? host::kSubform
                                                                                 : kind_of(order[i]->kind));
        std::set<std::string> soms;
        for (const auto& n : table) soms.insert(n.som);
        for (const auto& s : stored) {
            ++paths;
            if (soms.contains(s)) ++paths_found;
            else ok = false;
        }
        nodes += order.size();
        EXPECT_TRUE(ok) << rel << ": table of " << table.size() << " for " << order.size() << " live nodes";
        if (ok) ++passed;
    }
    std::cout << fmt::format("snapshot tables: {} of {} forms ({} dynamic), {} live nodes; stored field paths found "
                             "{} of {}\n",
                             passed, forms, dynamic, nodes, paths_found, paths);
    EXPECT_EQ(passed, forms);
    EXPECT_EQ(paths_found, paths);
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
    const auto colon = n.find(':');
    return std::string(colon == std::string_view::npos ? n : n.substr(colon + 1));
}

using Triples = std::map<std::string, std::size_t>;

// Attributes the schema gives a default, and the two whose defaults depend
// on the node.
bool known_attr(const props::ElementSchema& s, std::string_view element, std::string_view attr) {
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
    if (!s) unknown.insert({parent, name});
    for (auto a : e.attributes()) {
        const std::string an = a.name();
        if (an == "xmlns" || an.starts_with("xmlns:")) continue;
        if (!s) continue;
        if (!known_attr(*s, name, local(an))) {
            unknown.insert({name, "@" + local(an)});
            continue;
        }
        ++known_names;
        ++out[fmt::format("{} @{}={}", path, local(an), a.value())];
    }
    if (leaf) return;
    bool has_elements = false;
    std::map<std::string, std::uint64_t> seen;
    for (auto c : e.children()) {
        if (c.type() != pugi::node_element) continue;
        has_elements = true;
        const std::string cn = local(c.name());
        listed_triples(c, fmt::format("{}/{}#{}", path, cn, seen[cn]++), name, out, unknown, known_names,
                       name == "value" && path == "value");
    }
    if ((!has_elements || name == "exData") && s && s->content) {
        // Rich text reads as its text alone.
        std::string text;
        for (auto c : e.select_nodes(".//text()")) text += c.node().value();
        if (const auto t = dovel_js::xfa::model::trim_space(text); !t.empty()) ++out[fmt::format("{} text={}", path, t)];
    }
}

// The same triples as the host reads them through property paths.
void read_triples(const host::XHost& h, std::uint64_t node, const props::XfaProp& p, const std::string& path,
                  const std::string& key, Triples& out, std::size_t& misread) {
    if (props::read_path(h, node, path) != path) ++misread;
    const auto* s = props::schema(p.name);
    if (s)
        for (const auto& [n, v] : p.attrs) {
            if (!known_attr(*s, p.name, n)) continue;
            if (props::attr(h, node, path, n) != v) ++misread;
            ++out[fmt::format("{} @{}={}", key, n, v)];
        }
    if (s && s->content && p.children.empty() && p.text && !p.text->empty()) {
        if (props::content(h, node, path) != *p.text || props::value_of(h, node, path) != *p.text) ++misread;
        ++out[fmt::format("{} text={}", key, *p.text)];
    }
    std::map<std::string, std::uint64_t> seen;
    for (const auto& c : p.children) {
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
        h.kind = n.as<dovel_xfa::model::Field>() ? host::kField
                 : n.as<dovel_xfa::model::Draw>() ? host::kDraw
                 : n.as<dovel_xfa::model::ExclGroup>() ? host::kExclGroup
                                                        : host::kSubform;
        table.push_back(std::move(h));
        if (const auto* s = n.as<dovel_xfa::model::Subform>()) {
            containers(s->children, table);
            if (s->page_set)
                for (const auto& a : s->page_set->areas) containers(a.children, table);
        } else if (const auto* a = n.as<dovel_xfa::model::Area>()) {
            containers(a->children, table);
        } else if (const auto* g = n.as<dovel_xfa::model::ExclGroup>()) {
            for (const auto& f : g->fields) {
                host::HNode fh;
                fh.properties = props_of(*f.common.props);
                fh.kind = host::kField;
                table.push_back(std::move(fh));
            }
        }
    }
}

TEST(XfaHostCorpus, PropertyElementsReadThroughTheirPaths) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed; skipping";
    dovel_testing::TempDir dir;
    std::string names;
    for (const char* n : kPropertyNames) names += fmt::format("{}local-name()='{}'", names.empty() ? "" : " or ", n);
    const std::string xpath = "//*[local-name()='field' or local-name()='draw' or local-name()='subform' or "
                              "local-name()='exclGroup']/*[" + names + "]";
    std::set<std::pair<std::string, std::string>> unknown;
    std::size_t files = 0, listed = 0, matched = 0, ours = 0, misread = 0, known_names = 0;
    for (auto& [rel, doc] : documents()) {
        auto form = script::template_of(doc);
        auto packets = dovel_xfa::packets::read_packets(doc);
        if (!form || !packets || !*packets) continue;
        const auto element = dovel_xfa::corpus_testing::template_element((*packets)->text);
        if (!element) continue;
        ++files;
        const auto file = dir / "template.xml";
        ASSERT_TRUE(dovel_testing::write_file(file, element->data(), element->size()));
        const auto run = dovel_testing::run_tool({"xmllint", "--xpath", xpath, file.string()});
        Triples theirs, mine;
        pugi::xml_document x;
        ASSERT_TRUE(x.load_string(("<r>" + run.out + "</r>").c_str(), pugi::parse_default | pugi::parse_ws_pcdata)) << rel;
        for (auto e : x.first_child().children())
            if (e.type() == pugi::node_element) listed_triples(e, local(e.name()), "", theirs, unknown, known_names);
        std::vector<host::HNode> table(1);
        containers({dovel_xfa::model::Node(form->root)}, table);
        host::XHost h(std::move(table), "", {});
        for (std::uint64_t i = 1; i < h.nodes.size(); ++i) {
            std::map<std::string, std::uint64_t> seen;
            for (const auto& c : h.nodes[i].properties->children) {
                const std::uint64_t k = seen[c.name]++;
                read_triples(h, i, c, props::join("", c.name, k), c.name, mine, misread);
            }
        }
        std::size_t file_listed = 0, file_matched = 0, file_ours = 0;
        for (const auto& [t, n] : theirs) {
            file_listed += n;
            const auto it = mine.find(t);
            file_matched += it == mine.end() ? 0 : std::min(n, it->second);
        }
        for (const auto& [t, n] : mine) file_ours += n;
        EXPECT_EQ(file_matched, file_listed) << rel;
        EXPECT_EQ(file_matched, file_ours) << rel;
        if (file_matched != file_listed || file_matched != file_ours) {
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

}  // namespace props_corpus_test

}  // namespace
