// The clickable area of a link (its usable quadrilaterals) and the
// resolution of a link's relative URI against the document's base URI.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovel_render::link_area {

using Quad = std::array<float, 8>;

// /QuadPoints values accepted at most.
inline constexpr std::size_t kMaxQuadValues = 8192;
// How far a point may lie outside the link rectangle.
inline constexpr float kQuadSlack = 0.01f;
// Longest base URI resolved against, in bytes.
inline constexpr std::size_t kMaxBaseUri = 8192;

// The usable quadrilaterals of a link: all values present, finite and inside
// the rectangle (grown by 0.01), cut by eight; quadrilaterals without area
// are dropped. Empty when any check fails.
std::vector<Quad> link_quads(const std::vector<std::optional<float>>& values, const std::array<float, 4>& rect);

// `uri` made absolute against an http(s) `base`; none keeps the URI as
// written (no base, an absolute URI, or anything unusable).
std::optional<std::string> resolve_uri(const std::optional<std::string>& base, std::string_view uri);

}  // namespace dovel_render::link_area
