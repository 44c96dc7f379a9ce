/*
 * Builds the information report by reading one document model and turning it into plain JSON
 * values. Small helpers map absent optionals and non-finite numbers to null, list builders return
 * arrays in the model's own order, and info() puts their results together with values asked of the
 * document itself. Page and layer indexes count from 0 in the model and from 1 in the report. A
 * page or layer number past its list is still reported.
 */
#include "automation/info.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <variant>

#include "automation/destinations.h"
#include "automation/summary.h"

namespace dovel_automation::json {

namespace {

using Json = nlohmann::json;
namespace model = dovel_render::inspect::model;

// Absent and empty stay apart: no value gives null, an empty string gives "".
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// JSON has no infinity or NaN. Making them null here also keeps two reports comparable, since a
// NaN is unequal even to itself.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

Json rect_json(const model::Rect4& r) {
    Json out = Json::array();
    // Widening a float to double is exact but shows the float's rounding: 10.5f stays 10.5, while
    // 595.28f does not equal the double 595.28.
    for (const float v : r) out.push_back(finite_or_null(static_cast<double>(v)));
    return out;
}

// A page past the list counts as unrotated, so an item with a bad page index still gets a
// rectangle.
std::uint16_t rotation_of(const DocInfo& info, std::size_t page) {
    return page < info.pages.size() ? info.pages[page].rotation : 0;
}

Json pages(const DocInfo& info) {
    Json out = Json::array();
    std::uint64_t n = 0;
    for (const auto& p : info.pages) {
        // Each inner pair starts with a string, which is what makes nlohmann read the braces as an
        // object and not as an array of arrays.
        out.push_back({{"height", finite_or_null(p.height)},
                       {"label", p.label},
                       {"page", ++n},
                       {"rotation", p.rotation},
                       {"width", finite_or_null(p.width)}});
    }
    return out;
}

Json annotations(const DocInfo& info) {
    Json out = Json::array();
    for (const auto& a : info.annotations) {
        // The order matters: shown_rect settles in user space where the annotation appears on a
        // page of this rotation, and view_rect then moves that result into the page's view.
        const auto shown = a.shown_rect(rotation_of(info, a.page));
        out.push_back({{"author", text_or_null(a.author)},
                       {"contents", text_or_null(a.contents)},
                       {"in_reply_to", text_or_null(a.reply_to_name)},
                       {"modified", text_or_null(a.modified)},
                       {"name", text_or_null(a.name)},
                       {"page", a.page + 1},
                       {"rect", rect_json(view_rect(info.pages, a.page, shown))},
                       {"type", a.subtype}});
    }
    return out;
}

// Without a default label, compilers that check switches can point out a new kind. A value outside
// the enumerators falls through to "Unknown" too.
const char* kind_text(model::FieldKind kind) {
    switch (kind) {
        case model::FieldKind::Text: return "Text";
        case model::FieldKind::CheckBox: return "CheckBox";
        case model::FieldKind::Radio: return "Radio";
        case model::FieldKind::PushButton: return "PushButton";
        case model::FieldKind::Combo: return "Combo";
        case model::FieldKind::List: return "List";
        case model::FieldKind::Signature: return "Signature";
        case model::FieldKind::Unknown: break;
    }
    return "Unknown";
}

Json fields(const DocInfo& info) {
    Json out = Json::array();
    for (const auto& f : info.fields) {
        // The test on f.page is for presence, not for the number: page index 0 gives 1, and no
        // page gives null.
        out.push_back({{"has_actions", f.has_actions},
                       {"kind", kind_text(f.kind)},
                       {"name", f.name},
                       {"page", f.page ? Json(*f.page + 1) : Json(nullptr)},
                       {"tooltip", text_or_null(f.tooltip)},
                       {"value", text_or_null(f.value)}});
    }
    return out;
}

Json links(const DocInfo& info) {
    Json out = Json::array();
    for (const auto& l : info.links) {
        out.push_back({{"page", l.page + 1},
                       {"rect", rect_json(view_rect(info.pages, l.page, l.rect))},
                       {"target", link_target(l.target, info.layers)}});
    }
    return out;
}

Json layers(const DocInfo& info) {
    Json out = Json::array();
    for (const auto& l : info.layers) {
        // An entry's place in this array, counted from 1, is the number that layer_order gives as
        // "layer".
        out.push_back({{"initial", l.default_visible}, {"name", l.name}, {"visible", l.visible}});
    }
    return out;
}

Json layer_order(const DocInfo& info) {
    Json out = Json::array();
    for (const auto& row : info.layer_order) {
        if (const auto* label = std::get_if<std::string>(&row.kind)) {
            out.push_back({{"depth", row.depth}, {"label", *label}});
        } else {
            // The index is not certain to be in range. With 5 layers, index 7 gives layer 8 and a
            // null name, and index 1 gives layer 2 and that layer's name.
            const std::size_t index = std::get<std::size_t>(row.kind);
            out.push_back({{"depth", row.depth},
                           {"layer", index + 1},
                           {"name", index < info.layers.size() ? Json(info.layers[index].name) : Json(nullptr)}});
        }
    }
    return out;
}

const char* style_text(model::TransitionStyle style) {
    switch (style) {
        case model::TransitionStyle::Split: return "Split";
        case model::TransitionStyle::Blinds: return "Blinds";
        case model::TransitionStyle::Box: return "Box";
        case model::TransitionStyle::Wipe: return "Wipe";
        case model::TransitionStyle::Dissolve: return "Dissolve";
        case model::TransitionStyle::Glitter: return "Glitter";
        case model::TransitionStyle::R: return "R";
        case model::TransitionStyle::Fly: return "Fly";
        case model::TransitionStyle::Push: return "Push";
        case model::TransitionStyle::Cover: return "Cover";
        case model::TransitionStyle::Uncover: return "Uncover";
        case model::TransitionStyle::Fade: return "Fade";
    }
    // Reached only by a value outside the enumerators; transitions() then writes null.
    return nullptr;
}

Json transitions(const DocInfo& info) {
    Json out = Json::array();
    for (const auto& t : info.transitions) {
        // The style may be null here because it is absent or has no text. It is tested again
        // before it becomes JSON, since a string cannot be built from a null pointer.
        const char* style = t.style ? style_text(*t.style) : nullptr;
        out.push_back({{"direction", t.direction ? Json(*t.direction) : Json(nullptr)},
                       {"display", t.advance ? finite_or_null(*t.advance) : Json(nullptr)},
                       {"duration", finite_or_null(t.duration)},
                       {"horizontal", t.horizontal},
                       {"inward", t.inward},
                       {"opaque", t.opaque},
                       {"page", t.page + 1},
                       {"scale", finite_or_null(t.scale)},
                       {"style", style ? Json(style) : Json(nullptr)}});
    }
    return out;
}

Json attachments(const DocInfo& info) {
    Json out = Json::array();
    for (const auto& a : info.attachments) {
        // Only an embedded file has a key; for another kind of source get_if returns null and the
        // key is null.
        const auto* file = std::get_if<model::Attachment::EmbeddedFile>(&a.source);
        out.push_back({{"description", text_or_null(a.description)},
                       {"key", file ? Json(file->key) : Json(nullptr)},
                       {"name", a.name},
                       {"size", a.size ? Json(*a.size) : Json(nullptr)}});
    }
    return out;
}

Json fonts(const DocInfo& info) {
    Json out = Json::array();
    for (const auto& f : info.fonts) {
        out.push_back({{"embedded", f.embedded},
                       {"encoding", text_or_null(f.encoding)},
                       {"kind", f.subtype},
                       {"name", f.name},
                       {"subset", f.subset},
                       {"substitute", text_or_null(f.substitute)},
                       {"substitution", text_or_null(f.reason)}});
    }
    return out;
}

Json portfolio(const DocInfo& info) {
    if (!info.portfolio) return nullptr;
    static constexpr const char* kViews[] = {"details", "tile", "hidden", "custom"};
    const auto& p = *info.portfolio;
    Json initial = nullptr;
    // An initial index past the attachments names nothing and stays null.
    if (p.initial && *p.initial < info.attachments.size()) initial = info.attachments[*p.initial].name;
    // A view number of 4 or more falls back to entry 0, "details", which keeps the lookup inside
    // the array.
    return {{"initial", std::move(initial)}, {"view", kViews[p.view < 4 ? p.view : 0]}};
}

Json open_destination(const DocInfo& info) {
    if (!info.open_destination) return nullptr;
    const auto& [page, view] = *info.open_destination;
    Json destination = nullptr;
    // A page past the list has no PageInfo to convert the view with, so the destination stays null
    // while the page number is still given.
    if (page < info.pages.size()) {
        // The json:: qualifier is needed, because the local variable destination hides the
        // function of that name.
        if (auto d = json::destination(view, info.pages[page])) destination = std::move(*d);
    }
    return {{"destination", std::move(destination)}, {"page", page + 1}};
}

Json custom(const DocInfo& info) {
    Json out = Json::array();
    // Objects in an array, not one object keyed by name, so the source's order and any repeated
    // names come through.
    for (const auto& [name, value] : info.custom_properties) out.push_back({{"name", name}, {"value", value}});
    return out;
}

Json texts(const std::vector<std::string>& list) {
    // Starting from an array makes an empty list come out as []; a default Json would stay null
    // until the first push_back.
    Json out = Json::array();
    for (const auto& t : list) out.push_back(t);
    return out;
}

Json xfa_layout(const dovel_engine::document::Document& doc) {
    if (!doc.xfa_report) return nullptr;
    return {{"fields", doc.xfa_report->fields},
            {"pages", doc.xfa_report->pages},
            {"warnings", texts(doc.xfa_report->warnings)}};
}

}  // namespace

Json info(const dovel_engine::document::Document& doc) {
    const DocInfo& m = doc.info();
    // nlohmann's default object sorts its keys, so the order of the assignments below does not
    // show in the output.
    Json out = Json::object();
    out["annotations"] = annotations(m);
    out["attachments"] = attachments(m);
    out["author"] = text_or_null(m.author);
    out["creator"] = text_or_null(m.creator);
    out["custom"] = custom(m);
    out["document"] = summary(doc);
    out["fields"] = fields(m);
    out["file_size"] = m.file_size;
    out["fonts"] = fonts(m);
    out["has_javascript"] = m.has_javascript;
    out["keywords"] = text_or_null(m.keywords);
    out["layer_order"] = layer_order(m);
    out["layers"] = layers(m);
    out["links"] = links(m);
    out["open_destination"] = open_destination(m);
    out["outline"] = outline(m, m.outline);
    out["outline_more"] = m.outline_more;
    out["pages"] = pages(m);
    out["pdf_version"] = m.version;
    out["portfolio"] = portfolio(m);
    out["producer"] = text_or_null(m.producer);
    out["repairs"] = texts(doc.repair_log());
    // The qualifier is needed here as well: the new variable is already in scope in its own
    // initializer.
    Json security = json::security(doc);
    // The key is added only when the document has a security summary, and before the object is
    // moved into the report.
    if (const auto s = doc.security_summary()) security["opened_as_owner"] = s->full_access;
    out["security"] = std::move(security);
    out["subject"] = text_or_null(m.subject);
    out["tagged"] = m.tagged;
    out["title"] = text_or_null(m.title);
    out["transitions"] = transitions(m);
    out["unreadable_objects"] = texts(doc.unreadable_objects());
    out["warnings"] = texts(m.notes);
    // Three states: null when the model holds no answer, otherwise "dynamic" or "static".
    out["xfa"] = m.xfa_dynamic ? Json(*m.xfa_dynamic ? "dynamic" : "static") : Json(nullptr);
    out["xfa_layout"] = xfa_layout(doc);
    out["xfa_scripts_off"] = doc.xfa_scripts_off;
    // These are the document's own warnings; the plain "warnings" key holds the model's notes.
    out["xfa_warnings"] = texts(doc.warnings);
    return out;
}

}  // namespace dovel_automation::json
