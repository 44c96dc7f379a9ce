// Attachments carried into a document: the embedded-files name tree written
// from a list of entries as one sorted leaf node, with colliding names made
// unique on request. This is the only writer of that tree.
#pragma once

#include <expected>
#include <vector>

#include "cos/document/document.h"
#include "organize/error.h"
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

}  // namespace dovel_organize::import::carry
