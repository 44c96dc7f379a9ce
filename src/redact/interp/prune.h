// Pruning a resource dictionary after its content was rewritten: the
// XObjects, property lists and patterns that nothing draws any more leave
// it, so that removed material is no longer reachable from the page or
// form. Every reading is done before the first edit, so a failure leaves
// the dictionary as it was; an edited sub-dictionary is always stored back
// as a direct dictionary (the indirect object it may have come from, shared
// elsewhere, is never changed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "content/ops.h"
#include "cos/document/document.h"
#include "cos/error.h"
#include "cos/object.h"
#include "redact/page.h"

namespace dovel_redact::interp::prune {

// Operations one read of a content (with the inheriting forms it draws) may
// hold.
inline constexpr std::size_t kMaxOps = 2'000'000;
// References recorded for one removed pattern entry.
inline constexpr std::size_t kMaxPatternRefs = 50;

inline constexpr const char* kUnreadContent = "redaction could not fully read the content that uses these resources";
inline constexpr const char* kUnreadInherited = "redaction could not fully inspect inherited form resources";

using Content = std::span<const std::vector<std::uint8_t>>;

// Adds the last operand of every Do whose last operand is a name.
void names_drawn(std::set<std::string>& names, std::span<const std::uint8_t> content);

// Whether a form's /Resources value resolves to neither a dictionary nor a
// stream, so that the form inherits the resources of whoever draws it.
bool inherits_resources(const Document& doc, const Object& resources);

// The operations of the content and of every form it draws through the
// dictionary's /XObject that inherits these resources (each read once, to
// any depth); decoding is charged to `budget`.
std::expected<std::vector<dovel_content::Op>, CosError> resource_ops(const Document& doc, DecodeBudget& budget,
                                                                     const Dict& resources, Content content);
// Whether `resource_ops` reads the content and its forms: the same
// refusals and the same decoding charged, the operations not kept.
std::expected<void, CosError> resource_ops_read(const Document& doc, DecodeBudget& budget, const Dict& resources,
                                               Content content);

// Removes from `xobjects` each candidate name no Do of the content draws.
// With no candidates nothing is read.
std::expected<void, CosError> prune(const Document& doc, DecodeBudget& budget, Dict& xobjects,
                                    std::span<const std::string> candidates, Content content);

// Leaves in the form's /XObject only the names its content draws; /XObject
// is always stored, empty or not.
std::expected<void, CosError> prune_form_resources(const Document& doc, DecodeBudget& budget, Dict& resources,
                                                   std::span<const std::uint8_t> content);

// Removes the /Properties entries no BDC or DP names and hands back their
// values as stored, in key order.
std::expected<std::vector<Object>, CosError> prune_properties(const Document& doc, DecodeBudget& budget,
                                                              Dict& resources, Content content);

// Removes those of `names` from /Properties that none of the contents names
// (each read under a fresh page budget); whether the dictionary changed.
std::expected<bool, CosError> prune_retired_properties(const Document& doc, Dict& resources,
                                                       std::span<const std::string> names,
                                                       std::span<const std::vector<std::vector<std::uint8_t>>> contents);

// Removes from /Pattern each name of `remove` not also in `keep`; appends
// the references that led to each removed pattern (at most kMaxPatternRefs
// an entry) to `pruned`. The number of entries removed.
std::size_t prune_patterns(const Document& doc, Dict& resources, std::span<const std::string> remove,
                           std::span<const std::string> keep, std::vector<ObjRef>& pruned);

}  // namespace dovel_redact::interp::prune
