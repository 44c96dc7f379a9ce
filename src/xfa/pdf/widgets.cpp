// The keys of each field kind on a widget: field type, values, options,
// button states, radio groups, push-button captions and actions, the date
// scripts, the field nodes above signature fields, and the markers that let
// this program recognise each field again.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "cos/utf8.h"
#include "xfa/data/values.h"
#include "xfa/pdf.h"
#include "xfa/pdf/common.h"
#include "xfa/pdf/markers.h"

namespace dovel_xfa::pdf {

namespace {

namespace items = layout::items;
using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;
using Kind = items::WidgetKind;

Object text_string(std::string_view s) { return Object(PdfString::text(s)); }

// A JavaScript string literal of the text.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    while (!in.empty()) {
        const auto s = dovel_cos::utf8::step(in);
        const char32_t c = s.c;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
            out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
        } else {
            dovel_cos::utf8::append(c, out);
        }
        in = in.subspan(s.used);
    }
    out += '"';
    return out;
}

// The non-empty lines of a text (a carriage return before a line feed dropped).
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) out.push_back(line);
        start = end + 1;
    }
    return out;
}

Object choice_value(std::string_view text, bool multi) {
    if (!multi) return text_string(text);
    const auto lines = lines_of(text);
    if (lines.size() == 1) return text_string(lines[0]);
    Array a;
    for (const auto l : lines) a.push_back(text_string(l));
    return Object(std::move(a));
}

void set_align(Dict& dict, std::uint8_t align) {
    if (align == 1 || align == 2) dict.set("Q", Object::integer(align));
}

// Two empty appearance forms of the widget's size under /N.
Object on_off_appearance(dovel_cos::document::Document& doc, const items::Widget& w,
                         const std::string& on) {
    Dict normal;
    normal.set(on, common::empty_form(doc, w.rect.w, w.rect.h));
    normal.set("Off", common::empty_form(doc, w.rect.w, w.rect.h));
    Dict ap;
    ap.set("N", Object(std::move(normal)));
    return Object(std::move(ap));
}

std::vector<std::string_view> som_steps(std::string_view som) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = som.find('.', start);
        out.push_back(som.substr(start, dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
        if (out.size() > kMaxSignatureSteps) break;
    }
    return out;
}

}  // namespace

std::string Emitter::da(const items::Style& style) {
    return fmt::format("/{} {} Tf {} rg", common::face_name(style.family, style.bold, style.italic),
                       common::n(style.size), common::rgb(style.color));
}

std::expected<KindResult, XfaError> Emitter::populate_widget_kind(const items::Widget& w, Dict& dict,
                                                                 Dict& mk) {
    KindResult out;
    const bool radio_or_button = std::holds_alternative<Kind::Radio>(w.kind.v) ||
                                 std::holds_alternative<Kind::Button>(w.kind.v);
    if (w.read_only) out.flags |= kReadOnly;
    if (w.required && !radio_or_button) out.flags |= kRequired;

    const auto text_kind = [&](bool password, const Kind::Date* date) {
        dict.set("FT", Object::name("Tx"));
        if (w.multiline) out.flags |= kMultiline;
        if (password) out.flags |= kPassword;
        if (w.no_scroll) out.flags |= kDoNotScroll;
        if (w.max_chars)
            dict.set("MaxLen", Object::integer(static_cast<std::int64_t>(std::min(*w.max_chars, kMaxMaxLen))));
        set_align(dict, w.align);
        if (w.value) dict.set("V", text_string(*w.value));
        if (w.default_) dict.set("DV", text_string(*w.default_));
        if (date) {
            markers::set_flag(dict, markers::kDate);
            const std::string format = quoted(date->format);
            Dict aa;
            aa.set("F", common::js_action(fmt::format("AFDate_FormatEx({});", format)));
            aa.set("K", common::js_action(fmt::format("AFDate_KeystrokeEx({});", format)));
            dict.set("AA", Object(std::move(aa)));
        }
        out.own_field = true;
    };

    if (std::holds_alternative<Kind::Text>(w.kind.v)) {
        text_kind(false, nullptr);
    } else if (std::holds_alternative<Kind::Password>(w.kind.v)) {
        text_kind(true, nullptr);
    } else if (const auto* date = std::get_if<Kind::Date>(&w.kind.v)) {
        text_kind(false, date);
    } else if (const auto* choice = std::get_if<Kind::Choice>(&w.kind.v)) {
        dict.set("FT", Object::name("Ch"));
        if (!choice->list) {
            out.flags |= kCombo;
            if (choice->editable) out.flags |= kEdit;
        }
        if (choice->multi) out.flags |= kMultiSelect;
        Array opt;
        opt.reserve(choice->options.size());
        for (const auto& [exported, shown] : choice->options)
            if (exported == shown)
                opt.push_back(text_string(shown));
            else
                opt.push_back(Object(Array{text_string(exported), text_string(shown)}));
        dict.set("Opt", Object(std::move(opt)));
        set_align(dict, w.align);
        if (w.value) {
            dict.set("V", choice_value(*w.value, choice->multi));
            if (choice->multi) {
                std::set<std::int64_t> chosen;
                for (const auto line : lines_of(*w.value))
                    for (std::size_t i = 0; i < choice->options.size(); ++i)
                        if (choice->options[i].first == line) {
                            chosen.insert(static_cast<std::int64_t>(i));
                            break;
                        }
                if (!chosen.empty()) {
                    Array indices;
                    for (const auto i : chosen) indices.push_back(Object::integer(i));
                    dict.set("I", Object(std::move(indices)));
                }
            }
        }
        if (w.default_) dict.set("DV", choice_value(*w.default_, choice->multi));
        out.own_field = true;
    } else if (std::holds_alternative<Kind::Signature>(w.kind.v)) {
        dict.set("FT", Object::name("Sig"));
        if (const auto kept = signed_.find(w.som); kept != signed_.end()) {
            dict.set("V", kept->second.value);
            if (kept->second.appearance) dict.set("AP", *kept->second.appearance);
            out.flags |= kReadOnly;
        }
        out.parent = signature_parent(w.som, dict);
        out.own_field = !out.parent;
    } else if (std::holds_alternative<Kind::Image>(w.kind.v)) {
        dict.set("FT", Object::name("Btn"));
        out.flags |= kPushbutton;
        markers::set_flag(dict, markers::kImage);
        out.own_field = true;
    } else if (const auto* check = std::get_if<Kind::Check>(&w.kind.v)) {
        dict.set("FT", Object::name("Btn"));
        const std::string on = common::state_name(check->on);
        dict.set("V", Object::name(w.value ? on : "Off"));
        dict.set("AS", Object::name(w.value ? on : "Off"));
        if (w.default_ && data::values::is_on(*w.default_, on)) dict.set("DV", Object::name(on));
        dict.set("AP", on_off_appearance(doc, w, on));
        markers::set_items(dict, w.items);
        out.own_field = true;
    } else if (const auto* radio = std::get_if<Kind::Radio>(&w.kind.v)) {
        auto joined = join_radio_group(w, *radio, dict);
        if (!joined) return std::unexpected(std::move(joined.error()));
    } else if (const auto* button = std::get_if<Kind::Button>(&w.kind.v)) {
        dict.set("FT", Object::name("Btn"));
        mk.set("CA", text_string(button->caption));
        out.flags |= kPushbutton;
        if (w.action) {
            const auto named = [](std::string_view n) {
                Dict a;
                a.set("S", Object::name("Named"));
                a.set("N", Object::name(n));
                return a;
            };
            std::optional<Dict> action;
            std::visit(
                [&](const auto& a) {
                    using A = std::decay_t<decltype(a)>;
                    if constexpr (std::is_same_v<A, items::Action::Script>) {
                        markers::set_flag(dict, markers::kClick);
                    } else if constexpr (std::is_same_v<A, items::Action::Reset>) {
                        action.emplace();
                        action->set("S", Object::name("ResetForm"));
                    } else if constexpr (std::is_same_v<A, items::Action::Print>) {
                        action = named("Print");
                    } else if constexpr (std::is_same_v<A, items::Action::SaveAs>) {
                        action = named("SaveAs");
                    } else {
                        action.emplace();
                        action->set("S", Object::name("URI"));
                        action->set("URI", Object(PdfString::from_bytes(a.url)));
                    }
                },
                w.action->v);
            if (action) dict.set("A", Object(std::move(*action)));
        }
        out.own_field = true;
    }
    return out;
}

std::expected<void, XfaError> Emitter::join_radio_group(const items::Widget& w,
                                                        const items::WidgetKind::Radio& radio,
                                                        Dict& dict) {
    auto group = radios.find(radio.group);
    if (group == radios.end()) {
        Dict g;
        g.set("FT", Object::name("Btn"));
        g.set("Ff", Object::integer(static_cast<std::int64_t>(kRadio | kNoToggleToOff |
                                                              (w.required ? kRequired : 0))));
        g.set("T", text_string(radio.group));
        g.set("V", Object::name("Off"));
        g.set("DA", Object(PdfString::from_bytes(da(w.style))));
        g.set("Kids", Object(Array{}));
        const std::size_t dot = w.som.rfind('.');
        markers::set_text(g, markers::kSom,
                          dot == std::string::npos ? std::string_view(w.som)
                                                   : std::string_view(w.som).substr(0, dot));
        const ObjRef ref{doc.add(Object(std::move(g))), 0};
        fields.push_back(ref);
        ++field_count;
        group = radios.emplace(radio.group, std::pair{ref, std::vector<ObjRef>{}}).first;
    } else if (w.required) {
        const ObjRef ref = group->second.first;
        auto marked = doc.update_dict(ref, [](Dict& g) {
            const std::int64_t ff = g.get("Ff") && g.get("Ff")->kind() == Object::Kind::Integer
                                        ? *g.get("Ff")->as_int()
                                        : 0;
            g.set("Ff", Object::integer(ff | static_cast<std::int64_t>(kRequired)));
        });
        if (!marked) return std::unexpected(XfaError::cos(std::move(marked.error())));
    }
    const std::string on = common::state_name(radio.on);
    dict.set("Parent", Object(group->second.first));
    markers::set_text(dict, markers::kOn, radio.on);
    dict.set("AS", Object::name(w.value ? on : "Off"));
    dict.set("AP", on_off_appearance(doc, w, on));
    if (w.value) radio_states.insert_or_assign(radio.group, on);
    dict.remove("DA");
    return {};
}

std::optional<std::string> Emitter::signature_parent(std::string_view som, Dict& dict) {
    const auto steps = som_steps(som);
    if (steps.size() < 2 || steps.size() > kMaxSignatureSteps ||
        std::any_of(steps.begin(), steps.end(), [](std::string_view s) { return s.empty(); }))
        return std::nullopt;
    std::string prefix;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i) prefix += '.';
        prefix += steps[i];
        const bool whole = i + 1 == steps.size();
        if (!whole && parents.contains(prefix)) continue;
        if (names.contains(prefix)) return std::nullopt;
    }
    std::string full;
    std::optional<ObjRef> previous;
    std::string previous_name;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        full = i ? fmt::format("{}.{}", previous_name, steps[i]) : std::string(steps[i]);
        if (const auto found = parents.find(full); found != parents.end()) {
            previous = found->second.first;
        } else {
            Dict node;
            node.set("T", text_string(steps[i]));
            node.set("Kids", Object(Array{}));
            markers::set_flag(node, markers::kNode);
            if (previous) node.set("Parent", Object(*previous));
            const ObjRef ref{doc.add(Object(std::move(node))), 0};
            const auto above = i ? parents.find(previous_name) : parents.end();
            if (above != parents.end())
                above->second.second.push_back(ref);
            else
                fields.push_back(ref);
            parents.emplace(full, std::pair{ref, std::vector<ObjRef>{}});
            names.insert(full);
            previous = ref;
        }
        previous_name = full;
    }
    dict.set("T", text_string(steps.back()));
    dict.set("Parent", Object(*previous));
    return previous_name;
}

}  // namespace dovel_xfa::pdf
