/*
 * Loads the document's objects into an ascending list and judges one dictionary at a time, sending
 * what it finds to a sink. The public overloads of check_one_object all end in the one taking
 * is_stream, and those given a Document first wrap it in a Lookup. That one judges actions first,
 * then the annotation, form field, font, stream and embedded file parts, and this order is the
 * order of the findings. refreshed relies on the ascending order that objects produces.
 */
#include "preflight/objects.h"

#include <cmath>
#include <string>
#include <string_view>

#include "cos/document/document.h"
#include "cos/utf8.h"
#include "preflight/direct.h"
#include "preflight/held.h"

namespace dovel_preflight {

namespace {

using dovel_cos::document::Document;

// The /Type and /Subtype names of a dictionary.
struct Names {
    // These views own no text, so a Names is used only while the dictionary it was read from is
    // alive.
    std::optional<std::string_view> type;
    std::optional<std::string_view> subtype;
};

// A missing subtype compares unequal to any string, so callers need no separate test for it.
bool is_subtype(const Names& n, std::string_view s) { return n.subtype == s; }

// Structure elements have an /S entry too. An explicit /Type settles the question; without one, /P
// together with /K marks a structure element. So /S /Launch with /P and /K is no action, but
// becomes one when /Type /Action is added.
bool is_action(const Dict& d, const Names& n) {
    if (!d.contains("S")) return false;
    if (n.type) return *n.type == "Action";
    return !(d.contains("P") && d.contains("K"));
}

// Judges the dictionary itself and the dictionaries written directly under /A and /OpenAction,
// with at most one finding for each of the three.
void check_actions(const Lookup& doc, const Dict& dict, const Names& names, Sink& sink) {
    auto judge = [&](const Dict& action) {
        if (auto found = chain_forbidden(doc, action)) sink.report(Finding::ForbiddenAction, std::move(*found));
    };
    if (is_action(dict, names)) judge(dict);
    for (const char* key : {"A", "OpenAction"}) {
        const auto* v = dict.get(key);
        if (v == nullptr) continue;
        // The value is not resolved first, so a reference is passed over here and its target is
        // judged only when that object is checked itself.
        if (const Dict* d = dict_of(*v)) judge(*d);
    }
}

// The /F flags as an integer: an Integer, or a finite whole Real.
std::optional<std::int64_t> flags(const Lookup& doc, const Dict& dict) {
    // A missing /F and one of another kind both give no value, which check_annotation treats like
    // wrong flags.
    const auto* f = dict.get("F");
    if (f == nullptr) return std::nullopt;
    const Held v = doc.held(*f);
    if (v->kind() == Object::Kind::Integer) return v->as_int();
    if (v->kind() == Object::Kind::Real) {
        const double r = *v->as_f64();
        // Infinity equals its own truncation, so the finite test is needed besides the comparison.
        // 4.0 is read as 4, while 4.5 gives no flags.
        if (std::isfinite(r) && r == std::trunc(r)) return v->as_int();
    }
    return std::nullopt;
}

// Both sides must be practically zero: [5 5 5 5] qualifies, [0 0 0 10] does not. The absolute
// difference lets the corners come in either order, and anything but four numbers counts as having
// a size.
bool zero_size(const Lookup& doc, const Dict& dict) {
    const auto n = numbers_in(dict.get("Rect"), [&doc](const Object& o) { return doc.held(o); });
    if (n.size() != 4) return false;
    return std::fabs(n[2] - n[0]) < 0.000001 && std::fabs(n[3] - n[1]) < 0.000001;
}

// Only the normal appearance /N counts, and only its presence: /AP may be a reference and is
// resolved, but what /N leads to is not looked at.
bool has_appearance(const Lookup& doc, const Dict& dict) {
    const auto* ap = dict.get("AP");
    if (ap == nullptr) return false;
    const Held v = doc.held(*ap);
    const Dict* d = dict_of(*v);
    return d != nullptr && d->contains("N");
}

// Whether the checks of the object end here.
bool check_annotation(const Lookup& doc, const Dict& dict, const Names& names, std::optional<std::size_t> page,
                      Sink& sink) {
    // A missing subtype becomes an empty string, which leaves a gap in the message instead of
    // suppressing the finding.
    const std::string subtype = names.subtype ? dovel_cos::utf8::lossy(*names.subtype) : std::string();
    for (std::string_view banned : {"3D", "Sound", "Movie", "Screen", "RichMedia"}) {
        if (is_subtype(names, banned)) {
            sink.report(Finding::AnnotationType, subtype, page);
            // A banned type is reported once, without further findings about its flags, appearance
            // or actions.
            return true;
        }
    }
    const bool popup = is_subtype(names, "Popup");
    if (!popup) {
        const auto f = flags(doc, dict);
        // The mask keeps bits 1, 2, 4 and 32, of which only the print bit 4 may be set. 6 & 0x27 =
        // 6 and 36 & 0x27 = 36 are reported; 260 & 0x27 = 4 passes because 256 is outside the
        // mask.
        if (!f || (*f & 0x27) != 4) sink.report(Finding::AnnotationHidden, subtype, page);
    }
    // Popups, links and annotations without area need no appearance.
    if (!has_appearance(doc, dict) && !popup && !is_subtype(names, "Link") && !zero_size(doc, dict))
        sink.report(Finding::AnnotationNoAppearance, subtype, page);
    if (dict.contains("AA")) sink.report(Finding::AnnotationActions, subtype, page);
    return false;
}

bool has_font_file(const Lookup& doc, const Object* descriptor) {
    if (descriptor == nullptr) return false;
    const Held v = doc.held(*descriptor);
    const Dict* d = dict_of(*v);
    return d != nullptr && (d->contains("FontFile") || d->contains("FontFile2") || d->contains("FontFile3"));
}

// A Type0 font has its font file in its descendant, so a /FontDescriptor on the Type0 dictionary
// itself is ignored. Only the first descendant is examined; a missing or empty array means not
// embedded.
bool embedded(const Lookup& doc, const Dict& font, const Names& names) {
    if (!is_subtype(names, "Type0")) return has_font_file(doc, font.get("FontDescriptor"));
    const auto* descendants = font.get("DescendantFonts");
    if (descendants == nullptr) return false;
    const Held v = doc.held(*descendants);
    const auto* a = v->as_array();
    if (a == nullptr || a->empty()) return false;
    const Held first = doc.held(a->front());
    const Dict* d = dict_of(*first);
    return d != nullptr && has_font_file(doc, d->get("FontDescriptor"));
}

void check_font(const Lookup& doc, const Dict& dict, const Names& names, Sink& sink) {
    // A dictionary without /Type /Font is still taken as a font if it has /BaseFont and some
    // /Subtype.
    const bool font = names.type == "Font" || (dict.contains("BaseFont") && names.subtype);
    // Type 3 glyphs are content streams within the font, so there is no font file to ask for.
    if (!font || is_subtype(names, "Type3") || embedded(doc, dict, names)) return;
    if (const auto base = dict.name("BaseFont"))
        sink.report(Finding::FontNotEmbedded, dovel_cos::utf8::lossy(*base));
    else
        sink.report(Finding::UnnamedFontNotEmbedded);
}

// Below PDF/A-3 the presence of /EF is enough for a finding; in PDF/A-3 only a missing
// /AFRelationship is.
void check_embedded_file(const Dict& dict, const Names& names, bool pdfa3, Sink& sink) {
    if (names.type != "Filespec" || !dict.contains("EF")) return;
    if (!pdfa3)
        sink.report(Finding::EmbeddedFile);
    else if (!dict.contains("AFRelationship"))
        sink.report(Finding::NoRelationship);
}

}  // namespace

ObjectList objects(const Document& doc) {
    ObjectList out;
    const auto numbers = doc.object_numbers();
    out.reserve(numbers.size());
    for (const std::uint32_t num : numbers) {
        const ObjRef ref{num, doc.generation(num)};
        auto loaded = doc.try_get_reference(ref.num, ref.generation);
        // A failed load and an empty result both become the shared null, so the list has an entry
        // for every number.
        out.emplace_back(ref, loaded && *loaded ? std::move(*loaded) : unreadable());
    }
    return out;
}

// Walks the old list and the current numbers side by side, which works only because both ascend.
// With old entries 3, 5, 8 and current numbers 3, 6, 8, the step to 6 passes over the removed 5
// and stops at 8; 6 is loaded, and 8 is reused if it is unchanged.
ObjectList refreshed(const Document& doc, const ObjectList& old) {
    ObjectList out;
    const auto numbers = doc.object_numbers();
    out.reserve(numbers.size());
    auto it = old.begin();
    for (const std::uint32_t num : numbers) {
        while (it != old.end() && it->first.num < num) ++it;
        const ObjRef ref{num, doc.generation(num)};
        // Comparing the whole reference also rejects a number that now has another generation.
        if (it != old.end() && it->first == ref && !doc.is_edited(num)) {
            out.push_back(*it);
            continue;
        }
        auto loaded = doc.try_get_reference(ref.num, ref.generation);
        out.emplace_back(ref, loaded && *loaded ? std::move(*loaded) : unreadable());
    }
    return out;
}

void check_stream(const Lookup& doc, const Dict& dict, Sink& sink) {
    if (const auto* filter = dict.get("Filter")) {
        const Held v = doc.held(*filter);
        auto lzw = [](const Object& o) { return o.is_name("LZWDecode") || o.is_name("LZW"); };
        bool found = lzw(*v);
        if (const auto* a = v->as_array()) {
            for (const auto& e : *a) {
                // One LZW filter is enough, so a chain with several still gives a single finding.
                if (found) break;
                found = lzw(*doc.held(e));
            }
        }
        if (found) sink.report(Finding::Lzw);
    }
    if (dict.contains("F") || dict.contains("FFilter") || dict.contains("FDecodeParms"))
        sink.report(Finding::ExternalStream);
    const auto subtype = dict.name("Subtype");
    if (subtype == "PS") sink.report(Finding::PostScript);
    if (subtype == "Image") {
        const auto* interpolate = dict.get("Interpolate");
        if (interpolate != nullptr && interpolate->as_bool() == true) sink.report(Finding::Interpolate);
        if (dict.contains("Alternates") || dict.contains("OPI")) sink.report(Finding::ImageAlternates);
    }
}

void check_one_object(const Lookup& doc, bool pdfa3, const Dict& dict, bool is_stream, bool is_font,
                      std::optional<std::size_t> page, Sink& sink) {
    const Names names{dict.name("Type"), dict.name("Subtype")};
    check_actions(doc, dict, names, sink);
    bool annotation = false;
    // A stream is never taken as an annotation, whatever its /Type or /Subtype says.
    if (!is_stream && is_annotation(doc, dict, names.type, names.subtype, page.has_value())) {
        annotation = true;
        if (check_annotation(doc, dict, names, page, sink)) return;
    }
    // A widget merged with its form field has already been reported for /AA as an annotation, so
    // it is not reported again as a field.
    if (!annotation && dict.contains("FT") && dict.contains("AA")) sink.report(Finding::FieldActions);
    if (is_font) check_font(doc, dict, names, sink);
    if (is_stream) check_stream(doc, dict, sink);
    check_embedded_file(dict, names, pdfa3, sink);
}

// Values that are neither a dictionary nor a stream have nothing to judge and give no finding.
void check_one_object(const Lookup& doc, bool pdfa3, const Dict& dict, const Object& object, bool is_font,
                      std::optional<std::size_t> page, Sink& sink) {
    if (object.as_dict() == nullptr && object.as_stream() == nullptr) return;
    check_one_object(doc, pdfa3, dict, object.as_stream() != nullptr, is_font, page, sink);
}

void check_stream(const Document& doc, const Dict& dict, Sink& sink) { check_stream(Lookup(doc), dict, sink); }

void check_one_object(const Document& doc, bool pdfa3, const Dict& dict, const Object& object, bool is_font,
                      std::optional<std::size_t> page, Sink& sink) {
    check_one_object(Lookup(doc), pdfa3, dict, object, is_font, page, sink);
}

// The lookup is given the list, so references are resolved from objects already loaded before the
// document is asked.
RefSet font_references(const Document& doc, const ObjectList& list) {
    return direct_roles(Lookup(doc, list), list).fonts;
}

}  // namespace dovel_preflight
