// Texts drawn on signature status layers.
#pragma once

#include <string>

namespace dovel_sign::status_layers {

struct StatusCaptions {
    std::string valid = "Signature valid";
    std::string unknown = "Validity unknown";
    std::string invalid = "Signature invalid";
    bool operator==(const StatusCaptions&) const = default;
};

}  // namespace dovel_sign::status_layers
