// Running the tesseract program confined: its own private folder, a reduced
// environment, standard output and error to files, time and output limits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "ocr/tesseract.h"
#include "ocr/text.h"
#include "platform/child.h"
#include "platform/error.h"
#include "platform/fd.h"

namespace dovel_ocr::tesseract {
namespace {

using dovel_platform::SystemError;
using dovel_platform::UniqueFd;

// Shared by every thread of the process, so two folders asked for in the same nanosecond still get
// different names; fetch_add hands each caller its own number.
std::atomic<std::uint64_t> temp_counter{0};

std::string os_message(int code) { return SystemError::os(code).message(); }

// The nanoseconds since 1970 as decimal text; 0 for a clock before 1970.
std::string nanoseconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return fmt::format("{}", ns < 0 ? 0 : ns);
}

// Creates (or truncates) a file of the private folder, readable back.
std::expected<UniqueFd, int> create_file(const std::filesystem::path& path) {
    // O_TRUNC makes a second run in a caller's folder start from empty files instead of counting
    // and returning the first run's text. O_NOFOLLOW makes the open fail when the name is a
    // symbolic link, and O_CLOEXEC keeps this descriptor from staying open in a program started
    // later. O_RDWR lets the run read back through the same descriptor it gave away for writing.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(errno);
    return UniqueFd(fd);
}

std::uint64_t file_size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// Reads `count` bytes from `offset` (fewer at the end of the file).
std::expected<std::string, int> read_at(int fd, std::uint64_t offset, std::uint64_t count) {
    std::string out(static_cast<std::size_t>(count), '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        // An explicit offset makes the read independent of where the program's writes left the
        // file position. Short reads are continued, an interrupted call is repeated, and a file
        // shorter than asked for ends the loop at 0 bytes; the string is then cut to what arrived.
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

// The environment the program gets: PATH and TESSDATA_PREFIX as they are
// here, one OpenMP thread, then the private folder as its temporary folder.
// Pages are read in parallel, one run per processor; a run spreading its
// threads over every processor as well makes the runs fight each other.
std::vector<std::string> program_environment(const std::filesystem::path& folder) {
    std::vector<std::string> env;
    // A variable that is not set here is left out altogether, not passed on as an empty one.
    for (const char* name : {"PATH", "TESSDATA_PREFIX"})
        if (const char* value = std::getenv(name)) env.push_back(fmt::format("{}={}", name, value));
    env.emplace_back("OMP_THREAD_LIMIT=1");
    for (const char* name : {"TMP", "TEMP", "TMPDIR"}) env.push_back(fmt::format("{}={}", name, folder.string()));
    return env;
}

}  // namespace

std::filesystem::path TempDir::parent() {
    const char* tmp = std::getenv("TMPDIR");
    return (tmp && *tmp) ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
}

std::expected<TempDir, OcrError> TempDir::create() {
    // The clock is read once for all attempts; only the counter tells the candidates apart, as in
    // "dovel-ocr-4711-9000-0" and then "dovel-ocr-4711-9000-1".
    const std::string nanos = nanoseconds_now();
    const auto base = parent();
    const auto pid = static_cast<std::uint32_t>(::getpid());
    for (int attempt = 0; attempt < kTempDirAttempts; ++attempt) {
        const std::uint64_t n = temp_counter.fetch_add(1);
        auto path = base / fmt::format("dovel-ocr-{}-{}-{}", pid, nanos, n);
        // mkdir both tests and claims the name in one step, so no other process can take it in
        // between. Only EEXIST is worth another name; a missing or unwritable parent would fail
        // the same way again and is reported at once.
        if (::mkdir(path.c_str(), 0700) == 0) return TempDir(std::move(path));
        if (errno != EEXIST)
            return std::unexpected(OcrError::tesseract_failed(
                fmt::format("creating the private temp directory failed: {}", os_message(errno))));
    }
    return std::unexpected(OcrError::tesseract_failed(
        "creating the private temp directory failed: every candidate name already exists"));
}

TempDir::~TempDir() {
    // A moved-from folder has an empty path and must remove nothing, because its new owner still
    // uses the directory. The error_code overload is needed here, since a file system error thrown
    // out of a destructor would end the process.
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::expected<CapturedOutput, OcrError> TesseractCli::run_capture(const std::vector<std::string>& args,
                                                                  std::chrono::milliseconds time_limit,
                                                                  std::uint64_t output_limit,
                                                                  const TempDir* given) const {
    // Declared before the files and the child, so it is destroyed after them on every return path.
    // It stays empty when the caller gave a folder, which then outlives this call with out.txt and
    // err.txt in it.
    std::optional<TempDir> own;
    if (!given) {
        auto made = TempDir::create();
        if (!made) return std::unexpected(std::move(made.error()));
        own.emplace(std::move(*made));
    }
    const TempDir* folder = given ? given : &*own;
    auto out = create_file(folder->path() / "out.txt");
    if (!out)
        return std::unexpected(
            OcrError::tesseract_failed(fmt::format("creating the output file failed: {}", os_message(out.error()))));
    auto err = create_file(folder->path() / "err.txt");
    if (!err)
        return std::unexpected(
            OcrError::tesseract_failed(fmt::format("creating the error file failed: {}", os_message(err.error()))));

    dovel_platform::child::Confined how;
    how.argv.reserve(args.size() + 1);
    how.argv.push_back(program_.string());
    how.argv.insert(how.argv.end(), args.begin(), args.end());
    how.environment = program_environment(folder->path());
    how.working_folder = folder->path();
    how.output = out->get();
    how.error = err->get();
    how.address_space = dovel_platform::child::kChildAddressSpace;
    auto child = dovel_platform::child::spawn_confined(how);
    if (!child)
        return std::unexpected(OcrError::tesseract_unavailable(
            fmt::format("{} could not start: {}", program_.string(), child.error().message())));

    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
        // A look at the child comes first in each round, so a program that has already ended is
        // judged by its exit code and not by the clock. An empty optional means it still runs.
        auto polled = child->poll();
        if (!polled) {
            child->kill_and_reap();
            return std::unexpected(OcrError::tesseract_failed(
                fmt::format("waiting for {} failed: {}", program_.string(), polled.error().message())));
        }
        if (*polled) {
            status = **polled;
            break;
        }
        // Sizes are sampled once per kPollInterval, so a file can grow past its limit by whatever
        // is written between two looks. The error names output_limit whichever of the two files
        // was too large.
        if (file_size(out->get()) > output_limit || file_size(err->get()) > kErrorFileLimit) {
            child->kill_and_reap();
            return std::unexpected(OcrError::tesseract_output(output_limit));
        }
        // The steady clock keeps a change of the system time from shortening or stretching the
        // limit. The message counts whole seconds, so a limit of 1500 ms is reported as 1.
        if (std::chrono::steady_clock::now() - start >= time_limit) {
            child->kill_and_reap();
            return std::unexpected(OcrError::tesseract_timeout(static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(time_limit).count())));
        }
        std::this_thread::sleep_for(kPollInterval);
    }

    std::string error_text;
    {
        const std::uint64_t size = file_size(err->get());
        // Only the end is kept, because the last lines usually say why a program failed: of
        // 300,001 bytes the read starts at offset 37,857. A failed read leaves the text empty and
        // does not fail the run, as standard error is only supporting information here.
        const std::uint64_t keep = std::min(size, kErrorFileLimit);
        if (auto bytes = read_at(err->get(), size - keep, keep)) error_text = text::decode_lossy(*bytes);
    }
    const int code = dovel_platform::child::exit_code(status);
    if (code != 0) {
        const auto tail = text::trim(text::last_chars(error_text, kErrorMessageChars));
        return std::unexpected(OcrError::tesseract_failed(fmt::format(
            "{} exited with {}: {}", program_.string(), code, tail.empty() ? std::string_view("no error message") : tail)));
    }
    // Measured again because a program can write a lot and exit before the loop ever sees the
    // size. This also bounds the buffer that read_at allocates; exactly output_limit bytes are
    // accepted.
    const std::uint64_t size = file_size(out->get());
    if (size > output_limit) return std::unexpected(OcrError::tesseract_output(output_limit));
    auto bytes = read_at(out->get(), 0, size);
    if (!bytes)
        return std::unexpected(
            OcrError::tesseract_failed(fmt::format("reading the output failed: {}", os_message(bytes.error()))));
    return CapturedOutput{text::decode_lossy(*bytes), std::move(error_text)};
}

}  // namespace dovel_ocr::tesseract
