// The PDF/A and PDF/UA identification of a catalog's XMP: read from the
// packet, checked value by value and written back on its own when the
// catalog's XMP is replaced.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "redact/metadata.h"

namespace dovel_redact::identification {

using metadata::IdentificationOutcome;
using metadata::Search;

inline constexpr std::string_view kPdfaNs = "http://www.aiim.org/pdfa/ns/id/";
inline constexpr std::string_view kPdfuaNs = "http://www.aiim.org/pdfua/ns/id/";
// Nodes the XML reader accepts, counted after parsing.
inline constexpr std::size_t kMaxNodes = 100000;
// Equals signs above which a packet is not parsed.
inline constexpr std::size_t kMaxEqualsSigns = 4096;

struct Group {
    std::optional<std::string> part;
    std::optional<std::string> conformance;
    std::optional<std::string> amd;
    std::optional<std::string> rev;

    bool empty() const { return !part && !conformance && !amd && !rev; }
    friend bool operator==(const Group&, const Group&) = default;
};

struct Found {
    Group pdfa;
    Group pdfua;
    friend bool operator==(const Found&, const Found&) = default;
};

// The identification-only body and what became of each identification.
struct Kept {
    std::string body;
    IdentificationOutcome pdfa = IdentificationOutcome::Untouched;
    IdentificationOutcome pdfua = IdentificationOutcome::Untouched;
};

// One or two ASCII digits.
bool part(std::string_view s);
// Exactly four ASCII digits.
bool year(std::string_view s);
// 1 to 16 characters, each an ASCII digit, '.', ':' or '-'.
bool amendment(std::string_view s);

// The identification values of an XMP text: none when the text holds a
// document type declaration, is not well-formed XML or has more than
// kMaxNodes nodes. (The equals-sign guard is the caller's.)
std::optional<Found> read(std::string_view xmp);

// The body that keeps what can be kept of the identification.
Kept keep(const Found& found, Search& search);

// The outcomes the markers in bytes give: Dropped for an identification
// whose namespace name or prefix occurs in them, else Untouched.
std::pair<IdentificationOutcome, IdentificationOutcome> markers(std::span<const std::uint8_t> bytes);

// The fixed PDF/UA extension-schema block (880 bytes).
std::string_view extension_schema_block();

}  // namespace dovel_redact::identification
