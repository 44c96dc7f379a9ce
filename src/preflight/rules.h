// The PDF/A rules judged over the object list after the catalogue's own
// steps: cross-reference table and hexadecimal string syntax, transparency group colour spaces, content stream operators and
// resources, output intents and overprinting, form and reference XObjects,
// permissions and signature references, names, annotation appearances and
// widget actions, metadata streams, file specifications and optional
// content configurations.
//
// Only reads. Content streams are decoded within kContentBudget for the
// whole document; each operator ISO 32000-1 does not define is reported
// once, at most kMaxUnknownOperators of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/pages.h"
#include "preflight/actions.h"
#include "preflight/held.h"
#include "preflight/verify.h"

namespace dovel_preflight::rules {

inline constexpr std::uint64_t kContentBudget = 256u << 20;
// Cross-reference tables followed along /Prev, and subsections read in one.
inline constexpr std::size_t kMaxXrefSections = 64;
inline constexpr std::size_t kMaxXrefSubsections = 65536;
// Bytes of one object's text searched for hexadecimal strings, and of all
// objects together.
inline constexpr std::uint64_t kMaxObjectText = 1u << 20;
inline constexpr std::uint64_t kSyntaxBudget = 64u << 20;
inline constexpr std::size_t kMaxUnknownOperators = 32;

// Whether ISO 32000-1 defines a content stream operator.
bool defined_operator(std::string_view op);

void check(const Lookup& lookup, const ObjectList& list, const RefSet& content, Sink& sink);

}  // namespace dovel_preflight::rules
