// The spool front: the program's one door to printers. It lists printers
// and print queues, a printer's papers and default paper, asks whether a
// printer prints two-sided or has an XPS driver, and sends a print-ready PDF
// through the print library. Every operation first checks that this system
// has what printing needs (the CUPS programs here; the two Windows system
// components on the Windows road) and degrades to an empty or unknown answer,
// or for sending to a refusal, when it lacks them. Operations that talk to
// printers run under `PRINT_TICKET_PROVIDER`; a submission holds it until
// its job has been sent.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cos/bytes.h"
#include "print/error.h"
#include "trelk/print/job.h"
#include "trelk/print/platform/printers.h"

namespace dovel_print::spool {

using error::PrintError;

// Serialises printer queries and whole submissions. Never taken inside the
// print library's own driver lock.
extern std::mutex PRINT_TICKET_PROVIDER;

// A paper of a printer, sizes in points rounded to 0.01.
struct PrinterPaper {
    std::string name;
    double width = 0, height = 0;
    friend bool operator==(const PrinterPaper&, const PrinterPaper&) = default;
};

struct PaperInfo {
    std::vector<PrinterPaper> papers;      // in the printer's order
    std::optional<PrinterPaper> default_;  // what the printer's defaults select
    friend bool operator==(const PaperInfo&, const PaperInfo&) = default;
};

// Papers a printer may list: each side within these bounds (points).
inline constexpr double kMinPaperSide = 72;
inline constexpr double kMaxPaperSide = 14400;
// Two papers of one name closer than this a side are one (points).
inline constexpr double kSamePaper = 0.1;
// A default paper takes the name of a listed paper this close a side.
inline constexpr double kDefaultPaperSlack = 1;

// The first Windows system component printing needs that is missing
// ("SystemRoot", else "windir", is the Windows folder); none when both are
// there or neither variable is set.
std::optional<std::string> missing_print_dll();

std::vector<trelk_print::Printer> printers();
std::vector<trelk_print::Printer> printer_queues();
std::vector<PrinterPaper> printer_papers(const std::string& name);
PaperInfo printer_paper_info(const std::string& name);
std::optional<PrinterPaper> printer_default_paper(const std::string& name);
std::optional<bool> two_sided(const std::string& name);
std::optional<bool> xps_driver(const std::string& name);
bool gdi_driver(const std::string& name);

std::expected<std::string, PrintError> submit(const dovel_cos::bytes::Buffer& pdf, const trelk_print::Job& job);

// The pure steps, for their tests.

// The paper list from what a printer offers: each option sized (the paper
// table's row for its media keyword first, else the size it states), kept
// within the bounds, rounded, and dropped when an earlier entry has its name
// and a size within kSamePaper.
std::vector<PrinterPaper> paper_list(const std::vector<trelk_print::platform::MediaOption>& offered);
// The size of an option: its media keyword's row of the paper table, else
// the size the printer states.
std::optional<std::pair<double, double>> option_size(const trelk_print::platform::MediaOption& option);
// The default paper of a size: named after the first listed paper within
// kDefaultPaperSlack in either orientation, else the paper table's row within
// its tolerance, else "".
PrinterPaper default_paper(const std::vector<PrinterPaper>& papers, double width, double height);

// The two-sided default a settings block holds.
enum class DriverSides : std::uint8_t { NotSet, OneSided, LongEdge, ShortEdge };
std::expected<DriverSides, std::string> duplex_default(std::span<const std::uint8_t> settings);

}  // namespace dovel_print::spool
