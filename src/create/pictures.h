// Picture files as image XObjects: the first frame of a JPEG or PNG file
// embedded in a document with its natural size.
//
// Also the picture sources of marks: a page of a PDF file as a Form.
//
// JPEG files are kept as they are, under /DCTDecode, once their header has
// been read; PNG files are decoded and stored Flate-compressed, an alpha
// channel as the image's /SMask. The natural size is the picture at its
// stated resolution, or at 72 pixels an inch when it states none.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "cos/obj_ref.h"
#include "create/error.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_create {

// Largest side, and largest sample count, of a picture that is embedded.
inline constexpr std::uint32_t kMaxPictureSide = 65500;
inline constexpr std::uint64_t kMaxPictureSamples = 268435456;

struct EmbeddedPicture {
    dovel_cos::object::ObjRef image;
    double width = 0, height = 0;  // natural size in points
};

// The picture file's first frame added to the document as an image XObject.
std::expected<EmbeddedPicture, CreateError> image_xobject(dovel_cos::document::Document& doc,
                                                          std::string_view name,
                                                          std::span<const std::uint8_t> bytes);

// A picture source as an XObject with its natural size: a PDF file's page
// `page` (0-based) as a Form that draws it upright, or an image file's
// first frame through image_xobject.
std::expected<EmbeddedPicture, CreateError> mark_source(dovel_cos::document::Document& doc,
                                                        std::string_view name,
                                                        std::span<const std::uint8_t> bytes,
                                                        std::uint32_t page);

// Whether `object` is still an image XObject of the document whose picture
// has the file's format (a JPEG kept as DCTDecode, a PNG stored otherwise).
bool is_picture(const dovel_cos::document::Document& doc, dovel_cos::object::ObjRef object,
                std::span<const std::uint8_t> bytes);

// Bytes examined for a PDF header.
inline constexpr std::size_t kPdfHeaderWindow = 1024;

// Whether the bytes begin as a JPEG or a PNG file.
bool is_jpeg(std::span<const std::uint8_t> bytes);
bool is_png(std::span<const std::uint8_t> bytes);

}  // namespace dovel_create
