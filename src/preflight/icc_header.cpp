/*
 * Judges a profile's header and tag table in a fixed order and gives the first mismatch as a
 * phrase. header_problem reads big-endian fields at fixed offsets, compares signatures as 32-bit
 * numbers, and asks components for the count to hold against /N. Later checks lean on earlier
 * ones: the length test makes the header reads valid, and the size test does the same for the tag
 * count and the tag entries.
 */
#include "preflight/icc_header.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace dovel_preflight::icc {

namespace {

constexpr std::size_t kHeaderBytes = 128;
constexpr std::size_t kTagEntryBytes = 12;

// constexpr lets a signature be a case label: sig("GRAY") is 0x47524159. The string must hold at
// least four characters.
constexpr std::uint32_t sig(std::string_view s) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[3]));
}

// Checks no bounds: the caller must know that four bytes exist from `at` on.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
           (static_cast<std::uint32_t>(b[at + 2]) << 8) | static_cast<std::uint32_t>(b[at + 3]);
}

// A signature as the message shows it: its four characters in single
// quotes when they are printable ASCII, else its hexadecimal value.
std::string shown(std::uint32_t s) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((s >> shift) & 0xFF);
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned they fail the second. One such byte turns the whole signature into
        // hexadecimal.
        if (c < 0x20 || c > 0x7E) return fmt::format("0x{:08X}", s);
        text += c;
    }
    return "'" + text + "'";
}

bool allowed_class(std::uint32_t c, Use use) {
    if (c == sig("prtr") || c == sig("mntr")) return true;
    return use == Use::ColourSpace && (c == sig("scnr") || c == sig("spac"));
}

}  // namespace

int components(std::uint32_t s) {
    switch (s) {
        case sig("GRAY"): return 1;
        case sig("XYZ "):
        case sig("Lab "):
        case sig("Luv "):
        case sig("YCbr"):
        case sig("Yxy "):
        case sig("RGB "):
        case sig("HSV "):
        case sig("HLS "):
        case sig("CMY "): return 3;
        case sig("CMYK"): return 4;
        default: break;
    }
    // nCLR: 2CLR to 9CLR, ACLR to FCLR.
    if ((s & 0x00FFFFFF) == (sig("xCLR") & 0x00FFFFFF)) {
        // The mask ignored the first character, which carries the count: "2CLR" gives 2 and "FCLR"
        // gives 10 + 5 = 15, while "1CLR" and "GCLR" fall through to 0.
        const auto d = static_cast<char>(s >> 24);
        if (d >= '2' && d <= '9') return d - '0';
        if (d >= 'A' && d <= 'F') return 10 + (d - 'A');
    }
    return 0;
}

std::optional<std::string> header_problem(std::span<const std::uint8_t> p, std::optional<std::int64_t> n, Use use) {
    if (p.size() < kHeaderBytes)
        return fmt::format("it is {} bytes long, shorter than the {}-byte ICC header", p.size(), kHeaderBytes);
    if (be32(p, 36) != sig("acsp")) return std::string("it has no 'acsp' signature, so it isn't an ICC profile");
    const std::uint32_t size = be32(p, 0);
    // The tag count fills bytes 128 to 131, hence a minimum of 132. Bytes after the stated size
    // are accepted, but the tags are measured against `size`, not against the data's length.
    if (size < kHeaderBytes + 4 || size > p.size())
        return fmt::format("its header gives a size of {} bytes, but the profile holds {}", size, p.size());
    const unsigned major = p[8];
    if (major < 2 || major > 4)
        return fmt::format("its version {}.{} isn't one of versions 2 to 4", major, p[9] >> 4);
    const std::uint32_t device = be32(p, 12);
    if (!allowed_class(device, use))
        return use == Use::OutputIntent
                   ? fmt::format("its device class {} is neither output (prtr) nor display (mntr)", shown(device))
                   : fmt::format("its device class {} isn't input, display, output or colour space", shown(device));
    const std::uint32_t space = be32(p, 16);
    const int count = components(space);
    if (count == 0) return fmt::format("its colour space {} isn't one that ICC defines", shown(space));
    // An output intent without /N skips the comparison altogether.
    if (!n) {
        if (use == Use::ColourSpace) return std::string("its stream has no /N");
    } else if (*n != count) {
        return fmt::format("its colour space {} has {} component{}, but its stream's /N is {}", shown(space), count,
                           count == 1 ? "" : "s", *n);
    }
    const std::uint32_t tags = be32(p, kHeaderBytes);
    // Dividing the room left avoids a product that could wrap. A size of 2520 leaves (2520 - 132)
    // / 12 = 199 entries at most.
    if (tags > (size - kHeaderBytes - 4) / kTagEntryBytes)
        return fmt::format("its tag table of {} tags runs past the end of the profile", tags);
    for (std::uint32_t i = 0; i < tags; ++i) {
        const std::size_t at = kHeaderBytes + 4 + static_cast<std::size_t>(i) * kTagEntryBytes;
        const std::uint32_t offset = be32(p, at + 4);
        const std::uint32_t length = be32(p, at + 8);
        // Added in 64 bits, since an offset of 0xFFFFFFFF and a length of 2 would wrap to 1 in 32.
        // Tags may share data; only their ends are checked.
        if (static_cast<std::uint64_t>(offset) + length > size)
            return fmt::format("its tag {} lies outside the profile", shown(be32(p, at)));
    }
    return std::nullopt;
}

}  // namespace dovel_preflight::icc
