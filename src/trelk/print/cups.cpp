/*
 * Runs the CUPS command-line programs and turns what they print into queues, options, paper sizes
 * and job outcomes. A query goes through `ask`, which yields text only for a timely zero exit, and
 * then through a reader that works on text alone and needs no process. An unanswered query comes
 * back as nullopt or an error, so it stays distinct from an empty answer. Printing goes from
 * planned edits to a spool file, then `start_sending`, then `lp`; the file has to be complete
 * before `lp` is handed its path. The mutable state shared between calls is the atomic run limit.
 */
#include "trelk/print/cups.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "cos/utf8.h"
#include "platform/child.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "trelk/print/sheets/plan.h"
#include "trelk/print/ticket.h"
#include "trelk/print/windows.h"

namespace trelk_print::cups {

namespace child = dovel_platform::child;
using windows::spool_file_error;

namespace {

// In milliseconds; zero means no override. Atomic, so it can be set while another thread is
// starting a program.
std::atomic<std::int64_t> run_limit_for_tests{0};

// Read anew for each program started, so a changed limit applies from the next run on.
std::chrono::milliseconds run_limit() {
    const auto t = run_limit_for_tests.load();
    return t > 0 ? std::chrono::milliseconds(t) : kRunLimit;
}

// The lines of a text, without their line ends; no empty line after a
// final line end.
std::vector<std::string_view> lines(std::string_view text) {
    // The views point into `text`, which must outlive them. "a\r\n\nb" gives "a", "" and "b";
    // "a\n" gives just "a".
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        // Without this break the loop would not end: npos + 1 wraps to 0, nothing would be
        // removed, and the last line would be pushed again and again.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// A positive decimal number "12" or "8.5".
std::optional<double> decimal(std::string_view s) {
    static constexpr std::size_t kMaxDigits = 16;
    // Checked by hand because `from_chars` alone is more lenient: it takes a sign, an exponent,
    // "inf" and a bare ".5".
    if (s.empty() || s.size() > kMaxDigits || s.front() == '.' || s.back() == '.') return std::nullopt;
    bool point = false;
    for (char c : s) {
        if (c == '.' && !point) {
            point = true;
        } else if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be used up, and zero is refused, so a paper side is a real length.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v) || v <= 0) return std::nullopt;
    return v;
}

// "{w}x{h}" as two numbers.
std::optional<std::pair<double, double>> dimensions(std::string_view s, char between) {
    // Splits at the first separator; a second one ends up in the right half and makes `decimal`
    // refuse it. "8.5x11" gives 8.5 and 11, while "x297" fails on its empty left half.
    const auto x = s.find(between);
    if (x == std::string_view::npos) return std::nullopt;
    const auto w = decimal(s.substr(0, x)), h = decimal(s.substr(x + 1));
    if (!w || !h) return std::nullopt;
    return std::pair(*w, *h);
}

// The program's standard output when it ran to a zero exit in time.
std::optional<std::string> ask(std::string_view program, std::vector<std::string> arguments) {
    const auto path = child::find_on_path(program);
    if (!path) return std::nullopt;
    // The path that was found becomes argument zero, ahead of the caller's arguments.
    arguments.insert(arguments.begin(), path->string());
    auto done = child::run(arguments, child::SpawnOptions{.c_locale = true, .own_group = true}, run_limit());
    // Output of a failed run is dropped, or an error message could be read as a queue name. An
    // absent status means the program did not end by itself within the limit.
    if (!done || !done->status || child::exit_code(*done->status) != 0) return std::nullopt;
    return std::move(done->output);
}

// The queue name is an argument of its own, so spaces or a leading "-" in it need no quoting. An
// empty vector means the queue listed no options; nullopt means it gave no answer.
std::optional<std::vector<Option>> queue_options(const std::string& queue) {
    auto text = ask("lpoptions", {"-p", queue, "-l"});
    if (!text) return std::nullopt;
    return read_options(*text);
}

// The name goes in front of "=" unquoted, unlike the value, so anything that could end or split it
// is refused. The loop variable is unsigned so that bytes from 0x80 up don't compare as negative
// and fail the control-character test.
bool usable_option_name(std::string_view key) {
    if (key.empty()) return false;
    for (unsigned char c : key)
        if (c <= 0x20 || c == 0x7F || c == '=' || c == '"' || c == '\'' || c == '\\') return false;
    return true;
}

// At most `limit` characters of UTF-8 text, each ill-formed sequence
// counted and shown as U+FFFD.
std::string cut_characters(std::string_view s, std::size_t limit) {
    // The limit counts characters, so the result can have more bytes than `limit`. The loop relies
    // on `step` using at least one byte of non-empty input.
    std::string out;
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    for (std::size_t count = 0; count < limit && !in.empty(); ++count) {
        const auto step = dovel_cos::utf8::step(in);
        dovel_cos::utf8::append(step.c, out);
        in = in.subspan(step.used);
    }
    return out;
}

Result<void> write_spool_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // O_EXCL makes an existing file an error instead of overwriting it, and mode 0600 keeps the
    // document readable by its owner only.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(spool_file_error(dovel_platform::SystemError::last().message()));
    dovel_platform::UniqueFd file(fd);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than offered, so `done` tracks the position. An interrupted
        // call is repeated; a result of zero ends the loop as a failure, so it can't spin.
        const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(spool_file_error(dovel_platform::SystemError::last().message()));
        done += static_cast<std::size_t>(n);
    }
    // Closed by hand since some file systems report a failed write only at close, which the
    // destructor couldn't pass on. `release` gives up ownership first, so the descriptor isn't
    // closed twice.
    if (::close(file.release()) != 0)
        return std::unexpected(spool_file_error(dovel_platform::SystemError::last().message()));
    return {};
}

}  // namespace

void set_run_limit_for_tests(std::chrono::milliseconds limit) { run_limit_for_tests.store(limit.count()); }

Error missing_cups(std::string_view program) {
    return Error{fmt::format("printing needs {} (CUPS), which this system lacks; use Save as PDF instead", program)};
}

// Names are copied out of the text untrimmed and unchecked; a blank line inside the list stays as
// an empty name.
std::vector<std::string> read_queues(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view line : lines(text)) out.emplace_back(line);
    return out;
}

// The first line with both the lead and a name wins. The English lead can be matched because `ask`
// runs the program in the C locale.
std::optional<std::string> read_default(std::string_view text) {
    static constexpr std::string_view kLead = "system default destination: ";
    for (std::string_view line : lines(text))
        if (line.starts_with(kLead) && line.size() > kLead.size()) return std::string(line.substr(kLead.size()));
    return std::nullopt;
}

std::vector<Option> read_options(std::string_view text) {
    std::vector<Option> out;
    for (std::string_view line : lines(text)) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view head = line.substr(0, colon);
        const auto slash = head.find('/');
        Option o;
        // With no slash, `substr(0, npos)` takes the whole head, so "sides: one-sided" has the key
        // "sides" and an empty label.
        o.key = std::string(head.substr(0, slash));
        if (slash != std::string_view::npos) o.label = std::string(head.substr(slash + 1));
        if (o.key.empty()) continue;
        std::string_view rest = line.substr(colon + 1);
        while (!rest.empty()) {
            const auto start = rest.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            const auto end = rest.find(' ');
            std::string_view choice = rest.substr(0, end);
            // The space after the choice stays in `rest`; the next round skips it along with any
            // further ones.
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
            if (choice.starts_with('*')) {
                choice.remove_prefix(1);
                // Taken before the push, so the size is the index this choice is about to get:
                // "Letter *A4 w288h432" marks 1. A later "*" is stripped but doesn't move the
                // mark.
                if (!o.marked) o.marked = o.choices.size();
            }
            o.choices.emplace_back(choice);
        }
        out.push_back(std::move(o));
    }
    return out;
}

std::optional<std::pair<double, double>> keyword_size(std::string_view keyword) {
    // The last underscore is the one that counts, as the name itself may hold some:
    // "iso_a4_210x297mm" leaves "210x297mm", and 210 * 72 / 25.4 is about 595.28 points.
    const auto underscore = keyword.rfind('_');
    if (underscore != std::string_view::npos) {
        std::string_view tail = keyword.substr(underscore + 1);
        double unit = 0;
        if (tail.ends_with("in")) unit = 72.0;
        if (tail.ends_with("mm")) unit = 72.0 / 25.4;
        // A keyword with an underscore but neither unit is refused here and doesn't get tried as
        // "w{w}h{h}".
        if (unit == 0) return std::nullopt;
        tail.remove_suffix(2);
        auto d = dimensions(tail, 'x');
        if (!d) return std::nullopt;
        return std::pair(d->first * unit, d->second * unit);
    }
    // Already in points: "w288h432" gives 288 and 432. A plain name such as "Letter" falls through
    // to nullopt.
    if (keyword.size() > 1 && keyword.front() == 'w') return dimensions(keyword.substr(1), 'h');
    return std::nullopt;
}

std::vector<platform::MediaOption> read_papers(const std::vector<Option>& options) {
    const Option* source = nullptr;
    // The keys form the outer loop, so PageSize wins even when the media line comes first.
    for (const char* key : {"PageSize", "media"}) {
        for (const Option& o : options)
            if (o.key == key) {
                source = &o;
                break;
            }
        if (source) break;
    }
    std::vector<platform::MediaOption> out;
    if (!source) return out;
    for (std::size_t i = 0; i < source->choices.size(); ++i) {
        const std::string& c = source->choices[i];
        // The keyword doubles as the displayed name. With nothing marked, the empty optional
        // equals no index and no paper becomes the default.
        out.push_back({c, c, keyword_size(c), source->marked == i});
    }
    return out;
}

// An option offering only the one-sided choice doesn't settle the answer; the scan goes on, since
// a queue may list both keys.
bool reads_two_sided(const std::vector<Option>& options) {
    for (const Option& o : options) {
        if (o.key != "Duplex" && o.key != "sides") continue;
        for (const std::string& c : o.choices)
            if (c != "None" && c != "one-sided") return true;
    }
    return false;
}

// For example, a b'c becomes "a b\'c" with the double quotes included. NUL isn't handled here;
// `lp_arguments` refuses it beforehand.
std::string quoted_value(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"' || c == '\'') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A program argument ends at its first NUL, so leaving one in would lose the rest of the title.
// Ill-formed bytes pass through unchanged, unlike in `cut_characters`.
std::string lp_title(std::string_view title) {
    std::string clean;
    for (char c : title)
        if (c != '\0') clean += c;
    // Whole characters only (a byte of no valid sequence counts as one).
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(clean.data()), clean.size());
    std::size_t end = 0;
    while (end < clean.size()) {
        const auto step = dovel_cos::utf8::step(in.subspan(end));
        // Stops ahead of a character that would cross the limit: after 254 bytes a two-byte
        // character would reach 256, so the title ends at 254.
        if (end + step.used > kMaxTitle) break;
        end += step.used;
    }
    clean.resize(end);
    return clean;
}

Result<std::vector<std::string>> lp_arguments(const std::filesystem::path& lp, const Job& job,
                                              const std::string& printer, const std::filesystem::path& spool) {
    // The queue comes from `printer`, not from `job.printer`.
    std::vector<std::string> a{lp.string(), "-d", printer, "-n", std::to_string(ticket::requested_copies(job.copies)),
                               "-o", job.collate ? "collate=true" : "collate=false"};
    static constexpr const char* kSides[] = {"sides=one-sided", "sides=two-sided-long-edge",
                                             "sides=two-sided-short-edge"};
    // `sides` indexes the table above; a value of 3 or more adds no sides option at all.
    if (job.sides < 3) a.insert(a.end(), {"-o", kSides[job.sides]});
    // Pages that are already grey need no monochrome request.
    if (job.grayscale && !job.grey_pages) a.insert(a.end(), {"-o", "print-color-mode=monochrome"});
    for (const auto& [key, value] : job.options) {
        // One unusable option refuses the whole job instead of being left out. A NUL would cut the
        // argument short, quoted or not.
        if (!usable_option_name(key) || value.find('\0') != std::string::npos)
            return std::unexpected(
                Error{fmt::format("the job option {} can't be passed to the printer; nothing was sent",
                                  cut_characters(key, kMaxQuoted))});
        a.insert(a.end(), {"-o", key + "=" + quoted_value(value)});
    }
    // The title directly follows "-t" as its value, so one starting with "-" isn't taken for an
    // option. The file comes last.
    a.insert(a.end(), {"-t", lp_title(job.title), spool.string()});
    return a;
}

Result<void> read_lp_answer(std::string_view output, std::optional<int> exit_code) {
    // The text decides, not the status: a request id means the job was queued, even after a
    // warning or with a non-zero exit.
    if (output.find("request id is ") != std::string_view::npos) return {};
    std::string_view first = output.substr(0, output.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    std::string quoted = cut_characters(first, kMaxQuoted);
    // Reached when the output is empty or starts with a line end. The exit code serves only to
    // word this message; without one, the run is reported as timed out.
    if (quoted.empty())
        quoted = exit_code ? fmt::format("lp ended with status {} and no message", *exit_code)
                           : std::string("lp gave no answer in time");
    return std::unexpected(Error{fmt::format("the printer did not take the job: {}", quoted)});
}

std::expected<std::vector<std::string>, std::string> Cups::devices() {
    auto text = ask("lpstat", {"-e"});
    if (!text) return std::unexpected(std::string("Failed to enum printer device"));
    return read_queues(*text);
}

// No default queue and no answer from `lpstat` both come back as nullopt.
std::optional<std::string> Cups::default_printer() {
    auto text = ask("lpstat", {"-d"});
    if (!text) return std::nullopt;
    return read_default(*text);
}

// False means the queue answered without a two-sided choice; nullopt means it could not be asked.
std::optional<bool> Cups::two_sided(const Printer& device) {
    auto options = queue_options(device.name);
    if (!options) return std::nullopt;
    return reads_two_sided(*options);
}

// Runs `lpoptions` again on each call; nothing is kept from `two_sided`.
std::optional<std::vector<platform::MediaOption>> Cups::papers(const Printer& device) {
    auto options = queue_options(device.name);
    if (!options) return std::nullopt;
    return read_papers(*options);
}

std::optional<std::string> Cups::missing_program() {
    for (std::string_view p : kPrograms)
        if (!child::find_on_path(p)) return std::string(p);
    return std::nullopt;
}

Result<platform::Sent> Cups::print(const platform::WorkerInput& in) {
    const sheets::Sheets& sheets = *in.sheets;
    auto edits = sheets::plan(sheets.pages, in.paper_width, in.paper_height, in.job.shrink_to_fit, 0);
    if (!edits) return std::unexpected(Error{edits.error()});
    std::optional<std::vector<std::uint8_t>> written;
    // With no edits to make, the input bytes are spooled as they are, without a copy.
    if (!edits->empty()) {
        auto w = sheets.write(*edits, std::nullopt);
        if (!w) return std::unexpected(w.error());
        // Two layers are unwrapped: an error is passed on as it is, while an empty optional gets a
        // message of its own.
        if (!*w) return std::unexpected(spool_file_error("the sheets could not be changed"));
        written = std::move(**w);
    }
    // The span only views `written` or `in.bytes`, so `written` is declared outside the block to
    // live until the file is written.
    const std::span<const std::uint8_t> spool = written ? std::span<const std::uint8_t>(*written) : in.bytes;
    if (auto ok = write_spool_file(in.spool_path, spool); !ok) return std::unexpected(ok.error());
    // Comes after the spool file is complete and before `lp` is started; a refusal here returns
    // with nothing handed to CUPS.
    if (auto ok = in.cancel.start_sending(); !ok) return std::unexpected(ok.error());
    const auto lp = child::find_on_path("lp");
    if (!lp) return std::unexpected(missing_cups("lp"));
    auto arguments = lp_arguments(*lp, in.job, in.printer.name, in.spool_path);
    if (!arguments) return std::unexpected(arguments.error());
    // `lp` writes its complaints to standard error; joining it puts them in the output
    // `read_lp_answer` quotes.
    auto done = child::run(*arguments, child::SpawnOptions{.join_error = true, .c_locale = true, .own_group = true},
                           run_limit());
    if (!done)
        return std::unexpected(Error{fmt::format("the printer did not take the job: {}", done.error().message())});
    const std::optional<int> code =
        done->status ? std::optional<int>(child::exit_code(*done->status)) : std::nullopt;
    if (auto ok = read_lp_answer(done->output, code); !ok) return std::unexpected(ok.error());
    // Progress jumps straight to the full count once `lp` has taken the job; it says nothing of
    // sheets on paper.
    if (in.progress) in.progress->send(Progress{in.sheet_count, in.sheet_count});
    return platform::Sent{};
}

}  // namespace trelk_print::cups
