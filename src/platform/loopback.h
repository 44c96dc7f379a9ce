// A TCP client to a server on 127.0.0.1 that we hand a secret to.
//
// Before anything is sent, the connection's server end is looked up in the
// kernel's socket table (/proc/net/tcp and tcp6): the socket that accepted
// the connection must belong to our own user, so a program of another user
// that took the port can't collect the secret. Replies are read as lines of
// bounded length with a read timeout.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/fd.h"

namespace dovel_platform::loopback {

class Connection {
public:
    // Connects to 127.0.0.1:port.
    static std::expected<Connection, SystemError> connect(std::uint16_t port);

    // The user that owns the server end of this connection, or nothing when
    // the kernel's table does not show it.
    std::expected<std::optional<uid_t>, SystemError> server_owner() const;

    std::expected<void, SystemError> set_read_timeout(std::chrono::seconds timeout);
    std::expected<void, SystemError> write_all(std::string_view bytes);

    // One line without its line feed (and a carriage return before it). At
    // the end of input: nothing when no byte was read, else the partial line.
    // A line longer than `max_bytes` fails with `too_long_message`.
    std::expected<std::optional<std::string>, SystemError> read_line(
        std::size_t max_bytes, const std::string& too_long_message);

private:
    explicit Connection(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
    std::string buffer_;
    bool eof_ = false;
};

// Parses one table of /proc/net/tcp form: the uid of the socket whose local
// end is `server` and remote end is `client` (both IPv4 in host order, ports
// in host order); IPv4-mapped IPv6 addresses in tcp6 tables match too.
std::optional<uid_t> find_socket_owner(std::string_view table, std::uint32_t server_ip,
                                       std::uint16_t server_port, std::uint32_t client_ip,
                                       std::uint16_t client_port);

}  // namespace dovel_platform::loopback
