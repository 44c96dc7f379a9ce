// Helpers shared by the content tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "content/ops.h"

namespace dovel_content::testing {

inline ByteView view(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

}  // namespace dovel_content::testing
