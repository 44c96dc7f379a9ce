#include "engine/copy_image.h"

#include <limits>

#include "cos/document/document.h"

namespace dovel_engine::copy_image {

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

std::optional<Dict> dict_of(const dovel_cos::document::Document& doc, const Object* value) {
    if (!value) return std::nullopt;
    return doc.dict(*value);
}

// /Width × /Height of an image dictionary, saturating; none when the
// image is dropped (a negative /Height).
std::optional<std::uint64_t> pixel_count(const Dict& image) {
    const auto w = image.int_("Width");
    const auto h = image.int_("Height");
    if (h && *h < 0) return std::nullopt;
    const std::uint64_t width = w && *w >= 1 ? static_cast<std::uint64_t>(*w) : 0;
    const std::uint64_t height = h ? static_cast<std::uint64_t>(*h) : 0;
    if (width != 0 && height > std::numeric_limits<std::uint64_t>::max() / width)
        return std::numeric_limits<std::uint64_t>::max();
    return width * height;
}

}  // namespace

std::optional<std::string> subtype(const dovel_cos::document::Document& doc, const Dict& dict) {
    const Object* value = dict.get("Subtype");
    if (!value) return std::nullopt;
    if (auto direct = value->as_name()) return std::string(*direct);
    const auto held = doc.resolve(*value);
    const auto name = held ? held->as_name() : std::nullopt;
    if (!name) return std::nullopt;
    return std::string(*name);
}

std::optional<Dict> resources(const dovel_cos::document::Document& doc, ObjRef form) {
    const auto object = doc.get(form.num, form.generation);
    const auto* stream = object ? object->as_stream() : nullptr;
    if (!stream) return std::nullopt;
    return dict_of(doc, stream->dict.get("Resources"));
}

void collect(const dovel_cos::document::Document& doc, const Dict& resources, std::uint32_t depth,
             std::set<ObjRef>& seen, std::optional<Candidate>& best) {
    if (depth > kMaxFormDepth) return;
    const auto xobjects = dict_of(doc, resources.get("XObject"));
    if (!xobjects) return;
    for (const auto& [key, value] : *xobjects) {
        const auto ref = value.as_ref();
        if (!ref || !seen.insert(*ref).second) continue;
        const auto object = doc.get(ref->num, ref->generation);
        const auto* stream = object ? object->as_stream() : nullptr;
        if (!stream) continue;
        const auto kind = subtype(doc, stream->dict);
        if (kind == "Form") {
            if (auto inner = dict_of(doc, stream->dict.get("Resources"))) collect(doc, *inner, depth + 1, seen, best);
        } else if (kind == "Image") {
            const auto count = pixel_count(stream->dict);
            if (!count || !stream->dict.contains("Width") || *count == 0) continue;
            if (!best || *count > best->pixels) best = Candidate{*ref, *count};
        }
    }
}

std::optional<ObjRef> picture_in_form(const dovel_cos::document::Document& doc, ObjRef form) {
    std::set<ObjRef> seen{form};
    const auto own = resources(doc, form);
    if (!own) return std::nullopt;
    std::optional<Candidate> best;
    collect(doc, *own, 0, seen, best);
    if (!best) return std::nullopt;
    return best->ref;
}

}  // namespace dovel_engine::copy_image
