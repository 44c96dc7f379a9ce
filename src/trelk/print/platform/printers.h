// The printer system the print library talks to: the printer devices and the
// default printer, what a printer offers (two-sided printing, its driver
// kind, its papers) and the body of the print-job worker. On this system it
// is CUPS (cups.h); tests put a system of their own in place.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trelk/print/job.h"
#include "trelk/print/progress.h"
#include "trelk/print/sheets/read.h"
#include "trelk/print/sheets/write.h"

namespace trelk_print::platform {

// A paper a printer offers, as the printer states it.
struct MediaOption {
    std::string name;     // what the printer calls it
    std::string keyword;  // its media keyword for a job ("" when it has none)
    // Points, width then height; none when the printer gives no size.
    std::optional<std::pair<double, double>> size;
    bool is_default = false;  // the paper of the printer's defaults
    friend bool operator==(const MediaOption&, const MediaOption&) = default;
};

// What the print-job worker is given, in this order.
struct WorkerInput {
    Printer printer;
    std::filesystem::path spool_path;
    Job job;
    const sheets::Sheets* sheets = nullptr;
    Cancel cancel;
    sheets::Bytes bytes;  // the print-ready PDF as the caller gave it
    double paper_width = 0, paper_height = 0;
    std::uint32_t sheet_count = 0;
    bool landscape = false;
    ProgressChannel* progress = nullptr;
};

// What a worker that succeeded sent.
struct Sent {
    std::optional<sheets::Repeat> repeat;  // the copies are in the spool PDF
    std::uint32_t jobs = 1;
    friend bool operator==(const Sent&, const Sent&) = default;
};

class Printers {
public:
    virtual ~Printers() = default;
    // The printer devices in the system's order (names as reported); the
    // error is the system's text.
    virtual std::expected<std::vector<std::string>, std::string> devices() = 0;
    // The default printer's name; none when there is none.
    virtual std::optional<std::string> default_printer() = 0;
    // Whether the printer's driver is an XPS one; none when unknown.
    virtual std::optional<bool> xps_driver(const Printer& device) = 0;
    // Whether the printer offers two-sided printing. By default the driver's
    // print capabilities are asked (windows.h).
    virtual std::optional<bool> two_sided(const Printer& device);
    // The printer's papers in its order; none when it can't be asked. By
    // default read from the driver's print capabilities.
    virtual std::optional<std::vector<MediaOption>> papers(const Printer& device);
    // The worker's body: runs on the print-job thread.
    virtual Result<Sent> print(const WorkerInput& input) = 0;
    // Whether this is the CUPS layer (its own support check and no driver
    // settings).
    virtual bool cups() const { return false; }
    // The first program printing needs that this system lacks.
    virtual std::optional<std::string> missing_program() { return std::nullopt; }
};

// The system in use: the machine's unless a test put its own in place.
Printers& printer_system();
// Puts `system` in place of the machine's (null puts the machine's back); it
// must outlive its use.
void use_printer_system(Printers* system);

}  // namespace trelk_print::platform
