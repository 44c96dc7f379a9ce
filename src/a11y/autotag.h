// Automatic tagging of an untagged, text-only document in one edit: every
// text object that shows text becomes a P element under one Document
// element, its content wrapped in marked content with an MCID; painted
// non-text content (filled or stroked paths, shadings, inline images, image
// XObjects) is wrapped as /Artifact. Anything the classification cannot be
// sure of (marked content, Form XObjects, annotations, form fields, damaged
// content) refuses the whole edit, and a refusal changes nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "content/ops.h"
#include "cos/document/document.h"
#include "cos/error.h"
#include "cos/object.h"

namespace dovel_a11y::autotag {

using dovel_cos::CosError;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;

inline constexpr std::size_t kMaxPages = 1000;
// Decoded bytes of one page, one separator byte after each stream counted.
inline constexpr std::uint64_t kMaxPageBytes = 16'777'216;
inline constexpr std::size_t kMaxPageOps = 100'000;
inline constexpr std::size_t kMaxTextObjects = 4096;
inline constexpr std::uint64_t kMaxDocumentBytes = 134'217'728;
inline constexpr std::uint64_t kMaxDocumentOps = 2'000'000;

class AutoTagError {
public:
    enum class Kind : std::uint8_t { AlreadyTagged, NoText, TooManyPages, PageContent, NoCatalog, Cos };
    static AutoTagError of(Kind kind) { return AutoTagError(kind); }
    static AutoTagError page_content(std::uint32_t page, std::string text) {
        AutoTagError e(Kind::PageContent);
        e.page_ = page;
        e.text_ = std::move(text);
        return e;
    }
    static AutoTagError cos(const CosError& error) {
        AutoTagError e(Kind::Cos);
        e.text_ = error.message();
        return e;
    }
    Kind kind() const { return kind_; }
    std::uint32_t page() const { return page_; }
    std::string message() const;

private:
    explicit AutoTagError(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::uint32_t page_ = 0;
    std::string text_;
};

// What classifying one page's operations found.
struct Plan {
    std::vector<dovel_content::Op> ops;
    std::vector<std::pair<std::size_t, std::size_t>> text_objects;  // (BT, ET) indexes
    std::unordered_map<std::size_t, std::size_t> artifacts;          // first op -> painting op
    ObjRef page;
};

// Classifies a page's operations (text objects and artifacts into `plan`),
// or gives the refusal message. `xobjects` is the page's XObject dictionary.
std::expected<void, std::string> painted_outside(const Document& doc, const Dict& xobjects, Plan& plan);

// Tags the document; gives (pages that received /StructParents, P elements).
std::expected<std::pair<std::uint32_t, std::uint32_t>, AutoTagError> autotag_text(Document& doc);

}  // namespace dovel_a11y::autotag
