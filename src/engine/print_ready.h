// The check every print-ready PDF passes before it is saved or sent.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "engine/error.h"

namespace dovel_engine::print_ready {

// The print-ready PDF read back: it opens and its page tree holds pages
// (the sheets). Refusals: "the print-ready PDF could not be read back: {}"
// with the opening's error, or with "it has no pages". Nobody is told a
// print job succeeded, and no file is written, for bytes that fail.
std::expected<std::vector<std::uint8_t>, error::EditError> read_back(std::vector<std::uint8_t> bytes);

}  // namespace dovel_engine::print_ready
