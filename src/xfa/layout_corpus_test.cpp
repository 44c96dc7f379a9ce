// The layout on every template of the corpus's XFA forms (with the
// box-only measuring and drawing): each lays out, every item lies on its
// page, siblings of a top-to-bottom flow do not overlap, repeated subforms
// are laid out once per data row as xmllint counts the rows, and every
// widget of a shown, unprotected field has exactly one place in the tab
// order.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "testing/corpus.h"
#include "xfa/corpus_testing.h"
#include "xfa/data/path.h"
#include "xfa/layout.h"
#include "xfa/packets.h"
#include "xfa/parse.h"
#include "fonts/win_ansi.h"
#include "xfa/base64.h"
#include "xfa/image.h"
#include "xfa/text.h"
#include "xfa/traverse.h"

namespace {

namespace layout_corpus {

namespace items = dovel_xfa::layout::items;
namespace model = dovel_xfa::model;

using dovel_xfa::corpus_testing::Template;
using dovel_xfa::corpus_testing::templates;

// The 0.01 allows for rounding at the edges. A NaN coordinate fails the comparisons and so counts
// as outside.
bool inside(double x, double y, const items::Page& p) {
    constexpr double e = 0.01;
    return x >= -e && y >= -e && x <= p.width + e && y <= p.height + e;
}

bool rect_inside(const model::Rect& r, const items::Page& p) {
    return inside(r.x, r.y, p) && inside(r.x + r.w, r.y + r.h, p);
}

// A text span is checked by its starting point alone and a turned item by its top and bottom at x;
// for a wrapped item the check goes through to the item inside.
bool item_inside(const items::Item& i, const items::Page& p) {
    switch (i.kind()) {
        case items::Item::Kind::Fill:
            return rect_inside(i.fill()->rect, p);
        case items::Item::Kind::Line: {
            const auto* l = i.line();
            return inside(l->x1, l->y1, p) && inside(l->x2, l->y2, p);
        }
        case items::Item::Kind::Border:
            return rect_inside(i.border()->rect, p);
        case items::Item::Kind::Text:
            return inside(i.span()->x, i.span()->y, p);
        case items::Item::Kind::Image:
            return rect_inside(std::get<items::Image>(i.v).rect, p);
        case items::Item::Kind::Widget:
            return rect_inside(i.widget()->rect, p);
        case items::Item::Kind::Relevant:
            return item_inside(*i.relevant()->item, p);
        case items::Item::Kind::Turned:
            return inside(i.turned()->x, i.turned()->top, p) &&
                   inside(i.turned()->x, i.turned()->bottom, p);
    }
    return false;
}

// The widgets one child of a top-to-bottom flow holds: SOM keys of its
// fields and prefixes of its named containers.
struct Group {
    std::set<std::string> exact;
    std::vector<std::string> prefixes;
    // The prefixes end in an opening bracket or a dot, so the prefix form1[0].Item[ takes in each
    // instance of Item but nothing of a sibling named Items.
    bool holds(const std::string& som) const {
        if (exact.contains(som)) return true;
        return std::any_of(prefixes.begin(), prefixes.end(),
                           [&](const std::string& p) { return som.starts_with(p); });
    }
};

// Invisible nodes still take up room in a flow; nodes of other presences than these two do not,
// and are left out of the groups.
bool takes_room(const model::Node& n) {
    const auto p = n.common().presence;
    return p == model::Presence::Visible || p == model::Presence::Invisible;
}

// Walks down until a name or a field is met. An unnamed container adds no step to the path, so its
// children are looked up under the same som, while a named one ends the walk with a prefix that
// covers all it holds.
void keys_under(const model::Node& n, const std::string& som, std::uint64_t index, Group& g,
                std::size_t depth) {
    if (depth > 64) return;
    const model::Common& c = n.common();
    if (n.as<model::Field>()) {
        g.exact.insert(dovel_xfa::traverse::with_som(som, c.name ? *c.name : "field", index));
        return;
    }
    if (c.name) {
        g.prefixes.push_back((som.empty() ? std::string() : som + ".") + *c.name + "[");
        return;
    }
    if (const auto* e = n.as<model::ExclGroup>()) {
        for (const auto& f : e->fields)
            g.exact.insert(
                dovel_xfa::traverse::with_som(som, f.common.name ? *f.common.name : "field", 0));
        return;
    }
    const std::vector<model::Node>* kids = nullptr;
    if (const auto* s = n.as<model::Subform>()) kids = &s->children;
    if (const auto* a = n.as<model::Area>()) kids = &a->children;
    if (!kids) return;
    const model::SomIndices indices = model::SomIndices::of(*kids);
    for (std::size_t i = 0; i < kids->size(); ++i)
        keys_under((*kids)[i], som, indices.indices[i], g, depth + 1);
}

bool any_widget(const items::Form& f, const std::string& prefix) {
    for (const auto& p : f.pages)
        for (const auto& i : p.items)
            if (const auto* w = i.widget(); w && w->som.starts_with(prefix)) return true;
    return false;
}

// For every flowed top-to-bottom subform instance, the groups of its
// children in flow order.
void tb_groups(const model::Subform& s, const std::string& som, const items::Form& f,
               std::vector<std::vector<Group>>& out, std::size_t depth) {
    // Layouts other than top-to-bottom are left alone, since their children may rightly stand side
    // by side.
    if (depth > 64 || s.layout != model::Layout::Tb) return;
    std::vector<Group> groups;
    const model::SomIndices indices = model::SomIndices::of(s.children);
    for (std::size_t i = 0; i < s.children.size(); ++i) {
        const model::Node& c = s.children[i];
        if (!takes_room(c)) continue;
        const auto* sub = c.as<model::Subform>();
        if (sub && c.common().name) {
            // Each instance is a group of its own, so instances are compared with one another as
            // well. The laid-out form tells how many there are: the first is taken even without
            // widgets, and the count ends at the next index that holds none.
            for (std::uint64_t k = 0; k < 1000; ++k) {
                const std::string inst =
                    dovel_xfa::traverse::with_som(som, *c.common().name, indices.indices[i] + k);
                if (k > 0 && !any_widget(f, inst + ".")) break;
                Group g;
                g.prefixes.push_back(inst + ".");
                groups.push_back(std::move(g));
                if (dovel_xfa::layout::is_flowed(c)) tb_groups(*sub, inst, f, out, depth + 1);
            }
            continue;
        }
        Group g;
        keys_under(c, som, indices.indices[i], g, depth + 1);
        groups.push_back(std::move(g));
        // An unnamed subform adds no step to the path, so its own children are grouped under the
        // same som.
        if (sub && dovel_xfa::layout::is_flowed(c)) tb_groups(*sub, som, f, out, depth + 1);
    }
    out.push_back(std::move(groups));
}

// Children of top-to-bottom flows whose widgets overlap the next child's
// on a page.
std::size_t tb_overlaps(const model::Subform& root, const items::Form& f, std::size_t& checked) {
    std::vector<std::vector<Group>> flows;
    tb_groups(root, root.common.name ? *root.common.name + "[0]" : "", f, flows, 0);
    std::size_t overlaps = 0;
    for (const auto& groups : flows)
        for (const auto& p : f.pages) {
            // Starts afresh on each page, because a flow carried over begins again at the top.
            // Groups without widgets here are passed over: spans of 10 to 30, nothing, and 29 to
            // 50 count as one overlap, since 29.01 is less than 30.
            std::optional<double> last_bottom;
            for (const Group& g : groups) {
                std::optional<std::pair<double, double>> span;
                for (const auto& i : p.items)
                    if (const auto* w = i.widget(); w && g.holds(w->som)) {
                        const double top = w->rect.y, bottom = w->rect.y + w->rect.h;
                        span = span ? std::pair{std::min(span->first, top),
                                                std::max(span->second, bottom)}
                                    : std::pair{top, bottom};
                    }
                if (!span) continue;
                ++checked;
                if (last_bottom && span->first + 0.01 < *last_bottom) ++overlaps;
                last_bottom = span->second;
            }
        }
    return overlaps;
}

// The path of the enclosing instance and the subform that repeats in it. The pointer leads into
// the parsed template, which has to outlive the list.
struct Repeat {
    std::string container_som;
    const model::Subform* subform;
};

// Follows visible nodes only: instances are later counted by their widgets, so a subform without a
// shown field would look as if it had not been laid out. Fields inside exclusion groups are not
// looked for.
bool has_shown_field(const std::vector<model::Node>& nodes, std::size_t depth) {
    if (depth > 64) return false;
    for (const auto& n : nodes) {
        if (n.common().presence != model::Presence::Visible) continue;
        if (n.as<model::Field>()) return true;
        if (const auto* s = n.as<model::Subform>(); s && has_shown_field(s->children, depth + 1))
            return true;
        if (const auto* a = n.as<model::Area>(); a && has_shown_field(a->children, depth + 1))
            return true;
    }
    return false;
}

// Named repeatable subforms holding a field, under a chain of single
// subforms from the root that repeat their children (flowed top-to-bottom
// and tables, and left-to-right packing; positioned content is drawn once
// by the box-only drawing).
void repeats(const model::Subform& s, const std::string& som, std::vector<Repeat>& out,
             std::size_t depth) {
    if (depth > 60) return;
    const model::SomIndices indices = model::SomIndices::of(s.children);
    for (std::size_t i = 0; i < s.children.size(); ++i) {
        const auto* c = s.children[i].as<model::Subform>();
        if (!c || c->common.presence != model::Presence::Visible) continue;
        const bool holds_field = has_shown_field(c->children, 0);
        // An absent maximum sets no limit and also differs from 1, so both unlimited subforms and
        // those with a maximum such as 4 are listed.
        if (c->common.name && c->occur.max != std::optional<std::uint64_t>(1) && holds_field)
            out.push_back({som, c});
        const bool repeats_children = dovel_xfa::layout::is_flowed(s.children[i]) ||
                                      c->layout == model::Layout::LrTb ||
                                      c->layout == model::Layout::RlTb;
        // Only subforms with a maximum of 1 are entered, so each path names a single container and
        // the data rows can be counted under one parent.
        if (c->occur.max == std::optional<std::uint64_t>(1) && repeats_children)
            repeats(*c, dovel_xfa::traverse::with_som(som, c->common.name, indices.indices[i]), out,
                    depth + 1);
    }
}

std::string xpath_of(const dovel_xfa::data::DataPath& path, const std::string& name) {
    std::string x = "count((//*[local-name()=\"datasets\"])[1]/*[local-name()=\"data\"][1]";
    // Data paths count from 0 and XPath from 1. A path of form1 and List, both at index 0, with
    // the name Item ends in form1[1]/List[1]/Item, matched by local name so that namespace
    // prefixes do not matter.
    for (const auto& s : path) x += fmt::format("/*[local-name()=\"{}\"][{}]", s.name, s.index + 1);
    return x + fmt::format("/*[local-name()=\"{}\"])", name);
}

// A failed run counts as 0 rows, after which the caller expects the initial count.
std::size_t xmllint_count(const std::filesystem::path& file, const std::string& xpath) {
    const auto run = dovel_testing::run_tool({"xmllint", "--xpath", xpath, file.string()}, "", 120);
    return run.exit_code == 0 ? std::stoul(run.out) : 0;
}

std::size_t instances_laid_out(const items::Form& f, const Repeat& r) {
    const std::string prefix = (r.container_som.empty() ? std::string() : r.container_som + ".") +
                               *r.subform->common.name + "[";
    std::set<std::string> seen;
    for (const auto& p : f.pages)
        for (const auto& i : p.items)
            if (const auto* w = i.widget(); w && w->som.starts_with(prefix)) {
                // The index stands between the prefix and the next closing bracket, and a dot must
                // follow, so only widgets inside the instance count:
                // form1[0].List[0].Item[12].v[0] with the prefix form1[0].List[0].Item[ gives 12.
                // The set counts an instance with several widgets once.
                const std::size_t close = w->som.find(']', prefix.size());
                if (close != std::string::npos && w->som.size() > close + 1 &&
                    w->som[close + 1] == '.')
                    seen.insert(w->som.substr(prefix.size(), close - prefix.size()));
            }
    return seen.size();
}

// Widgets out of the tab order, and places taken twice.
std::pair<std::size_t, std::size_t> tab_order_faults(const model::Subform& root,
                                                     const items::Form& f,
                                                     const std::set<std::string>& page_area_names,
                                                     std::size_t& expected) {
    dovel_xfa::traverse::Tree tree;
    tree.root = &root;
    // Positions are gathered in a list for each SOM path, since a path can have more than one
    // widget, as in header rows repeated on later pages.
    for (std::size_t p = 0; p < f.pages.size(); ++p)
        for (std::size_t i = 0; i < f.pages[p].items.size(); ++i)
            if (const auto* w = f.pages[p].items[i].widget())
                tree.widgets[w->som].emplace_back(p, i);
    for (auto& [k, list] : tree.widgets) std::reverse(list.begin(), list.end());
    const auto order = tree.tab_order(root);
    std::set<dovel_xfa::traverse::WidgetPos> placed;
    std::size_t twice = 0;
    // A failed insert means that the order has already given this position.
    for (const auto& pos : order)
        if (!placed.insert(pos).second) ++twice;
    std::size_t missing = 0;
    for (std::size_t p = 0; p < f.pages.size(); ++p)
        for (std::size_t i = 0; i < f.pages[p].items.size(); ++i) {
            const auto* w = f.pages[p].items[i].widget();
            if (!w || !w->screen) continue;
            const std::string first = w->som.substr(0, w->som.find('['));
            // Page area content and widgets with a single-step path are not asked for in the tab
            // order. The first step of the path, up to its bracket, tells whether a page area
            // holds the widget.
            if (page_area_names.contains(first) || w->som.find('.') == std::string::npos) continue;
            const model::Node* n = dovel_xfa::data::path::template_object(root, w->som);
            const auto* field = n ? n->as<model::Field>() : nullptr;
            // Protected fields are left out of the expected count. A widget whose path finds no
            // field in the template stays in it.
            if (field && field->access == model::Access::Protected) continue;
            ++expected;
            if (!placed.contains({p, i})) ++missing;
        }
    return {missing, twice};
}

// Each fault is reported with its template as it is found and also added to totals, so one bad
// template does not hide the others; the totals are checked once at the end.
TEST(XfaLayoutCorpus, TemplatesLayOutWithinTheirPages) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("xmllint"))
        GTEST_SKIP() << "xmllint not found; skipping the XFA layout check";
    dovel_testing::TempDir dir;
    std::size_t files = 0, laid_out = 0, pages = 0, item_count = 0, outside = 0, groups = 0,
                overlaps = 0;
    std::size_t repeat_checks = 0, repeat_agreed = 0, tab_expected = 0, tab_missing = 0,
                tab_twice = 0;
    for (const Template& t : templates()) {
        auto parsed = dovel_xfa::parse::parse(t.text);
        if (!parsed) {
            // A packet text that does not read as a whole (forms-xfa/
            // pdfjs_xfa_filled_imm1344e.pdf: bare "&" in its datasets, which
            // xmllint refuses too): its template element alone, no data.
            if (const auto element = dovel_xfa::corpus_testing::template_element(t.text))
                parsed = dovel_xfa::parse::parse(*element);
        }
        if (!parsed) {
            ADD_FAILURE() << t.rel << ": the template does not parse: " << parsed.error().message();
            continue;
        }
        ++files;
        const model::Subform& root = parsed->first.root;
        const auto data =
            dovel_xfa::data::path::parse_datasets(t.text);  // none for a text that does not read
        // Without readable data the layout is given null, and repeated subforms are then expected
        // in their initial counts.
        const auto form = dovel_xfa::layout::layout_inner(parsed->first, data ? &*data : nullptr);
        if (!form || form->pages.empty()) {
            ADD_FAILURE() << t.rel
                          << ": no layout: " << (form ? "no page" : form.error().message());
            continue;
        }
        ++laid_out;
        pages += form->pages.size();
        for (const auto& p : form->pages)
            for (const auto& i : p.items) {
                ++item_count;
                if (!item_inside(i, p)) {
                    ++outside;
                    const auto* w = i.widget();
                    const auto* b = i.border();
                    // Only widgets and borders have their rectangle in the message; other kinds
                    // show zeros there.
                    const model::Rect r = w ? w->rect : b ? b->rect : model::Rect{};
                    ADD_FAILURE() << fmt::format(
                        "{}: an item of kind {} ({}) at ({}, {}, {}, {}) lies outside its "
                        "{} x {} page",
                        t.rel, static_cast<int>(i.kind()), w ? w->som : "", r.x, r.y, r.w, r.h,
                        p.width, p.height);
                }
            }
        const std::size_t o = tb_overlaps(root, *form, groups);
        if (o)
            ADD_FAILURE() << t.rel << ": " << o << " overlapping siblings in top-to-bottom flows";
        overlaps += o;

        std::vector<Repeat> rs;
        // The root is a single instance, so its path is its name with index 0, or empty when it
        // has no name.
        repeats(root, root.common.name ? *root.common.name + "[0]" : "", rs, 0);
        const auto file = dir / "xfa.xml";
        dovel_testing::write_file(file, t.text.data(), t.text.size());
        for (const Repeat& r : rs) {
            ++repeat_checks;
            const auto path = dovel_xfa::data::path::data_path(root, r.container_som);
            const std::size_t rows =
                data ? xmllint_count(file, xpath_of(path, *r.subform->common.name)) : 0;
            const model::Occur& occ = r.subform->occur;
            // Rows in the data decide when there are any, else the initial count; the maximum caps
            // it, and the result is kept from 1 to 1000. Five rows with a maximum of 4 give 4, and
            // an initial count of 0 without rows still gives 1.
            std::uint64_t want = rows > 0 ? rows : occ.initial;
            if (occ.max) want = std::min(want, *occ.max);
            want = std::clamp<std::uint64_t>(want, 1, 1000);
            const std::size_t got = instances_laid_out(*form, r);
            if (got == want)
                ++repeat_agreed;
            else
                ADD_FAILURE() << fmt::format(
                    "{}: {} under {}: {} instances laid out, {} expected ({} data rows)", t.rel,
                    *r.subform->common.name, r.container_som, got, want, rows);
        }

        std::set<std::string> page_areas;
        // Widgets drawn by page areas have paths that begin with the area's name, which is how
        // tab_order_faults tells them apart.
        if (root.page_set)
            for (const auto& a : root.page_set->areas)
                if (a.name) page_areas.insert(*a.name);
        const auto [missing, twice] = tab_order_faults(root, *form, page_areas, tab_expected);
        if (missing || twice)
            ADD_FAILURE() << fmt::format("{}: {} widgets out of the tab order, {} placed twice",
                                         t.rel, missing, twice);
        tab_missing += missing;
        tab_twice += twice;
    }
    std::printf(
        "XFA layout: %zu of %zu templates laid out (%zu pages, %zu items, %zu outside their page); "
        "%zu children of top-to-bottom flows on their pages, %zu overlapping the one before; %zu "
        "repeated subforms, %zu with the expected instances; "
        "%zu widgets for the tab order, %zu missing, %zu twice\n",
        laid_out, files, pages, item_count, outside, groups, overlaps, repeat_checks, repeat_agreed,
        tab_expected, tab_missing, tab_twice);
    // Guards against a corpus that yields no template, for which the checks after this one would
    // all hold.
    EXPECT_GT(files, 0u);
    EXPECT_EQ(laid_out, files);
    EXPECT_EQ(outside, 0u);
    EXPECT_EQ(overlaps, 0u);
    EXPECT_EQ(repeat_agreed, repeat_checks);
    EXPECT_EQ(tab_missing + tab_twice, 0u);
}

// Generated forms whose data rows xmllint counts: each repeated subform is
// laid out min(rows, maximum, 1000) times (the initial count without rows).
TEST(XfaLayoutCorpus, RepeatedSubformsAgainstXmllintRowCounts) {
    if (!dovel_testing::have_tool("xmllint"))
        GTEST_SKIP() << "xmllint not found; skipping the instance check";
    struct Case {
        int rows;
        std::string occur;
        std::uint64_t initial;
        std::optional<std::uint64_t> max;
    };
    // The cases end at 2, 3, 4, 1000 and 7 instances: the initial count without rows, all the
    // rows, the maximum, the limit of 1000, and 7 rows although the minimum is 9, as the initial
    // count is used only when there are no rows.
    const std::vector<Case> cases = {
        {0, "<occur max=\"-1\" initial=\"2\"/>", 2, std::nullopt},
        {3, "<occur max=\"-1\"/>", 1, std::nullopt},
        {5, "<occur max=\"4\"/>", 1, 4},
        {1500, "<occur max=\"-1\"/>", 1, std::nullopt},
        {7, "<occur min=\"9\" max=\"20\"/>", 9, 20},
    };
    dovel_testing::TempDir dir;
    for (const auto& c : cases) {
        std::string rows;
        for (int i = 0; i < c.rows; ++i) rows += fmt::format("<Item><v>{}</v></Item>", i);
        // One field in Item gives each instance a widget, which is what instances_laid_out counts.
        const std::string text =
            "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
            "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" "
            "layout=\"tb\">"
            "<subform name=\"List\" layout=\"tb\"><subform name=\"Item\" layout=\"tb\">" +
            c.occur +
            "<field name=\"v\" w=\"10\" "
            "h=\"1\"/></subform></subform></subform></template><xfa:datasets "
            "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1><List>" +
            rows + "</List></form1></xfa:data></xfa:datasets></xdp:xdp>";
        const auto parsed = dovel_xfa::parse::parse(text);
        // Asserted rather than expected, because the lines below read the value.
        ASSERT_TRUE(parsed.has_value());
        const auto data = dovel_xfa::data::path::parse_datasets(text);
        ASSERT_TRUE(data.has_value());
        const auto form = dovel_xfa::layout::layout_inner(parsed->first, &*data);
        ASSERT_TRUE(form.has_value()) << form.error().message();
        const auto file = dir / "xfa.xml";
        dovel_testing::write_file(file, text.data(), text.size());
        const model::Subform& root = parsed->first.root;
        const auto path = dovel_xfa::data::path::data_path(root, "form1[0].List[0]");
        const std::size_t counted = xmllint_count(file, xpath_of(path, "Item"));
        // xmllint_count gives 0 for a failed run, which would pass for a form without rows, so the
        // count is first held against the rows written here.
        EXPECT_EQ(counted, static_cast<std::size_t>(c.rows));
        std::uint64_t want = counted > 0 ? counted : c.initial;
        if (c.max) want = std::min(want, *c.max);
        want = std::clamp<std::uint64_t>(want, 1, 1000);
        // The first child of the root is List and its first child is Item. The pointer leads into
        // parsed, which lives to the end of the round.
        const Repeat r{"form1[0].List[0]",
                       root.children[0].as<model::Subform>()->children[0].as<model::Subform>()};
        EXPECT_EQ(instances_laid_out(*form, r), want) << c.rows << " rows";
    }
}


// Every node of a template, page-area content included, in template order.
template <class F>
void each_node(const std::vector<model::Node>& nodes, F&& f, std::size_t depth = 0) {
    // Fields of an exclusion group are not visited, since the group arrives as one node; a caller
    // that counts fields adds them. Nodes more than 64 levels down are left out.
    if (depth > 64) return;
    for (const model::Node& n : nodes) {
        f(n);
        if (const auto* s = n.as<model::Subform>()) {
            each_node(s->children, f, depth + 1);
            if (s->page_set)
                for (const auto& a : s->page_set->areas) each_node(a.children, f, depth + 1);
        }
        if (const auto* a = n.as<model::Area>()) each_node(a->children, f, depth + 1);
    }
}

// The root subform is wrapped in a node of its own, so that the walk starts with it as well.
// Callers pass the vector on as a temporary, so a callback must copy what it keeps.
std::vector<model::Node> root_nodes(const model::Template& t) { return {model::Node(t.root)}; }

// A text that does not parse gives nothing and its callers skip the template, without the retry on
// the template element alone that the first test makes.
std::optional<model::Template> template_of(const Template& t) {
    auto parsed = dovel_xfa::parse::parse(t.text);
    if (!parsed) return std::nullopt;
    return std::move(parsed->first);
}

// The twelve text faces and their names in ghostscript.
struct Face {
    const char* name;
    dovel_xfa::text::Family family;
    bool bold, italic;
};
// The order counts: ghostscript prints the widths face by face in this order, and the comparison
// finds each face by its index.
constexpr Face kFaces[] = {
    {"Helvetica", dovel_xfa::text::Family::Helvetica, false, false},
    {"Helvetica-Bold", dovel_xfa::text::Family::Helvetica, true, false},
    {"Helvetica-Oblique", dovel_xfa::text::Family::Helvetica, false, true},
    {"Helvetica-BoldOblique", dovel_xfa::text::Family::Helvetica, true, true},
    {"Times-Roman", dovel_xfa::text::Family::Times, false, false},
    {"Times-Bold", dovel_xfa::text::Family::Times, true, false},
    {"Times-Italic", dovel_xfa::text::Family::Times, false, true},
    {"Times-BoldItalic", dovel_xfa::text::Family::Times, true, true},
    {"Courier", dovel_xfa::text::Family::Courier, false, false},
    {"Courier-Bold", dovel_xfa::text::Family::Courier, true, false},
    {"Courier-Oblique", dovel_xfa::text::Family::Courier, false, true},
    {"Courier-BoldOblique", dovel_xfa::text::Family::Courier, true, true},
};

// A hex string needs no escapes, whatever bytes it holds: the two characters A( become 4128
// between angle brackets.
std::string ps_hex(const dovel_fonts::Bytes& b) {
    std::string out = "<";
    for (auto c : b) out += fmt::format("{:02X}", c);
    return out + ">";
}

// Widths of the standard faces as the layout measures them, against
// ghostscript's stringwidth at 1000 points: every WinAnsi byte 32 to 255 in
// the twelve text faces, and 500 words of the corpus templates' captions.
TEST(XfaLayoutCorpus, TextWidthsAgainstGhostscript) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("gs")) GTEST_SKIP() << "ghostscript not found; skipping the width check";
    std::vector<std::string> words;
    std::set<std::string> seen;
    for (const Template& t : templates()) {
        const auto form = template_of(t);
        if (!form) continue;
        each_node(root_nodes(*form), [&](const model::Node& n) {
            const auto* f = n.as<model::Field>();
            const auto* d = n.as<model::Draw>();
            // Field captions, and the static texts that caption forms.
            const model::Value* v = f && f->caption ? &f->caption->value : d ? &d->value : nullptr;
            // The walk cannot be broken off, so once 500 words are found the remaining nodes
            // return at once. Each distinct word is taken once, in the order met.
            if (!v || words.size() >= 500) return;
            std::string plain;
            if (const auto* x = v->text()) plain = *x;
            if (const auto* r = v->rich()) plain = r->plain();
            for (auto w : dovel_xfa::text::split_spaces(plain))
                if (words.size() < 500 && seen.insert(std::string(w)).second) words.emplace_back(w);
        });
    }
    // One ghostscript run: each face re-encoded as WinAnsi, then its widths.
    std::string ps = "/WinAnsiEncoding /Encoding findresource pop\n";
    // The font is copied without its FID entry, as definefont makes a new one, and given the
    // WinAnsi encoding. Then each byte from 32 to 255 is put into a one-byte string and its width
    // printed on a line of its own: 224 numbers per face.
    for (const Face& f : kFaces)
        ps += fmt::format(
            "/{0} findfont dup length dict begin {{1 index /FID ne {{def}} {{pop pop}} ifelse}} forall "
            "/Encoding /WinAnsiEncoding /Encoding findresource def currentdict end /W{0} exch definefont pop\n"
            "/W{0} 1000 selectfont 32 1 255 {{ /b exch def (x) dup 0 b put stringwidth pop == }} for\n",
            f.name);
    // The words follow the 12 tables of widths, in plain Helvetica like the measuring they are
    // compared with.
    ps += "/WHelvetica 1000 selectfont\n";
    for (const auto& w : words) ps += ps_hex(dovel_fonts::win_ansi(w)) + " stringwidth pop ==\n";
    dovel_testing::TempDir dir;
    const auto file = dir / "widths.ps";
    dovel_testing::write_file(file, ps.data(), ps.size());
    // With -q there is no banner, so the output holds only numbers, which stod can read.
    const auto run = dovel_testing::run_tool({"gs", "-q", "-dNODISPLAY", "-dNOSAFER", "-dBATCH", "-dNOPAUSE",
                                              file.string()}, "", 120);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<double> got;
    for (auto line : dovel_xfa::text::split_spaces(run.out)) got.push_back(std::stod(std::string(line)));
    // 12 faces of 224 bytes are 2688 numbers, followed by one per word. The comparison indexes got
    // without further checks, so the test ends here on any other count.
    ASSERT_EQ(got.size(), 12 * 224 + words.size());
    // The character of each WinAnsi byte, measured as the layout measures
    // text; bytes no character maps to are excused: WinAnsi leaves them
    // undefined, so no text the layout draws holds them.
    std::map<int, std::string> chars;
    // Code points are tried in rising order and the first to give a byte stands for it. The
    // branches write it as UTF-8, the form in which texts are measured: U+00E9 becomes C3 A9 and
    // U+20AC becomes E2 82 AC.
    for (char32_t c = 0x20; c < 0x10000; ++c)
        if (const auto b = dovel_fonts::win_ansi_byte(c); b && !chars.contains(*b)) {
            std::string u;
            if (c < 0x80) {
                u = static_cast<char>(c);
            } else if (c < 0x800) {
                u = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
            } else {
                u = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (c & 0x3F))};
            }
            chars[*b] = u;
        }
    std::size_t checked = 0, equal = 0, excused = 0;
    for (std::size_t f = 0; f < 12; ++f)
        for (int b = 32; b < 256; ++b) {
            ++checked;
            const auto it = chars.find(b);
            if (it == chars.end()) {
                ++excused;
                continue;
            }
            const double ours = dovel_xfa::text::measure(it->second, kFaces[f].family, kFaces[f].bold,
                                                         kFaces[f].italic, 1000, 1);
            // Byte 65 of face 1, for example, stands at 224 + 33 = 257.
            const double peer = got[f * 224 + (b - 32)];
            if (std::abs(ours - peer) <= 0.001)
                ++equal;
            else
                ADD_FAILURE() << fmt::format("{} byte {:#x}: {} here, {} in ghostscript", kFaces[f].name, b, ours, peer);
        }
    std::size_t word_equal = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const double ours = dovel_xfa::text::measure(words[i], dovel_xfa::text::Family::Helvetica, false, false, 1000, 1);
        // The words begin after the faces, at 12 * 224 = 2688.
        const double peer = got[12 * 224 + i];
        if (std::abs(ours - peer) <= 0.001)
            ++word_equal;
        else
            ADD_FAILURE() << fmt::format("caption word \"{}\": {} here, {} in ghostscript", words[i], ours, peer);
    }
    std::printf("Text widths: %zu glyphs, %zu equal to ghostscript, %zu excused (bytes undefined in WinAnsi); "
                "%zu caption words, %zu equal\n", checked, equal, excused, words.size(), word_equal);
    // Excused bytes count as passed here. The last of these checks asks for the full 500 words, so
    // a corpus too small for the comparison fails.
    EXPECT_EQ(equal + excused, checked);
    EXPECT_EQ(word_equal, words.size());
    EXPECT_EQ(words.size(), 500u);
}

// The P6 (or P5) a netpbm decoder writes, as RGB.
std::optional<std::vector<std::uint8_t>> peer_rgb(const std::filesystem::path& file, const std::string& tool,
                                                  std::uint32_t& w, std::uint32_t& h) {
    const auto out = file.string() + ".ppm";
    // ppmtoppm writes gray pictures as P6 too, so only one format is read below. The shell returns
    // ppmtoppm's status, not the decoder's, so the header and the pixel count are checked as well.
    // The tool goes in unquoted, as it may carry an option.
    const std::string cmd = fmt::format("{} '{}' 2>/dev/null | ppmtoppm > '{}' 2>/dev/null", tool, file.string(), out);
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    std::ifstream in(out, std::ios::binary);
    std::string magic;
    unsigned maxval = 0;
    if (!(in >> magic >> w >> h >> maxval) || magic != "P6" || maxval != 255) return std::nullopt;
    // Exactly one whitespace byte ends the header. Skipping more would eat pixels that happen to
    // have a whitespace value.
    in.get();
    std::vector<std::uint8_t> px((std::istreambuf_iterator<char>(in)), {});
    // Short or surplus pixel data is refused, so the comparison is between whole pictures.
    if (px.size() != std::size_t{w} * h * 3) return std::nullopt;
    return px;
}

// Every PNG, GIF, BMP and TIFF picture of the corpus templates (draws and
// field values) and data (Base64 text of data nodes) decodes to the pixels
// netpbm's decoders give, at the size its header says.
TEST(XfaLayoutCorpus, PicturesDecodeLikeNetpbm) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* t : {"pngtopnm", "giftopnm", "bmptopnm", "tifftopnm", "ppmtoppm"})
        if (!dovel_testing::have_tool(t)) GTEST_SKIP() << t << " not found (netpbm); skipping the picture check";
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> pictures;
    for (const Template& t : templates()) {
        const auto form = template_of(t);
        if (form)
            each_node(root_nodes(*form), [&](const model::Node& n) {
                const model::Value* v = nullptr;
                if (const auto* d = n.as<model::Draw>()) v = &d->value;
                if (const auto* f = n.as<model::Field>()) v = &f->value;
                // The bytes are copied, since the nodes walked here are a temporary.
                if (const auto* img = v ? v->image() : nullptr; img && !img->data.empty())
                    pictures.emplace_back(t.rel + " (template)", img->data);
            });
        const auto data = dovel_xfa::data::path::parse_datasets(t.text);
        if (!data) continue;
        // Walks the data tree with a stack of its own instead of recursion, so a deep tree does
        // not use up the call stack. The pointers lead into data, which is not changed meanwhile.
        std::vector<const dovel_xfa::data::DataNode*> stack{&*data};
        while (!stack.empty()) {
            const auto* n = stack.back();
            stack.pop_back();
            for (const auto& c : n->children) stack.push_back(&c);
            std::string packed;
            // Base64 in data is often wrapped over lines, so white space is taken out before
            // decoding.
            for (char c : n->text)
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') packed += c;
            // Shorter texts are not tried, since ordinary words and numbers can also be valid
            // Base64; longer ones that decode to something else are dropped later by their kind.
            if (packed.size() < 64) continue;
            if (auto bytes = dovel_xfa::base64::decode(packed)) pictures.emplace_back(t.rel + " (data " + n->name + ")", *bytes);
        }
    }
    dovel_testing::TempDir dir;
    std::size_t checked = 0, same = 0, sized = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const auto& [where, bytes] = pictures[i];
        const auto kind = dovel_xfa::image::kind(bytes);
        // Data of no known picture kind and JPEG pictures are passed over, so they are not in the
        // counts of checked pictures.
        if (!kind || *kind == dovel_xfa::image::ImageKind::Jpeg) continue;
        const char* tool = *kind == dovel_xfa::image::ImageKind::Png   ? "pngtopnm"
                           : *kind == dovel_xfa::image::ImageKind::Gif ? "giftopnm"
                           : *kind == dovel_xfa::image::ImageKind::Bmp ? "bmptopnm"
                                                                       : "tifftopnm -byrow";
        const auto file = dir / fmt::format("p{}", i);
        dovel_testing::write_file(file, reinterpret_cast<const char*>(bytes.data()), bytes.size());
        ++checked;
        const auto d = dovel_xfa::image::decode(bytes);
        std::uint32_t w = 0, h = 0;
        const auto peer = peer_rgb(file, tool, w, h);
        // A picture that either side cannot read has been counted as checked but not as equal, so
        // it fails the final checks too.
        if (!d || !peer) {
            ADD_FAILURE() << where << ": " << (d ? "netpbm can't read it" : d.error());
            continue;
        }
        std::vector<std::uint8_t> ours = d->samples;
        // The peer's pixels are RGB, so each gray sample is written three times: 7 becomes 7, 7,
        // 7.
        if (d->color_space == "DeviceGray") {
            ours.clear();
            for (auto v : d->samples) ours.insert(ours.end(), {v, v, v});
        }
        if (d->width == w && d->height == h && ours == *peer)
            ++same;
        else
            ADD_FAILURE() << where << ": pixels differ from " << tool;
        // The size from the header is compared with our own decoded size, not with netpbm's, so
        // this can hold even when the pixels differ.
        const auto hs = dovel_xfa::image::header_size(bytes);
        if (hs && hs->first == d->width && hs->second == d->height)
            ++sized;
        else
            ADD_FAILURE() << where << ": the header size differs from the decoded size";
    }
    std::printf("Corpus pictures: %zu found, %zu PNG/GIF/BMP/TIFF decoded, %zu equal to netpbm, %zu header sizes "
                "equal\n", pictures.size(), checked, same, sized);
    EXPECT_EQ(same, checked);
    EXPECT_EQ(sized, checked);
}

// Every field element xmllint finds in a corpus template is a field of the
// form model, and the laid-out form gives each field instance at most one
// widget (no SOM path twice, the header rows that tables repeat in each
// area excepted), every widget naming a template field.
TEST(XfaLayoutCorpus, FieldsGiveOneWidgetEach) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("xmllint")) GTEST_SKIP() << "xmllint not found; skipping the field check";
    dovel_testing::TempDir dir;
    std::size_t files = 0, xml_fields = 0, model_fields = 0, widget_count = 0, twice = 0, orphans = 0,
                unnamed = 0;
    for (const Template& t : templates()) {
        const auto form = template_of(t);
        if (!form) continue;
        ++files;
        // The template element alone (not the configuration's "template"):
        // the packets of an XFA array are not one XML document.
        const auto cut = dovel_xfa::corpus_testing::template_element(t.text);
        ASSERT_TRUE(cut) << t.rel;
        const std::string& element = *cut;
        const auto file = dir / "template.xml";
        dovel_testing::write_file(file, element.data(), element.size());
        // Fields inside a proto element are patterns for others to refer to, not fields of the
        // form, so the count leaves them out.
        const auto run = dovel_testing::run_tool(
            {"xmllint", "--xpath",
             "count(//*[local-name()=\"field\"][not(ancestor::*[local-name()=\"proto\"])])", file.string()},
            "", 120);
        const std::size_t counted = run.exit_code == 0 ? std::stoul(run.out) : 0;
        std::size_t fields = 0;
        std::set<std::string> leaders;
        each_node(root_nodes(*form), [&](const model::Node& n) {
            if (n.as<model::Field>()) ++fields;
            // each_node hands over a group as one node, so its fields are added here.
            if (const auto* g = n.as<model::ExclGroup>()) fields += g->fields.size();
            // Leaders may be drawn again in each area that a table runs into, so their names are
            // kept to excuse repeated paths below.
            if (const auto* s = n.as<model::Subform>(); s && s->overflow_leader) leaders.insert(*s->overflow_leader);
        });
        if (counted != fields)
            ADD_FAILURE() << fmt::format("{}: xmllint finds {} fields, the form model {}", t.rel, counted, fields)
                          << run.err;
        xml_fields += counted;
        model_fields += fields;
        const auto data = dovel_xfa::data::path::parse_datasets(t.text);
        const auto laid = dovel_xfa::layout::layout_inner(*form, data ? &*data : nullptr);
        // A form that cannot be laid out is passed over here; the first test is the one that
        // reports it.
        if (!laid) continue;
        std::map<std::string, std::size_t> soms;
        for (const auto& p : laid->pages)
            for (const auto& i : p.items)
                if (const auto* w = i.widget()) {
                    ++widget_count;
                    // Unnamed fields share the SOM step "field[0]" with every
                    // unnamed sibling and name no template object.
                    if (w->som.ends_with(".field[0]")) {
                        ++unnamed;
                        continue;
                    }
                    ++soms[w->som];
                    const model::Node* n = dovel_xfa::data::path::template_object(form->root, w->som);
                    const std::string first = w->som.substr(0, w->som.find('['));
                    // Page area content has paths that begin with the area's name rather than the
                    // root's, so a widget there is not an orphan when template_object finds
                    // nothing for it.
                    const bool on_page_area = form->root.page_set && std::any_of(
                        form->root.page_set->areas.begin(), form->root.page_set->areas.end(),
                        [&](const model::PageArea& a) { return a.name && *a.name == first; });
                    if (!on_page_area && (!n || (!n->as<model::Field>() && !n->as<model::ExclGroup>()))) {
                        ++orphans;
                        ADD_FAILURE() << t.rel << ": the widget " << w->som << " names no template field";
                    }
                }
        for (const auto& [som, n] : soms) {
            if (n < 2) continue;
            // A path with a leader's name as a step after the first is excused: with a leader
            // named Head, form1[0].Table[0].Head[0].a[0] may have several widgets.
            const bool leader = std::any_of(leaders.begin(), leaders.end(), [&](const std::string& l) {
                return som.find("." + l + "[") != std::string::npos;
            });
            if (leader) continue;
            ++twice;
            ADD_FAILURE() << t.rel << ": " << n << " widgets for " << som;
        }
    }
    std::printf("Corpus fields: %zu templates, %zu field elements (xmllint), %zu in the form model, %zu widgets, "
                "%zu of unnamed fields (not told apart by SOM), %zu field instances with two widgets, %zu widgets "
                "without their field\n",
                files, xml_fields, model_fields, widget_count, unnamed, twice, orphans);
    EXPECT_EQ(xml_fields, model_fields);
    EXPECT_EQ(twice, 0u);
    EXPECT_EQ(orphans, 0u);
}

}  // namespace layout_corpus

}  // namespace
