// Image file bytes as they are through the image readers (every format the
// signature picks, TIFF pages one at a time), each image written into a new
// document.
#include <cmath>

#include "common.h"
#include "cos/document/document.h"
#include "create/embed.h"
#include "create/pictures.h"
#include "slow_pictures.h"

// Each image is checked as the reader hands it over and then added to one document. A refusal is a
// valid outcome, provided it carries a message.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // Tested before anything is decoded, so slow inputs cost no decoding time.
    if (dovel_fuzz::decodes_slowly(bytes)) return 0;
    auto doc = dovel_cos::document::Document::new_empty();
    // Shared by all images of the input, so it has to outlive the callback's calls.
    dovel_create::IccCache icc;
    std::size_t pages = 0;
    auto done = dovel_create::embed_each("image", bytes, std::nullopt, [&](dovel_create::Embedded&& e) {
        ++pages;
        dovel_fuzz::check(e.width > 0 && e.height > 0, "an image has pixels");
        dovel_fuzz::check(std::isfinite(e.dpi_x) && std::isfinite(e.dpi_y) && e.dpi_x > 0 && e.dpi_y > 0,
                          "a resolution");
        if (e.soft_mask)
            dovel_fuzz::check(e.soft_mask->second.size() == std::size_t{e.width} * e.height, "one alpha per pixel");
        if (!e.encoded) {
            const auto bits = e.dict.int_("BitsPerComponent");
            const auto space = e.dict.name("ColorSpace");
            dovel_fuzz::check(bits && space, "raw samples have a depth and a colour space");
            // Any colour space other than these two names counts as three components.
            const std::size_t n = *space == "DeviceGray" ? 1 : *space == "DeviceCMYK" ? 4 : 3;
            // One-bit rows are padded to whole bytes: 10 × 3 pixels take (10 + 7) / 8 = 2 bytes a
            // row, 6 in all. Other depths are expected at one byte per component, so the same size
            // in RGB takes 90.
            const std::size_t want = *bits == 1 ? (std::size_t{e.width} + 7) / 8 * e.height
                                                : std::size_t{e.width} * e.height * n;
            dovel_fuzz::check(e.data.size() == want, "samples fill the image exactly");
        } else {
            dovel_fuzz::check(e.data.size() <= size || e.dict.name("Filter") == "DCTDecode",
                              "encoded data are the file's, or a new JPEG");
        }
        // `e` is moved away here, so every check on it has to come before this line.
        const std::uint32_t num = dovel_create::add_image(doc, std::move(e), icc);
        auto image = doc.get(num, 0);
        dovel_fuzz::check(image && image->as_stream(), "the image is a stream");
    });
    if (!done) dovel_fuzz::check(!done.error().message().empty(), "a refusal has a message");
    return 0;
}
