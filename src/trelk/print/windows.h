// The driver's side of a print ticket: the job's ticket composed for one
// printer's driver, merged and validated by the driver, respelled in the
// driver's prefixes and checked; whether a printer prints two-sided; and
// the respelling itself. Every call to the Print Ticket provider is made
// under `PRINT_TICKET_PROVIDER`, never held across the XML work.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trelk/print/job.h"
#include "trelk/print/ticket.h"

namespace trelk_print::windows {

// Serialises every Print Ticket provider session of the print library.
extern std::mutex PRINT_TICKET_PROVIDER;

struct DriverTicket {
    std::string bytes;
    std::uint32_t media_width = 0;  // microns, as the driver confirmed them
    std::uint32_t media_height = 0;
};

// The validated ticket for a job on `device`, for sheets of width x height
// points.
Result<DriverTicket> driver_ticket(const Printer& device, const Job& job, double width, double height, bool landscape);
ticket::Tri two_sided(const Printer& device);
// The ticket in the driver's own prefixes, or the ticket as given.
std::string in_drivers_spelling(const Printer& device, std::string text);

// The Print Schema reader: the text as a document whose root is the
// framework element `root` ("PrintCapabilities" or "PrintTicket").
std::expected<xml::Doc, std::string> schema_document(std::string_view text, std::string_view root);

// The printer devices in the system's order, each asked `question`, then
// those whose name is empty or white space only dropped (a kept name keeps
// its spaces); every device is asked. The error is the enumeration's.
using Answered = std::vector<std::pair<std::string, std::optional<bool>>>;
std::expected<Answered, std::string> spooler_list(const std::function<std::optional<bool>(const Printer&)>& question);

// "the print job could not be written: {}" with the system's text.
Error spool_file_error(std::string_view system_text);

}  // namespace trelk_print::windows
