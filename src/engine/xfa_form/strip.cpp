// Taking the XFA out of a form (what is lost with it noted for the user),
// drawing the fields' widgets again after a layout or value change, and the
// warnings for fields whose font can't draw their value.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/edit/run.h"
#include "engine/xfa_form.h"
#include "forms/appearance/toolkit.h"
#include "forms/appearances.h"
#include "forms/author/look.h"
#include "forms/read/reader.h"
#include "forms/utf8.h"
#include "js/xfa/model.h"
#include "xfa/cos_dict.h"
#include "xfa/data/values.h"
#include "xfa/pdf/strip.h"

namespace dovel_engine::xfa_form {

namespace {

using dovel_forms::Field;
using dovel_xfa::data::values::FieldData;

// Whether the field shows a value other than its data.
bool differs(const dovel_cos::document::Document& doc, const Field& field, const FieldData& data,
             const FieldDatum* datum) {
    if (const auto* t = std::get_if<FieldData::Text>(&data.v))
        return lines_of(field.values) != t->text && !dovel_js::xfa::model::trim_space(t->text).empty();
    if (const auto* c = std::get_if<FieldData::Check>(&data.v)) return field.values.empty() == c->on;
    if (const auto* r = std::get_if<FieldData::Radio>(&data.v)) {
        const std::optional<std::string> state =
            field.values.empty() ? std::nullopt : std::optional(field.values.front());
        if (r->value) {
            if (state && *state == radio_button(doc, field, datum, *r->value)) return false;
            if (!datum) return true;
            return dovel_xfa::data::values::radio_dataset_value(doc, *datum, state) != *r->value;
        }
        if (field.values.empty()) return false;
        if (!datum) return true;
        return !dovel_xfa::data::values::radio_dataset_value(doc, *datum, state).empty();
    }
    return false;
}

}  // namespace

std::expected<void, error::EditError> strip_xfa(dovel_cos::document::Document& doc,
                                                edit::run::EditCtx& ctx) {
    // 1-2.
    const auto fields = dovel_forms::read::enumerate(doc).fields;
    const auto data = xfa_field_data(fields);
    std::map<std::string_view, std::size_t> by_name;
    for (std::size_t i = 0; i < fields.size(); ++i) by_name.try_emplace(fields[i].name, i);
    std::uint64_t differing = 0;
    for (const auto& [name, value] : dovel_xfa::data::values::read_values_with(doc, nullptr, data)) {
        auto it = by_name.find(name);
        if (it == by_name.end()) continue;
        if (differs(doc, fields[it->second], value, &data[it->second])) ++differing;
    }
    // 3: on a copy, so that a failure leaves the document as it was.
    auto copy = doc.clone();
    auto stripped = dovel_xfa::pdf::strip::strip(copy);
    if (!stripped) return std::unexpected(error::EditError::message(stripped.error().message()));
    doc = std::move(copy);
    // 4-5.
    for (auto& note : stripped->notes()) ctx.xfa_removals.push_back(std::move(note));
    if (differing > 0) ctx.xfa_removals.push_back(fmt::format(fmt::runtime(kValuesLost), differing));
    return {};
}

std::expected<void, std::string> xfa_redraw(dovel_cos::document::Document& doc) {
    // Drawing changes no font: each form font's metrics are read once for
    // all the fields, as a fill reads them.
    const dovel_forms::appearance::FontCacheScope fonts;
    for (const auto& field : dovel_forms::read::enumerate(doc).fields) {
        if (field.kind == dovel_forms::FieldKind::Signature) {
            const auto object = doc.get(field.reference.num, field.reference.generation);
            const auto* dict = dovel_xfa::dict_of(object.get());
            if (dict && dict->contains("V")) continue;
        }
        if (auto drawn = dovel_forms::author::look::redraw_widgets_of(doc, field, std::nullopt); !drawn)
            return std::unexpected(fmt::format("{}: {}", field.name, drawn.error().message()));
    }
    return {};
}

std::vector<std::string> undrawn_field_warnings(const dovel_cos::document::Document& doc) {
    std::vector<std::string> out;
    for (const auto& [name, c] : dovel_forms::appearances::undrawn_fields(doc)) {
        std::string one;
        dovel_forms::utf8::append(one, c);
        std::string shown = dovel_forms::quote(one);
        shown = shown.substr(1, shown.size() - 2);
        out.push_back(fmt::format(fmt::runtime(kUndrawn), dovel_forms::quote(name), shown,
                                  static_cast<std::uint32_t>(c)));
    }
    return out;
}

}  // namespace dovel_engine::xfa_form
