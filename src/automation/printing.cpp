// doc_convert_colours: measures what converting the colours of the listed
// pages (or every page) would change on a copy and, when a colour or a
// picture would change, applies the "Convert colours" edit and reports the
// standards the file declares that the conversion may break.
#include "automation/printing.h"

#include <fmt/format.h>

#include "automation/args.h"
#include "automation/json.h"
#include "edit/convert_colours.h"
#include "engine/document.h"
#include "engine/edit.h"
#include "engine/session.h"
#include "preflight/declared.h"

namespace dovel_automation {

std::expected<nlohmann::json, ToolError> Automation::convert_colours(const nlohmann::json& args) {
    using Json = nlohmann::json;
    namespace cc = dovel_edit::convert_colours;
    const json::Args given(args);
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    std::vector<std::uint64_t> listed;
    if (const Json* p = given.get("pages"); p && !p->is_null()) {
        auto read = pages(args);
        if (!read) return std::unexpected(read.error());
        listed = std::move(*read);
    } else {
        listed.resize((*found)->info().pages.size());
        for (std::size_t i = 0; i < listed.size(); ++i) listed[i] = i;
    }
    cc::ColourOptions options;
    if (const Json* to = given.get("to"); to && !to->is_null()) {
        if (!to->is_string()) return std::unexpected(ToolError::argument("to must be a string"));
        const std::string& text = to->get_ref<const std::string&>();
        if (text == "gray" || text == "grayscale") {
            options.target = cc::ColourTarget::Gray;
        } else if (text == "rgb") {
            options.target = cc::ColourTarget::Rgb;
        } else if (text == "cmyk") {
            options.target = cc::ColourTarget::Cmyk;
        } else {
            return std::unexpected(
                ToolError::argument(fmt::format("unknown target {} (gray, rgb, cmyk)", json::quote(text))));
        }
    }
    for (auto [key, field, absent] : {std::tuple{"preserve_black", &cc::ColourOptions::preserve_black, true},
                                      std::tuple{"images", &cc::ColourOptions::images, true},
                                      std::tuple{"annotations", &cc::ColourOptions::annotations, false}}) {
        auto v = given.opt_bool(key);
        if (!v) return std::unexpected(v.error());
        options.*field = v->value_or(absent);
    }

    const auto counts = session_.count_colours((*found)->id, listed, options);
    Json out = Json::object();
    out["colours"] = counts.colours;
    out["images"] = counts.images;
    out["images_left"] = counts.images_left;
    out["loses_conformance"] = Json::array();
    out["pages"] = counts.pages;
    if (counts.truncated) out["truncated"] = true;
    if (counts.colours == 0 && counts.images == 0) {
        out["colours"] = 0;
        out["images"] = 0;
        out["pages"] = 0;
        return out;
    }
    if ((*found)->editor) {
        const auto claims = dovel_preflight::declared((*found)->editor->cos);
        if (claims.pdfa) {
            std::string level = claims.pdfa->second;
            for (char& c : level) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            out["loses_conformance"].push_back(fmt::format("PDF/A-{}{}", claims.pdfa->first, level));
        }
        for (const auto& intent : claims.output_intents) out["loses_conformance"].push_back("output intent " + intent);
    }
    dovel_engine::edit::ConvertColours edit;
    edit.pages = listed;
    edit.target = static_cast<std::uint8_t>(options.target);
    edit.keep_black = options.preserve_black;
    edit.images = options.images;
    edit.annotations = options.annotations;
    auto applied = apply(args, std::move(edit));
    if (!applied) return std::unexpected(applied.error());
    out["undo"] = applied->contains("undo") ? (*applied)["undo"] : Json(nullptr);
    return out;
}

namespace printing {

Output doc_convert_colours(Automation& a, std::string_view, const nlohmann::json& args) {
    return one(a.convert_colours(args));
}

}  // namespace printing

}  // namespace dovel_automation
