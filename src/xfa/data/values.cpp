/*
 * Converts between AcroForm field values and the strings held in the datasets tree, in both
 * directions. Reading parses the packets into a tree, finds each field's node through its SOM path
 * and turns the stored text into a check state, a radio item or displayed text. Writing starts
 * from the field values and yields a path and a data string, leaving the document itself alone.
 * Both directions take their paths from the same helper, so they address the same nodes only when
 * they work with the same template.
 */
#include "xfa/data/values.h"

#include <fmt/format.h>

#include "cos/utf8.h"
#include "xfa/data/dates.h"
#include "xfa/data/path.h"
#include "xfa/pdf/markers.h"
#include "xfa/packets.h"
#include "xfa/parse.h"
#include "xfa/script.h"
#include "xfa/text.h"

namespace dovel_xfa::data::values {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using Shared = std::shared_ptr<const Object>;

// A stream counts through its own dictionary, so markers can be looked up on either kind of
// object. The pointer refers into the object held by the argument, and that shared pointer must
// outlive it.
const Dict* dict_of(const Shared& o) {
    if (!o) return nullptr;
    if (const Dict* d = o->as_dict()) return d;
    if (const auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

// An absent key gives null without a resolve. The shared result must be kept in a variable while
// pointers taken from it are in use, as the callers here do.
Shared resolved(const Document& doc, const Dict& dict, std::string_view key) {
    const Object* v = dict.get(key);
    return v ? doc.resolve(*v) : nullptr;
}

// Null covers three cases alike: no template, no object at that path, and an object that is not a
// field. The pointer refers into the template, which must stay alive while it is used.
const model::Field* template_field(const model::Template* form, std::string_view som) {
    if (!form) return nullptr;
    const model::Node* n = path::template_object(form->root, som);
    return n ? n->as<model::Field>() : nullptr;
}

// Without a template the steps are taken as the SOM text spells them, so a path through a named
// area can come out one step longer than the one the template walk gives.
DataPath path_of(const model::Template* form, std::string_view som) {
    return form ? path::data_path(form->root, som) : path::som_to_path(som);
}

// Folds ASCII letters only, independent of the locale; the bytes of longer UTF-8 characters pass
// unchanged.
std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

// The exact match comes first, so a box whose on value is "0" or "no" is still on for that value.
// The off words follow, in upper or lower case. What remains is on only when the on value is
// blank: "Yes" is on against "", but "2" is off against "1".
bool is_on(std::string_view value, std::string_view on) {
    const std::string_view v = text::trim(value);
    if (v == on) return true;
    if (v.empty()) return false;
    const std::string l = lowered(v);
    if (l == "0" || l == "no" || l == "off" || l == "false") return false;
    return text::trim(on).empty();
}

std::optional<std::string> text_of(const Document& doc, const Dict& dict, std::string_view key) {
    const Shared v = resolved(doc, dict, key);
    const auto* s = v ? v->as_string() : nullptr;
    if (!s) return std::nullopt;
    return s->to_text();
}

// A single stored item "Y" gives ("Y", ""), so the off value is then empty. A field that has no
// dictionary or no items falls back to the default pair.
std::pair<std::string, std::string> items_of(const Document& doc, ObjRef field) {
    const Shared object = doc.get(field.num, field.generation);
    if (const Dict* d = dict_of(object))
        if (const auto texts = pdf::markers::items(doc, *d, 2); texts && !texts->empty())
            return {(*texts)[0], texts->size() > 1 ? (*texts)[1] : std::string()};
    return {"1", ""};
}

std::string som_of(const Document& doc, const FieldDatum& field) {
    const Shared object = doc.get(field.reference.num, field.reference.generation);
    if (const Dict* d = dict_of(object))
        if (auto som = pdf::markers::som(doc, *d)) return *som;
    return field.name;
}

// Follows /AA, /F and /JS and gives none at the first link that is absent or of another type; a
// script held as a stream counts as none. From AFDate_FormatEx("dd.mm.yyyy"); the result is
// dd.mm.yyyy.
std::optional<std::string> date_pattern_of(const Document& doc, ObjRef field) {
    const Shared object = doc.get(field.num, field.generation);
    const Dict* d = dict_of(object);
    if (!d) return std::nullopt;
    const Shared aa = resolved(doc, *d, "AA");
    const Dict* actions = aa ? aa->as_dict() : nullptr;
    if (!actions) return std::nullopt;
    const Shared f = resolved(doc, *actions, "F");
    const Dict* format = f ? f->as_dict() : nullptr;
    if (!format) return std::nullopt;
    const auto script = text_of(doc, *format, "JS");
    if (!script) return std::nullopt;
    constexpr std::string_view kCall = "AFDate_FormatEx(";
    const std::size_t call = script->find(kCall);
    if (call == std::string::npos) return std::nullopt;
    // The search starts behind the opening parenthesis, so quoted text earlier in the script is
    // not taken for the format.
    const std::size_t open = script->find('"', call + kCall.size());
    if (open == std::string::npos) return std::nullopt;
    const std::size_t close = script->find('"', open + 1);
    if (close == std::string::npos) return std::nullopt;
    return script->substr(open + 1, close - open - 1);
}

// The date letters a field's AcroForm value is shown in: its
// AFDate_FormatEx format, else the display picture of its template field.
std::optional<std::string> shown_date_pattern(const Document& doc, ObjRef reference, const model::Field* field) {
    if (auto pattern = date_pattern_of(doc, reference)) return pattern;
    return field ? dates::display_date_letters(*field) : std::nullopt;
}

// "#" is escaped even in readable names so that an escaped byte cannot be confused with literal
// text: the lone byte E9 becomes "#E9", while a name spelled "#E9" becomes "#23E9".
std::string name_text(std::string_view bytes) {
    const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::string out;
    if (dovel_cos::utf8::valid(raw)) {
        for (char c : bytes)
            if (c == '#')
                out += "#23";
            else
                out += c;
        return out;
    }
    for (std::uint8_t b : raw)
        if (b < 0x21 || b > 0x7E || b == '#')
            out += fmt::format("#{:02X}", b);
        else
            out += static_cast<char>(b);
    return out;
}

std::vector<RadioWidget> radio_widgets(const Document& doc, ObjRef field) {
    std::vector<RadioWidget> out;
    const Shared object = doc.get(field.num, field.generation);
    const Dict* d = object ? object->as_dict() : nullptr;
    if (!d) return out;
    const Shared kids = resolved(doc, *d, "Kids");
    const auto* kid_list = kids ? kids->as_array() : nullptr;
    // Without a /Kids array the field dictionary is itself the one widget.
    const std::size_t widgets = kid_list ? kid_list->size() : 1;
    std::vector<std::optional<std::string>> exports;
    const Shared opt = resolved(doc, *d, "Opt");
    if (const auto* list = opt ? opt->as_array() : nullptr) {
        for (const Object& entry : *list) {
            // An entry may be a string or an array whose first element is the export text.
            // Anything else still adds an empty slot, which keeps the later entries at their
            // positions.
            const Shared e = doc.resolve(entry);
            std::optional<std::string> text;
            if (const auto* s = e ? e->as_string() : nullptr) {
                text = s->to_text();
            } else if (const auto* pair = e ? e->as_array() : nullptr; pair && !pair->empty()) {
                const Shared first = doc.resolve((*pair)[0]);
                if (const auto* s = first ? first->as_string() : nullptr) text = s->to_text();
            }
            exports.push_back(std::move(text));
        }
        // Entries belong to widgets by position, so a list of another length cannot be assigned
        // and is dropped whole. The equal length also keeps exports[i] below in range.
        if (exports.size() != widgets) exports.clear();
    }
    for (std::size_t i = 0; i < widgets; ++i) {
        const Shared w = kid_list ? doc.resolve((*kid_list)[i]) : object;
        const Dict* wd = w ? w->as_dict() : nullptr;
        // A kid that is not a dictionary adds no RadioWidget, yet i still advances, so later kids
        // keep their own /Opt entry. Positions in the result can therefore differ from those in
        // /Kids.
        if (!wd) continue;
        RadioWidget r;
        r.item = pdf::markers::on_value(doc, *wd);
        const Shared ap = resolved(doc, *wd, "AP");
        const Dict* ap_dict = ap ? ap->as_dict() : nullptr;
        const Shared n = ap_dict ? resolved(doc, *ap_dict, "N") : nullptr;
        if (const Dict* states = n ? n->as_dict() : nullptr)
            for (const auto& entry : *states) {
                std::string name = name_text(entry.first.view());
                if (name != "Off") {
                    r.state = std::move(name);
                    break;
                }
            }
        if (!exports.empty()) r.export_ = exports[i];
        out.push_back(std::move(r));
    }
    return out;
}

// The first widget with the state decides: its item, else its export text, else the state itself.
// State "2" on a widget without an item but with export "Blue" gives "Blue"; a state that no
// widget has is returned unchanged.
std::string radio_dataset_value(const Document& doc, const FieldDatum& field,
                                const std::optional<std::string>& state) {
    if (!state || state->empty() || *state == "Off") return {};
    for (const RadioWidget& w : radio_widgets(doc, field.reference))
        if (w.state == *state) return w.item ? *w.item : w.export_ ? *w.export_ : *state;
    return *state;
}

// Uses the same precedence as radio_dataset_value, so an item that function took from a widget
// leads back to a state here. When several widgets share the item, the first one with a state
// wins.
std::optional<std::string> radio_state_for_item(const Document& doc, const FieldDatum& field, std::string_view item) {
    for (const RadioWidget& w : radio_widgets(doc, field.reference)) {
        if (!w.state) continue;
        const std::string& key = w.item ? *w.item : w.export_ ? *w.export_ : *w.state;
        if (key == item) return w.state;
    }
    return std::nullopt;
}

Read read_values(const Document& doc, const std::vector<FieldDatum>& fields) {
    return read_values_with(doc, nullptr, fields);
}

Read read_values_with(const Document& doc, const model::Template* form, const std::vector<FieldDatum>& fields,
                      const packets::Packets* given) {
    Read out;
    std::optional<packets::Packets> read;
    if (!given) {
        // Packets that cannot be read, or a document without them, give an empty result rather
        // than an error. The local `read` owns them, since `given` points into it until the end.
        auto packets = packets::read_packets(doc);
        if (!packets || !*packets) return out;
        read = std::move(**packets);
        given = &*read;
    }
    // The joined text's XML, read for the data, is the template's too.
    std::optional<xml::Document> joined;
    const auto tree = path::parse_packet_data(*given, form ? nullptr : &joined);
    if (!tree) return out;
    std::optional<model::Template> own;
    // A template that does not parse leaves `form` null, and the paths then come from the SOM text
    // alone. `own` must live as long as the loop, because `form` points into it.
    if (!form && !text::blank(given->text)) {
        // Only the template's names, bindings and pictures are read here
        // (no linked picture either).
        const parse::BindingsOnly names_only;
        if (auto t = parse::parse_packets(*given, std::move(joined))) {
            own = std::move(t->form);
            form = &*own;
        }
    }
    for (const FieldDatum& f : fields) {
        if (std::holds_alternative<FieldData::NoValue>(f.data.v)) continue;
        const std::string som = som_of(doc, f);
        const auto value = tree->value_at(path_of(form, som));
        // A field without a value in the tree gets no entry, so a caller must take a missing name
        // as no data and not as an empty value.
        if (!value) continue;
        FieldData data;
        if (std::holds_alternative<FieldData::Check>(f.data.v)) {
            data.v = FieldData::Check{is_on(*value, items_of(doc, f.reference).first)};
        } else if (std::holds_alternative<FieldData::Radio>(f.data.v)) {
            const std::string_view item = text::trim(*value);
            data.v = FieldData::Radio{item.empty() ? std::nullopt : std::optional<std::string>(item)};
        } else {
            const model::Field* field = template_field(form, som);
            const auto format = date_pattern_of(doc, f.reference);
            // The order is that of shown_date_pattern, but the two sources stay apart here because
            // the check on the held text below applies only when the field has no format script.
            const auto pattern = format ? format : field ? dates::display_date_letters(*field) : std::nullopt;
            if (!pattern) {
                data.v = FieldData::Text{*value};
            } else {
                std::optional<std::string> iso;
                if (field)
                    if (const auto letters = dates::data_date_letters(*field))
                        iso = dates::pattern_to_iso(*value, *letters);
                // A value that does not read under the data letters, or a field without such
                // letters, is passed on as if already ISO. With data letters yyyymmdd and the
                // pattern dd.mm.yyyy, "20240305" is shown as "05.03.2024".
                std::string shown = dates::iso_to_pattern(iso ? *iso : *value, *pattern);
                // A value shown through the display picture that already
                // holds the data as it is stays as it is.
                if (const auto* held = std::get_if<FieldData::Text>(&f.data.v); !format && held && held->text == *value)
                    shown = *value;
                data.v = FieldData::Text{std::move(shown)};
            }
        }
        out.emplace_back(f.name, std::move(data));
    }
    return out;
}

std::vector<Want> wanted(const Document& doc, const std::vector<FieldDatum>& fields, const model::Template* form) {
    std::vector<Want> out;
    for (const FieldDatum& f : fields) {
        if (std::holds_alternative<FieldData::NoValue>(f.data.v)) continue;
        std::string som = som_of(doc, f);
        DataPath path = path_of(form, som);
        if (path.empty()) continue;
        std::string value;
        if (const auto* check = std::get_if<FieldData::Check>(&f.data.v)) {
            auto [on, off] = items_of(doc, f.reference);
            value = check->on ? std::move(on) : std::move(off);
        } else if (const auto* radio = std::get_if<FieldData::Radio>(&f.data.v)) {
            value = radio_dataset_value(doc, f, radio->value);
        } else {
            const std::string& shown = std::get<FieldData::Text>(f.data.v).text;
            // The shown text is the fallback, written as it stands when there is no date pattern
            // or the text does not read as a date under it.
            value = shown;
            const model::Field* field = template_field(form, som);
            if (const auto pattern = shown_date_pattern(doc, f.reference, field))
                if (const auto iso = dates::pattern_to_iso(shown, *pattern)) {
                    value = *iso;
                    if (field)
                        if (const auto letters = dates::data_date_letters(*field)) {
                            std::string candidate = dates::iso_to_pattern(*iso, *letters);
                            // The data letters are used only if the result reads back as the same
                            // date. Letters without a day, such as mm/yyyy, would lose part of it,
                            // and the ISO form is then kept.
                            if (dates::pattern_to_iso(candidate, *letters) == iso) value = std::move(candidate);
                        }
                }
        }
        out.push_back({std::move(som), std::move(path), std::move(value), false});
    }
    return out;
}

}  // namespace dovel_xfa::data::values
