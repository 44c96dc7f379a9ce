// Recognising layered signature appearances.
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>

#include "content/ops.h"
#include "sign/status_layers.h"

namespace dovel_sign::status_layers {

namespace recognition {

// The object (number, generation), null when it can't be loaded.
dovel_cos::document::SharedObject load(const Document& doc, std::uint32_t number, std::uint16_t generation) {
    auto loaded = doc.try_get_reference(number, generation);
    if (!loaded || !*loaded) return std::make_shared<const Object>();
    return *loaded;
}

bool is_form(const Document& doc, const Stream& stream) {
    const Object* subtype = stream.dict.get("Subtype");
    // Subtype may itself be a reference, hence the resolve before the comparison.
    return subtype && doc.resolve(*subtype)->is_name("Form");
}

// The box's number: an integer or a real, resolved.
std::optional<double> box_number(const Document& doc, const Object& value) {
    auto v = doc.resolve(value);
    if (v->kind() != Object::Kind::Integer && v->kind() != Object::Kind::Real) return std::nullopt;
    return v->as_f64();
}

// The smaller and larger of two, NaN giving way to the other.
std::pair<double, double> ordered(double a, double b) {
    // With one NaN both results are equal, so the side is 0 and usable_side rejects it: NaN and 5
    // give 5 and 5.
    if (std::isnan(a)) return {b, b};
    if (std::isnan(b)) return {a, a};
    return {std::min(a, b), std::max(a, b)};
}

bool usable_side(double lo, double hi) {
    if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
    const double side = hi - lo;
    // The side must be above 0 and at most kMaxLayerSide, the limit included.
    return side > 0 && side <= kMaxLayerSide;
}

}  // namespace recognition

// Gives the reference in N without loading what it points to. A direct N, such as an inline
// dictionary of states, gives nothing, because callers need an object number for their caches and
// for loading.
std::optional<ObjRef> appearance(const Document& doc, const Dict& widget) {
    const Object* ap = widget.get("AP");
    if (!ap) return std::nullopt;
    auto resolved = doc.resolve(*ap);
    const Dict* dict = resolved->as_dict();
    if (!dict) {
        // An /AP that resolves to a stream is read through that stream's dictionary.
        if (const Stream* s = resolved->as_stream()) dict = &s->dict;
    }
    if (!dict) return std::nullopt;
    const Object* n = dict->get("N");
    if (!n) return std::nullopt;
    return n->as_ref();
}

// Returns the XObject dictionary as a value of its own, so callers can change entries without
// touching the document. A missing or unreadable step on the way gives nothing.
std::optional<Dict> xobjects(const Document& doc, const Dict& dict) {
    const Object* resources = dict.get("Resources");
    if (!resources) return std::nullopt;
    auto res = doc.dict(*resources);
    if (!res) return std::nullopt;
    const Object* x = res->get("XObject");
    if (!x) return std::nullopt;
    return doc.dict(*x);
}

// Collects the names this stream's own content draws; forms nested inside are not followed.
// Content that can't be decoded within the limit gives nothing, which differs from an empty set
// for content that draws no XObject.
std::optional<std::set<std::string>> drawn_names(const Stream& stream) {
    auto decoded = stream.decoded_within(kMaxContentBytes);
    if (!decoded) return std::nullopt;
    std::set<std::string> names;
    auto ops = dovel_content::ops(*decoded);
    dovel_content::Op op;
    while (ops.next_into(op)) {
        if (op.operator_ != "Do" || op.operands.empty()) continue;
        auto name = op.operands.back().as_name();
        if (!name) continue;
        // Only new names count towards the limit, so drawing one name many times doesn't exceed
        // it.
        if (names.emplace(*name).second && names.size() > kMaxDrawnNames) return std::nullopt;
    }
    return names;
}

// A null value is accepted, so the result of a dictionary lookup can be passed straight in.
std::optional<Layer> layer(const Document& doc, const Object* value) {
    if (!value) return std::nullopt;
    auto resolved = doc.resolve(*value);
    const Stream* stream = resolved->as_stream();
    if (!stream || !recognition::is_form(doc, *stream)) return std::nullopt;
    const Object* bbox = stream->dict.get("BBox");
    if (!bbox) return std::nullopt;
    auto box = doc.resolve(*bbox);
    const auto* a = box->as_array();
    if (!a || a->size() != 4) return std::nullopt;
    std::array<double, 4> v{};
    for (std::size_t i = 0; i < 4; ++i) {
        auto n = recognition::box_number(doc, (*a)[i]);
        if (!n) return std::nullopt;
        v[i] = *n;
    }
    // Corners may come in either order: [100 50 0 0] gives lower (0, 0) and upper (100, 50).
    const auto [x0, x1] = recognition::ordered(v[0], v[2]);
    const auto [y0, y1] = recognition::ordered(v[1], v[3]);
    if (!recognition::usable_side(x0, x1) || !recognition::usable_side(y0, y1)) return std::nullopt;
    return Layer{*stream, {x0, y0}, {x1, y1}};
}

// Works on two levels: the appearance must draw exactly one form whose resources hold n1 and n3,
// and that form's content must draw both. Names that are listed in resources but never drawn don't
// qualify.
std::optional<Layout> recognise(const Document& doc, std::uint32_t number, std::uint16_t generation,
                                RecognitionCache& layered) {
    auto object = recognition::load(doc, number, generation);
    const Stream* stream = object->as_stream();
    if (!stream) return std::nullopt;
    auto x = xobjects(doc, stream->dict);
    if (!x) return std::nullopt;
    auto names = drawn_names(*stream);
    if (!names) return std::nullopt;

    struct Found {
        std::string name;
        dovel_cos::document::SharedObject form;
        Dict xobjects;
        ObjRef ref;
    };
    std::optional<Found> found;
    for (const auto& name : *names) {
        const Object* entry = x->get(name);
        auto ref = entry ? entry->as_ref() : std::nullopt;
        // A direct entry has no number to cache by, and an entry pointing back at the appearance
        // itself is not a form inside it.
        if (!ref || ref->num == number) continue;
        auto form = recognition::load(doc, ref->num, ref->generation);
        const Stream* fs = form->as_stream();
        if (!fs || !recognition::is_form(doc, *fs)) continue;
        auto fx = xobjects(doc, fs->dict);
        if (!fx || !fx->contains("n1") || !fx->contains("n3")) continue;
        if (found) return std::nullopt;  // two layered forms: ambiguous
        found = Found{name, std::move(form), std::move(*fx), *ref};
    }
    if (!found) return std::nullopt;

    const Stream& form = *found->form->as_stream();
    // The cache holds only whether the form's content draws n1 and n3, keyed by form number, so a
    // form shared by several appearances is decoded once. The layers below are read again on each
    // call.
    auto cached = layered.find(found->ref.num);
    if (cached == layered.end()) {
        auto inner = drawn_names(form);
        const bool draws = inner && inner->contains("n1") && inner->contains("n3");
        cached = layered.emplace(found->ref.num, draws).first;
    }
    if (!cached->second) return std::nullopt;

    auto n1 = layer(doc, found->xobjects.get("n1"));
    auto n3 = layer(doc, found->xobjects.get("n3"));
    if (!n1 || !n3) return std::nullopt;
    std::optional<Layer> n4;
    // A missing n4 is fine and means no caption, but an n4 that is present and unreadable rejects
    // the whole layout.
    if (const Object* v = found->xobjects.get("n4")) {
        n4 = layer(doc, v);
        if (!n4) return std::nullopt;
    }
    // form refers into found->form, which isn't moved from, so it is still valid while the other
    // members of found are moved out.
    return Layout{*stream,         std::move(*x),  std::move(found->name), form, std::move(found->xobjects),
                  std::move(*n1),  std::move(*n3), std::move(n4),          found->ref};
}

}  // namespace dovel_sign::status_layers
