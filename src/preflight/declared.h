// The standards a document claims to meet, as it states them: the PDF/A part
// and conformance and the PDF/UA part of its XMP identification, and the
// output conditions of its output intents. Only reads; never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dovel_cos::document {
class Document;
}  // namespace dovel_cos::document

namespace dovel_preflight {

// Bytes of an output condition identifier that are decoded.
inline constexpr std::size_t kMaxConditionBytes = 1024;

struct Declared {
    // (part, conformance in upper case; empty when not given)
    std::optional<std::pair<std::uint8_t, std::string>> pdfa;
    std::optional<std::uint8_t> pdfua;
    // One entry per distinct output-intent dictionary, in array order.
    std::vector<std::string> output_intents;
    bool operator==(const Declared&) const = default;
};

Declared declared(const dovel_cos::document::Document& doc);

// A part number: an optional '+', then ASCII digits only, at most 255.
std::optional<std::uint8_t> part_number(std::string_view text);

// The conformance text in upper case (full Unicode case mapping).
std::string upper(std::string_view text);

}  // namespace dovel_preflight
