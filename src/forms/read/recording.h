// Readings of the form kept across edits. While a `Recording` is open on a
// thread, every object number the store consults there is collected; the
// reader marks the loads that used only part of an object (a page-tree
// node for its Kids, Type, Annots and Tabs; an annotation found not to be a
// widget). `Recording::finish` gives the `KeptReads`: each number consulted
// whole with the edit-overlay slot it had (none: read from the file), and
// each number used only in part with what that part was. They hold for a
// later handle while it reads the same file the same way, every number
// consulted whole has the very same slot (or still none), and every number
// used in part either has the same slot or one whose object gives the same
// part. A reading that holds would read exactly what it read then.
#pragma once

#include <array>
#include <string_view>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "cos/document/document.h"
#include "cos/document/read_sink.h"

namespace dovel_forms::read {

// The index of the value of a part that holds none.
inline constexpr std::uint32_t kNoValue = UINT32_MAX;

// The part of an object a load used.
enum class Part : std::uint8_t {
    PageNode,   // its being a dictionary, and its Kids, Type, Annots and Tabs entries
    NotWidget,  // that it is no widget annotation (no dictionary, or another Subtype)
};

// What the part was: for PageNode, whether it was a dictionary and the
// four entries; NotWidget holds nothing (it was found not to be a widget).
struct PartValue {
    bool dict = false;
    std::optional<dovel_cos::object::Object> kids, type, annots, tabs;
    friend bool operator==(const PartValue&, const PartValue&) = default;
};

PartValue part_of(const dovel_cos::object::Object* object, Part part);
// Whether a widget annotation: a dictionary (or stream) with Subtype Widget.
bool is_widget_annotation(const dovel_cos::object::Object* object);
// Whether an object the reading reads whole: a widget annotation, or a
// field dictionary (one with FT, or with both T and Kids). The pages are
// read in part, the other annotations only told apart from widgets.
bool is_read_whole(const dovel_cos::object::Object& object);
// The only entries of a dictionary `is_read_whole` and `page_node_part`
// read; an object that is no dictionary they take for none.
extern const std::array<std::string_view, 7> kHandoffChoiceKeys;

class KeptReads {
public:
    // Whether reading `doc` now would consult exactly what was consulted.
    bool holds_for(const dovel_cos::document::Document& doc) const;
    bool tracked() const { return tracked_; }
    // Numbers consulted whole and in part (tests).
    std::size_t whole_count() const { return whole_.size(); }
    std::size_t part_count() const { return parts_.size(); }

private:
    friend class Recording;
    struct Whole {
        std::uint32_t number;
        std::optional<dovel_cos::document::state::Slot> slot;
    };
    struct InPart {
        dovel_cos::object::ObjRef ref;
        Part part;
        std::optional<dovel_cos::document::state::Slot> slot;
        std::uint32_t value;  // in `values_`; kNoValue for a part that holds nothing
    };
    const PartValue& value_of(const InPart& p) const;
    bool tracked_ = false;
    std::optional<dovel_cos::document::Document> base_;  // its overlay dropped
    std::vector<Whole> whole_;                            // by number
    std::vector<InPart> parts_;                           // by number
    // The values of the page-node parts (most parts are annotations found
    // not to be widgets, which hold none).
    std::vector<PartValue> values_;
    std::size_t whole_slotted_ = 0;
};

class Recording {
public:
    Recording();
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // The innermost recording open on this thread, or null.
    static Recording* active();
    // Where the next consulted number will go.
    std::size_t mark() const { return sink_.size(); }
    // The loads of `ref` noted since `from` used only `part` of its object
    // (`object`, as loaded).
    void used_part(std::size_t from, dovel_cos::object::ObjRef ref, Part part,
                   const dovel_cos::object::Object* object);
    // Numbers from `first_new` up to `end` noted since `from` are objects
    // the caller added to a copy of its own and read back: not consulted.
    void added_since(std::size_t from, std::uint32_t first_new, std::uint32_t end) {
        added_.push_back({from, sink_.size(), first_new, end});
    }
    // What the reading consulted, with the slots of `doc`, the handle read.
    KeptReads finish(const dovel_cos::document::Document& doc) const;

private:
    struct Window {
        std::size_t from, to;
        dovel_cos::object::ObjRef ref;
        Part part;
        std::uint32_t value;  // in `values_`; kNoValue for a part that holds nothing
    };
    const PartValue& value_of(const Window& w) const;
    dovel_cos::document::state::ReadSink sink_;
    std::vector<Window> windows_;
    std::vector<PartValue> values_;
    struct Added {
        std::size_t from, to;
        std::uint32_t first_new, end;
    };
    std::vector<Added> added_;
    Recording* outer_ = nullptr;
};

// Of a page-tree node (a dictionary of /Type /Page or /Pages), the text of
// the dictionary of its entries a PageNode load reads (`plain_text`); false
// for other objects, and where that text is not plain.
bool page_node_part(const dovel_cos::object::Object& object, std::string& text);

// Loads `ref` for `part` of it alone: marked as such in the open recording.
// Outside a recording, a page-tree node whose part a reader that reads
// alike kept in the handoff (`page_node_part`) is taken from there.
dovel_cos::document::SharedObject load_part(const dovel_cos::document::Document& doc, dovel_cos::object::ObjRef ref,
                                            Part part);

}  // namespace dovel_forms::read
