// JPEG 2000 files for embedding: the box lists (top level, the header and
// its resolution boxes) and the size and resolution read without decoding.
#include <cmath>
#include <functional>

#include "common.h"
#include "create/jpx.h"

namespace {

// Every box inside its range, in order, and the same again inside.
void walk(std::span<const std::uint8_t> range, int depth) {
    const auto boxes = dovel_create::jp2_boxes(range);
    const std::uint8_t* at = range.data();
    for (const auto& b : boxes) {
        dovel_fuzz::check(b.content.data() >= at && b.content.data() + b.content.size() <= range.data() + range.size(),
                          "a box inside its range, after the one before");
        at = b.content.data() + b.content.size();
        if (depth < 3) walk(b.content, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    walk(bytes.size() >= 12 ? bytes.subspan(12) : bytes, 0);
    auto image = dovel_create::jpx("a.jp2", bytes);
    if (image) {
        dovel_fuzz::check(image->width >= 1 && image->width <= dovel_create::kJpxMaxSide && image->height >= 1 &&
                              image->height <= dovel_create::kJpxMaxSide,
                          "a size within the limit");
        dovel_fuzz::check(std::isfinite(image->dpi_x) && image->dpi_x > 1 && std::isfinite(image->dpi_y) &&
                              image->dpi_y > 1,
                          "a resolution above 1");
        dovel_fuzz::check(image->data.size() == size && image->encoded, "the file's bytes as they are");
    } else {
        dovel_fuzz::check(!image.error().message().empty(), "a refusal has a message");
    }
    return 0;
}
