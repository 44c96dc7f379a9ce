/*
 * Keeps nodes and edges in the order they are added, with ids counting from 0, so an id is also
 * the node's index in `nodes`. The execution order is not worked out from the edges: it is the
 * order of the record calls, with the root appended on reading.
 */
#include "sprent/common/render_graph.h"

namespace sprent_common::render_graph {

std::size_t RenderGraph::add_node(RenderNodeKind kind) {
    const std::size_t id = next_node_id++;
    if (std::holds_alternative<RootLayer>(kind)) root_node = id;
    if (std::holds_alternative<FilterLayer>(kind)) has_filters = true;
    // Moves `kind` away, so the tests on it come first.
    nodes.push_back({id, std::move(kind)});
    return id;
}

void RenderGraph::add_edge(std::size_t from, std::size_t to, Sequential kind) { edges.push_back({from, to, kind}); }

void RenderGraph::record_node_for_execution(std::size_t id) { node_execution_order.push_back(id); }

std::vector<std::size_t> RenderGraph::execution_order() const {
    std::vector<std::size_t> out = node_execution_order;
    // Recording the root as well would list it twice.
    if (root_node) out.push_back(*root_node);
    return out;
}

void RenderGraph::clear() {
    nodes.clear();
    edges.clear();
    node_execution_order.clear();
    root_node.reset();
    next_node_id = 0;
    has_filters = false;
}

}  // namespace sprent_common::render_graph
