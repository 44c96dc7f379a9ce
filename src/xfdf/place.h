// Placing imported comments on their pages: a comment of the same name is
// replaced (unless it is locked, a widget, a redaction mark or a merged
// field), redaction marks are normalised so that what they remove stays
// visible, and comments without an appearance get one drawn.
//
// `Placer` serves one import: each page's annotation list is read once into
// a working list with an index of names, kept in step with every comment
// placed; `finish` stores every changed list as the page's /Annots and then
// draws the appearances the comments lack.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "xfdf/error.h"

namespace dovel_xfdf::xfdf {

// Annotation flags placement reads.
inline constexpr std::int64_t kFlagInvisible = 1;
inline constexpr std::int64_t kFlagHidden = 2;
inline constexpr std::int64_t kFlagNoView = 32;
inline constexpr std::int64_t kFlagLocked = 128;
inline constexpr std::int64_t kFlagsUnseen = kFlagInvisible | kFlagHidden | kFlagNoView;

// An open-addressed table from 64-bit keys to values: one array of slots,
// probed in line and doubled at half load, so that an import's indexes of
// many thousand comments hold no node per entry and are freed at once.
template <class Value>
class FlatTable {
public:
    void reserve(std::size_t count) {
        std::size_t want = 16;
        while (want < count * 2) want *= 2;
        if (want > slots_.size()) rehash(want);
    }
    Value* find(std::uint64_t key) {
        if (slots_.empty()) return nullptr;
        for (std::size_t i = spread(key) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            Slot& s = slots_[i];
            if (!s.used) return nullptr;
            if (s.key == key) return &s.value;
        }
    }
    const Value* find(std::uint64_t key) const { return const_cast<FlatTable*>(this)->find(key); }
    // The value under `key`, added as `value` when absent; whether it was added.
    std::pair<Value*, bool> try_emplace(std::uint64_t key, const Value& value) {
        if ((used_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
        for (std::size_t i = spread(key) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            Slot& s = slots_[i];
            if (!s.used) {
                s = Slot{key, value, true};
                ++used_;
                return {&s.value, true};
            }
            if (s.key == key) return {&s.value, false};
        }
    }
    void clear() {
        slots_.clear();
        used_ = 0;
    }

private:
    struct Slot {
        std::uint64_t key = 0;
        Value value{};
        bool used = false;
    };
    static std::size_t spread(std::uint64_t k) {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        return static_cast<std::size_t>(k);
    }
    void rehash(std::size_t size) {
        std::vector<Slot> old(size);
        old.swap(slots_);
        used_ = 0;
        for (const Slot& s : old)
            if (s.used) try_emplace(s.key, s.value);
    }
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// The table key of an object reference (exact) and of a text (its hash:
// every user of a text key checks the text of each position it is given).
inline std::uint64_t ref_key(const dovel_cos::object::ObjRef& r) {
    return (static_cast<std::uint64_t>(r.num) << 16) | r.generation;
}
inline std::uint64_t text_key(std::string_view text) { return std::hash<std::string_view>{}(text); }

// Positions of a working list under keys, each key's in ascending order:
// one table slot per key, the positions after the first chained through
// one number per position.
class PositionLists {
public:
    // Room for `positions` positions without growing.
    void reserve(std::size_t positions) {
        ends_.reserve(positions);
        next_.reserve(positions);
    }
    // Adds `position`, not below any added before.
    void add(std::uint64_t key, std::size_t position) {
        const auto at = static_cast<std::uint32_t>(position);
        if (next_.size() <= position) next_.resize(position + 1, kEnd);
        auto [ends, added] = ends_.try_emplace(key, Ends{at, at});
        if (added) return;
        next_[ends->last] = at;
        ends->last = at;
    }
    // Calls `f` with each position of `key` in order.
    template <class F>
    void for_each(std::uint64_t key, F&& f) const {
        const Ends* ends = ends_.find(key);
        if (!ends) return;
        for (std::uint32_t p = ends->first; p != kEnd; p = next_[p]) f(static_cast<std::size_t>(p));
    }
    // The first position of `key` for which `f` answers true, or none.
    template <class F>
    std::optional<std::size_t> find_first(std::uint64_t key, F&& f) const {
        const Ends* ends = ends_.find(key);
        if (!ends) return std::nullopt;
        for (std::uint32_t p = ends->first; p != kEnd; p = next_[p])
            if (f(static_cast<std::size_t>(p))) return p;
        return std::nullopt;
    }

private:
    static constexpr std::uint32_t kEnd = UINT32_MAX;
    struct Ends {
        std::uint32_t first = kEnd;
        std::uint32_t last = kEnd;
    };
    FlatTable<Ends> ends_;
    std::vector<std::uint32_t> next_;
};

class Placer {
public:
    explicit Placer(dovel_cos::document::Document& doc) : doc_(doc) {}

    // Puts the annotation (filled with everything the file gave) on the
    // page; its reference.
    std::expected<dovel_cos::object::ObjRef, DataError> place(dovel_cos::object::ObjRef page,
                                                              dovel_cos::object::Dict annot);
    // Creates the popup of a placed comment and links it both ways.
    std::expected<void, DataError> add_popup(dovel_cos::object::ObjRef page, dovel_cos::object::ObjRef annot,
                                             const std::array<double, 4>& rect, bool open);
    // The first comment in page order whose /NM text is `name`.
    std::optional<dovel_cos::object::ObjRef> find_by_name(std::string_view name);
    // Stores the changed annotation lists, then draws the missing
    // appearances; a redaction mark with quadrilaterals that can't be
    // drawn fails the import.
    std::expected<void, DataError> finish();

private:
    struct PageWork {
        std::vector<dovel_cos::object::Object> entries;
        std::vector<char> alive;
        // Positions by /NM text (string or name; the /NM strings among
        // them are told apart where they are looked up), and the popups by
        // their parent.
        PositionLists by_text;
        PositionLists popups;
        bool direct = false;
        bool changed = false;
    };
    struct Drawing {
        dovel_cos::object::ObjRef ref;
        bool needed = false;
        bool redact_quads = false;
    };

    std::expected<PageWork*, DataError> work_of(dovel_cos::object::ObjRef page);
    void index_entry(PageWork& work, std::size_t position);

    dovel_cos::document::Document& doc_;
    std::unordered_map<dovel_cos::object::ObjRef, PageWork> pages_;
    std::vector<dovel_cos::object::ObjRef> changed_order_;
    std::vector<Drawing> drawings_;
    FlatTable<std::uint32_t> drawing_of_;
    std::optional<std::vector<dovel_cos::object::ObjRef>> page_order_;
};

// One-comment forms of the placer's operations, each storing at once.
std::expected<dovel_cos::object::ObjRef, DataError> place(dovel_cos::document::Document& doc,
                                                          dovel_cos::object::ObjRef page,
                                                          dovel_cos::object::Dict annot);
std::expected<void, DataError> add_popup(dovel_cos::document::Document& doc, dovel_cos::object::ObjRef page,
                                         dovel_cos::object::ObjRef annot, const std::array<double, 4>& rect,
                                         bool open);
std::optional<dovel_cos::object::ObjRef> find_by_name(const dovel_cos::document::Document& doc,
                                                      std::string_view name);

// Normalises a redaction mark: unseen flags cleared, opacity, appearance
// and border effect removed, quadrilaterals checked or made from /Rect,
// /Rect grown over them. Whether it has quadrilaterals afterwards.
bool normalise_redaction(dovel_cos::document::Document& doc, dovel_cos::object::Dict& annot);

}  // namespace dovel_xfdf::xfdf
