// Test helpers of the PDF writer tests: small picture files made in memory,
// laid-out pages written by the page emitter into a fresh document whose page
// tree, form dictionary and optional content the helper completes, and the
// saved bytes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "cos/object.h"
#include "filters/encode.h"
#include "xfa/layout/items.h"
#include "xfa/pdf.h"
#include "xfa/pdf/common.h"

namespace dovel_xfa::pdf_testing {

namespace items = layout::items;
using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// Works bit by bit with the reflected polynomial that PNG uses. The term 0u - (c & 1u) is all ones
// when the lowest bit is set and zero otherwise, so the polynomial is mixed in without a branch.
// The result lacks the final inversion, which chunk() applies; passing it back as c continues over
// more bytes.
inline std::uint32_t crc32(const std::uint8_t* p, std::size_t n, std::uint32_t c = 0xFFFFFFFFu) {
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c;
}

// PNG stores its numbers with the highest byte first, so 300 is written as 0, 0, 1, 44.
inline void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int k = 3; k >= 0; --k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// The length counts the data alone, while the checksum covers type and data; that is why start is
// taken after the length is written. The type must have at least four characters, as exactly four
// are copied.
inline void chunk(std::vector<std::uint8_t>& b, const char* type, const std::vector<std::uint8_t>& data) {
    put32(b, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    put32(b, crc32(b.data() + start, b.size() - start) ^ 0xFFFFFFFFu);
}

// An 8-bit PNG of one colour (RGB, or RGBA with the alpha given).
inline std::vector<std::uint8_t> png(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb,
                                     std::optional<std::uint8_t> alpha = std::nullopt) {
    std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    // Eight bits per channel, then colour type 6 for RGB with alpha or 2 for plain RGB. The three
    // zeros choose the standard compression and filter methods and no interlacing.
    ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(alpha ? 6 : 2), 0, 0, 0});
    chunk(b, "IHDR", ihdr);
    std::vector<std::uint8_t> raw;
    for (std::uint32_t y = 0; y < h; ++y) {
        // Each row starts with its filter type, and 0 means that the bytes are stored as they are.
        // A picture of 3 by 2 pixels without alpha therefore has 2 * (1 + 9) = 20 raw bytes.
        raw.push_back(0);
        for (std::uint32_t x = 0; x < w; ++x) {
            raw.insert(raw.end(), rgb.begin(), rgb.end());
            if (alpha) raw.push_back(*alpha);
        }
    }
    chunk(b, "IDAT", dovel_filters::encode_flate(raw));
    chunk(b, "IEND", {});
    return b;
}

// The header of a JPEG file (no image data): SOI, an optional APP14 "Adobe"
// segment, a baseline frame header, EOI.
inline std::vector<std::uint8_t> jpeg_header(std::uint16_t w, std::uint16_t h, std::uint8_t components,
                                             bool adobe) {
    std::vector<std::uint8_t> b = {0xFF, 0xD8};
    // The segment length of 14 includes its own two bytes, the five letters and the seven bytes
    // after them.
    if (adobe) b.insert(b.end(), {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 2});
    // The length is again counted with its own two bytes: 2 + 1 for the sample depth + 2 + 2 for
    // the size + 1 for the count make 8, plus 3 per component, so 17 for three. Height comes
    // before width.
    b.insert(b.end(), {0xFF, 0xC0, 0, static_cast<std::uint8_t>(8 + 3 * components), 8,
                       static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h),
                       static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w), components});
    // The components are numbered from 1, have no subsampling and refer to table 0.
    for (std::uint8_t c = 0; c < components; ++c) b.insert(b.end(), {static_cast<std::uint8_t>(c + 1), 0x11, 0});
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// Every call moves the bytes into a new shared buffer, so two images of equal content never share
// a pointer.
inline items::Image image_item(std::vector<std::uint8_t> data, model::Rect rect,
                               std::string content_type = "image/png") {
    items::Image i;
    i.content_type = std::move(content_type);
    i.data = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
    i.rect = rect;
    return i;
}

// y is the baseline, measured from the top of the page. The family is set here, while colour,
// scale, weight and link stay as a Span starts out and are changed by the tests that need them.
inline text::Span span(std::string text, double x, double y, double size = 10) {
    text::Span s;
    s.text = std::move(text);
    s.x = x;
    s.y = y;
    s.size = size;
    s.family = text::Family::Helvetica;
    return s;
}

// The page tree of a fresh document: its root's reference.
inline ObjRef pages_root(const Document& doc) {
    // Follows the root without checks, so the document must have a catalog with a Pages reference,
    // as a new empty one does.
    const auto catalog = doc.get(doc.root()->num, doc.root()->generation);
    return *catalog->as_dict()->reference("Pages");
}

// Returns a copy: a change to it reaches the document only through set(). A stream gives its
// dictionary, and a missing object or one of another kind gives an empty dictionary, so a test
// then fails on a missing key and doesn't crash.
inline Dict dict_at(const Document& doc, ObjRef r) {
    const auto o = doc.get(r.num, r.generation);
    if (!o) return {};
    if (const auto* d = o->as_dict()) return *d;
    if (const auto* s = o->as_stream()) return s->dict;
    return {};
}

// A copy of one resource dictionary of a page (empty when absent).
inline Dict resource(const Document& doc, ObjRef page, const char* kind) {
    const Dict d = dict_at(doc, page);
    const Object* r = d.get("Resources");
    const Object* k = r && r->as_dict() ? r->as_dict()->get(kind) : nullptr;
    return k && k->as_dict() ? *k->as_dict() : Dict{};
}

inline Object refs(const std::vector<ObjRef>& r) {
    Array a;
    for (const ObjRef x : r) a.push_back(Object(x));
    return Object(std::move(a));
}

// The pages written into a fresh document with the emitter, then the page
// tree, radio groups, field nodes, the form's fields and fonts and the
// optional content properties completed, as a whole form's writer does.
struct Written {
    Document doc = Document::new_empty();
    std::vector<ObjRef> pages;
    std::vector<std::string> warnings;
    std::size_t fields = 0;
    std::array<std::optional<ObjRef>, 2> groups;
    std::string error;
};

// All pages are written before the shared objects are completed, because radio groups and field
// nodes can gather children from several pages. If a page fails, the error is returned at once and
// the document stays without its page tree and form.
inline Written write_pages(const std::vector<items::Page>& pages) {
    Written out;
    Document& doc = out.doc;
    const ObjRef root = pages_root(doc);
    pdf::Emitter e(doc);
    // The names of the fields on all pages are collected before the first page is written. The
    // emitter compares the path of a signature field with them, and a field on a later page must
    // count as well. A radio button adds its group's name, since the group is the field.
    for (const auto& p : pages)
        for (const auto& i : p.items)
            if (const auto* w = i.widget()) {
                const auto* radio = std::get_if<items::WidgetKind::Radio>(&w->kind.v);
                e.names.insert(radio ? radio->group : w->name);
            }
    for (const auto& p : pages) {
        auto r = e.page(p, root);
        if (!r) {
            out.error = r.error().message();
            return out;
        }
        out.pages.push_back(*r);
    }
    // The first part of each entry is the group's object and the second its buttons in the order
    // they were written. The group's value is set only if a state was recorded for it.
    for (const auto& [name, group] : e.radios) {
        Dict g = dict_at(doc, group.first);
        g.set("Kids", refs(group.second));
        if (const auto s = e.radio_states.find(name); s != e.radio_states.end())
            g.set("V", Object::name(s->second));
        doc.set(group.first.num, 0, Object(std::move(g)));
    }
    // Nodes are the steps above signature fields. They get their children here just as the radio
    // groups do.
    for (const auto& [name, node] : e.parents) {
        Dict n = dict_at(doc, node.first);
        n.set("Kids", refs(node.second));
        doc.set(node.first.num, 0, Object(std::move(n)));
    }
    Dict tree = dict_at(doc, root);
    tree.set("Kids", refs(out.pages));
    // All pages hang directly under the root, so the number of pages is also the count of the
    // whole tree.
    tree.set("Count", Object::integer(static_cast<std::int64_t>(out.pages.size())));
    doc.set(root.num, 0, Object(std::move(tree)));

    Dict fonts;
    // Every face is offered, used or not, because the appearance strings of fields refer to fonts
    // by these names.
    for (const auto& [name, base] : pdf::common::all_faces())
        fonts.set(name, Object(ObjRef{doc.add(pdf::common::standard_font(base)), 0}));
    Dict dr;
    dr.set("Font", Object(std::move(fonts)));
    Dict acroform;
    acroform.set("Fields", refs(e.fields));
    acroform.set("DR", Object(std::move(dr)));
    acroform.set("DA", Object(dovel_cos::object::PdfString::from_bytes("/Helv 0 Tf 0 g")));
    Dict catalog = dict_at(doc, *doc.root());
    catalog.set("AcroForm", Object(std::move(acroform)));
    std::vector<ObjRef> used;
    for (std::size_t k = 0; k < 2; ++k)
        if (e.groups_used[k] && e.groups[k]) used.push_back(*e.groups[k]);
    if (!used.empty()) {
        Dict d;
        // The print group starts switched off, so that content meant for paper doesn't show on
        // screen by default.
        if (e.groups_used[1] && e.groups[1]) d.set("OFF", refs({*e.groups[1]}));
        Array as;
        // One entry for viewing and one for printing, each naming all used groups, lets a viewer
        // set the groups from their own usage entries whenever it shows or prints the document.
        for (const char* event : {"View", "Print"}) {
            Dict u;
            u.set("Event", Object::name(event));
            u.set("OCGs", refs(used));
            u.set("Category", Object(Array{Object::name(event)}));
            as.push_back(Object(std::move(u)));
        }
        d.set("AS", Object(std::move(as)));
        Dict ocp;
        ocp.set("OCGs", refs(used));
        ocp.set("D", Object(std::move(d)));
        catalog.set("OCProperties", Object(std::move(ocp)));
    }
    // The catalog was edited as a copy, so nothing of the form or the groups is in the document
    // until this call.
    doc.set(doc.root()->num, doc.root()->generation, Object(std::move(catalog)));
    out.warnings = e.warnings;
    out.fields = e.field_count;
    out.groups = e.groups;
    return out;
}

// The document saved in full.
inline std::vector<std::uint8_t> saved(const Document& doc) {
    auto bytes = dovel_cos::writer::write_full(doc, {});
    // A failed save is reported as a test failure and then gives no bytes, so the calling test
    // carries on with an empty file.
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message());
    return bytes ? std::vector<std::uint8_t>(bytes->begin(), bytes->end()) : std::vector<std::uint8_t>{};
}

// The decoded content stream of a page.
inline std::string content_of(const Document& doc, ObjRef page) {
    const Dict d = dict_at(doc, page);
    // The page must have a Contents reference to a stream; neither step is checked here.
    const auto c = doc.get(d.reference("Contents")->num, 0);
    const auto decoded = c->as_stream()->decoded();
    EXPECT_TRUE(decoded.has_value());
    return decoded ? std::string(decoded->begin(), decoded->end()) : std::string();
}

}  // namespace dovel_xfa::pdf_testing
