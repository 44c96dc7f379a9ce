// The inspection entry: the document summary of a file's bytes, and the
// check that freshly written bytes still hold the expected pages.
//
// Not built yet: the renderer's reader and the structure pass. Until they
// exist the summary is read through the COS document store: the pages of its
// page tree with their boxes, displayed sizes and rotations, labels 1, 2,
// 3..., the version, the file size and whether the file is encrypted; every
// other part of the summary is empty (no outline, comments, fields, links,
// layers, fonts, attachments, XFA form or metadata).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/error.h"
#include "render/inspect.h"
#include "render/open_error.h"

namespace dovel_render::inspect::core {

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The decode limit of the openings made here.
inline constexpr std::uint64_t kInspectDecodeLimit = 1073741824;

DocInfo inspect_document(const dovel_cos::document::Document& cos, std::uint64_t file_size);

std::expected<DocInfo, OpenError> inspect(const Bytes& bytes,
                                          const std::optional<std::string>& password);

// Reopens the bytes and checks that they hold `expected` pages.
std::expected<void, OpenError> check_pages(const Bytes& bytes,
                                           const std::optional<std::string>& password,
                                           std::size_t expected);

// A COS opening failure as an open failure.
OpenError open_error_of(const dovel_cos::CosError& e);

}  // namespace dovel_render::inspect::core
