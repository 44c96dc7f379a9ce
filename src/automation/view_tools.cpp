/*
 * Carries out the two display tools: each takes the document from the arguments, checks the other
 * arguments, hands the new setting to the session and reports the resulting state. The session's
 * setter tells whether anything changed, and only then is the kept page renderer dropped. Each
 * refusal returns before the setter is called, so a refused call leaves the display as it was.
 */
#include "automation/view_tools.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "automation/args.h"

namespace dovel_automation::view_tools {

namespace {

using Json = nlohmann::json;
using Args = json::Args;
using dovel_engine::session::DocId;

// Used in the refusal of a missing mode; which modes are accepted is decided by
// ReadingColors::parse, so the two must be kept in step.
constexpr const char* kModes = "off, black-on-white, white-on-black, yellow-on-black, green-on-black, custom";

// Layers keep the order of doc.info(), so an entry's place in this list plus one is the position
// layer_set accepts. Layers that share a name stay separate entries.
Json layer_list(const dovel_engine::document::Document& doc) {
    Json layers = Json::array();
    for (const auto& l : doc.info().layers) layers.push_back({{"name", l.name}, {"visible", l.visible}});
    return {{"layers", std::move(layers)}};
}

// The positions "layer" selects: a 1-based position, or every layer of
// exactly that name.
std::expected<std::vector<std::size_t>, ToolError> selected(const Json& layer,
                                                            const dovel_engine::document::Document& doc) {
    const auto& layers = doc.info().layers;
    std::vector<std::size_t> out;
    // A string is taken as a name even when it holds digits: "2" does not select the second layer.
    if (layer.is_string()) {
        const auto& name = layer.get_ref<const std::string&>();
        for (std::size_t i = 0; i < layers.size(); ++i) {
            if (layers[i].name == name) out.push_back(i);
        }
    } else if (layer.is_number_unsigned() || (layer.is_number_integer() && layer.get<std::int64_t>() >= 0)) {
        const auto n = layer.get<std::uint64_t>();
        // Position 0 or one past the end adds nothing and falls through to the refusal that lists
        // the names; with three layers, 3 gives index 2 and 4 gives none.
        if (n >= 1 && n <= layers.size()) out.push_back(static_cast<std::size_t>(n - 1));
    } else {
        return std::unexpected(
            ToolError::argument("layer must be a layer name or its 1-based position in doc_info's layers"));
    }
    if (!out.empty()) return out;
    if (layers.empty()) return std::unexpected(ToolError::argument("the document has no layers"));
    std::string names;
    for (const auto& l : layers) {
        if (!names.empty()) names += ", ";
        names += l.name;
    }
    return std::unexpected(ToolError::argument(fmt::format("no such layer; the document's layers are: {}", names)));
}

}  // namespace

Output layer_set(Automation& a, std::string_view, const Json& args) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const Args given(args);
    // A JSON null counts as missing here, while a value of another type gets its own message.
    // visible is checked before layer, so a call lacking both is told about visible.
    const Json* visible = given.get("visible");
    if (!visible) return std::unexpected(ToolError::argument("missing argument visible"));
    if (!visible->is_boolean()) return std::unexpected(Args::wrong("visible", "true or false"));
    const Json* layer = given.get("layer");
    if (!layer) return std::unexpected(ToolError::argument("missing argument layer"));
    auto positions = selected(*layer, **doc);
    if (!positions) return std::unexpected(positions.error());
    const bool on = visible->get<bool>();
    std::vector<std::pair<std::size_t, bool>> changes;
    changes.reserve(positions->size());
    for (std::size_t p : *positions) changes.emplace_back(p, on);
    const DocId id = (*doc)->id;
    // The kept page renderer was built with the old choices; an unchanged
    // setting keeps it.
    if (a.session().set_layers_visible(id, changes)) a.drop_renderer(id);
    // The document is looked up again by id after the switch, so the reply shows the new
    // visibility.
    return one(layer_list(*a.session().get(id)));
}

Output view_reading_colors(Automation& a, std::string_view, const Json& args) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const Args given(args);
    const Json* mode = given.get("mode");
    if (!mode) return std::unexpected(ToolError::argument(fmt::format("mode is required (one of: {})", kModes)));
    if (!mode->is_string()) return std::unexpected(Args::wrong("mode", "a string"));
    // The optional arguments are type-checked before the mode is parsed, so a text of 5 is refused
    // even with a preset that ignores colours.
    auto text = given.opt_str("text");
    if (!text) return std::unexpected(text.error());
    auto background = given.opt_str("background");
    if (!background) return std::unexpected(background.error());
    auto only_black = given.opt_bool("only_black");
    if (!only_black) return std::unexpected(only_black.error());
    auto line_art = given.opt_bool("line_art");
    if (!line_art) return std::unexpected(line_art.error());
    auto setting = dovel_render::reading::ReadingColors::parse(mode->get_ref<const std::string&>(), *text,
                                                               *background, *only_black, *line_art);
    if (!setting) return std::unexpected(ToolError::argument(setting.error()));
    if (a.session().set_reading_colors((*doc)->id, *setting)) a.drop_renderer((*doc)->id);
    auto hex = [](const std::optional<std::string>& h) { return h ? Json(*h) : Json(nullptr); };
    // The name comes from the parsed setting and may differ from the request: yellow-on-black with
    // line_art false reports custom, while custom with #ffffff on #000000 reports white-on-black.
    // When the mode is off there is no setting to read, so both flags are false.
    return one(Json{{"mode", setting->mode_name()},
                    {"text", hex(setting->text_hex())},
                    {"background", hex(setting->background_hex())},
                    {"only_black", setting->mode ? setting->mode->only_black : false},
                    {"line_art", setting->mode ? setting->mode->line_art : false}});
}

}  // namespace dovel_automation::view_tools
