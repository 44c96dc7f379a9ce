// The data tree of an XFA form and the changes scripts make to it: the
// `data` element of the datasets packet as `DataNode`s, the data paths that
// address its nodes, and the operations (`DataOp`) applied to it.
//
// Module `path` reads the datasets packet and maps SOM paths to data paths
// (xfa/data/path.h); `values`, `dates` and `build` read field values, convert
// dates and build new data XML; `merge`, `write`, `import` and `passwords`
// write the datasets packet back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "xfa/error.h"

namespace dovel_xfa::data {

// An instance index `ensure` creates at most.
inline constexpr std::uint64_t kMaxEnsureIndex = 9999;
// The instances one `Instances` operation asks for at most.
inline constexpr std::uint64_t kMaxInstances = 10000;
// Name bytes one operation may create.
inline constexpr std::uint64_t kOperationNameBudget = 4194304;
// The values `value_at` joins at most.
inline constexpr std::size_t kMaxJoinedValues = 1000;

// One step of a data path: among the children of the current node, the
// `index`-th one named `name`.
struct DataStep {
    std::string name;
    std::uint64_t index = 0;
    friend bool operator==(const DataStep&, const DataStep&) = default;
    friend auto operator<=>(const DataStep&, const DataStep&) = default;
};

// The steps from the `data` element (never a step itself) to one node.
using DataPath = std::vector<DataStep>;

struct DataOp;

// One element of the data tree; children owned, no parent links.
struct DataNode {
    std::string name;                // local name
    std::string text;                // direct text children joined, untrimmed
    std::vector<DataNode> children;  // child elements in document order
    bool is_group = false;           // dataNode="dataGroup", or given value children

    // The node at the path below this one; an empty path gives this node.
    const DataNode* walk(const DataPath& path) const;
    DataNode* walk(const DataPath& path);

    // The node's value: its "value" children joined by line feeds (trimmed,
    // empty ones dropped, at most `kMaxJoinedValues`) when every child is
    // named "value", otherwise its own text.
    std::optional<std::string> value_at(const DataPath& path) const;
    std::optional<std::string_view> text_at(const DataPath& path) const;
    // How many children named `name` the node at the path has (0 without one).
    std::uint64_t count(const DataPath& path, std::string_view name) const;
    // Every path that follows the names one after another, depth first in
    // document order, at most `limit` of them.
    std::vector<DataPath> paths_named(const std::vector<std::string>& names, std::size_t limit) const;

    // Applies one change; a path that cannot be made leaves what was made.
    void apply(const DataOp& op);
    // The node at the path, made where missing; each new node costs its
    // name's bytes against `budget`. None when an index passes
    // `kMaxEnsureIndex` or the budget runs out; nodes made stay.
    DataNode* ensure(const DataPath& path, std::uint64_t& budget);

    friend bool operator==(const DataNode&, const DataNode&) = default;
};

// One change to the data tree.
struct DataOp {
    // The node at `path` takes `value`, made where missing.
    struct Set {
        DataPath path;
        std::string value;
        friend bool operator==(const Set&, const Set&) = default;
    };
    // At least `count` children named `name` under the node at `path`
    // (never fewer than there are).
    struct Instances {
        DataPath path;
        std::string name;
        std::uint64_t count = 0;
        friend bool operator==(const Instances&, const Instances&) = default;
    };
    // The node at `path` goes, with its subtree.
    struct Remove {
        DataPath path;
        friend bool operator==(const Remove&, const Remove&) = default;
    };
    std::variant<Set, Instances, Remove> v;
    friend bool operator==(const DataOp&, const DataOp&) = default;
};

}  // namespace dovel_xfa::data
