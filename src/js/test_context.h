// Test helpers: a realm under the worker's limits, evaluating a script to
// the text of its completion value or its error's display text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "js/engine.h"
#include "js/host.h"

namespace dovel_js::testing {

struct Ran {
    bool ok = false;
    std::string text;  // completion value as text, or the error's display text
    engine::Limit limit = engine::Limit::None;
};

inline std::unique_ptr<engine::Context> realm(engine::Hooks hooks = engine::Hooks::NoCodeFromStrings,
                                              std::size_t cap = engine::kMemoryCap) {
    auto c = engine::Context::make(hooks, cap);
    if (c) c->set_limits(engine::kLoopLimit, engine::kRecursionLimit);
    return c;
}

inline Ran run(engine::Context& c, std::string_view source, bool rewrite = true) {
    c.restart_loop_count();
    auto r = c.evaluate(source, "input", rewrite);
    if (!r) return {false, r.error().display, r.error().limit};
    Ran out{true, {}, engine::Limit::None};
    auto conv = c.protect([&] { out.text = host::text(c.duk(), -1); });
    duk_pop(c.duk());
    if (!conv) return {false, conv.error().display, conv.error().limit};
    return out;
}

inline Ran run(std::string_view source, engine::Hooks hooks = engine::Hooks::NoCodeFromStrings) {
    auto c = realm(hooks);
    return run(*c, source);
}

}  // namespace dovel_js::testing
