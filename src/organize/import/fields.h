// Making copied form fields part of the target's interactive form: renaming
// those whose fully qualified names clash, listing the top-level ones in
// /AcroForm /Fields, splitting a merged field-and-widget dictionary, and
// hanging a kid under a field.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "organize/error.h"
#include "organize/pages.h"

namespace dovel_organize::import::fields {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;

// Levels below a top-level field that are named and followed.
inline constexpr std::uint32_t kMaxFieldDepth = 32;
// /Parent steps climbed from a widget to its top-level field.
inline constexpr std::uint32_t kMaxParentClimb = 32;

using NameSet = std::unordered_set<std::string>;
using RefSet = std::unordered_set<ObjRef>;
using Renames = std::vector<std::pair<std::string, std::string>>;

// "parent.partial", or whichever of the two is not empty.
std::string qualified_optional(const std::string& parent, const std::string& partial);

// Adds the fully qualified names of the field and everything below it.
void collect_names(const Document& doc, ObjRef field, const std::string& parent, RefSet& visited,
                   std::uint32_t depth, NameSet& names);

struct RenameWalk {
    RefSet visited;
    NameSet imported;
    std::unordered_map<std::string, std::uint32_t> counters;
};
struct PlannedRename {
    ObjRef field;
    std::string partial;
    std::string old_name;
    std::string new_name;
};
void plan_renames_under(const Document& doc, ObjRef field, const std::string& parent,
                        NameSet& taken, RenameWalk& walk, std::uint32_t depth,
                        std::vector<PlannedRename>& plan);

// The fully qualified field names a target holds, gathered as a run of
// imports adds fields: from the /AcroForm /Fields entries and the pages'
// widgets looked at so far (the target's fields and pages are only added
// to, never changed, while it is kept).
struct Taken {
    NameSet names;
    RefSet visited;
    std::size_t fields_seen = 0;  // /Fields entries gathered
    std::size_t pages_seen = 0;   // pages whose widgets were climbed
};

// Renames the imported top-level fields (and groups) whose names are taken;
// (old, new) fully qualified names of each rename.
// `pages`, when given, is the target's page list as `walk` gives it now.
// With `taken` (and `pages`), only the /Fields entries and pages added since
// its last use are read, and the imported names join it.
std::expected<Renames, OrganizeError> resolve_field_conflicts(Document& doc,
                                                              const std::vector<ObjRef>& imported,
                                                              const std::vector<PageItem>* pages = nullptr,
                                                              Taken* taken = nullptr);

// Appends the fields to /AcroForm /Fields, each once.
std::expected<void, OrganizeError> register_fields(Document& doc, const std::vector<ObjRef>& fields);

// (field part, widget part) of a merged field-and-widget dictionary.
std::pair<Dict, Dict> field_and_widget(const Document& doc, const Dict& merged);

// Appends `kid 0 R` to the parent's /Kids.
std::expected<void, OrganizeError> add_kid(Document& doc, ObjRef parent, std::uint32_t kid);

}  // namespace dovel_organize::import::fields
