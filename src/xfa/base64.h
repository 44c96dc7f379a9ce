// Base64 with the standard alphabet: a strict decoder (canonical padding,
// zero trailing bits, nothing outside the alphabet, not even white space)
// and a padded encoder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dovel_xfa::base64 {

// The bytes, or none when the text is not canonical Base64.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);
// The bytes as Base64, padded with "=".
std::string encode(std::span<const std::uint8_t> bytes);

}  // namespace dovel_xfa::base64
