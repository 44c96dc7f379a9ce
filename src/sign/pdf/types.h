// The trusted certificates signatures are validated against.
//
// Not built yet: signature validation does not exist, so a store is only
// ever empty or holds certificates nobody reads.
#pragma once

#include <cstdint>
#include <vector>

namespace dovel_sign::pdf::types {

struct TrustStore {
    std::vector<std::vector<std::uint8_t>> certificates;  // DER
};

}  // namespace dovel_sign::pdf::types
