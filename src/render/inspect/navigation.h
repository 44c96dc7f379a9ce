// Destinations, name trees, actions and the outline of the document summary
// (the `Inspector` members live in navigation.cpp), the PDF text-string
// decoding, and the stand-alone lookup of one named destination.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cos/bytes.h"
#include "render/inspect/model.h"

namespace dovel_render::inspect::navigation {

// Levels a destination may nest through names and dictionaries (0 to 8).
inline constexpr std::uint32_t kMaxDestDepth = 8;
// Levels of a name tree (0 to 32).
inline constexpr std::uint32_t kMaxTreeDepth = 32;
// Numbers read from a destination array.
inline constexpr std::size_t kMaxDestNumbers = 4;
// Bookmarks read at most, and levels below which children are read.
inline constexpr std::size_t kMaxOutlineItems = 10000;
inline constexpr std::size_t kMaxOutlineLevels = 33;
// Bounds of action texts.
inline constexpr std::size_t kMaxFileName = 4096;
inline constexpr std::size_t kMaxRemoteName = 1024;
inline constexpr std::size_t kMaxLayerStates = 1024;
inline constexpr std::uint32_t kMaxFieldDepth = 32;

// String bytes as text: UTF-16BE after FE FF, UTF-8 after EF BB BF, plain
// UTF-8, otherwise PDFDocEncoding.
std::string text_string(std::span<const std::uint8_t> bytes);

// The page and view of the destination `name`, read from the file's bytes
// (lazily when possible, else from the whole-file load); none when it is not
// found or leads past the last page.
std::optional<std::pair<std::size_t, model::DestView>> named_destination(
    const dovel_cos::bytes::Buffer& bytes, const std::optional<std::string>& password, const std::string& name);

}  // namespace dovel_render::inspect::navigation
