// Image files as image XObjects and whole documents made of them.
//
// `add_image` writes one decoded image (`Embedded`, see embed.h): bilevel
// images in the smaller of CCITT Group 4 and Flate, a usable ICC profile as
// an /ICCBased colour space shared by identical profiles of one document,
// the alpha plane as /SMask. `image_xobject` places the first image of a
// file into a document with its natural size; `from_images_with_resolution`
// makes a new document of one page per image (every TIFF page).
//
// Also the picture sources of marks: a page of a PDF file as a Form.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/obj_ref.h"
#include "create/error.h"
#include "create/extract.h"
#include "create/pages.h"

namespace dovel_create {

// Largest sample count of a picture that copying hands out as a file.
inline constexpr std::uint64_t kMaxPictureSamples = 268435456;

// The range of a given resolution, in pixels per inch.
inline constexpr double kMinImageDpi = 1;
inline constexpr double kMaxImageDpi = 1200;

// The ICC streams written into one document, by profile bytes.
using IccCache = std::vector<std::pair<std::vector<std::uint8_t>, dovel_cos::object::ObjRef>>;

// Writes the image (its soft mask and a new ICC stream first) and returns
// its object number. Never fails.
std::uint32_t add_image(dovel_cos::document::Document& doc, Embedded image, IccCache& icc);

// A file of images as the pairs a document is made from: its name and a
// view of its bytes, which the caller keeps.
struct ImageFile {
    std::string name;
    std::span<const std::uint8_t> bytes;
};

// One page per image of every file, in order, each the image's size at the
// given resolution (its own when none), the longer side at most 14,400
// points; titled by the first file's name without its extension.
std::expected<dovel_cos::document::Document, CreateError> from_images_with_resolution(
    const std::vector<ImageFile>& files, std::optional<double> dpi);

// The document `from_images_with_resolution` makes, built one file at a
// time so that a caller may drop each file once it is added: `add` places
// the file's images at the resolution given with it (checked as there),
// `finish` closes the page tree and titles the document by the first
// file's name ("no images" when nothing was added).
class ImagePages {
public:
    static std::expected<ImagePages, CreateError> start();
    std::expected<void, CreateError> add(const ImageFile& file, std::optional<double> dpi);
    std::expected<dovel_cos::document::Document, CreateError> finish() &&;

private:
    ImagePages(dovel_cos::document::Document doc, Pages pages) : doc_(std::move(doc)), pages_(std::move(pages)) {}
    dovel_cos::document::Document doc_;
    Pages pages_;
    IccCache icc_;
    std::optional<std::string> first_;
};
std::expected<dovel_cos::document::Document, CreateError> from_images(const std::vector<ImageFile>& files);

struct EmbeddedPicture {
    dovel_cos::object::ObjRef image;
    double width = 0, height = 0;  // natural size in points
};

// The file's first image added to the document as an image XObject, with
// its natural size (pixels × 72 ÷ resolution).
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

// The picture file of an image object: the stored data of a JPEG 2000
// image ("jp2"), otherwise what extraction makes of it under a fresh image
// allowance (a JPEG's own data, else a PNG); extraction's refusal as text.
std::expected<extract::ImageFile, std::string> picture_file(const dovel_cos::document::Document& doc,
                                                            std::uint32_t number, std::uint16_t generation);

// Whether `object` (that generation, live) is an image XObject whose
// picture file is exactly these bytes. The cheap tests come first: the
// dictionary, then the size the file's header gives against /Width and
// /Height; only then is the picture file made. Never fails: anything
// unreadable is no.
bool is_picture(const dovel_cos::document::Document& doc, dovel_cos::object::ObjRef object,
                std::span<const std::uint8_t> bytes);

// Bytes examined for a PDF header.
inline constexpr std::size_t kPdfHeaderWindow = 1024;

// Whether the bytes begin as a JPEG file.
bool is_jpeg(std::span<const std::uint8_t> bytes);

}  // namespace dovel_create
