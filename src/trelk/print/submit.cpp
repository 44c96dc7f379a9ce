/*
 * Sends a print-ready PDF to a printer, and answers questions about the printers there are. A
 * submission reads the PDF, refuses what can't be printed, picks the device, makes a private
 * folder and then runs the platform's print call on a worker thread, while the calling thread
 * passes progress on. All checks come before the worker starts, so a refusal from them means that
 * no job was begun. The worker uses data owned by the calling function, so that function must not
 * return before the thread has ended.
 */
#include "trelk/print/submit.h"

#include <stdlib.h>
#include <unicode/uchar.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/error.h"
#include "platform/thread.h"
#include "trelk/print/platform/printers.h"
#include "trelk/print/progress.h"
#include "trelk/print/sheets/plan.h"
#include "trelk/print/sheets/read.h"
#include "trelk/print/windows.h"

namespace trelk_print {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWorkerName = "print job";

// The submission's private folder, removed with everything in it when the
// call ends.
class TempFolder {
public:
    static Result<TempFolder> make() {
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        if (ec) return std::unexpected(windows::spool_file_error(dovel_platform::SystemError::os(ec.value()).message()));
        // `mkdtemp` overwrites the six X's in place with a unique ending, so the pattern has to be
        // a writable string that ends with them.
        std::string pattern = (base / "trelk-print-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return std::unexpected(windows::spool_file_error(dovel_platform::SystemError::last().message()));
        return TempFolder(pattern);
    }
    // The source is left with an empty path, which its destructor skips. Otherwise the temporary
    // that is moved from would delete the folder while the new owner still uses it.
    TempFolder(TempFolder&& o) noexcept : path_(std::exchange(o.path_, fs::path())) {}
    TempFolder& operator=(TempFolder&&) = delete;
    ~TempFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        // The error code form doesn't throw on a file system error. A folder that can't be removed
        // is left behind without a report.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    explicit TempFolder(fs::path p) : path_(std::move(p)) {}
    fs::path path_;
};

// One code point of UTF-8 at `i` (advanced); a byte that starts no valid
// sequence is one character of its own (-1).
UChar32 next_character(std::string_view s, std::size_t& i) {
    UChar32 c = 0;
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    // The ICU macro works with 32-bit indexes, so the length is capped. `i` must be below the size
    // on entry.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
    auto at = static_cast<std::int32_t>(i);
    U8_NEXT(p, at, length, c);
    i = static_cast<std::size_t>(at);
    return c;
}

// Letters and numbers of any script stay, so é and ½ are kept. A slash, a colon, a control
// character or a broken byte (negative here) is not, which also keeps the spool name to a single
// path component.
bool keeps(UChar32 c) {
    if (c < 0) return false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (c == ' ' || c == '(' || c == ')' || c == '-' || c == '.' || c == '_') return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// True for the names that Windows reserves for devices, whatever their case and with trailing
// white space ignored: "nul " and "com1" match, "COM10" doesn't.
bool reserved_device(std::string_view stem) {
    while (!stem.empty() && (stem.back() == ' ' || (stem.back() >= '\t' && stem.back() <= '\r'))) stem.remove_suffix(1);
    std::string upper(stem);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
           upper[3] <= '9';
}

Result<std::string> outcome(const platform::Sent& sent, std::uint32_t sheets) {
    // Copies made inside one document are reported first. Only without them does the number of
    // jobs matter, so three sheets sent twice read either "3 sheet(s) 2 times, collated" or "3
    // sheet(s) as 2 jobs".
    if (sent.repeat && sent.repeat->copies >= 2)
        return fmt::format("spooled {} sheet(s) {} times, collated", sheets, sent.repeat->copies);
    if (sent.jobs > 1) return fmt::format("spooled {} sheet(s) as {} jobs, one per collated copy", sheets, sent.jobs);
    return fmt::format("spooled {} sheet(s)", sheets);
}

// Runs the worker on its own thread and hands its progress to the caller.
Result<platform::Sent> run_worker(platform::WorkerInput input, const ProgressCallback& progress) {
    ProgressChannel channel;
    input.progress = &channel;
    // Set by the worker and read here only after the thread is joined, so neither this nor
    // `abnormal` needs a lock.
    std::optional<Result<platform::Sent>> result;
    bool abnormal = false;
    {
        // The inner block exists for this variable: its destructor joins the thread at the closing
        // brace, before the result is looked at and before the channel goes away.
        std::jthread worker;
        try {
            if (dovel_platform::thread::starts_refused_for_tests())
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            worker = std::jthread([&] {
                dovel_platform::thread::set_name(pthread_self(), kWorkerName);
                // An exception that left the thread function would end the whole process, so it is
                // turned into a flag.
                try {
                    result.emplace(platform::printer_system().print(input));
                } catch (...) {
                    abnormal = true;
                }
                // Reached after success and after an exception alike. The receive loop on the
                // calling thread ends only when the channel does, so leaving this out would hang
                // the call.
                channel.close();
            });
        } catch (const std::system_error& e) {
            // Only a failed start gets here. No thread exists then, so there is nothing to wait
            // for.
            return std::unexpected(Error{fmt::format("the print job could not be started: {}",
                                                     dovel_platform::SystemError::os(e.code().value()).message())});
        }
        while (auto p = channel.receive()) {
            try {
                if (progress) progress(p->done, p->total);
            } catch (...) {
                // A callback that throws stops hearing of progress; the job
                // goes on.
                channel.hang_up();
                // Keeps receiving until the worker closes the channel, and discards what still
                // arrives.
                while (channel.receive()) {
                }
                break;
            }
        }
    }
    // The job may already have reached the queue by the time the worker failed, hence the advice
    // to look there before printing again.
    if (abnormal || !result)
        return std::unexpected(
            Error{"the print job stopped unexpectedly; check the printer's queue before printing again"});
    return std::move(*result);
}

std::vector<Printer> printer_list(bool ask_two_sided) {
    auto listed = windows::spooler_list([&](const Printer& device) -> std::optional<bool> {
        // The plain queue list doesn't put the two-sided question to each device; the answer stays
        // unset, which is different from "no".
        if (!ask_two_sided) return std::nullopt;
        return platform::printer_system().two_sided(device);
    });
    if (!listed) return {};
    const std::optional<std::string> default_name = platform::printer_system().default_printer();
    std::vector<Printer> out;
    out.reserve(listed->size());
    for (auto& [name, answer] : *listed) out.push_back(Printer{std::move(name), false, answer});
    // The order is by byte value, so "Zebra" comes before "apple". Sorting brings equal names
    // together for `unique`, and because the sort is stable the first one listed is the one that
    // stays.
    std::stable_sort(out.begin(), out.end(), [](const Printer& a, const Printer& b) { return a.name < b.name; });
    out.erase(std::unique(out.begin(), out.end(), [](const Printer& a, const Printer& b) { return a.name == b.name; }),
              out.end());
    if (default_name && !default_name->empty())
        for (Printer& p : out) p.default_ = p.name == *default_name;
    return out;
}

// The device of that exact name; none when the devices can't be listed.
std::optional<Printer> find_device(std::string_view name) {
    auto devices = platform::printer_system().devices();
    if (!devices) return std::nullopt;
    for (const std::string& d : *devices)
        if (d == name) return Printer{d, false, std::nullopt};
    return std::nullopt;
}

}  // namespace

Result<std::string> submit(std::span<const std::uint8_t> pdf, const Job& job) {
    return submit_cancellable(pdf, job, ProgressCallback(), Cancel());
}

Result<std::string> submit_with_progress(std::span<const std::uint8_t> pdf, const Job& job,
                                         const ProgressCallback& progress) {
    return submit_cancellable(pdf, job, progress, Cancel());
}

Result<std::string> submit_cancellable(std::span<const std::uint8_t> pdf, const Job& job,
                                       const ProgressCallback& progress, const Cancel& cancel) {
    auto sheets = sheets::read(pdf);
    if (!sheets) return std::unexpected(sheets.error());
    for (const sheets::Sheet& s : sheets->pages)
        if (!s.annots_print_only)
            return std::unexpected(Error{"flatten annotation print visibility into page content before native "
                                         "Windows printing; nothing was sent"});
    if (sheets->pages.empty()) return std::unexpected(Error{"the print-ready PDF has no pages"});
    const sheets::Sheet& first = sheets->pages.front();
    double width = first.crop_box.urx - first.crop_box.llx, height = first.crop_box.ury - first.crop_box.lly;
    // A quarter turn swaps the sides as printed: a 612 x 792 page with rotation 90 counts as 792 x
    // 612. These sizes of the first sheet stand for the paper of the whole job.
    if (first.rotate == 90 || first.rotate == 270) std::swap(width, height);
    // The margin of 0.5 keeps a nearly square page, such as 612.3 x 612, in portrait.
    const bool landscape = width > height + 0.5;
    // Without shrinking, the sheets are planned against the first one's size just to learn whether
    // that works, so a failure is reported before any device is looked up.
    if (!job.shrink_to_fit)
        if (auto fits = sheets::plan(sheets->pages, width, height, false, 0); !fits)
            return std::unexpected(Error{fits.error()});

    platform::Printers& system = platform::printer_system();
    auto devices = system.devices();
    if (!devices) return std::unexpected(Error{"Failed to enum printer device"});
    // A printer named in the job is never swapped for the default one. If it is missing from the
    // list, the call fails.
    std::optional<std::string> name = job.printer;
    if (!name) {
        name = system.default_printer();
        // An empty default name is treated as no default, which gives the clearer of the two
        // messages.
        if (name && name->empty()) name.reset();
    }
    if (!name) return std::unexpected(Error{"there is no default printer; choose a printer"});
    const auto device = std::find(devices->begin(), devices->end(), *name);
    if (device == devices->end())
        return std::unexpected(
            Error{fmt::format("the printer is not available: {} (reopen Print to refresh the list)", *name)});

    // Lives until this function returns, which is after the worker has ended, so the spool file
    // stays in place for as long as the job needs it.
    auto folder = TempFolder::make();
    if (!folder) return std::unexpected(folder.error());
    platform::WorkerInput input;
    input.printer = Printer{*device, false, std::nullopt};
    input.spool_path = folder->path() / spool_file_name(job.title);
    input.job = job;
    // A pointer to the local sheets. It stays valid because `run_worker` doesn't return while the
    // thread runs.
    input.sheets = &*sheets;
    input.cancel = cancel;
    input.bytes = pdf;
    input.paper_width = width;
    input.paper_height = height;
    input.sheet_count = static_cast<std::uint32_t>(sheets->pages.size());
    input.landscape = landscape;
    auto sent = run_worker(std::move(input), progress);
    if (!sent) return std::unexpected(sent.error());
    return outcome(*sent, static_cast<std::uint32_t>(sheets->pages.size()));
}

std::vector<Printer> printers() { return printer_list(true); }

std::vector<Printer> printer_queues() { return printer_list(false); }

std::optional<bool> two_sided(std::string_view name) {
    // An unknown name and a failed device listing both come back as no answer, not as "no".
    auto device = find_device(name);
    if (!device) return std::nullopt;
    return platform::printer_system().two_sided(*device);
}

std::optional<bool> xps_driver(std::string_view name) {
    auto device = find_device(name);
    if (!device) return std::nullopt;
    return platform::printer_system().xps_driver(*device);
}

// Makes a file name from the job title: "a/b: c.pdf" becomes "a_b_ c.pdf". The ending is removed
// first so that it isn't doubled. Only the two spellings tested are recognised, so "x.Pdf" gives
// "x.Pdf.pdf".
std::string spool_file_name(std::string_view title) {
    if (title.ends_with(".pdf") || title.ends_with(".PDF")) title.remove_suffix(4);
    std::string name;
    std::size_t i = 0;
    // The limit counts characters, not bytes, so a letter of several bytes is never cut in half.
    for (std::size_t count = 0; count < kMaxSpoolNameCharacters && i < title.size(); ++count) {
        const std::size_t start = i;
        const UChar32 c = next_character(title, i);
        if (keeps(c))
            name.append(title.substr(start, i - start));
        else
            name += '_';
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    // Trimming comes after the replacement and the length limit, since a cut can leave a space or
    // a dot at the end.
    std::size_t lead = 0;
    while (lead < name.size() && (name[lead] == ' ' || (name[lead] >= '\t' && name[lead] <= '\r'))) ++lead;
    name.erase(0, lead);
    // A title made only of dots and spaces, such as "..", ends up here.
    if (name.empty()) return "Print.pdf";
    // Windows looks at the part before the first dot, so "nul.txt" is reserved too and becomes
    // "_nul.txt.pdf". Without a dot the whole name is tested.
    if (reserved_device(std::string_view(name).substr(0, name.find('.')))) return "_" + name + ".pdf";
    return name + ".pdf";
}

}  // namespace trelk_print
