// The printing tools: doc_print (the print-ready PDF saved or sent to a
// printer), the printer queries printers, printer_options and
// printer_papers, and the print-production colour tool doc_convert_colours.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "automation/automation.h"
#include "automation/error.h"
#include "trelk/print/job.h"

namespace dovel_automation::printing {

// The sheet size a print is laid out on and the media keyword sent with it.
struct Paper {
    double width = 0, height = 0;  // points
    std::optional<std::string> media;
};

// Sides given as numbers, in points.
inline constexpr double kMinPaperSide = 72;
inline constexpr double kMaxPaperSide = 14400;

// The "paper" argument as a named paper, one of the printer's papers, a size
// in points or a size with a unit; without one the printer's default paper,
// else US Letter.
std::expected<Paper, ToolError> resolve_paper(std::optional<std::string_view> paper,
                                              std::optional<std::string_view> printer);

enum class Duplex : std::uint8_t { Off, LongEdge, ShortEdge, Printer };

// The "duplex" text as a two-sided choice; cut-and-stack sheets print
// one-sided.
std::expected<Duplex, ToolError> job_duplex(std::string_view text, bool cut_stack);

// The print job of a doc_print call: the caller's options, copies, collate
// and grayscale read from `args`, the media keyword last. `grey_pictures`:
// the pages are already grey pictures.
std::expected<trelk_print::Job, ToolError> spool_job(const nlohmann::json& args, std::string_view printer,
                                                     std::string title, Duplex duplex,
                                                     const std::optional<std::string>& media,
                                                     bool grey_pictures);

Output doc_convert_colours(Automation& a, std::string_view tool, const nlohmann::json& args);
Output doc_print(Automation& a, std::string_view tool, const nlohmann::json& args);
Output printers(Automation& a, std::string_view tool, const nlohmann::json& args);
Output printer_options(Automation& a, std::string_view tool, const nlohmann::json& args);
Output printer_papers(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::printing
