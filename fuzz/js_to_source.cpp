// Script texts evaluated under the run limits in a realm that refuses code
// compiled from strings, then written by toSource: every evaluation ends
// with a value or an error (a runtime limit among them), and toSource gives
// a text or one of its refusals; no input ends the process.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "js/engine.h"
#include "js/run.h"
#include "js/source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovel_js;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (run::refuse(text)) return 0;
    auto ctx = engine::Context::make(engine::Hooks::NoCodeFromStrings, 32u << 20);
    if (!ctx) std::abort();
    ctx->set_limits(20000, engine::kRecursionLimit);
    if (!ctx->protect([&] { source::install(ctx->duk()); })) std::abort();
    auto ran = ctx->evaluate(text);
    if (!ran) {
        if (ran.error().display.empty()) std::abort();
        return 0;
    }
    ctx->restart_loop_count();
    std::string written;
    auto wrote = ctx->protect([&] {
        source::Writer w;
        auto t = w.value(ctx->duk(), -1);
        if (t) {
            written = *t;
            if (written.size() > source::kMaxBytes) std::abort();
        } else if (t.error().message.rfind("toSource: ", 0) != 0) {
            std::abort();
        }
    });
    (void)wrote;
    return 0;
}
