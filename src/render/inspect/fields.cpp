// The form's terminal fields in the summary: the /AcroForm /Fields walk,
// then the trees reached only through widgets on the pages.
#include <algorithm>

#include "render/inspect/annotations.h"
#include "render/inspect/core.h"
#include "render/inspect/navigation.h"

namespace dovel_render::inspect::core {

namespace {

using structure::array_of;
using structure::dict_or_stream;
using structure::dictionary_of;
using structure::entry;
using structure::integer_of;
using structure::name_of;
using structure::reference_of;
using structure::string_of;

// Field flags.
constexpr std::int64_t kRadio = 32768;
constexpr std::int64_t kPushButton = 65536;
constexpr std::int64_t kCombo = 131072;
// Bytes the "…" ending of a cut list costs, and its separator.
constexpr std::uint64_t kEllipsisCost = 5;
constexpr std::uint64_t kSeparatorCost = 2;

// The push button bit is tested before the radio bit, so a /Btn with both (65536 + 32768 = 98304)
// is a push button. A missing or unlisted type is Unknown.
model::FieldKind kind_of(const std::optional<std::string>& ft, std::int64_t flags) {
    using K = model::FieldKind;
    if (!ft) return K::Unknown;
    if (*ft == "Tx") return K::Text;
    if (*ft == "Btn") {
        if (flags & kPushButton) return K::PushButton;
        if (flags & kRadio) return K::Radio;
        return K::CheckBox;
    }
    if (*ft == "Ch") return (flags & kCombo) ? K::Combo : K::List;
    if (*ft == "Sig") return K::Signature;
    return K::Unknown;
}

// An empty parent adds no leading dot: "" and "a" give "a", while "a" and "b" give "a.b".
std::string joined(const std::string& parent, const std::string& part) {
    if (parent.empty()) return part;
    std::string out;
    out.reserve(parent.size() + 1 + part.size());
    out.append(parent).append(".").append(part);
    return out;
}

}  // namespace

// Built on the first call and kept, so looking up the page of each field does not gather the
// annotations again.
const std::unordered_map<ObjectId, std::size_t, ObjectIdHash>& Inspector::annotation_page_map() {
    if (!annotation_pages_) annotation_pages_ = annotation_pages();
    return *annotation_pages_;
}

// The subtype alone is not enough: a widget with none of /FT, /T and /Parent belongs to no field,
// and the page sweep in read_fields passes over it.
bool Inspector::field_widget(const Dictionary& annot) const {
    // The subtype's bytes: its text (invalid UTF-8 replaced) is the ASCII
    // name exactly when they are.
    const Object* subtype = get(annot, "Subtype");
    const auto bytes = subtype ? name_of(*subtype) : std::nullopt;
    return bytes == "Widget" && (annot.has("FT") || annot.has("T") || annot.has("Parent"));
}

// Climbs from start along /Parent, gathering each /T, then joins the names from the topmost down.
// Nodes without /T add nothing. A loop ends the climb and keeps the names found so far, but a link
// that is no dictionary discards them all and gives an empty prefix.
std::string Inspector::parent_chain_prefix(ObjectId start) const {
    std::vector<std::string> names;
    std::unordered_set<ObjectId, ObjectIdHash> seen;
    std::optional<ObjectId> current = start;
    while (current) {
        if (!seen.insert(*current).second) break;
        const Dictionary* d = dict(Object(*current));
        if (!d) return std::string();
        if (auto t = text(*d, "T")) names.push_back(std::move(*t));
        const Object* p = entry(*d, "Parent");
        current = p ? reference_of(*p) : std::nullopt;
        // Tested after the node's name is taken, so at most kMaxParentChain nodes add to the
        // prefix.
        if (seen.size() >= kMaxParentChain) break;
    }
    std::string out;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!out.empty()) out.push_back('.');
        out.append(*it);
    }
    return out;
}

// Names, strings and arrays draw on the shared text_allowance, so a long value leaves less for the
// fields read after it. A dictionary gives the fixed word "signed" for a /Sig field and no value
// for other types; numbers give none either.
std::optional<std::string> Inspector::field_value(const Dictionary& field, const std::optional<std::string>& ft) {
    const Object* v = get(field, "V");
    if (!v) return std::nullopt;
    if (auto n = name_of(*v)) {
        return spend(std::span(reinterpret_cast<const std::uint8_t*>(n->data()), n->size()), text_allowance);
    }
    if (auto s = string_of(*v)) return spend_text_string(*s, text_allowance);
    if (const auto* arr = array_of(*v)) {
        std::string out;
        // any records that an element was appended, which an empty out would not show when the
        // first element is an empty string. cut records that one was left out for the allowance;
        // elements of other types are skipped without setting it.
        bool any = false, cut = false;
        for (const auto& e : *arr) {
            const Object& r = resolve(e);
            std::optional<std::string> t;
            std::size_t raw = 0;
            if (auto n = name_of(r)) {
                raw = n->size();
                // The raw size is checked before decoding, so an element that cannot fit costs no
                // conversion. The loop goes on, since a shorter element later may still fit.
                if (raw > text_allowance) {
                    cut = true;
                    continue;
                }
                t = lossy_utf8(std::span(reinterpret_cast<const std::uint8_t*>(n->data()), n->size()));
            } else if (auto s = string_of(r)) {
                raw = s->size();
                if (raw > text_allowance) {
                    cut = true;
                    continue;
                }
                t = navigation::text_string(*s);
            } else {
                continue;
            }
            auto charged = charge(raw, std::move(*t), text_allowance);
            if (!charged) {
                cut = true;
                continue;
            }
            if (any) {
                // The element itself is already charged here. With no room for its separator it is
                // dropped and the allowance emptied, so the list ends in the ellipsis.
                if (text_allowance < kSeparatorCost) {
                    text_allowance = 0;
                    cut = true;
                    continue;
                }
                text_allowance -= kSeparatorCost;
                out.append(", ");
            }
            out.append(*charged);
            any = true;
        }
        if (cut) {
            // The minimum keeps the unsigned allowance from wrapping: with 2 left it falls to 0,
            // and the ending is written all the same. The 5 bytes are ", " and the three UTF-8
            // bytes of the ellipsis.
            text_allowance -= std::min(text_allowance, kEllipsisCost);
            if (!out.empty()) out.append(", ");
            out.append("\u2026");
        }
        return out;
    }
    if (dictionary_of(*v)) {
        if (ft == "Sig") return std::string("signed");
    }
    return std::nullopt;
}

// Walks one node and its subtree, adding child fields to out before the node's own record. Name
// prefix, type and flags come down through inherited, but /V is read from the node itself. A node
// gets no record when it is too deep, already visited, no dictionary, too long for the allowance,
// or has child fields and no widget kids.
void Inspector::field(const Object& object, const FieldInheritance* inherited, std::vector<model::Field>& out,
                      FieldWalk& walk, std::uint32_t depth) {
    if (depth > navigation::kMaxFieldDepth) return;
    const auto self = reference_of(object);
    // Marking the node before reading its kids ends reference cycles and makes a field listed
    // twice yield one record. Direct dictionaries have no id and are not tracked.
    if (self && !walk.visited.insert(*self).second) return;
    const Dictionary* d = dict(object);
    if (!d) return;
    std::vector<const Object*> kids;
    if (const Object* k = get(*d, "Kids")) {
        if (const auto* arr = array_of(*k)) {
            kids.reserve(arr->size());
            for (const auto& e : *arr) kids.push_back(&e);
        }
    }
    auto partial = budgeted_text_within(*d, "T", text_allowance);
    if (!partial) {
        // The node and its subtree are dropped here, so a script in it would go unnoticed; the
        // flag lets read_fields still report JavaScript.
        if (has_action(object, ActionKind::Script)) dropped_scripts = true;
        return;
    }
    const std::string parent_name = inherited ? inherited->parent_name : std::string();
    std::string qualified = *partial ? joined(parent_name, **partial) : parent_name;
    // The whole qualified name is charged at each level, not just the new part: "a" and then "a.b"
    // take 1 and 3 bytes. A name that does not fit empties the allowance, which stops later text
    // as well.
    if (text_allowance < qualified.size()) {
        text_allowance = 0;
        if (has_action(object, ActionKind::Script)) dropped_scripts = true;
        return;
    }
    text_allowance -= qualified.size();
    std::optional<std::string> ft = name(*d, "FT");
    if (!ft && inherited) ft = inherited->field_type;
    std::optional<std::int64_t> ff;
    // A reference is not followed here and a Real is not accepted. In both cases the inherited
    // flags apply, so a kid with /Ff 65536.0 under a radio parent stays a radio.
    if (const Object* f = entry(*d, "Ff")) ff = integer_of(*f);
    if (!ff && inherited) ff = inherited->flags;

    // Kids with /T are child fields; the rest, unreadable ones included, are taken as widgets of
    // this field.
    std::vector<const Object*> named, unnamed;
    for (const Object* kid : kids) {
        const Dictionary* kd = dict(*kid);
        if (kd && kd->has("T")) named.push_back(kid);
        else unnamed.push_back(kid);
    }
    // Drops kids that lead back to this node or an ancestor. If they stayed, a field whose only
    // kid is its ancestor would look like an inner node and lose its record. A kid that /Fields
    // also lists is left to the top level unless its /Parent names this node: with [10 11] listed
    // and 11 a kid of 10 without /Parent, the names are "A" and "B", not "A.B".
    std::erase_if(named, [&](const Object* kid) {
        auto r = reference_of(*kid);
        if (!r) return false;
        if (self && *self == *r) return true;
        if (std::find(walk.ancestors.begin(), walk.ancestors.end(), *r) != walk.ancestors.end()) return true;
        if (walk.listed.contains(*r)) {
            const Dictionary* kd = dict(*kid);
            const Object* p = kd ? entry(*kd, "Parent") : nullptr;
            auto pr = p ? reference_of(*p) : std::nullopt;
            return !(self && pr && *pr == *self);
        }
        return false;
    });
    // All kids count as widgets until child fields have been walked; then the list is narrowed to
    // unnamed /Widget kids.
    std::vector<const Object*> widget_kids = kids;
    if (!named.empty()) {
        if (self) walk.ancestors.push_back(*self);
        for (const Object* kid : named) {
            const Dictionary* kd = dict(*kid);
            const Object* p = kd ? entry(*kd, "Parent") : nullptr;
            auto pr = p ? reference_of(*p) : std::nullopt;
            // The kid's own /Parent decides its prefix: this node's name if it points here, the
            // names along the other chain if it points elsewhere. Without a /Parent reference the
            // prefix stays empty, unless this node is a direct object, which no reference could
            // name.
            std::string prefix;
            if (pr && self && *pr == *self) prefix = qualified;
            else if (pr) prefix = parent_chain_prefix(*pr);
            else if (!self) prefix = qualified;
            FieldInheritance next{std::move(prefix), ft, ff};
            field(*kid, &next, out, walk, depth + 1);
        }
        if (self) walk.ancestors.pop_back();
        std::erase_if(widget_kids, [&](const Object* kid) {
            const Dictionary* kd = dict(*kid);
            return !(kd && !kd->has("T") && name(*kd, "Subtype") == "Widget");
        });
        // An inner node without widgets of its own has no record; one with them is recorded after
        // its children, as in "n.c" and then "n".
        if (widget_kids.empty()) return;
    }

    model::Field record;
    record.name = std::move(qualified);
    record.kind = kind_of(ft, ff.value_or(0));
    record.value = field_value(*d, ft);

    // The widget is sought in order: the first unnamed /Widget kid, the field itself if it has a
    // /Rect, the first unnamed kid of any subtype, and last a widget found by widget_naming. It
    // may stay null, so the uses below test it.
    const Dictionary* widget = nullptr;
    std::optional<ObjectId> named_widget;
    for (const Object* kid : unnamed) {
        const Dictionary* kd = dict(*kid);
        if (kd && name(*kd, "Subtype") == "Widget") {
            widget = kd;
            break;
        }
    }
    if (!widget) {
        if (d->has("Rect")) {
            widget = d;
        } else if (!unnamed.empty()) {
            widget = dict(*unnamed.front());
        } else if ((named_widget = widget_naming(object))) {
            if (auto w = structure_.get_dictionary(*named_widget)) widget = *w;
        }
    }

    if (widget) {
        if (const Object* p = entry(*widget, "P")) record.page = page_of(*p);
    }
    // Without a page from /P, the /Annots arrays decide: the smallest page holding the field or
    // one of its widget kids. With kids on pages 1, 0 and 0 the page is 0. The widget from
    // widget_naming is asked about last.
    if (!record.page) {
        const auto& pages = annotation_page_map();
        auto consider = [&](const Object& o) {
            auto r = reference_of(o);
            if (!r) return;
            if (auto it = pages.find(*r); it != pages.end()) {
                record.page = record.page ? std::min(*record.page, it->second) : it->second;
            }
        };
        consider(object);
        for (const Object* kid : widget_kids) consider(*kid);
        if (!record.page && named_widget) {
            if (auto it = pages.find(*named_widget); it != pages.end()) record.page = it->second;
        }
    }

    record.has_actions = carries_action(*d) || (widget && carries_action(*widget)) ||
                         std::any_of(widget_kids.begin(), widget_kids.end(), [&](const Object* kid) {
                             const Dictionary* kd = dict(*kid);
                             return kd && carries_action(*kd);
                         });
    // Unlike has_actions, this flag covers the whole walk: once a script is found it stays set and
    // later fields skip the search.
    if (!field_scripts) field_scripts = carries_script(*d) || (widget && carries_script(*widget)) ||
                                        std::any_of(widget_kids.begin(), widget_kids.end(), [&](const Object* kid) {
                                            const Dictionary* kd = dict(*kid);
                                            return kd && carries_script(*kd);
                                        });
    if (widget) {
        if (const Object* r = entry(*widget, "Rect")) record.rect = annotations::rect4(resolve(*r));
    }
    // A tooltip too long for the allowance is left out, but the record is kept.
    if (auto tu = budgeted_text_within(*d, "TU", text_allowance); tu && *tu) record.tooltip = std::move(**tu);
    out.push_back(std::move(record));
}

// Both passes share one FieldWalk, so the page sweep does not repeat trees reached from /Fields.
// Without an /AcroForm the first pass is skipped and the sweep still finds fields.
void Inspector::read_fields(DocInfo& info, const Dictionary& catalog) {
    FieldWalk walk;
    const Object* form_v = get(catalog, "AcroForm");
    const Dictionary* form = form_v ? dict_or_stream(*form_v) : nullptr;
    const Object* fields_v = form ? get(*form, "Fields") : nullptr;
    if (const auto* fields = fields_v ? array_of(*fields_v) : nullptr) {
        for (const auto& e : *fields) {
            // All listed ids are gathered before the walk, since field() asks whether a kid is
            // listed, and it may be listed after its parent.
            if (auto r = reference_of(e)) walk.listed.insert(*r);
        }
        for (const auto& e : *fields) field(e, nullptr, info.fields, walk, 0);
    }

    // Widgets whose trees the walk above missed. An /Annots array shared by
    // several pages is swept once: a second sweep finds every tree walked.
    std::unordered_set<ObjectId, ObjectIdHash> swept;
    for (const ObjectId& page_id : page_ids_) {
        const auto* arr = page_annots(page_id, swept);
        if (!arr) continue;
        for (const auto& e : *arr) {
            auto widget_ref = reference_of(e);
            if (!widget_ref || plain_annotation(e)) continue;
            const Dictionary* w = dict(e);
            if (!w || !field_widget(*w)) continue;
            // Climbs to the top of the widget's tree, so the walk starts there and the names come
            // out whole. A loop, a chain that reaches kMaxParentChain or an ancestor already
            // visited gives the widget up.
            std::unordered_set<ObjectId, ObjectIdHash> chain{*widget_ref};
            ObjectId current = *widget_ref;
            bool give_up = false;
            while (true) {
                const Dictionary* cd = dict(Object(current));
                if (!cd) {
                    give_up = true;
                    break;
                }
                const Object* p = entry(*cd, "Parent");
                auto pr = p ? reference_of(*p) : std::nullopt;
                // A missing /Parent, or one that is no dictionary, makes the current node the top.
                if (!pr || !dict(*p)) break;
                if (!chain.insert(*pr).second || chain.size() >= kMaxParentChain || walk.visited.contains(*pr)) {
                    give_up = true;
                    break;
                }
                current = *pr;
            }
            // A widget merged with its field is its own top and has not been tested against
            // visited in the climb, so it is tested here.
            if (give_up || walk.visited.contains(current)) continue;
            field(Object(current), nullptr, info.fields, walk, 0);
        }
    }
    if (dropped_scripts || field_scripts) info.has_javascript = true;
}

}  // namespace dovel_render::inspect::core
