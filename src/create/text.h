// New documents from plain text: the text wrapped between fixed margins and
// set in one face, Helvetica when every character allows it, otherwise the
// built-in Inter face embedded in the document; pages break at form feeds
// and when full. The document gets the title and /Producer "Dovel".
//
// The layout streams: each page's content is written and added to the
// document as soon as the page is full, so no more than one page of lines is
// held besides the document being built.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cos/document/document.h"
#include "create/error.h"

namespace dovel_create {

// Layout quantities, in points.
inline constexpr double kTextMargin = 72;        // left margin; also top and bottom
inline constexpr double kMinTextWidth = 36;      // narrowest text column
inline constexpr double kDefaultTextSize = 11;   // for a size that is no positive number
inline constexpr double kMinTextSize = 4;
inline constexpr double kMaxTextSize = 72;
inline constexpr double kLeadingFactor = 1.25;
inline constexpr std::string_view kTabSpaces = "    ";

// The note that heads a text whose undrawable characters were written as
// code points.
inline constexpr std::string_view kEscapeNote =
    "Characters Helvetica can't draw are written as [U+XXXX] code points.";

// The text in Helvetica when it can draw every character, else in Inter
// (soft hyphens drawn as hyphen-minus); a text neither face can draw is
// refused naming its first such character and that character's line.
std::expected<dovel_cos::document::Document, CreateError> from_text(std::string_view title,
                                                                    std::string_view text,
                                                                    double width, double height,
                                                                    double size);

// Never refuses a character: in Inter when Inter draws everything Helvetica
// can't, otherwise in Helvetica with every character it can't draw written
// as "[U+XXXX]" under a note line; gives the count of such characters.
std::expected<std::pair<dovel_cos::document::Document, std::uint64_t>, CreateError>
from_text_escaped(std::string_view title, std::string_view text, double width, double height,
                  double size);

// The text with every character Helvetica can't draw written as "[U+XXXX]"
// (at least four upper-case hexadecimal digits) under the note line and a
// blank line, and the count of such characters (saturating); the text
// unchanged with a count of 0 when there is none.
std::pair<std::string, std::uint64_t> escape_undrawable(std::string_view text);

// The layout both share, in Helvetica or (with `inter`) in Inter.
std::expected<dovel_cos::document::Document, CreateError> set_text(std::string_view title,
                                                                   std::string_view text,
                                                                   double width, double height,
                                                                   double size, bool inter);

// The first character Helvetica with WinAnsiEncoding can't draw (form
// feeds, tabs, line feeds and carriage returns can be).
std::optional<char32_t> first_undrawable_line(std::string_view text);

}  // namespace dovel_create
