// How often the process has walked every object reachable from a trailer
// to learn the numbers its references name (Document::referenced_numbers,
// highest_reference, first_number_above_references and
// first_number_above_file_references each make one such walk).
#pragma once

#include <cstddef>

namespace dovel_cos::document {

// The walks made so far by every document of the process.
std::size_t reference_walks();

}  // namespace dovel_cos::document
