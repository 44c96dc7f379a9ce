// New documents made from other files or from an open document: combining
// inputs, cutting a document into parts and extracting pages. The inputs and
// the open document are only read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypt/types.h"
#include "engine/document.h"
#include "engine/error.h"
#include "organize/import/combine.h"

namespace dovel_engine::assemble {

using document::Bytes;
using dovel_organize::import::combine::Before;
using dovel_organize::import::combine::Every;
using dovel_organize::import::combine::PageRange;
using dovel_organize::import::combine::Renames;
using dovel_organize::import::combine::SplitRule;

// One whole input of a plain combine.
struct Source {
    std::string name;  // used in messages
    Bytes bytes;
};

// One input of a reporting combine: its pages as range text ("1-3, 6"),
// absent or blank for all.
struct CombinePart {
    std::string name;
    Bytes bytes;
    std::optional<std::string> pages;
};

using Passwords = std::vector<std::optional<std::string>>;

struct Combined {
    Renames renames;
    Bytes bytes;
};

// One part of a split: pages first..last (1-based, inclusive) and its file.
struct SplitPart {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    Bytes bytes;
};

// A document's pages as the page-tree walk gives them and its bookmarks,
// read once for a run of parts.
using WalkedPages = dovel_organize::import::combine::SplitSource;

// A document may be cut apart (split, pages extracted) with owner rights,
// or when it grants copying together with modifying (revision 2 or lower)
// or assembling (revision 3 and above).
bool may_cut_apart(const dovel_crypt::Permissions& p);

// The pages of one part: all (none) when it has no range or a blank one,
// else its trimmed range text read against the document's page count; a
// range error is "{name}: {error}".
std::expected<dovel_organize::import::combine::Selection, error::EditError> chosen_pages(
    const CombinePart& part, const dovel_cos::document::Document& doc);

}  // namespace dovel_engine::assemble
