// Picture files from bytes embedded as image XObjects: the first byte picks
// whether the bytes are taken as they are or behind a JPEG or PNG
// signature, so both readers see damaged and cut files.
#include <cmath>

#include "common.h"
#include "cos/document/document.h"
#include "create/pictures.h"
#include "slow_pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte() % 3;
    std::vector<std::uint8_t> bytes;
    if (mode == 1) bytes = {0xFF, 0xD8, 0xFF};
    if (mode == 2) bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto rest = in.rest();
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    if (dovel_fuzz::decodes_slowly(bytes)) return 0;
    auto doc = dovel_cos::document::Document::new_empty();
    auto got = dovel_create::image_xobject(doc, "picture", bytes);
    if (!got) return 0;
    dovel_fuzz::check(std::isfinite(got->width) && got->width > 0 && std::isfinite(got->height) && got->height > 0,
                      "a natural size with area");
    auto image = doc.get(got->image.num, got->image.generation);
    dovel_fuzz::check(image && image->as_stream(), "the image is a stream");
    const auto& d = image->as_stream()->dict;
    const auto w = d.int_("Width"), h = d.int_("Height");
    dovel_fuzz::check(w && h && *w > 0 && *h > 0, "sample counts");
    if (d.name("Filter") == "FlateDecode") {
        auto decoded = image->as_stream()->decoded();
        dovel_fuzz::check(decoded.has_value(), "stored samples decode");
    }
    return 0;
}
