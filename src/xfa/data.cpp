/*
 * Finds, reads and changes nodes of the data tree by paths whose steps give a name and an index
 * among the siblings of that name. Reads go through `walk`, which gives null at the first missing
 * step. Changes enter at `apply`: setting a value and asking for instances make missing nodes
 * through `ensure`, while removal only looks up what is there. Depth, index and a per-operation
 * budget of name bytes bound what one change can add.
 */
#include "xfa/data.h"

#include <algorithm>

#include "xfa/text.h"

namespace dovel_xfa::data {

namespace {

// The deepest node the tree holds below `data` (also the depth the reader
// keeps); `ensure` makes nothing deeper, so that no change can build a chain
// the recursive copy and destruction of nodes would not survive.
constexpr std::size_t kMaxTreeDepth = 64;

template <class Node>
Node* child_at(Node& node, const DataStep& step) {
    // Counts only siblings that carry the name, since `&&` leaves `seen` alone for others: among
    // children a, b, a the step {a, 1} gives the third child.
    std::uint64_t seen = 0;
    for (auto& c : node.children)
        if (c.name == step.name && seen++ == step.index) return &c;
    return nullptr;
}

template <class Node>
Node* walk_from(Node* node, const DataPath& path) {
    for (const DataStep& step : path) {
        node = child_at(*node, step);
        if (!node) return nullptr;
    }
    return node;
}

std::uint64_t named_children(const DataNode& node, std::string_view name) {
    return static_cast<std::uint64_t>(
        std::count_if(node.children.begin(), node.children.end(), [&](const DataNode& c) { return c.name == name; }));
}

// `walked` is one shared buffer holding the steps down to `node`; each push is undone after the
// recursion, so siblings start from the same prefix. With no names left the current path is a
// match, so an empty name list gives one empty path.
void collect(const DataNode& node, const std::vector<std::string>& names, std::size_t next, DataPath& walked,
             std::size_t limit, std::vector<DataPath>& out) {
    if (next == names.size()) {
        if (out.size() < limit) out.push_back(walked);
        return;
    }
    // Numbered per name as `child_at` counts, so a collected path walks back to the same node.
    std::uint64_t index = 0;
    for (const DataNode& c : node.children) {
        if (out.size() >= limit) return;
        if (c.name != names[next]) continue;
        walked.push_back({c.name, index++});
        collect(c, names, next + 1, walked, limit, out);
        walked.pop_back();
    }
}

}  // namespace

const DataNode* DataNode::walk(const DataPath& path) const { return walk_from(this, path); }
DataNode* DataNode::walk(const DataPath& path) { return walk_from(this, path); }

// No value means the node is missing; a node whose "value" children are all blank gives an empty
// string instead.
std::optional<std::string> DataNode::value_at(const DataPath& path) const {
    const DataNode* node = walk(path);
    if (!node) return std::nullopt;
    const bool values = !node->children.empty() && std::all_of(node->children.begin(), node->children.end(),
                                                                [](const DataNode& c) { return c.name == "value"; });
    if (!values) return node->text;
    std::string out;
    std::size_t kept = 0;
    for (const DataNode& c : node->children) {
        const std::string_view v = text::trim(c.text);
        if (v.empty()) continue;
        // Blank values do not count towards the limit, and the test comes before the separator, so
        // a cut result never ends in a line feed.
        if (kept++ == kMaxJoinedValues) break;
        if (kept > 1) out += '\n';
        out += v;
    }
    return out;
}

// The view points into the node's own text and holds only while the tree is unchanged.
std::optional<std::string_view> DataNode::text_at(const DataPath& path) const {
    const DataNode* node = walk(path);
    if (!node) return std::nullopt;
    return std::string_view(node->text);
}

std::uint64_t DataNode::count(const DataPath& path, std::string_view name) const {
    const DataNode* node = walk(path);
    return node ? named_children(*node, name) : 0;
}

std::vector<DataPath> DataNode::paths_named(const std::vector<std::string>& names, std::size_t limit) const {
    std::vector<DataPath> out;
    if (limit == 0) return out;
    DataPath walked;
    collect(*this, names, 0, walked, limit, out);
    return out;
}

// Adding children can move their siblings in memory, so node pointers taken before a call may
// dangle after it.
DataNode* DataNode::ensure(const DataPath& path, std::uint64_t& budget) {
    DataNode* node = this;
    std::size_t depth = 0;
    for (const DataStep& step : path) {
        if (step.index > kMaxEnsureIndex || ++depth > kMaxTreeDepth) return nullptr;
        const std::uint64_t existing = named_children(*node, step.name);
        // The index check above keeps `index + 1` from wrapping. With one "item" present, index 3
        // lacks 3 nodes, which cost 12 bytes.
        const std::uint64_t missing = step.index + 1 > existing ? step.index + 1 - existing : 0;
        const std::uint64_t length = step.name.size();
        // The test for a zero length keeps the division defined; a product too large for 64 bits
        // is held at the maximum.
        const std::uint64_t cost = length != 0 && missing > UINT64_MAX / length ? UINT64_MAX : missing * length;
        if (cost > budget) return nullptr;
        budget -= cost;
        for (std::uint64_t i = 0; i < missing; ++i) node->children.push_back(DataNode{step.name, {}, {}, false});
        // Looked up only after the pushes, which may have moved the children; the node now surely
        // exists.
        node = child_at(*node, step);
    }
    return node;
}

void DataNode::apply(const DataOp& op) {
    std::uint64_t budget = kOperationNameBudget;
    if (const auto* set = std::get_if<DataOp::Set>(&op.v)) {
        DataNode* node = ensure(set->path, budget);
        if (!node) return;
        // A node with any child other than a leaf named "value" is left as it is, so a set never
        // discards a nested structure.
        for (const DataNode& c : node->children)
            if (c.name != "value" || !c.children.empty()) return;
        if (node->children.empty() && !node->is_group) {
            node->text = set->value;
            return;
        }
        // A group or a node with values gets one "value" child per non-empty line, replacing the
        // old ones: "a\n\nb" gives a and b.
        std::vector<DataNode> values;
        std::string_view rest = set->value;
        while (!rest.empty()) {
            const std::size_t lf = rest.find('\n');
            const std::string_view piece = rest.substr(0, lf);
            if (!piece.empty()) values.push_back(DataNode{"value", std::string(piece), {}, false});
            if (lf == std::string_view::npos) break;
            rest.remove_prefix(lf + 1);
        }
        node->children = std::move(values);
        // Keeps the node on this branch even after an empty value has left it without children.
        node->is_group = true;
    } else if (const auto* inst = std::get_if<DataOp::Instances>(&op.v)) {
        // Zero would wrap in `count - 1` below.
        if (inst->count == 0) return;
        DataPath path = inst->path;
        // Asking for the last index makes those before it too: a count of 3 asks for index 2, and
        // nothing is added where three exist.
        path.push_back({inst->name, std::min(inst->count - 1, kMaxInstances - 1)});
        ensure(path, budget);
    } else if (const auto* rm = std::get_if<DataOp::Remove>(&op.v)) {
        // An empty path means the node `apply` was called on, which has no parent here to erase it
        // from.
        if (rm->path.empty()) return;
        const DataPath parent_path(rm->path.begin(), rm->path.end() - 1);
        DataNode* parent = walk(parent_path);
        if (!parent) return;
        const DataNode* target = child_at(*parent, rm->path.back());
        if (!target) return;
        // The pointer's offset in the vector gives the position to erase. Later siblings of the
        // same name move down one index, so paths held for them then address another node.
        parent->children.erase(parent->children.begin() + (target - parent->children.data()));
    }
}

}  // namespace dovel_xfa::data
