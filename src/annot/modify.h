// Changing comments: their flags and modification date.
#pragma once

#include <cstdint>

#include "annot/types.h"
#include "cos/document/document.h"

namespace dovel_annot::modify {

// Annotation flag bits.
inline constexpr std::int64_t kHidden = 2;
inline constexpr std::int64_t kNoView = 32;
inline constexpr std::int64_t kLocked = 128;

// The /F flags; a Real counts only when finite and whole; anything else 0.
std::int64_t flags(const dovel_cos::document::Document& doc, dovel_cos::object::ObjRef annot);
// The flags of a dictionary's /F (resolved), as `flags` reads them.
std::int64_t flags_of(const dovel_cos::document::Document& doc,
                      const dovel_cos::object::Dict& annot);
// Sets /M to the edit's date, when it has one.
void touch(dovel_cos::object::Dict& annot, const types::Meta& meta);

}  // namespace dovel_annot::modify
