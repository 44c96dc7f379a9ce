/*
 * Keeps added texts and pictures inside the PDF itself: each is a content stream of its page whose
 * dictionary carries a DVMark name and, under DVAdded, the parameters needed to edit it again.
 * Reading walks the Contents of every page and turns those parameters back into content; writing
 * validates, draws, merges resources into the page and then stores the stream. Nothing is cached,
 * so an item is addressed by its page and its position among that page's items, and a deletion
 * shifts the positions after it. What `parameters` writes must stay readable by `read_item`.
 */
#include "edit/added/store.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "cos/document/document.h"
#include "annot/create.h"
#include "cos/utf8.h"
#include "edit/added/draw.h"
#include "edit/added/layout.h"
#include "edit/place.h"
#include "edit/text/lines.h"
#include "fonts/shaped_text.h"
#include "fonts/win_ansi.h"
#include "model/document_source.h"
#include "model/pages.h"

namespace dovel_edit::added::store {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;
using dovel_cos::object::Stream;
using types::AddedImage;
using types::AddedText;
using K = Object::Kind;

// Callers dereference as_f64() directly after a true result, so this has to reject null and every
// kind that isn't numeric.
bool number(const Object* o) { return o && (o->kind() == K::Integer || o->kind() == K::Real); }

// An integer, or a real with a whole finite value.
std::optional<std::int64_t> whole(const Object* o) {
    if (!o) return std::nullopt;
    if (o->kind() == K::Integer) return o->as_int();
    if (o->kind() == K::Real) {
        const double v = *o->as_f64();
        // The limit keeps the cast within 64 bits, since 2^63 is about 9.22e18 and converting a
        // larger double is undefined. So 90.0 gives 90, and 90.5 gives none.
        if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.0e18) return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

// A dictionary, or a stream's dictionary, of a loaded object.
const Dict* dict_of(const Object* o) {
    if (!o) return nullptr;
    if (const Dict* d = o->as_dict()) return d;
    if (const Stream* s = o->as_stream()) return &s->dict;
    return nullptr;
}

// A missing, non-numeric or non-finite entry counts as 1, and smaller values are raised to 1.
// `read_item` divides by the result, so a stored 0 must not get through.
double stored_user_unit(const Dict& params) {
    const Object* u = params.get("UserUnit");
    if (!number(u)) return 1;
    const double v = *u->as_f64();
    if (!std::isfinite(v)) return 1;
    return std::min(std::max(v, 1.0), kMaxUserUnit);
}

std::size_t count_paragraphs(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// The parameters of one DVAdded dictionary, or none when a rule skips it.
std::optional<Content> read_item(const Document& doc, const Dict& params, double page_unit) {
    // A Rect without four numbers, an unknown Kind or a picture without an image reference makes
    // the item disappear from the listing. Other entries that are missing or malformed don't
    // reject the item; it goes on with a default.
    const auto rect = layout::nums(doc, params.get("Rect"));
    if (rect.size() != 4) return std::nullopt;
    const Object* kind = params.get("Kind");
    const bool text = kind && kind->is_name("Text");
    if (!text && !(kind && kind->is_name("Image"))) return std::nullopt;
    Content content;
    const types::Rect r{rect[0], rect[1], rect[2], rect[3]};
    if (!text) {
        AddedImage image;
        image.rect = r;
        const auto crop = layout::nums(doc, params.get("Crop"));
        if (crop.size() == 4) image.crop = {crop[0], crop[1], crop[2], crop[3]};
        const Object* ref = params.get("Image");
        if (!ref || ref->kind() != K::Reference) return std::nullopt;
        image.image = *ref->as_ref();
        if (auto turns = whole(params.get("Rotate"))) {
            // The remainder keeps the sign of the dividend, so negative angles are brought into 0
            // to 359 before the division into quarter turns: -90 becomes 270 and then 3, and 450
            // becomes 90 and then 1. Angles between quarter turns are rounded down, so 100 gives
            // 1.
            std::int64_t deg = *turns % 360;
            if (deg < 0) deg += 360;
            image.rotate = static_cast<std::uint8_t>(deg / 90);
        }
        const Object* fh = params.get("FlipH");
        const Object* fv = params.get("FlipV");
        image.flip_h = fh && fh->as_bool().value_or(false);
        image.flip_v = fv && fv->as_bool().value_or(false);
        content = image;
    } else {
        AddedText item;
        item.rect = r;
        if (const Object* font = params.get("Font"); font && font->as_name()) {
            const auto style = types::from_base(*font->as_name());
            item.family = style.family;
            item.bold = style.bold;
            item.italic = style.italic;
        }
        const auto color = layout::nums(doc, params.get("Color"));
        if (color.size() == 3) item.color = {color[0], color[1], color[2]};
        if (const Object* t = params.get("Text")) {
            auto resolved = doc.resolve(*t);
            if (resolved)
                if (const PdfString* s = resolved->as_string()) item.text = s->to_text();
        }
        if (auto a = whole(params.get("Align")); a && *a >= 0 && *a <= 3) item.align = static_cast<std::uint8_t>(*a);
        if (const Object* aligns = params.get("Aligns")) {
            auto resolved = doc.resolve(*aligns);
            if (resolved)
                if (const Array* list = resolved->as_array()) {
                    // The text has to be read before this point, because its paragraph count
                    // limits how many entries are taken; surplus entries are ignored. An entry
                    // that isn't a whole number inherits, and a whole number outside 0 to 3
                    // becomes 0. For three paragraphs, [null 2 7] is read as inherit, 2, 0.
                    const std::size_t p = std::min(list->size(), count_paragraphs(item.text));
                    for (std::size_t i = 0; i < p; ++i) {
                        const Object& e = (*list)[i];
                        std::uint8_t v = types::kAlignInherit;
                        if (auto w = whole(&e)) v = *w >= 0 && *w <= 3 ? static_cast<std::uint8_t>(*w) : 0;
                        item.aligns.push_back(v);
                    }
                }
        }
        if (const Object* size = params.get("Size"); number(size)) item.size = *size->as_f64();
        const auto found_ink = ink(doc, params);
        // Brings the list into the form that paragraph_align::tidy produces, which needs the box's
        // own Align to be known. With Align 0, the entries inherit, 2, 0 end up as inherit, 2.
        for (auto& a : item.aligns)
            if (a == item.align) a = types::kAlignInherit;
        while (!item.aligns.empty() && item.aligns.back() == types::kAlignInherit) item.aligns.pop_back();
        if (const Object* cs = params.get("CharSpacing"); number(cs)) {
            const double v = *cs->as_f64();
            item.char_spacing = std::isfinite(v) ? v : 0;
        }
        item.ink = found_ink;
        item.drop_stale_ink();
        if (item.ink) item.set_ink(item.ink);
        content = std::move(item);
    }
    // Stored lengths are in the user unit that was in force when the item was written, so they are
    // converted when the page now has another one. An item stored without UserUnit on a page whose
    // unit is 2 has f = 2: a size of 12 is returned as 24, and the rect and the character spacing
    // double too.
    const double f = page_unit / stored_user_unit(params);
    if (f != 1) {
        std::visit(
            [&](auto& it) {
                for (double& v : it.rect) v *= f;
            },
            content);
        if (auto* t = std::get_if<AddedText>(&content)) {
            t->size *= f;
            t->char_spacing *= f;
        }
    }
    return content;
}

// Handles one content stream. The page furniture marks are noted once per kind however many
// streams carry them. An added item also needs a reference, because updating and deleting find the
// stream by its object number; a direct object is therefore never listed as one.
void examine(const Document& doc, const Object& object, std::optional<ObjRef> ref, std::size_t page,
             double page_unit, MarkerScan& scan) {
    const Dict* dict = dict_of(&object);
    if (!dict) return;
    const Object* mark = dict->get("DVMark");
    if (!mark || !mark->as_name()) return;
    const std::string_view kind = *mark->as_name();
    for (auto k : {marks::MarkKind::HeaderFooter, marks::MarkKind::Watermark, marks::MarkKind::Background,
                   marks::MarkKind::PrinterMarks})
        if (kind == marks::kind_name(k)) {
            if (!scan.has(k)) scan.marks.push_back(k);
            return;
        }
    if (kind != place::kAdded || !ref) return;
    const Object* value = dict->get("DVAdded");
    if (!value) return;
    // Holds the resolved object for as long as `params` points into it. Declared inside the
    // branch, it would be released before `read_item` runs.
    dovel_cos::document::SharedObject held;
    const Dict* params = nullptr;
    if (value->kind() == K::Reference) {
        held = doc.resolve(*value);
        params = dict_of(held.get());
    } else {
        params = dict_of(value);
    }
    if (!params) return;
    if (auto content = read_item(doc, *params, page_unit))
        scan.added.push_back(Added{std::move(*content), page, *ref});
}

void examine_entry(const Document& doc, const Object& entry, std::size_t page, double unit, MarkerScan& scan) {
    if (entry.kind() == K::Reference) {
        auto loaded = doc.resolve(entry);
        if (loaded) examine(doc, *loaded, entry.as_ref(), page, unit, scan);
    } else {
        examine(doc, entry, std::nullopt, page, unit, scan);
    }
}

// Contents may be an array, a reference to an array, a reference to one stream, or a direct
// object, and each form ends up in `examine`. Entries are visited in array order, which is also
// the drawing order, and the item indexes used by `find` depend on that order.
void scan_page(const Document& doc, const dovel_model::Page& p, std::size_t index, MarkerScan& scan) {
    const Object* contents = p.dict.get("Contents");
    if (!contents) return;
    const double unit = p.user_unit(doc);
    if (const Array* list = contents->as_array()) {
        for (const Object& e : *list) examine_entry(doc, e, index, unit, scan);
        return;
    }
    if (contents->kind() == K::Reference) {
        auto loaded = doc.resolve(*contents);
        if (!loaded) return;
        if (const Array* list = loaded->as_array()) {
            for (const Object& e : *list) examine_entry(doc, e, index, unit, scan);
            return;
        }
        examine(doc, *loaded, contents->as_ref(), index, unit, scan);
        return;
    }
    examine(doc, *contents, std::nullopt, index, unit, scan);
}

std::vector<char32_t> chars_of(std::string_view text) {
    std::vector<char32_t> out;
    dovel_fonts::detail::for_each_char(text, [&](char32_t c) { out.push_back(c); });
    return out;
}

// A PDF text string: plain bytes for printable ASCII, tab, line feed and
// carriage return; otherwise UTF-16BE after FE FF.
PdfString text_string(std::string_view text) {
    // UTF-8 bytes of characters beyond ASCII are 0x80 or higher, so a single accented letter sends
    // the whole string down the UTF-16 path.
    const bool plain = std::all_of(text.begin(), text.end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return (b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\n' || b == '\r';
    });
    if (plain) return PdfString::from_bytes(text);
    std::string out = "\xFE\xFF";
    for (char32_t c : chars_of(text)) {
        auto unit = [&](std::uint32_t u) {
            out += static_cast<char>(u >> 8);
            out += static_cast<char>(u & 0xFF);
        };
        // Characters above U+FFFF become a surrogate pair. For U+1F600, v is 0xF600, which gives
        // 0xD83D and 0xDE00, written high byte first as D8 3D DE 00.
        if (c >= 0x10000) {
            const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(static_cast<std::uint32_t>(c));
        }
    }
    return PdfString::from_bytes(out);
}

Object reals(std::initializer_list<double> values) {
    Array a;
    for (double v : values) a.push_back(Object::real(v));
    return Object(std::move(a));
}

// A resolved dictionary (a stream's too) copied, or an empty one.
Dict copied_dict(const Document& doc, const Object* value) {
    if (!value) return {};
    return doc.dict(*value).value_or(Dict{});
}

// Loads the page object, applies `change` to a copy of it and stores that copy under the same
// number. An object that can't be loaded, or that has no dictionary, gives an error before
// `change` is called. `change` runs at most once, and callers that move values into the dictionary
// depend on this.
std::expected<void, EditError> store_page(Document& doc, ObjRef page, const std::function<void(Dict&)>& change) {
    auto loaded = doc.try_get_reference(page.num, page.generation);
    Object object = loaded && *loaded ? **loaded : Object();
    Dict* dict = object.as_dict_mut();
    if (!dict)
        if (Stream* s = object.as_stream_mut()) dict = &s->dict;
    if (!dict) return std::unexpected(EditError(dovel_cos::CosError::not_dictionary(page)));
    change(*dict);
    if (auto stored = doc.set_existing(page.num, page.generation, std::move(object)); !stored)
        return std::unexpected(EditError(stored.error()));
    return {};
}

}  // namespace

// Reads all pages afresh on each call, so the result reflects the document as it is now. Page
// numbers in the result are zero-based, and items come in page order and then in Contents order.
MarkerScan scan_markers(const Document& doc) {
    MarkerScan scan;
    const auto pages = dovel_model::pages(doc);
    for (std::size_t i = 0; i < pages.size(); ++i) scan_page(doc, pages[i], i, scan);
    return scan;
}

std::vector<Added> list_added(const Document& doc) { return scan_markers(doc).added; }

// `index` counts only the items of the given page, from 0. The message counts from 1: asking for
// index 2 on page 0 when it has two items says "page 1 has no added item 3". The largest 64-bit
// value is left as it is, because adding one would wrap it to 0.
std::expected<Added, EditError> find(const Document& doc, std::uint64_t page, std::uint64_t index) {
    std::uint64_t seen = 0;
    for (Added& a : list_added(doc)) {
        if (a.page != page) continue;
        if (seen++ == index) return std::move(a);
    }
    const auto one = [](std::uint64_t v) { return v == UINT64_MAX ? v : v + 1; };
    return std::unexpected(EditError::message(fmt::format("page {} has no added item {}", one(page), one(index))));
}

// Gray takes precedence: when that key is present, CMYK isn't looked at, even if the gray value
// turns out to be unusable. A wrong type, a CMYK array without exactly four numbers, or a value
// out of range gives no ink at all instead of a partial one.
std::optional<types::Ink> ink(const Document& doc, const Dict& params) {
    std::optional<types::Ink> found;
    if (const Object* gray = params.get("Gray")) {
        auto v = doc.resolve(*gray);
        if (!v || !number(v.get())) return std::nullopt;
        found = types::Gray{*v->as_f64()};
    } else if (const Object* cmyk = params.get("CMYK")) {
        auto v = doc.resolve(*cmyk);
        const Array* a = v ? v->as_array() : nullptr;
        if (!a || a->size() != 4) return std::nullopt;
        types::Cmyk c;
        for (std::size_t i = 0; i < 4; ++i) {
            if (!number(&(*a)[i])) return std::nullopt;
            c.v[i] = *(*a)[i].as_f64();
        }
        found = c;
    } else {
        return std::nullopt;
    }
    if (!types::ink_in_range(*found)) return std::nullopt;
    return found;
}

std::expected<void, EditError> validate(const Content& content) {
    const types::Rect r = rect_of(content);
    // This has to come before the range check, because a NaN compares false with every limit and
    // would pass it.
    for (double v : r)
        if (!std::isfinite(v)) return std::unexpected(EditError::message("invalid position"));
    // A box no page holds would be written as a number of hundreds of digits,
    // which readers refuse: the same range as for comments.
    for (double v : r)
        if (std::fabs(v) >= dovel_annot::create::kMaxCoordinate)
            return std::unexpected(EditError::message(
                fmt::format("invalid rectangle (coordinate {} is out of range: coordinates lie within {} of 0)", v,
                            static_cast<std::int64_t>(dovel_annot::create::kMaxCoordinate))));
    if (std::holds_alternative<AddedImage>(content)) {
        // The corners may come in either order, so the differences are taken as absolute values.
        if (std::fabs(r[2] - r[0]) < 1 || std::fabs(r[3] - r[1]) < 1)
            return std::unexpected(EditError::message("the image is too small"));
        return {};
    }
    const AddedText& item = std::get<AddedText>(content);
    const auto chars = chars_of(item.text);
    // An empty text is refused here as well, since all_of is true for an empty range.
    if (std::all_of(chars.begin(), chars.end(),
                    [](char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }))
        return std::unexpected(EditError::message("type some text first"));
    if (!std::isfinite(item.size) || item.size < kMinSize || item.size > kMaxSize)
        return std::unexpected(EditError::message("the font size must be between 1 and 500 points"));
    if (!std::isfinite(item.char_spacing) || item.char_spacing < -kMaxCharSpacing ||
        item.char_spacing > kMaxCharSpacing)
        return std::unexpected(EditError::message(
            fmt::format("the character spacing must be between -{} and {} points", kMaxCharSpacing, kMaxCharSpacing)));
    if (item.ink && !types::ink_in_range(*item.ink))
        return std::unexpected(EditError::message("a gray level and each CMYK value must be from 0 to 1"));
    // Only the width is checked for text. The stored height is worked out from the number of rows
    // in `parameters`, so the height passed in has no effect there.
    if (std::fabs(r[2] - r[0]) < 1) return std::unexpected(EditError::message("the text box is too narrow"));
    // The checks for missing faces come before the search for a single undrawable character, so
    // that the message names the face that is lacking and not just a letter.
    if (std::any_of(chars.begin(), chars.end(), layout::is_thai) &&
        !dovel_fonts::shaping::face(dovel_fonts::shaping::ShapedScript::Thai))
        return std::unexpected(
            EditError::message(dovel_fonts::shaped_text::thai_message(dovel_fonts::shaping::kNoFace, item.text)));
    for (char32_t c : chars)
        if (const auto script = layout::face_script(c); script && !dovel_fonts::shaping::face(*script))
            return std::unexpected(EditError::message(
                dovel_fonts::shaped_text::script_message(*script, dovel_fonts::shaping::kNoFace, item.text)));
    std::optional<char32_t> bad;
    // Once a text has Arabic to shape, the other characters must be tabs, line feeds or part of
    // the Windows Latin encoding. An Arabic letter followed by U+05D0 is therefore refused, with
    // the Hebrew letter reported as the first bad one.
    if (std::any_of(chars.begin(), chars.end(), layout::shaped_arabic)) {
        for (char32_t c : chars) {
            if (c == '\n') continue;
            const bool ok = (layout::shaped_arabic(c) && !layout::is_dropped(c)) || c == '\t' ||
                            dovel_fonts::win_ansi_byte(c).has_value();
            if (!ok) {
                bad = c;
                break;
            }
        }
    } else {
        bad = layout::first_undrawable(item);
    }
    // Hebrew the build has no face for names that face, as Thai and Arabic do.
    if (bad && layout::is_hebrew(*bad) && !dovel_fonts::shaping::face(dovel_fonts::shaping::ShapedScript::Hebrew))
        return std::unexpected(EditError::message(dovel_fonts::shaped_text::script_message(
            dovel_fonts::shaping::ShapedScript::Hebrew, dovel_fonts::shaping::kNoFace, item.text)));
    if (bad) return std::unexpected(place::undrawable(*bad));
    return {};
}

// The counterpart of `read_item`. Entries such as the flips, or a UserUnit of 1, are left out when
// they have the value that reading assumes for a missing key. The corners of a rect are put in
// order on the way.
Dict parameters(const Content& content, double user_unit) {
    Dict d;
    if (const auto* image = std::get_if<AddedImage>(&content)) {
        const auto& r = image->rect;
        d.set("Kind", Object::name("Image"));
        d.set("Image", Object(image->image));
        d.set("Rect", reals({std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]), std::max(r[1], r[3])}));
        if (image->rotate % 4 != 0) d.set("Rotate", Object::integer(90 * (image->rotate % 4)));
        if (image->flip_h) d.set("FlipH", Object::boolean(true));
        if (image->flip_v) d.set("FlipV", Object::boolean(true));
        if (std::any_of(image->crop.begin(), image->crop.end(), [](double v) { return v != 0; }))
            d.set("Crop", reals({image->crop[0], image->crop[1], image->crop[2], image->crop[3]}));
    } else {
        const auto& item = std::get<AddedText>(content);
        const auto& r = item.rect;
        d.set("Kind", Object::name("Text"));
        d.set("Text", Object(text_string(item.text)));
        d.set("Font", Object::name(types::base_font(item.family, item.bold, item.italic)));
        d.set("Size", Object::real(item.size));
        d.set("Color", reals({item.color[0], item.color[1], item.color[2]}));
        if (auto painted = item.painted_ink()) {
            if (const auto* g = std::get_if<types::Gray>(&*painted))
                d.set("Gray", Object::real(g->level));
            else {
                const auto& v = std::get<types::Cmyk>(*painted).v;
                d.set("CMYK", reals({v[0], v[1], v[2], v[3]}));
            }
        }
        d.set("Align", Object::integer(item.align));
        Array aligns;
        bool any = false;
        // Null stands for a paragraph that follows the box and keeps the later entries in
        // position. With Align 0, the entries inherit, 2, 0 become [null 2 null] and, once the end
        // is trimmed, [null 2]. A list with no alignment of its own isn't written.
        for (std::uint8_t a : item.aligns) {
            if (a == item.align || a == types::kAlignInherit) {
                aligns.push_back(Object::null());
            } else {
                aligns.push_back(Object::integer(a));
                any = true;
            }
        }
        while (!aligns.empty() && aligns.back().is_null()) aligns.pop_back();
        if (any) d.set("Aligns", Object(std::move(aligns)));
        // The top edge is kept and the bottom follows from the rows at 1.2 times the font size, so
        // a longer text grows downwards. With top 700, size 10 and three rows, the bottom is 700 -
        // 36 = 664.
        const double left = std::min(r[0], r[2]), right = std::max(r[0], r[2]), top = std::max(r[1], r[3]);
        const double rows = static_cast<double>(std::max<std::size_t>(layout::lines(item).size(), 1));
        d.set("Rect", reals({left, top - (item.size * rows) * 1.2, right, top}));
        if (item.char_spacing != 0) d.set("CharSpacing", Object::real(item.char_spacing));
    }
    if (user_unit != 1) d.set("UserUnit", Object::real(user_unit));
    return d;
}

// Stores a new item, or overwrites the stream named by `replacing`, and returns the reference
// under which the item now lives. Validation and drawing both come before the page is stored, so
// content refused by either leaves the page's dictionary as it was.
std::expected<ObjRef, EditError> write(Document& doc, std::uint64_t page, const Content& content,
                                       std::optional<ObjRef> replacing) {
    if (auto ok = validate(content); !ok) return std::unexpected(ok.error());
    auto found = text::lines::page_dict(doc, page);
    if (!found) return std::unexpected(found.error());
    const dovel_model::Page& p = *found;
    const auto vm = p.view_matrix(doc);
    const std::array<double, 6> placement{vm.a, vm.b, vm.c, vm.d, vm.e, vm.f};
    const double unit = p.user_unit(doc);
    Dict resources = copied_dict(doc, p.dict.get("Resources"));
    // The old font names are read from the old stream's content, so this must happen before that
    // stream is overwritten further down. It changes only the local copy of the resources, and
    // `fonts` is taken from that copy afterwards so that the drawing doesn't see the dropped
    // entries.
    if (replacing) drop_fonts(doc, resources, own_fonts(doc, *replacing));
    const Dict fonts = copied_dict(doc, resources.get("Font"));
    auto drawn = draw::draw(doc, content, placement, fonts, replacing.has_value());
    if (!drawn) return std::unexpected(drawn.error());
    // A replaced stream keeps its place in Contents, so this check concerns only new items.
    if (!replacing)
        if (auto on_top = place::check_on_top(doc, p); !on_top) return std::unexpected(on_top.error());
    // Merges by name within each category, so entries used by the rest of the page survive.
    // Because `copied_dict` resolves references into copies, the page receives dictionaries of its
    // own, and one it shared with other pages isn't modified.
    for (const auto& [category, added] : drawn->resources) {
        Dict side = copied_dict(doc, resources.get(category));
        if (const Dict* entries = dict_of(&added))
            for (const auto& [name, value] : *entries) side.set(name, value);
        resources.set(category, Object(std::move(side)));
    }
    if (auto stored = store_page(doc, p.reference, [&](Dict& d) { d.set("Resources", Object(resources)); }); !stored)
        return std::unexpected(stored.error());
    Dict sd;
    sd.set("DVMark", Object::name(place::kAdded));
    sd.set("DVAdded", Object(parameters(content, unit)));
    Object stream(Stream::flate(std::move(sd), drawn->content));
    // Reusing the object number leaves Contents untouched, so the item keeps both its drawing
    // order and its index.
    if (replacing) {
        doc.set(replacing->num, replacing->generation, std::move(stream));
        return *replacing;
    }
    // The page is read again because storing the resources has changed it since `p` was taken, and
    // once more below because placing the stream changes its Contents.
    auto again = text::lines::page_dict(doc, page);
    if (!again) return std::unexpected(again.error());
    auto placed = place::place_tagged(doc, *again, place::kAdded, drawn->content, false);
    if (!placed) return std::unexpected(placed.error());
    auto third = text::lines::page_dict(doc, page);
    if (!third) return std::unexpected(third.error());
    // The stream just placed is expected at the end of Contents. It was placed with the mark
    // alone, so it is then overwritten with the stream that also carries DVAdded; without that
    // step `examine` would pass over the item.
    const auto list = place::contents(doc, third->reference);
    if (list.empty() || list.back().kind() != K::Reference)
        return std::unexpected(EditError::message("could not add the content"));
    const ObjRef ref = *list.back().as_ref();
    doc.set(ref.num, ref.generation, std::move(stream));
    return ref;
}

// Returns the index of the new item on its page. New streams go to the end of Contents, so that is
// the page's item count less one; the check for zero keeps the unsigned subtraction from wrapping.
std::expected<std::size_t, EditError> add_content(Document& doc, std::uint64_t page, const Content& content) {
    auto written = write(doc, page, content, std::nullopt);
    if (!written) return std::unexpected(written.error());
    std::size_t count = 0;
    for (const Added& a : list_added(doc))
        if (a.page == page) ++count;
    return count == 0 ? 0 : count - 1;
}

std::expected<ObjRef, EditError> update_content(Document& doc, std::uint64_t page, std::uint64_t index,
                                                const Content& content) {
    auto found = find(doc, page, index);
    if (!found) return std::unexpected(found.error());
    // The variant index tells text from image, so this compares the kinds of the two contents and
    // not their values.
    if (found->content.index() != content.index())
        return std::unexpected(EditError::message("an item can't change between text and image"));
    return write(doc, page, content, found->stream);
}

// Takes the stream out of the page's Contents and its fonts out of the page's resources. The
// stream object itself isn't removed from the document here.
std::expected<void, EditError> delete_content(Document& doc, std::uint64_t page, std::uint64_t index) {
    auto found = find(doc, page, index);
    if (!found) return std::unexpected(found.error());
    auto p = text::lines::page_dict(doc, page);
    if (!p) return std::unexpected(p.error());
    std::vector<Object> list = place::contents(doc, p->reference);
    std::erase_if(list, [&](const Object& o) { return o.kind() == K::Reference && *o.as_ref() == found->stream; });
    const auto names = own_fonts(doc, found->stream);
    std::optional<Dict> resources;
    // Fonts are dropped only from a Resources dictionary held directly by the page. One held by
    // reference may serve other pages and is left alone.
    if (const Object* r = p->dict.get("Resources"); r && r->as_dict() && !names.empty()) {
        resources = *r->as_dict();
        drop_fonts(doc, *resources, names);
    }
    Array remaining(list.begin(), list.end());
    // Both changes go into a single store of the page, so Contents and Resources can't end up out
    // of step.
    return store_page(doc, p->reference, [&](Dict& d) {
        d.set("Contents", Object(std::move(remaining)));
        if (resources) d.set("Resources", Object(std::move(*resources)));
    });
}

// Finds the fonts belonging to an item by scanning its content for names that start with /DVAr,
// and returns them sorted, without the slash and without repeats. So "/DVAr1 12 Tf" gives "DVAr1".
// A missing object, one that isn't a stream, or a failed decode gives an empty list, and the
// callers then leave the fonts in place.
std::vector<std::string> own_fonts(const Document& doc, ObjRef stream) {
    std::vector<std::string> out;
    auto loaded = doc.try_get_reference(stream.num, stream.generation);
    const Object* object = loaded && *loaded ? loaded->get() : nullptr;
    const Stream* s = object ? object->as_stream() : nullptr;
    if (!s) return out;
    // Bounds the decoding in proportion to the stored size, with a minimum for small streams,
    // because a short compressed stream can unpack to an enormous one.
    const std::uint64_t limit = std::max<std::uint64_t>(16 * static_cast<std::uint64_t>(s->data.size()), kMinFontScanLimit);
    auto decoded = s->decoded_within(limit);
    if (!decoded) return out;
    const auto& bytes = *decoded;
    auto space = [](std::uint8_t b) { return b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' '; };
    std::size_t i = 0;
    while (i < bytes.size()) {
        while (i < bytes.size() && space(bytes[i])) ++i;
        const std::size_t start = i;
        while (i < bytes.size() && !space(bytes[i])) ++i;
        // The length test comes first so that the five byte reads after it stay within the token.
        if (i - start >= 5 && bytes[start] == '/' && bytes[start + 1] == 'D' && bytes[start + 2] == 'V' &&
            bytes[start + 3] == 'A' && bytes[start + 4] == 'r')
            out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(start + 1),
                             bytes.begin() + static_cast<std::ptrdiff_t>(i));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The Font entry may be a reference, so it is resolved into a copy that is stored directly in
// `resources`, and the shared dictionary keeps its entries. With no names to drop it returns early
// and the entry keeps its form.
void drop_fonts(const Document& doc, Dict& resources, const std::vector<std::string>& names) {
    if (names.empty()) return;
    const Object* font = resources.get("Font");
    if (!font) return;
    auto copy = doc.dict(*font);
    if (!copy) return;
    for (const std::string& name : names) copy->remove(name);
    resources.set("Font", Object(std::move(*copy)));
}

}  // namespace dovel_edit::added::store
