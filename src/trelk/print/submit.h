// The print library's top level: printing a print-ready PDF on a printer
// (the `submit` family), the printer lists and the questions asked of one
// printer, and the spool file's name. A submission reads and checks the PDF,
// finds the printer, makes a private temporary folder ("trelk-print-" and six
// characters, removed whatever the outcome) and runs the printer system's
// worker on a thread named "print job", whose progress reaches the caller's
// callback on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trelk/print/job.h"

namespace trelk_print {

using ProgressCallback = std::function<void(std::uint32_t done, std::uint32_t total)>;

// The longest part of a title a spool file name keeps (characters).
inline constexpr std::size_t kMaxSpoolNameCharacters = 100;

Result<std::string> submit(std::span<const std::uint8_t> pdf, const Job& job);
Result<std::string> submit_with_progress(std::span<const std::uint8_t> pdf, const Job& job,
                                         const ProgressCallback& progress);
Result<std::string> submit_cancellable(std::span<const std::uint8_t> pdf, const Job& job,
                                       const ProgressCallback& progress, const Cancel& cancel);

// Every printer, each asked whether it prints two-sided.
std::vector<Printer> printers();
// Every printer, nothing asked of it.
std::vector<Printer> printer_queues();
// None when the printers can't be listed or none has exactly this name.
std::optional<bool> two_sided(std::string_view name);
std::optional<bool> xps_driver(std::string_view name);

// The spool file's name for a job title.
std::string spool_file_name(std::string_view title);

}  // namespace trelk_print
