/*
 * Wraps the print library behind a support check and one process-wide lock, and turns raw driver
 * or CUPS answers into paper lists, default papers and two-sided defaults. Paper data flows from
 * the options a printer offers through sizing, bounds and duplicate removal, and that list then
 * lends its names to the default paper. A submission fills in the driver's two-sided default where
 * needed, tries to make font names distinct within a budget, and hands the bytes over. The
 * file-local helpers that query printers take no lock themselves and count on the calling function
 * holding it.
 */
#include "print/spool.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "cos/budget.h"
#include "print/font_names.h"
#include "print/settings.h"
#include "trelk/print/submit.h"
#include "trelk/winprint_gdi/gdi.h"
#include "trelk/winprint_gdi/windows.h"

namespace dovel_print::spool {

// Not recursive: a function here that holds it must call the print library directly, since calling
// a locking sibling such as two_sided would lock it twice on one thread.
std::mutex PRINT_TICKET_PROVIDER;

namespace {

using trelk_print::platform::MediaOption;
using trelk_print::platform::printer_system;
namespace gdi = trelk_winprint_gdi;

// Rounds to two decimals, so 595.276 becomes 595.28.
double round2(double v) { return std::round(v * 100) / 100; }

// The first program or component printing needs that this system lacks.
std::optional<std::string> missing_support() {
    if (printer_system().cups()) return printer_system().missing_program();
    return missing_print_dll();
}

// What the printer of that exact name offers; none when it can't be asked.
std::optional<std::vector<MediaOption>> offered(const std::string& name) {
    // The name must match a listed device exactly, so papers are only asked of a printer the
    // system reports. An unreadable device list and an unknown name both give nullopt.
    auto devices = printer_system().devices();
    if (!devices) return std::nullopt;
    for (const std::string& d : *devices)
        if (d == name) return printer_system().papers(trelk_print::Printer{d, false, std::nullopt});
    return std::nullopt;
}

// The paper size the printer's default settings select, from its driver.
std::optional<std::pair<double, double>> driver_default_size(const std::string& name) {
    auto settings = gdi::windows::properties(name, std::nullopt, nullptr, false);
    // Two layers are tested: the call may fail, or succeed without yielding settings. Either way
    // the default size is unknown.
    if (!settings || !*settings) return std::nullopt;
    auto dc = gdi::windows::Dc::create(name, **settings, false);
    if (!dc) return std::nullopt;
    auto page = dc->page();
    if (!page) return std::nullopt;
    return std::pair(page->paper_width, page->paper_height);
}

void log_unresolved_sides(std::string_view why) {
    std::fprintf(stderr, "%s\n",
                 fmt::format("could not resolve the printer's two-sided default; leaving duplex unspecified: {}", why)
                     .c_str());
}

// The job with the driver's two-sided default filled in, when the job
// leaves its sides to the printer (the Windows road only: a CUPS queue
// applies its own default).
trelk_print::Job with_driver_sides(const trelk_print::Job& job) {
    std::optional<std::string> printer = job.printer;
    if (!printer) printer = gdi::default_printer();
    // With neither a named nor a default printer there is no driver to ask, so the job goes on
    // unchanged.
    if (!printer) return job;
    std::optional<DriverSides> found;
    auto settings = gdi::windows::properties(*printer, std::nullopt, nullptr, false);
    if (!settings) {
        log_unresolved_sides(settings.error().message());
    } else if (!*settings) {
        log_unresolved_sides("the printer driver gave no settings");
    } else if (auto d = duplex_default((*settings)->bytes()); !d) {
        log_unresolved_sides(d.error());
    } else {
        found = *d;
    }
    // From here the job names its printer explicitly, even if the lookup failed, so it goes to the
    // same printer whose settings were read.
    trelk_print::Job out = job;
    out.printer = printer;
    if (found == DriverSides::OneSided) out.sides = 0;
    // Two-sided output is set only when the printer is positively reported as capable; false or
    // unknown leaves sides as the job had them. The print library is called directly because
    // submit already holds the lock.
    if ((found == DriverSides::LongEdge || found == DriverSides::ShortEdge) &&
        trelk_print::two_sided(*printer) == std::optional<bool>(true))
        out.sides = found == DriverSides::LongEdge ? 1 : 2;
    return out;
}

}  // namespace

std::optional<std::string> missing_print_dll() {
    const char* root = std::getenv("SystemRoot");
    if (!root) root = std::getenv("windir");
    if (!root) return std::nullopt;
    const std::filesystem::path system32 = std::filesystem::path(root) / "System32";
    for (const char* file : {"windows.data.pdf.dll", "prntvpt.dll"}) {
        std::error_code ec;
        // The error_code overload keeps a file system error from throwing; a file that cannot be
        // checked counts as missing.
        if (!std::filesystem::is_regular_file(system32 / file, ec) || ec) return std::string(file);
    }
    return std::nullopt;
}

std::optional<std::pair<double, double>> option_size(const MediaOption& option) {
    // An option without a keyword skips the table, so it cannot match a row whose media is blank.
    if (!option.keyword.empty())
        for (const settings::Paper& row : settings::kPapers)
            if (row.media == option.keyword) return std::pair(row.width, row.height);
    return option.size;
}

std::vector<PrinterPaper> paper_list(const std::vector<MediaOption>& offered_papers) {
    std::vector<PrinterPaper> out;
    for (const MediaOption& o : offered_papers) {
        const auto size = option_size(o);
        if (!size) continue;
        const auto [w, h] = *size;
        // Written as a negated range test so that NaN, which fails every comparison, is dropped
        // too. Bounds are inclusive and apply before rounding: 72 stays, while 71.999 goes
        // although it would round to 72.
        if (!(w >= kMinPaperSide && w <= kMaxPaperSide && h >= kMinPaperSide && h <= kMaxPaperSide)) continue;
        PrinterPaper p{o.name, round2(w), round2(h)};
        // Name and both sides must agree. "A4" at 595.28 x 841.89 and again at 595.3 x 841.9
        // collapse into the first; the same size under another name stays.
        const bool seen = std::any_of(out.begin(), out.end(), [&](const PrinterPaper& e) {
            return e.name == p.name && std::fabs(e.width - p.width) <= kSamePaper &&
                   std::fabs(e.height - p.height) <= kSamePaper;
        });
        if (!seen) out.push_back(std::move(p));
    }
    return out;
}

PrinterPaper default_paper(const std::vector<PrinterPaper>& papers, double width, double height) {
    PrinterPaper d{"", round2(width), round2(height)};
    const auto near = [](double a, double b) { return std::fabs(a - b) <= kDefaultPaperSlack; };
    for (const PrinterPaper& p : papers)
        if ((near(p.width, d.width) && near(p.height, d.height)) || (near(p.width, d.height) && near(p.height, d.width))) {
            // Only the name is borrowed; size and orientation remain those asked for. A default of
            // 841.89 x 595.28 beside a listed "A4" of 595.28 x 841.89 becomes "A4", still 841.89
            // wide.
            d.name = p.name;
            return d;
        }
    // Keeps NaN and infinity out of the table lookup; such a size keeps an empty name.
    if (std::isfinite(d.width) && std::isfinite(d.height))
        if (auto row = settings::match_paper(d.width, d.height)) d.name = std::string(settings::kPapers[*row].name);
    return d;
}

std::expected<DriverSides, std::string> duplex_default(std::span<const std::uint8_t> block) {
    static constexpr std::string_view kInvalid =
        "the printer driver returned an invalid two-sided default; check its printing preferences";
    // Must come before the field reads, because the flags value below is dereferenced without a
    // check of its own.
    if (block.size() <= 75) return std::unexpected(std::string(kInvalid));
    // Without the flag the duplex field carries no meaning, so this is a valid "not set" rather
    // than an error.
    if (!(*gdi::u32_at(block, gdi::kDmFields) & gdi::kDmDuplexFlag)) return DriverSides::NotSet;
    // An unreadable field becomes 0 and lands in the error case. Job sides count one lower than
    // these values: 2 here is LongEdge, which with_driver_sides turns into sides 1.
    switch (gdi::u16_at(block, gdi::kDmDuplex).value_or(0)) {
        case 1: return DriverSides::OneSided;
        case 2: return DriverSides::LongEdge;
        case 3: return DriverSides::ShortEdge;
        default: return std::unexpected(std::string(kInvalid));
    }
}

std::vector<trelk_print::Printer> printers() {
    if (missing_support()) return {};
    std::lock_guard lock(PRINT_TICKET_PROVIDER);
    return trelk_print::printers();
}

std::vector<trelk_print::Printer> printer_queues() {
    if (missing_support()) return {};
    return trelk_print::printer_queues();
}

std::vector<PrinterPaper> printer_papers(const std::string& name) {
    if (missing_support()) return {};
    std::lock_guard lock(PRINT_TICKET_PROVIDER);
    auto o = offered(name);
    return o ? paper_list(*o) : std::vector<PrinterPaper>{};
}

PaperInfo printer_paper_info(const std::string& name) {
    if (missing_support()) return {};
    std::lock_guard lock(PRINT_TICKET_PROVIDER);
    PaperInfo info;
    const auto o = offered(name);
    if (o) info.papers = paper_list(*o);
    std::optional<std::pair<double, double>> size;
    // On CUPS each marked option overwrites the size, so the last one decides. The Windows branch
    // asks the driver separately, and can therefore find a default even when the paper list is
    // empty.
    if (printer_system().cups()) {
        // The queue's own default: its marked choice.
        if (o)
            for (const MediaOption& m : *o)
                if (m.is_default) size = option_size(m);
    } else {
        size = driver_default_size(name);
    }
    if (size) info.default_ = default_paper(info.papers, size->first, size->second);
    return info;
}

// Takes no lock, since printer_paper_info does so.
std::optional<PrinterPaper> printer_default_paper(const std::string& name) { return printer_paper_info(name).default_; }

std::optional<bool> two_sided(const std::string& name) {
    if (missing_support()) return std::nullopt;
    std::lock_guard lock(PRINT_TICKET_PROVIDER);
    return trelk_print::two_sided(name);
}

std::optional<bool> xps_driver(const std::string& name) {
    if (missing_support()) return std::nullopt;
    std::lock_guard lock(PRINT_TICKET_PROVIDER);
    return trelk_print::xps_driver(name);
}

// An unknown driver kind compares unequal to false, so the answer is true only for a driver known
// not to be XPS.
bool gdi_driver(const std::string& name) { return xps_driver(name) == std::optional<bool>(false); }

std::expected<std::string, PrintError> submit(const dovel_cos::bytes::Buffer& pdf, const trelk_print::Job& job) {
    const bool cups = printer_system().cups();
    if (auto missing = missing_support())
        return std::unexpected(PrintError::Print{
            cups ? fmt::format("printing needs {} (CUPS), which this system lacks; use Save as PDF instead", *missing)
                 : fmt::format("printing needs {}, which this Windows installation lacks; use Save as PDF instead",
                               *missing)});
    std::lock_guard lock(PRINT_TICKET_PROVIDER);
    // Sides 0, 1 and 2 are explicit choices and pass through; a larger value leaves the choice to
    // the printer and, off CUPS, is resolved from the driver.
    const trelk_print::Job sent = !cups && job.sides > 2 ? with_driver_sides(job) : job;
    dovel_cos::budget::DecodeBudget budget(font_names::kSpoolBudgetBytes, dovel_cos::budget::kUnbounded);
    std::optional<std::vector<std::uint8_t>> renamed;
    // Renaming is best effort: if it fails or yields nothing, the original bytes are sent.
    if (pdf)
        if (auto r = font_names::distinct_within(pdf, budget); r && *r) renamed = std::move(**r);
    // Gives the reference below something to bind to when there are no bytes; an empty document
    // still reaches the print library, whose outcome is returned.
    static const std::vector<std::uint8_t> kNothing;
    const auto whole = pdf.vector();
    const std::vector<std::uint8_t>& bytes = renamed ? *renamed : (whole ? *whole : kNothing);
    auto outcome = trelk_print::submit(bytes, sent);
    if (!outcome) return std::unexpected(PrintError::Print{outcome.error().text});
    return std::move(*outcome);
}

}  // namespace dovel_print::spool
