// The status layers of a display or print copy.
#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "sign/status_layers.h"

namespace dovel_sign::status_layers {

namespace placing {

// Replaces the status icon and caption in signature widgets by building new objects beside the old
// ones. For each eligible signature, the path runs from field name to widgets, to the appearance
// stream, to the layered form inside it; new layers, a new form and a new appearance are added in
// that order, and the widget is pointed at the result last. Old streams are left as they are,
// since other widgets may draw them. Copies carries the face, captions and caches through one
// whole run, and has_status_layers follows the same path without changing the document.
bool eligible(const SignatureInfo& s) { return s.signed_ && !s.doc_timestamp; }

bool any_eligible(std::span<const SignatureInfo> signatures) {
    return std::any_of(signatures.begin(), signatures.end(), eligible);
}

// The widget may take status layers: indirect, listed by one field, shown.
bool usable(const Document& doc, const Fields& fields, const Widget& w) {
    // An indirect widget is required because point_widget replaces it by object number.
    if (!w.reference || !w.dict) return false;
    auto uses = fields.uses.find(w.reference->num);
    // A widget claimed by two fields could be given two different verdicts, so it is left alone.
    if (uses != fields.uses.end() && uses->second > 1) return false;
    return pdf::listing::widget_shown(doc, *w.dict);
}

// A new layer stream: dictionary from `source` with `resources`, content
// stored as it is.
ObjRef add_layer(Document& doc, const Layer& source, Dict resources, std::vector<std::uint8_t> content) {
    // layer_dict carries over no Filter, so a reader takes these bytes as plain content.
    Stream s = Stream::from_raw(layer_dict(doc, source.stream.dict, std::move(resources)), std::move(content));
    return ObjRef{doc.add(Object(std::move(s))), 0};
}

// The appearance stream N drawing form F in place of the layout's form.
ObjRef add_appearance(Document& doc, const Layout& layout, ObjRef form) {
    Dict x = layout.stream_xobjects;
    // Only the drawn name is redirected. The content stream can then be copied unchanged, along
    // with its filters, and its Do operator finds the new form.
    x.set(layout.drawn_name, Object(form));
    Stream s{layout.stream.dict, layout.stream.data};
    set_xobjects(doc, s.dict, std::move(x));
    return ObjRef{doc.add(Object(std::move(s))), 0};
}

// Points the widget at appearance N; false when its /AP can't be read.
bool point_widget(Document& doc, const Widget& w, ObjRef n) {
    const Object* ap = w.dict->get("AP");
    if (!ap) return false;
    auto ap_dict = doc.dict(*ap);
    if (!ap_dict) return false;
    ap_dict->set("N", Object(n));
    Dict widget = *w.dict;
    // The changed /AP is written into the widget itself, so an /AP object shared with other
    // widgets keeps its old N.
    widget.set("AP", Object(std::move(*ap_dict)));
    const std::uint32_t number = w.reference->num;
    // Number and generation stay the same, so references from the field and the page still reach
    // the widget.
    doc.set(number, doc.generation(number), Object(std::move(widget)));
    return true;
}

// The new appearance for (A, v): found in the caches or made now.
std::optional<ObjRef> appearance_for(Document& doc, ObjRef a, Status v, Copies& copies) {
    const auto key = std::make_pair(a.num, v);
    if (auto it = copies.appearances.find(key); it != copies.appearances.end()) return it->second;
    auto layout = recognise(doc, a.num, a.generation, copies.layered);
    if (!layout) {
        // Failures are cached as well, so another widget with this appearance and verdict is
        // turned down without a new search.
        copies.appearances.emplace(key, std::nullopt);
        return std::nullopt;
    }
    // Forms are cached apart from appearances: if appearances 10 and 11 both draw form 7 for the
    // same verdict, they get two new streams but share one new form.
    const auto form_key = std::make_pair(layout->form_ref.num, v);
    auto form = copies.forms.find(form_key);
    if (form == copies.forms.end()) {
        auto made = regenerate_form(doc, *layout, v, copies);
        if (!made) {
            copies.appearances.emplace(key, std::nullopt);
            return std::nullopt;
        }
        form = copies.forms.emplace(form_key, *made).first;
    }
    const ObjRef n = add_appearance(doc, *layout, form->second);
    copies.appearances.emplace(key, n);
    return n;
}

}  // namespace placing

Fields Fields::of(const Document& doc) {
    Fields out;
    auto walk = pdf::listing::walk_sig_fields(doc);
    // An incomplete walk could miss a second claim on a widget, so the result stays empty and no
    // widget is offered for change.
    if (!walk.complete) return out;
    for (auto& field : walk.fields) {
        // The set is per field: a widget repeated within one field counts once, while two fields
        // naming it count as two.
        std::set<std::uint32_t> seen;
        for (const auto& w : field.widgets) {
            if (w.reference && seen.insert(w.reference->num).second) ++out.uses[w.reference->num];
        }
        out.by_name[field.name].push_back(std::move(field.widgets));
    }
    return out;
}

const std::vector<Widget>* Fields::widgets(std::string_view name) const {
    auto it = by_name.find(name);
    // Two fields with the same name are ambiguous and give null. The pointer returned otherwise
    // lives only as long as this Fields.
    if (it == by_name.end() || it->second.size() != 1) return nullptr;
    return &it->second.front();
}

Dict layer_dict(const Document& doc, const Dict& source, Dict resources) {
    Dict out;
    out.set("Type", Object::name("XObject"));
    out.set("Subtype", Object::name("Form"));
    for (std::string_view key : {"BBox", "Matrix"}) {
        // Box and matrix are written as resolved values, so the new layer doesn't depend on
        // objects of the old one.
        if (const Object* v = source.get(key)) out.set(key, *doc.resolve(*v));
    }
    // OC is kept unresolved, because an optional content group is identified by its reference.
    if (const Object* oc = source.get("OC")) out.set("OC", *oc);
    out.set("Resources", Object(std::move(resources)));
    return out;
}

// Keeps the other resource entries and stores the dictionary directly in the target, so an
// indirect Resources object shared with other streams isn't altered.
void set_xobjects(const Document& doc, Dict& target, Dict xobjects) {
    Dict resources;
    if (const Object* r = target.get("Resources")) {
        if (auto d = doc.dict(*r)) resources = std::move(*d);
    }
    resources.set("XObject", Object(std::move(xobjects)));
    target.set("Resources", Object(std::move(resources)));
}

std::optional<ObjRef> regenerate_form(Document& doc, const Layout& layout, Status verdict, Copies& copies) {
    const Icon& icon = icon_of(verdict);
    const Layer& box = icon.in_n3 ? layout.n3 : layout.n1;
    auto ops = icon_ops(icon.path, icon.colour, box.lower, box.upper);
    // This test comes before the first add_layer, so a box that can't hold the icon leaves no
    // stray layers in the document.
    if (!ops) return std::nullopt;
    Dict x = layout.form_xobjects;
    // n1 and n3 are both replaced, one with the icon and the other with empty content; otherwise
    // an old mark could stay visible under or over the new one.
    auto n1 = placing::add_layer(doc, layout.n1, Dict{}, icon.in_n3 ? std::vector<std::uint8_t>{} : *ops);
    x.set("n1", Object(n1));
    auto n3 = placing::add_layer(doc, layout.n3, Dict{}, icon.in_n3 ? std::move(*ops) : std::vector<std::uint8_t>{});
    x.set("n3", Object(n3));
    if (layout.n4) {
        Drawn caption = verdict_caption(doc, copies.face, verdict, copies.captions, layout.n4->lower,
                                        layout.n4->upper);
        auto n4 = placing::add_layer(doc, *layout.n4, std::move(caption.resources), std::move(caption.content));
        x.set("n4", Object(n4));
    }
    Stream form{layout.form.dict, layout.form.data};
    set_xobjects(doc, form.dict, std::move(x));
    return ObjRef{doc.add(Object(std::move(form))), 0};
}

bool show_status_layers(Document& doc, std::vector<SignatureInfo>& signatures, const StatusCaptions& captions) {
    if (!placing::any_eligible(signatures)) return false;
    const Fields fields = Fields::of(doc);
    Copies copies;
    std::tie(copies.face, copies.captions) = choose_face(captions);
    bool any = false;
    for (auto& signature : signatures) {
        if (!placing::eligible(signature)) continue;
        const auto* widgets = fields.widgets(signature.field);
        if (!widgets) continue;
        bool changed = false;
        for (const auto& w : *widgets) {
            if (!placing::usable(doc, fields, w)) continue;
            auto a = appearance(doc, *w.dict);
            if (!a) continue;
            auto n = placing::appearance_for(doc, *a, signature.verdict, copies);
            if (!n) continue;
            if (placing::point_widget(doc, w, *n)) changed = true;
        }
        // One changed widget is enough for the verdict to count as shown, even if others of the
        // field were passed over.
        signature.verdict_shown = changed;
        any = any || changed;
    }
    return any;
}

bool has_status_layers(const Document& doc, std::span<const SignatureInfo> signatures) {
    if (!placing::any_eligible(signatures)) return false;
    const Fields fields = Fields::of(doc);
    std::set<std::uint32_t> tested;
    RecognitionCache layered;
    for (const auto& signature : signatures) {
        if (!placing::eligible(signature)) continue;
        const auto* widgets = fields.widgets(signature.field);
        if (!widgets) continue;
        for (const auto& w : *widgets) {
            if (!placing::usable(doc, fields, w)) continue;
            auto a = appearance(doc, *w.dict);
            // Widgets may share an appearance, so each appearance number is examined only once.
            if (!a || !tested.insert(a->num).second) continue;
            if (recognise(doc, a->num, a->generation, layered)) return true;
        }
    }
    return false;
}

}  // namespace dovel_sign::status_layers
