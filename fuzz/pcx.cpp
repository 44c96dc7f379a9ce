// PCX files: the header, palettes and run-length scanlines; the bytes after
// the first also decoded as scanlines of the first byte's length.
#include "common.h"
#include "create/pcx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto image = dovel_create::pcx("p.pcx", bytes);
    if (image) {
        dovel_fuzz::check(image->width >= 1 && image->height >= 1, "an image has pixels");
        dovel_fuzz::check(image->data.size() == std::size_t{image->width} * image->height * 3, "RGB fills the image");
        dovel_fuzz::check(image->dpi_x >= 1 && image->dpi_y >= 1, "a resolution");
    } else {
        dovel_fuzz::check(!image.error().message().empty(), "a refusal has a message");
    }
    dovel_fuzz::Input in(data, size);
    const std::uint8_t line = in.byte();
    const auto rest = in.rest();
    if (auto lines = dovel_create::pcx_scanlines(rest, 3, line))
        dovel_fuzz::check(lines->size() == std::size_t{line} * 3, "exactly the scanlines asked for");
    return 0;
}
