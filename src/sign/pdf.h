// The listing and validation result of one signature field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dovel_sign::pdf {

enum class Verdict : std::uint8_t { Valid, Unknown, Invalid };

struct SignatureInfo {
    std::string name;                     // fully qualified field name
    bool signed_ = false;                 // the field holds a signature (/V)
    std::optional<std::size_t> revision;  // the revision the signature covers
    Verdict verdict = Verdict::Unknown;
    bool verdict_shown = false;  // its status layer is drawn
    // Where the signed byte ranges end (the largest offset + length of
    // /ByteRange); none when the field is unsigned or the ranges unreadable.
    std::optional<std::uint64_t> signed_end;
};

}  // namespace dovel_sign::pdf
