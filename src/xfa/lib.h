// The XFA library's root: whether a document's XFA form has to be laid out
// by this system, and the nesting pre-scan that every XML text of the
// library is measured with before the XML reader sees it.
//
// Modules: `packets` (finding and decoding the XFA), `xml` (the XML reader),
// `proto` (prototype resolution), `parse` (the template parser) and `model`
// (the form tree).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "cos/document/document.h"
#include "xfa/error.h"
#include "xfa/packets.h"
#include "xfa/pdf.h"
#include "xfa/report.h"
#include "xfa/tags.h"

namespace dovel_xfa {

// Whether the XFA form must be laid out here: no layout marker of ours, the
// packets read, and the form asks for rendering or has no AcroForm field.
// Every failure answers false.
bool is_dynamic(const dovel_cos::document::Document& doc);
// The packets read when the form must be laid out here (as `is_dynamic`
// tells), none otherwise: what a layout of the document, or of an unedited
// copy of it, reads its form from without reading the packets again.
// `read`, when given, receives the packets read when the form is not laid
// out here.
std::optional<packets::Packets> dynamic_packets(const dovel_cos::document::Document& doc,
                                                std::optional<packets::Packets>* read = nullptr);

inline constexpr std::string_view kNoTemplate = "the XFA packets hold no template";
inline constexpr std::string_view kNoPages = "the template laid out to no pages";
inline constexpr std::string_view kUsageRightsRemoved =
    "the form's usage rights were removed: laying it out voids them, and a form with void usage "
    "rights can open with every field locked";

// Lays a dynamic XFA form out into the document itself: its pages, fields,
// optional content and layout marker written as ordinary PDF. The document
// is unchanged on every failure before the write; a failed write may leave
// it partly changed, and the caller drops it.
std::expected<Report, XfaError> render_into(dovel_cos::document::Document& doc);
// The same with the packets `dynamic_packets` read from this document or an
// unedited copy of it.
// `streams` says how the pages' contents and images are stored. With
// `laid`, a successful layout hands over the template it laid out (its
// linked pictures filled, before the document's stored overrides): the one
// `script::template_of` reads from the document after the layout. With
// `pages`, only the first `pages` pages are written when the pages after
// them cannot change them (`layout::layout_inner`) and no script the form
// runs on opening names pages; the report then counts those pages.
// `pictures` says what the pictures are written as.
std::expected<Report, XfaError> render_into(dovel_cos::document::Document& doc, const packets::Packets& packets,
                                            pdf::Streams streams = pdf::Streams::Compressed,
                                            std::optional<model::Template>* laid = nullptr,
                                            std::optional<std::size_t> pages = std::nullopt,
                                            pdf::Pictures pictures = pdf::Pictures::Pixels);

// The deepest element nesting of the text (0 without elements), measured by
// the tag tokenizer alone; text that is not well-formed is measured alike.
std::size_t xml_nesting_depth(std::string_view text);
// The same for a text whose scan counted `so_far` before it stopped.
std::size_t xml_nesting_depth(std::string_view text, const tags::Nesting& so_far);
inline std::size_t xml_nesting_depth(std::span<const std::uint8_t> bytes) {
    return xml_nesting_depth(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace dovel_xfa
