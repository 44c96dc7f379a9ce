// Page import: copying selected pages of a source document, with everything
// they reference, into a target document at a position, leaving the target
// consistent (annotations on their pages, links re-pointed or dropped, form
// fields renamed when asked and registered, layers registered, the page tree
// rebuilt). Also the two small services that finish imports: registering
// copied layers and listing the objects an operation added.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "organize/error.h"
#include "organize/import/copy.h"
#include "organize/import/fields.h"
#include "organize/pages.h"

namespace dovel_organize::import {

// Ancestors visited per page when gathering inherited resources.
inline constexpr std::size_t kMaxAncestors = 256;
// Objects climbed per annotation when collecting the fields of pages.
inline constexpr std::size_t kMaxFieldClimb = 256;

struct ImportedPages {
    std::vector<ObjRef> new_pages;
    RefMap page_map;
    RefMap object_map;
    std::vector<std::pair<std::string, std::string>> renames;
    std::shared_ptr<DestIndex> dest_index;  // the source's named destinations as far as read
};

std::expected<ImportedPages, OrganizeError> import_pages_mapped(Document& target, const Document& source,
                                                                const std::vector<std::uint64_t>& indices,
                                                                std::uint64_t at, bool merge_fields);
// What a run of imports into one target keeps between them, so that each
// import reads only what the earlier ones added rather than the whole
// target: the target's pages in order (each a direct kid of the root with
// its attributes in place, as `rebuild` leaves them) and the field names
// taken there. Nothing but the imports given it may change the target's
// pages or fields while it is kept; after a failed import it is stale.
struct Appending {
    std::vector<PageItem> pages;
    fields::Taken taken;
};

// As `import_pages_mapped`, with the source's pages as `walk` gave them, so
// that taking pages from one source many times walks its tree once. With
// `appending`, the target's pages and field names come from it (and it is
// brought up to date) instead of being read from the whole target.
std::expected<ImportedPages, OrganizeError> import_walked_pages(Document& target, const Document& source,
                                                                const std::vector<PageItem>& walked,
                                                                const std::vector<std::uint64_t>& indices,
                                                                std::uint64_t at, bool merge_fields,
                                                                Appending* appending = nullptr);

// As `import_pages_mapped`; on failure the objects it added are freed, on
// success equal resources are merged. (new pages, renames).
std::expected<std::pair<std::vector<ObjRef>, std::vector<std::pair<std::string, std::string>>>,
              OrganizeError>
import_pages_with(Document& target, const Document& source, const std::vector<std::uint64_t>& indices,
                  std::uint64_t at, bool merge_fields);

// `import_pages_with` keeping field names; the new pages.
std::expected<std::vector<ObjRef>, OrganizeError> import_pages(Document& target, const Document& source,
                                                               const std::vector<std::uint64_t>& indices,
                                                               std::uint64_t at);

// Every annotation on the pages and every field above their widgets.
RefSet fields_on(const Document& doc, const std::vector<ObjRef>& pages);

// Enters copied optional-content groups into the target's /OCProperties.
std::expected<void, OrganizeError> register_layers(Document& target, const Document& source,
                                                   const std::vector<std::pair<ObjRef, ObjRef>>& layers);

// The live objects whose numbers are not in `before`, ascending.
std::vector<ObjRef> added_objects(const Document& doc, const std::unordered_set<std::uint32_t>& before);

}  // namespace dovel_organize::import
