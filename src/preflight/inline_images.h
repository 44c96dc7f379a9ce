// Inline images through the image checks: an inline image whose dictionary
// asks to be interpolated (/I or /Interpolate true) breaks the same rule as an
// image XObject that does, and conversion rewrites its flag as it rewrites
// the XObject's.
//
// Content is chosen as the other content scans choose it (page content,
// Type 3 glyph procedures, Forms and streams with /BBox and no
// /ShadingType) and decoded within kInlineImageBudget bytes for the whole
// document; a stream that cannot be decoded is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "content/ops.h"
#include "preflight/actions.h"
#include "preflight/held.h"

namespace dovel_preflight {

// Decoded content one document's inline-image scan may read (256 MiB).
inline constexpr std::uint64_t kInlineImageBudget = 268435456;

// Whether an inline image asks to be interpolated.
bool interpolates(const dovel_content::InlineImage& image);

// The content streams of the list that paint an inline image asking to be
// interpolated, in list order.
std::vector<dovel_cos::object::ObjRef> interpolating_streams(const Lookup& lookup, const ObjectList& list,
                                                             const RefSet& content);

// The content with every inline image that asks to be interpolated written
// anew with the flag false (the bytes between them unchanged); none when no
// image asks.
std::optional<std::vector<std::uint8_t>> without_interpolation(std::span<const std::uint8_t> content);

}  // namespace dovel_preflight
