// Page transitions and display times: the /Trans dictionary a viewer plays
// when it turns to a page and the /Dur a page stays on screen in a
// presentation. `Transition::new` is the constructor taking the style.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "organize/error.h"

namespace dovel_organize::transition {

using dovel_cos::document::Document;

// The styles, exact and case-sensitive, in the order messages list them.
inline constexpr std::array<std::string_view, 12> kStyles = {
    "Split", "Blinds", "Box", "Wipe", "Dissolve", "Glitter", "R", "Fly", "Push", "Cover", "Uncover",
    "Fade"};
// The directions accepted, in degrees.
inline constexpr std::array<std::uint16_t, 5> kDirections = {0, 90, 180, 270, 315};

struct Transition {
    std::string style;
    float duration = 1;                         // seconds (/D)
    std::optional<std::uint16_t> direction = 0;  // degrees (/Di)
    bool horizontal = true;                     // Split and Blinds (/Dm)
    bool inward = true;                         // Split, Box and Fly (/M)
    float fly_scale = 1;                        // Fly (/SS)
    bool opaque = false;                        // Fly (/B)

    // The defaults with the style given, not checked.
    explicit Transition(std::string style_name = {}) : style(std::move(style_name)) {}
    friend bool operator==(const Transition&, const Transition&) = default;
};

// The change applied to every listed page.
struct TransitionSpec {
    std::optional<Transition> transition;  // absent removes /Trans
    std::optional<float> display;          // seconds; absent removes /Dur
    friend bool operator==(const TransitionSpec&, const TransitionSpec&) = default;
};

std::expected<void, OrganizeError> set_transition(Document& doc,
                                                  const std::vector<std::uint64_t>& pages,
                                                  const TransitionSpec& wanted);

}  // namespace dovel_organize::transition
