// Changing comments: their flags, modification date and opacities.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "annot/error.h"
#include "annot/text_style.h"
#include "annot/types.h"
#include "cos/document/document.h"

namespace dovel_annot::modify {

// Annotation flag bits.
inline constexpr std::int64_t kHidden = 2;
inline constexpr std::int64_t kNoView = 32;
inline constexpr std::int64_t kLocked = 128;

// The /F flags; a Real counts only when finite and whole; anything else 0.
std::int64_t flags(const dovel_cos::document::Document& doc, dovel_cos::object::ObjRef annot);
// The flags of a dictionary's /F (resolved), as `flags` reads them.
std::int64_t flags_of(const dovel_cos::document::Document& doc,
                      const dovel_cos::object::Dict& annot);
// Sets /M to the edit's date, when it has one.
void touch(dovel_cos::object::Dict& annot, const types::Meta& meta);

// The opacity keys: /CA the stroke value unless it is 1, /ca the fill value
// unless it equals the stroke value, /DVTextOpacity the text value unless it
// equals the fill value (a NaN always differs); a key not written is
// removed, an existing one keeps its place.
void set_part_keys(dovel_cos::object::Dict& annot, double stroke, double fill, double text);

// The comment's text: Contents, the rich text of a free-text comment (RC
// dropped from any other), M; a free-text comment is redrawn. Allowed on
// locked comments; Thai a free-text comment can't lay out is refused.
std::expected<void, AnnotError> set_contents(dovel_cos::document::Document& doc, std::uint64_t page,
                                             std::uint64_t index, std::string_view text, const types::Meta& meta);
// DS and RC (an XHTML body of one paragraph a line) from the dictionary's
// direct Contents and the style.
void rich_text_in(dovel_cos::object::Dict& annot, const text_style::TextStyle& style);

// Callout coordinates at or beyond this magnitude are unusable.
inline constexpr double kMaxCalloutCoordinate = 10'000'000;
// The points of a callout's /CL (resolved): exactly 4 or 6 finite numbers
// give 2 or 3 points.
std::optional<std::vector<types::Point>> callout_line(const dovel_cos::document::Document& doc,
                                                      const dovel_cos::object::Dict& annot);
// A callout's text box: /Rect less its /RD margins (values followed through
// references); none when either can't be read.
std::optional<types::Rect> callout_text_box(const dovel_cos::document::Document& doc,
                                            const dovel_cos::object::Dict& annot);

// Refuses to redraw a comment another program drew (it has a normal
// appearance and no DVUndrawn mark) when its drawn text holds a character
// the standard fonts can't draw; the redraw would show it as "?".
std::expected<void, AnnotError> refuse_foreign_text(const dovel_cos::document::Document& doc,
                                                    const dovel_cos::object::Dict& annot);
// A character as a debugging escape shows it: itself, or \0 \t \n \r \"
// \' \\, or \u{hex} for combining marks and characters that don't print.
std::string debug_escaped(char32_t c);

}  // namespace dovel_annot::modify
