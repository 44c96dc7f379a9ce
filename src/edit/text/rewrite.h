// Text rewriting services the text model needs ahead of the rewriters: the
// writing direction of a font's encoding.
#pragma once

#include <cstddef>
#include <expected>

#include "cos/document/document.h"
#include "cos/object.h"
#include "edit/error.h"

namespace dovel_edit::text::rewrite {

// Encodings one check follows at most (the font's /Encoding and the CMaps
// it uses in turn).
inline constexpr std::size_t kMaxEncodingSteps = 8;
// Largest decoded CMap program read.
inline constexpr std::uint64_t kCMapLimit = 8388608;

inline constexpr const char* kEncodingCyclic = "the text encoding is cyclic";
inline constexpr const char* kEncodingInvalid = "the text encoding is invalid";
inline constexpr const char* kWritingModeInvalid = "the text writing mode is invalid";
inline constexpr const char* kEncodingTooLarge =
    "the text encoding cannot be decoded within its size limit";
inline constexpr const char* kEncodingTooDeep = "the text encoding is nested too deeply";

// Whether the font writes vertically: only a Type 0 font can, through a
// predefined CMap name ending in "-V" or a CMap stream's writing mode.
std::expected<bool, EditError> vertical_encoding(const dovel_cos::document::Document& doc,
                                                 const dovel_cos::object::Dict& font);

}  // namespace dovel_edit::text::rewrite
