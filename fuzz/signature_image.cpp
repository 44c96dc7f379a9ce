// Signature pictures and photos from file bytes: the picture prepared, the
// photo read, framed (perhaps turned) and scanned for ink.
#include "common.h"
#include "engine/signature_image.h"
#include "engine/signature_scan.h"

// The same bytes go through two separate readers, picture first and photo second. Failing as a
// picture doesn't end the run; failing as a photo does, as framing and scanning need one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace si = dovel_engine::signature_image;
    namespace ss = dovel_engine::signature_scan;
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto image = si::SignatureImage::from_bytes(bytes)) {
        dovel_fuzz::check(image->width >= 1 && image->height >= 1, "a picture has pixels");
        dovel_fuzz::check(image->width <= si::kMaxPreparedSide && image->height <= si::kMaxPreparedSide,
                          "sides within the prepared limit");
        // One factor is widened to 64 bits before multiplying, so the product can't wrap in 32
        // bits and slip under the limit.
        dovel_fuzz::check(std::uint64_t(image->width) * image->height <= si::kMaxPreparedPixels,
                          "pixels within the prepared limit");
        dovel_fuzz::check(image->rgba->size() == std::size_t(image->width) * image->height * 4, "RGBA fills the size");
        dovel_fuzz::check(image->png->size() <= si::kMaxPngBytes, "PNG within its limit");
        // The prepared PNG is fed back to the same reader. Equal sizes and pixels show that
        // preparing is stable: a picture already prepared isn't scaled or altered a second time.
        auto again = si::SignatureImage::from_bytes(*image->png);
        dovel_fuzz::check(again && again->width == image->width && again->height == image->height &&
                              *again->rgba == *image->rgba,
                          "the PNG reads back to the same pixels");
    }
    auto photo = ss::SignaturePhoto::from_bytes(bytes);
    if (!photo) return 0;
    dovel_fuzz::check(photo->rgb->size() == std::size_t(photo->width) * photo->height * 3, "RGB fills the size");
    const ss::PhotoFrame frame = photo->auto_frame();
    // Checked before the scan, which takes this frame as its region. Both far edges may touch the
    // photo's edge but not pass it.
    dovel_fuzz::check(frame.width >= 1 && frame.height >= 1 && frame.x + frame.width <= photo->width &&
                          frame.y + frame.height <= photo->height,
                      "the frame lies on the photo");
    // The last byte does double duty as image data and as sensitivity, so a run depends on the
    // input alone. The remainder keeps it within 0 to 127; a last byte of 200 gives 72.
    const std::uint8_t sensitivity = size ? static_cast<std::uint8_t>(data[size - 1] % 128) : 50;
    auto scanned = photo->scan(frame, sensitivity, 2400);
    if (scanned) {
        dovel_fuzz::check(std::uint64_t(scanned->width) * scanned->height <= si::kMaxPreparedPixels,
                          "a scanned picture within the prepared limit");
    } else {
        dovel_fuzz::check(!scanned.error().message().empty(), "a refusal has a message");
    }
    return 0;
}
