// Recalculation: one pass over the calculated fields in calculation order.
//
// The built-in calculations read field values through one sorted name index
// per pass (exact names and "name." prefixes by binary search); the index's
// value slots follow the pass's writes, and every value looked at is charged
// to one allowance for the pass.
#include <algorithm>

#include <fmt/format.h>

#include "forms/af/calc.h"
#include "forms/af/number.h"
#include "forms/appearance/toolkit.h"
#include "forms/calc_order.h"
#include "forms/read/reader.h"
#include "forms/values.h"
#include "forms/values/objects.h"

namespace dovel_forms::values {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using scripting::EventKind;

namespace {

// The current field list of a pass with its name index (kept in a
// `NamedFields`, which may outlive the pass) and the pass's allowance of
// values looked at.
class PassFields {
  public:
    explicit PassFields(NamedFields& named) : named_(named) {}

    void replace(std::vector<Field> fields) {
        named_.fields = std::move(fields);
        named_.reindex();
    }

    const std::vector<Field>& list() const { return named_.fields; }
    Field* find(ObjRef ref) {
        auto it = named_.by_ref.find(ref);
        return it == named_.by_ref.end() ? nullptr : &named_.fields[it->second];
    }

    bool spent() const { return spent_; }

    // The first values of the field named `name` and of the fields below
    // it, in form order.
    std::vector<std::string> lookup(std::string_view name) {
        std::vector<std::size_t> found;
        calc_order::for_matches(named_.table, name, [&](std::size_t p) {
            if (used_ >= kMaxPassValues) {
                spent_ = true;
                return false;
            }
            ++used_;
            found.push_back(p);
            return true;
        });
        if (spent_) return {};
        std::sort(found.begin(), found.end());
        std::vector<std::string> out;
        out.reserve(found.size());
        const auto& fields = named_.fields;
        for (auto p : found)
            if (!fields[p].values.empty()) out.push_back(fields[p].values.front());
        return out;
    }

  private:
    NamedFields& named_;
    std::uint64_t used_ = 0;
    bool spent_ = false;
};

// The new value of a calculated field, or none when it keeps its value.
std::expected<std::optional<std::string>, FormError> computed(Document& doc, PassFields& pass, const Field& field,
                                                              const std::string& old, Scripts& scripts) {
    if (field.actions.calculate_text) {
        auto result = scripts.run(EventKind::Calculate, *field.actions.calculate_text, field, old, pass.list(), doc);
        std::optional<std::string> change_value;
        for (const auto& c : result.changes) {
            if (!scripting::targets(c, field)) continue;
            if (c.values) change_value = c.values->empty() ? std::string() : c.values->front();
            break;
        }
        if (auto r = scripting::apply_changes(doc, result.changes, field.name, field.reference, scripts); !r) {
            return std::unexpected(r.error());
        }
        if (!result.changes.empty()) pass.replace(read::fields(doc));
        if (!result.rc) return std::nullopt;
        if (change_value && !result.value_set) return change_value;
        return std::move(result.value);
    }
    if (pass.spent()) return std::nullopt;
    auto v = af::calc::calculate(field.actions.calculation,
                                 [&](std::string_view name) { return pass.lookup(name); });
    if (pass.spent()) return std::nullopt;
    return v;
}

// The field's validation of a value its calculation gave, as viewers run
// it before the value is stored: its range check, then its validate
// script, whose changes to other fields (or to the field's own look) are
// written. The refusal's reason, none when the value is accepted.
std::expected<std::optional<std::string>, FormError> refusal(Document& doc, PassFields& pass, const Field& field,
                                                             const std::string& value, Scripts& scripts) {
    if (field.actions.range)
        if (auto m = af::format::validate(*field.actions.range, value)) return std::optional(std::move(*m));
    if (!field.actions.validate_text || scripts.stopped()) return std::nullopt;
    auto result = scripts.run(EventKind::Validate, *field.actions.validate_text, field, value, pass.list(), doc);
    if (auto r = scripting::apply_changes(doc, result.changes, field.name, field.reference, scripts); !r)
        return std::unexpected(r.error());
    if (!result.changes.empty()) pass.replace(read::fields(doc));
    if (result.rc) return std::nullopt;
    return std::optional(result.message ? *result.message
                                        : fmt::format("The value entered is not valid for the field [ {} ]", field.name));
}

}  // namespace

namespace {

std::expected<std::uint64_t, FormError> pass_over(Document& doc, NamedFields& named, Scripts& scripts,
                                                  RefSet* touched) {
    PassFields pass(named);
    std::vector<ObjRef> refs;
    for (const auto& [position, listed] : calc_order::run_order(doc, pass.list()).order) {
        if (position < pass.list().size()) refs.push_back(pass.list()[position].reference);
    }
    std::uint64_t count = 0;
    for (const ObjRef ref : refs) {
        if (scripts.stopped()) break;
        const Field* listed = pass.find(ref);
        if (!listed) continue;
        const Field field = *listed;
        const std::string old = field.values.empty() ? std::string() : field.values.front();
        auto value = computed(doc, pass, field, old, scripts);
        if (!value) return std::unexpected(value.error());
        if (!*value) continue;
        std::string write = std::move(**value);
        std::optional<std::size_t> option;
        if (field.kind == FieldKind::Combo && !field.options.empty()) {
            for (std::size_t i = 0; i < field.options.size() && !option; ++i)
                if (field.options[i].first == write) option = i;
            for (std::size_t i = 0; i < field.options.size() && !option; ++i)
                if (field.options[i].second == write) option = i;
            if (option) write = field.options[*option].first;
        }
        if (write == old || (field.kind != FieldKind::Text && field.kind != FieldKind::Combo)) continue;
        auto refused = refusal(doc, pass, field, write, scripts);
        if (!refused) return std::unexpected(refused.error());
        if (*refused) {
            scripts.calculation_refused(
                fmt::format(fmt::runtime(scripting::kCalculationRefused), quote(write), quote(field.name), **refused));
            continue;
        }
        auto o = objects::editable(doc, ref);
        if (!o) return std::unexpected(o.error());
        Dict& d = objects::dict_in(*o);
        d.set("V", objects::text(write));
        if (field.kind == FieldKind::Combo) {
            if (option) d.set("I", Object(Array{Object::integer(static_cast<std::int64_t>(*option))}));
            else d.remove("I");
        }
        if (auto r = objects::store(doc, ref, std::move(*o)); !r) return std::unexpected(r.error());
        if (touched) {
            touched->insert(ref);
        } else {
            const Field* now = pass.find(ref);
            if (auto r = redraw(doc, now ? *now : field, {write}, scripts); !r) return std::unexpected(r.error());
        }
        if (Field* now = pass.find(ref)) now->values = {write};
        ++count;
    }
    return count;
}

}  // namespace

std::expected<std::uint64_t, FormError> recalculate_values(Document& doc, Scripts& scripts, RefSet* touched) {
    const appearance::FontCacheScope fonts;
    NamedFields named;
    named.fields = read::fields(doc);
    if (std::none_of(named.fields.begin(), named.fields.end(), calc_order::has_calculation)) return 0;
    named.reindex();
    return pass_over(doc, named, scripts, touched);
}

std::expected<std::uint64_t, FormError> recalculate_in(Document& doc, NamedFields& named, Scripts& scripts) {
    if (!named.calculated) return 0;
    const appearance::FontCacheScope fonts;
    auto n = pass_over(doc, named, scripts, nullptr);
    // The pass wrote V (and I) and redrew what it changed; read those fields
    // again so the index holds what the reader would now give.
    if (n && *n > 0) {
        for (auto& f : named.fields)
            if (calc_order::has_calculation(f)) refresh_values(doc, f);
    }
    return n;
}

std::expected<std::uint64_t, FormError> recalculate(Document& doc) {
    scripting::NoScripts none;
    return recalculate_values(doc, none, nullptr);
}

std::expected<std::uint64_t, FormError> recalculate_with(Document& doc, Scripts& scripts) {
    return recalculate_values(doc, scripts, nullptr);
}

std::vector<std::string> calculations_changed(const std::vector<Field>& before, const std::vector<Field>& after) {
    std::unordered_map<ObjRef, const Field*> by_ref;
    for (const auto& f : before) by_ref.emplace(f.reference, &f);
    std::vector<std::string> out;
    for (const auto& f : after) {
        auto it = by_ref.find(f.reference);
        if (it == by_ref.end()) continue;
        const auto& a = it->second->actions;
        if (a.calculation != f.actions.calculation || a.calculate_text != f.actions.calculate_text) {
            out.push_back(f.name);
        }
    }
    return out;
}

bool default_value_known(const Document& doc, const Field& field) {
    return !field.defaults.empty() || !unread_stream(doc, field.reference, "DV");
}

}  // namespace dovel_forms::values
