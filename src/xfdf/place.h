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

// Positions of a working list under keys, each key's in ascending order:
// one table node per key, the positions after the first chained through one
// number per position.
template <class Key>
class PositionLists {
public:
    // Adds `position`, not below any added before.
    void add(const Key& key, std::size_t position) {
        const auto at = static_cast<std::uint32_t>(position);
        if (next_.size() <= position) next_.resize(position + 1, kEnd);
        auto [it, added] = ends_.try_emplace(key, Ends{at, at});
        if (added) return;
        next_[it->second.last] = at;
        it->second.last = at;
    }
    // Calls `f` with each position of `key` in order.
    template <class F>
    void for_each(const Key& key, F&& f) const {
        auto it = ends_.find(key);
        if (it == ends_.end()) return;
        for (std::uint32_t p = it->second.first; p != kEnd; p = next_[p]) f(static_cast<std::size_t>(p));
    }
    // The first position of `key` for which `f` answers true, or none.
    template <class F>
    std::optional<std::size_t> find_first(const Key& key, F&& f) const {
        auto it = ends_.find(key);
        if (it == ends_.end()) return std::nullopt;
        for (std::uint32_t p = it->second.first; p != kEnd; p = next_[p])
            if (f(static_cast<std::size_t>(p))) return p;
        return std::nullopt;
    }

private:
    static constexpr std::uint32_t kEnd = UINT32_MAX;
    struct Ends {
        std::uint32_t first;
        std::uint32_t last;
    };
    std::unordered_map<Key, Ends> ends_;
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
        // Positions by /NM string, by /NM text (string or name), and the
        // popups by their parent.
        PositionLists<std::string> by_nm;
        PositionLists<std::string> by_text;
        PositionLists<dovel_cos::object::ObjRef> popups;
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
    std::unordered_map<dovel_cos::object::ObjRef, std::size_t> drawing_of_;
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
