// The trailer's file identifier as PDF/A wants it: two non-empty strings.
#pragma once

#include <cstdint>

namespace dovel_cos::document {
class Document;
}  // namespace dovel_cos::document

namespace dovel_preflight::trailer {

enum class Id : std::uint8_t { IdMissing, IdMalformed, IdValid };

// No /ID (or one resolving to null): IdMissing; an array of exactly two
// elements each resolving to a string of at least one byte: IdValid;
// anything else: IdMalformed.
Id check(const dovel_cos::document::Document& doc);

}  // namespace dovel_preflight::trailer
