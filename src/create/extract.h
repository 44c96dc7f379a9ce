// Image objects turned back into picture files.
//
// So far only JPEG data is handed out: an image whose only filter is
// DCTDecode, drawn without a soft mask, stencil mask or colour key and not
// needing a CMYK conversion, comes back as its stored bytes. Every other
// image is refused until sample decoding and the PNG writer are built.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "cos/image_budget.h"

namespace dovel_create::extract {

struct ImageFile {
    std::string_view extension;  // "jpg" or "png"
    std::vector<std::uint8_t> bytes;
};

// Object (number, generation) as a picture file, decoding within `budget`.
// Fails with "not an image" for anything but an image XObject, else with
// the reason the image can't be exported.
std::expected<ImageFile, std::string> image_file_within(const dovel_cos::document::Document& doc,
                                                        std::uint32_t number, std::uint16_t generation,
                                                        dovel_cos::budget::ImageBudget& budget);

}  // namespace dovel_create::extract
