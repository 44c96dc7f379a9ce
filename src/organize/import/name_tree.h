// Flattening a PDF name tree into its (key bytes, value) pairs, in tree
// order, under a depth bound and with every node reference visited once.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/document/document.h"

namespace dovel_organize::import {

// One entry: the key string's bytes and the value as stored beside it.
using NameTreeEntry = std::pair<std::string, dovel_cos::object::Object>;

// Deepest node level read (levels 0 to 32).
inline constexpr std::uint8_t kMaxNameTreeDepth = 32;

// Appends the node's /Names pairs whose key resolves to a string, then the
// entries of its /Kids in order. Malformed parts are skipped; never fails.
void name_tree_entries(const dovel_cos::document::Document& doc,
                       const dovel_cos::object::Object& node, std::uint8_t depth,
                       std::unordered_set<dovel_cos::object::ObjRef>& visited,
                       std::vector<NameTreeEntry>& out);

}  // namespace dovel_organize::import
