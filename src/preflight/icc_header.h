// The header and tag table of an embedded ICC profile, read as PDF/A asks of
// output intents and ICCBased colour spaces: a 128-byte header, the 'acsp'
// file signature, a size that the data holds, a version from 2 to 4, a
// device class the use allows, a data colour space ICC defines whose
// component count agrees with /N, and a tag table whose tags lie inside the
// profile.
//
// Reads untrusted bytes: every offset is checked against the profile's
// length before it is read; the work is linear in the tag count, which the
// profile's own size bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace dovel_preflight::icc {

// What the profile serves as.
enum class Use : std::uint8_t {
    OutputIntent,  // output (prtr) or display (mntr) profiles only
    ColourSpace,   // input, display, output or colour-space profiles
};

// The number of components of an ICC data colour space signature, 0 for a
// signature ICC does not define.
int components(std::uint32_t signature);

// Why the profile can't be used, as a phrase completing "the profile can't
// be used: ..."; none when its header and tag table are sound. `n` is the
// stream's /N (none when it has none, which only an output intent may
// omit).
std::optional<std::string> header_problem(std::span<const std::uint8_t> profile, std::optional<std::int64_t> n,
                                          Use use);

}  // namespace dovel_preflight::icc
