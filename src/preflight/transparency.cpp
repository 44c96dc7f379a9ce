/*
 * Walks what a page's resources and annotation appearances can reach, and collects signs of
 * transparency and blend mode names outside the defined set. Each page gets its own walk, which
 * passes every nested value through visit(), where limits, cycles and caching are handled, and
 * from there to the handler for its kind. Results for referenced objects go into a cache shared by
 * the pages of one run. check() then reports unknown blend modes, and transparent pages that have
 * neither a PDF/A output intent nor a device-independent blending space to rely on.
 */
#include "preflight/transparency.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

#include "cos/document/document.h"
#include "cos/utf8.h"
#include "preflight/catalog.h"
#include "preflight/colour.h"

namespace dovel_preflight::transparency {

namespace {

using dovel_cos::document::Document;

// Names are matched byte for byte, so "multiply" is not a defined mode.
bool defined_blend_mode(std::string_view n) {
    static constexpr std::array<std::string_view, 17> kDefined = {
        "Normal",     "Compatible", "Multiply",  "Screen",     "Overlay",    "Darken",
        "Lighten",    "ColorDodge", "ColorBurn", "HardLight",  "SoftLight",  "Difference",
        "Exclusion",  "Hue",        "Saturation", "Color",     "Luminosity"};
    return std::find(kDefined.begin(), kDefined.end(), n) != kDefined.end();
}

// The two modes that don't count as transparency.
bool plain_blend(std::string_view n) { return n == "Normal" || n == "Compatible"; }

// An Integer, or a whole finite Real.
std::optional<std::int64_t> whole(const Object& o) {
    if (o.kind() == Object::Kind::Integer) return o.as_int();
    // 2.0 gives 2 and 2.5 gives nothing. The finite test is needed because infinity equals its own
    // truncation.
    if (o.kind() == Object::Kind::Real) {
        const double r = *o.as_f64();
        if (std::isfinite(r) && r == std::trunc(r)) return o.as_int();
    }
    return std::nullopt;
}

bool is_number(const Object& o) { return o.kind() == Object::Kind::Integer || o.kind() == Object::Kind::Real; }

// Wants three numbers with X and Z above 0 and Y exactly 1: [0.95 1 1.09] passes, [0.95 0.9 1.09]
// does not. A missing dictionary or entry fails as well.
bool valid_white_point(const Lookup& lookup, const std::vector<Object>& space) {
    if (space.size() < 2) return false;
    const Held params = lookup.held(space[1]);
    const Dict* d = dict_of(*params);
    const auto* wp = d ? d->get("WhitePoint") : nullptr;
    if (wp == nullptr) return false;
    const Held w = lookup.held(*wp);
    const auto* a = w->as_array();
    if (a == nullptr || a->size() != 3) return false;
    std::array<double, 3> v{};
    for (std::size_t i = 0; i < 3; ++i) {
        const Held e = lookup.held((*a)[i]);
        if (!is_number(*e)) return false;
        v[i] = *e->as_f64();
    }
    return v[0] > 0 && v[1] == 1.0 && v[2] > 0;
}

}  // namespace

// Keeps names unique, in the order found, and at most kMaxBlendModes of them; further ones are
// dropped silently.
void Painting::add_blend_mode(std::string name) {
    if (unknown_blend_modes.size() >= kMaxBlendModes) return;
    if (std::find(unknown_blend_modes.begin(), unknown_blend_modes.end(), name) != unknown_blend_modes.end()) return;
    unknown_blend_modes.push_back(std::move(name));
}

void Painting::merge(const Painting& other) {
    contains_transparency = contains_transparency || other.contains_transparency;
    paints_transparency = paints_transparency || other.paints_transparency;
    // Goes through add_blend_mode() so the limit and the uniqueness hold for the merged list too.
    for (const auto& n : other.unknown_blend_modes) add_blend_mode(n);
}

Held Walk::get(const Dict& d, std::string_view key) const { return resolved_entry(lookup_, d, key); }

// The single way down for nested values. A direct value goes straight to its handler; a reference
// is answered from the cache or walked with a fresh `painting`, so that its own result can be
// cached and then merged into the caller's.
void Walk::visit(const Object& value, std::uint8_t depth, Handler handler) {
    if (visits >= kMaxVisits || depth > kMaxDepth) {
        cut();
        return;
    }
    const auto ref = value.as_ref();
    if (!ref) {
        ++visits;
        (this->*handler)(value, depth);
        return;
    }
    if (const auto it = shared_.cache.find(*ref); it != shared_.cache.end()) {
        ++visits;
        painting.merge(it->second);
        return;
    }
    // Stops cycles and pointless repeats. An object entered at depth 5 is cut when met again at 5
    // or 7, but walked again at 3, since from there the walk can get further before the depth
    // limit.
    if (const auto it = entered_.find(*ref); it != entered_.end() && it->second <= depth) {
        cut();
        return;
    }
    // Has to be recorded before the handler runs, or an object that refers back to itself would
    // not be noticed.
    entered_[*ref] = depth;
    ++visits;
    const std::uint64_t cuts_before = cuts;
    // Set aside so that findings made before this reference don't end up in its cache entry.
    Painting outer = std::move(painting);
    painting = Painting{};
    const Held resolved = lookup_.held(value);
    (this->*handler)(*resolved, depth);
    Painting inner = std::move(painting);
    painting = std::move(outer);
    painting.merge(inner);
    // A walk that was cut short may have missed something, so its result is not cached: other
    // pages would take it as complete. This comes after the merge because it moves `inner` away.
    if (cuts == cuts_before && shared_.cache.size() < kMaxCached) shared_.cache[*ref] = std::move(inner);
}

// Passes the entries of four categories to their handlers at the depth of the dictionary itself.
// Depth grows where a handler goes further down, and every way back here passes through such a
// step, so the recursion ends.
void Walk::resources(const Object& value, std::uint8_t depth) {
    const Held v = lookup_.held(value);
    const Dict* d = dict_of(*v);
    if (d == nullptr) return;
    static constexpr std::pair<std::string_view, Handler> kCategories[] = {
        {"ExtGState", &Walk::ext_gstate},
        {"XObject", &Walk::xobject},
        {"Pattern", &Walk::pattern},
        {"Font", &Walk::type3},
    };
    for (const auto& [category, handler] : kCategories) {
        const Held c = get(*d, category);
        const Dict* entries = dict_of(*c);
        if (entries == nullptr) continue;
        for (const auto& [k, e] : *entries) {
            // Leaves at once when the visits are used up, instead of having visit() refuse the
            // remaining entries one by one.
            if (visits >= kMaxVisits) {
                cut();
                return;
            }
            visit(e, depth, handler);
        }
    }
}

void Walk::unknown_blend_modes(std::string_view name) {
    // The test uses the raw bytes; only the copy kept for the report is turned into valid UTF-8.
    if (!defined_blend_mode(name)) painting.add_blend_mode(dovel_cos::utf8::lossy(name));
}

// Works in two passes over BM: the first decides whether the state counts as transparent, the
// second collects undefined names.
void Walk::ext_gstate(const Object& value, std::uint8_t depth) {
    const Held v = lookup_.held(value);
    const Dict* d = dict_of(*v);
    if (d == nullptr) return;
    bool finding = false;
    const Held bm = get(*d, "BM");
    if (const auto n = bm->as_name()) {
        finding = !plain_blend(*n);
    } else if (const auto* a = bm->as_array()) {
        // The first name in the array decides: [/Normal /Multiply] is no finding, [/Multiply
        // /Normal] is one. Elements that aren't names are passed over.
        for (const auto& e : *a) {
            const Held x = lookup_.held(e);
            if (const auto n = x->as_name()) {
                finding = !plain_blend(*n);
                break;
            }
        }
    }
    const Held smask = get(*d, "SMask");
    const Dict* mask = dict_of(*smask);
    // An SMask given as a name, such as /None, is not a dictionary and doesn't count.
    if (mask != nullptr) finding = true;
    for (const char* key : {"CA", "ca"}) {
        const Held a = get(*d, key);
        // An opacity of 1 or 1.0 is opaque; 0.5 counts.
        if (is_number(*a) && *a->as_f64() < 1) finding = true;
    }
    if (finding) painting.contains_transparency = painting.paints_transparency = true;
    if (const auto n = bm->as_name()) {
        unknown_blend_modes(*n);
    } else if (const auto* a = bm->as_array()) {
        for (const auto& e : *a) {
            // Once the list is full, further elements need not be resolved.
            if (painting.unknown_blend_modes.size() >= kMaxBlendModes) break;
            const Held x = lookup_.held(e);
            if (const auto n = x->as_name()) unknown_blend_modes(*n);
        }
    }
    // The mask's group is a Form, so its resources are searched like those of any other.
    if (mask != nullptr)
        if (const Object* g = mask->get("G")) visit(*g, static_cast<std::uint8_t>(depth + 1), &Walk::xobject);
}

void Walk::xobject(const Object& value, std::uint8_t depth) {
    const Held v = lookup_.held(value);
    const auto* s = v->as_stream();
    if (s == nullptr) return;
    const Dict& d = s->dict;
    if (get(d, "Subtype")->is_name("Image")) {
        // An image is transparent when its SMask is a stream or its SMaskInData is a whole number
        // above 0. It has no resources to descend into.
        bool finding = get(d, "SMask")->as_stream() != nullptr;
        const Held in_data = get(d, "SMaskInData");
        if (const auto w = whole(*in_data); w && *w > 0) finding = true;
        if (finding) painting.contains_transparency = painting.paints_transparency = true;
        return;
    }
    const Held group = get(d, "Group");
    // Sets just `contains_transparency`: a group by itself doesn't prove that something is painted
    // transparently.
    if (const Dict* g = dict_of(*group); g != nullptr && get(*g, "S")->is_name("Transparency"))
        painting.contains_transparency = true;
    // Passes the entry as stored, not resolved, because visit() needs the reference for its cache
    // and cycle check.
    if (const Object* r = d.get("Resources")) visit(*r, static_cast<std::uint8_t>(depth + 1), &Walk::resources);
}

// A pattern can carry a graphics state of its own besides its resources, so both are followed.
void Walk::pattern(const Object& value, std::uint8_t depth) {
    const Held v = lookup_.held(value);
    const Dict* d = dict_of(*v);
    if (d == nullptr) return;
    const auto next = static_cast<std::uint8_t>(depth + 1);
    if (const Object* g = d->get("ExtGState")) visit(*g, next, &Walk::ext_gstate);
    if (const Object* r = d->get("Resources")) visit(*r, next, &Walk::resources);
}

void Walk::type3(const Object& value, std::uint8_t depth) {
    const Held v = lookup_.held(value);
    const Dict* d = dict_of(*v);
    // Other kinds of font have no glyph procedures with resources to search.
    if (d == nullptr || !get(*d, "Subtype")->is_name("Type3")) return;
    if (const Object* r = d->get("Resources")) visit(*r, static_cast<std::uint8_t>(depth + 1), &Walk::resources);
}

// Looks for Resources in `page` itself without climbing to parent nodes, so inherited resources
// must already be in that dictionary. Entries of the wrong kind are skipped, not reported.
Painting page_painting(const Lookup& lookup, const Dict& page, Shared& shared) {
    Walk walk(lookup, shared);
    if (const Object* r = page.get("Resources")) walk.visit(*r, 0, &Walk::resources);
    const Object* annots = page.get("Annots");
    if (annots == nullptr) return std::move(walk.painting);
    const Held list = lookup.held(*annots);
    const auto* a = list->as_array();
    if (a == nullptr) return std::move(walk.painting);
    for (const auto& e : *a) {
        const Held annot = lookup.held(e);
        const Dict* ad = annot->as_dict();
        if (ad == nullptr) continue;
        const Object* ap = ad->get("AP");
        if (ap == nullptr) continue;
        const Held appearances = lookup.held(*ap);
        const Dict* apd = appearances->as_dict();
        if (apd == nullptr) continue;
        for (const auto& [k, entry] : *apd) {
            const Held states = lookup.held(entry);
            // An appearance entry is either one stream or a dictionary of streams by state. All
            // states are walked, not just the one currently selected.
            if (const Dict* sd = states->as_dict()) {
                for (const auto& [state, stream] : *sd) walk.visit(stream, 0, &Walk::xobject);
            } else if (states->as_stream()) {
                // Hands over `entry` rather than the resolved `states`, so a shared appearance
                // stream can be cached by its reference.
                walk.visit(entry, 0, &Walk::xobject);
            }
        }
    }
    return std::move(walk.painting);
}

Painting page_painting(const Document& doc, const Dict& page, Shared& shared) {
    return page_painting(Lookup(doc), page, shared);
}

// Pairs a device space with the resource name that can replace it and the number of components the
// replacement must have.
std::optional<std::pair<std::string_view, unsigned>> device_default_space(std::string_view name) {
    if (name == "DeviceGray") return std::pair<std::string_view, unsigned>{"DefaultGray", 1};
    if (name == "DeviceRGB") return std::pair<std::string_view, unsigned>{"DefaultRGB", 3};
    if (name == "DeviceCMYK") return std::pair<std::string_view, unsigned>{"DefaultCMYK", 4};
    return std::nullopt;
}

// Returns whether the space is usable as device-independent, and its component count. Families
// other than CalGray, CalRGB and ICCBased, Lab included, give {false, 0}.
std::pair<bool, unsigned> independent_blending_space(const Lookup& lookup, const std::vector<Object>& space) {
    if (space.empty()) return {false, 0};
    const Held first = lookup.held(space.front());
    const auto family = first->as_name();
    if (!family) return {false, 0};
    if (*family == "CalGray") return {valid_white_point(lookup, space), 1};
    if (*family == "CalRGB") return {valid_white_point(lookup, space), 3};
    if (*family != "ICCBased" || space.size() < 2) return {false, 0};
    const Held profile = lookup.held(space[1]);
    const auto* s = profile->as_stream();
    if (s == nullptr) return {false, 0};
    const Object* nv = s->dict.get("N");
    if (nv == nullptr) return {false, 0};
    const auto n64 = whole(*lookup.held(*nv));
    if (!n64) return {false, 0};
    // Clamped before the narrowing cast: 4294967297 would otherwise wrap to 1 and pass as a valid
    // count.
    const auto n = static_cast<unsigned>(std::clamp<std::int64_t>(*n64, 0, UINT32_MAX));
    const bool counted = n == 1 || n == 3 || n == 4;
    // Where the profile's own signature gives a count, N has to agree with it: N 3 on a
    // four-component profile yields {false, 3}. Without one, N alone decides.
    if (const auto signature = profile_signature_components(*s))
        return {counted && *signature == static_cast<std::int64_t>(n), n};
    return {counted, n};
}

std::pair<bool, unsigned> independent_blending_space(const Document& doc, const std::vector<Object>& space) {
    return independent_blending_space(Lookup(doc), space);
}

bool has_pdfa_output_intent(const Lookup& lookup) {
    // A local copy that `intents` points into, so it must live until the loop ends.
    const Dict cat = catalog(lookup.document());
    const Object* intents = cat.get("OutputIntents");
    if (intents == nullptr) return false;
    const Held list = lookup.held(*intents);
    const auto* a = list->as_array();
    if (a == nullptr) return false;
    for (const auto& e : *a) {
        const Held v = lookup.held(e);
        const Dict* d = dict_of(*v);
        if (d == nullptr || d->name("S") != "GTS_PDFA1") continue;
        const Object* dest = d->get("DestOutputProfile");
        // An intent without a usable profile doesn't end the search; a later one may still
        // qualify.
        if (dest != nullptr && lookup.held(*dest)->as_stream() != nullptr) return true;
    }
    return false;
}

namespace {

// Whether the page's /Resources /ColorSpace entry for a default space is
// a device-independent space of that many components.
bool default_space_independent(const Lookup& lookup, const Dict& page,
                               const std::pair<std::string_view, unsigned>& space) {
    const Object* res = page.get("Resources");
    if (res == nullptr) return false;
    const Held r = lookup.held(*res);
    const Dict* rd = dict_of(*r);
    const Object* spaces = rd ? rd->get("ColorSpace") : nullptr;
    if (spaces == nullptr) return false;
    const Held sp = lookup.held(*spaces);
    const Dict* sd = dict_of(*sp);
    const Object* chosen = sd ? sd->get(space.first) : nullptr;
    if (chosen == nullptr) return false;
    const Held c = lookup.held(*chosen);
    const auto* ca = c->as_array();
    if (ca == nullptr) return false;
    const auto [independent, n] = independent_blending_space(lookup, *ca);
    // The count must fit the replaced space: an ICCBased space with N 4 under DefaultRGB is
    // refused, since 3 is required.
    return independent && n == space.second;
}

// Whether a transparent page names a device-independent blending space.
bool names_blending_space(const Lookup& lookup, const Dict& page) {
    const Object* g = page.get("Group");
    if (g == nullptr) return false;
    const Held group = lookup.held(*g);
    const Dict* gd = dict_of(*group);
    const Object* csv = gd ? gd->get("CS") : nullptr;
    if (csv == nullptr) return false;
    const Held cs = lookup.held(*csv);
    // A device space named directly counts only if the page's resources replace it with a
    // device-independent default.
    if (const auto n = cs->as_name()) {
        const auto def = device_default_space(*n);
        return def && default_space_independent(lookup, page, *def);
    }
    const auto* a = cs->as_array();
    if (a == nullptr) return false;
    // Treats [/DeviceRGB] like /DeviceRGB. Another single name falls through and fails below, as
    // the accepted families need a second element.
    if (a->size() == 1) {
        const Held only = lookup.held(a->front());
        if (const auto n = only->as_name())
            if (const auto def = device_default_space(*n)) return default_space_independent(lookup, page, *def);
    }
    return independent_blending_space(lookup, *a).first;
}

}  // namespace

void check(const Lookup& lookup, const std::vector<dovel_model::Page>& pages, Sink& sink) {
    const bool intent = has_pdfa_output_intent(lookup);
    // Shared by the pages so that resources used on many of them are walked once; visit counts and
    // entered objects belong to each page's own walk.
    Shared shared;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Painting p = page_painting(lookup, pages[i].dict, shared);
        // Reported whether or not there is an output intent, which only excuses the transparency
        // finding below.
        for (const auto& n : p.unknown_blend_modes) sink.report(Finding::BlendMode, n, i);
        if (!intent && p.contains_transparency && !names_blending_space(lookup, pages[i].dict))
            sink.report(Finding::PageTransparency, fmt::format("{}", i + 1), i);
    }
}

}  // namespace dovel_preflight::transparency

namespace dovel_preflight {

// Asks for `paints_transparency`, so a page whose only sign is a transparency group inside a Form
// gives false. The cache lasts for this one call.
bool page_uses_transparency(const dovel_cos::document::Document& doc, const dovel_model::Page& page) {
    transparency::Shared shared;
    return transparency::page_painting(doc, page.dict, shared).paints_transparency;
}

}  // namespace dovel_preflight
