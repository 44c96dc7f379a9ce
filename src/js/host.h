// The host bridge: the one place where script objects meet the job's data.
// During a run the engine context carries one `Host` (the job's snapshots
// and document facts, and what the script produced); natives reach it only
// through `host::host`, find a Field object's snapshot with `field_index`,
// read snapshots with `read` and change them only with `write`. The bridge
// also holds the conversions from script values to host data, each with
// its limits and refusal messages, and the errors natives throw.
//
// Functions taking a duk_context run inside a protected call (natives,
// `engine::Context::protect`): errors of the engine's own conversions and
// property reads are thrown on as they are; the refusals of this bridge are
// returned as `Error` values, which a native throws with `raise`.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "js/engine.h"
#include "js/model.h"

namespace dovel_js::host {

// Per-run allowances and counts.
inline constexpr std::uint64_t kTextAllowance = 33554432;       // alert, console and request texts
inline constexpr std::uint64_t kFieldTextAllowance = 33554432;  // texts written into fields
inline constexpr std::size_t kMaxRequests = 10000;
inline constexpr std::size_t kMaxMessages = 100;
inline constexpr std::size_t kMaxConsole = 1000;
inline constexpr std::size_t kMaxIconObjects = 4096;
inline constexpr std::uint64_t kMaxCalculationDepth = 8;
inline constexpr std::uint64_t kMaxCalculations = 4096;
inline constexpr std::uint64_t kMaxArrayLength = 1048576;
inline constexpr std::uint64_t kStringsAllowance = 33554432;
// UTF-16 code units of a string that `text_line` converts.
inline constexpr std::uint64_t kLineUnits = 8194;
// Bytes a reset request is charged per name besides the name.
inline constexpr std::uint64_t kResetNameCost = 24;

inline constexpr const char* kNotSetUp = "the script host is not set up";
inline constexpr const char* kFieldGone = "the field is no longer available";
inline constexpr const char* kStringArrayLimit = "string array byte limit exceeded";

// An error a native throws: a TypeError (or RangeError) with this message.
struct Error {
    std::string message;
    bool range = false;
    bool operator==(const Error&) const = default;
};

// A TypeError whose message is exactly `message`.
Error error(std::string message);
// Pushes the error object.
void push(duk_context* ctx, const Error& e);
// Throws the error into the running script.
[[noreturn]] void raise(duk_context* ctx, const Error& e);

// What identifies a snapshot across runs: (name when the identity is absent,
// else empty; identity; stamp).
using SnapshotKey = std::tuple<std::string, std::optional<model::PackedRef>, std::uint64_t>;
SnapshotKey key_of(const model::FieldState& f);

// What a Field object carries to find its snapshot.
struct FieldRef {
    std::string name;
    std::optional<model::PackedRef> identity;
    std::uint64_t stamp = 0;
};

using Fields = std::shared_ptr<const std::vector<model::FieldState>>;

// Where names and identities first occur in a run's snapshot list, each
// index built once per run when a lookup first needs it. Scripts never change a snapshot's name, identity or
// stamp, so it holds for the whole run; whoever puts another list into
// `Host::fields` clears `Host::lookup`. The indexes are flat open-addressed
// tables of positions into the list it was built from, which it keeps: a
// key is read back from the snapshot's own name, so building one allocates
// a single array whatever the list's size. The prefix index is built only
// when an exact name is missed.
class FieldLookup {
public:
    explicit FieldLookup(Fields list);
    // The list the indexes point into.
    const Fields& list() const { return list_; }
    // The first snapshot called `name`.
    std::optional<std::size_t> by_name(std::string_view name) const;
    // The first snapshot whose name begins with `prefix` followed by ".".
    std::optional<std::size_t> by_prefix(std::string_view prefix) const;
    // The first snapshot with the identity.
    std::optional<std::size_t> by_identity(model::PackedRef id) const;
    // The first snapshot without identity called `name`.
    std::optional<std::size_t> by_name_without_identity(std::string_view name) const;

    // Keys of one text index: the first `size` bytes of the name of the
    // snapshot at `at - 1` (0: empty slot); `tag` holds the hash's high bits.
    struct TextSlot {
        std::uint32_t tag = 0;
        std::uint32_t at = 0;
        std::uint32_t size = 0;
    };
    struct IdSlot {
        model::PackedRef id = 0;
        std::uint32_t at = 0;
    };
    // A list this long (or a name this long) is searched by a walk instead.
    static constexpr std::size_t kMaxIndexed = 0xFFFFFFFEu;

private:
    struct TextIndex {
        // (A constructor of its own: clang needs no default member
        // initializer of a nested class before the enclosing one is complete.)
        TextIndex() : walk(false) {}
        std::vector<TextSlot> slots;
        bool walk;
    };
    enum class Kind { Names, LooseNames, Prefixes };
    void build(TextIndex& index, Kind kind) const;
    std::optional<std::size_t> find(const TextIndex& index, Kind kind, std::string_view key) const;

    Fields list_;
    mutable std::optional<TextIndex> names_;
    mutable std::optional<std::vector<IdSlot>> identities_;
    mutable std::optional<TextIndex> prefixes_;
    mutable std::optional<TextIndex> loose_names_;
};

// The per-run state of the host.
struct Host {
    std::string event_name;
    engine::Value event_value;
    model::DocInfo doc;
    Fields fields = std::make_shared<const std::vector<model::FieldState>>();
    std::set<std::size_t> changed_fields;
    std::set<std::size_t> calculated_fields;
    std::vector<std::pair<std::size_t, std::string>> calculations;
    std::map<SnapshotKey, engine::Value> field_objects;
    std::set<SnapshotKey> field_keys;
    std::vector<std::pair<engine::Value, std::uint64_t>> icon_objects;
    std::vector<model::Message> messages;
    std::vector<std::string> console;
    std::vector<model::Request> requests;
    std::uint64_t text_total = 0;
    std::uint64_t field_text_total = 0;
    std::uint64_t dropped = 0;
    std::uint64_t calculation_depth = 0;
    std::uint64_t calculation_count = 0;
    std::uint64_t af_work = 0;
    std::uint64_t reset_count = 0;
    bool calculation_stopped = false;
    bool reset_limited = false;
    std::shared_ptr<const FieldLookup> lookup;

    // The lookup of `fields`, built on first use.
    const FieldLookup& names();

    // Stores one request, cut and counted; whether it was kept.
    bool request(model::Request r);
    // Adds one to the dropped-output count (saturating).
    void drop();
    // The snapshot list as this run's own copy (copied on the first call).
    std::vector<model::FieldState>& own_fields();

private:
    std::shared_ptr<std::vector<model::FieldState>> owned_;
};

// The host as the context holds it: borrowed by any number of readers or
// by one writer at a time.
class Cell {
public:
    explicit Cell(std::shared_ptr<Host> host) : host_(std::move(host)) {}
    Host& host() { return *host_; }
    std::shared_ptr<Host> take() { return std::move(host_); }
    int readers = 0;
    bool writer = false;

private:
    std::shared_ptr<Host> host_;
};

// A borrow of the run's host; released when it goes.
class Borrow {
public:
    Borrow(std::shared_ptr<Cell> cell, bool write);
    Borrow(Borrow&& o) noexcept : cell_(std::move(o.cell_)), write_(o.write_) {}
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    Borrow& operator=(Borrow&&) = delete;
    ~Borrow();
    Host& operator*() const { return cell_->host(); }
    Host* operator->() const { return &cell_->host(); }

private:
    std::shared_ptr<Cell> cell_;
    bool write_ = false;
};

// Puts a host into the context (replacing any) / takes it out.
void install(engine::Context& ctx, std::shared_ptr<Host> host);
std::shared_ptr<Host> take(engine::Context& ctx);

// The run's host for reading, or for writing. Without one: "the script host
// is not set up". A write borrow while the host is borrowed is an internal
// fault (std::logic_error).
std::expected<Borrow, Error> host(duk_context* ctx);
std::expected<Borrow, Error> host_mut(duk_context* ctx);

// The index of the snapshot a Field object stands for.
std::expected<std::size_t, Error> field_index(duk_context* ctx, const FieldRef& field);
// A copy of that snapshot.
std::expected<model::FieldState, Error> read(duk_context* ctx, const FieldRef& field);
// Applies one change to that snapshot and records it as changed.
std::expected<void, Error> write(duk_context* ctx, const FieldRef& field,
                                 const std::function<void(model::FieldState&)>& change);

// The value at `idx` as text: null and undefined give the empty text;
// otherwise the engine's string conversion, unpaired surrogates as \uXXXX.
std::string text(duk_context* ctx, duk_idx_t idx);
// A text buffer with a limit in bytes; an append that does not fit fails
// and keeps what the buffer had.
class BoundedText {
public:
    explicit BoundedText(std::uint64_t limit) : limit_(limit) {}
    bool append(std::string_view s);
    bool append(char c) { return append(std::string_view(&c, 1)); }
    const std::string& str() const { return text_; }
    std::string take() { return std::move(text_); }

private:
    std::uint64_t limit_;
    std::string text_;
};
// Like `text`, refused with `message` when longer than `budget` bytes.
std::expected<std::string, Error> text_with_budget(duk_context* ctx, duk_idx_t idx, std::uint64_t budget,
                                                   std::string_view message);
// A text for one message line: at most 8,194 code units converted, then cut
// to 4,096 characters and "…".
std::string text_line(duk_context* ctx, duk_idx_t idx);
// A list of texts from null/undefined (empty), an array, or one value.
std::expected<std::vector<std::string>, Error> strings(duk_context* ctx, duk_idx_t idx);
// Pushes the script colour array of a stored colour.
void colour(duk_context* ctx, const std::optional<model::ColourList>& stored);
// The values a script sees for a field of `kind` (empty: nothing).
std::vector<std::string> value_for(std::uint8_t kind, const std::vector<std::string>& stored);

}  // namespace dovel_js::host
