// The global objects an XFA script sees: `xfa` (form, host, layout, event,
// datasets, record, template and the resolvers), `app`, `console`, `util`,
// `event`, `__xfa_this`, and one global per named node in the current
// node's scope. Almost every function records an effect on the run's host;
// nothing is shown, printed or opened while the script runs.
#pragma once

#include <string_view>

#include "duktape.h"
#include "js/xfa/model.h"

namespace dovel_js::xfa::globals {

// Scope nodes the node globals walk above the current node.
inline constexpr int kMaxScopeAncestors = 64;

// Installs `xfa`, `event`, `__xfa_this`, `app`, `console` and `util` for a
// run of `event` (its name, new text and previous text) on the run's
// current node. Runs inside a native call; throws without a host.
void install(duk_context* ctx, const model::XfaEvent& event);
// Builds the objects `install` makes the same for every run (`xfa.layout`,
// `app`, `console` and `util`) and keeps them in the heap's stash, where
// `install` takes each (once) instead of building it. A realm prepared so
// before it is copied gives each copy its own objects, as yet unseen.
void prepare(duk_context* ctx);
// Installs the node globals of the current node's scope: each child name
// once (nearer scopes first), reserved names skipped, a repeatable child
// also as "_" + name holding its instance manager.
void install_node_globals(duk_context* ctx);
// Whether a node name may become a global: an ASCII identifier that is not
// one of the common keywords.
bool is_identifier(std::string_view text);
// Whether a name is kept for the script's own globals.
bool is_reserved(std::string_view name);

// Records a recalculation request; returns undefined.
duk_ret_t recalculate(duk_context* ctx);
// Records a relayout request; returns undefined.
duk_ret_t relayout(duk_context* ctx);

}  // namespace dovel_js::xfa::globals
