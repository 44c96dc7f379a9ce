// Values between an XFA form's datasets and its AcroForm fields: the field
// data handed to the data layer, values copied from the datasets into the
// fields (at open and after the datasets changed), the fields' values
// written back into the datasets on saving, and the document's XFA state
// refreshed from the layout marker after every edit.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/edit/run.h"
#include "engine/editing.h"
#include "engine/xfa/runner.h"
#include "engine/xfa_form.h"
#include "forms/read/reader.h"
#include "forms/scripting.h"
#include "forms/values.h"
#include "js/xfa/model.h"
#include "xfa/data/values.h"
#include "xfa/data/write.h"
#include "xfa/pdf/strip.h"

namespace dovel_engine::xfa_form {

namespace {

using dovel_forms::Field;
using dovel_forms::FieldKind;
using dovel_forms::FieldValue;
using dovel_js::xfa::model::trim_space;
using dovel_xfa::data::values::FieldData;

// The export value of the first option whose export value or display text
// is the text; the text itself when none is.
std::string option_for(const Field& field, std::string_view text) {
    // With an option exported as "1" and shown as "One", both texts give "1". Options are tried in
    // order, so an earlier display text wins over a later export value.
    for (const auto& [exported, shown] : field.options) {
        if (exported == text || shown == text) return exported;
    }
    return std::string(text);
}

// The change that brings the field to the datasets' value, if any.
std::optional<FieldValue> change_for(const dovel_cos::document::Document& doc, const Field& field,
                                     const FieldData& data, const FieldDatum* datum) {
    // Each branch first compares with what the field holds and returns none when they agree, so
    // that xfa_values_from_datasets writes only real changes.
    if (const auto* t = std::get_if<FieldData::Text>(&data.v)) {
        if (field.kind == FieldKind::Combo || field.kind == FieldKind::List) {
            std::vector<std::string> chosen;
            if ((field.flags & dovel_forms::kFlagMultiSelect) != 0) {
                std::string_view rest = t->text;
                while (true) {
                    // On the last line find gives npos, and substr then takes all that is left;
                    // the loop ends only after that line was handled. "a", a blank line and " b "
                    // give the choices "a" and "b".
                    const std::size_t lf = rest.find('\n');
                    const std::string_view line = trim_space(rest.substr(0, lf));
                    if (!line.empty()) chosen.push_back(option_for(field, line));
                    if (lf == std::string_view::npos) break;
                    rest.remove_prefix(lf + 1);
                }
            } else {
                chosen.push_back(option_for(field, trim_space(t->text)));
            }
            // Compares the lists in order: the same choices in another order count as a change.
            if (field.values == chosen) return std::nullopt;
            return FieldValue{FieldValue::Choice{std::move(chosen)}};
        }
        // Joined the same way as in xfa_field_data, and compared without trimming, so a difference
        // in spaces alone is a change.
        if (lines_of(field.values) == t->text) return std::nullopt;
        return FieldValue{FieldValue::Text{t->text}};
    }
    if (const auto* c = std::get_if<FieldData::Check>(&data.v)) {
        // The negation binds before the comparison: a box with any value counts as on, and no
        // change is needed when that equals the data's state.
        if (!field.values.empty() == c->on) return std::nullopt;
        return FieldValue{FieldValue::Check{c->on}};
    }
    if (const auto* r = std::get_if<FieldData::Radio>(&data.v)) {
        if (!r->value) {
            if (field.values.empty()) return std::nullopt;
            return FieldValue{FieldValue::Radio{std::nullopt}};
        }
        // The datasets hold an item while the field holds a button's state, so the item is
        // translated before the two are compared.
        std::string state = radio_button(doc, field, datum, *r->value);
        if (!field.values.empty() && field.values.front() == state) return std::nullopt;
        return FieldValue{FieldValue::Radio{std::move(state)}};
    }
    return std::nullopt;
}

// The value that empties a field, none for buttons and signatures.
std::optional<FieldValue> empty_value(FieldKind kind) {
    switch (kind) {
        case FieldKind::Text: return FieldValue{FieldValue::Text{""}};
        case FieldKind::CheckBox: return FieldValue{FieldValue::Check{false}};
        case FieldKind::Radio: return FieldValue{FieldValue::Radio{std::nullopt}};
        // A choice field is emptied by an empty list of choices, not by one empty text.
        case FieldKind::Combo:
        case FieldKind::List: return FieldValue{FieldValue::Choice{}};
        default: return std::nullopt;
    }
}

// Lays the form out again and, after an import, runs its calculations;
// the first error text.
std::optional<std::string> run_again(dovel_cos::document::Document& doc, edit::run::EditCtx& ctx,
                                     bool import) {
    // The session goes into the run here and is taken back below, so that what one run leaves in
    // it reaches the next.
    xfa::RunContext run;
    run.session = ctx.xfa_state.session;
    run.time_scale = ctx.script_time_scale;
    std::optional<std::string> failure;
    {
        // The inner block ends the runner's life before the session, output and failures are taken
        // out of the run.
        xfa::Runner runner(doc, ctx.xfa_template, run, kDataChangeMillis);
        if (auto r = runner.relayout(); !r) {
            // The steps form one chain: the first failure skips the rest, so finish is reached
            // only after a good layout and, for an import, good calculations. The result variable
            // is reused for the calculations' outcome.
            failure = std::move(r.error());
        } else if (import && !(r = runner.calculates())) {
            failure = std::move(r.error());
        } else if (auto done = std::move(runner).finish(); !done) {
            failure = std::move(done.error());
        }
    }
    // Done after a failure too, so that output and script warnings from before it still reach the
    // user.
    ctx.xfa_state.session = run.session;
    ctx.script_output.append(std::move(run.output));
    for (auto& warning : run.script_failures) js::add_once(ctx.script_failures, std::move(warning));
    return failure;
}

}  // namespace

// No values and a single empty value both give an empty text, so comparisons made through this
// treat them alike.
std::string lines_of(const std::vector<std::string>& values) {
    return fmt::format("{}", fmt::join(values, "\n"));
}

// The result has one entry per field in the same order, signatures and buttons included: callers
// use a field's index to find its entry, so none may be left out.
std::vector<FieldDatum> xfa_field_data(const std::vector<Field>& fields) {
    std::vector<FieldDatum> out;
    out.reserve(fields.size());
    for (const auto& f : fields) {
        FieldDatum d;
        d.name = f.name;
        d.reference = f.reference;
        switch (f.kind) {
            case FieldKind::Text:
            case FieldKind::Combo:
            // Several selections become lines of one text, the form change_for splits again for
            // multi-select fields.
            case FieldKind::List: d.data.v = FieldData::Text{lines_of(f.values)}; break;
            case FieldKind::CheckBox: d.data.v = FieldData::Check{!f.values.empty()}; break;
            case FieldKind::Radio:
                // Only the first value counts as the selected state.
                d.data.v = FieldData::Radio{f.values.empty() ? std::nullopt
                                                             : std::optional(f.values.front())};
                break;
            default: d.data.v = FieldData::NoValue{}; break;
        }
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<FieldDatum> xfa_field_data(const dovel_cos::document::Document& doc) {
    return xfa_field_data(dovel_forms::read::enumerate(doc).fields);
}

// Goes from the most specific source to the least: the data layer's mapping, the option paired
// with a widget, the field's own lookup, and last the item itself. The caller thus gets a text in
// every case, even for an item no button matches.
std::string radio_button(const dovel_cos::document::Document& doc, const Field& field,
                         const FieldDatum* datum, std::string_view item) {
    // 1.
    if (datum) {
        if (auto state = dovel_xfa::data::values::radio_state_for_item(doc, *datum, item)) return *state;
    }
    // 2.
    if ((field.kind == FieldKind::CheckBox || field.kind == FieldKind::Radio) &&
        !field.options.empty() && field.options.size() == field.widgets.size()) {
        // Options and widgets are paired by index, which the equal sizes checked above allow: if
        // the second option exports "B" and the second widget's on state is "1", item "B" gives
        // "1".
        for (std::size_t i = 0; i < field.options.size(); ++i) {
            if (field.options[i].first != item) continue;
            if (field.widgets[i].on_state) return *field.widgets[i].on_state;
            // Only the first matching option is considered; if its widget has no on state, the
            // field's own lookup below decides.
            break;
        }
    }
    // 3-4.
    if (auto state = field.state_for(item)) return *state;
    return std::string(item);
}

// Returns the names of the fields that were written. The list is empty both when everything
// already agreed and when the write failed.
std::vector<std::string> xfa_values_from_datasets(dovel_cos::document::Document& doc,
                                                  const dovel_xfa::packets::Packets* packets) {
    // 1.
    const auto fields = dovel_forms::read::enumerate(doc).fields;
    const auto data = xfa_field_data(fields);
    std::map<std::string_view, std::size_t> by_name;
    // The keys are views into the names held by fields, which must stay alive and unchanged while
    // the map is used. For a repeated name the first field is kept.
    for (std::size_t i = 0; i < fields.size(); ++i) by_name.try_emplace(fields[i].name, i);
    const auto read = dovel_xfa::data::values::read_values_with(doc, nullptr, data, packets);
    // 2.
    std::vector<std::pair<std::string, FieldValue>> changes;
    // Changes are gathered first and written in one call, so each comparison is against the values
    // read at the start.
    for (const auto& [name, value] : read) {
        auto it = by_name.find(name);
        if (it == by_name.end()) continue;
        const FieldDatum* datum = &data[it->second];
        if (auto change = change_for(doc, fields[it->second], value, datum))
            changes.emplace_back(name, std::move(*change));
    }
    if (changes.empty()) return {};
    // 3.
    auto written = dovel_forms::values::set_values(doc, changes);
    if (!written) return {};
    std::vector<std::string> out;
    // The result runs parallel to the changes, with a flag for each; only names whose flag is set
    // are reported.
    for (std::size_t i = 0; i < changes.size() && i < written->size(); ++i) {
        if ((*written)[i]) out.push_back(changes[i].first);
    }
    return out;
}

// The order matters: the layout and calculations come first, then the fields take the datasets'
// values, and only then are fields without data emptied.
void xfa_after_data_change(dovel_cos::document::Document& doc, edit::run::EditCtx& ctx,
                           bool import) {
    // 1.
    if (ctx.xfa_template) {
        std::optional<std::string> failure;
        try {
            failure = run_again(doc, ctx, import);
        } catch (const std::exception& e) {
            // An exception becomes an ordinary failure text, so that the fields are still brought
            // in line with the datasets below.
            failure = fmt::format(fmt::runtime(kLayoutFailed), e.what());
        } catch (...) {
            failure = fmt::format(fmt::runtime(kLayoutFailed), "unknown error");
        }
        // The calculations' run could not finish: the edit says so.
        if (failure) {
            // Copied here because the next line moves the text away.
            js::add_once(ctx.script_failures, *failure);
            ctx.xfa_notes.push_back(std::move(*failure));
        }
    }
    // 2.
    const auto set = xfa_values_from_datasets(doc);
    if (!set.empty()) ctx.notes.push_back(fmt::format(fmt::runtime(kValuesTaken), set.size()));
    // 3.
    if (!import || ctx.xfa_template) return;
    // Reached only for an import without a template. The fields are read again because the step
    // above may have filled some, and the test on their values below must see that.
    const auto fields = dovel_forms::read::enumerate(doc).fields;
    std::set<std::string> held;
    // Names the datasets give a value for; these fields were dealt with above and must not be
    // emptied.
    for (auto& [name, value] : dovel_xfa::data::values::read_values_with(doc, nullptr, xfa_field_data(fields)))
        held.insert(name);
    dovel_forms::scripting::NoScripts none;
    for (const auto& f : fields) {
        if (held.contains(f.name) || f.values.empty()) continue;
        const auto empty = empty_value(f.kind);
        if (!empty) continue;
        // A field that can't be emptied leaves a note and the loop goes on with the others.
        if (auto w = dovel_forms::values::set_value_with(doc, f.name, *empty, none); !w)
            ctx.xfa_notes.push_back(fmt::format(fmt::runtime(kNotEmptied), f.name, w.error().message()));
    }
}

// The state is both input and output: the writer gets the reference from earlier calls, and the
// caller has to keep the updated one for the next.
std::expected<std::vector<std::string>, std::string> xfa_sync_datasets(
    dovel_cos::document::Document& doc, const dovel_xfa::model::Template* form,
    std::optional<dovel_cos::object::ObjRef>& state) {
    auto written = dovel_xfa::data::write::write_datasets_with(doc, form, xfa_field_data(doc), state);
    if (!written) return std::unexpected(written.error().message());
    // Replaced only when the writer names a stream; otherwise the earlier reference stays.
    if (written->stream) state = written->stream;
    return std::move(written->warnings);
}

void sync_xfa_state(document::Document& doc) {
    // 1-2.
    if (!doc.editor) return;
    // The marker in the document itself decides, not the edit just made, so the state follows the
    // document whichever way it changed.
    auto marker = dovel_xfa::pdf::strip::existing_layout(doc.editor->cos);
    const auto removed = [](const std::string& w) {
        return w.starts_with(session::editing::kXfaRemoved);
    };
    // 3.
    // Only a form whose layout was taken out sheds its notices: a document
    // that never had a layout (any plain PDF, or a form whose layout
    // failed) keeps its own warnings through every refresh.
    if (!marker) {
        // Has to be read before the reset on the next line, which would make it false every time.
        const bool had_layout = doc.xfa_report.has_value();
        doc.xfa_report.reset();
        doc.xfa_template.reset();
        // Keeps the removal notices and drops the rest. On the next refresh there is no report any
        // more, so later warnings stay.
        if (had_layout) std::erase_if(doc.warnings, [&](const std::string& w) { return !removed(w); });
        return;
    }
    // 4-5.
    if (!doc.xfa_report) {
        // A layout is there but no report was held, so notices that the XFA was removed no longer
        // hold. The template is built again only if none is held and scripts aren't off.
        std::erase_if(doc.warnings, removed);
        if (!doc.xfa_template && !doc.xfa_scripts_off)
            doc.xfa_template = xfa::template_with_scripts(doc.editor->cos);
    }
    // Replaced on every refresh that finds a marker, so the report matches the current layout.
    // This has to follow the test above, which relies on the old report.
    doc.xfa_report = std::move(*marker);
}

}  // namespace dovel_engine::xfa_form
