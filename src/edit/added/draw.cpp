#include "edit/added/draw.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "cos/document/document.h"
#include "edit/added/layout.h"
#include "edit/marks.h"
#include "fonts/std14_metrics.h"
#include "fonts/win_ansi.h"

namespace dovel_edit::added::draw {

namespace {

using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using marks::n;

void put(std::vector<std::uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// Which script-shaped path a text takes: Thai always, Arabic or Hebrew only
// for a new item.
bool needs_shaping(std::string_view text, bool updating) {
    bool rtl = false, thai = false;
    dovel_fonts::detail::for_each_char(text, [&](char32_t c) {
        thai = thai || layout::is_thai(c);
        rtl = rtl || layout::is_arabic(c) || layout::is_hebrew(c);
    });
    return thai || (!updating && rtl);
}

// Shaped text is drawn as Type 3 glyphs of the built-in faces, which this
// build does not draw yet: the text is refused with the message of its
// first script that has no face.
EditError shaped_refusal(const types::AddedText& item) {
    for (const layout::Row& row : layout::wrapped(item)) {
        auto shaped = layout::shaped_layout(item, row.text, row.rtl ? 1 : 0);
        if (!shaped) return shaped.error();
    }
    using dovel_fonts::shaping::ShapedScript;
    std::optional<ShapedScript> first;
    dovel_fonts::detail::for_each_char(item.text, [&](char32_t c) {
        if (first) return;
        if (layout::is_thai(c)) first = ShapedScript::Thai;
        else if (layout::is_arabic(c)) first = ShapedScript::Arabic;
        else if (layout::is_hebrew(c)) first = ShapedScript::Hebrew;
    });
    return EditError::message(
        layout::shaping_message(first.value_or(ShapedScript::Arabic), dovel_fonts::shaping::kNoFace, item.text));
}

Dict font_dict(const StandardFace& face, const types::AddedText& item) {
    Dict d;
    d.set("Type", Object::name("Font"));
    d.set("Subtype", Object::name("Type1"));
    d.set("BaseFont", Object::name(face.base_font));
    const bool high = std::any_of(item.text.begin(), item.text.end(),
                                  [](char c) { return static_cast<unsigned char>(c) >= 128; });
    if (item.family != types::Family::Courier || high) d.set("Encoding", Object::name("WinAnsiEncoding"));
    return d;
}

void draw_text(const types::AddedText& item, const StandardFace& face, std::vector<std::uint8_t>& out) {
    const double left = std::min(item.rect[0], item.rect[2]);
    const double right = std::max(item.rect[0], item.rect[2]);
    const double top = std::max(item.rect[1], item.rect[3]);
    const double W = right - left;
    put(out, fmt::format("BT /{} {} Tf {}\n", face.resource, n(item.size), item.fill_op()));
    if (item.char_spacing != 0) put(out, fmt::format("{} Tc\n", n(item.char_spacing)));
    const auto& widths = dovel_fonts::std14_metrics::WIDTHS[face.face];
    const auto rows = layout::wrapped(item);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const layout::Row& row = rows[i];
        const auto bytes = dovel_fonts::win_ansi(row.text);
        std::uint64_t sum = 0;
        for (std::uint8_t b : bytes) sum += widths[b];
        std::size_t chars = 0, spaces = 0;
        dovel_fonts::detail::for_each_char(row.text, [&](char32_t c) {
            ++chars;
            if (c == ' ') ++spaces;
        });
        const double w = static_cast<double>(sum) * item.size / 1000 + static_cast<double>(chars) * item.char_spacing;
        std::uint8_t align = item.align;
        if (row.paragraph < item.aligns.size() && item.aligns[row.paragraph] != types::kAlignInherit)
            align = item.aligns[row.paragraph];
        double ws = 0, x = left;
        if (align == types::kAlignJustify && spaces > 0 && i + 1 < rows.size() &&
            rows[i + 1].paragraph == row.paragraph) {
            ws = std::max(W - w, 0.0) / static_cast<double>(spaces);
        } else if (align == types::kAlignCentre) {
            x = left + (W - w) * 0.5;
        } else if (align == types::kAlignRight) {
            x = right - w;
        }
        const double y = top - (static_cast<double>(i) * 1.2 + 0.95) * item.size;
        put(out, fmt::format("1 0 0 1 {} {} Tm {} Tw ", n(x), n(y), n(ws)));
        const auto lit = dovel_fonts::literal(bytes);
        out.insert(out.end(), lit.begin(), lit.end());
        put(out, " Tj\n");
    }
    put(out, "ET\n");
}

std::expected<void, EditError> draw_picture(Document& doc, const types::AddedImage& item,
                                            std::vector<std::uint8_t>& out, Dict& resources) {
    auto loaded = doc.try_get_reference(item.image.num, item.image.generation);
    const Object* object = loaded && *loaded ? loaded->get() : nullptr;
    const auto* stream = object ? object->as_stream() : nullptr;
    const Object* subtype = stream ? stream->dict.get("Subtype") : nullptr;
    if (!subtype || !subtype->is_name("Image")) return std::unexpected(EditError::message(kNotAnImage));
    const std::string name = fmt::format("DVImg{}", item.image.num);
    Dict xobjects;
    xobjects.set(name, Object(ObjRef{item.image.num, item.image.generation}));
    resources.set("XObject", Object(std::move(xobjects)));

    const double left = std::min(item.rect[0], item.rect[2]), right = std::max(item.rect[0], item.rect[2]);
    const double bottom = std::min(item.rect[1], item.rect[3]), top = std::max(item.rect[1], item.rect[3]);
    const double w = right - left, h = top - bottom;
    std::array<double, 4> crop = item.crop;
    for (double& v : crop)
        if (!std::isfinite(v) || !(v > 0)) v = 0;
    for (auto [a, b] : {std::pair{0, 2}, std::pair{1, 3}}) {
        if (crop[a] / 2 + crop[b] / 2 > 0.4750000005) {
            const double sum = crop[a] + crop[b];
            crop[a] = crop[a] / sum * 0.95;
            crop[b] = crop[b] / sum * 0.95;
        }
    }
    const double vx = 1 - crop[0] - crop[2], vy = 1 - crop[1] - crop[3];
    std::array<double, 6> m = {1 / vx, 0, 0, 1 / vy, -crop[0] / vx, -crop[1] / vy};
    if (item.flip_h) m = {-m[0], m[1], -m[2], m[3], 1 - m[4], m[5]};
    if (item.flip_v) m = {m[0], -m[1], m[2], -m[3], m[4], 1 - m[5]};
    for (int t = 0; t < (item.rotate & 3); ++t) m = {-m[1], m[0], -m[3], m[2], 1 - m[5], m[4]};
    const std::array<double, 6> box = {m[0] * w, m[1] * h, m[2] * w, m[3] * h, m[4] * w + left, m[5] * h + bottom};
    put(out, fmt::format("{} {} {} {} re W n {} {} {} {} {} {} cm /{} Do\n", n(left), n(bottom), n(w), n(h),
                         n(box[0]), n(box[1]), n(box[2]), n(box[3]), n(box[4]), n(box[5]), name));
    return {};
}

}  // namespace

StandardFace standard_face(const types::AddedText& item) {
    StandardFace f;
    f.base_font = std::string(types::base_font(item.family, item.bold, item.italic));
    f.resource = "DVF";
    for (char c : f.base_font)
        if (c != '-') f.resource += c;
    f.face = layout::face_index(item);
    return f;
}

std::expected<Drawing, EditError> draw(Document& doc, const Content& item, const std::array<double, 6>& placement,
                                       const Dict& page_fonts, bool updating) {
    (void)page_fonts;
    Drawing out;
    put(out.content, fmt::format("q {} {} {} {} {} {} cm\n", marks::matrix_number(placement[0]),
                                 marks::matrix_number(placement[1]), marks::matrix_number(placement[2]),
                                 marks::matrix_number(placement[3]), marks::matrix_number(placement[4]),
                                 marks::matrix_number(placement[5])));
    if (const auto* picture = std::get_if<types::AddedImage>(&item)) {
        if (auto drawn = draw_picture(doc, *picture, out.content, out.resources); !drawn)
            return std::unexpected(drawn.error());
    } else {
        const auto& text = std::get<types::AddedText>(item);
        if (needs_shaping(text.text, updating)) return std::unexpected(shaped_refusal(text));
        const StandardFace face = standard_face(text);
        Dict fonts;
        fonts.set(face.resource, Object(font_dict(face, text)));
        draw_text(text, face, out.content);
        out.resources.set("Font", Object(std::move(fonts)));
    }
    put(out.content, "Q\n");
    return out;
}

}  // namespace dovel_edit::added::draw
