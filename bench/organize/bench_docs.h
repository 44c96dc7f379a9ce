// Pieces the page-organisation benchmarks use to make their input files.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"

namespace organize_bench {

inline dovel_cos::object::Object ref(std::uint32_t n) {
    return dovel_cos::object::Object(dovel_cos::object::ObjRef{n, 0});
}

// The document written in full with a fixed modification date.
inline std::vector<std::uint8_t> saved(const dovel_cos::document::Document& doc) {
    dovel_cos::writer::WriteOptions options;
    options.mod_date = "D:20261217000000Z";
    return std::move(*dovel_cos::writer::write_full(doc, options));
}

// Object numbers of a Helvetica font and an 8 × 8 grey image that every page shares.
struct SharedResources {
    std::uint32_t font = 0;
    std::uint32_t image = 0;
};

inline SharedResources add_font_and_image(dovel_cos::document::Document& doc) {
    using dovel_cos::object::Dict;
    using dovel_cos::object::Object;
    Dict font;
    font.set("Type", Object::name("Font"));
    font.set("Subtype", Object::name("Type1"));
    font.set("BaseFont", Object::name("Helvetica"));
    SharedResources out;
    out.font = doc.add(Object(std::move(font)));
    Dict image;
    image.set("Type", Object::name("XObject"));
    image.set("Subtype", Object::name("Image"));
    image.set("Width", Object(8));
    image.set("Height", Object(8));
    image.set("ColorSpace", Object::name("DeviceGray"));
    image.set("BitsPerComponent", Object(8));
    out.image = doc.add(
        Object(dovel_cos::object::Stream::from_raw(std::move(image), std::vector<std::uint8_t>(64, 0x80))));
    return out;
}

}  // namespace organize_bench
