// Stamping page marks onto chosen pages and taking them off again.
//
// Adding works on a copy of the document and replaces the caller's document
// only when every page succeeded. Removing changes the document it is given
// as it goes; its callers pass a copy they keep only on success.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "cos/document/document.h"
#include "edit/backdrop.h"
#include "edit/error.h"
#include "edit/marks.h"

namespace dovel_edit::apply {

using dovel_cos::document::Document;

inline constexpr const char* kNoHeaderText = "type the header or footer text first";
inline constexpr const char* kBadHeaderSettings = "invalid font size or margins";
inline constexpr const char* kPageNumbersTooLarge = "the header page numbers are too large";
inline constexpr const char* kBatesTooLarge = "the Bates numbers are too large";
inline constexpr const char* kNoWatermarkText = "type the watermark text first";
inline constexpr const char* kBadWatermarkSettings = "invalid watermark settings";

// Largest header font size, and the decoding limit of a wrapper candidate
// or backdrop-record stream.
inline constexpr double kMaxHeaderSize = 200;
inline constexpr std::uint64_t kRecordLimit = 65536;

// Header and footer texts on the listed pages (0-based, in numbering
// order); `replace` removes earlier headers and footers first.
std::expected<void, EditError> add_header_footer(Document& doc, std::span<const std::uint64_t> pages,
                                                 const marks::HeaderFooter& settings, bool replace,
                                                 const marks::MarkDate& date);

// One text or picture watermark on each listed page.
std::expected<void, EditError> add_watermark(Document& doc, std::span<const std::uint64_t> pages,
                                             const marks::Watermark& settings, bool replace);

// A colour or picture behind everything the listed pages draw; with
// `replace_backdrop`, an opaque white fill a page paints first is turned off
// and recorded so that removing the background turns it back on.
std::expected<void, EditError> add_background(Document& doc, std::span<const std::uint64_t> pages,
                                              const marks::Background& settings, bool replace);

// Takes the marks of one kind off the listed pages, and the wrappers no
// longer needed; for backgrounds first turns recorded backdrops back on
// where the record still matches (as `scan` judges). Gives the number of
// mark streams taken off.
std::expected<std::uint64_t, EditError> remove_marks(Document& doc, std::span<const std::uint64_t> pages,
                                                     marks::MarkKind kind,
                                                     const backdrop::Scan& scan = backdrop::scan);

}  // namespace dovel_edit::apply
