// Optional-content visibility while content runs. The document's default
// configuration (the catalog's /OCProperties /D), adjusted by the caller's
// layer overrides, decides which groups are hidden; a stack that follows
// marked-content sequences and XObjects with /OC says whether what is drawn
// now is visible.
//
// The hidden and known sets are fixed for a document and its settings: they
// are built once per page on the thread (`OcgSets::for_page`) and shared by
// every context of that page (forms, soft masks, glyph procedures, pattern
// cells). The visibility a membership dictionary or a group reference gives
// is remembered in the shared sets by its 128-bit key, so a page naming one
// large membership dictionary many times evaluates it once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lurra/interpret/cache.h"
#include "lurra/interpret/interpret/settings.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/xref.h"

namespace lurra_interpret::context {
class Context;
}

namespace lurra_interpret::ocg {

using lurra_syntax::object::ObjectIdentifier;

// Nested levels of a visibility expression (the outermost at depth 0).
inline constexpr int MAX_VISIBILITY_EXPRESSION_DEPTH = 32;
// Answers remembered per page; past this, answers are computed each time.
inline constexpr std::size_t MAX_REMEMBERED_ANSWERS = 1'000'000;

// The groups a document's configuration hides, the groups it declares, and
// the answers already given on this page.
struct OcgSets {
    std::unordered_set<ObjectIdentifier> hidden;
    std::unordered_set<ObjectIdentifier> known;
    // Visibility of membership dictionaries given directly, by their key,
    // and of groups and membership dictionaries given by reference, by the
    // reference (with whether it led to a dictionary); before the AND with
    // the enclosing visibility.
    struct RefAnswer {
        bool visible = true;
        bool is_dict = false;
    };
    std::unordered_map<cache::Key128, bool, cache::Key128Hash> answers;
    std::unordered_map<ObjectIdentifier, RefAnswer> ref_answers;
    // What the sets were built from (the document's store and the settings'
    // override list and usage-event switch).
    lurra_syntax::xref::XRef source;
    const void* overrides = nullptr;
    bool usage_events = false;

    // Built from the catalog of `xref` and the settings; empty (everything
    // visible, every visibility expression invalid) when the catalog has no
    // /OCProperties or no /D.
    static std::shared_ptr<OcgSets> build(const lurra_syntax::xref::XRef* xref,
                                          const interpret::InterpreterSettings& settings);
    // The sets of this page for the document and settings: the ones already
    // built on this thread since the page started, else built now.
    static std::shared_ptr<OcgSets> for_page(const lurra_syntax::xref::XRef* xref,
                                             const interpret::InterpreterSettings& settings);
    // Forgets the page's sets (a page starts).
    static void reset_page();
};

enum class Policy : std::uint8_t { AllOn, AnyOn, AnyOff, AllOff };

class OcgState {
public:
    // The empty state: everything visible, every expression invalid.
    OcgState() : sets_(std::make_shared<OcgSets>()) {}
    static OcgState dummy() { return OcgState(); }
    explicit OcgState(std::shared_ptr<OcgSets> sets) : sets_(std::move(sets)) {}

    // BMC, and BDC without optional content: the inherited visibility.
    void begin_marked_content() { stack_.push_back(visible()); }
    // A group or membership dictionary given by reference (BDC, XObject
    // /OC): `dict` is what the reference leads to (empty when it is not a
    // dictionary).
    void begin_ocg(const lurra_syntax::object::Dict& dict, ObjectIdentifier id);
    // The same, fetching the dictionary only when the answer is not known;
    // what the reference leads to, and whether it is a dictionary.
    OcgSets::RefAnswer ref_answer(ObjectIdentifier id, const lurra_syntax::reader::ReaderContext& context);
    void begin_ocg_ref(ObjectIdentifier id, const lurra_syntax::reader::ReaderContext& context) {
        push(ref_answer(id, context).visible);
    }
    // A membership dictionary given directly.
    void begin_ocmd(const lurra_syntax::object::Dict& dict);
    // A /VE array: on, off, or nothing when invalid.
    std::optional<bool> visibility_expression(const lurra_syntax::object::Array& array, int depth) const;
    // EMC and the end of an optional-content XObject: pops when not empty.
    void end_marked_content() {
        if (!stack_.empty()) stack_.pop_back();
    }
    // False while the innermost entry is hidden.
    bool visible() const { return stack_.empty() || stack_.back(); }
    std::size_t depth() const { return stack_.size(); }
    std::vector<bool> visibility() const { return stack_; }
    void set_visibility(std::vector<bool> stack) { stack_ = std::move(stack); }

    bool is_hidden(ObjectIdentifier id) const { return sets_->hidden.contains(id); }
    const std::shared_ptr<OcgSets>& sets() const { return sets_; }

private:
    bool ocmd_visibility(const lurra_syntax::object::Dict& dict) const;
    bool group_visibility(const lurra_syntax::object::Dict& dict, ObjectIdentifier id) const;
    void push(bool v) { stack_.push_back(v && visible()); }

    std::shared_ptr<OcgSets> sets_;
    std::vector<bool> stack_;
};

// When the XObject dictionary has an /OC dictionary (references followed):
// pushes its visibility and answers true; otherwise answers false.
bool xobject_oc(const lurra_syntax::object::Dict& dict, context::Context& context);

}  // namespace lurra_interpret::ocg
