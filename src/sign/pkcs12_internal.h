// Helpers shared by the digital ID file modules.
#pragma once

#include <string_view>

#include <fmt/format.h>

#include "sign/error.h"

namespace dovel_sign::pkcs12::detail {

// The Malformed error "PKCS #12: {}" with `label`.
inline SignError malformed(std::string_view label) {
    return SignError::malformed(fmt::format("PKCS #12: {}", label));
}

}  // namespace dovel_sign::pkcs12::detail
