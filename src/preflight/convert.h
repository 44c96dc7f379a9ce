// Conversion towards a PDF/A level by a fixed sequence of repairs
// (encryption, header, file identifier, document and page actions, document
// JavaScript, NeedAppearances, an sRGB output intent, the XMP
// identification, annotation flags and actions, multimedia annotations,
// image interpolation and alternates, embedded files' relationship,
// forbidden actions, and the programs of fonts that lack them; see
// font_embed.h), followed by a verification of the result. The XMP
// packet keeps its PDF/A identification only when that verification finds
// nothing; otherwise it is written without one.
//
// Conversion works on the document it is given, the edit copy of the
// session: on failure the caller drops that copy. Each step is bounded by
// the object list and the page list.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cos/error.h"
#include "cos/object.h"
#include "preflight/verify.h"

namespace dovel_cos::document {
class Document;
}  // namespace dovel_cos::document

namespace dovel_preflight {

// What a successful conversion did and what remains.
struct Report {
    std::vector<std::string> changes;  // one line per repair, in step order
    std::vector<Issue> issues;         // `verify` of the result at the same level
};

// The longest first /ID string that is kept when the identifier is completed.
inline constexpr std::size_t kMaxKeptIdBytes = 32767;

// Annotation flags conversion clears (Invisible, Hidden, NoView) and sets
// (Print).
inline constexpr std::int64_t kClearedFlags = 1 | 2 | 32;
inline constexpr std::int64_t kPrintFlag = 4;

// Converts the document; a CosError when it cannot be repaired (no direct
// /Root reference, a catalog, page or /AcroForm object that is not a
// dictionary, or a failed store).
std::expected<Report, dovel_cos::CosError> convert(dovel_cos::document::Document& doc, Level level);

// Repairs one annotation or form-field dictionary: /AA and a forbidden /A
// removed (one removed action counted per dictionary), then, for an
// annotation other than a Popup, the flags shown and printed. Whether the
// dictionary changed.
bool fix_annot_or_field(const dovel_cos::document::Document& doc, dovel_cos::object::Dict& dict,
                        bool is_annotation, std::optional<std::string_view> subtype,
                        std::uint64_t& removed_actions, std::uint64_t& flag_changes);

// The XMP packet conversion writes: the identification at the level, the
// entries of the document information dictionary, and, from `old_packet`
// when it parses, every other property it holds (when the packet with them
// reads back within the XMP reader's limits).
// With `PacketClaim::None` the packet identifies no level at all (the old
// packet's pdfaid properties are dropped too).
enum class PacketClaim : std::uint8_t { Level, None };
std::string pdfa_packet(const dovel_cos::document::Document& doc, Level level,
                        const std::optional<std::string>& old_packet, PacketClaim claim = PacketClaim::Level);

}  // namespace dovel_preflight
