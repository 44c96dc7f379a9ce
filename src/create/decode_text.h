// The bytes of a plain-text file as text: by byte-order mark (UTF-8,
// UTF-16LE, UTF-16BE), as UTF-8 when the bytes are valid UTF-8, otherwise
// with the Turkish (1254) or the Western European (1252) Windows code page.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace dovel_create {

// Never fails: malformed sequences become U+FFFD.
std::string decode_text(std::span<const std::uint8_t> bytes);

}  // namespace dovel_create
