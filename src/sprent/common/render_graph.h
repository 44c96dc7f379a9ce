// The render graph: the root layer and every filter layer as nodes, in the
// order the filter layers must be rendered (inner layers first, the root
// last), with the edges from each filter layer to the layer it sits in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "sprent/common/coarse.h"
#include "sprent/common/flatten.h"

namespace sprent_common::render_graph {

struct RootLayer {
    std::uint32_t layer_id = 0;
    coarse::WideTilesBbox wtile_bbox;
};
struct FilterLayer {
    std::uint32_t layer_id = 0;
    coarse::FilterRef filter;
    coarse::WideTilesBbox wtile_bbox;
    flatten::Affine transform;
};
using RenderNodeKind = std::variant<RootLayer, FilterLayer>;

struct RenderNode {
    std::size_t id = 0;
    RenderNodeKind kind;
};

struct Sequential {
    std::uint32_t layer_id = 0;
};
struct RenderEdge {
    std::size_t from = 0, to = 0;
    Sequential kind;
};

class RenderGraph {
public:
    std::vector<RenderNode> nodes;
    std::vector<RenderEdge> edges;
    std::size_t next_node_id = 0;
    std::vector<std::size_t> node_execution_order;
    std::optional<std::size_t> root_node;
    bool has_filters = false;

    // The new node's id; a root layer becomes the root node, a filter
    // layer sets `has_filters`.
    std::size_t add_node(RenderNodeKind kind);
    void add_edge(std::size_t from, std::size_t to, Sequential kind);
    void record_node_for_execution(std::size_t id);
    // The recorded ids, then the root node's.
    std::vector<std::size_t> execution_order() const;
    void clear();
};

}  // namespace sprent_common::render_graph
