// Printing on Linux through CUPS: a thin layer over the cups-client
// programs `lpstat` (the queues and the default queue), `lpoptions` (a
// queue's options) and `lp` (the job). Each is found on PATH and run with an
// argument vector, no shell, untranslated (LC_ALL=C), with its standard error
// joined to its output, for at most 30 seconds and kMaxOutput bytes. A
// failure to run, a time-out or a non-zero exit makes a question unanswered.
// The readers of their answers treat the text as untrusted.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trelk/print/platform/printers.h"

namespace trelk_print::cups {

// How long one program may run.
inline constexpr std::chrono::milliseconds kRunLimit{30'000};
// Test seam: a shorter limit in place of kRunLimit (zero puts it back).
void set_run_limit_for_tests(std::chrono::milliseconds limit);

// The longest part of the job's title passed to `lp` (bytes, cut at a
// character boundary): CUPS keeps job names of at most 255 bytes.
inline constexpr std::size_t kMaxTitle = 255;
// The longest part of a refusal quoted in the error (characters).
inline constexpr std::size_t kMaxQuoted = 200;
// The programs printing needs, in the order they are looked for.
inline constexpr std::string_view kPrograms[] = {"lp", "lpstat", "lpoptions"};

// One line "KEY/Label: a *b c" of `lpoptions -l`.
struct Option {
    std::string key;
    std::string label;
    std::vector<std::string> choices;
    std::optional<std::size_t> marked;  // the choice written with "*"
    friend bool operator==(const Option&, const Option&) = default;
};

// The queue names of `lpstat -e`, one a line, in order.
std::vector<std::string> read_queues(std::string_view text);
// The default queue of `lpstat -d` ("system default destination: NAME").
std::optional<std::string> read_default(std::string_view text);
// The option lines of `lpoptions -l`; other lines are skipped.
std::vector<Option> read_options(std::string_view text);
// The size in points a media keyword states: a PWG name ending "_{w}x{h}in"
// or "_{w}x{h}mm", or "w{w}h{h}" in points.
std::optional<std::pair<double, double>> keyword_size(std::string_view keyword);
// The papers among the options: the PageSize choices (else the media ones),
// in order, the "*" choice marked as the default.
std::vector<platform::MediaOption> read_papers(const std::vector<Option>& options);
// Two-sided printing: yes when Duplex or sides offers a choice other than
// None or one-sided, else no.
bool reads_two_sided(const std::vector<Option>& options);

// The value of a "-o KEY=VALUE" option: double-quoted, with "\", '"' and
// "'" escaped, so that it stays one option.
std::string quoted_value(std::string_view value);
// The title as passed to `lp`: NUL bytes dropped, then at most kMaxTitle
// bytes of whole characters (a byte of no valid sequence counts as one).
std::string lp_title(std::string_view title);
// The arguments of the `lp` run for a job.
Result<std::vector<std::string>> lp_arguments(const std::filesystem::path& lp, const Job& job,
                                              const std::string& printer, const std::filesystem::path& spool);
// The outcome of `lp`: success when its answer holds "request id is ",
// else "the printer did not take the job: {}" with its first line.
Result<void> read_lp_answer(std::string_view output, std::optional<int> exit_code);

// The refusal when a program printing needs is missing.
Error missing_cups(std::string_view program);

class Cups : public platform::Printers {
public:
    std::expected<std::vector<std::string>, std::string> devices() override;
    std::optional<std::string> default_printer() override;
    std::optional<bool> xps_driver(const Printer&) override { return std::nullopt; }
    std::optional<bool> two_sided(const Printer& device) override;
    std::optional<std::vector<platform::MediaOption>> papers(const Printer& device) override;
    Result<platform::Sent> print(const platform::WorkerInput& input) override;
    bool cups() const override { return true; }
    std::optional<std::string> missing_program() override;
};

}  // namespace trelk_print::cups
