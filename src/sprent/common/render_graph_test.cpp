/*
 * Builds a root with two nested filter layers, reads the execution order at several points and
 * checks that clear() returns the graph to its starting state.
 */
#include "sprent/common/render_graph.h"

#include <gtest/gtest.h>

#include "sprent/common/filter.h"

namespace sprent_common::render_graph {
namespace {

TEST(RenderGraph, NodesOrderAndClear) {
    RenderGraph g;
    EXPECT_TRUE(g.execution_order().empty());
    const auto root = g.add_node(RootLayer{0, {{0, 0, 4, 4}}});
    EXPECT_EQ(root, 0u);
    // The root is listed without having been recorded.
    EXPECT_EQ(g.execution_order(), (std::vector<std::size_t>{0}));
    EXPECT_FALSE(g.has_filters);
    auto f = std::make_shared<const filter::Filter>();
    const auto outer = g.add_node(FilterLayer{1, f, {}, {}});
    const auto inner = g.add_node(FilterLayer{2, f, {}, {}});
    g.add_edge(outer, root, {1});
    g.add_edge(inner, outer, {2});
    EXPECT_TRUE(g.has_filters);
    // Inner layers are recorded first, as they are popped; the root runs last.
    g.record_node_for_execution(inner);
    g.record_node_for_execution(outer);
    // Ids follow the order of adding, root 0, outer 1, inner 2, and recording reverses the two
    // filters.
    EXPECT_EQ(g.execution_order(), (std::vector<std::size_t>{2, 1, 0}));
    EXPECT_EQ(g.edges.size(), 2u);
    g.clear();
    EXPECT_TRUE(g.execution_order().empty());
    EXPECT_TRUE(g.nodes.empty());
    EXPECT_FALSE(g.has_filters);
    // Numbering starts again at 0 after clear().
    EXPECT_EQ(g.add_node(RootLayer{}), 0u);
}

}  // namespace
}  // namespace sprent_common::render_graph
