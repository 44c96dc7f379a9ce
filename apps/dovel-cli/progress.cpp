/*
 * Rewrites one progress line on standard error; step() notes in drawn_ that a terminal line is
 * pending, which line_start() and finish() use to erase it.
 */
#include "progress.h"

#include <fmt/format.h>
#include <unistd.h>

#include "platform/fd.h"

namespace dovel_cli::progress {

Progress::Progress(bool forced) : terminal_(::isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {
    on_ = forced || terminal_;
}

void Progress::step(std::size_t done, std::size_t total, std::string_view file) {
    if (!on_) return;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
    std::string text = step_text(done, total, file, elapsed);
    // Carriage return plus erase-to-end-of-line, so a shorter text leaves no tail of a longer one.
    text = terminal_ ? "\r\x1b[K" + text : text + "\n";
    (void)dovel_platform::write_all(STDERR_FILENO, text);
    drawn_ = terminal_;
}

std::string_view Progress::line_start() const { return drawn_ ? "\r\x1b[K" : ""; }

void Progress::finish() {
    if (drawn_) (void)dovel_platform::write_all(STDERR_FILENO, "\r\x1b[K");
    // A second finish() then writes nothing.
    drawn_ = false;
}

std::string step_text(std::size_t done, std::size_t total, std::string_view file, std::chrono::seconds elapsed) {
    // `done` counts from 0: 2 of 10 prints [3/10].
    return fmt::format("[{}/{}] {} ({} s)", done + 1, total, file, elapsed.count());
}

}  // namespace dovel_cli::progress
