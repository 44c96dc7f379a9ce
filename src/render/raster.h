// The render configuration of one document: everything apart from the request
// itself that decides how its pages are drawn.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lurra/interpret/interpret/settings.h"
#include "render/reading.h"

namespace dovel_render::raster {

// The text of a caught internal fault: the payload's own text when it
// carries one, else "unknown panic". Never fails.
std::string panic_message(std::exception_ptr payload);

// One optional-content visibility override (object number, generation,
// visible); the list is handed to the interpreter as its `layer_overrides`
// without a copy.
using LayerChoice = lurra_interpret::interpret::LayerOverride;
using LayerChoices = std::shared_ptr<const std::vector<LayerChoice>>;

// Cheap to copy: the layer lists and the password are shared, a copy takes
// another reference to each.
struct RenderConfig {
    std::optional<std::uint64_t> jbig2_work;  // none keeps the interpreter default
    reading::ReadingColors reading_colors;
    LayerChoices layers = std::make_shared<const std::vector<LayerChoice>>();
    std::shared_ptr<const std::string> password;  // null: none
    std::optional<LayerChoices> print_layers;     // used instead of `layers` for printing
    bool hide_comments = false;
    bool strict_scale = false;
    bool transparent = false;
    bool system_fonts = false;  // installed fonts may stand in for missing ones
    bool print_mode = false;
};

}  // namespace dovel_render::raster
