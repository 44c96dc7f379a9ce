// The command-line front end: its error type, the line writer for standard
// output and the usage text.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace dovel_cli {

// The error of every command.
class CliError {
public:
    enum class Kind { Stdout, Message };

    // A failed write or flush of standard output.
    static CliError stdout_failure(dovel_platform::SystemError e) {
        return CliError(Kind::Stdout, std::move(e));
    }
    CliError(std::string message)  // NOLINT: a message converts implicitly
        : kind_(Kind::Message), error_(dovel_platform::SystemError::text(std::move(message))) {}
    CliError(const char* message) : CliError(std::string(message)) {}

    Kind kind() const { return kind_; }
    const dovel_platform::SystemError& system_error() const { return error_; }
    // "stdout: {}" for a standard-output failure, the text for a message.
    std::string message() const;

private:
    CliError(Kind kind, dovel_platform::SystemError e) : kind_(kind), error_(std::move(e)) {}
    Kind kind_;
    dovel_platform::SystemError error_;
};

using Outcome = std::expected<void, CliError>;
using Args = std::vector<std::string>;

inline std::unexpected<CliError> fail(std::string message) {
    return std::unexpected(CliError(std::move(message)));
}

// Writes bytes on standard output: 0, or the errno of the failure. A
// standard output that was closed when the program started fails with
// EBADF, although its descriptor is now held on /dev/null.
int write_stdout(std::string_view bytes);

// Writes the text and one line feed on standard output in one piece.
Outcome write_stdout_line(std::string_view text);

template <class... A>
Outcome stdout_line(fmt::format_string<A...> format, A&&... args) {
    return write_stdout_line(fmt::format(format, std::forward<A>(args)...));
}

extern const std::string_view kUsage;
inline constexpr std::string_view kVersion = DOVEL_VERSION;

// Prints "dovel-cli {version}".
Outcome version();

// Runs one command from the process arguments and gives the exit code.
int main(int argc, char** argv);

}  // namespace dovel_cli
