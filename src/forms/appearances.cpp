/*
 * Decides which form widgets lack a usable normal appearance, draws those, and writes the results
 * into a clone of the document, leaving the input document as it was. Control runs from a field
 * list through drawn_widgets, which picks and draws, to copy_with, which clones and attaches; an
 * empty optional means nothing needed drawing. FieldAppearanceCache can shortcut this at several
 * depths: the whole last copy, the last pass, the last field reading, or one widget's stream. The
 * change counter ties the first and second of these to the stored entries, so each store or
 * emptying makes them stale. A pass must call begin_pass before its lookups.
 */
#include "forms/appearances.h"

#include <algorithm>
#include <unordered_set>

#include "cos/document/same.h"
#include "forms/read/lookups.h"

namespace dovel_forms::appearances {

// A missing form, a missing entry and a value that is not a boolean all give false. Comparing with
// an optional holding true keeps an empty as_bool from counting as a yes.
bool need_appearances(const dovel_cos::document::Document& doc) {
    auto form = read::acroform(doc);
    if (!form) return false;
    auto flag = read::resolved(doc, *form, "NeedAppearances");
    return flag && flag->as_bool() == std::optional<bool>(true);
}

// Follows Root, the catalog and its Metadata stream, giving false at the first link that is absent
// or of another type. A Root held directly in the trailer, not as a reference, also gives false.
bool declares_pdfa(const dovel_cos::document::Document& doc) {
    auto root = doc.trailer.reference("Root");
    if (!root) return false;
    auto catalog = doc.get(root->num, root->generation);
    const auto* d = read::dict_of(catalog.get());
    if (!d) return false;
    auto metadata = read::resolved(doc, *d, "Metadata");
    const auto* s = metadata ? metadata->as_stream() : nullptr;
    if (!s) return false;
    // The limit applies to decoded size, so a small compressed stream cannot expand without bound.
    // No bytes from the decoder counts as no declaration.
    auto bytes = s->decoded_within(kMaxPdfaMetadataBytes);
    if (!bytes) return false;
    static constexpr std::string_view kMark = "pdfaid:part";
    // A plain byte search, not an XML parse: the mark counts wherever it stands in the metadata,
    // and the part number after it is not read.
    return std::search(bytes->begin(), bytes->end(), kMark.begin(), kMark.end()) != bytes->end();
}

}  // namespace dovel_forms::appearances

// ---- display copies ----

#include <cmath>

#include <fmt/format.h>

#include "fonts/shaped_text.h"
#include "fonts/std14_metrics.h"
#include "fonts/win_ansi.h"
#include "forms/appearance/caption.h"
#include "forms/appearance/field_appearance.h"
#include "forms/appearance/frame.h"
#include "forms/appearance/toolkit.h"
#include "forms/author/look.h"
#include "forms/read/reader.h"
#include "forms/utf8.h"
#include "forms/values.h"

namespace dovel_forms::appearances {

using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;

namespace {

void references_of(const Document& doc, const Dict& d, Inputs& out) { appearance::appearance_inputs(doc, d, out); }

// A resolved entry's dictionary copy when it is one.
Dict resolved_dict_of(const Document& doc, const Dict& holder, std::string_view key) {
    if (!holder.contains(key)) return {};
    auto v = read::resolved(doc, holder, key);
    if (const Dict* d = read::dict_of(v.get())) return *d;
    return {};
}

// How a widget's kept normal appearance passes: N a stream, or N's entry
// under `key` a stream.
bool keeps(const Document& doc, const SharedObject& n, const std::optional<std::string>& key) {
    // For N as a dictionary, the widget's state must name an entry that resolves to a stream. With
    // N = {Yes: stream}, key "Yes" passes, while "Off" or no key fails and leads the caller to
    // consider drawing.
    if (!n) return false;
    if (n->as_stream()) return true;
    const Dict* d = n->as_dict();
    if (!d || !key) return false;
    const std::string bytes = name_bytes(*key);
    if (!d->contains(bytes)) return false;
    auto e = read::resolved(doc, *d, bytes);
    return e && e->as_stream();
}

// Wraps finished content operators as a form XObject. The box must be the one the content was laid
// out in, since set_form_box writes the geometry from it.
Stream form_of(std::string content, const appearance::FormBox& box, Dict resources) {
    Dict d;
    d.set("Type", Object::name("XObject"));
    d.set("Subtype", Object::name("Form"));
    appearance::set_form_box(d, box);
    d.set("Resources", Object(std::move(resources)));
    return appearance::appearance_stream(std::move(d), content);
}

// Row of the ZapfDingbats widths in the standard-14 table; its columns are character codes.
constexpr std::size_t kZapfDingbats = 13;

// Draws one state of a check box or radio button: the frame, then a single ZapfDingbats glyph
// centred in it. Layout uses the form box's width and height, which take the MK rotation into
// account, not the raw rectangle.
Stream check_look(const Document& doc, const Field& field, const Widget& w, const Dict& wd, std::string_view state) {
    const auto box = appearance::form_box(w.rect, appearance::mk_rotation(doc, wd));
    const double bw = box.width, bh = box.height;
    const auto frame = appearance::frame(doc, wd, bw, bh);
    std::string content = frame.content;
    // The off state is the frame alone. It uses no font, so its resources stay empty.
    if (state == "Off") return form_of(std::move(content), box, {});
    const auto& widths = dovel_fonts::std14_metrics::WIDTHS[kZapfDingbats];
    // In ZapfDingbats, 'l' is a filled circle and '4' a check mark. These stay in use unless the
    // caption supplies a drawable glyph.
    char glyph = field.kind == FieldKind::Radio ? 'l' : '4';
    const Dict mk = resolved_dict_of(doc, wd, "MK");
    if (auto ca = read::resolved(doc, mk, "CA"); ca && ca->as_string()) {
        const std::string text = ca->as_string()->to_text();
        std::size_t i = 0;
        auto c = text.empty() ? std::nullopt : utf8::next(text, i);
        // Just the caption's first character counts. It must fit one byte and have a nonzero
        // width, which also keeps the table index in range; otherwise the default glyph remains.
        if (c && *c <= 0xFF && widths[*c] != 0) glyph = static_cast<char>(*c);
    }
    std::string da = field.da;
    // A DA string on the widget itself takes precedence over the field's.
    if (auto own = read::resolved(doc, wd, "DA"); own && own->as_string()) da = own->as_string()->to_text();
    const auto parsed = appearance::parse_da(da);
    // Widths are in thousandths of the font size, so gw is the glyph's width at size 1. The cast
    // keeps codes above 127 from becoming negative indexes.
    const double gw = widths[static_cast<unsigned char>(glyph)] / 1000.0;
    const double b = frame.inset;
    double size = parsed.size;
    // Written as a negation so that a NaN size is also replaced, along with zero and negative
    // ones.
    if (!(size > 0)) {
        // Fits the glyph to 80% of the space inside the inset, by height and by width, and takes
        // the smaller, held between 1 and 300. For a 20 by 20 box, inset 1 and gw 0.8, the free
        // side is 16: height allows 17.07, width allows 16, so size is 16. The floor of 0.1 on gw
        // avoids dividing by a tiny width.
        size = std::min(300.0, std::max(1.0, std::min(std::max(bh - 2 * b - 2, 1.0) * 0.8 / 0.75,
                                                      std::max(bw - 2 * b - 2, 1.0) * 0.8 / std::max(gw, 0.1))));
    }
    const double x = (bw - gw * size) / 2;
    // Centres a glyph taken to be 0.75 of the size high, then lifts it by 5% of the size. With
    // size 16 in the 20 by 20 box, x is 3.6 and y is 4 + 0.8 = 4.8.
    const double y = (bh - 0.75 * size) / 2 + 0.05 * size;
    const std::uint8_t byte = static_cast<std::uint8_t>(glyph);
    const auto lit = dovel_fonts::literal(std::span(&byte, 1));
    content += fmt::format("q\nBT\n/ZaDb {} Tf\n{}\n{} {} Td\n", appearance::n(size), parsed.color, appearance::n(x),
                           appearance::n(y));
    content.append(lit.begin(), lit.end());
    content += " Tj\nET\nQ\n";
    // The name ZaDb must match the one in the Tf operator above, or the content would select a
    // font its resources lack.
    Dict zadb;
    zadb.set("Type", Object::name("Font"));
    zadb.set("Subtype", Object::name("Type1"));
    zadb.set("BaseFont", Object::name("ZapfDingbats"));
    Dict fonts;
    fonts.set("ZaDb", Object(std::move(zadb)));
    Dict resources;
    resources.set("Font", Object(std::move(fonts)));
    return form_of(std::move(content), box, std::move(resources));
}

Stream button_look(const Document& doc, const Field& field, const Widget& w, const Dict& wd) {
    const Dict mk = resolved_dict_of(doc, wd, "MK");
    if (mk.contains("I")) return author::look::button_appearance(doc, w, field.da).stream;
    const auto box = appearance::form_box(w.rect, appearance::mk_rotation(doc, wd));
    std::string content = appearance::frame(doc, wd, box.width, box.height).content;
    std::string caption;
    if (auto ca = read::resolved(doc, mk, "CA"); ca && ca->as_string()) caption = ca->as_string()->to_text();
    bool icon_only = false;
    if (auto tp = read::resolved(doc, mk, "TP")) {
        // A real number counts when it is finite and whole: 1.0 selects icon only, as 1 does, but
        // 1.5 leaves the caption shown.
        if (auto i = tp->as_int(); i && (tp->kind() == Object::Kind::Integer ||
                                         (std::isfinite(*tp->as_f64()) && std::trunc(*tp->as_f64()) == *tp->as_f64()))) {
            icon_only = *i == 1;
        }
    }
    Dict fonts;
    if (!caption.empty() && !icon_only) {
        std::string da = field.da;
        if (auto own = read::resolved(doc, wd, "DA"); own && own->as_string()) da = own->as_string()->to_text();
        // The last argument is a size derived from the height and held between 4 and 14: a height
        // of 20 gives 9.6, 30 gives 14 and 8 gives 4.
        auto drawn = appearance::button_caption(doc, da, caption, box.width, box.height,
                                                std::min(14.0, std::max(4.0, (box.height - 4) * 0.6)));
        content += drawn.content;
        // The font is filed under the name button_caption returned with its content, so the two
        // must come from the same call.
        fonts.set(drawn.font_name, std::move(drawn.font));
    }
    Dict resources;
    resources.set("Font", Object(std::move(fonts)));
    return form_of(std::move(content), box, std::move(resources));
}

}  // namespace

// Collects what a drawing depends on in a fixed order: the widget and its ancestors with their
// references, then the form and its default resources. FieldAppearanceCache::find compares
// position by position, so a change in this order makes earlier entries miss.
Inputs appearance_inputs(const Document& doc, ObjRef widget) {
    Inputs out;
    std::unordered_set<ObjRef> visited;
    std::optional<ObjRef> at = widget;
    while (at) {
        // Ends a Parent loop at the first repeated reference and a long chain after 64 objects;
        // the 65th is dropped before it is read.
        if (!visited.insert(*at).second || visited.size() > kMaxInputChain) break;
        auto o = doc.get(at->num, at->generation);
        std::optional<ObjRef> parent;
        if (const Dict* d = read::dict_of(o.get())) {
            references_of(doc, *d, out);
            parent = d->reference("Parent");
        }
        // Pushed even when null, so an object that appears or disappears later changes the
        // comparison.
        out.push_back(std::move(o));
        at = parent;
    }
    auto root = doc.trailer.reference("Root");
    if (!root) return out;
    // Starts as the catalog and is replaced when AcroForm is a reference; whichever it ends as is
    // pushed last.
    SharedObject form = doc.get(root->num, root->generation);
    if (const Dict* c = read::dict_of(form.get())) {
        if (auto r = c->reference("AcroForm")) form = doc.get(r->num, r->generation);
    }
    if (const Dict* f = read::dict_of(form.get())) {
        references_of(doc, *f, out);
        if (const Object* dr = f->get("DR")) {
            // A direct dictionary is wrapped in a temporary object just so both cases can be
            // walked alike. The wrapper is not pushed, since a new address on each call could not
            // match by identity.
            SharedObject drs = dr->as_ref() ? doc.get(dr->as_ref()->num, dr->as_ref()->generation)
                                            : std::make_shared<const Object>(*dr);
            if (const Dict* drd = read::dict_of(drs.get())) {
                references_of(doc, *drd, out);
                if (const Object* font = drd->get("Font")) {
                    SharedObject fs = font->as_ref() ? doc.get(font->as_ref()->num, font->as_ref()->generation)
                                                     : std::make_shared<const Object>(*font);
                    if (const Dict* fd = read::dict_of(fs.get())) references_of(doc, *fd, out);
                }
            }
        }
    }
    out.push_back(std::move(form));
    return out;
}

// The pointer returned points into the cache and is good until that entry is replaced or the cache
// emptied; copy the stream if it must outlive that.
const Stream* FieldAppearanceCache::find(ObjRef widget, const Inputs& inputs) const {
    auto it = entries_.find(widget);
    if (it == entries_.end()) return nullptr;
    const Inputs& kept = it->second.first;
    if (kept.size() != inputs.size()) return nullptr;
    // The same shared object, or, where the store read an unchanged object
    // again after dropping it from its own cache, an equal one.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto* a = kept[i].get();
        const auto* b = inputs[i].get();
        if (a == b) continue;
        if (!a || !b) return nullptr;
        // Tries the pairs already proved equal in this pass before the deep comparison below,
        // which can be costly for a large object shared by many widgets.
        if (auto seen = equal_now_.find(a); seen != equal_now_.end() && seen->second.second.get() == b) continue;
        if (!(*a == *b)) return nullptr;
        // Holding both handles keeps the two addresses from being reused while the map relies on
        // them. The map is mutable because this lookup is const.
        equal_now_[a] = {kept[i], inputs[i]};
    }
    return &it->second.second;
}

// The result has three cases: null means nothing usable is kept, a pointer to an empty optional
// means the last call found nothing to draw, and otherwise it points to the copy.
const std::optional<Document>* FieldAppearanceCache::last_copy_for(const Document& doc) const {
    if (!last_ || last_->changes != changes_ || !dovel_cos::document::same_document(last_->doc, doc)) return nullptr;
    return &last_->copy;
}

// The change counter is not checked here, because a field list depends on the document and not on
// cached streams.
std::shared_ptr<const std::vector<Field>> FieldAppearanceCache::known_fields(const Document& doc) const {
    if (!known_fields_ || !known_fields_->fields || !dovel_cos::document::same_document(known_fields_->doc, doc)) return nullptr;
    return known_fields_->fields;
}

// Call this after the pass has made its stores: the counter is sampled here, and a later store
// makes the copy stale.
void FieldAppearanceCache::keep_last_copy(const Document& doc, std::optional<Document> copy) {
    last_ = LastCopy{doc, std::move(copy), changes_};
}

std::shared_ptr<const std::vector<Field>> FieldAppearanceCache::fields_for(const Document& doc) {
    return fields_with_adopted_for(doc).fields;
}

// Reuses the kept reading if its recorded reads still hold, else reads again under a recording.
// Callers get the same shared list on reuse, which kept_pass_for relies on, as it compares the
// list by pointer.
FieldAppearanceCache::FieldsRead FieldAppearanceCache::fields_with_adopted_for(const Document& doc) {
    if (reading_ && reading_->reads.holds_for(doc)) return {reading_->fields, reading_->adopted};
    ++readings_;
    // The recording must exist before the fields are read, and be finished before it is reset, or
    // the reading would have no record to check later.
    std::optional<read::Recording> recording(std::in_place);
    auto enumerated = read::fields_with_adopted(doc);
    auto fields = std::make_shared<const std::vector<Field>>(std::move(enumerated.fields));
    auto reads = recording->finish(doc);
    recording.reset();
    // A reading that could not be tracked cannot be checked against a later document, so it also
    // displaces the older one rather than leaving that in place.
    if (reads.tracked()) reading_ = KeptReading{std::move(reads), fields, enumerated.adopted};
    else reading_.reset();
    return {fields, enumerated.adopted};
}

FieldAppearanceCache::FieldsRead FieldAppearanceCache::fields_with_adopted_once(const Document& doc) {
    ++readings_;
    auto enumerated = read::fields_with_adopted(doc);
    return {std::make_shared<const std::vector<Field>>(std::move(enumerated.fields)), enumerated.adopted};
}

// The list must be the same object, not merely an equal one, since each Drawn holds a raw pointer
// into it.
const std::vector<FieldAppearanceCache::Drawn>* FieldAppearanceCache::kept_pass_for(
    const Document& doc, const std::shared_ptr<const std::vector<Field>>& fields) const {
    if (!pass_ || pass_->fields != fields || pass_->changes != changes_ || !pass_->reads.holds_for(doc)) return nullptr;
    return &pass_->drawn;
}

// Sharing ownership of the list keeps the Field pointers inside `drawn` valid for as long as the
// pass is kept.
void FieldAppearanceCache::keep_pass(std::shared_ptr<const std::vector<Field>> fields, read::KeptReads reads,
                                     std::vector<Drawn> drawn) {
    pass_ = KeptPass{std::move(fields), std::move(reads), changes_, std::move(drawn)};
}

// Counts the change first, which makes the last copy and kept pass stale. `stream` must not refer
// into this cache, because clear() may run before it is copied.
void FieldAppearanceCache::store(ObjRef widget, Inputs inputs, const Stream& stream) {
    ++changes_;
    const std::uint64_t length = stream.data.size();
    // The second test catches unsigned wraparound. With 60 MiB stored, a 5 MiB stream would pass
    // the 64 MiB limit, so everything goes and 5 MiB remains counted. A single stream above the
    // limit is still stored, alone.
    if (stored_bytes_ + length > kMaxCachedBytes || stored_bytes_ + length < stored_bytes_) clear();
    stored_bytes_ = stored_bytes_ + length < stored_bytes_ ? UINT64_MAX : stored_bytes_ + length;
    auto it = entries_.find(widget);
    if (it != entries_.end()) {
        const std::uint64_t old = it->second.second.data.size();
        // The new length was added above, so replacing an entry takes the old one off: 10 stored,
        // old 4, new 6 gives 16, then 12. Stopping at zero prevents wraparound. Stream data is
        // what is counted, not dictionaries or inputs.
        stored_bytes_ = old > stored_bytes_ ? 0 : stored_bytes_ - old;
        it->second = {std::move(inputs), stream};
        return;
    }
    entries_.emplace(widget, std::pair{std::move(inputs), stream});
}

namespace {

using Drawn = FieldAppearanceCache::Drawn;

// Decides and draws every widget that needs a stream, in field and widget
// order.
std::vector<Drawn> drawn_widgets(const Document& doc, const std::vector<Field>& fields, FieldAppearanceCache& cache,
                                 const std::unordered_set<ObjRef>* only = nullptr) {
    // Read once, as it is a property of the form and the same for every widget in the pass.
    const bool need = need_appearances(doc);
    std::vector<Drawn> out;
    cache.begin_pass();
    for (const Field& field : fields) {
        if (field.kind == FieldKind::Signature) continue;
        for (std::size_t k = 0; k < field.widgets.size(); ++k) {
            const Widget& w = field.widgets[k];
            if (only && !only->contains(w.reference)) continue;
            auto object = doc.get(w.reference.num, w.reference.generation);
            const Dict* found = read::dict_of(object.get());
            // A widget whose object is not a dictionary is treated as an empty one, so it has no
            // appearance to keep.
            const Dict wd = found ? *found : Dict{};
            SharedObject n;
            if (wd.contains("AP")) {
                auto ap = read::resolved(doc, wd, "AP");
                if (const Dict* apd = read::dict_of(ap.get()); apd && apd->contains("N")) n = read::resolved(doc, *apd, "N");
            }
            const bool buttons = field.kind == FieldKind::CheckBox || field.kind == FieldKind::Radio;
            // A widget's own state wins. Otherwise the field's first value turns it on if it
            // equals the widget's on state: value "Yes" lights the widget whose on state is "Yes"
            // and leaves the others "Off". A check box without a known on state takes the value as
            // its state name; a radio button stays off.
            std::string state = "Off";
            if (buttons) {
                if (w.state) {
                    state = *w.state;
                } else if (!field.values.empty() && !field.values.front().empty() && field.values.front() != "Off" &&
                           ((w.on_state && field.values.front() == *w.on_state) ||
                            (!w.on_state && field.kind == FieldKind::CheckBox))) {
                    state = field.values.front();
                }
            }
            bool draw = false;
            switch (field.kind) {
                case FieldKind::Text:
                case FieldKind::Combo:
                case FieldKind::List: draw = need || !keeps(doc, n, w.state); break;
                case FieldKind::CheckBox:
                case FieldKind::Radio: {
                    bool mk_dict = false;
                    if (wd.contains("MK")) {
                        auto mk = read::resolved(doc, wd, "MK");
                        mk_dict = mk && (mk->as_dict() || mk->as_stream());
                    }
                    // An N dictionary without an Off entry is normal for an unchecked button that
                    // shows nothing, so it counts as kept.
                    const bool off_kept = state == "Off" && n && n->as_dict();
                    // NeedAppearances forces a redraw just where an MK gives the frame and glyph
                    // something to go by; without one, a kept appearance stays.
                    draw = (need && mk_dict) || !(off_kept || keeps(doc, n, state));
                    break;
                }
                // NeedAppearances is not consulted here: a push button has no value that could
                // make its drawing out of date.
                case FieldKind::PushButton: draw = !keeps(doc, n, w.state); break;
                case FieldKind::Signature: break;
            }
            if (!draw) continue;
            Inputs inputs = appearance_inputs(doc, w.reference);
            Stream stream;
            if (const Stream* cached = cache.find(w.reference, inputs)) {
                // Copied because a store for a later widget may empty the cache and leave the
                // pointer dangling.
                stream = *cached;
            } else {
                if (buttons) stream = check_look(doc, field, w, wd, state);
                else if (field.kind == FieldKind::PushButton) stream = button_look(doc, field, w, wd);
                else stream = appearance::field_appearance_fit(doc, field, w, field.values, true).appearance;
                cache.store(w.reference, std::move(inputs), stream);
            }
            // Holds the address of an element of `fields`, so the caller's list must outlive the
            // result and must not be resized.
            out.push_back({&field, k, buttons ? std::move(state) : std::string(), std::move(stream)});
        }
    }
    return out;
}

// Writes the drawn appearances into a copy of `doc`: none without any.
std::optional<Document> copy_with(const Document& doc, const std::vector<Drawn>& drawn) {
    std::optional<Document> copy;
    for (const Drawn& d : drawn) {
        const Field& field = *d.field;
        const Widget& w = field.widgets[d.widget];
        const bool buttons = field.kind == FieldKind::CheckBox || field.kind == FieldKind::Radio;
        // Works on its own copy, since walk_dict takes the dictionary to change and the same Drawn
        // may be written again from a kept pass.
        Stream stream = d.stream;
        // Cloned at the first drawn widget, so a document with nothing to draw costs no clone.
        if (!copy) copy = doc.clone();
        dovel_fonts::shaped_text::store_streams::walk_dict(*copy, stream.dict, 0);
        const ObjRef r{copy->add(Object(std::move(stream))), 0};
        Dict fresh;
        if (buttons) {
            Dict states;
            // N gets just the state that was drawn; merged_appearance then combines it with what
            // the widget already has.
            states.set(name_bytes(d.state), Object(r));
            fresh.set("N", Object(std::move(states)));
        } else {
            fresh.set("N", Object(r));
        }
        Dict merged = values::merged_appearance(*copy, w.reference, fresh);
        auto target = copy->get(w.reference.num, w.reference.generation);
        // Guards the dereference below, which assumes that whatever is not a stream is a
        // dictionary.
        if (!target->as_dict() && !target->as_stream()) continue;
        Object changed = *target;
        Dict& cd = changed.as_stream_mut() ? changed.as_stream_mut()->dict : *changed.as_dict_mut();
        cd.set("AP", Object(std::move(merged)));
        // AS must name the state just written, or a viewer would select another entry of N.
        if (buttons) cd.set("AS", Object::name(name_bytes(d.state)));
        (void)copy->set_existing(w.reference.num, w.reference.generation, std::move(changed));
    }
    return copy;
}

std::optional<Document> drawn_field_copy(const Document& doc, FieldAppearanceCache& cache) {
    const auto fields = std::make_shared<const std::vector<Field>>(read::fields(doc));
    return copy_with(doc, drawn_widgets(doc, *fields, cache));
}

// The same through the cache's kept reading and kept pass: what the pass
// consults is recorded (the copy's writing included, which reads the
// widgets' appearance dictionaries), and kept unless the pass emptied the
// cache part-way (an entry it stored may be gone).
std::optional<Document> drawn_field_copy_kept(const Document& doc, FieldAppearanceCache& cache) {
    // Tries the cheapest source first: fields the caller handed over, then the kept reading or a
    // fresh one.
    auto fields = cache.known_fields(doc);
    if (!fields) fields = cache.fields_for(doc);
    // Skips deciding and drawing, but still writes into a new clone of the current document.
    if (const auto* kept = cache.kept_pass_for(doc, fields)) return copy_with(doc, *kept);
    cache.count_pass();
    const std::uint64_t clears = cache.clears();
    std::optional<read::Recording> recording(std::in_place);
    auto drawn = drawn_widgets(doc, *fields, cache);
    // The copy's writing reads back the streams it adds: those numbers are
    // the copy's own, not objects of `doc`.
    const std::size_t writing = recording->mark();
    auto copy = copy_with(doc, drawn);
    // Without a copy both bounds are doc.next_num, which makes the range empty.
    recording->added_since(writing, doc.next_num, copy ? copy->next_num : doc.next_num);
    auto reads = recording->finish(doc);
    recording.reset();
    // Runs after copy_with, as `drawn` is moved away here, and after the pass's stores, so the
    // counter it saves includes them.
    if (cache.clears() == clears && reads.tracked()) cache.keep_pass(fields, std::move(reads), std::move(drawn));
    return copy;
}

}  // namespace

std::optional<Document> with_field_appearances_cached(const Document& doc, FieldAppearanceCache& cache) {
    if (const auto* last = cache.last_copy_for(doc)) return *last;
    auto copy = drawn_field_copy_kept(doc, cache);
    // Also keeps an empty result, so repeating the call on an unchanged document skips the pass
    // even when there was nothing to draw.
    cache.keep_last_copy(doc, copy);
    return copy;
}

std::optional<Document> with_field_appearances(const Document& doc) {
    // A cache local to the call: nothing is reused from earlier calls, and it is dropped on
    // return.
    FieldAppearanceCache cache;
    return drawn_field_copy(doc, cache);
}

std::optional<Document> with_field_appearances_of(const Document& doc, const std::vector<ObjRef>& widgets) {
    FieldAppearanceCache cache;
    // Duplicates collapse, and references that match no field's widget have no effect. An empty
    // list draws nothing and so returns no copy.
    const std::unordered_set<ObjRef> only(widgets.begin(), widgets.end());
    const auto fields = read::fields(doc);
    return copy_with(doc, drawn_widgets(doc, fields, cache, &only));
}

// Gives at most one entry per field, from its first widget with a readable mark, in field order.
// Widgets whose mark is missing, not a string, empty or undecodable are passed over in favour of
// the next.
std::vector<std::pair<std::string, char32_t>> undrawn_fields(const Document& doc) {
    std::vector<std::pair<std::string, char32_t>> out;
    for (const Field& f : read::fields(doc)) {
        for (const Widget& w : f.widgets) {
            auto o = doc.get(w.reference.num, w.reference.generation);
            const Dict* d = read::dict_of(o.get());
            const Object* mark = d ? d->get("DVUndrawn") : nullptr;
            const auto* s = mark ? mark->as_string() : nullptr;
            if (!s) continue;
            const std::string text = s->to_text();
            std::size_t i = 0;
            if (text.empty()) continue;
            if (auto c = utf8::next(text, i)) {
                out.emplace_back(f.name, *c);
                break;
            }
        }
    }
    return out;
}

}  // namespace dovel_forms::appearances
