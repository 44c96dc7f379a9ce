/*
 * Turns an office document into PDF bytes by running LibreOffice on a private copy of it.
 * office_to_pdf finds the program, checks the extension and chooses a temporary folder; convert_in
 * then builds a work folder, starts the child process and polls it against the size and time
 * limits, and finished_pdf reads the result. The inner steps report failures as plain text, which
 * office_to_pdf prefixes with the document's name. A WorkDir owns the work folder, so it is
 * removed on every return after its creation, and the PDF has to be in memory by then.
 */
#include "create/office.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/child.h"
#include "platform/error.h"
#include "platform/fd.h"

namespace dovel_create::office {

namespace office_names {

// ASCII letters only, so the match doesn't depend on the process's locale.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace office_names
using namespace office_names;

// Returns the table's entry, not the piece of name, so the result has the table's spelling
// whatever case the name used. Only the name's side is lowered, which means the entries of
// kOfficeExtensions must be lower case to match.
std::optional<std::string_view> office_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    // The last dot counts, so "a.b.docx" is tried as "docx". A name with no dot or ending in one
    // has no extension.
    if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
    const std::string_view ext = name.substr(dot + 1);
    for (const std::string_view entry : kOfficeExtensions) {
        if (entry.size() != ext.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < ext.size() && same; ++i) same = lower(ext[i]) == entry[i];
        if (same) return entry;
    }
    return std::nullopt;
}

Environment process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        // The name is copied because a string_view needn't end in a null byte, which getenv
        // requires. The value is copied too, as a later change to the environment may overwrite
        // getenv's storage. An unset variable gives nullopt, a set but empty one an empty string.
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

Setup default_setup() {
    Setup setup;
    // Set first, since the next line hands it to default_locations.
    setup.environment = process_environment();
    setup.locations = native::default_locations(setup.environment);
    return setup;
}

namespace native {

namespace {

namespace fs = std::filesystem;
using dovel_platform::SystemError;

constexpr std::uint64_t kMiB = 1048576;

// stat follows links, so a link to a program counts as a file, while a folder of the same name
// doesn't.
bool is_file(const fs::path& candidate) {
    struct stat st {};
    return ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The system's text of an error, as the platform layer writes it.
std::string system_text(int code) {
    return SystemError::os(code).message();
}
std::string system_text(const std::error_code& ec) {
    return SystemError::os(ec.value()).message();
}

// Writes the whole file, new (an existing one is an error), owner only.
std::expected<void, std::string> write_new_file(const fs::path& path,
                                                std::span<const std::uint8_t> bytes) {
    // O_EXCL with O_CREAT makes an existing name fail, even a dangling link, so nothing already
    // there is written through or truncated.
    dovel_platform::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return std::unexpected(system_text(errno));
    std::size_t done = 0;
    // write may take fewer bytes than asked, so each round goes on from where the last one
    // stopped. A call interrupted by a signal is simply repeated.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(system_text(errno));
        done += static_cast<std::size_t>(n);
    }
    // Closed by hand because some file systems report a failed write only here. release() gives up
    // ownership first, so the destructor doesn't close the descriptor a second time.
    if (::close(fd.release()) != 0) return std::unexpected(system_text(errno));
    return {};
}

// Bytes held by the regular files directly inside `folder` (folders and
// links not counted); 0 when it can't be listed.
std::uint64_t output_size(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    // Runs while LibreOffice is still writing, so a file may vanish between being listed and being
    // measured. The separate error codes inside the loop skip just that entry; only an error of
    // the listing itself ends the count, with the total so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        // The link test is needed because is_regular_file follows links and would count the
        // target's size.
        if (!it->is_symlink(kind_ec) && it->is_regular_file(kind_ec)) {
            std::error_code size_ec;
            const auto size = it->file_size(size_ec);
            if (!size_ec) total += size;
        }
    }
    return total;
}

std::string larger_than(const Limits& limits) {
    // Whole units, rounded down: a limit of 1.5 times kMiB is shown as 1.
    return fmt::format("the converted PDF is larger than {} MB", limits.max_output / kMiB);
}

// Step 8: the finished PDF, read within the limit.
std::expected<std::vector<std::uint8_t>, std::string> finished_pdf(const fs::path& pdf, int status,
                                                                   const Limits& limits) {
    struct stat st {};
    if (::stat(pdf.c_str(), &st) != 0) {
        // The exit status matters only when there is no PDF: it then chooses between a failed run
        // and one that ended normally without output. A PDF that exists goes on to the checks
        // below even after a nonzero status.
        if (status != 0)
            return std::unexpected(
                fmt::format("LibreOffice couldn't convert it ({})", exit_status_text(status)));
        return std::unexpected(
            "LibreOffice didn't produce a PDF; the file may be damaged or password-protected");
    }
    // Refuses early by the reported size; the loop below still counts the bytes it really gets.
    if (static_cast<std::uint64_t>(st.st_size) > limits.max_output)
        return std::unexpected(larger_than(limits));
    const auto unreadable = [](int code) {
        return std::unexpected(
            fmt::format("couldn't read the converted PDF: {}", system_text(code)));
    };
    // O_NONBLOCK keeps the open from waiting if the path is a pipe without a writer; reading a
    // regular file is unaffected.
    dovel_platform::UniqueFd fd(::open(pdf.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return unreadable(errno);
    std::vector<std::uint8_t> bytes;
    // Read to the end, never past the limit (the file may still grow).
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unreadable(errno);
        if (n == 0) break;
        // Tested before the bytes are added, so the vector never holds more than the limit. With a
        // limit of 100000, a first read of 65536 is kept and a second full one would make 131072,
        // which is refused. Exactly the limit is allowed.
        if (bytes.size() + static_cast<std::size_t>(n) > limits.max_output)
            return std::unexpected(larger_than(limits));
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    constexpr std::string_view kHeader = "%PDF-";
    // The length test comes first because equal reads five bytes from the vector, which may be
    // empty.
    if (bytes.size() < kHeader.size() ||
        !std::equal(kHeader.begin(), kHeader.end(), bytes.begin())) {
        return std::unexpected("LibreOffice's output isn't a PDF");
    }
    return bytes;
}

}  // namespace

// A destructor must not throw, hence the error_code form; a folder that can't be removed is left
// without a message.
WorkDir::~WorkDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::vector<fs::path> default_locations(const Environment&) {
    return {fs::path(kDebianLocation)};
}

// The order is the DOVEL_SOFFICE override, then PATH, then the given locations. An override that
// is empty or names no regular file is passed over without an error, and the search goes on.
std::optional<fs::path> libreoffice(const Environment& environment,
                                    std::span<const fs::path> locations) {
    if (auto given = environment("DOVEL_SOFFICE"); given && !given->empty() && is_file(*given))
        return fs::path(*given);
    if (auto path = environment("PATH")) {
        std::string_view rest(*path);
        for (;;) {
            const auto colon = rest.find(':');
            // Without a colon find gives npos, and substr then takes all that is left, so the last
            // entry is also tried before the loop ends. For ":/usr/bin:bin" only /usr/bin is
            // looked into.
            const std::string_view entry = rest.substr(0, colon);
            // Absolute folders only, as every program search of this
            // system: an empty or relative entry would run what lies in
            // whatever the current folder is.
            if (!entry.empty() && entry.front() == '/') {
                const fs::path candidate = fs::path(entry) / kProgramName;
                if (is_file(candidate)) return candidate;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const auto& candidate : locations) {
        if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
}

// The text of the user settings file that convert_in puts into the new profile. It must be on disk
// before LibreOffice starts, since the settings are read from there. The values are inserted
// without XML escaping, so none may contain markup characters such as & or <.
std::string profile_settings() {
    constexpr std::string_view kItem =
        "<item oor:path=\"{}\"><prop oor:name=\"{}\" "
        "oor:op=\"fuse\"><value>{}</value></prop></item>\n";
    constexpr std::string_view kScripting = "/org.openoffice.Office.Common/Security/Scripting";
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out +=
        "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
        "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
    out += fmt::format(fmt::runtime(kItem), kScripting, "DisableMacrosExecution", "true");
    out += fmt::format(fmt::runtime(kItem), kScripting, "MacroSecurityLevel", "3");
    out += fmt::format(fmt::runtime(kItem), kScripting, "BlockUntrustedRefererLinks", "true");
    out += fmt::format(fmt::runtime(kItem), "/org.openoffice.Office.Writer/Content/Update", "Link",
                       "2");
    out +=
        fmt::format(fmt::runtime(kItem), "/org.openoffice.Office.Calc/Content/Update", "Link", "1");
    out += "</oor:items>\n";
    return out;
}

std::string profile_address(std::string_view path) {
    std::string out = "file://";
    if (path.empty() || path.front() != '/') out += '/';
    for (const char ch : path) {
        // Through unsigned char, bytes from 0x80 up stay positive and format as two hex digits:
        // the UTF-8 bytes of "é" become %C3%A9.
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' || c == ':' ||
                           c == '_' || c == '~';
        if (plain) {
            out += ch;
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

// The process id separates running processes, the counter separates calls and threads within one,
// and the nanoseconds make a clash with a leftover folder unlikely. The name alone guarantees
// nothing: it is the mkdir in convert_in that fails if the folder exists.
std::string work_folder_name() {
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t n = counter.fetch_add(1);
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos =
        since.count() < 0
            ? 0
            : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000;
    return fmt::format("dovel-office-{}-{}-{}", ::getpid(), n, nanos);
}

// Codes with the top bit set read better in hex: 77 gives "exit code: 77", 0xC0000005 gives "exit
// code: 0xc0000005".
std::string exit_status_text(int wait_status) {
    const auto code = static_cast<std::uint32_t>(dovel_platform::child::exit_code(wait_status));
    if (code & 0x8000'0000u) return fmt::format("exit code: {:#x}", code);
    return fmt::format("exit code: {}", code);
}

void kill_tree(dovel_platform::child::Child& running) {
    running.kill_and_reap();
}

std::expected<std::vector<std::uint8_t>, std::string> convert_capped(
    const fs::path& program, std::string_view extension, std::span<const std::uint8_t> bytes,
    const fs::path& temp, const Limits& limits) {
    return convert_in(program, extension, bytes, temp / work_folder_name(), limits);
}

std::expected<std::vector<std::uint8_t>, std::string> convert_in(
    const fs::path& program, std::string_view extension, std::span<const std::uint8_t> bytes,
    const fs::path& folder, const Limits& limits) {
    // 3. The work folder, new and owner only: an existing one (someone
    // else's, or a link planted under the name) is never used or removed.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        return std::unexpected(
            fmt::format("couldn't make a temporary folder: {}", system_text(errno)));
    }
    // Made only after mkdir succeeded, so its destructor can't remove a folder that this call
    // didn't create. Declared before everything that can fail below, so that each later return
    // cleans up.
    const WorkDir work(folder);
    // 4. The working copy, the profile and the output folder, in this order.
    const fs::path document = folder / fmt::format("document.{}", extension);
    const fs::path profile = folder / "profile";
    const fs::path out = folder / "out";
    const auto unprepared = [](const std::string& why) {
        return std::unexpected(fmt::format("couldn't prepare the conversion: {}", why));
    };
    if (auto written = write_new_file(document, bytes); !written)
        return unprepared(written.error());
    std::error_code ec;
    fs::create_directories(profile / "user", ec);
    if (ec) return unprepared(system_text(ec));
    // Kept in a variable because the span below only views its characters.
    const std::string settings = profile_settings();
    if (auto written = write_new_file(
            profile / "user" / "registrymodifications.xcu",
            std::span(reinterpret_cast<const std::uint8_t*>(settings.data()), settings.size()));
        !written) {
        return unprepared(written.error());
    }
    // Must exist before the start, as the supervision below measures this folder from its first
    // round.
    if (::mkdir(out.c_str(), 0700) != 0) return unprepared(system_text(errno));
    // 5, 6. Started with the profile, headless, converting into out/.
    const std::vector<std::string> argv = {
        program.string(),  "-env:UserInstallation=" + profile_address(profile.string()),
        "--headless",      "--invisible",
        "--nologo",        "--norestore",
        "--nodefault",     "--nolockcheck",
        "--convert-to",    "pdf",
        "--outdir",        out.string(),
        document.string(),
    };
    const auto not_started = [&](const SystemError& e) {
        return std::unexpected(
            fmt::format("couldn't start LibreOffice ({}): {}", program.string(), e.message()));
    };
    // argv[0] is the program's path; its own first argument follows.
    // Only what it needs of the environment, its home and temporary files
    // in the work folder, and an address space of its own.
    std::vector<std::string> environment = dovel_platform::child::environment_of(
        {"PATH", "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "TZ", "FONTCONFIG_FILE", "FONTCONFIG_PATH"});
    // All four point into the work folder, so what LibreOffice leaves there disappears with it.
    for (const char* name : {"HOME", "TMPDIR", "TMP", "TEMP"}) environment.push_back(fmt::format("{}={}", name, folder.string()));
    auto running = dovel_platform::child::spawn(argv, {.new_session = true,
                                                       .null_streams = true,
                                                       .environment = std::move(environment),
                                                       .address_space = dovel_platform::child::kChildAddressSpace});
    if (!running) return not_started(running.error());
    // A steady clock, so that setting the system time can neither stretch nor cut the time limit.
    const auto started = std::chrono::steady_clock::now();
    // 7. Supervised until it ends or passes a limit.
    int status = 0;
    for (;;) {
        // Three outcomes: an error, an empty optional while the process still runs, or its wait
        // status. The end is tested before the limits, so a conversion that has finished is not
        // refused for its time.
        auto ended = running->poll();
        if (!ended) {
            kill_tree(*running);
            return not_started(ended.error());
        }
        if (*ended) {
            status = **ended;
            break;
        }
        // Stops a runaway output while it grows, instead of letting it fill the disk until the
        // process ends.
        if (output_size(out) > limits.max_output) {
            // Killed before returning, because WorkDir then deletes the folder that the process
            // would still be writing to.
            kill_tree(*running);
            return std::unexpected(larger_than(limits) + "; LibreOffice was stopped");
        }
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - started);
        // The elapsed time is cut to whole seconds: with a limit of 120, 119.9 seconds count as
        // 119 and pass, and the first check at 120 or later stops it.
        if (whole >= limits.time_limit) {
            kill_tree(*running);
            return std::unexpected(
                fmt::format("LibreOffice took longer than {} seconds and was stopped",
                            limits.time_limit.count()));
        }
        // The next check comes after the interval, or as soon as it ends.
        running->wait_at_most(limits.check_interval);
    }
    // 8. The PDF it wrote, whatever its exit status.
    return finished_pdf(out / "document.pdf", status, limits);
}

}  // namespace native

std::expected<std::vector<std::uint8_t>, CreateError> office_to_pdf(
    std::string_view name, std::span<const std::uint8_t> bytes) {
    // The setup is built anew for each call, so changes to the environment between calls take
    // effect.
    return office_to_pdf(name, bytes, default_setup());
}

std::expected<std::vector<std::uint8_t>, CreateError> office_to_pdf(
    std::string_view name, std::span<const std::uint8_t> bytes, const Setup& setup) {
    const auto failed = [&](std::string_view why) {
        return std::unexpected(CreateError::conversion(fmt::format("{}: {}", name, why)));
    };
    // LibreOffice is looked for first: without it every input gets this.
    const auto program = native::libreoffice(setup.environment, setup.locations);
    if (!program) {
        return failed(
            fmt::format("opening Word, Excel and PowerPoint files needs LibreOffice, which isn't "
                        "installed (get it free from {})",
                        kDownloadDomain));
    }
    // Judged by the name alone; the content is left for LibreOffice to accept or refuse.
    const auto extension = office_extension(name);
    if (!extension) return failed("this isn't a Word, Excel or PowerPoint file");
    std::filesystem::path temp;
    // A folder given in the setup is used as it is; the system's is asked for only without one,
    // and only that lookup can fail here.
    if (setup.temp) {
        temp = *setup.temp;
    } else {
        std::error_code ec;
        temp = std::filesystem::temp_directory_path(ec);
        if (ec)
            return failed(
                fmt::format("couldn't make a temporary folder: {}", native::system_text(ec)));
    }
    auto converted = native::convert_capped(*program, *extension, bytes, temp, setup.limits);
    if (!converted) return failed(converted.error());
    // The two expected types differ in their error, so the value has to be taken out; moving it
    // avoids copying the whole PDF.
    return std::move(*converted);
}

}  // namespace dovel_create::office
