/*
 * Recognises U3D and PRC models by their first bytes and adds one to a page as a 3D annotation.
 * add_3d_model checks the model, page, rectangle and poster before it adds its first object, so
 * those refusals leave the document as it was. It then adds the stream, the appearance form and
 * the annotation that refers to both, appends the annotation to the page's list and raises the
 * document's version last. A failure in these later steps returns with the new objects already
 * added.
 */
#include "annot/threed.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "annot/appearance.h"
#include "annot/create.h"
#include "annot/lookup.h"
#include "cos/utf8.h"
#include "fonts/std14.h"

namespace dovel_annot::threed {

std::expected<ModelFormat, AnnotError> ModelFormat::detect(std::span<const std::uint8_t> b) {
    // The size test comes first because it guards the indexing; the three bytes "U3D" alone are
    // refused, as the fourth must be zero.
    if (b.size() > 3 && b[0] == 'U' && b[1] == '3' && b[2] == 'D' && b[3] == 0) return ModelFormat(U3d);
    if (b.size() >= 3 && b[0] == 'P' && b[1] == 'R' && b[2] == 'C') return ModelFormat(Prc);
    return std::unexpected(AnnotError(AnnotError::NotA3dModel{}));
}

std::string annotation_label(std::uint64_t position, std::uint64_t page) {
    return fmt::format("annotation {} on page {}", position + 1, page + 1);
}

AnnotError not_3d(std::string_view label) { return AnnotError::invalid(fmt::format("{} is not a 3D annotation", label)); }

AnnotError no_3d_stream(std::string_view label) { return AnnotError::invalid(fmt::format("{} has no 3D stream", label)); }

AnnotError undecodable_3d_stream(std::string_view label, std::string_view cos_message) {
    return AnnotError::invalid(fmt::format("{}'s 3D stream could not be decoded: {}", label, cos_message));
}

AnnotError unknown_3d_format(std::string_view label, const std::optional<std::string>& subtype) {
    const std::string name = subtype ? dovel_cos::utf8::lossy(*subtype) : std::string("none");
    return AnnotError::invalid(fmt::format("{}'s 3D stream is of an unknown format ({})", label, name));
}

namespace {

using dovel_cos::CosError;
using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Name;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;

using ModelBox = std::array<double, 4>;

// NaN and infinity are refused along with 10,000,000 itself, in either sign. Widths and heights
// computed later therefore stay finite.
bool usable_model_coordinates(const ModelBox& r) {
    return std::all_of(r.begin(), r.end(), [](double v) { return std::isfinite(v) && std::fabs(v) < kMaxModelCoordinate; });
}

// Accepts the two corners in either order: {200, 50, 100, 300} becomes {100, 50, 200, 300}. Check
// for NaN beforehand, since std::min and std::max do not handle it reliably.
ModelBox normalised_box(const ModelBox& r) {
    return {std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]), std::max(r[1], r[3])};
}

AnnotError bad_model_rect() { return AnnotError::invalid("invalid rectangle for the 3D model (each side at least 1 pt)"); }
AnnotError poster_outside() { return AnnotError::invalid("the poster must fit inside the 3D model's rectangle"); }

struct ModelAppearance {
    std::string content;
    Dict resources;
};

ModelAppearance labelled_frame(const ModelBox& b) {
    using dovel_annot::modify::n;
    const double w = b[2] - b[0], h = b[3] - b[1];
    ModelAppearance out;
    // The 1 pt outline is inset by half its width so that it stays inside the box. The caller
    // guarantees sides of at least 1, so w - 1 and h - 1 cannot be negative.
    out.content = fmt::format("0.94 g {} {} {} {} re f\n0.45 G 1 w {} {} {} {} re S\n", n(b[0]), n(b[1]), n(w), n(h),
                              n(b[0] + 0.5), n(b[1] + 0.5), n(w - 1), n(h - 1));
    const auto face = dovel_fonts::std14::Std14::Helvetica;
    const double tw = dovel_annot::appearance::text_width_in(face, kFrameLabel, 1);
    if (tw > 0) {
        // The label takes at most 80% of the width and 40% of the height. With w = 100, h = 20 and
        // tw = 4 the candidates are 20, 8 and 14, so the size is 8.
        const double size = std::min({0.8 * w / tw, 0.4 * h, kMaxFrameLabelSize});
        if (size >= kMinFrameLabelSize) {
            // Centres the label, counting 0.7 of the size as its height: with h = 20 and size 8
            // the baseline lies 7.2 above the bottom. kFrameLabel goes in unescaped, so it must
            // not contain a backslash or an unbalanced parenthesis.
            out.content += fmt::format("BT 0.3 g /Helv {} Tf {} {} Td ({}) Tj ET\n", n(size),
                                       n(b[0] + (w - tw * size) * 0.5), n(b[1] + (h - 0.7 * size) * 0.5), kFrameLabel);
            out.resources.set("Font", dovel_annot::appearance::font_resources_value(face));
        }
    }
    return out;
}

std::expected<ModelAppearance, AnnotError> poster_appearance(const ModelBox& b, const ModelPoster& poster) {
    if (!usable_model_coordinates(poster.rect)) return std::unexpected(poster_outside());
    const ModelBox p = normalised_box(poster.rect);
    double largest = 1;
    for (double v : b) largest = std::max(largest, std::fabs(v));
    // The tolerance grows with the box's largest coordinate: 1000 allows an overshoot of 1e-6, and
    // below 1 it stays at 1e-9.
    const double eps = 1e-9 * largest;
    if (!(p[0] >= b[0] - eps && p[1] >= b[1] - eps && p[2] <= b[2] + eps && p[3] <= b[3] + eps)) {
        return std::unexpected(poster_outside());
    }
    // Cuts off what the tolerance let through, so the poster is placed within the box. A poster
    // without width or height passes the containment test and is refused by the next line.
    const ModelBox c{std::max(p[0], b[0]), std::max(p[1], b[1]), std::min(p[2], b[2]), std::min(p[3], b[3])};
    if (!(c[2] > c[0] && c[3] > c[1])) return std::unexpected(poster_outside());
    auto placed = dovel_annot::appearance::picture_place(c, poster.is_image, poster.natural_size);
    if (!placed) return std::unexpected(AnnotError::invalid(std::string(kPosterWithoutSize)));
    ModelAppearance out;
    out.content = fmt::format("q {} /Pic Do Q\n", *placed);
    Dict xobjects;
    xobjects.set("Pic", Object(poster.picture));
    out.resources.set("XObject", Object(std::move(xobjects)));
    return out;
}

// On equal first three bytes a longer text counts as greater.
bool version_at_least(std::string_view have, std::string_view want) {
    // The comparison is textual, so "1.10" ranks below "1.6". The length test refuses a bare "2",
    // which would otherwise rank above "1.6".
    return have.size() >= 3 && have >= want;
}

std::expected<void, AnnotError> raise_version(Document& doc, ModelFormat format) {
    const std::string_view want = format == ModelFormat::U3d ? "1.6" : "1.7";
    // The version is raised through the catalog's /Version, and the header's is left alone. A PRC
    // model in a 1.4 document gets /Version 1.7 and then the extension; a 2.0 document needs
    // neither.
    if (auto root = doc.root(); root && !at_least(doc, want)) {
        auto catalog = doc.get(root->num, root->generation);
        const Dict* d = catalog ? catalog->as_dict() : nullptr;
        if (!d) return std::unexpected(AnnotError(CosError::not_dictionary(*root)));
        Dict copy = *d;
        copy.set("Version", Object::name(want));
        if (auto s = doc.set_existing(root->num, root->generation, Object(std::move(copy))); !s) {
            return std::unexpected(AnnotError(s.error()));
        }
    }
    if (format == ModelFormat::Prc && !at_least(doc, "2.0")) return declare_prc_extension(doc);
    return {};
}

}  // namespace

std::string_view activation_name(Activation a) {
    switch (a) {
        case Activation::PageOpen: return "PO";
        case Activation::PageVisible: return "PV";
        // Click shares the final return, which also covers a value outside the enum.
        case Activation::Click: break;
    }
    return "XA";
}

std::expected<ModelFormat, AnnotError> check_model(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxModel) return std::unexpected(AnnotError(AnnotError::ModelTooLarge{bytes.size(), kMaxModel}));
    return ModelFormat::detect(bytes);
}

bool at_least(const Document& doc, std::string_view want) {
    // Either version is enough: a 1.4 header with a catalog /Version of 1.7 satisfies "1.6", and a
    // lower /Version does not undo a higher header.
    if (version_at_least(doc.version, want)) return true;
    auto root = doc.root();
    if (!root) return false;
    auto catalog = doc.get(root->num, root->generation);
    const Dict* d = catalog ? catalog->as_dict() : nullptr;
    const Object* v = d ? d->get("Version") : nullptr;
    auto resolved = v ? doc.resolve(*v) : nullptr;
    auto name = resolved ? resolved->as_name() : std::nullopt;
    return name && version_at_least(*name, want);
}

std::expected<void, AnnotError> declare_prc_extension(Document& doc) {
    auto root = doc.root();
    if (!root) return {};
    auto catalog = doc.get(root->num, root->generation);
    const Dict* cat = catalog ? catalog->as_dict() : nullptr;
    // A copy of the entry's dictionary, an empty one when it is missing, none
    // when it holds anything else.
    const auto dict_or_empty = [&](const Dict* holder, std::string_view key) -> std::optional<Dict> {
        const Object* v = holder ? holder->get(key) : nullptr;
        if (!v) return Dict{};
        auto resolved = doc.resolve(*v);
        // A reference that leads to nothing or to null counts as a missing entry. An entry of
        // another type yields none, and the function then returns success without changing it.
        if (!resolved || resolved->is_null()) return Dict{};
        if (const Dict* d = resolved->as_dict()) return *d;
        return std::nullopt;
    };
    auto extensions = dict_or_empty(cat, "Extensions");
    if (!extensions) return {};
    auto adbe = dict_or_empty(&*extensions, "ADBE");
    if (!adbe) return {};
    if (const Object* level = adbe->get("ExtensionLevel")) {
        auto resolved = doc.resolve(*level);
        auto v = resolved ? resolved->as_int() : std::nullopt;
        // A level already declared, such as 8, is kept; zero, a negative number or a non-integer
        // is overwritten with 1.
        if (v && *v > 0) return {};
    }
    adbe->set("BaseVersion", Object::name("1.7"));
    adbe->set("ExtensionLevel", Object::integer(1));
    extensions->set("ADBE", Object(std::move(*adbe)));
    // This is where a catalog that is no dictionary gets reported, because dict_or_empty treated
    // it as having no entries.
    auto fresh = doc.get(root->num, root->generation);
    const Dict* fresh_dict = fresh ? fresh->as_dict() : nullptr;
    if (!fresh_dict) return std::unexpected(AnnotError(CosError::not_dictionary(*root)));
    Dict copy = *fresh_dict;
    copy.set("Extensions", Object(std::move(*extensions)));
    if (auto s = doc.set_existing(root->num, root->generation, Object(std::move(copy))); !s) {
        return std::unexpected(AnnotError(s.error()));
    }
    return {};
}

std::expected<std::uint64_t, AnnotError> add_3d_model(Document& doc, const NewModel& model, const types::Meta& meta) {
    auto format = check_model(model.data);
    if (!format) return std::unexpected(format.error());
    auto pages = dovel_annot::lookup::page_refs(doc);
    if (!pages) return std::unexpected(pages.error());
    if (model.page >= pages->size()) return std::unexpected(AnnotError(AnnotError::NoPage{model.page}));
    const ObjRef page = (*pages)[model.page];
    if (!usable_model_coordinates(model.rect)) return std::unexpected(bad_model_rect());
    const ModelBox box = normalised_box(model.rect);
    // Measured after normalising, so swapped corners do not give negative sides; {10, 10, 10.5,
    // 50} is refused for its width of 0.5.
    if (!(box[2] - box[0] >= 1) || !(box[3] - box[1] >= 1)) return std::unexpected(bad_model_rect());

    ModelAppearance look;
    if (model.poster) {
        auto made = poster_appearance(box, *model.poster);
        if (!made) return std::unexpected(made.error());
        look = std::move(*made);
    } else {
        look = labelled_frame(box);
    }
    auto form = dovel_annot::appearance::form(box, look.content, std::move(look.resources));

    Dict stream_dict;
    stream_dict.set("Type", Object::name("3D"));
    stream_dict.set("Subtype", Object::name(*format == ModelFormat::U3d ? "U3D" : "PRC"));
    const std::uint32_t stream_num = doc.add(Object(dovel_cos::object::Stream::flate(std::move(stream_dict), model.data)));
    const std::uint32_t form_num = doc.add(Object(std::move(form)));

    Dict annot;
    annot.set("Type", Object::name("Annot"));
    annot.set("Subtype", Object::name("3D"));
    // The same box bounds the appearance form, so the two must change together.
    annot.set("Rect", Object(dovel_annot::create::num_array(box)));
    annot.set("P", Object(page));
    annot.set("F", Object::integer(4));
    if (!model.contents.empty()) annot.set("Contents", Object(PdfString::text(model.contents)));
    if (!meta.name.empty()) annot.set("NM", Object(PdfString::text(meta.name)));
    if (meta.date) annot.set("M", Object(PdfString::from_bytes(*meta.date)));
    annot.set("3DD", Object(ObjRef{stream_num, 0}));
    Dict activation;
    activation.set("A", Object::name(activation_name(model.activation)));
    annot.set("3DA", Object(std::move(activation)));
    Dict ap;
    ap.set("N", Object(ObjRef{form_num, 0}));
    annot.set("AP", Object(std::move(ap)));
    const std::uint32_t annot_num = doc.add(Object(std::move(annot)));

    auto items = dovel_annot::lookup::annots(doc, page);
    // Taken before the append, so it is the 0-based index of the new entry. The existing entries
    // are written back with it.
    const std::uint64_t position = items.size();
    items.push_back(Object(ObjRef{annot_num, 0}));
    if (auto s = dovel_annot::lookup::set_annots(doc, page, items); !s) return std::unexpected(s.error());
    if (auto v = raise_version(doc, *format); !v) return std::unexpected(v.error());
    return position;
}

}  // namespace dovel_annot::threed
