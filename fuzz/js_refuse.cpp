// Script texts through the source pre-check and the loop rewrite: the
// pre-check answers one of its two texts or nothing; a text it accepts is
// compiled as written and rewritten, and the rewritten text compiles
// whenever the text as written did, with the same number of lines.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "js/engine.h"
#include "js/run.h"

namespace {

std::size_t lines(std::string_view s) {
    std::size_t n = 1;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] == '\n' || (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n'))) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovel_js;
    static std::unique_ptr<engine::Context> ctx;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto why = run::refuse(text);
    if (why && *why != run::kTooDeep && why->rfind("the script is too long (", 0) != 0) std::abort();
    const std::string rewritten = engine::rewrite_loops(text, "__dovel_loop_T");
    if (lines(rewritten) != lines(text)) std::abort();
    if (why) return 0;
    if (!ctx || ctx->memory_exceeded()) ctx = engine::Context::make(engine::Hooks::NoCodeFromStrings, 64u << 20);
    if (!ctx) std::abort();
    const auto plain = ctx->compile(text, false);
    const auto with_counter = ctx->compile(text, true);
    if (plain && !with_counter) std::abort();
    return 0;
}
