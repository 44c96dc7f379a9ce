// The built-in bundle of predefined CMaps (Adobe's CMaps from Debian's
// poppler-data, packed at build time): the default CMap loader of the
// interpreter settings.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace lurra_interpret::cmap_bundle {

// The bundled CMap of a name, in the parser's encoded form ("bcmap" and the
// zlib stream), or nothing for a name the bundle does not hold. The bytes of
// a name are made once per process and shared; thread-safe.
std::optional<std::shared_ptr<const std::vector<std::uint8_t>>> load(std::string_view name);

// The names the bundle holds, sorted.
std::vector<std::string_view> names();

}  // namespace lurra_interpret::cmap_bundle
