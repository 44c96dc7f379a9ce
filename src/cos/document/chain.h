// Reading the chain of cross-reference revisions of a file: startxref, then
// each revision's section (table or stream, with its hybrid /XRefStm stream)
// back through /Prev. A compact attempt keeps every section compact; when a
// section is irregular, too large or inconsistent the chain is read again
// into one merged map that also records the suspect entries.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cos/document/xref.h"
#include "cos/error.h"
#include "cos/object.h"

namespace dovel_cos::document {

// Bytes at the end of the file searched for the startxref keyword.
inline constexpr std::uint64_t kStartxrefWindow = 4096;
// Sections one chain read visits at most.
inline constexpr std::size_t kMaxChainSections = 10000;
// Rows the merged read accepts over the whole chain (primary and hybrid).
inline constexpr std::uint64_t kMaxChainRows = 8388607;
// Entries the compact read keeps over the whole chain.
inline constexpr std::uint64_t kCompactChainEntries = 2000000;
// Decoded cross-reference stream bytes the compact read keeps over the chain.
inline constexpr std::uint64_t kCompactChainBytes = 67108864;

// The keys of a section dictionary that a document trailer does not keep.
inline constexpr std::string_view kSectionOnlyKeys[] = {
    "Prev", "XRefStm", "Type", "W", "Index", "Filter", "DecodeParms", "Length"};

// The result of a chain read.
struct XrefChain {
    object::Dict trailer;                   // the newest trailer, section-only keys removed
    std::vector<xref::Revision> revisions;  // oldest first
    xref::XrefIndex index = xref::XrefIndex::empty();
    std::vector<std::pair<std::uint64_t, std::uint32_t>> suspects;  // (section offset, number)
    std::vector<xref::XrefConflict> conflicts;
};

// Removes the section-only keys from a trailer.
void strip_section_keys(object::Dict& trailer);

// Offset of the last "startxref" keyword within the final 4096 bytes and the
// offset written after it; CosError::Syntax when missing or not an offset.
std::expected<std::pair<std::uint64_t, std::uint64_t>, CosError> locate_startxref(
    std::span<const std::uint8_t> file);

}  // namespace dovel_cos::document
