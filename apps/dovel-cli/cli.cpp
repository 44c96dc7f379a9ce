#include "cli.h"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <new>

#include "automation/json.h"
#include "batch.h"
#include "check.h"
#include "commands.h"
#include "platform/fd.h"
#include "platform/process.h"
#include "run.h"
#include "ui.h"

namespace dovel_cli {

namespace {


Outcome usage() { return write_stdout_line(kUsage); }

bool is_help(std::string_view word) { return word == "-h" || word == "--help"; }

using Routine = Outcome (*)(const Args&);

struct Command {
    std::string_view word;
    Routine routine;
};

// The command table; `tools` and the help and version words are handled
// before it.
constexpr Command kCommands[] = {
    {"info", commands::info},       {"render", commands::render},
    {"text", commands::text},       {"edit", commands::edit},
    {"combine", commands::combine}, {"extract", commands::extract},
    {"split", commands::split},     {"check", check::check},
    {"check-one", check::check_one}, {"audit", check::audit},
    {"run", run::run},              {"batch", batch::run},
    {"mcp", run::mcp},              {"ui", ui::ui},
};

Outcome dispatch(const Args& args) {
    if (args.empty()) return fail(fmt::format("usage:\n{}", kUsage));
    if (args.size() >= 2 && is_help(args[1])) return usage();
    const std::string& word = args[0];
    if (is_help(word) || word == "help") return usage();
    if (word == "--version") return version();
    const Args rest(args.begin() + 1, args.end());
    if (word == "tools") return run::tools(rest);
    for (const auto& command : kCommands) {
        if (command.word == word) return command.routine(rest);
    }
    return fail(fmt::format("unknown command '{}'; see dovel-cli --help", word));
}

// A reader that closed standard output (or a standard output that was never
// open) ends the run quietly.
bool quiet_stdout_failure(const CliError& e) {
    const auto code = e.system_error().code();
    return e.kind() == CliError::Kind::Stdout && code && *code == EPIPE;
}

}  // namespace

std::string CliError::message() const {
    if (kind_ == Kind::Stdout) return fmt::format("stdout: {}", error_.message());
    return error_.message();
}

int write_stdout(std::string_view bytes) {
    if (dovel_platform::process::standard_stream_was_closed(STDOUT_FILENO)) return EBADF;
    return dovel_platform::write_all(STDOUT_FILENO, bytes);
}

Outcome write_stdout_line(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line += '\n';
    if (const int err = write_stdout(line); err != 0) {
        return std::unexpected(CliError::stdout_failure(dovel_platform::SystemError::os(err)));
    }
    return {};
}

Outcome version() { return stdout_line("dovel-cli {}", kVersion); }

namespace {

int run_main(int argc, char** argv) {
    Args args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (dovel_automation::json::check_utf8(arg)) {
            dovel_platform::write_all(STDERR_FILENO,
                     fmt::format("dovel-cli: `{}` is not valid UTF-8, so it cannot be used as an "
                                 "argument\n",
                                 dovel_automation::json::lossy_utf8(arg)));
            return 1;
        }
        args.emplace_back(arg);
    }
    const Outcome outcome = dispatch(args);
    if (outcome) return 0;
    if (quiet_stdout_failure(outcome.error())) return 0;
    dovel_platform::write_all(STDERR_FILENO, fmt::format("dovel-cli: {}\n", outcome.error().message()));
    return 1;
}

// The error line of an exception that escaped a command, built without
// allocating (the failure may have been a lack of memory) and kept to one
// line.
void report_escape(std::string_view text) {
    char line[512];
    std::size_t n = 0;
    for (std::string_view part : {std::string_view("dovel-cli: "), text}) {
        for (const char c : part) {
            if (n + 1 >= sizeof line) break;
            line[n++] = (c == '\n' || c == '\r') ? ' ' : c;
        }
    }
    line[n++] = '\n';
    (void)dovel_platform::write_all(STDERR_FILENO, std::string_view(line, n));
}

}  // namespace

int main(int argc, char** argv) {
    dovel_platform::process::hold_standard_streams();
    dovel_platform::process::ignore_sigpipe();
    // The servers run for long and give memory back between requests; every
    // other command does one job and exits. `text`, `audit`, `info` and
    // `render` keep the allocator's defaults too: their peak memory is held
    // to a small multiple of a peer reader's, and the large-page reserve
    // rounds the heap up by megabytes for a few percent of speed (an `info`
    // of a damaged file, which reads it three times over, kept 10 MB more at
    // its peak; a one-page `render` at 96 dpi 4-6 MB more, as the file and
    // the page's pixels freed before the image is encoded stayed with the
    // process). `run` is the automation session run from a step file, held
    // to the same figures as the MCP server: a signature listing of a long
    // file, whose heap peaks near the bottom of the reserve kept in small
    // pages, was rounded up by a whole large page.
    const std::string_view command = argc < 2 ? std::string_view() : std::string_view(argv[1]);
    if (argc < 2 || (command != "mcp" && command != "ui" && command != "text" && command != "audit" &&
                     command != "info" && command != "render" && command != "run")) {
        dovel_platform::process::prepare_heap_for_one_job();
    }
    // `text` reads page after page: fixed limits keep the heap one page freed
    // for the next instead of shrinking and growing it again for each page.
    if (command == "text") dovel_platform::process::prepare_heap_for_pages();
    // No command line may end the process with an uncaught exception: one
    // that escapes (a failed allocation included) becomes one error line.
    try {
        return run_main(argc, argv);
    } catch (const std::bad_alloc&) {
        report_escape("out of memory");
    } catch (const std::exception& e) {
        report_escape(e.what());
    } catch (...) {
        report_escape("unknown error");
    }
    return 1;
}

}  // namespace dovel_cli
