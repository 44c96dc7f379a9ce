/*
 * Adds, duplicates and deletes form fields in a PDF document while keeping three structures in
 * step: the field tree under AcroForm, the Annots arrays of the pages and the CO calculation
 * order. A new field starts as a plain widget dictionary, gets the entries of its kind, is linked
 * into the tree and onto its page, and is redrawn last. AddRun does the same for a run of text
 * fields on one kept reading of the form, and falls back to the full way when that reading may not
 * hold. Deletion works on references collected from a reading made beforehand. A field that is its
 * own widget is split in two before it can take another.
 */
#include "forms/author/lifecycle.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "forms/af/chars.h"
#include "forms/appearance/check_box.h"
#include "forms/author/look.h"
#include "forms/author/tree.h"
#include "forms/read/lookups.h"
#include "forms/read/reader.h"
#include "forms/values/objects.h"

namespace dovel_forms::author {

std::string out_of_range(double coordinate) {
    return fmt::format("the field's rectangle is out of range: a coordinate is {}", coordinate);
}

}  // namespace dovel_forms::author

namespace dovel_forms::author::lifecycle {

using dovel_cos::CosError;
using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;
namespace objects = values::objects;
namespace chars = af::format::chars;

namespace {

// Shared by check boxes and radio buttons. The size 0 in a default appearance asks for an
// automatic size, so the mark can follow the height of the box.
constexpr std::string_view kZapfDa = "/ZaDb 0 Tf 0 g";

// The keys a field that is its own widget hands to a split-off widget.
constexpr std::string_view kWidgetKeys[] = {"Type", "Subtype", "Rect", "P",      "AP",           "AS", "MK",
                                            "F",    "BS",      "Border", "H", "StructParent", "A"};
// The AA keys that go with the annotation when split_triggers divides a dictionary. A key that is
// not listed, such as K or F, stays with the field.
constexpr std::string_view kWidgetTriggers[] = {"E", "X", "D", "U", "Fo", "Bl", "PO", "PC", "PV", "PI"};

// Stores the bytes as given, which suits the fixed appearance strings and scripts here. Words from
// the caller, such as captions and options, go through objects::text instead.
Object literal(std::string_view s) { return Object(PdfString::from_bytes(s)); }

Object script_action(std::string_view script) {
    Dict a;
    a.set("S", Object::name("JavaScript"));
    a.set("JS", literal(script));
    return Object(std::move(a));
}

Object text_array(const std::vector<std::string>& items) {
    Array a;
    for (const auto& s : items) a.push_back(objects::text(s));
    return Object(std::move(a));
}

// Gives an editable copy whose elements are still unresolved, so references can be written back as
// they were. A missing key, a failed lookup and a value of another type all come out as an empty
// array; a caller that must tell these apart has to look at the value itself, as delete_widget
// does for Opt.
std::vector<Object> resolved_array(const Document& doc, const Dict& d, std::string_view key) {
    if (!d.contains(key)) return {};
    auto v = read::resolved(doc, d, key);
    if (const auto* a = v ? v->as_array() : nullptr) return *a;
    return {};
}

// Replaces only the dictionary when the object is a stream, so that the stream's data survives;
// any other object is replaced whole.
Result<> store_dict(Document& doc, ObjRef ref, Dict d) {
    auto o = doc.get(ref.num, ref.generation);
    if (const auto* s = o->as_stream()) {
        auto stream = *s;
        stream.dict = std::move(d);
        return objects::store(doc, ref, Object(std::move(stream)));
    }
    return objects::store(doc, ref, Object(std::move(d)));
}

// With duplicate names the first in reading order wins. The pointer leads into the given vector
// and is valid only as long as that vector is.
const Field* first_named(const std::vector<Field>& fields, std::string_view name) {
    for (const auto& f : fields)
        if (f.name == name) return &f;
    return nullptr;
}

// The page and rectangle checks of a new field: the rectangle normalised.
Result<std::array<double, 4>> placed_rect(const std::vector<ObjRef>& pages, std::uint64_t page,
                                          const std::array<double, 4>& rect) {
    // Page numbers are zero-based here and one-based in messages: index 3 in a document of three
    // pages reports that page 4 does not exist.
    if (page >= pages.size()) return std::unexpected(invalid(fmt::format("page {} does not exist", page + 1)));
    // Opposite corners may come in either order: {100, 80, 20, 50} becomes {20, 50, 100, 80},
    // which is 80 wide and 30 high.
    const std::array<double, 4> r{std::min(rect[0], rect[2]), std::min(rect[1], rect[3]), std::max(rect[0], rect[2]),
                                  std::max(rect[1], rect[3])};
    // Tests the rectangle as given, not the normalised one, because std::min and std::max can lose
    // a NaN: with 5 and NaN, in that order, both return 5. The NaN would then be reported as a
    // field that is too small.
    for (double x : rect) {
        if (!std::isfinite(x)) return std::unexpected(invalid(out_of_range(x)));
    }
    if (r[2] - r[0] < kMinFieldSize || r[3] - r[1] < kMinFieldSize) {
        return std::unexpected(invalid("the field is too small"));
    }
    return r;
}

// The entries of the field's kind after the widget entries, in the order
// each kind writes them.
void put_kind_entries(Dict& w, const NewField& kind) {
    // Expects a dictionary fresh from widget_dict: the button and image branches dereference its
    // MK without a test, and each branch adds to or overrides what is already there.
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, NewField::Text>) {
                w.set("FT", Object::name("Tx"));
                w.set("DA", literal(tree::kFormDa));
                if (k.multiline) w.set("Ff", Object::integer(kFlagMultiline));
            } else if constexpr (std::is_same_v<K, NewField::Date>) {
                w.set("FT", Object::name("Tx"));
                w.set("DA", literal(tree::kFormDa));
                Dict aa;
                // Neither F nor K is in kWidgetTriggers, so both scripts stay with the field when
                // split_merged later divides its AA.
                aa.set("F", script_action(kDateFormatScript));
                aa.set("K", script_action(kDateKeystrokeScript));
                w.set("AA", Object(std::move(aa)));
            } else if constexpr (std::is_same_v<K, NewField::CheckBox>) {
                w.set("FT", Object::name("Btn"));
                // The field value V and the widget's appearance state AS have to agree; both start
                // at Off.
                w.set("V", Object::name("Off"));
                w.set("AS", Object::name("Off"));
                w.set("DA", literal(kZapfDa));
            } else if constexpr (std::is_same_v<K, NewField::Radio>) {
                // Only the widget's own state is set. FT, Ff, V and DA belong to the group, which
                // add_field creates or finds, and the button inherits them as one of its Kids.
                w.set("AS", Object::name("Off"));
            } else if constexpr (std::is_same_v<K, NewField::Combo>) {
                w.set("FT", Object::name("Ch"));
                w.set("DA", literal("/Helv 12 Tf 0 g"));
                w.set("Ff", Object::integer(kFlagCombo | (k.editable ? kFlagEdit : 0)));
                w.set("Opt", text_array(k.options));
            } else if constexpr (std::is_same_v<K, NewField::List>) {
                w.set("FT", Object::name("Ch"));
                w.set("DA", literal("/Helv 12 Tf 0 g"));
                w.set("Ff", Object::integer(k.multi_select ? kFlagMultiSelect : 0));
                w.set("Opt", text_array(k.options));
            } else if constexpr (std::is_same_v<K, NewField::Button>) {
                w.set("FT", Object::name("Btn"));
                w.set("Ff", Object::integer(kFlagPushButton));
                w.set("DA", literal(tree::kFormDa));
                // Works on a copy of MK, so the border colour from widget_dict stays while the
                // background is replaced and the caption added.
                Dict mk = *w.get("MK")->as_dict();
                mk.set("BG", rgb(0.86, 0.86, 0.86));
                mk.set("CA", objects::text(k.caption));
                w.set("MK", Object(std::move(mk)));
            } else if constexpr (std::is_same_v<K, NewField::Image>) {
                w.set("FT", Object::name("Btn"));
                w.set("Ff", Object::integer(kFlagPushButton));
                w.set("DA", literal(tree::kFormDa));
                Dict mk = *w.get("MK")->as_dict();
                // An image field shows neither border nor background, and a TP of 1 makes the
                // button show its icon without a caption. Clicking it runs the import script set
                // as A below.
                mk.remove("BC");
                mk.remove("BG");
                mk.set("TP", Object::integer(1));
                w.set("MK", Object(std::move(mk)));
                w.set("A", script_action(kImportIconScript));
            } else if constexpr (std::is_same_v<K, NewField::Signature>) {
                w.set("FT", Object::name("Sig"));
            }
        },
        kind.v);
}

}  // namespace

// Writes the rectangle as given; both ways of adding a field pass it through placed_rect first.
// The entries are those common to all kinds, and put_kind_entries changes them afterwards where a
// kind differs.
Dict widget_dict(ObjRef page, const std::array<double, 4>& rect) {
    Dict d;
    d.set("Type", Object::name("Annot"));
    d.set("Subtype", Object::name("Widget"));
    d.set("Rect", Object(Array{Object::real(rect[0]), Object::real(rect[1]), Object::real(rect[2]),
                               Object::real(rect[3])}));
    d.set("P", Object(page));
    // Annotation flag 4 is Print; without it the field would show on screen but be left off paper.
    d.set("F", Object::integer(4));
    Dict mk;
    mk.set("BC", rgb(0.55, 0.55, 0.55));
    mk.set("BG", rgb(1, 1, 1));
    d.set("MK", Object(std::move(mk)));
    Dict bs;
    bs.set("W", Object::integer(1));
    bs.set("S", Object::name("S"));
    d.set("BS", Object(std::move(bs)));
    return d;
}

// Returns the full name of the field that now holds the new widget. For a radio button that joins
// an existing group this is the group's name, not the chosen one.
Result<std::string> add_field(Document& doc, std::uint64_t page, const std::array<double, 4>& rect,
                              const NewField& kind, const std::optional<std::string>& name) {
    const auto pages = read::page_refs(doc);
    auto placed = placed_rect(pages, page, rect);
    if (!placed) return std::unexpected(placed.error());
    const std::array<double, 4> r = *placed;
    const auto fields = read::fields(doc);
    const auto* radio = kind.get<NewField::Radio>();
    std::string chosen;
    // A given name wins, trimmed. With none given, a radio button takes the name of its group, and
    // everything else gets a free name built on the base of its kind. A name that is given but
    // blank goes straight to the free name, though a button whose group exists still joins that
    // group below.
    if (name && !chars::trim(*name).empty()) {
        chosen = std::string(chars::trim(*name));
    } else if (!name && radio && radio->group && !chars::trim(*radio->group).empty()) {
        chosen = std::string(chars::trim(*radio->group));
    } else {
        chosen = tree::free_name(kind.default_base(), tree::form_top_names(doc), fields);
    }
    auto parts = tree::name_parts(chosen);
    if (!parts) return std::unexpected(parts.error());
    const Field* joined = nullptr;
    // Joining needs an existing field that is of the radio kind and has exactly the group's full
    // name. A text field of that name is not joined and is left to the clash test.
    if (radio && radio->group) {
        for (const auto& f : fields) {
            if (f.kind == FieldKind::Radio && f.name == *radio->group) {
                joined = &f;
                break;
            }
        }
    }
    // A button that joins a group is meant to meet an existing name, so the clash test applies
    // only to fields that get a name of their own.
    if (!joined) {
        for (const auto& f : fields) {
            if (auto m = tree::clash(chosen, f.name)) return std::unexpected(invalid(std::move(*m)));
        }
    }
    auto form = tree::ensure_form(doc);
    if (!form) return std::unexpected(form.error());
    Dict w = widget_dict(pages[page], r);
    const std::string result = joined ? *radio->group : chosen;
    put_kind_entries(w, kind);
    if (radio && (chars::trim(radio->export_).empty() || radio->export_ == "Off")) {
        return std::unexpected(invalid("a radio button needs an export value other than Off"));
    }
    const ObjRef wref{doc.add(Object(std::move(w))), 0};
    // Outside radio groups, field and widget are one object: the same reference goes into the
    // field tree and into the page's Annots.
    if (!radio) {
        if (auto a = tree::attach(doc, *form, wref, *parts); !a) return std::unexpected(a.error());
        if (auto a = tree::add_to_page(doc, pages[page], wref.num, tree::shared_annots(doc, pages)); !a) return std::unexpected(a.error());
    } else {
        ObjRef group;
        // A new group is a field without a rectangle or page. It is attached under the chosen name
        // with empty Kids, and the button is added to them below like one that joins.
        if (!joined) {
            Dict g;
            g.set("FT", Object::name("Btn"));
            g.set("Ff", Object::integer(kFlagRadio | kFlagNoToggleToOff));
            g.set("V", Object::name("Off"));
            g.set("DA", literal(kZapfDa));
            g.set("Kids", Object(Array{}));
            group = ObjRef{doc.add(Object(std::move(g))), 0};
            if (auto a = tree::attach(doc, *form, group, *parts); !a) return std::unexpected(a.error());
        } else {
            group = joined->reference;
            // A group with a single button may be field and widget in one object. It has to be
            // split first, because the group object needs Kids to hold a second button.
            if (joined->widgets.size() == 1 && joined->widgets[0].reference == joined->reference) {
                if (auto s = split_merged(doc, *joined, joined->widgets[0].page); !s) return std::unexpected(s.error());
            }
        }
        if (auto u = doc.update_dict(wref, [&](Dict& d) { d.set("Parent", Object(group)); }); !u) {
            return std::unexpected(FormError(u.error()));
        }
        Array kids;
        {
            // Read only now, because the split above may just have written Kids. A merged group
            // then has its old button as the one kid, and the new button becomes the second.
            const Dict g = objects::dict_or_empty(doc, group);
            kids = resolved_array(doc, g, "Kids");
        }
        kids.emplace_back(wref);
        if (auto u = doc.update_dict(group, [&](Dict& d) { d.set("Kids", Object(std::move(kids))); }); !u) {
            return std::unexpected(FormError(u.error()));
        }
        // Describes the new button by hand instead of reading the form again. The state Off
        // matches the AS from put_kind_entries, and on_state names the appearance that stands for
        // the button being selected.
        Widget drawn;
        drawn.reference = wref;
        drawn.page = page;
        drawn.rect = r;
        drawn.on_state = radio->export_;
        drawn.state = "Off";
        Dict ap = appearance::check_box_states(doc, drawn, FieldKind::Radio, radio->export_, kZapfDa);
        if (auto u = doc.update_dict(wref, [&](Dict& d) { d.set("AP", Object(std::move(ap))); }); !u) {
            return std::unexpected(FormError(u.error()));
        }
        if (auto a = tree::add_to_page(doc, pages[page], wref.num, tree::shared_annots(doc, pages)); !a) return std::unexpected(a.error());
    }
    // The redraw is given the field's name, so it has to come after the widget is linked into both
    // the tree and the page. For a joined group that name covers the older buttons too.
    if (auto d = look::redraw_widgets_target(doc, result, std::nullopt, std::nullopt); !d) {
        return std::unexpected(d.error());
    }
    return result;
}

// ---- a run of additions ----

struct AddRun::Kept {
    // The full names of the fields as last read and of those added since,
    // and every part of them before a ".".
    std::unordered_set<std::string> names;
    std::unordered_set<std::string> prefixes;
    // The form's Fields as `attach` searches it: the form, its number of
    // entries, their partial names and references; none before the first
    // short addition after a reading.
    std::optional<ObjRef> form;
    // Compared with the current number of entries on each short addition; a difference shows that
    // Fields was changed by something other than this run.
    std::size_t listed = 0;
    std::unordered_set<std::string> tops;
    RefSet top_refs;
    // The page pass of the reading: where each annotation then was.
    read::PageMap map;
    explicit Kept(const Document& doc) : map(read::page_pass(doc)) {}
};

// Defined here and not in the header because kept_ owns a Kept, and destroying it needs the
// complete type, which only this file has.
AddRun::AddRun() = default;
AddRun::~AddRun() = default;

Result<std::string> AddRun::through_add_field(Document& doc, std::uint64_t page, const std::array<double, 4>& rect,
                                              const NewField& kind, const std::optional<std::string>& name) {
    // add_field changes the form without updating the kept reading, so the reading is dropped
    // first. The next short addition makes a new one.
    kept_.reset();
    ++full_adds_;
    return add_field(doc, page, rect, kind, name);
}

namespace {

// The Fields entries of the form object, read in place.
template <class F>
void with_form_entries(const Document& doc, ObjRef form, F&& f) {
    // Calls f once on every path, with an empty array if the form has no usable Fields. The array
    // belongs to objects held only during the call, so f must copy whatever it wants to keep.
    static const Array kNone;
    auto o = doc.get(form.num, form.generation);
    const Dict* d = read::dict_of(o.get());
    if (!d || !d->contains("Fields")) return f(kNone);
    auto v = read::resolved(doc, *d, "Fields");
    const auto* a = v ? v->as_array() : nullptr;
    f(a ? *a : kNone);
}

}  // namespace

Result<std::string> AddRun::add(Document& doc, std::uint64_t page, const std::array<double, 4>& rect,
                                const NewField& kind, const std::optional<std::string>& name) {
    // The short way takes a named single text field at the top of the tree
    // whose name reads back from its T as given.
    if (!kind.get<NewField::Text>() || !name) return through_add_field(doc, page, rect, kind, name);
    // Trimmed as in add_field, so that both ways arrive at the same name.
    const std::string chosen(chars::trim(*name));
    if (chosen.empty() || chosen.find('.') != std::string::npos ||
        objects::text(chosen).as_string()->to_text() != chosen) {
        return through_add_field(doc, page, rect, kind, name);
    }
    if (!kept_) {
        // The costly part of a run: one pass over the pages and one over all fields. Later short
        // additions reuse the result until something resets kept_.
        kept_ = std::make_unique<Kept>(doc);
        ++readings_;
        for (const auto& f : read::enumerate(doc, kept_->map).fields) {
            const std::string_view n = f.name;
            // For a field "a.b.c" this adds "a" and "a.b" to the prefixes, and the full name goes
            // into names. A new field called "a" is then seen to meet a parent node even though no
            // field has that name.
            for (std::size_t dot = n.find('.'); dot != std::string_view::npos; dot = n.find('.', dot + 1))
                kept_->prefixes.emplace(n.substr(0, dot));
            kept_->names.emplace(n);
        }
    }
    Kept& k = *kept_;
    // A name that might clash with a field is decided by `add_field` on a
    // fresh reading, which finds the clash it reports (or none).
    if (k.names.contains(chosen) || k.prefixes.contains(chosen) || k.tops.contains(chosen)) {
        return through_add_field(doc, page, rect, kind, name);
    }

    const auto pages = read::page_refs(doc);
    auto placed = placed_rect(pages, page, rect);
    if (!placed) return std::unexpected(placed.error());
    auto parts = tree::name_parts(chosen);
    if (!parts) return std::unexpected(parts.error());
    auto form = tree::ensure_form(doc);
    if (!form) return std::unexpected(form.error());
    Dict w = widget_dict(pages[page], *placed);
    put_kind_entries(w, kind);
    const ObjRef wref{doc.add(Object(std::move(w))), 0};

    // Attaching at the top: `attach` refuses a name that an entry of Fields
    // already has; the entries are searched once and kept.
    bool kept_holds = true;
    with_form_entries(doc, *form, [&](const Array& entries) {
        // True on the first short addition after a reading, when no form is kept yet, and again if
        // the form is now another object.
        if (k.form != *form) {
            k.form = *form;
            k.listed = entries.size();
            k.top_refs.clear();
            for (const auto& e : entries)
                if (auto r = e.as_ref()) k.top_refs.insert(*r);
            const auto tops = tree::top_names(doc, entries);
            k.tops = std::unordered_set<std::string>(tops.begin(), tops.end());
        } else if (entries.size() != k.listed) {
            // The kept names and references no longer describe Fields, so neither can show that
            // the new name is free.
            kept_holds = false;
        }
    });
    if (!kept_holds || k.tops.contains(chosen) || k.top_refs.contains(wref)) {
        // This ends the life of the object k refers to. Nothing below may use k without testing
        // kept_ first, as the condition before the short redraw does.
        kept_.reset();
        if (auto a = tree::attach(doc, *form, wref, *parts); !a) return std::unexpected(a.error());
    } else {
        auto o = objects::editable(doc, wref);
        if (!o) return std::unexpected(o.error());
        Dict& d = objects::dict_in(*o);
        d.set("T", objects::text(chosen));
        d.remove("Parent");
        if (auto s = objects::store(doc, wref, std::move(*o)); !s) return std::unexpected(s.error());
        // Without a parent the widget is linked at the top of the form. The search for a taken
        // name that attach would make is replaced by the kept sets tested above.
        if (auto l = tree::link(doc, *form, std::nullopt, wref); !l) return std::unexpected(l.error());
        // Count, names and references follow the entry just linked. If 5 entries were listed there
        // are now 6; a count left at 5 would make the next call take its own addition for a
        // foreign change.
        k.listed += 1;
        k.tops.insert(chosen);
        k.top_refs.insert(wref);
    }
    if (auto a = tree::add_to_page(doc, pages[page], wref.num, tree::shared_annots(doc, pages)); !a) {
        return std::unexpected(a.error());
    }

    // The redraw reads the new field alone: no field had its name, so it is
    // the one a reading of the form finds first under that name. Its widget
    // is on the first place of the page in the page list.
    if (kept_ && !k.map.page_of(wref) && !k.map.by_parent.find(wref)) {
        // The page list can hold one page object twice. In a list {A, B, A}, index 2 gives a first
        // place of 0.
        const auto first = static_cast<std::uint64_t>(std::find(pages.begin(), pages.end(), pages[page]) - pages.begin());
        // The place has to be in the map before field_again looks there, since the new widget was
        // not part of the page pass.
        k.map.widget_places.try_emplace(wref, tab_order::AnnotPlace{first, 0});
        Field before;
        before.reference = wref;
        before.widgets.emplace_back().reference = wref;
        // The short redraw counts only if the field reads back under the chosen name. Only then is
        // the name added to the kept ones; it has no dot, so there are no prefixes to add.
        if (auto field = read::field_again(doc, k.map, before); field && field->name == chosen) {
            if (auto d = look::redraw_widgets_of(doc, *field, std::nullopt); !d) {
                return std::unexpected(FormError(d.error()));
            }
            k.names.insert(chosen);
            return chosen;
        }
    }
    // Reached when the short redraw could not be used. The reading is dropped because its map may
    // hold a place for this widget while its names lack the new field.
    kept_.reset();
    if (auto d = look::redraw_widgets_target(doc, chosen, std::nullopt, std::nullopt); !d) {
        return std::unexpected(d.error());
    }
    return chosen;
}

Result<> delete_field(Document& doc, std::string_view name) {
    auto fields = read::fields(doc);
    // Deletes only the first field of this name. Each field is moved out just before the function
    // returns, so the emptied entry is not looked at again.
    for (auto& f : fields) {
        if (f.name == name) return delete_found_field(doc, std::move(f));
    }
    return std::unexpected(FormError::no_such_field(std::string(name)));
}

// Finds the field by object instead of by name, which reaches a field whose full name is shared
// with an earlier one.
Result<> delete_field_object(Document& doc, ObjRef reference) {
    auto fields = read::fields(doc);
    for (auto& f : fields) {
        if (f.reference == reference) return delete_found_field(doc, std::move(f));
    }
    return std::unexpected(FormError::no_such_field(
        fmt::format("ObjRef {{ num: {}, generation: {} }}", reference.num, reference.generation)));
}

// Takes the field by value because its references are needed until the end, while the document
// changes underneath. The order is pages, tree, calculation order, and then the parents left
// empty.
Result<> delete_found_field(Document& doc, Field field) {
    RefSet widgets;
    for (const auto& w : field.widgets) widgets.insert(w.reference);
    if (auto r = drop_from_pages(doc, widgets); !r) return r;
    std::optional<ObjRef> parent;
    {
        // Read before tree::detach works on the field, because the climb through the parents
        // starts from here.
        auto o = doc.get(field.reference.num, field.reference.generation);
        if (const Dict* d = read::dict_of(o.get())) parent = d->reference("Parent");
    }
    if (auto r = tree::detach(doc, field.reference); !r) return r;
    const ObjRef self = field.reference;
    {
        // A field that is its own widget has just been detached as a field, so only widgets that
        // are separate objects remain to be unlisted.
        RefSet own_widgets = widgets;
        own_widgets.erase(self);
        if (auto r = tree::unlist_widgets(doc, own_widgets); !r) return r;
    }
    if (auto r = drop_from_calculation_order(doc, [&](ObjRef x) { return x == self || widgets.contains(x); }); !r) {
        return r;
    }
    RefSet removed;
    // Removes parents that the deletion left without Kids. If "a.b.c" was the only child of "a.b"
    // and "a.d" exists, "a.b" goes and the climb stops at "a". A parent whose Kids is missing or
    // not an array also stops it. The set of removed references ends a loop of Parent entries, and
    // kMaxRemovedParents bounds a very long chain.
    while (parent) {
        if (removed.size() >= kMaxRemovedParents || removed.contains(*parent)) break;
        std::optional<ObjRef> grandparent;
        {
            auto o = doc.get(parent->num, parent->generation);
            const Dict* d = read::dict_of(o.get());
            if (!d || !d->contains("Kids")) break;
            auto kids = read::resolved(doc, *d, "Kids");
            const auto* a = kids ? kids->as_array() : nullptr;
            if (!a || !a->empty()) break;
            grandparent = d->reference("Parent");
        }
        removed.insert(*parent);
        if (auto r = drop_from_pages(doc, RefSet{*parent}); !r) return r;
        if (auto r = tree::detach(doc, *parent); !r) return r;
        parent = grandparent;
    }
    // The removed parents are taken out of the calculation order in a single pass, not one pass
    // for each.
    if (removed.empty()) return {};
    return drop_from_calculation_order(doc, [&](ObjRef x) { return removed.contains(x); });
}

// Rewrites only the Annots arrays that hold one of the references, so other pages stay untouched.
// Entries that are direct dictionaries have no reference and are kept.
Result<> drop_from_pages(Document& doc, const RefSet& refs) {
    if (refs.empty()) return {};
    // An Annots array object several pages share is filtered once.
    std::unordered_set<ObjRef> arrays_done;
    for (const ObjRef page : read::page_refs(doc)) {
        Object annots_entry;
        Array annots;
        {
            auto o = doc.get(page.num, page.generation);
            const Dict* d = read::dict_of(o.get());
            if (!d) continue;
            const Object* a = d->get("Annots");
            if (!a) continue;
            annots_entry = *a;
            if (auto ref = a->as_ref()) {
                if (!arrays_done.insert(*ref).second) continue;
            }
            auto resolved = doc.resolve(*a);
            const auto* arr = resolved ? resolved->as_array() : nullptr;
            if (!arr) continue;
            bool any = false;
            for (const auto& e : *arr) {
                if (auto r = e.as_ref(); r && refs.contains(*r)) {
                    any = true;
                    break;
                }
            }
            if (!any) continue;
            annots.reserve(arr->size());
            for (const auto& e : *arr) {
                if (auto r = e.as_ref(); r && refs.contains(*r)) continue;
                annots.push_back(e);
            }
        }
        // An array that is its own object is rewritten in place, which updates every page that
        // shares it. Otherwise, and also when the reference leads to something that is not itself
        // an array, the page gets the filtered array as a direct entry.
        if (auto ref = annots_entry.as_ref()) {
            auto target = doc.get(ref->num, ref->generation);
            if (target->as_array()) {
                doc.set(ref->num, ref->generation, Object(std::move(annots)));
                continue;
            }
        }
        if (auto r = objects::change(doc, page, [&](Dict& d) { d.set("Annots", Object(std::move(annots))); }); !r) {
            return r;
        }
    }
    return {};
}

// Does nothing if the document has no form, no CO or no matching entry, so an unchanged order
// causes no write.
Result<> drop_from_calculation_order(Document& doc, const std::function<bool(ObjRef)>& drop) {
    auto root = doc.trailer.reference("Root");
    if (!root) return {};
    const Dict catalog = objects::dict_or_empty(doc, *root);
    const Object* entry = catalog.get("AcroForm");
    if (!entry) return {};
    auto form_obj = doc.resolve(*entry);
    const Dict* form = read::dict_of(form_obj.get());
    if (!form || !form->contains("CO")) return {};
    auto co = read::resolved(doc, *form, "CO");
    const auto* arr = co ? co->as_array() : nullptr;
    if (!arr) return {};
    Array kept;
    bool removed = false;
    for (const auto& e : *arr) {
        if (auto r = e.as_ref(); r && drop(*r)) {
            removed = true;
            continue;
        }
        kept.push_back(e);
    }
    if (!removed) return {};
    // The new order goes back to where the old one was: into the CO array's own object, else into
    // the form object, else into the catalog that holds the form directly.
    if (auto ref = form->reference("CO")) {
        auto target = doc.get(ref->num, ref->generation);
        if (target->as_array()) {
            doc.set(ref->num, ref->generation, Object(std::move(kept)));
            return {};
        }
    }
    if (auto ref = entry->as_ref()) {
        return objects::change(doc, *ref, [&](Dict& d) { d.set("CO", Object(std::move(kept))); });
    }
    // A form written directly in the catalog has no object of its own, so a changed copy of it
    // replaces the whole AcroForm entry.
    Dict direct = *form;
    direct.set("CO", Object(std::move(kept)));
    return objects::change(doc, *root, [&](Dict& d) { d.set("AcroForm", Object(std::move(direct))); });
}

// The index is zero-based and follows the order of the field's widgets. What has to be known about
// the field is worked out before the first change, since the steps below take the widget apart.
Result<> delete_widget(Document& doc, std::string_view name, std::uint64_t index) {
    auto fields = read::fields(doc);
    const Field* found = first_named(fields, name);
    if (!found) return std::unexpected(FormError::no_such_field(std::string(name)));
    const Field& field = *found;
    if (index >= field.widgets.size()) {
        return std::unexpected(invalid(fmt::format("{} has no widget {}", name, index + 1)));
    }
    const Widget& widget = field.widgets[index];
    // Without this widget nothing would be left, or the widget is the field object itself; in both
    // cases the whole field goes.
    if (field.widgets.size() < 2 || widget.reference == field.reference) return delete_found_field(doc, field);
    const bool buttons = field.kind == FieldKind::CheckBox || field.kind == FieldKind::Radio;
    // Opt runs parallel to the widgets only if the counts agree; otherwise there is no telling
    // which option belongs to this widget.
    const bool options_flag = buttons && field.options.size() == field.widgets.size();
    auto others_have = [&](auto pick) {
        for (std::size_t i = 0; i < field.widgets.size(); ++i) {
            if (i != index && pick(field.widgets[i]) == widget.on_state) return true;
        }
        return false;
    };
    // True if the field's value is this widget's on state and no other widget currently shows it.
    // With V at B, deleting button B resets V to Off, while deleting button A leaves it. If a
    // second button is also in state B, V stays.
    const bool value_flag =
        widget.on_state &&
        std::find(field.values.begin(), field.values.end(), *widget.on_state) != field.values.end() &&
        !others_have([](const Widget& w) { return w.state; });
    // Looks at on_state and not at the current state: a default value stays meaningful as long as
    // another widget could show it, even if that one is off now.
    const bool dv_others = widget.on_state && others_have([](const Widget& w) { return w.on_state; });
    const ObjRef wref = widget.reference;
    if (auto r = drop_from_pages(doc, RefSet{wref}); !r) return r;
    if (auto r = tree::detach(doc, wref); !r) return r;
    if (auto r = tree::unlist_widgets(doc, RefSet{wref}); !r) return r;
    if (auto r = drop_from_calculation_order(doc, [&](ObjRef x) { return x == wref; }); !r) return r;
    // Read after the detach and unlist steps, so that the store at the end builds on their changes
    // instead of undoing them.
    Dict d = objects::dict_or_empty(doc, field.reference);
    bool changed = false;
    if (d.contains("Kids")) {
        auto kids = resolved_array(doc, d, "Kids");
        const auto before = kids.size();
        std::erase_if(kids, [&](const Object& o) { return o.as_ref() == std::optional<ObjRef>(wref); });
        if (kids.size() != before) {
            d.set("Kids", Object(std::move(kids)));
            changed = true;
        }
    }
    if (options_flag && d.contains("Opt")) {
        auto opt = resolved_array(doc, d, "Opt");
        auto resolved = read::resolved(doc, d, "Opt");
        // Checks the stored array again, because resolved_array also gives an empty result for a
        // wrong type. Removing index 1 from three options keeps the first and third, which still
        // match the remaining widgets.
        if (resolved && resolved->as_array() && opt.size() == field.widgets.size()) {
            opt.erase(opt.begin() + static_cast<std::ptrdiff_t>(index));
            d.set("Opt", Object(std::move(opt)));
            changed = true;
        }
    }
    if (value_flag && d.contains("V")) {
        d.set("V", Object::name("Off"));
        changed = true;
    }
    if (widget.on_state && d.contains("DV") && !dv_others) {
        auto dv = read::resolved(doc, d, "DV");
        // DV is reset only if it names this widget's on state; a default that names another button
        // is left alone.
        if (auto n = dv ? dv->as_name() : std::nullopt; n && name_text(*n) == *widget.on_state) {
            d.set("DV", Object::name("Off"));
            changed = true;
        }
    }
    if (!changed) return {};
    return store_dict(doc, field.reference, std::move(d));
}

// Adds widgets to the same field, so all copies share its value, and returns how many were made.
// With a widget on page 0 and targets {0, 1, 2}, pages 1 and 2 get a copy and the result is 2.
Result<std::uint64_t> duplicate_field(Document& doc, std::string_view name, const std::vector<std::uint64_t>& targets) {
    auto fields = read::fields(doc);
    const Field* found = first_named(fields, name);
    if (!found) return std::unexpected(FormError::no_such_field(std::string(name)));
    if (found->widgets.empty()) return std::unexpected(invalid(fmt::format("{} has no widget", name)));
    const auto pages = read::page_refs(doc);
    // All targets are checked before anything changes, so one bad page number leaves the document
    // as it was.
    for (auto p : targets) {
        if (p >= pages.size()) return std::unexpected(invalid(fmt::format("page {} does not exist", p + 1)));
    }
    // A damaged page tree may list the field object among its pages: the
    // Kids the field gets below would turn that "page" into a page-tree
    // node, dropping the copy placed on it and moving every later page.
    for (const ObjRef p : pages) {
        if (p == found->reference) {
            return std::unexpected(
                invalid(fmt::format("the page list holds {} itself, so it can't be copied onto pages", name)));
        }
    }
    std::unordered_set<std::uint64_t> held;
    for (const auto& w : found->widgets)
        if (w.page) held.insert(*w.page);
    std::vector<std::uint64_t> todo;
    for (auto p : targets)
        if (!held.contains(p)) todo.push_back(p);
    if (todo.empty()) return 0;
    ObjRef source = found->widgets[0].reference;
    // A merged field is split first: the field then has Kids to hold the copies, and the template
    // holds widget entries only, without the field's name or value.
    if (source == found->reference) {
        auto s = split_merged(doc, *found, found->widgets[0].page);
        if (!s) return std::unexpected(s.error());
        source = *s;
    }
    const Dict templ = objects::dict_or_empty(doc, source);
    const auto shared = tree::shared_annots(doc, pages);
    Array made;
    for (auto p : todo) {
        Dict c = templ;
        c.set("P", Object(pages[p]));
        c.set("Parent", Object(found->reference));
        // StructParent ties one particular annotation to the structure tree, so a copy must not
        // carry the same number.
        c.remove("StructParent");
        const ObjRef cref{doc.add(Object(std::move(c))), 0};
        if (auto r = tree::add_to_page(doc, pages[p], cref.num, shared); !r) return std::unexpected(r.error());
        made.emplace_back(cref);
    }
    const std::uint64_t count = made.size();
    auto o = objects::editable(doc, found->reference);
    if (!o) return std::unexpected(o.error());
    Dict& fd = objects::dict_in(*o);
    // The copies follow the existing kids. After a split these already include the widget split
    // off above, because the field is fetched again here.
    auto kids = resolved_array(doc, fd, "Kids");
    for (auto& m : made) kids.push_back(std::move(m));
    fd.set("Kids", Object(std::move(kids)));
    if (auto r = objects::store(doc, found->reference, std::move(*o)); !r) return std::unexpected(r.error());
    if (auto r = look::redraw_widgets_target(doc, name, std::nullopt, std::nullopt); !r) {
        return std::unexpected(r.error());
    }
    return count;
}

// A half without entries stays nullopt, so that callers can leave AA out instead of writing an
// empty dictionary. {E, K, F} gives {E} for the widget and {K, F} for the field.
std::pair<std::optional<Dict>, std::optional<Dict>> split_triggers(const Dict& entries) {
    std::optional<Dict> widget, field;
    for (const auto& [key, value] : entries) {
        const bool w = std::find(std::begin(kWidgetTriggers), std::end(kWidgetTriggers), key) !=
                       std::end(kWidgetTriggers);
        auto& part = w ? widget : field;
        if (!part) part.emplace();
        part->set(key, value);
    }
    return {std::move(widget), std::move(field)};
}

// The field keeps its object number and the widget gets a new one, so references to the field from
// the tree or the calculation order still hold. Only the page has to be pointed at the new object.
// Expects a field that is its own widget, because its Kids are replaced by the new widget alone.
Result<ObjRef> split_merged(Document& doc, const Field& field, std::optional<std::uint64_t> page) {
    const auto pages = read::page_refs(doc);
    const Dict d = objects::dict_or_empty(doc, field.reference);
    Dict nw;
    for (auto key : kWidgetKeys) {
        if (const Object* v = d.get(key)) nw.set(key, *v);
    }
    // Stays false if AA is missing or is not a dictionary; the field's entry is then left as it
    // is.
    bool divided = false;
    std::optional<Dict> field_triggers;
    if (d.contains("AA")) {
        auto aa = read::resolved(doc, d, "AA");
        if (const Dict* ad = aa ? aa->as_dict() : nullptr) {
            divided = true;
            auto [w, f] = split_triggers(*ad);
            if (w) nw.set("AA", Object(std::move(*w)));
            field_triggers = std::move(f);
        }
    }
    nw.set("Parent", Object(field.reference));
    const ObjRef nref{doc.add(Object(std::move(nw))), 0};
    auto o = objects::editable(doc, field.reference);
    if (!o) return std::unexpected(o.error());
    Dict& fd = objects::dict_in(*o);
    for (auto key : kWidgetKeys) fd.remove(key);
    if (divided) {
        if (field_triggers) fd.set("AA", Object(std::move(*field_triggers)));
        else fd.remove("AA");
    }
    fd.set("Kids", Object(Array{Object(nref)}));
    if (auto r = objects::store(doc, field.reference, std::move(*o)); !r) return std::unexpected(r.error());
    // Without a known page no Annots array is touched, and only the field and its new widget are
    // written.
    if (page && *page < pages.size()) {
        const ObjRef pref = pages[*page];
        // Replaces the reference where it stands, so the widget keeps its place among the
        // annotations: with field 7 and new widget 12, {4, 7, 9} becomes {4, 12, 9}.
        auto swap = [&](Array a) {
            for (auto& e : a)
                if (e.as_ref() == std::optional<ObjRef>(field.reference)) e = Object(nref);
            return a;
        };
        const Dict p = objects::dict_or_empty(doc, pref);
        if (auto ref = p.reference("Annots")) {
            auto target = doc.get(ref->num, ref->generation);
            Array a;
            if (const auto* arr = target->as_array()) a = *arr;
            doc.set(ref->num, ref->generation, Object(swap(std::move(a))));
        } else if (const Object* a = p.get("Annots"); a && a->as_array()) {
            Array fresh = swap(*a->as_array());
            if (auto r = objects::change(doc, pref, [&](Dict& pd) { pd.set("Annots", Object(std::move(fresh))); });
                !r) {
                return std::unexpected(r.error());
            }
        }
    }
    return nref;
}

}  // namespace dovel_forms::author::lifecycle
