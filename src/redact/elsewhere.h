// Where redacted words still occur after the scrub: bookmark titles,
// embedded files and file attachment annotations, comments, XMP streams
// held by objects other than the catalog and the pages, and the private data
// of other applications (/PieceInfo). Counting only:
// nothing is changed, and every walk is bounded and counts a cut as a place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "cos/document/document.h"
#include "cos/object.h"
#include "redact/metadata.h"

namespace dovel_redact::elsewhere {

using dovel_cos::document::Document;
using dovel_cos::object::Object;
using metadata::Search;

// Outline items examined at most.
inline constexpr std::size_t kMaxOutlineItems = 100000;
// Name-tree nodes examined at most, and their deepest level.
inline constexpr std::size_t kMaxNameTreeNodes = 100000;
inline constexpr std::size_t kMaxNameTreeDepth = 32;
// Objects followed, nesting and decoded bytes read in the private data of
// other applications, at most.
inline constexpr std::size_t kMaxPrivateObjects = 10000;
inline constexpr std::size_t kMaxPrivateDepth = 64;
inline constexpr std::uint64_t kMaxPrivateBytes = 16777216;

struct Leftovers {
    std::uint64_t bookmark_titles = 0;
    std::uint64_t attachments = 0;
    std::uint64_t comments = 0;
    std::uint64_t metadata_streams = 0;
    // The search matched every non-blank value: the counts are of places
    // that may hold the words.
    bool unsearchable = false;
    // /PieceInfo values (other applications' private data) that hold them.
    std::uint64_t private_data = 0;
    friend bool operator==(const Leftovers&, const Leftovers&) = default;
};

// The places that still hold words of the collected texts.
Leftovers find(const Document& doc, std::span<const std::string> texts, bool complete);

// Whether a text entry (absent: no) holds redacted words: a string,
// not blank, that passes the value test.
bool text_holds(const Document& doc, const Object* value, Search& search);
// Whether an embedded file's Filespec dictionary holds redacted words in /F, /UF or /Desc.
bool attachments(const Document& doc, const Object* value, Search& search);

}  // namespace dovel_redact::elsewhere
