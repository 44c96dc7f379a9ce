// Values going into fields: the value writer (one value into one field,
// checked against the field's kind and its AF checks), the widget refresh
// that draws the new value, filling by name with namesakes kept in step,
// recalculation in calculation order, and reset to the defaults.
//
// Every operation works on the caller's document in place; callers that
// need all-or-nothing behaviour work on a copy.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "forms/calc_order.h"
#include "forms/error.h"
#include "forms/field.h"
#include "forms/scripting.h"

namespace dovel_forms::values {

using dovel_cos::document::Document;
using dovel_cos::object::ObjRef;
using scripting::Scripts;
using Written = std::expected<void, FormError>;
using RefSet = std::unordered_set<ObjRef>;

// ---- the value writer ----

// Parent-chain objects `field_chain` and `unread_stream` take at most.
inline constexpr std::size_t kMaxChainRefs = 64;

// Writes `value` into `field` (as read before the write). `quiet`: no script
// events and no redraw, only the kind checks and the built-in AF checks.
Written write_value_impl(Document& doc, const Field& field, const FieldValue& value, Scripts& scripts, bool quiet);

// Turns check-box or radio widgets on at `state` (none: off), `only` picking
// one widget of a radio group; sets the field's V and every widget's AS.
Written set_states(Document& doc, const Field& field, const std::optional<std::string>& state,
                   std::optional<std::size_t> only);

// The one widget of a radio group to turn on: (found, position).
std::pair<bool, std::size_t> chosen_widget(const Field& field, const std::optional<std::string>& state,
                                           std::optional<std::size_t> only);

// Whether the change would turn a read-only widget on or off.
bool radio_change_blocked(const Field& field, const std::optional<std::string>& state,
                          std::optional<std::size_t> only);

// The reference and its Parent chain, at most `kMaxChainRefs` in all.
std::vector<ObjRef> field_chain(const Document& doc, ObjRef reference);

// Whether `key`, found along the Parent chain, is a stream whose text was
// not read: the value exists but is unknown.
bool unread_stream(const Document& doc, ObjRef reference, std::string_view key);

// ---- widget refresh ----

// Visible rows of a list box at most.
inline constexpr std::uint64_t kMaxVisibleRows = 10000;

// Draws fresh normal appearances of every widget of the field showing
// `values`, through the field's kept format script when it has one.
Written redraw(Document& doc, const Field& field, const std::vector<std::string>& values, Scripts& scripts);

// The widget's appearance dictionary with `fresh` merged in: D and R kept
// only for the states of a fresh state dictionary.
dovel_cos::object::Dict merged_appearance(const Document& doc, ObjRef widget, const dovel_cos::object::Dict& fresh);

// (current top, new top) of a list box keeping the selection in view.
std::optional<std::pair<std::uint64_t, std::uint64_t>> widget_scroll(const Widget& widget,
                                                                    const std::vector<std::uint64_t>& selected,
                                                                    std::uint64_t option_count);

// Writes the TI of the field's separate widget dictionaries that have one.
Written scroll_widgets(Document& doc, const Field& field, const std::vector<std::uint64_t>& selected,
                       std::uint64_t option_count);

// Sets NeedAppearances, except on PDF/A documents and where it is set.
Written ask_viewers_to_redraw(Document& doc);

// ---- filling by name ----

struct NamedFields {
    std::vector<Field> fields;
    std::unordered_map<std::string, std::vector<std::size_t>> index;
    // For recalculation passes: the sorted name table (views into `fields`'
    // names), positions by reference, and whether any field calculates.
    calc_order::NameTable table;
    std::unordered_map<ObjRef, std::size_t> by_ref;
    // Positions of the signature fields, whose signing every write checks.
    std::vector<std::size_t> signatures;
    bool calculated = false;

    static NamedFields read(const Document& doc);
    // Builds the indexes again over `fields` as they now are.
    void reindex();
};

// Reads the field's values, selection and widget states again from its
// objects, as the form reader would after a write.
void refresh_values(const Document& doc, Field& field);

// `set_value_with` through a form read once: the fields that the write and
// the recalculation pass changed are read again into `named`, so a run of
// many values never reads the whole form again. With `NoScripts` the result
// is that of `set_value_with`.
Written set_value_in(Document& doc, NamedFields& named, const std::string& name, const FieldValue& value,
                     Scripts& scripts);

// Writes one value under one name: the field that takes it, then its
// namesakes; no recalculation.
Written fill(Document& doc, const std::vector<Field>& fields, const std::vector<std::size_t>& positions,
             const std::string& name, const FieldValue& value, Scripts& scripts);

Written set_value_with(Document& doc, const std::string& name, const FieldValue& value, Scripts& scripts);
Written set_value(Document& doc, const std::string& name, const FieldValue& value);
std::expected<std::vector<Written>, FormError> set_values(
    Document& doc, const std::vector<std::pair<std::string, FieldValue>>& pairs);
// Fills the pairs in order through one name index and recalculates once;
// the first refusal ends it with that refusal (pairs before it stay
// written). A form of many fields filled at once reads the form once.
Written set_values_in_order(Document& doc, const std::vector<std::pair<std::string, FieldValue>>& pairs,
                            Scripts& scripts);

// ---- recalculation ----

// Values one pass reads for its built-in calculations at most; past it the
// remaining built-in calculations give no result.
inline constexpr std::uint64_t kMaxPassValues = 67'108'864;

// One pass over the calculated fields in calculation order; the count of
// fields written. With `touched`, written fields are collected there
// instead of being redrawn.
std::expected<std::uint64_t, FormError> recalculate_values(Document& doc, Scripts& scripts, RefSet* touched);
// The same pass over a form index kept in step with its writes.
std::expected<std::uint64_t, FormError> recalculate_in(Document& doc, NamedFields& named, Scripts& scripts);
std::expected<std::uint64_t, FormError> recalculate(Document& doc);
std::expected<std::uint64_t, FormError> recalculate_with(Document& doc, Scripts& scripts);

// Names of the fields of `after` whose calculation differs from the field
// with the same reference in `before`.
std::vector<std::string> calculations_changed(const std::vector<Field>& before, const std::vector<Field>& after);

// False when the field's default is a stream that could not be read.
bool default_value_known(const Document& doc, const Field& field);

// ---- reset ----

// (fields reset, fields recalculation wrote).
std::expected<std::pair<std::uint64_t, std::uint64_t>, FormError> reset_with_formatting(
    Document& doc, const std::optional<std::vector<std::string>>& names, Scripts& scripts,
    bool calculate_with_scripts);
std::expected<std::pair<std::uint64_t, std::uint64_t>, FormError> reset_with_counts(
    Document& doc, const std::optional<std::vector<std::string>>& names);
std::expected<std::uint64_t, FormError> reset(Document& doc, const std::optional<std::vector<std::string>>& names);

}  // namespace dovel_forms::values
