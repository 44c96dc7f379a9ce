// Document resources of the summary: page labels, page transitions, layer
// order rows and the XFA form kind (the `Inspector` members are defined in
// resources.cpp), with the small readers they share.
//
// `TransitionStyle` is an enum, so its `from_name` is the free function
// `style_from_name`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/fallback.h"
#include "render/inspect/model.h"
#include "render/structure.h"

namespace dovel_render::inspect::resources {

// Page labels: the walk's work budget, depth and byte limits.
inline constexpr std::uint64_t kLabelWork = 200000;
inline constexpr std::size_t kLabelTreeDepth = 32;
inline constexpr std::size_t kMaxRawPrefix = 2050;
inline constexpr std::size_t kMaxLabel = 1024;
inline constexpr std::uint64_t kMaxLabelTotal = 4194304;
// Layer rows: depth, rows and label characters.
inline constexpr std::size_t kMaxOrderDepth = 32;
inline constexpr std::size_t kMaxOrderRows = 4096;
inline constexpr std::size_t kMaxRowLabel = 256;

// The text of the element reached by `path` (each name a top-level element
// of the previous one's content), trimmed; none when missing, empty or not
// plain text.
std::optional<std::string> xml_path_text(std::string_view xml, const std::vector<std::string_view>& path);

model::TransitionStyle style_from_name(std::string_view name);

// A /Trans number: the value under `key`, dereferenced, when it is a finite
// Integer or Real.
std::optional<float> transition_number(const structure::Structure& s, const structure::Dictionary& d,
                                       std::string_view key);

// Fonts: the standard-14 face names by index, the sentence for each
// substitution reason, and the subset-tag test (six capitals and "+").
std::string_view standard_face_name(std::uint8_t index);
std::optional<std::string_view> reason_text(dovel_fonts::fallback::Reason reason);
bool subset_tagged(std::string_view name);

// XFA packet bytes as text (byte-order marks and UTF-16 sniffing).
std::string xfa_text(std::span<const std::uint8_t> data);

}  // namespace dovel_render::inspect::resources
