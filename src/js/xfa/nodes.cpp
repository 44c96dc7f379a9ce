/*
 * Finds nodes by name in a flat table where parents and children are indices, and evaluates SOM
 * expressions over it. An expression is read from left to right: a prefix picks the start node,
 * and then each step maps the current list of nodes to the next one until the text, the list or
 * the step limit runs out. The index in brackets is applied by one function for direct and
 * descendant steps alike. Depth and step limits bound the work whatever the table or expression
 * holds.
 */
#include "js/xfa/nodes.h"

#include <charconv>
#include <unordered_set>

#include "js/xfa/model.h"

namespace dovel_js::xfa::nodes {

std::vector<std::uint64_t> instances(const Table& nodes, std::uint64_t parent, std::string_view name) {
    std::vector<std::uint64_t> out;
    if (parent >= nodes.size()) return out;
    for (std::uint64_t c : nodes[parent].children)
        if (c < nodes.size() && !nodes[c].removed && nodes[c].name == name) out.push_back(c);
    return out;
}

std::optional<std::uint64_t> child_named(const Table& nodes, std::uint64_t parent, std::string_view name) {
    if (parent >= nodes.size()) return std::nullopt;
    for (std::uint64_t c : nodes[parent].children)
        if (c < nodes.size() && !nodes[c].removed && nodes[c].name == name) return c;
    return std::nullopt;
}

namespace {

void descend(const Table& nodes, std::uint64_t node, std::string_view name, std::uint64_t depth,
             std::vector<std::uint64_t>& out) {
    // The depth limit also ends the recursion if child lists ever form a loop.
    if (depth > kMaxDescendantDepth || node >= nodes.size()) return;
    for (std::uint64_t c : nodes[node].children) {
        if (c >= nodes.size() || nodes[c].removed) continue;
        if (nodes[c].name == name)
            out.push_back(c);
        else
            descend(nodes, c, name, depth + 1, out);
    }
}

// The matches an index text selects.
std::vector<std::uint64_t> select(std::vector<std::uint64_t> matches, std::optional<std::string_view> index) {
    if (!index) {
        if (matches.empty()) return matches;
        return {matches.front()};
    }
    std::string_view t = *index;
    if (t == "*") return matches;
    // "+1" means the same as "1"; it is not relative to the current instance.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return {};
    // Checked first because from_chars stops at the first character that is no digit and would
    // read "1.0" as 1. A number too large for 64 bits fails below and also selects nothing.
    for (char c : t)
        if (c < '0' || c > '9') return {};
    std::uint64_t pos = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), pos);
    if (r.ec != std::errc() || pos >= matches.size()) return {};
    return {matches[pos]};
}

// An unnamed container (no name, or a name beginning with "#") takes its
// parent's SOM expression, so a SOM step looks through it.
bool unnamed(const host::HNode& n) { return n.name.empty() || n.name.view().front() == '#'; }

// The children of `parent` named `name`, looking through unnamed children
// (at most 64 levels of them), in document order.
void step_matches(const Table& nodes, std::uint64_t parent, std::string_view name, std::uint64_t depth,
                  std::vector<std::uint64_t>& out) {
    if (parent >= nodes.size() || depth > kMaxAncestors) return;
    for (std::uint64_t c : nodes[parent].children) {
        if (c >= nodes.size() || nodes[c].removed) continue;
        // The name is compared before looking through, so "#subform" can still be asked for by
        // name.
        if (nodes[c].name == name)
            out.push_back(c);
        else if (unnamed(nodes[c]))
            step_matches(nodes, c, name, depth + 1, out);
    }
}

std::vector<std::uint64_t> step_of(const Table& nodes, std::uint64_t parent, std::string_view name) {
    std::vector<std::uint64_t> out;
    step_matches(nodes, parent, name, 0, out);
    return out;
}

bool prefix_at(std::string_view e, std::string_view p) {
    // The prefix must end at a step boundary: "$form.T" has the prefix "$form", while "$formX" has
    // none and is looked up as a name.
    return e.starts_with(p) && (e.size() == p.size() || e[p.size()] == '.' || e[p.size()] == '[');
}

}  // namespace

std::vector<std::uint64_t> descendants_named(const Table& nodes, std::uint64_t node, std::string_view name,
                                             std::uint64_t depth) {
    std::vector<std::uint64_t> out;
    descend(nodes, node, name, depth, out);
    return out;
}

std::vector<std::uint64_t> resolve_som(const Table& nodes, std::uint64_t current, std::string_view expression) {
    std::string_view e = model::trim_space(expression);
    if (e.empty()) return {current};
    std::uint64_t start = current;
    static constexpr std::pair<std::string_view, bool> kPrefixes[] = {
        {"$form", true}, {"xfa.form", true}, {"$record", true}, {"xfa.datasets.data", true},
        {"xfa.record", true}, {"$", false}, {"this", false}};
    for (const auto& [p, root] : kPrefixes) {
        if (prefix_at(e, p)) {
            start = root ? 0 : current;
            e.remove_prefix(p.size());
            break;
        }
    }
    std::vector<std::uint64_t> list{start};
    if (e.empty()) return list;
    // Text beyond the limit is ignored, not refused: 70 steps give the nodes reached by the 64th.
    for (std::size_t step = 0; step < kMaxSteps && !e.empty(); ++step) {
        const bool descendant = e.starts_with("..");
        while (!e.empty() && e.front() == '.') e.remove_prefix(1);
        const std::size_t stop = e.find_first_of(".[");
        const std::string_view name = model::trim_space(e.substr(0, stop));
        e.remove_prefix(stop == std::string_view::npos ? e.size() : stop);
        std::optional<std::string_view> index;
        if (!e.empty() && e.front() == '[') {
            const std::size_t close = e.find(']');
            if (close == std::string_view::npos) {
                index = model::trim_space(e.substr(1));
                e = {};
            } else {
                index = model::trim_space(e.substr(1, close - 1));
                e.remove_prefix(close + 1);
            }
        }
        std::vector<std::uint64_t> next;
        std::unordered_set<std::uint64_t> seen;
        for (std::uint64_t n : list) {
            std::vector<std::uint64_t> picked;
            // A step without a name matches nothing, so a trailing dot, or an index right after a
            // prefix as in "xfa.form[0]", empties the result.
            if (name.empty()) {
            } else if (name == "parent") {
                if (n < nodes.size() && nodes[n].parent) picked.push_back(*nodes[n].parent);
            } else if (descendant) {
                picked = select(descendants_named(nodes, n, name, 0), index);
            } else {
                auto m = step_of(nodes, n, name);
                // Only the first step searches outward, from the parent up, stopping at the
                // nearest ancestor with a match. A field can so find itself or its siblings by
                // name.
                if (m.empty() && step == 0) {
                    std::optional<std::uint64_t> up = n < nodes.size() ? nodes[n].parent : std::nullopt;
                    for (std::size_t k = 0; k < kMaxAncestors && up; ++k) {
                        m = step_of(nodes, *up, name);
                        if (!m.empty()) break;
                        up = *up < nodes.size() ? nodes[*up].parent : std::nullopt;
                    }
                }
                // The index applies per node of the list: "item[*].amt[0]" takes the first amt of
                // each item.
                picked = select(std::move(m), index);
            }
            // Several nodes can lead to the same one, as in "item[*].parent"; it is kept once, at
            // its first place.
            for (std::uint64_t p : picked)
                if (seen.insert(p).second) next.push_back(p);
        }
        if (next.empty()) return {};
        list = std::move(next);
    }
    return list;
}

}  // namespace dovel_js::xfa::nodes
