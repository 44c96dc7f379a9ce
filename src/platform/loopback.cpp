#include "platform/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace dovel_platform::loopback {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

bool parse_hex_u32(std::string_view text, std::uint32_t& out) {
    return std::from_chars(text.data(), text.data() + text.size(), out, 16).ec == std::errc{} &&
           text.size() == 8;
}

// "0100007F:1F90" (tcp) or 32 hex digits and a port (tcp6): the address as
// network-order bytes and the port.
bool parse_endpoint(std::string_view text, std::array<std::uint8_t, 16>& addr, std::size_t& len,
                    std::uint16_t& port) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const auto hex = text.substr(0, colon);
    if (hex.size() != 8 && hex.size() != 32) return false;
    len = hex.size() / 2;
    // Eight digits are one 32-bit word printed as a number, so copying the parsed word restores
    // the bytes as they lay in kernel memory. On a little-endian machine 0100007F is stored as 7F
    // 00 00 01, which is 127.0.0.1.
    for (std::size_t w = 0; w < hex.size() / 8; ++w) {
        std::uint32_t word = 0;
        if (!parse_hex_u32(hex.substr(w * 8, 8), word)) return false;
        std::memcpy(addr.data() + w * 4, &word, 4);  // the kernel prints host-order words
    }
    const auto port_text = text.substr(colon + 1);
    unsigned value = 0;
    if (std::from_chars(port_text.data(), port_text.data() + port_text.size(), value, 16).ec !=
        std::errc{}) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

// `ip` is in host order and addr holds network-order bytes, hence the htonl. A 16-byte address
// matches only in the IPv4-mapped form ::ffff:a.b.c.d.
bool same_ipv4(const std::array<std::uint8_t, 16>& addr, std::size_t len, std::uint32_t ip) {
    const std::uint32_t net = htonl(ip);
    const auto* want = reinterpret_cast<const std::uint8_t*>(&net);
    if (len == 4) return std::memcmp(addr.data(), want, 4) == 0;
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(addr.data(), kMapped, 12) == 0 && std::memcmp(addr.data() + 12, want, 4) == 0;
}

// A file that can't be opened gives an empty string, in which find_socket_owner finds no row.
std::string read_table(const char* path) {
    std::ifstream in(path);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace

std::optional<uid_t> find_socket_owner(std::string_view table, std::uint32_t server_ip,
                                       std::uint16_t server_port, std::uint32_t client_ip,
                                       std::uint16_t client_port) {
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retr, uid;
        // The uid is the eighth field: in the rows the two queue sizes are joined by a colon, and
        // so are the timer and its time, though the header names them separately.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid)) continue;
        std::array<std::uint8_t, 16> la{}, ra{};
        std::size_t ll = 0, rl = 0;
        std::uint16_t lp = 0, rp = 0;
        if (!parse_endpoint(local, la, ll, lp) || !parse_endpoint(remote, ra, rl, rp)) continue;
        // The order of the ends matters: the client's own row has the same ports the other way
        // round, and a listening row has remote port 0.
        if (lp != server_port || rp != client_port) continue;
        if (!same_ipv4(la, ll, server_ip) || !same_ipv4(ra, rl, client_ip)) continue;
        uid_t value = 0;
        if (std::from_chars(uid.data(), uid.data() + uid.size(), value).ec != std::errc{}) continue;
        return value;
    }
    return std::nullopt;
}

std::expected<Connection, SystemError> Connection::connect(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return std::unexpected(SystemError::last());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINTR) return std::unexpected(SystemError::last());
    }
    return Connection(std::move(fd));
}

std::expected<std::optional<uid_t>, SystemError> Connection::server_owner() const {
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof local;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        return std::unexpected(SystemError::last());
    }
    len = sizeof peer;
    if (::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
        return std::unexpected(SystemError::last());
    }
    // The server end: local = the peer we reached, remote = our end.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        auto owner = find_socket_owner(read_table(table), ntohl(peer.sin_addr.s_addr),
                                       ntohs(peer.sin_port), ntohl(local.sin_addr.s_addr),
                                       ntohs(local.sin_port));
        // A miss in the first table isn't final: a server with a dual-stack IPv6 socket is listed
        // in tcp6 even when its client uses IPv4.
        if (owner) return owner;
    }
    return std::optional<uid_t>{};
}

// The limit covers a single recv, not a whole line, and zero means waiting without limit. When it
// expires, read_line returns the error and keeps the bytes it has buffered.
std::expected<void, SystemError> Connection::set_read_timeout(std::chrono::seconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count());
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        return std::unexpected(SystemError::last());
    }
    return {};
}

std::expected<void, SystemError> Connection::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take fewer bytes than offered, so the loop goes on with the rest. MSG_NOSIGNAL
        // turns a closed peer into an EPIPE error instead of a SIGPIPE.
        const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(SystemError::last());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<std::optional<std::string>, SystemError> Connection::read_line(
    std::size_t max_bytes, const std::string& too_long_message) {
    std::size_t scanned = 0;
    for (;;) {
        const auto nl = buffer_.find('\n', scanned);
        if (nl != std::string::npos) {
            // The limit counts a carriage return but not the line feed: with max_bytes 10,
            // "first\r\n" has nl = 6 and passes. A refused line stays in buffer_, so the next call
            // meets it again.
            if (nl > max_bytes) return std::unexpected(SystemError::text(too_long_message));
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return std::optional<std::string>(std::move(line));
        }
        // No line feed so far, so the next search starts at the new bytes.
        scanned = buffer_.size();
        if (buffer_.size() > max_bytes) return std::unexpected(SystemError::text(too_long_message));
        if (eof_) {
            if (buffer_.empty()) return std::optional<std::string>{};
            // The partial line is within max_bytes, as checked above, and keeps a trailing
            // carriage return. A moved-from string has unspecified content, hence the clear; the
            // next call then returns nothing.
            std::string line = std::move(buffer_);
            buffer_.clear();
            return std::optional<std::string>(std::move(line));
        }
        const std::size_t at = buffer_.size();
        buffer_.resize(at + kReadChunk);
        const ssize_t n = ::recv(fd_.get(), buffer_.data() + at, kReadChunk, 0);
        if (n < 0) {
            // Without this the zero bytes added for recv would count as input on the next pass.
            buffer_.resize(at);
            if (errno == EINTR) continue;
            return std::unexpected(SystemError::last());
        }
        buffer_.resize(at + static_cast<std::size_t>(n));
        if (n == 0) eof_ = true;
    }
}

}  // namespace dovel_platform::loopback
