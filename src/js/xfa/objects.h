// The script objects of an XFA run: node objects (a subform, field,
// exclusion group, draw, area or the form root), property objects (one
// element below a node), the lists of them, and the SOM resolvers. Every
// object is a thin view made fresh on each read: a node object knows only
// its node id, a property object its node id and property path; reads go to
// the run's host (installed in the engine context) and every change is
// handed to it. All functions here run inside native calls of the engine
// and push their result; script-visible failures are thrown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "duktape.h"

namespace dovel_js::xfa::nodes {

inline constexpr const char* kNotNode = "not an XFA node";

// Pushes a new node object for the node id.
void node_object(duk_context* ctx, std::uint64_t node);
// The node id of a node object (or of any object whose "__xfaNode" is a
// number of at least 0); throws "not an XFA node" otherwise.
std::uint64_t node_index(duk_context* ctx, duk_idx_t idx);
// Pushes a node list object over the ids.
void list_object(duk_context* ctx, const std::vector<std::uint64_t>& ids);
// Pushes a sink object: any read gives another sink, writes store nothing.
void sink(duk_context* ctx);
// Pushes the resolveNode (many: resolveNodes) function starting at a node.
void resolver(duk_context* ctx, std::uint64_t start, bool many);

duk_ret_t node_get(duk_context* ctx);
duk_ret_t node_set(duk_context* ctx);
duk_ret_t node_has(duk_context* ctx);
duk_ret_t node_to_string(duk_context* ctx);
duk_ret_t sink_get(duk_context* ctx);

}  // namespace dovel_js::xfa::nodes

namespace dovel_js::xfa::props {

inline constexpr const char* kNotProperty = "not an XFA property";
// Steps a live property object's path may have.
inline constexpr std::size_t kMaxObjectSteps = 8;

// The operations a bound method runs over its (node, path).
enum class Op : int {
    ToString,
    GetElement,
    ResolveOne,
    ResolveMany,
    GetAttribute,
    SetAttribute,
    IsPropertySpecified
};

// Pushes the property object of (node, path); the absent property object
// for a path of more than 8 steps.
void prop_object(duk_context* ctx, std::uint64_t node, std::string_view path);
// Pushes the absent property object.
void empty(duk_context* ctx);
// The (node, path) of a property object; throws "not an XFA property".
std::pair<std::uint64_t, std::string> prop_ref(duk_context* ctx, duk_idx_t idx);
// Pushes a bound method over the target at `target` (an object carrying
// "__xfaPropNode" and "__xfaPropPath").
void method(duk_context* ctx, Op op, duk_idx_t target);
// Pushes a bound method over the node itself (the empty path).
void node_method(duk_context* ctx, Op op, std::uint64_t node);
// Pushes a list object over (node, path) entries.
void list_object(duk_context* ctx, const std::vector<std::pair<std::uint64_t, std::string>>& entries);
// Pushes the list object of an element's children (or of an items
// element's entries).
void nodes_object(duk_context* ctx, std::uint64_t node, std::string_view path);
// The tag of a property path (its last step's name) and the SOM expression
// of a property: the node's followed by ".name[index]" for each step.
std::string tag_of(std::string_view path);
std::string som_of(std::string_view node_som, std::string_view path);
// Throws the GeneralError "operation failed".
[[noreturn]] void general_error(duk_context* ctx);

duk_ret_t prop_get(duk_context* ctx);
duk_ret_t prop_set(duk_context* ctx);
duk_ret_t prop_has(duk_context* ctx);
duk_ret_t empty_get(duk_context* ctx);

}  // namespace dovel_js::xfa::props
