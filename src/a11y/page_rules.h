// The seven page rules of the accessibility checker (tagged content,
// tagged annotations, tab order, character encoding, tagged multimedia,
// tagged form fields, field descriptions), decided from the checker's
// content walk and the annotations of the selected pages, and the small
// readers the document rules share: a document-level finding, a trimmed
// text entry, a value with its references followed and an annotation's
// rectangle. Nothing here changes the document or fails.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "a11y/rules.h"
#include "a11y/untagged.h"
#include "cos/document/document.h"
#include "cos/object.h"
#include "model/pages.h"

namespace dovel_a11y {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// References `resolved` follows at most.
inline constexpr std::size_t kMaxResolveSteps = 32;
// Objects a field's full-name walk visits at most.
inline constexpr std::size_t kMaxFieldNameSteps = 64;

// One annotation of a page: its reference and the loaded object (a
// dictionary or a stream).
struct PageAnnotation {
    ObjRef id;
    std::shared_ptr<const Object> object;
    const Dict& dict() const;
};

// The findings of one of the rules 8 to 12, 17 and 18 over the selected
// pages; empty for any other rule.
std::vector<Finding> page_rule(const Document& doc, Rule rule, std::span<const dovel_model::Page> pages,
                               std::span<const std::size_t> selected, const untagged::Scan& scan, bool tagged);

// The findings of every page rule of `rules` (the others are left out),
// listing each selected page's annotations once for all of them.
std::map<Rule, std::vector<Finding>> page_rules(const Document& doc, const RuleSet& rules,
                                                std::span<const dovel_model::Page> pages,
                                                std::span<const std::size_t> selected, const untagged::Scan& scan,
                                                bool tagged);

// Whether the rule is one of the seven page rules.
bool is_page_rule(Rule rule);

// The page's /Annots taken by reference, without Popups.
std::vector<PageAnnotation> page_annotations(const Document& doc, const Dict& page);

// One finding with no page whose message is the template as written.
std::vector<Finding> doc_finding(std::string_view template_);

// The text with Unicode white space removed at both ends.
std::string_view trim_space(std::string_view text);

// The entry as decoded text, trimmed; none when missing, not a string or
// blank.
std::optional<std::string> text_of(const Document& doc, const Dict& dict, std::string_view key);

// The object with references followed (at most kMaxResolveSteps); a loop
// gives Null.
std::shared_ptr<const Object> resolved(const Document& doc, const Object& object);

// The /Rect of an annotation ordered low to high; none when it is not four
// finite numbers or has no width or no height.
std::optional<Box> annotation_rect(const Document& doc, const Dict& annotation);

}  // namespace dovel_a11y
