// Running one XFA script on the session's worker: the source checked, a
// fresh engine context (JavaScript) or FormCalc interpreter, a fresh host
// over the form snapshot, the script run, and the host's records and the
// script's result turned into an outcome. What a failed script recorded is
// still returned; only a FormCalc script that passed its deadline loses
// its records (it then ends the session like an overrunning one).
//
// The JavaScript source runs as eval code whose `this` is the current
// node's object, its completion value the result; it sees the global
// objects, the node globals of its scope and "__xfa_src" (its own text).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "js/engine.h"
#include "js/xfa/model.h"
#include "js/xfa_session.h"

namespace dovel_js::xfa::run {

// The evaluation that warms the engine up.
inline constexpr const char* kWarmUp = "(function () { return eval('0'); }).call({})";

// What a script worker keeps across its runs: the image each script's realm
// starts from, and the texts that passed the source check lately (the check
// reads only the text, so a text that passed passes again).
struct Kept {
    // The image's realms are prepared with the run's objects that are the
    // same for every run (globals::prepare).
    Kept();
    engine::RealmImage image;
    // Whether `source` is one of the passed texts kept.
    bool passed(std::string_view source) const;
    // Keeps a text that passed; the oldest go first past 64 texts or
    // 1 MiB, and a text over 64 KiB is not kept.
    void keep_passed(std::string_view source);
    // Checks answered from the kept texts (a work count for tests).
    std::uint64_t checks_skipped = 0;

    // The engine's compiled form of a script text as it was compiled last
    // (the text with its loops rewritten), none when not kept.
    const std::string* compiled(std::string_view code) const;
    // Keeps a text's compiled form, within the same bounds as the passed
    // texts (64 texts, 1 MiB with their compiled forms, no text over 64 KiB).
    void keep_compiled(std::string_view code, std::string bytes);
    // Compilations replaced by loading a kept compiled form (a work count
    // for tests).
    std::uint64_t compilations_skipped = 0;

    // A realm made from the image ahead of the next run, which takes it as
    // it would take one made then (see `ready_next`).
    std::unique_ptr<engine::Context> next;
    // Runs that took a realm made ahead (a work count for tests).
    std::uint64_t realms_taken_ready = 0;

    static constexpr std::size_t kMaxTexts = 64;
    static constexpr std::size_t kMaxBytes = 1u << 20;
    static constexpr std::size_t kMaxTextBytes = 1u << 16;

private:
    std::deque<std::string> texts_;
    std::size_t bytes_ = 0;
    std::deque<std::pair<std::string, std::string>> compiled_;
    std::size_t compiled_bytes_ = 0;
};

// Builds a context and evaluates the warm-up text, once per process. With
// an image, the context is built with it, so that the image is set up
// before the first script.
void warm_up(engine::RealmImage* image = nullptr);

// Checks and compiles JavaScript sources ahead of their runs, as the first
// run of each would: a source that passes the check is kept as passed, and
// its compiled form (compiled in a realm of the image, the text's loops
// rewritten there) is kept. A source that fails is left for its run to
// report; sources without code, and those past the kept texts' bounds, are
// left out. It stops before the next source once `stop` answers true (a
// script is waiting). The number of compiled forms kept.
std::size_t prepare(const std::vector<std::string>& sources, Kept& kept,
                    const std::function<bool()>& stop = {});

// Readies what the next JavaScript run starts from, once a run is answered
// and before the next is asked for: a realm copied from the image (none
// when the image is not ready or is in use) and the node table copied into
// the recycled storage (host::ready_spare).
void ready_next(Kept& kept);

// Runs `source` in a context whose host is installed: the global objects
// and node globals, `started` called, "__xfa_src" defined, the source
// evaluated. The result's text (null: the empty text; undefined: none) and
// a boolean result's truth are stored. With `kept`, a text compiled before
// is loaded from its kept compiled form instead of being compiled again
// (the same function: its code, constants, names, lines and flags), and a
// text compiled now is kept.
std::expected<void, engine::ScriptError> run_here(
    engine::Context& ctx, const model::XfaEvent& event, const std::function<void()>& started,
    std::string_view source, std::optional<std::string>& value, std::optional<bool>& truthy,
    Kept* kept = nullptr);

// The worker's script step: the JavaScript or FormCalc path, `started`
// called when the script's own code begins (at once for FormCalc, for a
// refused JavaScript source too); the engine and the interpreter stop at
// their next check once `cancel` is set. With `kept` (the worker's), a
// JavaScript context is made with its image and a source it saw pass the
// check is not checked again.
model::XfaOutcome script_step(const xfa_session::Script& script,
                              const xfa_session::HostSettings& settings,
                              const std::function<void()>& started,
                              std::shared_ptr<const std::atomic<bool>> cancel = nullptr,
                              Kept* kept = nullptr);

}  // namespace dovel_js::xfa::run
