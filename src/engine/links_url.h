// The URL parsing behind the address checks: liburiparser over a text
// prepared with the WHATWG URL Standard's rules that it does not apply (see
// links.h), called with no base address and no encoding override.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dovel_engine::links::url {

// Bytes of a host read at most (longer hosts are refused).
inline constexpr std::size_t kMaxHostBytes = 8'192;

struct ParsedUrl {
    std::string scheme;               // lower-cased
    std::optional<std::string> host;  // a domain, dotted IPv4, or [IPv6]
};

// None when the parser refuses the address.
std::optional<ParsedUrl> parse(std::string_view address);

}  // namespace dovel_engine::links::url
