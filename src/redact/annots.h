// The annotations and form fields that leave with applied marks: on each
// marked page the annotations under the marks (with the applied Redact
// annotations, their pop-ups, replies and children), then a document-wide
// sweep of replies and children, the deletion of the fields whose widgets
// lay under a mark, and the structure tree's references to what left. The
// appearance streams of removed annotations are collected, to tell whether
// an annotation that stays shares one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cos/document/document.h"
#include "redact/apply.h"
#include "redact/error.h"
#include "redact/page.h"

namespace dovel_redact::annots {

using RefSet = std::unordered_set<ObjRef>;

// References one annotation's appearances may list, and the run's set holds.
inline constexpr std::size_t kMaxAppearanceRefs = 16'384;

// /Popup when it refers to a dictionary or stream whose /Subtype is Popup.
std::optional<ObjRef> named_popup(const Document& doc, const Dict& annotation);
// /AP (when a reference), its /N, /R and /D references and the references
// of their state dictionaries; none past kMaxAppearanceRefs.
std::optional<RefSet> appearance_refs(const Document& doc, const Dict& annotation);
// The references some page's /Annots lists.
RefSet listed_annotations(const Document& doc);
// The same over the given page objects (their /Annots read now).
RefSet listed_annotations(const Document& doc, std::span<const ObjRef> pages);

// The annotation and field state of one application.
class Run {
public:
    // Reads the form's widgets and the annotations listed before anything
    // changes. `pages` are the page objects in page order, as the page tree
    // lists them now; the steps of a run edit annotations and fields only,
    // never the page tree, so the list holds until `finish` ends.
    Run(const Document& doc, std::vector<ObjRef> pages);

    // One marked page (its object's reference), after its content: `areas`
    // are all areas of the page's chosen marks, `marks` their annotations.
    std::expected<void, RedactError> page(Document& doc, ObjRef page_ref, std::span<const Rect> areas,
                                          std::span<const ObjRef> marks, Applied& report);
    // After all pages: the sweep, the fields, the structure tree.
    std::expected<void, RedactError> finish(Document& doc, Applied& report);
    // Whether an annotation on a page without marks (`marked` lists the
    // marked pages) may share an appearance with a removed one.
    bool shares_appearances(const Document& doc, const std::unordered_set<std::size_t>& marked) const;
    // The appearance set overflowed.
    bool overflow() const { return overflow_; }
    bool has_appearances() const { return !appearances_.empty(); }

private:
    void add_appearances(const Document& doc, const Dict& annotation);
    std::expected<void, RedactError> sweep(Document& doc, Applied& report);
    std::expected<void, RedactError> delete_fields(Document& doc, Applied& report);

    std::unordered_map<ObjRef, ObjRef> field_of_widget_;
    std::vector<ObjRef> fields_;
    RefSet field_set_;
    RefSet removed_;
    RefSet appearances_;
    bool overflow_ = false;
    RefSet listed_before_;
    std::vector<ObjRef> pages_;
};

// Writes a page's /Annots: a direct array of the entries, or none.
std::expected<void, RedactError> write_annots(Document& doc, ObjRef page, std::vector<Object> entries);

}  // namespace dovel_redact::annots
