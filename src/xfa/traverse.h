// The tab order of a laid-out form: the template mirrored as a tree of
// traversal nodes, each laid-out widget attached to the field it came from,
// each container's children ordered (by position for positioned
// containers), traversal references resolved as SOM expressions, and the
// tree walked into one list of widget positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xfa/data.h"
#include "xfa/model.h"

namespace dovel_xfa::traverse {

// Traversal nodes one tree holds at most; past it there is no tab order.
inline constexpr std::size_t kMaxNodes = 200000;
// Template levels mirrored; deeper content is left out of the order.
inline constexpr std::size_t kMaxDepth = 64;
// Levels one leaving climbs at most, and the SOM steps of a reference.
inline constexpr std::size_t kMaxLevels = 66;
inline constexpr std::size_t kMaxRefSteps = 64;

// (page index, item index) of a widget.
using WidgetPos = std::pair<std::size_t, std::size_t>;

enum class Class : std::uint8_t { Subform, Area, ExclGroup, Field, Draw };

struct TNode {
    std::optional<std::size_t> parent;
    std::optional<WidgetPos> widget;
    std::vector<std::size_t> children;
    std::vector<std::size_t> ordered;
    std::size_t position = 0;
    const std::string* name = nullptr;
    double top = 0, left = 0;
    const std::string* first = nullptr;
    const std::string* next = nullptr;
    bool shown = false;
    Class class_ = Class::Draw;
};

struct SomIndex {
    std::map<std::string, std::vector<std::size_t>, std::less<>> by_name;
    std::map<Class, std::vector<std::size_t>> by_class;
};

struct Tree {
    std::vector<TNode> nodes;
    std::map<std::string, std::vector<WidgetPos>, std::less<>> widgets;
    std::unordered_map<std::size_t, SomIndex> som_cache;
    bool overflow = false;
    // Lent by the layout for counting repeated instances.
    const model::Subform* root = nullptr;
    const data::DataNode* data = nullptr;

    void add(const model::Node& node, std::optional<std::size_t> parent,
             std::string_view parent_som, std::uint64_t index, bool shown, std::size_t depth);
    void add_subform(const model::Subform& s, std::optional<std::size_t> parent,
                     std::string_view parent_som, std::uint64_t index, bool shown,
                     std::size_t depth);
    void add_field(const model::Field& field, std::size_t parent, std::string_view parent_som,
                   std::uint64_t index, bool shown);
    // Whether the node was stored, and its index.
    std::pair<bool, std::size_t> push(Class c, const model::Common& common,
                                      std::optional<std::size_t> parent, bool shown);
    void order(std::size_t node, bool by_position);
    void chain(std::size_t start, std::vector<bool>& visited, std::vector<WidgetPos>& out);
    std::optional<std::size_t> target(std::size_t node, std::string_view ref);
    std::optional<std::size_t> pick(std::size_t node, std::string_view step);

    // Builds the tree from the root subform and walks it: the tab order
    // (empty when the tree overflowed).
    std::vector<WidgetPos> tab_order(const model::Subform& root_subform);

  private:
    bool enterable(std::size_t n) const;
    const SomIndex& index_of(std::size_t n);
    // Where leaving node `n` goes; none ends the walk.
    std::optional<std::size_t> leave(std::size_t n);
};

// "prefix.name[index]" ("name[index]" without a prefix); the prefix alone
// when there is no name.
std::string with_som(std::string_view prefix, std::optional<std::string_view> name,
                     std::uint64_t index);

}  // namespace dovel_xfa::traverse
