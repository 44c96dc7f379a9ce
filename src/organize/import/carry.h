// What is carried along with copied pages: a source's bookmarks read with
// their destinations mapped to the copies and written into the target, and
// attachments, whose embedded-files name tree is written from a list of
// entries as one sorted leaf node with colliding names made unique on
// request (the only writer of that tree).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "organize/error.h"
#include "organize/import/copy.h"
#include "organize/import/name_tree.h"

namespace dovel_organize::import::carry {

// One attachment: the name-tree key bytes and the value stored for it.
using AttachmentEntry = NameTreeEntry;

// Appends the source's attachment entries in tree order, their values
// copied into `target` by one copier (shared objects stay shared). A source
// without attachments adds nothing; a failed copy ends the call.
std::expected<void, OrganizeError> collect_attachments(dovel_cos::document::Document& target,
                                                       const dovel_cos::document::Document& source,
                                                       std::vector<AttachmentEntry>& list);

// Writes the list as the document's /Names /EmbeddedFiles tree. An empty
// list changes nothing. With `rename`, a name met again in list order gets
// the first "{name} ({n})", n from 2, that no entry has and none was given.
// The list's keys are changed and the list is sorted in place.
std::expected<void, OrganizeError> write_attachments(dovel_cos::document::Document& doc,
                                                     std::vector<AttachmentEntry>& list,
                                                     bool rename);

// `write_attachments` with renaming on; the list is consumed.
std::expected<void, OrganizeError> set_attachments(dovel_cos::document::Document& doc,
                                                   std::vector<AttachmentEntry> list);

// ---- bookmarks carried with copied pages ----

// One bookmark read from a source, its destination mapped to the copied
// page (none when its page was not copied).
struct OutlineNode {
    std::vector<OutlineNode> children;
    std::optional<dovel_cos::object::Object> title;
    std::optional<dovel_cos::object::Object> colour;
    std::optional<dovel_cos::object::Object> flags;
    std::optional<dovel_cos::object::Object> dest;
    bool open = false;
};

// Bookmarks read from one source at most, over all levels.
inline constexpr std::uint64_t kMaxCarriedBookmarks = 10000;
// Deepest level read (the top level is 0).
inline constexpr std::uint64_t kMaxCarriedLevel = 32;

// The source's top-level bookmarks with destinations mapped through the
// page map; filtered to those leading to copied pages (or holding such)
// unless every page was copied. Never fails.
std::vector<OutlineNode> source_outline(const dovel_cos::document::Document& source,
                                        std::unordered_map<dovel_cos::object::ObjRef,
                                                           dovel_cos::object::ObjRef> page_map);
// As `source_outline` with the filtering decided by the caller (who knows
// whether every page of the source was copied). `dests`, when given, is the
// source's named-destination index an import of its pages already read.
std::vector<OutlineNode> read_outline(const dovel_cos::document::Document& source,
                                      std::unordered_map<dovel_cos::object::ObjRef, dovel_cos::object::ObjRef> page_map,
                                      bool filter, std::shared_ptr<DestIndex> dests = nullptr);
// The source's whole bookmark tree, within the limits above, each `dest`
// the destination as written (the /Dest, or the GoTo action's /D), not yet
// mapped: read once, a source's bookmarks can be mapped for any number of
// page selections.
std::vector<OutlineNode> read_bookmarks(const dovel_cos::document::Document& source);
// The bookmarks `read_bookmarks` read, mapped and filtered as `read_outline`
// maps and filters them.
std::vector<OutlineNode> mapped_outline(const dovel_cos::document::Document& source,
                                        const std::vector<OutlineNode>& bookmarks,
                                        std::unordered_map<dovel_cos::object::ObjRef, dovel_cos::object::ObjRef> page_map,
                                        bool filter, std::shared_ptr<DestIndex> dests = nullptr);
// The thread's count of whole bookmark trees read (`read_bookmarks`).
std::uint64_t outline_reads();
// One sibling chain from `first`, children read by recursion.
std::vector<OutlineNode> outline_level(copy::Copier& copier, std::optional<dovel_cos::object::ObjRef> first,
                                       std::uint64_t depth, std::uint64_t& remaining);
// The nodes with a destination or a kept descendant.
std::vector<OutlineNode> kept_bookmarks(std::vector<OutlineNode> nodes);

// (first and last written, number written at this level).
struct WrittenLevel {
    std::optional<std::pair<dovel_cos::object::ObjRef, dovel_cos::object::ObjRef>> ends;
    std::uint64_t count = 0;
};
// Writes the nodes as the children of `parent` (which is not changed).
std::expected<WrittenLevel, OrganizeError> write_outline_level(dovel_cos::document::Document& target,
                                                               dovel_cos::object::ObjRef parent,
                                                               const std::vector<OutlineNode>& nodes);

// What combining keeps of one source: the title of its top-level bookmark,
// its own bookmarks and the first page copied from it.
struct Mark {
    std::string name;
    std::vector<OutlineNode> nodes;
    dovel_cos::object::ObjRef page;
};

// Replaces the document's outline with one closed top-level bookmark per
// mark (its nodes below it) and opens the document with bookmarks shown.
// No marks: nothing changes.
std::expected<void, OrganizeError> add_outline(dovel_cos::document::Document& target, const std::vector<Mark>& marks);

}  // namespace dovel_organize::import::carry
