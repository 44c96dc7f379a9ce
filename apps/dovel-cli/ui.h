// The ui command: drives a running desktop editor through its control file
// and a loopback connection.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "cli.h"
#include "platform/error.h"

namespace dovel_cli::ui {

// A control file of at most 64 KiB; a reply line of at most 256 MiB.
inline constexpr std::size_t kControlFileLimit = 65'536;
inline constexpr std::size_t kMaxReplyLine = 256u << 20;

struct Control {
    std::uint16_t port;
    std::string token;
};

Outcome ui(const Args& args);

// The text of a failure to read a reply. A receive timeout surfaces from the
// socket as EAGAIN ("Resource temporarily unavailable"); it is reported as the
// system's timeout text, "Connection timed out (os error 110)".
std::string reply_read_failure(const dovel_platform::SystemError& e);

// Reads and checks the control file.
std::expected<Control, CliError> read_control_file(const std::string& path);

}  // namespace dovel_cli::ui
