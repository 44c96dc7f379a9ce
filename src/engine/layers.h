// Which optional-content layers a document shows on screen and which it
// prints: the renderer's layer choices made from the session's layer list,
// the print states the document's usage applications ask for, and the
// default configuration written into a print copy so that any program
// prints exactly the chosen layers.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "cos/document/document.h"
#include "render/inspect/model.h"
#include "render/raster.h"

namespace dovel_engine::document {
struct Document;
}  // namespace dovel_engine::document

namespace dovel_engine::layers {

using dovel_render::inspect::model::Layer;

// /AS entries examined; later ones are ignored.
inline constexpr std::size_t kMaxUsageApplications = 1024;
// Category elements and /OCGs elements examined over all usage applications.
inline constexpr std::size_t kUsageBudget = 65536;

// The layer list with each layer's on flag replaced by whether it prints,
// or none when the default configuration holds no print usage application.
// A layer prints only when every state found for it says ON; a layer no
// application names keeps its flag.
std::optional<std::vector<Layer>> print_layer_states(const dovel_cos::document::Document& cos,
                                                     const std::vector<Layer>& layers);

// The print states as a choice list for print previews; none without a
// document or without print usage.
std::optional<dovel_render::raster::LayerChoices> print_preview_layers(
    const dovel_cos::document::Document* cos, const std::vector<Layer>& layers);

// One choice per layer, in list order, from its display flag.
dovel_render::raster::LayerChoices display_choices(const std::vector<Layer>& layers);

// Hands the document's layer states to its renderer: new display and
// print-preview choices in its configuration, and a new render pool over
// its display bytes (the old one is dropped).
void use_layer_choices(document::Document& doc);

// Writes `layers` as the default configuration of a print copy: /BaseState
// /ON, /ON and /OFF in list order, no /AS, and no /Usage on the layers'
// groups. Nothing is written when /Root is not a reference to a dictionary
// or /OCProperties is not a dictionary.
void set_default_layer_state(dovel_cos::document::Document& cos, const std::vector<Layer>& layers);

}  // namespace dovel_engine::layers
