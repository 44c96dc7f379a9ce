// Taking content out of a tagged document's logical structure: a figure
// marked decorative, or a leaf tag's content marked as an artifact, has its
// marked content on its page rewritten as /Artifact sequences and leaves its
// parent's kids and the page's parent-tree entry. Only whole, undamaged
// content streams are rewritten; changed streams become new objects and no
// object is deleted. Marking a figure decorative is tolerant (the figure
// leaves the structure even when its content is not found); marking a tag's
// content is strict (every precondition first).
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <vector>

#include "a11y/alt.h"
#include "a11y/structure.h"
#include "cos/document/document.h"
#include "cos/error.h"
#include "cos/object.h"
#include "model/pages.h"

namespace dovel_a11y::artifact {

using dovel_cos::CosError;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

class ArtifactError {
public:
    enum class Kind : std::uint8_t {
        NoTags,
        NotATag,
        HasChildren,
        NoContent,
        NoPage,
        NotFound,
        NoParent,
        ParentListing,
        ParentTree,
        PageTooLarge,
        Damaged,
        Cos,
    };
    static ArtifactError of(Kind kind) { return ArtifactError(kind); }
    static ArtifactError not_a_tag(std::uint32_t number) {
        ArtifactError e(Kind::NotATag);
        e.number_ = number;
        return e;
    }
    static ArtifactError parent_tree(const CosError& error) {
        ArtifactError e(Kind::ParentTree);
        e.text_ = error.message();
        return e;
    }
    static ArtifactError cos(const CosError& error) {
        ArtifactError e(Kind::Cos);
        e.text_ = error.message();
        return e;
    }
    Kind kind() const { return kind_; }
    std::string message() const;

private:
    explicit ArtifactError(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::uint32_t number_ = 0;
    std::string text_;
};

enum class Outcome : std::uint8_t { Rewritten, NotFound, Damaged };

// Rewrites the BDC of each wanted MCID on the page as "/Artifact BMC".
std::expected<Outcome, CosError> artifact_marked_content(Document& doc, const dovel_model::Page& page,
                                                         const std::vector<structure::PageStream>& streams,
                                                         const std::set<std::int64_t>& wanted, bool all_required);

// Replaces the element's reference by null in the page's parent-tree array.
std::expected<void, CosError> clear_parent_tree(Document& doc, std::int64_t key, ObjRef element);

// The parent's /K without the tag.
std::expected<Object, ArtifactError> replacement_kids(Document& doc, ObjRef parent, ObjRef tag);

// Marks a figure decorative.
std::expected<void, alt::AltError> mark_decorative(Document& doc, std::uint32_t number, std::uint16_t generation);

// Marks a leaf tag's marked content as an artifact.
std::expected<void, ArtifactError> mark_tag_artifact(Document& doc, std::uint32_t number,
                                                     std::uint16_t generation);

}  // namespace dovel_a11y::artifact
