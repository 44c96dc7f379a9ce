// The structure pass of the accessibility checker: one depth-first walk
// over the structure tree that decides the alternate-text, table, list and
// heading rules (figures-alt-text to heading-nesting). A generic `Walker`
// driven by an explicit task stack reports each element to a `Visitor` when
// it is entered and when it is left; `Checks` is the visitor that makes the
// findings, kept per rule in a bounded `Found`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "a11y/rules.h"
#include "a11y/structure.h"
#include "model/pages.h"
#include "model/ref_set.h"

namespace dovel_a11y::structure_checks {

using structure::Dict;
using structure::Document;
using structure::Object;
using structure::ObjRef;
using structure::SharedObject;

// Values deeper than this many stack steps are not visited.
inline constexpr std::uint64_t kMaxDepth = 256;
// Findings kept per rule; the rest are only counted.
inline constexpr std::size_t kKeptFindings = 200;
// The largest column or row span a cell counts.
inline constexpr std::uint64_t kMaxSpan = 10'000;

// An element's resolved type, classified.
enum class Kind : std::uint8_t {
    Figure,
    Formula,
    Table,
    RowGroup,     // THead, TBody, TFoot
    Row,          // TR
    HeaderCell,   // TH
    DataCell,     // TD
    List,         // L
    ListItem,     // LI
    Label,        // Lbl
    ListBody,     // LBody
    LabelHolder,  // Note, TOCI, BibEntry, FENote
    Heading,      // H1 to H6
    Other,
};
// The kind of a resolved type name; `level` gets the digit of H1 to H6.
Kind kind_of(std::string_view name, std::uint8_t& level);

// One open structure element.
struct Frame {
    std::optional<std::size_t> page;
    std::string name;
    std::uint64_t order = 0;
    std::uint64_t col_span = 1;
    std::uint64_t row_span = 1;
    std::optional<ObjRef> obj;
    Kind kind = Kind::Other;
    std::uint8_t level = 0;
    bool alt = false;
    bool in_alt = false;
    bool summary = false;
    bool content = false;
    bool annot = false;
    bool inner_content = false;
    bool inner_annot = false;
};

// A step from a value: its /K entry, or an element of an array.
struct Step {
    static constexpr std::size_t kK = SIZE_MAX;
    std::size_t index = kK;
    static Step K() { return {}; }
    static Step at(std::size_t i) { return {i}; }
};

// Where a value lies: a shared root object and the steps from it.
struct Loc {
    SharedObject root;
    std::vector<Step> steps;

    Loc with(Step step) const;
    // The value reached, or null when a step fails.
    const Object* follow() const;
};

struct Visit {
    Loc loc;
    std::optional<std::size_t> page;
    std::uint64_t depth = 0;
};
struct Items {
    Loc loc;
    std::size_t next = 0;
    std::size_t length = 0;
    std::optional<std::size_t> page;
    std::uint64_t depth = 0;
};
struct Exit {};
using Task = std::variant<Visit, Items, Exit>;

// What the walk reports to.
class Visitor {
public:
    virtual ~Visitor() = default;
    // Right after the frame was pushed at `position`.
    virtual void enter(std::span<const Frame> frames, std::size_t position, const Frame& frame) = 0;
    // After the frame was popped from `position`; `frames` no longer holds it.
    virtual void exit(std::span<const Frame> frames, std::size_t position, const Frame& frame) = 0;
};

class Walker {
public:
    Walker(const Document& doc, Dict role_map, std::unordered_map<ObjRef, std::size_t> pages);

    // Walks from the root's /K until no task is left.
    void walk(const SharedObject& root, Visitor& visitor);
    // Handles the dictionary at `loc`: an MCR or OBJR kid, or an element.
    void dict(const Loc& loc, std::uint64_t depth, std::optional<std::size_t> page, std::optional<ObjRef> obj,
              Visitor& visitor);
    // Whether the key's value, resolved, is a string whose text is not
    // blank (Unicode white space trimmed at both ends).
    static bool has_text(const Document& doc, const Dict& dict, std::string_view key);
    // The attribute dictionaries of /A, in order.
    std::vector<const Dict*> attr_dicts(const Dict& element, std::vector<SharedObject>& hold) const;

    Dict role_map;
    std::vector<Frame> frames;
    std::vector<Task> tasks;
    const Document& doc;
    std::unordered_map<ObjRef, std::size_t> pages;
    dovel_model::RefSet visited;
    std::uint64_t next_order = 0;

private:
    void step(Task task, Visitor& visitor);
};

// A column range still covered by cells of earlier rows.
struct Run {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // exclusive
    std::uint64_t rows_left = 0;
};

// One open Table element.
struct Table {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> widths;  // narrowest, widest
    std::vector<Run> runs;
    std::vector<Run> new_runs;
    std::size_t element = 0;
    std::uint64_t column = 0;
    std::size_t cursor = 0;
    bool has_th = false;

    void start_row();
    // Places one cell in the current row.
    void place(std::uint64_t col_span, std::uint64_t row_span);
    // Ends the current row: its width is measured and the runs move on.
    void finish_row();

private:
    void skip_covered();
};

struct Kept {
    Finding finding;
    std::uint64_t order = 0;
};

// The findings of one rule: the kept ones in a max-heap by order, all counted.
struct Found {
    std::vector<Kept> kept;
    std::uint64_t count = 0;
};

// The findings of one rule, in document order of their elements, and how
// many there were in all.
struct RuleFindings {
    std::vector<Finding> findings;
    std::uint64_t total = 0;
};
using Results = std::map<Rule, RuleFindings>;

// The finding for an element: "{ty} element on page {p}: {what}" (or
// "{ty} element: {what}" without a page) with the message in place of
// "{what}".
Finding worded(const Frame& frame, std::string_view message, Args args);

// The checks as a visitor.
class Checks : public Visitor {
public:
    explicit Checks(const RuleSet& enabled);
    void enter(std::span<const Frame> frames, std::size_t position, const Frame& frame) override;
    void exit(std::span<const Frame> frames, std::size_t position, const Frame& frame) override;
    bool empty() const { return found.empty(); }
    Results results();

    std::vector<Table> tables;
    std::map<Rule, Found> found;
    std::uint8_t last_heading = 0;

private:
    void record(Rule rule, const Frame& frame, std::string_view message, Args args = {});
    // The innermost open table when it is the table at that frame position.
    Table* open_table(std::optional<std::size_t> position);
};

// The structure pass: one entry for each enabled rule among the structure
// rules, its kept findings (at most 200) and the total found.
Results run(const Document& doc, std::span<const dovel_model::Page> pages, const RuleSet& enabled);

}  // namespace dovel_a11y::structure_checks
