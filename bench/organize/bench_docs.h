// Pieces the page-organisation benchmarks use to make their input files.
#pragma once

#include <cstdint>
#include <string>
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

// A text field's widget named `name` on page object `page`.
inline dovel_cos::object::Dict text_widget(const std::string& name, std::uint32_t page) {
    using dovel_cos::object::Array;
    using dovel_cos::object::Object;
    dovel_cos::object::Dict widget;
    widget.set("Type", Object::name("Annot"));
    widget.set("Subtype", Object::name("Widget"));
    widget.set("Rect", Object(Array{Object(72), Object(500), Object(300), Object(520)}));
    widget.set("FT", Object::name("Tx"));
    widget.set("T", Object(dovel_cos::object::PdfString::text(name)));
    widget.set("P", ref(page));
    return widget;
}

// A link over the page's first line to page object `target`.
inline dovel_cos::object::Dict link_to(std::uint32_t target) {
    using dovel_cos::object::Array;
    using dovel_cos::object::Object;
    dovel_cos::object::Dict link;
    link.set("Type", Object::name("Annot"));
    link.set("Subtype", Object::name("Link"));
    link.set("Rect", Object(Array{Object(72), Object(700), Object(200), Object(720)}));
    link.set("Dest", Object(Array{ref(target), Object::name("Fit")}));
    return link;
}

// A Letter page under `tree` drawing `content` with the shared font as /F1
// and the shared image as /Im1.
inline dovel_cos::object::Dict page_with(dovel_cos::object::ObjRef tree, const SharedResources& shared,
                                         std::uint32_t content, dovel_cos::object::Array annots) {
    using dovel_cos::object::Array;
    using dovel_cos::object::Dict;
    using dovel_cos::object::Object;
    Dict fonts, xobjects, resources, page;
    fonts.set("F1", ref(shared.font));
    xobjects.set("Im1", ref(shared.image));
    resources.set("Font", Object(std::move(fonts)));
    resources.set("XObject", Object(std::move(xobjects)));
    page.set("Type", Object::name("Page"));
    page.set("Parent", Object(tree));
    page.set("MediaBox", Object(Array{Object(0), Object(0), Object(612), Object(792)}));
    page.set("Resources", Object(std::move(resources)));
    page.set("Contents", ref(content));
    page.set("Annots", Object(std::move(annots)));
    return page;
}

// Top-level bookmarks "{prefix} 1", "{prefix} 2"... pointing at the page
// objects `targets` (Fit), under a new outline root; gives its number.
inline std::uint32_t add_outline(dovel_cos::document::Document& doc, const std::string& prefix,
                                 const std::vector<std::uint32_t>& targets) {
    using dovel_cos::object::Array;
    using dovel_cos::object::Dict;
    using dovel_cos::object::Object;
    const std::uint32_t outlines = doc.allocate_num();
    doc.set(outlines, 0, Object());
    const auto count = static_cast<std::uint32_t>(targets.size());
    std::vector<std::uint32_t> items(count);
    for (auto& n : items) n = doc.allocate_num(), doc.set(n, 0, Object());
    for (std::uint32_t b = 0; b < count; ++b) {
        Dict item;
        item.set("Title", Object(dovel_cos::object::PdfString::text(prefix + " " + std::to_string(b + 1))));
        item.set("Parent", ref(outlines));
        if (b > 0) item.set("Prev", ref(items[b - 1]));
        if (b + 1 < count) item.set("Next", ref(items[b + 1]));
        item.set("Dest", Object(Array{ref(targets[b]), Object::name("Fit")}));
        doc.set(items[b], 0, Object(std::move(item)));
    }
    Dict root;
    root.set("Type", Object::name("Outlines"));
    if (count) {
        root.set("First", ref(items.front()));
        root.set("Last", ref(items.back()));
    }
    root.set("Count", Object(static_cast<std::int64_t>(count)));
    doc.set(outlines, 0, Object(std::move(root)));
    return outlines;
}

}  // namespace organize_bench
