// The host of one XFA script run: the script's private copy of the live form
// as a flat node table, and the recorder of what the script asks for. Scripts
// never change the document while they run; every value, presence, access
// and instance change goes through the host, which keeps its node table in
// step (so the script reads back what it wrote) and records an effect for
// the caller. The host bounds what one run can record and counts what it
// had to leave out.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "js/engine.h"
#include "js/host.h"
#include "js/xfa/model.h"
#include "js/xfa/props.h"

namespace dovel_js::xfa::host {

// Recorded effects of one run.
inline constexpr std::size_t kMaxEffects = 10000;
// Message boxes of one run.
inline constexpr std::uint64_t kMaxMessages = 100;
// Console lines of one run.
inline constexpr std::size_t kMaxConsole = 1000;
// Bytes of text the effects, console lines and property writes of one run
// may carry.
inline constexpr std::uint64_t kMaxTextTotal = 33554432;
// Instances one run may add.
inline constexpr std::uint64_t kMaxAddedInstances = 1000;
// Instances set_instances asks for at most.
inline constexpr std::uint64_t kMaxInstanceCount = 1000;
// Nodes the table may hold before an addition is refused.
inline constexpr std::size_t kMaxNodes = 200000;
// Levels below a node that copying and renumbering reach.
inline constexpr std::uint64_t kMaxCopyDepth = 64;
// Levels below the form root that the node table holds.
inline constexpr std::uint64_t kMaxFlattenDepth = 64;
// Attributes scripts may write to one property element.
inline constexpr std::size_t kMaxAttributes = 64;
// Bytes of element copies one run may record.
inline constexpr std::uint64_t kMaxCopiedText = 8388608;
// Attempts of one set_instances call.
inline constexpr int kMaxInstanceSteps = 1001;
// How deep moveInstance looks for an instance's fields, and how many it
// moves per instance.
inline constexpr std::size_t kMaxMoveDepth = 64;
inline constexpr std::size_t kMaxMovedValues = 10000;

// Items a script may give one choice list.
inline constexpr std::size_t kMaxListItems = 10000;

// A choice list's items: (save text, display text).
using ListItems = std::vector<std::pair<std::string, std::string>>;

// The items of a comma-separated list as setItems takes it: each piece
// shown and saved alike, or with `pairs`, the shown text then the saved one
// (a last lone piece both); at most 10,000 items; none for an empty list.
ListItems items_from_list(std::string_view list, bool pairs);

// Node kinds.
inline constexpr std::uint8_t kForm = 0, kSubform = 1, kField = 2, kExclGroup = 3, kDraw = 4, kArea = 5;
// The kind the caller gives for any other node (read as a subform).
inline constexpr std::uint8_t kOther = 255;

// An immutable text shared between copies of a node table: copying it
// copies a pointer. Reads as a std::string.
class Text {
public:
    Text() = default;
    Text(std::string s) : p_(s.empty() ? nullptr : std::make_shared<const std::string>(std::move(s))) {}
    Text(const char* s) : Text(std::string(s)) {}
    Text(std::string_view s) : Text(std::string(s)) {}
    const std::string& str() const { return p_ ? *p_ : empty_(); }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    std::string_view view() const { return str(); }
    std::size_t size() const { return str().size(); }
    bool empty() const { return str().empty(); }
    const char* c_str() const { return str().c_str(); }
    friend bool operator==(const Text& a, const Text& b) { return a.str() == b.str(); }
    friend bool operator==(const Text& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const Text& a, const char* b) { return a.str() == b; }
    friend bool operator==(const Text& a, const std::string& b) { return a.str() == b; }
    friend std::string operator+(const Text& a, std::string_view b) { return std::string(a.str()).append(b); }
    friend std::string operator+(std::string a, const Text& b) { return std::move(a.append(b.str())); }

private:
    static const std::string& empty_();
    std::shared_ptr<const std::string> p_;
};

// One node of the live form as the caller hands it over (shared, read-only).
struct XfaNode {
    std::optional<std::uint64_t> max_occurs;
    std::string name;
    std::string som;
    std::string value;
    std::string presence;  // empty when the model gives none
    std::string access;    // empty when the model gives none
    std::vector<XfaNode> children;
    std::optional<std::string> formatted;
    props::PropsRef properties = props::empty();
    std::uint64_t min_occurs = 0;
    std::uint64_t instance_index = 0;
    bool numeric = false;
    bool repeatable = false;
    std::uint8_t kind = kOther;  // kSubform..kArea, or kOther
};

// One node of the script's copy of the form tree.
struct HNode {
    // What a search by name reads of every node comes first (removed, name,
    // children), so that a scan over many nodes touches one cache line of
    // each.
    bool removed = false;  // removed or not present: skipped by every search, reads as empty
    bool numeric = false;
    bool repeatable = false;
    std::uint8_t kind = kForm;
    Text name;
    std::vector<std::uint64_t> children;
    std::string value;  // raw value; empty when the node has none
    std::optional<std::uint64_t> max_occurs;  // none: unbounded
    std::optional<std::uint64_t> parent;
    Text som;
    Text presence = visible();
    Text access = open();
    std::uint64_t min_occurs = 0;
    std::uint64_t instance_index = 0;
    std::optional<Text> formatted;
    props::PropsRef properties = props::empty();

    // The shared default texts.
    static const Text& visible();
    static const Text& open();
};

// The node table of a live form: node 0 the form root, node 1 the root
// subform; at most 200,000 nodes and 64 levels below node 0 (what lies
// deeper or beyond is left out, and missing from its parent's children).
std::vector<HNode> flattened(const XfaNode& root);
// Appends a node and its subtree under `parent`; its id, or none when a
// limit left it out.
std::optional<std::uint64_t> flatten(const XfaNode& node, std::uint64_t parent, std::vector<HNode>& table,
                                     std::uint64_t depth);

// What the run's caller tells the host about the document.
// Zero-based pages of the laid-out form's fields, by SOM expression.
using NodePages = std::map<std::string, std::uint64_t, std::less<>>;

struct Settings {
    std::string title;
    std::uint64_t page = 0;  // zero-based current page
    std::uint64_t page_count = 0;
    bool runtime_highlight = false;
    // The layout's pages of fields, when known: a layout question about a
    // node is answered with its own page (a container's first field's).
    std::shared_ptr<const NodePages> node_pages;
};

// Hands a finished run's node table back to this thread's cache: the next
// host over the cached table copies into its storage, reusing the nodes'
// texts and child lists instead of allocating them again. Tables of other
// forms are welcome too; the copy overwrites every node.
void recycle(std::vector<HNode> table);
// Hosts of this thread whose table was copied into recycled storage (a work
// count for tests).
std::uint64_t tables_reused();
// Copies the table of the form this thread built one for last into the
// recycled storage now, ahead of the next host over that form, which then
// takes it as it is (a worker does this once it has answered a run, while
// its caller reads the answer). Nothing without recycled storage, or when
// the copy is made already.
void ready_spare();
// Hosts of this thread that took a table copied ahead (a work count for
// tests).
std::uint64_t tables_taken_ready();

class XHost {
public:
    // A host over a node table (node 0 the form root). The current node is
    // the first node whose SOM expression is `target` and whose kind is not
    // the form; else node 1 when there are at least two nodes; else node 0.
    XHost(std::vector<HNode> nodes, std::string_view target, Settings settings);
    // A host over the table of a form snapshot. With `cached`, the table is
    // built once per snapshot and thread and later hosts copy it.
    XHost(const std::shared_ptr<const XfaNode>& root, bool cached, std::string_view target, Settings settings);

    std::vector<HNode> nodes;
    std::vector<model::XfaEffect> effects;
    std::vector<std::string> console;
    std::uint64_t current = 0;
    Settings settings;
    // Property writes of the run: they serve the script's own later reads
    // and never leave the run.
    props::WriteMap writes;
    // Choice list items scripts of the run set, by node.
    std::map<std::uint64_t, ListItems> lists;

    // Counters of what was left out (saturating).
    std::uint64_t dropped_effects = 0, cut_values = 0, dropped_messages = 0, dropped_console = 0, text_total = 0,
                  refused_text = 0, dropped_attributes = 0, copied_text = 0;
    std::uint64_t instances_added = 0;

    // Whether a node index names a node of the table that is not removed.
    bool usable(std::uint64_t i) const { return i < nodes.size() && !nodes[i].removed; }

    // Records an effect from a script function: texts clipped, the text
    // charged against the run's total; dropped and counted past a limit.
    void push(model::XfaEffect effect);
    // Records an effect whose text was already charged: a later value,
    // presence or access change of the same SOM expression replaces the
    // earlier one unless an instance change or reset lies between them.
    void record(model::XfaEffect effect);
    // Charges `bytes` for an effect about to be recorded; false (counted)
    // when the effect list or the text total is full.
    bool reserve(const model::XfaEffect& effect, std::uint64_t bytes);
    // One console line, clipped; dropped and counted past 1,000 lines or
    // the text total.
    void print_line(std::string text);
    // The notes of what the run left out, one per counter that is not 0.
    std::vector<std::string> notes() const;

    // A field's or exclusion group's new value; false for any other node.
    bool set_value(std::uint64_t node, std::string text);
    // A presence or access change of a node, stored and recorded.
    void set_state(std::uint64_t node, model::XfaEffect effect);
    // One more instance of `name` under `parent`; its node index, or none
    // when the addition is refused.
    std::optional<std::uint64_t> add_instance(std::uint64_t parent, std::string_view name);
    // Removes instance `position` of `name` under `parent` when more than
    // the minimum (and more than one) remain.
    void remove_instance(std::uint64_t parent, std::string_view name, std::uint64_t position);
    // Adds or removes instances until there are `count` (at most 1,000).
    void set_instances(std::uint64_t parent, std::string_view name, std::uint64_t count);
    // Moves instance `from` of `name` under `parent` to position `to`: the
    // values of the instances between them move with it (each instance keeps
    // its place, its fields take the values of the one now there). False
    // when a position is outside the set or the instances between differ in
    // their fields.
    bool move_instance(std::uint64_t parent, std::string_view name, std::uint64_t from, std::uint64_t to);

    // Whether the node is a field whose ui is a choice list.
    bool is_choice_list(std::uint64_t node) const;
    // The items of a choice list: those a script of the run gave it, else
    // its form definition's (the display list is the first items element
    // not marked save="1" or hidden; the save list the first other one so
    // marked, padded with the display texts).
    ListItems list_items(std::uint64_t node) const;
    // One more item at the end of a choice list (none past 10,000).
    void add_item(std::uint64_t node, std::string save, std::string shown);
    // The saved text of the first item shown as `shown`, else `shown`.
    std::string bound_item(std::uint64_t node, const std::string& shown) const;
    // The shown (or saved) text of item `at`; none past the list.
    std::optional<std::string> item_at(std::uint64_t node, std::uint64_t at, bool save) const;
    // A choice list's new items (at most 10,000, each text clipped), kept
    // for the run's later reads and recorded; a value no item saves any
    // more is cleared. Nothing for other nodes.
    void set_items(std::uint64_t node, ListItems items);

    // A script's property write (an attribute, or the element's text without
    // one): the reused element made first, then bounded and stored.
    void write_prop(std::uint64_t node, std::string_view path, std::optional<std::string_view> attribute,
                    std::string_view value);
    // Stores a property write without limits.
    void put_prop(std::uint64_t node, std::string_view path, std::optional<std::string_view> attribute,
                  std::string_view value);
    // Makes the border edges and corners along a path that the node reads
    // from a sibling exist on their own (a copy of what they read).
    void instantiate(std::uint64_t node, std::string_view path);
    // A raw value or content assignment to the element at a path.
    void write_raw(std::uint64_t node, std::string_view path, std::string_view text);
    // "fillColor", "fontColor" and "borderColor" assignments.
    void set_color(std::uint64_t node, std::string_view name, std::string_view value);
    // "mandatory" and the three validation message assignments.
    void set_validation(std::uint64_t node, std::string_view name, std::string_view value);

private:
    std::map<std::pair<int, std::string>, std::size_t> keyed_;
    // The most text each list's item effects were charged.
    std::map<std::uint64_t, std::uint64_t> list_charges_;
    std::size_t barrier_ = 0;
    std::uint64_t messages_ = 0;
};

// The run's host as an engine context holds it: shared by readers or held
// by one writer at a time (a conflict is a programming fault,
// std::logic_error).
class Shared {
public:
    explicit Shared(std::shared_ptr<XHost> host) : host_(std::move(host)) {}
    class Read {
    public:
        explicit Read(std::shared_ptr<Shared> s);
        Read(Read&& o) noexcept : s_(std::move(o.s_)) {}
        Read(const Read&) = delete;
        Read& operator=(const Read&) = delete;
        Read& operator=(Read&&) = delete;
        ~Read();
        const XHost& operator*() const { return *s_->host_; }
        const XHost* operator->() const { return s_->host_.get(); }

    private:
        std::shared_ptr<Shared> s_;
    };
    class Write {
    public:
        explicit Write(std::shared_ptr<Shared> s);
        Write(Write&& o) noexcept : s_(std::move(o.s_)) {}
        Write(const Write&) = delete;
        Write& operator=(const Write&) = delete;
        Write& operator=(Write&&) = delete;
        ~Write();
        XHost& operator*() const { return *s_->host_; }
        XHost* operator->() const { return s_->host_.get(); }

    private:
        std::shared_ptr<Shared> s_;
    };
    std::shared_ptr<XHost> take() { return std::move(host_); }

private:
    std::shared_ptr<XHost> host_;
    int readers_ = 0;
    bool writer_ = false;
};

// A handle on the run's host through which callers take shared or exclusive
// access.
class Handle {
public:
    explicit Handle(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    Shared::Read read() const { return Shared::Read(s_); }
    Shared::Write write() const { return Shared::Write(s_); }

private:
    std::shared_ptr<Shared> s_;
};

inline constexpr const char* kNotSetUp = "the XFA script host is not set up";

// Puts the run's host into an engine context (replacing any) / takes it out.
void install(engine::Context& ctx, std::shared_ptr<XHost> host);
std::shared_ptr<XHost> take(engine::Context& ctx);
// The run's host, or "the XFA script host is not set up".
std::expected<Handle, dovel_js::host::Error> host(duk_context* ctx);
// The same inside a native call: without a host the error is thrown.
Handle host_or_throw(duk_context* ctx);

}  // namespace dovel_js::xfa::host

namespace dovel_js::xfa::instances {

// The SOM expression of instance `index` of `name` under a parent whose
// expression is `parent_som`.
std::string child_som(std::string_view parent_som, std::string_view name, std::uint64_t index);
// Copies a subtree under a new parent (removed children and later instances
// of repeated children left out); the copy's index, or none.
std::optional<std::uint64_t> clone_subtree(std::vector<host::HNode>& nodes, std::uint64_t node, std::uint64_t parent,
                                           std::uint64_t depth);
// Size estimate of what clone_subtree copies.
std::uint64_t subtree_bytes(const std::vector<host::HNode>& nodes, std::uint64_t node, std::uint64_t depth);
// Recomputes the SOM expressions of a subtree from its parent's.
void renumber(std::vector<host::HNode>& nodes, std::uint64_t node, std::uint64_t depth);

}  // namespace dovel_js::xfa::instances
