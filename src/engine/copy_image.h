// Pictures the program added, copied out as image files and found again
// when pasted: a paste reuses an image object that already holds exactly
// the copied picture instead of embedding it a second time.
#pragma once

#include <optional>
#include <span>

#include "cos/document/document.h"
#include "cos/obj_ref.h"
#include "create/pictures.h"

namespace dovel_engine::copy_image {

using dovel_create::is_picture;
using dovel_create::picture_file;

// The first image the program added to the document (in the order of a
// fresh scan of its added content) whose object holds exactly this picture
// file; each image object is asked once.
std::optional<dovel_cos::object::ObjRef> added_picture(const dovel_cos::document::Document& doc,
                                                        std::span<const std::uint8_t> bytes);

}  // namespace dovel_engine::copy_image
