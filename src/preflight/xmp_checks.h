// The metadata checks of PDF/A verification: the catalog packet's PDF/A
// identification and the document information entries it repeats, and the
// value types, extension schemas and described properties of every
// metadata stream of the file.
//
// Only reads. The metadata streams share one decode allowance of
// kMetadataAllowance bytes, at most kMaxMetadataBytes each; a stream that
// does not decode, is too large or does not parse is skipped.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/obj_ref.h"
#include "preflight/held.h"
#include "preflight/verify.h"
#include "preflight/xmp.h"
#include "preflight/xmp_extension.h"

namespace dovel_cos::document {
class Document;
}  // namespace dovel_cos::document

namespace dovel_preflight {

// Decoded bytes all metadata streams of one verification may take (64 MiB).
inline constexpr std::uint64_t kMetadataAllowance = 67108864;

// A predefined property without its value type.
struct TypeFinding {
    ObjRef object;
    std::string property;  // the schema's standard prefix, ':' and the local name
    std::string written;   // the name as the packet writes it
    std::string type;      // the value type it should have
};

// The catalog packet's identification as `level` (6.6.4), then the
// document information entries it repeats, each against its property
// (6.6.3).
void check_identification(std::string_view packet, const dovel_cos::document::Document& doc, Level level,
                          Sink& sink);

// Decoded metadata bytes as text: UTF-16 after FE FF or FF FE, UTF-8 after
// EF BB BF or without a mark; invalid sequences replaced.
std::string packet_text(std::span<const std::uint8_t> bytes);

// The value-type findings of one packet, each (property, written) once, in
// ascending order.
std::vector<TypeFinding> type_findings(const xmp::Tree& tree, std::string_view packet, ObjRef object);

// Every metadata stream of the list checked, then the findings reported.
void check_xmp_packets(const dovel_cos::document::Document& doc, const ObjectList& list, Sink& sink);

// The findings of a run reported in their order.
void report_xmp_findings(const std::vector<TypeFinding>& types, const xmp_extension::Findings& extension,
                         Sink& sink);

}  // namespace dovel_preflight
