// Services of the per-document state: the fault guard, the render worker
// count and the writable form of a document.
//
// Internal faults (broken invariants deep inside a reader, writer or script
// adapter) travel as exceptions and are caught only by `guard`; expected
// failures are values everywhere.
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace dovel_engine::doc_state {

// The text of a fault that interrupted a guarded step.
struct Fault {
    std::string text;
};

inline constexpr const char* kUnknownFault = "unknown error";

// The text of the exception in flight: its message when it carries one,
// otherwise "unknown error". Call only inside a catch handler.
std::string current_fault_text();

template <class R>
using Guarded = std::expected<R, Fault>;

// Runs `step` and returns its result unchanged, or the text of a fault that
// aborted it. Adds no words of its own, restores nothing and takes no lock.
template <class F>
auto guard(F&& step) -> Guarded<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    try {
        if constexpr (std::is_void_v<R>) {
            std::forward<F>(step)();
            return {};
        } else {
            return Guarded<R>(std::in_place, std::forward<F>(step)());
        }
    } catch (...) {
        return std::unexpected(Fault{current_fault_text()});
    }
}

// Worker count of a render pool for a machine that reports `processors`
// processors (0: not reported): 3 when unreported, 1 for one, otherwise the
// count capped at 8, less one.
unsigned render_threads_for(unsigned processors);

// The worker count for this machine; asks the system each time.
unsigned render_threads();

}  // namespace dovel_engine::doc_state
