// The progress line of long commands (check, batch) on standard error: on a
// terminal one line drawn again in place for each file; with --progress
// elsewhere (a log file, a pipe), one line a file; otherwise nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace dovel_cli::progress {

class Progress {
public:
    // On when `forced` or when standard error is a terminal.
    explicit Progress(bool forced);
    // The file `done` + 1 of `total` is starting.
    void step(std::size_t done, std::size_t total, std::string_view file);
    // What a line written to standard error between steps starts with, so
    // that it does not run into the line drawn in place.
    std::string_view line_start() const;
    // Ends a line drawn in place.
    void finish();

private:
    bool on_ = false;
    bool terminal_ = false;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
};

// The text of one step: "[3/10] in/a.pdf (12 s)".
std::string step_text(std::size_t done, std::size_t total, std::string_view file, std::chrono::seconds elapsed);

}  // namespace dovel_cli::progress
