// Base64 decoding, standard alphabet with padding.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace dovel_cli::base64 {

// Errors read "Invalid symbol {byte}, offset {i}.", "Invalid last symbol
// {byte}, offset {i}.", "Invalid padding" or "Invalid input length.".
std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text);

}  // namespace dovel_cli::base64
