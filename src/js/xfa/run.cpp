/*
 * Runs one script and turns what it did into an outcome. script_step picks the path: FormCalc is
 * parsed and interpreted directly over a host, while JavaScript is checked, given a realm and
 * handed to run_here. Both paths then move the host's records into the outcome and hand the node
 * table back for reuse. The Kept object carries passed texts, compiled forms, the realm image and
 * a spare realm from run to run. prepare and ready_next fill it between runs, so that a later run
 * can skip that work.
 */
#include "js/xfa/run.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "js/formcalc/interp.h"
#include "js/formcalc/parser.h"
#include "js/host.h"
#include "js/job.h"
#include "js/run.h"
#include "js/xfa/globals.h"
#include "js/xfa/host.h"

namespace dovel_js::xfa::run {

namespace {

// Compiles a run's code as eval code named "input" onto the stack's top,
// as every run and the compiling ahead of runs name it.
void compile_run_code(duk_context* d, const std::string& code) {
    // The compile call takes the file name from the stack and leaves the function in its place, so
    // the name has to be pushed first.
    duk_push_string(d, "input");
    duk_compile_lstring_filename(d, DUK_COMPILE_EVAL, code.data(), code.size());
}

// The bytecode of the function on the stack's top, which stays there.
std::string dumped_top(duk_context* d) {
    // Dumping replaces the function with its bytecode, so a duplicate is dumped and the original
    // stays callable.
    duk_dup_top(d);
    duk_dump_function(d);
    duk_size_t n = 0;
    const void* dumped = duk_get_buffer(d, -1, &n);
    // Copied before the pop, since the buffer belongs to the Duktape heap and may be freed once it
    // is off the stack.
    std::string bytes(static_cast<const char*>(dumped), n);
    duk_pop(d);
    return bytes;
}

// Shared by the whole process, so the image passed by the first caller of warm_up is the one that
// gets used there.
std::once_flag g_warm;

using Outcome = model::XfaOutcome;

// What a run's host recorded, moved into the outcome, and the value cut.
void take_records(Outcome& out, host::XHost& h) {
    // The notes are assigned before clip_result, which may add one about a cut result; assigned
    // later they would overwrite it. The caller must have set out.value by now, or there is
    // nothing to clip.
    out.notes = h.notes();
    out.effects = std::move(h.effects);
    out.console = std::move(h.console);
    model::clip_result(out);
}

Outcome javascript(const xfa_session::Script& script, const xfa_session::HostSettings& settings,
                   const std::function<void()>& started,
                   std::shared_ptr<const std::atomic<bool>> cancel, Kept* kept) {
    Outcome out;
    // A text over Kept::kMaxTextBytes is not remembered by keep_passed, so it goes through the
    // check again on each run.
    if (kept && kept->passed(script.source)) {
        ++kept->checks_skipped;
    } else if (auto refused = dovel_js::run::refuse(script.source)) {
        // run_here is not reached for a refused source, so the start is reported here.
        started();
        out.error = std::move(*refused);
        return out;
    } else if (kept) {
        kept->keep_passed(script.source);
    }
    engine::RealmImage* image = kept ? &kept->image : nullptr;
    warm_up(image);
    std::unique_ptr<engine::Context> ctx;
    if (kept && kept->next) {
        // Moving leaves next null, which lets ready_next make another realm after this run.
        ctx = std::move(kept->next);
        ++kept->realms_taken_ready;
    } else {
        ctx = engine::Context::make(engine::Hooks::CheckedCodeFromStrings, engine::kMemoryCap, image);
    }
    if (!ctx) {
        out.error = fmt::format(fmt::runtime(xfa_session::kCouldNotStart), session::kNoHeap);
        return out;
    }
    ctx->set_limits(script.loop_limit,
                    std::min(script.recursion_limit, xfa_session::kMaxRecursionLimit));
    ctx->set_cancel(std::move(cancel));
    // The host has to be in the context before run_here, whose globals and script work on it.
    host::install(*ctx,
                  std::make_shared<host::XHost>(script.form, true, script.event.som, settings));
    auto ran = run_here(*ctx, script.event, started, script.source, out.value, out.truthy, kept);
    // No early return on an error: the records made before the throw are still collected below.
    if (!ran) out.error = std::move(ran.error().display);
    if (auto h = host::take(*ctx)) {
        take_records(out, *h);
        host::recycle(std::move(h->nodes));
    }
    return out;
}

Outcome formcalc(const xfa_session::Script& script, const xfa_session::HostSettings& settings,
                 const std::function<void()>& started,
                 std::shared_ptr<const std::atomic<bool>> cancel) {
    Outcome out;
    started();
    if (script.source.size() > dovel_js::run::kMaxScriptBytes) {
        out.error = dovel_js::run::too_long_text(script.source.size());
        return out;
    }
    auto stmts = formcalc::parser::parse(script.source);
    if (!stmts) {
        out.error = std::move(stmts.error());
        return out;
    }
    host::XHost h(script.form, true, script.event.som, settings);
    // A limit that does not fit in nanoseconds becomes the longest duration, in effect no
    // deadline.
    const auto limit = script.limit.as_nanos().value_or(std::chrono::nanoseconds::max());
    formcalc::Interp interp(h, script.event, limit, script.loop_limit, script.recursion_limit);
    interp.cancel = std::move(cancel);
    auto r = interp.block(*stmts);
    if (r) {
        const auto v = interp.deref(std::move(r->second));
        out.value = interp.to_str(v);
        // A null result has a text but no truth value, so truthy stays unset for it; 0 gives "0"
        // and false.
        if (!interp.is_null(v)) out.truthy = interp.truthy(v);
    } else {
        out.error = std::move(r.error());
    }
    // Checked before the records are taken. A fresh outcome replaces the partly filled one, so no
    // value, effect or note from the overrun script gets out.
    if (interp.timed_out) {
        Outcome abandoned;
        abandoned.error = xfa_session::abandoned_text(script.limit);
        abandoned.fatal = true;
        return abandoned;
    }
    take_records(out, h);
    host::recycle(std::move(h.nodes));
    return out;
}

}  // namespace

// Set before the image is first used, so that the realm it copies from already holds the shared
// objects.
Kept::Kept() { image.prepare = globals::prepare; }

bool Kept::passed(std::string_view source) const {
    for (const std::string& t : texts_)
        if (t == source) return true;
    return false;
}

// Does not look for duplicates; callers ask passed() first. With 64 texts kept, a 65th drops the
// front one. Being found again does not make a text younger.
void Kept::keep_passed(std::string_view source) {
    if (source.size() > kMaxTextBytes) return;
    while (!texts_.empty() && (texts_.size() >= kMaxTexts || bytes_ + source.size() > kMaxBytes)) {
        bytes_ -= texts_.front().size();
        texts_.pop_front();
    }
    texts_.emplace_back(source);
    bytes_ += source.size();
}

// The pointer refers into the deque and holds until that entry is dropped, so use it before the
// next keep_compiled.
const std::string* Kept::compiled(std::string_view code) const {
    for (const auto& [text, bytes] : compiled_)
        if (text == code) return &bytes;
    return nullptr;
}

void Kept::keep_compiled(std::string_view code, std::string bytes) {
    const std::size_t size = code.size() + bytes.size();
    // The text and its bytecode count together. Without the second test, an entry larger than the
    // whole bound would empty the deque and still be added.
    if (code.size() > kMaxTextBytes || size > kMaxBytes) return;
    while (!compiled_.empty() &&
           (compiled_.size() >= kMaxTexts || compiled_bytes_ + size > kMaxBytes)) {
        compiled_bytes_ -= compiled_.front().first.size() + compiled_.front().second.size();
        compiled_.pop_front();
    }
    compiled_.emplace_back(std::string(code), std::move(bytes));
    compiled_bytes_ += size;
}

void warm_up(engine::RealmImage* image) {
    // A failed context creation also completes the once flag, so later calls do not try again.
    std::call_once(g_warm, [image] {
        auto ctx =
            engine::Context::make(engine::Hooks::CheckedCodeFromStrings, engine::kMemoryCap, image);
        if (!ctx) return;
        ctx->set_limits(engine::kLoopLimit, engine::kRecursionLimit);
        if (ctx->evaluate(kWarmUp)) duk_pop(ctx->duk());
    });
}

void ready_next(Kept& kept) {
    // A spare that was not taken is left in place; the node table is readied below in either case.
    if (!kept.next && kept.image.ready() && !kept.image.in_use())
        kept.next = engine::Context::make(engine::Hooks::CheckedCodeFromStrings, engine::kMemoryCap, &kept.image);
    host::ready_spare();
}

std::size_t prepare(const std::vector<std::string>& sources, Kept& kept, const std::function<bool()>& stop) {
    std::unique_ptr<engine::Context> ctx;
    std::size_t made = 0;
    // Counts positions in the list, skipped sources included. Going past the bound would push out
    // the forms kept first.
    for (std::size_t i = 0; i < sources.size() && i < Kept::kMaxTexts; ++i) {
        if (stop && stop()) break;
        const std::string& source = sources[i];
        if (source.size() > Kept::kMaxTextBytes || dovel_js::run::no_code(source)) continue;
        if (!kept.passed(source)) {
            if (dovel_js::run::refuse(source)) continue;
            kept.keep_passed(source);
        }
        // Made at the first source that needs compiling and shared by the rest. Compiling does not
        // run the code, so one source cannot affect the next. A spare realm is used up here.
        if (!ctx) {
            warm_up(&kept.image);
            ctx = kept.next ? std::move(kept.next)
                            : engine::Context::make(engine::Hooks::CheckedCodeFromStrings, engine::kMemoryCap,
                                                    &kept.image);
            if (!ctx) return made;
        }
        // The key is the rewritten text, as in run_here; keyed by the plain source, the lookup
        // there would miss.
        const std::string code = ctx->rewrite(source);
        if (kept.compiled(code)) continue;
        duk_context* d = ctx->duk();
        std::string bytes;
        const auto compiled = ctx->protect([&] {
            compile_run_code(d, code);
            bytes = dumped_top(d);
            duk_pop(d);
        });
        // A syntax error ends up here. For "1 +" the text stays marked as passed but has no
        // compiled form, so its run compiles it again and reports the error.
        if (!compiled) continue;
        kept.keep_compiled(code, std::move(bytes));
        ++made;
    }
    return made;
}

std::expected<void, engine::ScriptError> run_here(
    engine::Context& ctx, const model::XfaEvent& event, const std::function<void()>& started,
    std::string_view source, std::optional<std::string>& value, std::optional<bool>& truthy,
    Kept* kept) {
    duk_context* d = ctx.duk();
    if (auto put = ctx.protect([&] {
            globals::install(d, event);
            globals::install_node_globals(d);
        });
        !put)
        return put;
    // Called once the globals are in place, so their setup comes before the reported start of the
    // script.
    started();
    if (auto put = ctx.protect([&] {
            duk_push_global_object(d);
            duk_push_lstring(d, source.data(), source.size());
            duk_put_prop_string(d, -2, "__xfa_src");
            duk_pop(d);
        });
        !put)
        return put;
    // The source as eval code called with the current node as `this`: its
    // completion value is the result. Its loops count against the limit.
    engine::Value result;
    // The result is sorted inside the protected call but turned into text after it, so that a
    // throwing toString is not taken for a failure of the script.
    enum class Kind : std::uint8_t { Undefined, Null, Boolean, Other } kind = Kind::Undefined;
    bool flag = false;
    const std::string code = ctx.rewrite(source);
    const std::string* bytecode = kept ? kept->compiled(code) : nullptr;
    if (auto ran = ctx.protect([&] {
            if (bytecode) {
                // The function compiled from this very text before, in
                // another realm: loaded here it is that function again.
                void* buffer = duk_push_fixed_buffer(d, bytecode->size());
                // duk_load_function then replaces this buffer with a callable function.
                std::memcpy(buffer, bytecode->data(), bytecode->size());
                duk_load_function(d);
                ++kept->compilations_skipped;
            } else {
                compile_run_code(d, code);
                // Dumped before the call, while the function is still on the stack's top.
                if (kept) kept->keep_compiled(code, dumped_top(d));
            }
            // A method call expects the function and then its `this` value on the stack, here with
            // no arguments.
            duk_get_global_string(d, "__xfa_this");
            duk_call_method(d, 0);
            if (duk_is_undefined(d, -1))
                kind = Kind::Undefined;
            else if (duk_is_null(d, -1))
                kind = Kind::Null;
            else if (duk_is_boolean(d, -1)) {
                kind = Kind::Boolean;
                flag = duk_get_boolean(d, -1) != 0;
            } else {
                kind = Kind::Other;
                // Holds the value past the pop, for the conversion below. A Boolean object lands
                // here too: new Boolean(false) gives the text "false" and no truth value.
                result = engine::Value(d, -1);
            }
            duk_pop(d);
        });
        !ran)
        return ran;
    switch (kind) {
        case Kind::Undefined:
            break;
        case Kind::Null:
            value = std::string();
            break;
        case Kind::Boolean:
            value = flag ? "true" : "false";
            truthy = flag;
            break;
        case Kind::Other: {
            std::string text;
            const auto converted = ctx.protect([&] {
                result.push(d);
                text = dovel_js::host::text(d, -1);
                duk_pop(d);
            });
            // A failed conversion gives an empty text rather than an error, so the run still
            // counts as successful.
            value = converted ? std::move(text) : std::string();
            break;
        }
    }
    return {};
}

model::XfaOutcome script_step(const xfa_session::Script& script,
                              const xfa_session::HostSettings& settings,
                              const std::function<void()>& started,
                              std::shared_ptr<const std::atomic<bool>> cancel,
                              Kept* kept) {
    // The kept state goes to the JavaScript path alone; FormCalc parses its source on each run.
    return script.formcalc ? formcalc(script, settings, started, std::move(cancel))
                           : javascript(script, settings, started, std::move(cancel), kept);
}

}  // namespace dovel_js::xfa::run
